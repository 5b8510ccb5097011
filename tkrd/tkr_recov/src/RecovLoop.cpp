/*
 * Runs the recovery thread: it waits for the device database, then takes one message at a time and
 * dispatches it by type. Messages deferred during an earlier wait come first, then saved
 * error-file requests, then the queue. Before dispatch main sets msg, now and loc, which the
 * handlers read instead of taking parameters. Periodic work follows each message that does not end
 * the loop, and each empty wait. A result of -99 from a handler or from the periodic work ends the
 * daemon.
 */
#include <malloc.h>
#include <unistd.h>

#include <algorithm>

#include "AdapterError.h"
#include "AsyncTracker.h"
#include "InitGlobals.h"
#include "LogFile.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "RecovGlobals.h"
#include "RecovLog.h"
#include "RecovTimer.h"
#include "SwitchError.h"
#include "TKR_Glob.h"
#include "TKR_Recov.h"
#include "Tkr_MSG.h"

namespace {

const char* const kFn = "main";
const char* const kSeparator = "--------------------------------------------------\n";
// Messages handled before a quiet loop gives the freed memory back.
constexpr unsigned kTrimAfter = 1000;

void framed() { recovText(std::string("\n") + kSeparator); }

void locPortLine(const char* fmt, const lnk_id_t& l)
{
    const loc_id_t& x = l.loc_id;
    recovf(fmt, kFn, int(x.network), int(x.plane), int(x.type), int(x.frame), int(x.uid), int(x.chip), int(l.port));
}

}  // namespace

TKR_Recov::TKR_Recov() : CSPasyncs{148, 149, 147, 145, 146}, DCAasyncs{131}
{
    recovLog.setByteLimit(10000000);
}

TKR_Recov::~TKR_Recov()
{
    // Messages still parked in the two lists are owned by this object. main takes a message off
    // its list before deleting it, so none is freed twice.
    for (MSG* m : cspErrMsg) delete m;
    for (MSG* m : deferredAsyncs) delete m;
    deferredAsyncs.clear();
}

// Unlinks the first timer on this link end and takes no lock, so the caller must hold
// recovListLock. The timer is not stopped, freed or put on the cancelled list; that stays with the
// caller.
void TKR_Recov::removeTimer(lnk_id_t link)
{
    for (auto it = timerList.begin(); it != timerList.end(); ++it)
        if ((*it)->getLocInt() == link.loc_id.word() && (*it)->getPort() == link.port) {
            timerList.erase(it);
            return;
        }
}

void TKR_Recov::exitLine(bool lead)
{
    recovf("%s%s: Received message that daemon is shutting down. TKR_Recovery Exiting Now.\n", lead ? "\n" : "", kFn);
}

// Polls once a second until the database is ready, draining the queue meanwhile. Returns -99 if an
// exit message arrives first, otherwise 0. Error-file requests are kept for main, and other
// messages are logged and dropped.
int TKR_Recov::waitForDatabase(AsyncTracker&)
{
    recovf("\n%s: Waiting for Device DB to come online", kFn);
    while (!DeviceDB::db_ready) {
        recovSleep(1);
        recovf(" .");
        // Ready during the sleep: what came meanwhile belongs to the loop,
        // not to the discard below.
        if (DeviceDB::db_ready) break;
        if (!pLib.AsyncReady()) continue;
        MSG* m = nullptr;
        if (pLib.GetAsync(m, nullptr) != 0 || m == nullptr) continue;
        switch (m->hw.msgtype) {
        case TK_TKREXIT:
            exitLine(false);
            delete m;
            return -99;
        case TK_CHKCSPERR:
            cspErrMsg.push_back(m);
            recovf("\n%s: Received TK_CHKCSPERR async msg, saving...\n", kFn);
            // Skips the delete at the end of the loop body, because cspErrMsg now owns the
            // message.
            continue;
        case AD_SWITCHCHIPATTENTION: {
            now = recovNow();
            timeStamp(now);
            SwitchError error;
            error.createSwitchError(m, now);
            // Nothing is repaired before the database is ready: both branches drop the attention,
            // and the acknowledgement is sent just for a switch not cleared for processing.
            if (SS.handleErrors(error.errLoc.loc_id)) {
                recovf("\n%s: Received async msg %s, discarding...\n", kFn, m->msgtypestr().c_str());
            } else {
                recovf("\n%s: Switch is not cleared for processing errors. Will not process.\n", kFn);
                if (TKR_Glob::isaQMV()) {
                    pLib.DcaAsyncAck(error.errLoc.loc_id, error.seqNum);
                    pLib.QueueRequests(0);
                    recovf("\n%s: QMV ACKed Switch Chip Attention Packet with %#06x.\n", kFn, unsigned(error.seqNum));
                }
            }
            recovText(kSeparator);
            break;
        }
        default:
            recovf("\n%s: Received async msg %s, discarding...\n", kFn, m->msgtypestr().c_str());
            break;
        }
        delete m;
    }
    recovf("\n%s: Device DB ready.\n\n", kFn);
    return 0;
}

