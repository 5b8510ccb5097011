#include "Recov_Task.h"

#include "LogFile.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"

LogFile recovLog(lumo::path("/var/lumo/log/TKR_Recov.log").c_str());

namespace {

const bool recovLogLimited = (recovLog.setByteLimit(10000000), true);

}  // namespace

Recov_Task::Recov_Task() : TKR_Task(RECOV_MSGQ) {}

int Recov_Task::svc() {
    TKR_Glob::Trace("virtual int Recov_Task::svc()");
    return RunUntilExit();
}

int Recov_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Recov_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
