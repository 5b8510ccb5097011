// The start-up exploration of the service network, in the main thread
// before any task exists: the vport lists, then a synchronous pump that
// moves requests and replies until every vport is explored.
#include <poll.h>

#include <sstream>

#include "Comm_Task.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "MSGQ.h"
#include "PktLib.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"
#include "XferLib.h"

namespace {

// One vport list exchange into `lst`. 0, or -1 when it failed.
int queryVports(XferLib& xfer, bool bpa, std::list<unsigned>& lst) {
    PktLib pkt(COMM_MSGQ);
    if (bpa)
        pkt.EnumBpa();
    else
        pkt.EnumCsp();
    pkt.QueueRequests(0);
    if (quittkrd || xfer.GetRequestLoop(&quittkrd) != 0) {
        if (quittkrd) TKR_Glob::Log("TKR_Comm - quit signal during the exploration");
        return -1;
    }
    MSG* r = nullptr;
    // The exchange has handed its request back; the take never waits long.
    timeval tv = {1, 0};
    if (pkt.GetReply(r, &tv) != 0) return -1;
    if (r->returncode != 0 || r->hw.msgtype == TK_TKREXIT) {
        delete r;
        return -1;
    }
    lst.clear();
    size_t len = std::min<size_t>(r->hw.length, MSG::PAYLOAD_SIZE);
    for (size_t i = 0; i + 4 <= len; i += 4) {
        unsigned v = wire::get32le(r->payload + i);
        lst.push_back(v);
        std::ostringstream os;
        os << (bpa ? "This Kavu has a BPA vport " : "This Kavu has a CSP vport ") << std::hex << v;
        TKR_Glob::Log(os.str());
    }
    delete r;
    return 0;
}

}  // namespace

int TKR_Comm::bpaexplore() {
    TKR_Glob::Trace("int TKR_Comm::bpaexplore()");
    if (queryVports(xfer, true, bpalst) != 0) return -1;
    if (bpalst.empty()) {
        TKR_Glob::Log("No BPAs are connected to this Kavu.");
        return 0;
    }
    PktLib& pkt = TKR_Glob::TKR_Commlayer.pkt;
    for (unsigned v : bpalst) {
        XferLib::vt.NewBPA(v);
        hwtbl.NewBpa(v);
        pkt.BPAGetFrame(loc_id_t{}, v);
    }
    pkt.QueueRequests(0);
    return CommLayerProcess();
}

int TKR_Comm::cspexplore() {
    TKR_Glob::Trace("int TKR_Comm::cspexplore()");
    if (queryVports(xfer, false, csplst) != 0) return -1;
    if (csplst.empty()) {
        TKR_Glob::Log("No CSPs are connected to this Kavu.");
        return 0;
    }
    PktLib& pkt = TKR_Glob::TKR_Commlayer.pkt;
    for (unsigned v : csplst) {
        XferLib::vt.NewCSP(v);
        hwtbl.NewCsp(v);
        pkt.GetFrameNumber(loc_id_t{}, v);
    }
    pkt.QueueRequests(0);
    return CommLayerProcess();
}

int TKR_Comm::CommLayerProcess(unsigned int readWaitMs) {
    TKR_Glob::Trace("int TKR_Comm::CommLayerProcess()");
    XferLib::GetRequestLoopActive = true;
    Comm_Task& comm = TKR_Glob::TKR_Commlayer;
    MSGQ& out = MSGtbl::msgtbl[OUTPUT_MSGQ];
    for (;;) {
        // A quit signal ends the exploration (exit code 4).
        if (quittkrd) {
            TKR_Glob::Log("TKR_Comm - quit signal during the exploration");
            return -1;
        }
        while (out.MsgReady()) {
            MSG* m = nullptr;
            timeval none = {0, 0};
            if (out.GetMsg(m, &none) != 0) {
                TKR_Glob::Fatal("GetReply failed on a mutex or queue waiting for a message");
                return -1;
            }
            if (m->hw.msgtype == TK_TKREXIT) {
                delete m;
                return -1;
            }
            m->retry = 0;
            if (xfer.SendMsg(m) != 0) {
                TKR_Glob::Fatal("Xfer.SendMsg failed sending a message");
                return -1;
            }
            ++exploreSent;
        }
        for (;;) {
            // Each read is bounded, so a silent hardware server still lets
            // the requests expire and the quit flag be seen.
            MSG* r = nullptr;
            timeval wait = {static_cast<time_t>(readWaitMs / 1000),
                            static_cast<suseconds_t>(readWaitMs % 1000) * 1000};
            if (xfer.ReceiveMsg(r, &wait) != 0) {
                TKR_Glob::Fatal("Xfer.ReceiveMsg failed receiving a message");
                return -1;
            }
            while (comm.pkt.ReplyReady()) {
                MSG* rep = nullptr;
                timeval tv = {0, 1000};
                if (comm.pkt.GetReply(rep, &tv) != 0) {
                    TKR_Glob::Fatal("CommLayer Processing: Fatal error, shutting down the system");
                    return -1;
                }
                if (rep->hw.msgtype == TK_TKREXIT) {
                    delete rep;
                    return -1;
                }
                // Any reply of the hardware, good or failed, shows that the
                // hardware server serves this console; an expired or
                // undeliverable request does not.
                if (rep->returncode != MSG_TIMEDOUT_ERR && rep->returncode != MSG_FRAMEDOWN_ERR)
                    ++exploreAnswered;
                if (rep->returncode != 0) {
                    TKR_Glob::Log("CommLayer Processing: returncode error, ignore message");
                    unsigned vport = rep->hw.vport;
                    // A BPA whose FRU list or FRU information failed has not
                    // shown its switch boards: it is retried as at run time.
                    const bool bpaUnexplored =
                        rep->hw.msgtype == BPA_GETAVAILABLEFRUS || rep->hw.msgtype == BPA_GETFRUINFO;
                    if (XferLib::vt.IsUp(vport) && !bpaUnexplored) {
                        TKR_Glob::Log("CommLayer Processing: finished exploring this port");
                    } else {
                        TKR_Glob::Log(
                            "CommLayer Processing: Error for a vport that's not up, CRASH vport & retry later");
                        XferLib::vt.Crash(vport);
                    }
                    hwtbl.EndBoot(vport);
                    delete rep;
                } else {
                    TKR_Glob::Log("CommLayer Processing: got an incoming packet");
                    comm.handle_MSG(rep);
                }
            }
            pollfd p = {XferLib::client.get_handle(), POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                TKR_Glob::Log("TKR_Comm - more data to receive");
                continue;
            }
            break;
        }
        XferLib::PurgeTimeouts();
        if (hwtbl.HwExplored() && comm.pkt.ReqListEmpty()) {
            TKR_Glob::Log("TKR_Comm Service Network exploration finished.");
            return 0;
        }
        TKR_Glob::Log("TKR_Comm still exploring.");
    }
}
