#include "Comm_Task.h"

#include "MsgTypes.h"
#include "TKR_Glob.h"

Comm_Task::Comm_Task() : TKR_Task(COMM_MSGQ) {}

int Comm_Task::svc() {
    TKR_Glob::Trace("virtual int Comm_Task::svc()");
    return RunUntilExit();
}

int Comm_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Comm_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
