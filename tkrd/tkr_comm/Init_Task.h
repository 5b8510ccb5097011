#ifndef INIT_TASK_H
#define INIT_TASK_H

#include "TKR_Task.h"

// The INIT task: the master's initialisation controller, on INIT_MSGQ.
// For now its thread only waits on its queue until TK_TKREXIT.
class Init_Task : public TKR_Task {
public:
    Init_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
