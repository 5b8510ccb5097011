// Service-processor replies and asyncs on the ROUTE queue: the table replies
// drive the downloads, the window replies go to the CEC registry, the
// system information decides delta readiness.
#include <algorithm>

#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CecStates.h"
#include "DlBook.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

using namespace dlcorr;

namespace {

// The values index kTexts and travel as a plain int through tableReply and tableOf, so their order
// and the order of the rows must change together. tableOf takes whatever is neither OPEN_WRITE nor
// WRITE as a close.
enum Which { OPEN_WRITE = 0, WRITE = 1, CLOSE = 2 };

// One row of texts for each kind of table reply, so that tableReply can serve three kinds with one
// body. The texts are format strings and must keep their arguments: byFile and generic take the
// return code and its text, unexpected takes the file id, seq takes the sequence number.
struct ReplyTexts {
    const char* name;
    const char* badCast;
    const char* seq;
    const char* slave;
    // The position is the one byFileIndex returns, not the file id: a path table reply, file 6,
    // uses byFile[1].
    const char* byFile[3];   // 5, 6, 3
    const char* unexpected;
    const char* generic;
};

// The rows stand in the order of Which. The name in each row is more than trace text: it is also
// handed to processReplyCorr.
const ReplyTexts kTexts[3] = {
    {"OpenWrite", "OpenWrite reply: ERROR - dynamic_cast() failed", "OpenWrite reply - seqnum: 0x%x - loc:",
     "OpenWrite reply: We are slave tkrd",
     {"OpenWrite reply - ERROR from openWriteRouteTable() error: %d %s",
      "OpenWrite reply - ERROR from openWritePathTable() error: %d %s",
      "OpenWrite reply - ERROR from openWriteMPflagsTable() error: %d %s"},
     "OpenWrite reply - ERROR - Unexpected file/table id: %d", "OpenWrite reply - ERROR from openWriteTable() error: %d %s"},
    {"WriteTbl", "WriteTbl: ERROR dynamic_cast() failed", "WriteTbl: seqnum: 0x%x - loc:",
     "WriteTbl reply: We are slave tkrd",
     {"WriteTbl: reply - ERROR from writeRouteTable() error: %d %s",
      "WriteTbl: reply - ERROR from writePathTable() error: %d %s",
      "WriteTbl: reply - ERROR from writeMPflagsTable() error: %d %s"},
     "WriteTbl: reply - ERROR - Unexpected file/table id: %d", "WriteTbl: reply - ERROR from writeTable() error: %d %s"},
    {"CloseTbl", "CloseTbl reply: ERROR dynamic_cast() failed", "CloseTbl: seqnum: 0x%x - loc:",
     "CloseTbl reply: We are slave tkrd",
     {"CloseTbl: reply - ERROR from closeRouteTable() error: %d %s",
      "CloseTbl: reply - ERROR from closePathTable() error: %d %s",
      "CloseTbl: reply - ERROR from closeMPflagsTable() error: %d %s"},
     "CloseTbl: reply - ERROR - Unexpected file/table id: %d", "CloseTbl: reply - ERROR from closeTable() error: %d %s"},
};

// The file id and the CSP status byte of a table reply; false when m is
// not of the reply's class.
bool tableOf(MSG* m, int which, unsigned& file, int& status)
{
    // The three classes each have their own fileid and csp, so the fields can be read only after
    // the cast to the matching class. When the cast fails, file and status keep what the caller
    // put in them.
    if (which == OPEN_WRITE) {
        auto* o = dynamic_cast<OpenWriteTable_MSG*>(m);
        if (!o) return false;
        file = o->fileid;
        status = o->csp.status;
    } else if (which == WRITE) {
        auto* w = dynamic_cast<WriteTableEntries_MSG*>(m);
        if (!w) return false;
        file = w->fileid;
        status = w->csp.status;
    } else {
        auto* c = dynamic_cast<CloseTableEntries_MSG*>(m);
        if (!c) return false;
        file = c->fileid;
        status = c->csp.status;
    }
    return true;
}

// Turns a file id into a position in ReplyTexts::byFile. An id other than 5, 6 or 3 gives -1,
// which the caller must test before indexing; tableReply then writes the unexpected and generic
// texts instead.
int byFileIndex(unsigned file)
{
    switch (file) {
    case 5: return 0;
    case 6: return 1;
    case 3: return 2;
    default: return -1;
    }
}


}  // namespace

