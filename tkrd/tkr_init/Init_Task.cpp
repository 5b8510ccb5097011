#include "Init_Task.h"

#include <cstdio>

#include "InitLog.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"

// The controller lives until the process ends (its objects may be in use
// to the last moment); kept here so that it stays reachable.
TKR_Init* initController = nullptr;

Init_Task::Init_Task() : TKR_Task(INIT_MSGQ) {}

int Init_Task::svc()
{
    TKR_Glob::Trace("virtual int Init_Task::svc()");
    initController = new TKR_Init();
    int rc = initController->main();
    if (rc != 0) tracef("TKR_Init thread exiting, %d returned from main\n", rc);
    return 0;
}

int Init_Task::close(unsigned int flags)
{
    TKR_Glob::Trace("virtual int Init_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
