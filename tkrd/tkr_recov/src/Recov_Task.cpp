#include "Recov_Task.h"

#include "LumoPath.h"
#include "RecovLog.h"
#include "TKR_Glob.h"
#include "TKR_Recov.h"

Recov_Task::Recov_Task() : TKR_Task(RECOV_MSGQ) {}

int Recov_Task::svc()
{
    TKR_Glob::Trace("virtual int Recov_Task::svc()");
    readRecovSettings(lumo::path("/opt/lumo/data/kavuconfig.def"));
    int rc;
    {
        TKR_Recov recov;
        rc = recov.main();
        recovf("Thread exiting with return code = %d\n", rc);
        recovFlush();
    }
    return rc;
}

int Recov_Task::close(unsigned int flags)
{
    TKR_Glob::Trace("virtual int Recov_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
