// The main thread after start-up: the transmit loop towards the hardware
// server, and the shutdown with the service processors' de-registration.

#include "TKR_Comm.h"

#include <unistd.h>

#include <ctime>
#include <functional>

#include "CecStates.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "MSGQ.h"
#include "Mutex.h"
#include "PktLib.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"

int TKR_Comm::OutputProcess() {
    TKR_Glob::Trace("int TKR_Comm::OutputProcess()");
    PktLib pkt(COMM_MSGQ);
    // The requests that may leave now go out in one write: the hardware
    // server gets them as soon as one would have, and each write (and the
    // wake-up of the reader behind it) is paid once for all of them.
    auto sendBatch = [this]() {
        std::vector<MSG*> unsent;
        if (xfer.SendPrepared(unsent) == 0) return true;
        TKR_Glob::Fatal("Xfer.SendMsg failed sending a message");
        // Neither parked nor returned: nobody else holds them.
        for (MSG* u : unsent) delete u;
        hwserver_up = false;
        SetExitCode(TKR_EXIT_HWSERVER_LOST);
        return false;
    };
    // The loop's records are held from request to request and written
    // together: by each write (before its replies can be routed), before
    // the loop waits for work, and whenever a message goes to another task.
    TKR_Glob::RecordBatch held;
    for (;;) {
        MSG* m = nullptr;
        if (xfer.GetMsg(m) != 0) {
            TKR_Glob::Fatal("GetReply failed on a mutex or queue waiting for a message");
            return -1;
        }
        switch (m->hw.msgtype) {
        case TK_TKREXIT:
            if (!sendBatch()) {
                delete m;
                return -1;
            }
            TKR_Glob::Log("a component is shutting down tkr_daemon");
            delete m;
            return 0;
        case TK_CHECKTHREADS: {
            TKR_Glob::Log("Got Command TK_CHECKTHREADS");
            Tkr_MSG* answer = new Tkr_MSG();
            answer->hw.msgtype = TK_CHECKTHREADS;
            answer->hw.id = EXT_MSGQ;
            answer->clientfd = m->clientfd;
            answer->returncode = 0;
            delete m;
            pkt.ReQueueMsg(EXT_MSGQ, answer);
            break;
        }
        default:
            if (xfer.PrepareMsg(m) == 1 && !xfer.BatchFull() &&
                MSGtbl::SerialWaiting(OUTPUT_MSGQ, INPUT_MSGQ))
                continue;   // more to add before the write
            break;
        }
        // Whatever ended the batch, nothing prepared waits past this point.
        if (!sendBatch()) return -1;
    }
}

int TKR_Comm::Shutdown(unsigned int graceSeconds) {
    TKR_Glob::Trace("int TKR_Comm::Shutdown()");
    TKR_Glob::Log("TKR_Comm sending TK_TKREXIT to all tasks. ");
    for (int q = INIT_MSGQ; q <= COMM_MSGQ; ++q) {
        MSG* m = new MSG();
        m->hw.msgtype = TK_TKREXIT;
        m->hw.id = static_cast<uint8_t>(q);
        XferLib::PutMsg(q, m);
    }
    TKR_Glob::Log("All Task should exit in 5 seconds ... ");
    if (graceSeconds > 0) ::sleep(graceSeconds);

    bool onlyConsole;
    {
        Guard g(TKR_Glob::lock);
        onlyConsole = TKR_Glob::HsRegLst.size() == 1;
    }
    // The Input task has ended: this thread reads the replies itself.
    long giveUpAt = static_cast<long>(time(nullptr)) + kExitExchangeSeconds;
    if (hwserver_up) SendExitRequests(giveUpAt);
    if (hwserver_up) EndOpenWindows(giveUpAt);
    if (hwserver_up && onlyConsole) CspDeregister(giveUpAt);

    if (XferLib::Close() == 0)
        TKR_Glob::Log("TKR closed socket to Palund");
    else
        TKR_Glob::Err("TKR failed to close socket to Palund");
    XferLib::DumpStats(0);
    return 0;
}

