#ifndef EXT_TASK_H
#define EXT_TASK_H

#include "TKR_Task.h"

// The external command server's task, on EXT_MSGQ, on master and backup
// alike. Its thread runs the server (TkrExt) until TK_TKREXIT reaches the
// queue, or ends at once when the listen socket cannot be opened.
class Ext_Task : public TKR_Task {
public:
    Ext_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
