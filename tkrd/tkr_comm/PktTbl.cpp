#include "PktTbl.h"

#include "TKR_Glob.h"

PktTbl::PktTbl() { TKR_Glob::Trace("PktTbl::PktTbl()"); }

PktTbl::~PktTbl() = default;

void PktTbl::RunTest() {
    TKR_Glob::Trace("void PktTbl::RunTest()");
    TKR_Glob::Log(">>> PktTbl starting command execution <<<");
    TKR_Glob::Log(">>> PktTbl finished command execution <<<");
}
