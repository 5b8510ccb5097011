#ifndef SYS_TASK_H
#define SYS_TASK_H

#include "TKR_Task.h"

// The Sys task: state dumps and the test-script runs on SYS_MSGQ.
// For now its thread only waits on its queue until TK_TKREXIT.
class Sys_Task : public TKR_Task {
public:
    Sys_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
