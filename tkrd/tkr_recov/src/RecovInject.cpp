// Two routines of the recovery unit that no path of the system calls: the
// adapter path of the loop for one message, and a test injector that puts
// one adapter attention on the RECOV queue.

#include <chrono>
#include <thread>

#include "AdapterError.h"
#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "InitGlobals.h"
#include "MSG.h"
#include "PktLib.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "TKR_Recov.h"

int TKR_Recov::processAdapterError(MSG* m, unsigned short& seq, unsigned char& event, AsyncTracker tracker,
                                   timeval t, bool chkCSP)
{
    const char* fn = "processAdapterError";
    AdapterError error;
    const int rc = error.createAdaptError(m, event, true, t, chkCSP);
    if (rc == -99) return rc;
    if (!locEmpty(error.errLoc.loc_id)) {
        loc = error.errLoc;
    } else if (m != nullptr) {
        loc_id_t l = m->hw.loc;
        devDB.getNetworkPlane(l);
        loc.loc_id = l;
    }
    seq = error.seqNum;
    const loc_id_t x = loc.loc_id;
    recovf("%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", fn, int(x.network),
           int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(loc.port));
    tracker.addLoc(x);
    if (m != nullptr && tracker.AsyncIsHandled(x, m->hw.msgtype, seq)) {
        recovf("%s: %s with sequence num %#06x already handled. Will not process.\n", fn, m->msgtypestr().c_str(),
               unsigned(seq));
        return rc;
    }
    if (error.neighbourPoweredOff(fn) || rc < 0) return rc;
    // Outside the error-file pass a recoverable error of no policy is only
    // noise.
    if (chkCSP || !(error.getCauseAttn() == RECOVERABLE && error.pol == IGNORE)) return wa.addError(error);
    return rc;
}

void injectMsgs()
{
    // Five ticks of the clock give the loop time to come up and wait.
    long last = recovNow().tv_sec;
    for (int ticks = 0; ticks < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long s = recovNow().tv_sec;
        if (s != last) {
            ++ticks;
            last = s;
        }
    }
    recovText("------------------------------\n");
    recovText("Entered TKR_Recov::injectMsgs()\n");
    loc_id_t l;
    l.network = 1;
    l.plane = 1;
    l.type = SMA;
    l.frame = 2;
    l.uid = 1;
    l.chip = 3;
    CSP_ASYNC_MSG* m = new CSP_ASYNC_MSG();
    m->hw.msgtype = AC_SMATKRERROR;
    m->hw.loc = l;
    // As the service processor sends it (wire order): the queue's taker
    // decodes it. Adapter 3, a recoverable PRD signature of the table.
    CSP_ATTN& a = m->attn;
    wire::put16be(a.seqnum, 1);
    a.event = 4;
    a.alert = SMA_TKR_ERROR;
    a.cspinfo = 0x0F;
    wire::put32be(a.smaid, 0x77);
    wire::put32be(a.prdsig, 0x0020002F);
    const std::string type = m->msgtypestr();
    const int rc = pLib.ReQueueMsg(RECOV_MSGQ, m);
    recovf("injectMsgs: nwk %d plane %d type %d frame %d cage %d chip %d, rc = %d, msg type %s\n", int(l.network),
           int(l.plane), int(l.type), int(l.frame), int(l.uid), int(l.chip), rc, type.c_str());
}
