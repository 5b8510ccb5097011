/*
 * Binds the base task to INIT_MSGQ; after a trace, svc runs the inherited RunUntilExit and close
 * the inherited close.
 */
#include "Init_Task.h"

#include "MsgTypes.h"
#include "TKR_Glob.h"

Init_Task::Init_Task() : TKR_Task(INIT_MSGQ) {}

int Init_Task::svc() {
    TKR_Glob::Trace("virtual int Init_Task::svc()");
    return RunUntilExit();
}

int Init_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Init_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