// The common body of the open, write and close replies. It finds the file id and correlator, lets
// earlierReply drop the message, and then takes one of two ways: a failed reply is logged and ends
// in isLocDlComplete, a good one is counted by incSuccessCnt and may set off pathMPflagsBcast. A
// message of the wrong class changes nothing in the book.
void DlBook::tableReply(MSG* m, int which)
{
    RouteLogging& log = rtLog();
    const ReplyTexts& t = kTexts[which];
    unsigned file = 0;
    int status = 0;
    if (!tableOf(m, which, file, status)) {
        log.Trace(t.badCast, RT_L1);
        return;
    }
    const loc_id_t loc = m->hw.loc;
    unsigned char corr = m->hw.user1;
    // This test comes before the correlator is replaced below, so earlierReply sees the correlator
    // just as the message carried it. A reply it claims is neither traced nor counted.
    if (earlierReply(loc, corr, file)) return;
    // A valid word's write carries no correlator: it belongs to the
    // adapter's pending download, which must end by its own correlator.
    if (corr == 0 && file == rttable::MP_FLAGS) {
        // The pending entry tells which kind of download the word belongs to: -1 in
        // whichSmaNeedsRoutes gives LATE_ADAPTER, -2 gives RECABLE, and another value gives IDEAL.
        // With no pending entry for the location, corr stays 0.
        auto p = pendingOf(loc);
        if (p != pendingLocs.end())
            corr = p->whichSmaNeedsRoutes == -1 ? LATE_ADAPTER : p->whichSmaNeedsRoutes == -2 ? RECABLE : IDEAL;
    }
    log.RouteTrace(loc, t.seq, RT_L3 | RT_LOC_AFTER, unsigned(m->hw.seqnum));
    // Being slave is only traced here. The reply still goes through the handling below.
    if (!TKR_Glob::isaQMV()) log.Trace(t.slave, RT_L2);
    if (m->returncode != 0) {
        // A failed write for file 3, for example, gets index 2 and so the MPflags text. An unknown
        // id takes two lines, one for the id and one for the error.
        const int k = byFileIndex(file);
        if (k >= 0) {
            log.Trace(t.byFile[k], RT_L1, m->returncode, commLayerErr(m->returncode));
        } else {
            log.Trace(t.unexpected, RT_L1, file);
            log.Trace(t.generic, RT_L1, m->returncode, commLayerErr(m->returncode));
        }
        // There are two error sources: returncode comes from the communication layer and was
        // logged above, while status is the CSP's own byte from the reply.
        CSPLayerErr(status);
        if (which == OPEN_WRITE) {
            log.Trace("OpenWrite reply - Writing Errlog entry for Download route open failed", RT_L1);
            log.RouteError(0, "Download route open failed");
        }
        // The last argument tells processReplyCorr the outcome, 2 for a failure and 0 for a
        // success. The meaning of its result differs by branch: here a nonzero result leads on to
        // the completion check, while in the success branch below it ends the work. A failed reply
        // is not passed to incSuccessCnt.
        if (processReplyCorr(loc, corr, t.name, 2) != 0) isLocDlComplete(loc, file, corr);
        return;
    }
    // A nonzero result means this success must not be counted below, so the function leaves before
    // incSuccessCnt.
    if (processReplyCorr(loc, corr, t.name, 0) != 0) return;
    loc_id_t counted;
    // The location is an output of incSuccessCnt and has no value before the call. It is used only
    // when the call returns 0, and it, not the reply's own loc, goes to the broadcast.
    const int rc = incSuccessCnt(m, file, counted);
    if (rc == 0) {
        // Each kind of reply can be the one that brings rc to 0, so both branches call
        // pathMPflagsBcast. The close only adds its traces and the tally.
        if (which == CLOSE) {
            log.RouteTrace(counted, "CloseTbl: reply - Reply loc=", RT_L3 | RT_LOC_AFTER);
            pathMPflagsBcast(counted, file, corr);
            log.RouteTrace(counted, "CloseTbl: reply - closing for loc=", RT_L3 | RT_LOC_AFTER);
            showTally(R.locsPer);
        } else {
            pathMPflagsBcast(counted, file, corr);
        }
    } else if (rc == -2 && which == OPEN_WRITE && !TKR_Glob::isaQMV()) {
        log.Trace(t.slave, RT_L2);
    }
}

