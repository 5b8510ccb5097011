#ifndef DIAGS_TASK_H
#define DIAGS_TASK_H

#include "TKR_Task.h"

// The link diagnostics' task, on DIAGS_MSGQ; started on the master only.
// Its thread runs the dispatcher (TKR_Diag) until TK_TKREXIT.
class Diags_Task : public TKR_Task {
public:
    Diags_Task();
    int svc() override;
    int close(unsigned int flags) override;
};

#endif