int TKR_Recov::handleSwitchError(AsyncTracker& dca)
{
    SwitchError error;
    int rc = error.createSwitchError(msg, now);
    loc = error.errLoc;
    dca.addLoc(error.errLoc.loc_id);
    loc_id_t l = error.errLoc.loc_id;
    // The first test that applies decides: a sequence number already handled, a chip absent from
    // the database, a switch not cleared (its error is reset but not acted on), and last an error
    // for wa to act on. A negative rc that passes the first three gets no action at all.
    if (dca.AsyncIsHandled(l, msg->hw.msgtype, error.seqNum)) {
        recovf("%s: %s with sequence num %#06x already handled. Will not process.\n", kFn, msg->msgtypestr().c_str(),
               unsigned(error.seqNum));
    } else if (devDB.DeviceChipExists(l) == DB_NOT_FOUND) {
        recovf("\n%s: Switch is not found in Device Database. Will not process.\n", kFn);
    } else if (!SS.handleErrors(loc.loc_id)) {
        recovf("\n%s: Switch is not cleared for processing errors. Will not process.\n", kFn);
        if (error.resetError() == -99) return -99;
    } else if (rc >= 0) {
        int r = wa.addError(error);
        recovf("%s: rc = %d.\n", kFn, r);
        if (r == -99) return -99;
    }
    // Duplicates and rejected errors reach this acknowledgement too; the -99 returns above leave
    // without it.
    if (TKR_Glob::isaQMV()) {
        pLib.DcaAsyncAck(loc.loc_id, error.seqNum);
        pLib.QueueRequests(0);
    }
    recovf("\n%s: QMV ACKed Switch Chip Attention Packet with %#06x.\n", kFn, unsigned(error.seqNum));
    recovText(kSeparator);
    return 0;
}

int TKR_Recov::handleCspErrorFiles(AsyncTracker& csp)
{
    lnk_id_t where = loc;
    if (locEmpty(where.loc_id)) {
        where.loc_id = msg->hw.loc;
        devDB.getNetworkPlane(where.loc_id);
    }
    csp.addLoc(where.loc_id);
    const loc_id_t& x = where.loc_id;
    recovf("\n%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d\n", kFn, int(x.network), int(x.plane),
           int(x.type), int(x.frame), int(x.uid), int(x.chip));
    if (getSMAerrorsFromFile() == -99) return -99;
    recovText(kSeparator);
    return 0;
}

