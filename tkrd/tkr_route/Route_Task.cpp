#include "Route_Task.h"

#include "LogFile.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"

LogFile routeLog(lumo::path("/var/lumo/log/TKR_Route.log").c_str());

namespace {

const bool routeLogLimited = (routeLog.setByteLimit(6000000), true);

}  // namespace

Route_Task::Route_Task() : TKR_Task(ROUTE_MSGQ) {}

int Route_Task::svc() {
    TKR_Glob::Trace("virtual int Route_Task::svc()");
    return RunUntilExit();
}

int Route_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Route_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
