#include "Route_Task.h"

#include "LogFile.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

LogFile routeLog(lumo::path("/var/lumo/log/TKR_Route.log").c_str());

TKR_Route* routeController = nullptr;

Route_Task::Route_Task() : TKR_Task(ROUTE_MSGQ) {}

int Route_Task::svc() {
    TKR_Glob::Trace("virtual int Route_Task::svc()");
    // Lives until the process ends: detached threads may still look at it.
    // Held by a global so that it stays reachable, not lost, at the end.
    routeController = new TKR_Route;
    routeController->routeMain();
    return 0;
}

int Route_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Route_Task::close(unsigned int)");
    TKR_Task::close(flags);
    return 0;
}
