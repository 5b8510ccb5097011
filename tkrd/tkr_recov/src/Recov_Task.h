#ifndef RECOV_TASK_H
#define RECOV_TASK_H

#include "TKR_Task.h"

class LogFile;

// The error recovery's log "/var/lumo/log/TKR_Recov.log" (RecovLog.h).
extern LogFile recovLog;

// The error recovery's task, on RECOV_MSGQ; started on the master only. Its
// thread builds the recovery controller (TKR_Recov.h) and runs its loop
// until the daemon stops.
class Recov_Task : public TKR_Task {
public:
    Recov_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
