#include "Diags_Task.h"

#include <memory>

#include "Diags.h"
#include "MsgTypes.h"
#include "TKR_Diag.h"
#include "TKR_Glob.h"
#include "Traceit.h"

// The diagnostics keep no log file of their own: their records go to scribed.
Traceit diagTr;

Diags_Task::Diags_Task() : TKR_Task(DIAGS_MSGQ) {}

int Diags_Task::svc() {
    TKR_Glob::Trace("virtual int Diags_Task::svc()");
    std::unique_ptr<TKR_Diag> diag(new TKR_Diag());
    diagTrace("Diags_Task::svc", "TKR_Diag calling main() function");
    int rc = diag->main();
    if (rc != 0) diagTrace("Diags_Task::svc", "TKR_Diag thread exiting, %d returned from main", rc);
    return 0;
}

int Diags_Task::close(unsigned int) {
    TKR_Glob::Trace("virtual int Diags_Task::close(unsigned int)");
    return 0;
}
