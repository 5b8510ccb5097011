// The adapter-error side of the loop: adapter attentions (145-149) and the
// service processor's error files (164). Until the adapter error table and
// its actions exist these paths only trace what arrived; the loop deletes
// the message and, for attentions, nothing is acknowledged.

#include "AsyncTracker.h"
#include "MSG.h"
#include "RecovLog.h"
#include "TKR_Recov.h"

int TKR_Recov::handleAdapterError(AsyncTracker&)
{
    recovf("\n%s: Adapter error %s received; adapter error analysis is not available.\n", "main",
           msg->msgtypestr().c_str());
    return 0;
}

int TKR_Recov::getSMAerrorsFromFile()
{
    recovf("%s: Reading service processor error files is not available.\n", "getSMAerrorsFromFile");
    return 0;
}
