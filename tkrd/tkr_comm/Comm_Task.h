#ifndef COMM_TASK_H
#define COMM_TASK_H

#include "TKR_Task.h"

// The communication task: vport changes, exploration and the
// master/backup election, on COMM_MSGQ.
// For now its thread only waits on its queue until TK_TKREXIT.
class Comm_Task : public TKR_Task {
public:
    Comm_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
