#include "Sys_Task.h"

#include "MsgTypes.h"
#include "TKR_Glob.h"

Sys_Task::Sys_Task() : TKR_Task(SYS_MSGQ) {}

int Sys_Task::svc() {
    TKR_Glob::Trace("virtual int Sys_Task::svc()");
    return RunUntilExit();
}

int Sys_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Sys_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
