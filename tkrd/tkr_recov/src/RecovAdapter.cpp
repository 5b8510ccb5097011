// The adapter-error side of the loop: adapter attentions (145-149) and the
// service processor's error files (164). Until the adapter error table and
// its actions exist these paths only log what arrived; an attention is
// still acknowledged on the master, as every attention the task does not
// file is, so the service processor does not hold it.

#include "AsyncTracker.h"
#include "MSG.h"
#include "PktLib.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "TKR_Glob.h"
#include "TKR_Recov.h"

int TKR_Recov::handleAdapterError(AsyncTracker&)
{
    recovf("\n%s: Adapter error %s received; adapter error analysis is not available.\n", "main",
           msg->msgtypestr().c_str());
    CSP_ASYNC_MSG* a = dynamic_cast<CSP_ASYNC_MSG*>(msg);
    if (a == nullptr || !TKR_Glob::isaQMV()) return 0;
    const unsigned short seq = wire::host16(a->attn.seqnum);
    pLib.ClearNoteEvent(msg->hw.loc, seq, a->attn.event);
    pLib.QueueRequests(0);
    recovf("\n%s: QMV ACKed CSP async message with %#06x.\n", "main", unsigned(seq));
    recovText("--------------------------------------------------\n");
    return 0;
}

int TKR_Recov::getSMAerrorsFromFile()
{
    recovf("%s: Reading service processor error files is not available.\n", "getSMAerrorsFromFile");
    return 0;
}