void TKR_Recov::handleLinkUp()
{
    Tkr_MSG* t = dynamic_cast<Tkr_MSG*>(msg);
    // A message of another class makes the cast yield null and counts as port 0.
    const unsigned port = t ? t->port : 0;
    loc_id_t cur = loc.loc_id;
    if (devDB.DeviceChipExists(cur) != 0) {
        lnk_id_t l = loc;
        l.port = port;
        locPortLine("\n%s: Device at nwk %d plane %d type %d frame %d cage %d chip %d port %d was not found in Device Database.\n", l);
        recovText(kSeparator);
        return;
    }
    loc.port = port;
    SwitchError error;
    error.setLocation(loc);
    locPortLine("\n%s: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", loc);
    bool seen = false;
    {
        // Lookup and insertion share one lock hold, so the timer thread cannot remove an entry
        // between them. While an entry stays listed, a repeated link-up for the same end is logged
        // and changes nothing.
        std::lock_guard<std::mutex> g(recovListLock);
        for (const lnk_id_t& l : linkUpList)
            if (sameLink(l, loc)) {
                locPortLine("\n%s: Link at nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", l);
                recovf("%s: Link up already observed.\n", kFn);
                seen = true;
                break;
            }
        if (!seen) linkUpList.push_back(loc);
    }
    // Acted on only after the lock scope has ended: recovListLock is not recursive and must not be
    // held while a request is sent.
    if (!seen) {
        error.setName("Link Synchronization Failure Error");
        wa.enableSwLink(error);
    }
    recovText(kSeparator);
}

void TKR_Recov::handlePowerOff()
{
    const loc_id_t& x = loc.loc_id;
    recovf("\n%s: Switch at nwk %d plane %d type %d frame %d cage %d powered down.\n", kFn, int(x.network),
           int(x.plane), int(x.type), int(x.frame), int(x.uid));
    // The log mutex is taken inside this lock by the line writer, so code holding the log mutex
    // must never ask for recovListLock.
    std::lock_guard<std::mutex> g(recovListLock);
    // The message names a whole switch, so its location is tried with each chip 0 to 7 and port 0
    // to 7, giving 64 passes over the list. The other location fields must match the listed entry,
    // and duplicates of an end are all removed.
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned p = 0; p < 8; ++p) {
            loc_id_t chip = x;
            chip.chip = c;
            for (auto it = linkUpList.begin(); it != linkUpList.end();) {
                if (it->loc_id == chip && it->port == p) {
                    locPortLine("%s: Erasing link at nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", *it);
                    // erase returns the following entry, which is why the iterator advances only
                    // in the other branch.
                    it = linkUpList.erase(it);
                } else {
                    ++it;
                }
            }
        }
    recovText(kSeparator);
}

// The recovery loop answers this itself, so a reply shows that it is still taking messages. The
// copied clientfd ties the reply to its asker.
void TKR_Recov::handleCheckThreads()
{
    Tkr_MSG* reply = new Tkr_MSG();
    reply->hw.msgtype = TK_CHECKTHREADS;
    reply->returncode = 0;
    reply->clientfd = msg->clientfd;
    pLib.ReQueueMsg(EXT_MSGQ, reply);
    recovFlush();
    recovText(kSeparator);
}

int TKR_Recov::periodicWork()
{
    now = recovNow();
    // Every 10 s, whatever brought the loop here (a message or the wait's end).
    if (now.tv_sec >= nextPurge || now.tv_sec + 10 < nextPurge) {
        // The second half of the test catches a clock set back. With nextPurge at 1010 and the
        // clock moved to 900, 900 + 10 is below 1010, so the purge runs and the next is due at
        // 910; otherwise purging would pause until 1010. At 1000 neither half holds.
        nextPurge = now.tv_sec + 10;
        timeStamp(now);
        recovf(" Check for Stale Errors:\n");
        unsigned n = wa.checkForStaleErrors();
        recovf("\n%s: %d old error(s) were purged from the system.\n", kFn, int(n));
        recovText(kSeparator);
    }
    // Not tied to the 10 s step: disabled links are looked at on each pass, so their re-enabling
    // waits no longer than one message or one empty wait.
    if (wa.areLinksDisabled()) {
        recovf("\nChecking for disabled links.\n");
        int n = wa.reenableLink();
        if (n == -99) return -99;
        recovf("%s: %d links were reenabled.\n", kFn, n);
        framed();
    }
    return 0;
}

