/*
 * Runs the external command server on the task's thread. The TkrExt object is local to svc, so it
 * lasts until startServer returns and its result ends the thread.
 */
#include "Ext_Task.h"

#include "ExtTrace.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TkrExt.h"

Ext_Task::Ext_Task() : TKR_Task(EXT_MSGQ) {}

int Ext_Task::svc() {
    TkrExt server;
    TKR_Glob::Trace("virtual int Ext_Task::svc()");
    extTrace("Ext_Task::svc", __FILE__, __LINE__, "TKR_EXT thread Started");
    int rc = server.startServer();
    extTrace("Ext_Task::svc", __FILE__, __LINE__, "TKR_EXT thread Ended");
    return rc;
}

int Ext_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Ext_Task::close(unsigned int)");
    TKR_Task::close(flags);
    return 0;
}
