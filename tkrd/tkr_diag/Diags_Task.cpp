#include "Diags_Task.h"

#include "MsgTypes.h"
#include "TKR_Glob.h"

Diags_Task::Diags_Task() : TKR_Task(DIAGS_MSGQ) {}

int Diags_Task::svc() {
    TKR_Glob::Trace("virtual int Diags_Task::svc()");
    return RunUntilExit();
}

int Diags_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Diags_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