int TKR_Recov::main()
{
    AsyncTracker csp(CSPasyncs);
    AsyncTracker dca(DCAasyncs);
    if (TKR_Glob::isaQMV())
        recovf("\n%s: Master tkrd. pid: %d.\n", kFn, int(getpid()));
    else
        recovf("\n%s: Slave tkrd. pid: %d.\n", kFn, int(getpid()));
    if (waitForDatabase(dca) == -99) return 0;
    unsigned handledSinceTrim = 0;

    for (;;) {
        msg = nullptr;
        bool saved = false;
        if (!deferredAsyncs.empty()) {
            // Taken during a wait for the route manager's copy: handled now, in order.
            msg = deferredAsyncs.front();
            // Popped at once, so msg is now its only owner.
            deferredAsyncs.pop_front();
        } else if (!cspErrMsg.empty()) {
            msg = cspErrMsg.front();
            // A saved request stays at the front of its list while it is handled and is erased
            // just before its delete. The erase takes the front entry, so anything added during
            // handling must go to the back.
            saved = true;
        } else {
            // The thread may now block, so the log is flushed first and is current while the loop
            // is idle. The bounded wait lets periodic work run without traffic.
            recovFlush();
            timeval wait{long(RecovSettings::msgWaitSeconds), 0};
            if (pLib.GetMsg(msg, &wait) != 0) msg = nullptr;
        }
        if (msg == nullptr) {
            // Quiet after a burst: the freed messages' memory goes back to
            // the system instead of staying with the process.
            if (handledSinceTrim >= kTrimAfter) {
                malloc_trim(0);
                handledSinceTrim = 0;
            }
            if (periodicWork() == -99) break;
            continue;
        }
        ++handledSinceTrim;
        recovCheckSize();
        now = recovNow();
        timeStamp(now);
        // A message with an empty location leaves loc as the previous message set it.
        if (!locEmpty(msg->hw.loc)) {
            loc.loc_id = msg->hw.loc;
            devDB.getNetworkPlane(loc.loc_id);
        }
        recovf(", message type %s received", msg->msgtypestr().c_str());
        if (msg->returncode != 0) recovf(", return code = %d", msg->returncode);
        // Tested before the type, so no handler sees a message that came back with an error;
        // periodic work still runs before the next one.
        if (msg->returncode != 0) {
            recovf("\n%s: Error in TKR_Comm transmitting or processing message.\n", kFn);
            recovf("Problem with the async packet from TKR_Comm. Return code of %d.\n", msg->returncode);
            recovText(kSeparator);
            if (saved) cspErrMsg.erase(cspErrMsg.begin());
            delete msg;
            msg = nullptr;
            if (periodicWork() == -99) break;
            continue;
        }
        int rc = 0;
        switch (msg->hw.msgtype) {
        case DCA_ASYNCACK:
        case CSP_CLEARNOTE:
        case TK_CHANGETOQMV:
            framed();
            break;
        case AD_SWITCHCHIPATTENTION:
            rc = handleSwitchError(dca);
            break;
        case AC_SMATKRERROR:
        case AC_SMACSPERROR:
        case AC_CECRECOVERED:
        case AC_CECCHECKSTOP:
        case AC_SMACHECKSTOP:
            rc = handleAdapterError(csp);
            break;
        case TK_CHKCSPERR:
            rc = handleCspErrorFiles(csp);
            break;
        case TK_TKREXIT:
            recovf("\n");
            exitLine(true);
            recovText(kSeparator);
            rc = -99;
            break;
        case TK_SWITCHLINKUP:
            handleLinkUp();
            break;
        case TK_SWITCHPOWEROFF:
            handlePowerOff();
            break;
        case TK_RESETCREDITCOUNT:
            break;
        case TK_CHECKTHREADS:
            handleCheckThreads();
            break;
        default:
            recovf("\n%s: Unrecognized message type of %s", kFn, msg->msgtypestr().c_str());
            framed();
            break;
        }
        if (saved) cspErrMsg.erase(cspErrMsg.begin());
        if (rc == -99) {
            // The exit message has already logged this line in its case; other handlers returning
            // -99 have not.
            if (msg->hw.msgtype != TK_TKREXIT) exitLine(false);
            delete msg;
            msg = nullptr;
            recovFlush();
            return 0;
        }
        delete msg;
        msg = nullptr;
        if (periodicWork() == -99) break;
    }
    // Reached only when periodicWork returned -99. The current message, if there was one, is
    // already deleted by then.
    exitLine(false);
    recovFlush();
    return 0;
}
