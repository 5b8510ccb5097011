#ifndef ROUTE_TASK_H
#define ROUTE_TASK_H

#include "TKR_Task.h"

class LogFile;

// The route manager's log "/var/lumo/log/TKR_Route.log"; the loop sets its
// limit to 6000000 bytes.
extern LogFile routeLog;

// The route manager's task, on ROUTE_MSGQ; started on the master only. Its
// thread makes the controller (TKR_Route) and runs its loop until
// TK_TKREXIT.
class Route_Task : public TKR_Task {
public:
    Route_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