void DlBook::openWriteReply(MSG* m) { tableReply(m, OPEN_WRITE); }
void DlBook::writeTableReply(MSG* m) { tableReply(m, WRITE); }
void DlBook::closeTableReply(MSG* m) { tableReply(m, CLOSE); }

// Only logs the result of opening a table for reading; the downloads' book is left alone. The cast
// is needed for the file id, which picks the error text.
void DlBook::openReadReply(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* o = dynamic_cast<OpenReadTable_MSG*>(m);
    if (!o) {
        log.Trace("OpenRead reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    log.RouteTrace(m->hw.loc, "OpenRead reply - Reply loc=", RT_L2 | RT_LOC_AFTER);
    if (m->returncode == 0) return;
    switch (o->fileid) {
    case 5: log.Trace("OpenRead reply - ERROR from openReadRouteTable() error: %d %s", RT_L1, m->returncode, commLayerErr(m->returncode)); break;
    case 6: log.Trace("OpenRead reply - ERROR from openReadPathTable() error: %d %s", RT_L1, m->returncode, commLayerErr(m->returncode)); break;
    case 3: log.Trace("OpenRead reply - ERROR from openReadMPflagsTable() error: %d %s", RT_L1, m->returncode, commLayerErr(m->returncode)); break;
    default: log.Trace("OpenRead reply - Unexpected file/table id: %d", RT_L1, o->fileid); break;
    }
}

// Gives the reply to pathUploadReply first and otherwise dumps its data to the trace. Flags are
// printed as 32-bit little-endian words, routes and paths as 64-bit big-endian words, so the table
// kind must be settled before the data is read.
void DlBook::readTableReply(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
    if (!r) {
        log.Trace("ReadTbl reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    // A result of 0 means the reply has been dealt with there, and it is not dumped here as well.
    if (pathUploadReply(m) == 0) return;
    log.RouteTrace(m->hw.loc, "ReadTbl reply - Reply loc=", RT_L2 | RT_LOC_AFTER);
    const unsigned id = r->fileid;
    // Routes and paths are known under two ids each, with and without 0x8000, and both forms are
    // printed alike. The flags have just the one id, 3.
    const bool route = id == 5 || id == 0x8005, path = id == 6 || id == 0x8006, flags = id == 3;
    if (!route && !path && !flags) {
        log.Trace("ReadTbl reply - Unexpected file/table id: %d", RT_L1, id);
        return;
    }
    // Never more words than the reply carries, whatever was asked for.
    const size_t have = r->dataoffset ? std::min<size_t>(r->bytecount, sizeof(r->csp.b)) : 0;
    // A reply with a null dataoffset also has a count of 0 and stops here, before its pointer is
    // read.
    if (have == 0) {
        log.Trace("ReadTbl reply - There is no data for this loc.", RT_L2);
        return;
    }
    if (flags) {
        log.Trace("MP flags - offset = 0x%x", RT_L2, r->realoffset);
        // At most eight flags are printed, and only whole words: with 10 bytes of data the third
        // word would end at byte 12, so the loop stops after two.
        for (size_t i = 0; i < 8 && (i + 1) * 4 <= have; ++i)
            log.Trace("MP flags=%d", RT_L2, int(wire::get32le(r->dataoffset + 4 * i)));
        return;
    }
    log.Trace("ReadTbl reply - funcid=0x%x", RT_L2, unsigned(r->csp.funcid));
    log.Trace("ReadTbl reply - nodeid=0x%x", RT_L2, unsigned(r->csp.nodeid));
    log.Trace("ReadTbl reply - status=0x%x", RT_L2, unsigned(r->csp.status));
    log.Trace("ReadTbl reply - command=0x%x", RT_L2, unsigned(r->csp.command));
    log.Trace("ReadTbl reply - resouce=0x%x", RT_L2, unsigned(r->csp.resouce));
    log.Trace("ReadTbl reply - opcode=0x%x", RT_L2, unsigned(r->csp.opcode));
    // A nonzero internalStore sets how many entries are wanted; otherwise it is the number of
    // endpoints, up to 128. The reply's size then limits the result. With internalStore 0, 500
    // endpoints and 256 bytes of data, n goes from 128 to 256 / 8 = 32.
    size_t n = R.internalStore != 0 ? size_t(unsigned(R.internalStore)) : size_t(std::min(R.NumTotalEndPts, 128));
    // A path reply with correlator 33 is cut to its first entry.
    if (path && m->hw.user1 == 33) n = 1;
    // This limit also catches a negative count, which the conversion to size_t has turned into a
    // very large one.
    n = std::min(n, have / 8);
    for (size_t i = 0; i < n; ++i)
        log.Trace(route ? "Route - %d\t\t 0x%.16llx" : "Path - %d\t\t 0x%.16llx", RT_L2, int(i),
                  wire::get64be(r->dataoffset + 8 * i));
}

// Logs the outcome of a register access and, on success, the first entry of its list; nothing else
// is changed by the reply.
void DlBook::scomReply(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* s = dynamic_cast<SCOMRegister_MSG*>(m);
    if (!s) {
        log.Trace("AccessScom reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    log.RouteTrace(m->hw.loc, "AccessScom reply: Reply loc=", RT_L2 | RT_LOC_AFTER);
    if (m->returncode != 0) {
        log.Trace("AccessScom reply - ERROR from SCOMRegister(): %d", RT_L1, m->returncode);
        return;
    }
    log.Trace("AccessScom reply: ACCESSSCOMREG success", RT_L2);
    // A success may come with an empty list, and front() on an empty container is undefined.
    if (s->scomlist.empty()) return;
    const MP_Regs_Cmd_t& r = s->scomlist.front();
    log.Trace("reply - SCOMMRegister isValid=%d", RT_L3, int(r.isValid));
    log.Trace("reply - SCOMMRegister cmd=%d", RT_L3, int(r.cmd));
    log.Trace("reply - SCOMMRegister SCOMaddr=0x%x", RT_L3, unsigned(r.SCOMaddr));
    log.Trace("reply - SCOMMRegister regval=0x%.16llx", RT_L3, (unsigned long long)r.regval);
}

// Needs only the header and return code that every MSG has, so unlike its neighbours it does no
// cast.
void DlBook::clearNoteReply(MSG* m)
{
    const loc_id_t l = m->hw.loc;
    if (m->returncode != 0)
        rtLog().Trace("ClearNote reply f%d-%d: ERROR on CSP_CLEARNOTE: comm error: %d", RT_L1, l.frame, l.uid,
                      m->returncode);
    else
        rtLog().Trace("ClearNote reply f%d-%d: Received CSP_CLEARNOTE success", RT_L2, l.frame, l.uid);
}

// Settles a request to open the CEC's download window. Success and failure both go on to
// windowResponse, since the registry has to hear of a refusal too; only a message of the wrong
// class leaves before it.
void DlBook::beginDownloadReply(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* b = dynamic_cast<CspBeginDownload_MSG*>(m);
    if (!b) {
        log.Trace("BeginDownLoad reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    const loc_id_t l = m->hw.loc;
    if (m->returncode != 0) {
        log.Trace("BeginDownLoad reply f%d-%d: ERROR  on CSP_BEGINDOWNLOAD: comm error: %d  %s", RT_L1, l.frame, l.uid,
                  m->returncode, commLayerErr(m->returncode));
        CSPLayerErr(b->csp.status);
    } else {
        log.Trace("BeginDownLoad reply f%d-%d: Received CSP_BEGINDOWNLOAD success", RT_L2, l.frame, l.uid);
    }
    // A failure is a refusal, whatever status byte it carries: the window's
    // uses are dropped and its next user asks again.
    CecStates cs;
    // replyStatus joins the communication result and the CSP's byte into one status, so a request
    // that failed on the way is not judged by the byte alone. The use count that comes back
    // decides the timeout case below.
    const int uses = cs.windowResponse(l, CSP_BEGINDOWNLOAD, CecStates::replyStatus(m->returncode, b->csp.status));
    // An answer that did not come in time may still have opened it.
    if (m->returncode == MSG_TIMEDOUT_ERR && uses == 0) {
        log.Trace("BeginDownLoad reply f%d-%d: not answered, ending the window it may have opened", RT_L1, l.frame,
                  l.uid);
        // This is reached only when the registry reports no use of the window after a timeout.
        // With uses left, no end request is sent from here.
        pktRt.CspEndDownload(l);
        pktRt.QueueRequests(0);
    }
}

// Records the end of a CEC's window and, if the CEC is in IPL_READY afterwards, sends at most one
// message to the bring-up's queue. The wake has two possible sources, the registry's takeReadyWake
// and this book's wakeOnEnd list.
void DlBook::endDownloadReply(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* e = dynamic_cast<CspEndDownload_MSG*>(m);
    if (!e) {
        log.Trace("EndDownLoad reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    const loc_id_t l = m->hw.loc;
    if (m->returncode != 0) {
        log.Trace("EndDownLoad reply f%d-%d: ERROR on CSP_ENDDOWNLOAD: comm error: %d  %s", RT_L1, l.frame, l.uid,
                  m->returncode, commLayerErr(m->returncode));
        CSPLayerErr(e->csp.status);
    } else {
        log.Trace("EndDownLoad reply f%d-%d: Received CSP_ENDDOWNLOAD success", RT_L2, l.frame, l.uid);
    }
    CecStates cs;
    // The answer is recorded before the state is read, so that the IPL_READY test below judges the
    // CEC as it is after this reply.
    cs.windowResponse(l, CSP_ENDDOWNLOAD, e->csp.status);
    // The bring-up waits for a booted CEC to be out of its window before it
    // brings in its next late adapter, and looks only when a message of its
    // own arrives: a window a late adapter's download ended, or one it waits
    // on for an adapter, is news to it. An internal message is one it takes
    // and does nothing with.
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    // If the registry sets no state, st stays UNKNOWN and nobody is woken.
    cs.getCecState(l, st);
    auto waiting = std::find_if(wakeOnEnd.begin(), wakeOnEnd.end(),
                                [&](const loc_id_t& c) { return dlloc::sameCec(c, l); });
    bool wakeInit = false;
    if (st == CecStates::IPL_READY) {
        // takeReadyWake is called only in IPL_READY, and the wakeOnEnd entry is erased only there.
        // In another state the entry stays for a later end reply. When both sources ask for a
        // wake, the shared flag still gives one message.
        wakeInit = cs.takeReadyWake(l);
        if (waiting != wakeOnEnd.end()) {
            wakeOnEnd.erase(waiting);
            wakeInit = true;
        }
    }
    if (wakeInit) {
        // The message is allocated here and handed to ReQueueMsg; this function does not touch or
        // delete it afterwards.
        auto* wake = new Tkr_MSG;
        wake->hw.msgtype = TK_INTERNAL;
        wake->hw.id = INIT_MSGQ;
        wake->hw.loc = l;
        pktRt.ReQueueMsg(INIT_MSGQ, wake);
    }
    showTally(R.locsPer);
}

// Works out the network of the answering CEC, logs its state, sets its delta readiness and then
// starts the work that depends on it. The early returns matter: after a communication error, a
// failed endpoint setup or a failed route calculation, the readiness is left as it was.
void DlBook::sysInfoReply(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* s = dynamic_cast<GetCspSysInfo_MSG*>(m);
    if (!s) {
        log.Trace("GetSysInfo reply: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    const loc_id_t l = m->hw.loc;
    if (m->returncode != 0) {
        log.Trace("Reply - ERROR from GetCspSysInfo() f%d-%d: Comm error: %d  %s", RT_L1, l.frame, l.uid, m->returncode,
                  commLayerErr(m->returncode));
        CSPLayerErr(s->csp.status);
        return;
    }
    log.RouteTrace(l, "GetSysInfo: reply - loc=", RT_L2 | RT_LOC_AFTER);
    // The network comes from one of two places. Before the planes are known, establishEndPoints
    // must run first and its positive result is used as the network; zero or less ends the
    // handling. Later the device database supplies it.
    int net = 0;
    if (R.Num_Planes == 0) {
        log.Trace("GetSysInfo reply: Num_Planes not set", RT_L2);
        net = R.establishEndPoints();
        if (net <= 0) {
            log.Trace("Reroute. ERROR in establishEndPoints(), discontinuing", RT_L1);
            return;
        }
    } else {
        // A copy is used because getNetworkPlane writes the network into the location it is given,
        // and l is const.
        loc_id_t np = l;
        R.DB->DevDB.getNetworkPlane(np);
        net = int(np.network);
    }
    loc_id_t cec = l;
    // The readiness and the retries are kept by this location, the reply's own with the network
    // found above and the type SMA, so both calls below must be given the same one.
    cec.network = unsigned(net);
    cec.type = SMA;
    log.RouteTrace(cec, "GetSysInfo  Completed loc=", RT_L2 | RT_LOC_AFTER);
    log.Trace(s->adapters_ready() ? "GetSysInfo reply: Adapters configured" : "GetSysInfo reply: Adapters NOT configured",
              RT_L2);
    log.Trace(s->csp_table_access() ? "GetSysInfo reply f%d-%d: CSP ready for download"
                                    : "GetSysInfo reply f%d-%d: CSP NOT ready for download",
              RT_L2, l.frame, l.uid);
    log.Trace(s->past_download_window() ? "GetSysInfo reply f%d-%d: Download window over"
                                        : "GetSysInfo reply f%d-%d: NOT past Download window",
              RT_L2, l.frame, l.uid);
    // New routes are looked at only during a reroute and with a route table present. A negative
    // result reports the reroute as failed and returns before readiness is changed or deltas are
    // started.
    if (R.activeReroute && R.RtTable && R.RtTable->needNewRoutes(net) < 0) {
        R.needNewRoutesFailed("Reroute. ERROR in needNewRoutes, discontinuing", "Reroute. needNewRoutes() failed");
        return;
    }
    bool ready = false;
    // One ready chip is enough for the whole CEC: if only chip 3 is ready, the CEC becomes READY.
    // The loop does not stop at the first hit, so each of the eight chips gets its trace line.
    for (unsigned chip = 0; chip < 8; ++chip) {
        const bool r = s->isReady(chip) != 0;
        log.Trace(r ? "GetSysInfo reply f%d-%d: %d is ready for deltas" : "GetSysInfo reply f%d-%d: %d is NOT ready for deltas",
                  RT_L3, l.frame, l.uid, int(chip));
        ready = ready || r;
    }
    // The state is stored first, so that the retries and the processing below meet the new
    // readiness. Deltas are processed only during a reroute, while full path downloads are looked
    // at on each reply that gets this far.
    setDeltaReady(cec, ready ? READY : NOT_READY, 0);
    if (ready) retryFailed(cec);
    showTally(R.locsPer);
    if (R.activeReroute) deltaProcessing(REROUTE);
    fullPathDlProcessing();
}

void DlBook::traceLogReply(MSG* m)
{
    auto* t = dynamic_cast<GetTraceLog_MSG*>(m);
    if (t) rtLog().dumpHcaTrace(t);
}

// Handles five kinds of CSP notices in three steps: register the location with the tracker, drop a
// notice already handled, then log and act by type. Choosing the texts in a separate switch lets
// the duplicate check and the logging be written once.
void DlBook::cspAsync(MSG* m)
{
    RouteLogging& log = rtLog();
    const unsigned type = m->hw.msgtype;
    auto* a = dynamic_cast<CSP_ASYNC_MSG*>(m);
    if (!a) {
        // The type comes from the message header and is valid even when the cast fails, so the
        // text can still name the notice. AC_PREDOWNLOAD is the default case.
        switch (type) {
        case AC_SMAINITIALIZED: log.Trace("SmaInitialized async: ERROR dynamic_cast() failed", RT_L1); break;
        case AC_DOWNLOADBEGIN: log.Trace("AC_DownloadB reply: ERROR dynamic_cast() failed", RT_L1); break;
        case AC_DOWNLOADEND: log.Trace("AC_DownLoadE async: ERROR dynamic_cast() failed", RT_L1); break;
        case AC_IPLREADY: log.Trace("AC_IplReady async: ERROR dynamic_cast() failed", RT_L1); break;
        default: log.Trace("AC_PreDownLoad async: ERROR dynamic_cast() failed", RT_L1); break;
        }
        return;
    }
    const loc_id_t l = m->hw.loc;
    if (!R.CspAsyncTracker) return;
    // The location is registered before AsyncIsHandled is asked about it, and before the return
    // below, so a slave registers it too.
    R.CspAsyncTracker->addLoc(l);
    // Only the master acknowledges AC_SMAINITIALIZED; for the other types a slave carries on.
    if (type == AC_SMAINITIALIZED && !TKR_Glob::isaQMV()) return;
    const unsigned seq = wire::host16(a->attn.seqnum);
    // The texts take different arguments: handled and good get frame and uid, failed also gets the
    // return code and sequence number. A null failed means that a bad return code has no text of
    // its own and the good one is used.
    struct Row {
        const char* handled;
        const char* failed;
        const char* good;
    };
    Row row{};
    switch (type) {
    case AC_SMAINITIALIZED:
        row = {"SmaInitialized f%d-%d: AC_SMAINITIALIZED already handled", nullptr,
               "SmaInitialized f%d-%d: Acking the AC_SMAINITIALIZED async"};
        break;
    case AC_DOWNLOADBEGIN:
        row = {"AC_DownLoadB f%d-%d: AC_DOWNLOADBEGIN already handled",
               "AC_DownLoadB async f%d-%d: ERROR on AC_DOWNLOADBEGIN: comm error: %d  seqnum: 0x%x",
               "AC_DownLoadB async f%d-%d: Received AC_DOWNLOADBEGIN success"};
        break;
    case AC_DOWNLOADEND:
        row = {"AC_DownLoadE f%d-%d: AC_DOWNLOADEND already handled",
               "AC_DownLoadE async f%d-%d: ERROR on AC_DOWNLOADEND: comm error: %d  seqnum: 0x%x",
               "AC_DownLoadE async f%d-%d: Received AC_DOWNLOADEND success"};
        break;
    case AC_IPLREADY:
        row = {"IplReady f%d-%d: AC_IPLREADY already handled", "AC_IplReady async f%d-%d: ERROR on AC_IPLREADY: %d  seqnum: 0x%x",
               "AC_IplReady async f%d-%d: Received AC_IPLREADY success"};
        break;
    default:
        row = {"PreDownLoad f%d-%d: AC_PREDOWNLOAD already handled",
               "AC_PreDownLoad async f%d-%d: ERROR on AC_PREDOWNLOAD: %d  seqnum: 0x%x",
               "AC_PreDownLoad async f%d-%d: Received AC_PREDOWNLOAD success"};
        break;
    }
    // A notice is told apart by location, type and sequence number. A repeat stops here, so it
    // does not send a second request or drop deltas again.
    if (R.CspAsyncTracker->AsyncIsHandled(l, type, seq)) {
        log.Trace(row.handled, RT_L2, l.frame, l.uid);
        return;
    }
    // The return code only picks the text. What is done below depends on the type alone.
    if (m->returncode != 0 && row.failed)
        log.Trace(row.failed, RT_L1, l.frame, l.uid, m->returncode, seq);
    else
        log.Trace(row.good, RT_L2, l.frame, l.uid);
    switch (type) {
    case AC_SMAINITIALIZED:
        // The acknowledgement carries back the sequence number and event of the notice itself, the
        // number in host order as host16 gave it. The narrowing loses nothing, as the value began
        // as 16 bits.
        pktRt.ClearNoteEvent(l, uint16_t(seq), a->attn.event);
        pktRt.QueueRequests(0);
        break;
    case AC_DOWNLOADBEGIN: log.Trace("          For f%d-%d", RT_L2, l.frame, l.uid); break;
    case AC_IPLREADY:
        // A CEC that reports IPL ready is not marked ready for deltas here. Its system information
        // is asked for, and sysInfoReply decides from the answer.
        pktRt.GetCspSysInfo(l, 0xE0000000u);
        pktRt.QueueRequests(0);
        break;
    case AC_PREDOWNLOAD:
        // The CEC is marked not ready, and its deltas and pending downloads are dropped. It can
        // become ready again through sysInfoReply.
        setDeltaReady(l, NOT_READY, 0);
        removeDeltas(l);
        removePendingLocs(l);
        break;
    default: break;
    }
}

// Counts the reset for a CEC and then asks the registry to end its window. The count must match
// the one the bring-up keeps for the same messages, so it is taken before the first return.
void DlBook::vportDown(MSG* m)
{
    RouteLogging& log = rtLog();
    const loc_id_t l = m->hw.loc;
    // Counted as the bring-up counts its resets, whatever the reply says.
    const unsigned seen = l.type == BPA ? 0 : ++vportDownsSeen[{unsigned(l.frame), unsigned(l.uid)}];
    // A failed reply is already in the count here. If the first reply for a CEC fails and the
    // second succeeds, the second passes seen = 2 below. A BPA has no count and leaves further
    // down.
    if (m->returncode != 0) {
        log.Trace("VportDown reply f%d-%d: ERROR on TK_VPORTDOWN: comm error: %d  %s", RT_L1, l.frame, l.uid,
                  m->returncode, commLayerErr(m->returncode));
        return;
    }
    log.Trace("VportDown reply f%d-%d: Received TK_VPORTDOWN success", RT_L2, l.frame, l.uid);
    if (l.type == BPA) {
        log.Trace("VportDown is BPA - No action", RT_L2);
        return;
    }
    // The bring-up's copy of this message resets the CEC's count. Once it
    // has, the uses left are those of holders that came after it (the port
    // back up): giving one back would end their window under them.
    CecStates cs;
    // vportDownEndWindow fills n, and n only chooses the trace text: above 0 the new use count is
    // shown, otherwise n itself.
    int n = 0;
    const int after = cs.vportDownEndWindow(l, seen, n);
    if (n > 0)
        log.Trace("VportDown is CSP - New CEC use_count is: %d", RT_L2, after);
    else
        log.Trace("VportDown is CSP - Not in DL window, use_count is: %d", RT_L2, n);
}
