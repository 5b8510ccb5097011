#ifndef INIT_TASK_H
#define INIT_TASK_H

#include "TKR_Task.h"

// The INIT task: the master's initialisation controller, on INIT_MSGQ.
// Its thread builds one TKR_Init and runs its loop until TK_TKREXIT or a
// fatal error; the controller lives until the process ends.
class Init_Task : public TKR_Task {
public:
    Init_Task();
    ~Init_Task() override = default;
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
