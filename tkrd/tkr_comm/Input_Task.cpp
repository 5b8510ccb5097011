#include "Input_Task.h"

#include "MsgTypes.h"
#include "TKR_Glob.h"

Input_Task::Input_Task() : TKR_Task(INPUT_MSGQ) {}

int Input_Task::svc() {
    TKR_Glob::Trace("virtual int Input_Task::svc()");
    return RunUntilExit();
}

int Input_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Input_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
