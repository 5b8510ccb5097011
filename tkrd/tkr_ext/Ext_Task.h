#ifndef EXT_TASK_H
#define EXT_TASK_H

#include "TKR_Task.h"

// The external command server's task, on EXT_MSGQ.
// For now its thread only waits on its queue until TK_TKREXIT.
class Ext_Task : public TKR_Task {
public:
    Ext_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
