// TOD register programming of a CEC's adapters.
#include "CspInit.h"

#include "TKR_Glob.h"

void CSPInit::SCOMregResp(CSP2_MSG*) { TKR_Glob::Trace("virtual void CSPInit::SCOMregResp(CSP2_MSG*)"); }
void CSPInit::writeAdapterTODregs() { TKR_Glob::Trace("void CSPInit::writeAdapterTODregs()"); }
void CSPInit::verifyMSSlist() { TKR_Glob::Trace("void CSPInit::verifyMSSlist()"); }
void CSPInit::sendTODreads() { TKR_Glob::Trace("void CSPInit::sendTODreads()"); }
unsigned int CSPInit::selectPrimarySMA() { return 8; }
void CSPInit::readChipTODregs(unsigned int) { TKR_Glob::Trace("void CSPInit::readChipTODregs(unsigned int)"); }
void CSPInit::writeTODmasterRegs(loc_id_t, unsigned char)
{
    TKR_Glob::Trace("void CSPInit::writeTODmasterRegs(loc_id_t, unsigned char)");
}
void CSPInit::writeTODbackupRegs(loc_id_t, unsigned char)
{
    TKR_Glob::Trace("void CSPInit::writeTODbackupRegs(loc_id_t, unsigned char)");
}
void CSPInit::writeTODslaveRegs(loc_id_t) { TKR_Glob::Trace("void CSPInit::writeTODslaveRegs(loc_id_t)"); }
