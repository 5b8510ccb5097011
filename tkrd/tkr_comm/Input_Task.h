#ifndef INPUT_TASK_H
#define INPUT_TASK_H

#include "TKR_Task.h"

// The Input task: the only reader of the hardware-server socket and the
// only reactor loop.
// For now its thread only waits on its queue until TK_TKREXIT.
class Input_Task : public TKR_Task {
public:
    Input_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