void TKR_Comm::SendExitRequests(long giveUpAt) {
    TKR_Glob::Trace("void TKR_Comm::SendExitRequests(long)");
    MSGQ& out = MSGtbl::msgtbl[OUTPUT_MSGQ];
    while (out.MsgReady()) {
        MSG* m = nullptr;
        timeval none = {0, 0};
        if (out.GetMsg(m, &none) != 0) return;
        if (m->hw.msgtype == TK_TKREXIT || m->hw.msgtype == TK_CHECKTHREADS) {
            delete m;
            continue;
        }
        TKR_Glob::Log("TKR_Comm sending a request queued on the exit road " + m->msgtypestr());
        // The reply goes to its task's queue; nobody reads it now.
        if (xfer.Exchange(m, nullptr, nullptr, giveUpAt) != 0) {
            TKR_Glob::Err("TKR_Comm gave up the requests queued on the exit road");
            return;
        }
    }
}

int TKR_Comm::CspDeregister(long giveUpAt) {
    TKR_Glob::Trace("int TKR_Comm::CspDeregister()");
    // The service processors of the hardware table: records that are not
    // BPAs and whose frame is known, in table order.
    std::vector<loc_id_t> csps;
    for (const vport_info& v : hwtbl.hwconfig) {
        if (v.isabpa || v.frame == 0) continue;
        loc_id_t loc;
        loc.frame = v.frame & 0xFFF;
        loc.uid = v.cage & 0xFF;
        csps.push_back(loc);
    }
    return CspDeregister(csps, giveUpAt);
}

int TKR_Comm::CspDeregister(const std::vector<loc_id_t>& csps, long giveUpAt) {
    if (!TKR_Glob::isaQMV()) return 0;
    exchangeEach(csps, "Found a Csp to de-register", "Could not de-register for asyncs with this CSP",
                 [](PktLib& pkt, const loc_id_t& loc) { pkt.TkrSetEvent(loc, 0, 0, 0); }, giveUpAt);
    return 0;
}

int TKR_Comm::EndOpenWindows(long giveUpAt) {
    if (!TKR_Glob::isaQMV()) return 0;
    std::vector<loc_id_t> cecs;
    CecStates::takeOpenWindows(cecs);
    exchangeEach(cecs, "Ending the download window of a CEC", "Could not end the download window of this CEC",
                 [](PktLib& pkt, const loc_id_t& loc) { pkt.CspEndDownload(loc); }, giveUpAt);
    return 0;
}

void TKR_Comm::exchangeEach(const std::vector<loc_id_t>& locs, const char* what, const char* failed,
                            const std::function<void(PktLib&, const loc_id_t&)>& build, long giveUpAt) {
    PktLib pkt(COMM_MSGQ);
    for (const loc_id_t& loc : locs) {
        if (giveUpAt > 0 && static_cast<long>(time(nullptr)) >= giveUpAt) {
            TKR_Glob::Err(failed);
            break;
        }
        TKR_Glob::Log(what);
        build(pkt, loc);
        if (pkt.mlist.empty()) {
            // Refused (the role changed meanwhile): it waits on COMM_MSGQ.
            TKR_Glob::Err(failed);
            continue;
        }
        MSG* req = pkt.mlist.front();
        pkt.mlist.clear();
        req->msgstate = MSG_REQUEST;
        // This request itself is sent, not whatever else waits on OUTPUT_MSGQ,
        // and the exchange ends with its lifetime: a silent hardware server
        // cannot hold the shutdown.
        uint32_t seq = 0;
        if (xfer.Exchange(req, &seq, nullptr, giveUpAt) != 0) {
            TKR_Glob::Err(failed);
            break;
        }
        // The exchange has handed the request back (answered, expired or
        // without vport); it is taken by its own number.
        MSG* reply = nullptr;
        if (MSGtbl::msgtbl[COMM_MSGQ].GetSeq(reply, seq) != 0) {
            TKR_Glob::Err(failed);
            continue;
        }
        reply->remakeable = false;
        reply->Decode();
        TKR_Glob::LogMsg(reply);
        if (reply->returncode != 0) TKR_Glob::Err(failed);
        delete reply;
    }
}
