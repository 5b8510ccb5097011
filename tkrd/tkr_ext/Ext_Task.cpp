#include "Ext_Task.h"

#include "MsgTypes.h"
#include "TKR_Glob.h"

Ext_Task::Ext_Task() : TKR_Task(EXT_MSGQ) {}

int Ext_Task::svc() {
    TKR_Glob::Trace("virtual int Ext_Task::svc()");
    return RunUntilExit();
}

int Ext_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Ext_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
