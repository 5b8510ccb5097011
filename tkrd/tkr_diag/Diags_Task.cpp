#include "Diags_Task.h"

#include <sys/time.h>

#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "Traceit.h"

// The diagnostics keep no log file of their own: their records go to scribed.
Traceit diagTr;

Diags_Task::Diags_Task() : TKR_Task(DIAGS_MSGQ) {}

int Diags_Task::svc() {
    TKR_Glob::Trace("virtual int Diags_Task::svc()");
    timeval now{};
    gettimeofday(&now, nullptr);
    diagTr.Trace(TraceLevel::TRACE_NOTIFY, TraceType::FORMATTED_MESG, "Diags_Task::svc", loc_id_t(), 0,
                 "TKR_Diag", __FILE__, "1.0", __LINE__, TKR_Glob::hostname, 0, now, 0, nullptr, 0,
                 "%s", "TKR_Diag calling main() function");
    return RunUntilExit();
}

int Diags_Task::close(unsigned int flags) {
    TKR_Glob::Trace("virtual int Diags_Task::close(unsigned int)");
    return TKR_Task::close(flags);
}
