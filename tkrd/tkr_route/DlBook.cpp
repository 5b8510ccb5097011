// Download bookkeeping: reply counting by correlator, the route -> path ->
// MP-flag chain of an ideal download, adapters and CECs finished, errors,
// error texts and the tally.
#include "DlBook.h"

#include <algorithm>
#include <memory>

#include "CSP_MSGs.h"
#include "CecStates.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "RtPathTable.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

using namespace dlcorr;

namespace {

using dlloc::cecLoc;
using dlloc::sameCec;
using dlloc::sameLoc;

// Compares a location with the frame and cage numbers kept in a CECs record; the uid of a location
// is its cage.
bool sameCec(const loc_id_t& a, int frame, int cage) { return int(a.frame) == frame && int(a.uid) == cage; }

// Returns null for a correlator it doesn't know, and processReplyCorr then books a failed reply as
// an error of the whole adapter. The text becomes part of a trace format string, so it must not
// contain a percent sign.
const char* corrText(unsigned char corr)
{
    switch (corr) {
    case IDEAL: return "Ideal DL during boot";
    case DELTA_IO: return "Delta IO. Done";
    case FROM_FLASH: return "Update SMA from flash. Done";
    case LINKUP_FROM_FLASH: return "Update SMA from flash for SmaLinkUp Delta.";
    case RECABLE_FROM_FLASH: return "Update SMA from flash for Recable Delta. Done";
    case LINKUP_DELTA: return "SmaLinkUp Delta download. Done";
    case LATE_ADAPTER: return "SmaLinkUp - Late Adapter";
    case RECABLE: return "SmaRecable";
    case RECABLE_DELTA: return "Recable Delta download. Done";
    case CLEAR_FLAGS: return "clearMPflags";
    case REROUTE: return "Reroute delta. Done";
    case PATHCHK_BOOT: return "SmaPathChk_Boot";
    case PATHCHK_POST_IPL: return "SmaPathChk_PostIPL";
    case FULL_PATH: return "Full Path table download. Done";
    case SWLINKUP_DELTA: return "SwitchLinkUp Delta download. Done";
    case SWLINKDOWN_DELTA: return "SwitchLinkDown Delta download. Done";
    default: return nullptr;
    }
}

// Tells which good replies go to trackDeltas. A new delta correlator needs an entry here and one
// in corrText: without this one its good replies are not counted, without the other its failures
// are charged to the adapter's whole-table download.
bool isDeltaCorr(unsigned char c)
{
    switch (c) {
    case DELTA_IO: case LINKUP_FROM_FLASH: case RECABLE_FROM_FLASH: case LINKUP_DELTA:
    case RECABLE_DELTA: case REROUTE: case PATHCHK_BOOT: case PATHCHK_POST_IPL: case FULL_PATH:
    case SWLINKUP_DELTA: case SWLINKDOWN_DELTA:
        return true;
    default: return false;
    }
}

// The MP-flag step: two valid words of three requests each.
constexpr int MPFLAG_REPLIES = 6;

}  // namespace

// The book is made on first use and owned by the route object, so all callers with the same
// TKR_Route share one set of lists.
DlBook& downloads(TKR_Route& r)
{
    if (!r.downloadBook) r.downloadBook.reset(new DlBook(r));
    return *r.downloadBook;
}

// Gives end() when the CEC is not listed, which callers must check before using the result.
// storeCEC adds an entry only after this search fails, so there is at most one per CEC.
std::list<CECs>::iterator DlBook::cecOf(loc_id_t loc)
{
    for (auto it = downloadedCECs.begin(); it != downloadedCECs.end(); ++it)
        if (sameCec(loc, it->CECframe, it->CECcage)) return it;
    return downloadedCECs.end();
}

// Finds the unfinished whole-table download of an adapter, or end(). Once removeAck has run, an
// iterator from here points into finishedLocs, so look the adapter up again rather than reuse it
// as a pending one.
std::list<routeLocs>::iterator DlBook::pendingOf(loc_id_t loc)
{
    for (auto it = pendingLocs.begin(); it != pendingLocs.end(); ++it)
        if (sameLoc(it->sentLoc, loc)) return it;
    return pendingLocs.end();
}

// Takes one use of the CEC's update window. The registry counts the uses and hands back a
// generation in gen, which the caller must keep because endUse needs it to return this use.
int DlBook::takeUse(loc_id_t loc, unsigned short seconds, const char* countText, const char* openingText,
                    const char* alreadyText, unsigned& gen)
{
    RouteLogging& log = rtLog();
    CecStates cs;
    const int n = cs.beginWindow(loc, &gen);
    log.Trace(countText, RT_L2, loc.frame, loc.uid, n);
    // Only the first use sends the begin request; later ones share the window. With two downloads
    // on one CEC the counts are 1 and 2, and one request goes out.
    if (n == 1) {
        if (openingText) log.Trace(openingText, RT_L2, loc.frame, loc.uid);
        pktRt.CspBeginDownload(loc, seconds, 0, 0);
        pktRt.QueueRequests(0);
    } else if (alreadyText) {
        log.Trace(alreadyText, RT_L2, loc.frame, loc.uid);
    }
    return n;
}

// Takes a use with texts built from who. The built string is a format for frame, cage and count,
// so who must not contain a percent sign.
int DlBook::takeWindow(const char* who, loc_id_t loc, unsigned short seconds, const char* beginText, unsigned& gen)
{
    return takeUse(loc, seconds, (std::string(who) + " - f%d-%d - beginWindow use_count: %d").c_str(), beginText,
                   nullptr, gen);
}

// The counterpart of takeUse: the window is closed when the last use goes back, that is when the
// registry reports 0. The zero and busy texts are formats starting with a %s for the time stamp,
// then frame and cage; the count text takes frame, cage and count without a time.
int DlBook::endUse(loc_id_t loc, unsigned gen, const char* zeroText, const char* busyText, const char* countText)
{
    RouteLogging& log = rtLog();
    CecStates cs;
    const int n = cs.endWindow(loc, gen);
    if (n == 0) {
        if (zeroText) log.Trace(zeroText, RT_L2, R.timeStamp(), loc.frame, loc.uid);
        pktRt.CspEndDownload(loc);
        pktRt.QueueRequests(0);
    } else if (busyText) {
        log.Trace(busyText, RT_L2, R.timeStamp(), loc.frame, loc.uid);
    }
    log.Trace(countText, RT_L2, loc.frame, loc.uid, n);
    return n;
}

// Returns every use a record holds. The counter runs down to 0 as it goes, so a second call on the
// same record returns nothing twice.
void DlBook::giveHeld(loc_id_t loc, heldWindow& h)
{
    for (; h.taken.uses > 0; --h.taken.uses) endUse(loc, h.taken.gen, h.zeroText, h.busyText, h.countText);
}

// Ties a use to a delta record, so that the window stays open until the record's replies are in.
// Without a record nothing would ever give the use back, so it goes back at once.
void DlBook::holdUntilDone(loc_id_t loc, deltaLocs* rec, unsigned gen, const char* zeroText, const char* busyText,
                           const char* countText)
{
    if (!rec) {
        endUse(loc, gen, zeroText, busyText, countText);
        return;
    }
    rec->held.taken.add(gen);
    // The texts are kept as bare pointers and used when the uses are given back, so they must live
    // that long; string literals do. With several uses on one record, the texts of the last call
    // serve for all of them.
    rec->held.zeroText = zeroText;
    rec->held.busyText = busyText;
    rec->held.countText = countText;
}

// Returns a use at once. The texts built here last just for this call, which is enough for endUse
// but would not be for holdUntilDone.
int DlBook::giveWindow(const char* who, loc_id_t loc, unsigned gen, const char* endText)
{
    const std::string zero = endText ? endText : std::string("%s - ") + who + " - Calling CspEnd for f%d-%d";
    return endUse(loc, gen, zero.c_str(), nullptr,
                  (std::string(who) + " - f%d-%d - endWindow use_count: %d").c_str());
}

// Sorts one reply by its correlator; type 0 means a good reply, anything else a failure. For whole
// tables (ideal, late adapter, recable) the result is 0 on success and 1 on failure. For flash
// copies, flag clearing and deltas it is the reverse.
int DlBook::processReplyCorr(loc_id_t loc, unsigned char corr, const char* name, int type)
{
    const char* text = corrText(corr);
    auto trace = [&]() {
        if (text) rtLog().Trace((std::string(name) + " reply - " + text).c_str(), RT_L2);
    };
    // A copy from flash belongs to the whole-table download of its adapter
    // that queued it, or to none (a parity refresh, the menu): never to a
    // delta, whose counts hold no copies of this correlator.
    if (corr == FROM_FLASH) {
        trace();
        copyReply(loc, type != 0);
        return type == 0 ? 1 : 0;
    }
    // Runs before the type is looked at, so a failed reply also counts towards the wait. Otherwise
    // one failure would keep the window held by holdClearFlags open.
    if (corr == CLEAR_FLAGS) clearFlagsReply(loc);
    if (type == 0) {
        // Good replies for whole tables are not counted here, because the correlator doesn't tell
        // which table they belong to. incSuccessCnt counts them by table id.
        if (corr == IDEAL || corr == LATE_ADAPTER || corr == RECABLE) {
            trace();
            return 0;
        }
        if (corr == CLEAR_FLAGS) {
            trace();
            return 1;
        }
        if (isDeltaCorr(corr)) {
            trace();
            trackDeltas(loc, 0, corr);
            return 1;
        }
        return 0;
    }
    // A failure with an unknown correlator is charged to the adapter in the same way as one of an
    // ideal download.
    if (corr == IDEAL || text == nullptr) {
        trace();
        saveError(loc, 2);
        return 1;
    }
    if (corr == LATE_ADAPTER || corr == RECABLE) {
        trace();
        saveError(loc, 2);
        // The location must still end once all its replies are in, or it
        // stays pending for ever.
        return 1;
    }
    if (corr == CLEAR_FLAGS) {
        trace();
        return 0;
    }
    trace();
    // The correlators still left at this point are exactly those isDeltaCorr accepts. The 2 marks
    // a CSP error, as it does in saveError.
    trackDeltas(loc, 2, corr);
    return 0;
}

// Adds one good reply to the counter of its table. It returns -2 if nothing is pending, -1 if the
// adapter is not, and in both cases loc stays untouched. With an unexpected table id no counter
// moves, but loc is set and the result is 0.
int DlBook::incSuccessCnt(MSG* msgBuf, unsigned fileId, loc_id_t& loc)
{
    RouteLogging& log = rtLog();
    if (pendingLocs.empty()) {
        log.Trace("incSuccessCnt - Nothing in the pendingLocs list", RT_L2);
        return -2;
    }
    auto it = pendingOf(msgBuf->hw.loc);
    if (it == pendingLocs.end()) {
        log.RouteTrace(msgBuf->hw.loc, "incSuccessCnt - Unknown loc id. Bad loc: ", RT_L1 | RT_LOC_AFTER);
        return -1;
    }
    switch (fileId) {
    case rttable::ROUTES:
        log.Trace("incSuccessCnt - Route Table success. Cnt=%d", RT_L3, ++it->routeSuccessCnt);
        break;
    case rttable::PATHS:
        log.Trace("incSuccessCnt - Path Table success. Cnt=%d", RT_L3, ++it->pathSuccessCnt);
        break;
    case rttable::MP_FLAGS:
        log.Trace("incSuccessCnt - MPflags Table success. Cnt=%d", RT_L3, ++it->MPflagsSuccessCnt);
        break;
    default: log.Trace("incSuccessCnt - Unexpected table id. id=%d", RT_L1, fileId); break;
    }
    loc = msgBuf->hw.loc;
    return 0;
}

// Gives -1 both for an adapter that is not pending and for an unknown table id, so that 0 still
// means "pending, no reply yet".
int DlBook::returnSuccCnt(loc_id_t loc, unsigned fileId)
{
    auto it = pendingOf(loc);
    if (it == pendingLocs.end()) return -1;
    switch (fileId) {
    case rttable::ROUTES: return it->routeSuccessCnt;
    case rttable::PATHS: return it->pathSuccessCnt;
    case rttable::MP_FLAGS: return it->MPflagsSuccessCnt;
    default: return -1;
    }
}

int DlBook::returnFailCnt(loc_id_t loc)
{
    auto it = pendingOf(loc);
    return it == pendingLocs.end() ? -1 : it->dlErrors.CSPerrors;
}

// Moves an ideal download on by one step when a table is complete: the last route reply sends the
// path table, the last path reply sends the MP flags, and the last of those ends the adapter. The
// reply must have been counted by incSuccessCnt first, since this compares the counters.
int DlBook::pathMPflagsBcast(loc_id_t loc, unsigned fileId, unsigned char corr)
{
    RouteLogging& log = rtLog();
    auto it = pendingOf(loc);
    if (it == pendingLocs.end()) return 0;
    // All tables of these were sent at once: they end with their last
    // reply, whichever table that is, failed after an error anywhere.
    if (corr == LATE_ADAPTER || corr == RECABLE) {
        endWholeIfDone(loc, corr);
        return 0;
    }
    switch (fileId) {
    case rttable::ROUTES: {
        // Not all routes have succeeded: either replies are still out, or some failed.
        // isLocDlComplete tells the two apart and ends the adapter in the second case.
        if (it->routeSuccessCnt != it->routeExpect) {
            log.Trace("pathMPflagsBcast - route operation count is %d", RT_L3, it->routeSuccessCnt);
            isLocDlComplete(loc, fileId, corr);
            return 0;
        }
        log.Trace("pathMPflagsBcast - Reached route magic. Sending Path table", RT_L2);
        unsigned short scn = 0xFFFF, epId = 0xFFFF;
        // The endpoint id picks the path table, so it is checked against the size of the vector,
        // and the slot for null, before R.PT is set from it.
        if (R.DB->getEP(loc, scn, epId) != 0 || !R.RtTable || epId >= R.RtTable->path_tbl_ptr.size() ||
            !R.RtTable->path_tbl_ptr[epId]) {
            log.Trace("pathMPflagsBcast: ERROR getEP() failure", RT_L1);
            // No path table will follow: the adapter ends here.
            failIdeal(loc, corr);
            return -1;
        }
        log.Trace("pathMPflagsBcast: epId=%d  scn=%d", RT_L2, epId, scn);
        R.PT = R.RtTable->path_tbl_ptr[epId];
        // R.pathMagic is the number of path replies to wait for. With zero or less no reply would
        // ever move the adapter on, so it ends as failed right here.
        if (io.downloadPaths(R.PT, loc, R.NumTotalEndPts, corr, R.pathMagic) < 0 || R.pathMagic <= 0) {
            failIdeal(loc, corr);
            return -1;
        }
        it->pathExpect = R.pathMagic;
        log.Trace("pathMPflagsBcast - Path table magic number is %d", RT_L2, R.pathMagic);
        return 0;
    }
    case rttable::PATHS:
        if (it->pathSuccessCnt != it->pathExpect) {
            log.Trace("pathMPflagsBcast - path operation count is %d", RT_L3, it->pathSuccessCnt);
            isLocDlComplete(loc, fileId, corr);
            return 0;
        }
        log.Trace("pathMPflagsBcast - Reached path magic. Sending MP Flags, corr=0x%x", RT_L2, unsigned(corr));
        // Words 0 and 1 are both sent. Their replies come back through the MP_FLAGS case, which
        // waits for MPFLAG_REPLIES of them.
        io.downloadMPflags(loc, int(R.topology), 0, corr);
        io.downloadMPflags(loc, int(R.topology), 1, corr);
        return 0;
    case rttable::MP_FLAGS:
        if (it->MPflagsSuccessCnt != MPFLAG_REPLIES) {
            log.Trace("pathMPflagsBcast - MPflags operation count is %d", RT_L3, it->MPflagsSuccessCnt);
            isLocDlComplete(loc, fileId, corr);
            return 0;
        }
        // The adapter leaves the pending list before finishCEC runs, which may close the CEC's
        // window and end the whole ideal download.
        removeAck(loc, 0);
        log.Trace("pathMPflagsBcast - pendingLoc popped. size: %d", RT_L2, int(pendingLocs.size()));
        R.DB->routeDownloadStatus(loc, IDEAL_APPLIED);
        R.DB->pathDownloadStatus(loc, IDEAL_APPLIED);
        log.Trace("pathMPflagsBcast - DOWNLOAD COMPLETED.", RT_L2);
        finishCEC(loc, corr);
        return 0;
    default: return 0;
    }
}

// Ends a late adapter's or a recabled adapter's download once every request has been answered,
// well or badly. Ideal downloads have whichSmaNeedsRoutes >= 0 and are left to the step-by-step
// chain.
void DlBook::endWholeIfDone(loc_id_t loc, unsigned char corr)
{
    RouteLogging& log = rtLog();
    auto it = pendingOf(loc);
    if (it == pendingLocs.end() || it->whichSmaNeedsRoutes >= 0) return;
    const int errors = it->dlErrors.CSPerrors;
    // Good replies of all tables, flash copies and errors are added up. With 20 expected, 17 good,
    // 2 copies and 1 error make 20: the download is over, and because of the one error it counts
    // as failed.
    const int all = it->routeSuccessCnt + it->pathSuccessCnt + it->MPflagsSuccessCnt + it->copyCnt + errors;
    if (all < it->expect) return;
    // removeAck moves the record to the finished list, so a copy is taken first for
    // wholeTablesEnded, which needs it after that.
    const routeLocs done = *it;
    if (errors == 0 && done.dlErrors.DBerrors == 0) {
        removeAck(loc, 0);
        // A late adapter is also made available for multipath and ready for deltas, and its tables
        // are marked as applied. A recabled adapter that succeeds needs none of these here.
        if (corr == LATE_ADAPTER) {
            log.Trace("pathMPflagsBcast - SMALINKUP Complete. pendingLoc size: %d", RT_L2, int(pendingLocs.size()));
            io.setMPavail(loc);
            setDeltaReady(loc, READY, 0);
            R.DB->routeDownloadStatus(loc, IDEAL_APPLIED);
            R.DB->pathDownloadStatus(loc, IDEAL_APPLIED);
        } else {
            log.Trace("pathMPflagsBcast - RECABLE Complete. pendingLoc size: %d", RT_L2, int(pendingLocs.size()));
        }
    } else {
        removeAck(loc, 2);
        // Tables that failed to arrive must not read as valid ones.
        R.DB->routeDownloadStatus(loc, IDEAL_FAILED);
        R.DB->pathDownloadStatus(loc, IDEAL_FAILED);
    }
    wholeTablesEnded(loc, done, corr);
    // Comes last because it may start a new download of the same adapter, and it does nothing
    // while the adapter is still pending.
    retryMissedChance(loc);
}

// Credits the reply of a copy from flash to the download that asked for it. It returns false if
// neither a whole-table download nor a path check of this adapter is waiting; the reply then
// changes no count.
bool DlBook::copyReply(loc_id_t loc, bool failed)
{
    // The replies of one adapter come in the order of its requests: the
    // whole-table download still waiting at this adapter sent this copy.
    auto it = pendingOf(loc);
    if (it == pendingLocs.end() || it->whichSmaNeedsRoutes >= 0) {
        // ... or the path check that wrote the adapter's flash path table
        // and copies it into the adapter, whose count holds the copies.
        for (const deltaLocs& d : pendingDeltaList)
            if (sameLoc(d.sentLoc, loc) && d.routeOrPath == 2 && !d.finished) {
                // Returns straight after trackDeltas, so the loop doesn't go on over a list that
                // the call may have changed.
                trackDeltas(loc, failed ? 2 : 0, PATHCHK_POST_IPL);
                return true;
            }
        return false;
    }
    if (failed)
        saveError(loc, 2);
    else
        ++it->copyCnt;
    // The reply carries the correlator of the copy, so the one of the download is worked out from
    // the record: -1 is a late adapter, other negative values a recable.
    endWholeIfDone(loc, it->whichSmaNeedsRoutes == -1 ? LATE_ADAPTER : RECABLE);
    return true;
}

// Ends an ideal download as failed. The adapter still counts as finished on its CEC; otherwise the
// CEC's numbers would never match and its window would stay open.
void DlBook::failIdeal(loc_id_t loc, unsigned char corr)
{
    removeAck(loc, 2);
    R.DB->routeDownloadStatus(loc, IDEAL_FAILED);
    R.DB->pathDownloadStatus(loc, IDEAL_FAILED);
    finishCEC(loc, corr);
}

// Ends a pending download without waiting for its replies, so that a new one for the same adapter
// can start from zero.
void DlBook::endPendingFailed(loc_id_t loc)
{
    auto it = pendingOf(loc);
    if (it == pendingLocs.end()) return;
    // Its requests still out answer in order before any later one's.
    const int left = TKR_Glob::isaQMV() ? unanswered(*it) : 0;
    // Replies still on their way would be counted for the next download. Their number is noted
    // here and earlierReply swallows that many; it adds up, because a second download may be cut
    // short before the first one's replies are through.
    if (left > 0) earlierReplies[adapterKey(loc)] += left;
    // A retry chance noted during this download must not carry over to the next one.
    chanceMissed.erase(adapterKey(loc));
    if (it->whichSmaNeedsRoutes >= 0) {
        failIdeal(loc, IDEAL);
        return;
    }
    const routeLocs done = *it;
    removeAck(loc, 2);
    R.DB->routeDownloadStatus(loc, IDEAL_FAILED);
    R.DB->pathDownloadStatus(loc, IDEAL_FAILED);
    wholeTablesEnded(loc, done, done.whichSmaNeedsRoutes == -1 ? LATE_ADAPTER : RECABLE);
}

// storeCEC returns 1 when it has just made the entry, and only then is the CEC set ready for
// deltas. It can also refuse the location, so the result comes from a fresh search.
bool DlBook::countOnCec(loc_id_t loc, unsigned char corr)
{
    if (storeCEC(loc, 0, 1, corr) != 0) setDeltaReady(loc, READY, 0);
    return cecOf(loc) != downloadedCECs.end();
}

// Ends an ideal download as failed when the current table has all its answers but some are errors.
// The chain moves on only after a table without errors, so the errors counted here belong to the
// current table. With 40 expected, 38 good and 1 error is 39 and waits; one more error ends it.
void DlBook::isLocDlComplete(loc_id_t loc, unsigned fileId, unsigned char corr)
{
    auto it = pendingOf(loc);
    if (it == pendingLocs.end()) return;
    if (corr == LATE_ADAPTER || corr == RECABLE) {
        endWholeIfDone(loc, corr);
        return;
    }
    const int errors = it->dlErrors.CSPerrors;
    int good = 0, expected = 0;
    switch (fileId) {
    case rttable::ROUTES: good = it->routeSuccessCnt, expected = it->routeExpect; break;
    case rttable::PATHS: good = it->pathSuccessCnt, expected = it->pathExpect; break;
    case rttable::MP_FLAGS: good = it->MPflagsSuccessCnt, expected = MPFLAG_REPLIES; break;
    default: rtLog().Trace("isLocDlComplete - Unexpected table id. id=%d", RT_L1, fileId); return;
    }
    if (good + errors != expected) return;
    failIdeal(loc, corr);
    retryMissedChance(loc);
}

// Closes a pending download; a failureFlag of 0 means success. The record keeps its counters and
// moves to finishedLocs, where showTally reads them.
void DlBook::removeAck(loc_id_t loc, int failureFlag)
{
    auto it = pendingOf(loc);
    if (it == pendingLocs.end()) {
        rtLog().RouteTrace(loc, "removeAck - ERROR. Not found in pendingLocs list:\n  ", RT_L1 | RT_LOC_AFTER);
        return;
    }
    rtLog().RouteTrace(loc, "removeAck - Removing from pending list, adding to finished list:\n  ",
                       RT_L3 | RT_LOC_AFTER);
    it->success = failureFlag == 0;
    // Removing the adapter first keeps it in the list at most once, and takes it out after a
    // success. It goes back in only after a CSP error: one that ended because it has no endpoint,
    // say, would fail again in the same way.
    retryLocs.remove(loc);
    if (!it->success && it->dlErrors.CSPerrors > 0) retryLocs.push_back(loc);
    // Its whole tables went into flash.
    if (it->success) flashStale.erase(adapterKey(loc));
    if (it->success) chanceMissed.erase(adapterKey(loc));
    // splice moves the list node itself, without copying the record, so it stays valid but now
    // belongs to finishedLocs.
    finishedLocs.splice(finishedLocs.end(), pendingLocs, it);
}

// Books an error on the adapter (type 1 for the database, 2 for CSP) and, independently, on its
// CEC. The result says whether the adapter was pending; the CEC's count rises even if it was not.
int DlBook::saveError(loc_id_t loc, int type)
{
    RouteLogging& log = rtLog();
    int found = 0;
    auto it = pendingOf(loc);
    if (it != pendingLocs.end()) {
        log.RouteTrace(loc, "saveError - found loc in pendingLocs list:\n  ", RT_L2 | RT_LOC_AFTER);
        if (type == 1) ++it->dlErrors.DBerrors;
        if (type == 2) ++it->dlErrors.CSPerrors;
        found = 1;
    } else {
        log.RouteTrace(loc, "saveError - loc NOT in pendingLocs list:\n  ", RT_L2 | RT_LOC_AFTER);
    }
    auto c = cecOf(loc);
    if (c != downloadedCECs.end()) {
        log.RouteTrace(loc, "saveError - found loc in CEC list:\n  ", RT_L2 | RT_LOC_AFTER);
        if (type == 2) {
            // The check comes before the count is raised below, so a CEC is asked for its trace
            // log at most once until CEClistCleanUp sets the count back to 0.
            if (c->errors == 0) {
                log.Trace("saveError - First CSP error for this CEC. Calling HCA trace", RT_L1);
                pktRt.GetTraceLog(loc, 0);
                pktRt.QueueRequests(0);
            } else {
                log.Trace("saveError - Not 1st CSP error for this CEC. No HCA trace", RT_L2);
            }
        }
        ++c->errors;
    }
    return found;
}

// Counts one more adapter for a CEC and makes the entry if there is none; 1 is returned only for a
// new entry. With dbError set the adapter counts as given and finished at once, because no reply
// will come that could finish it later.
int DlBook::storeCEC(loc_id_t loc, int dbError, int addFlag, unsigned char corr)
{
    RouteLogging& log = rtLog();
    auto c = cecOf(loc);
    if (c != downloadedCECs.end()) {
        ++c->numSMAs;
        if (corr == IDEAL) ++c->numSMAs_NeedsRoutes;
        if (corr == PATHCHK_BOOT) ++c->numSMAs_PathChk;
        if (dbError) {
            ++c->finishSMAs;
            if (corr == IDEAL) ++c->finishSMAs_NeedsRoutes;
            if (corr == PATHCHK_BOOT) ++c->finishSMAs_PathChk;
            ++c->errors;
        }
        log.Trace("storeCEC - Increasing SMA count for CEC: f%d-%d to %d\n", RT_L3, c->CECframe, c->CECcage, c->numSMAs);
        return 0;
    }
    // Only adapters with a frame number get an entry. The result is the same 0 as for an existing
    // entry, so a caller that needs the entry must look it up.
    if (loc.type != SMA || loc.frame == 0) {
        log.Trace("storeCEC - NOT adding f%d-%d to CEC list\n", RT_L2, loc.frame, loc.uid);
        return 0;
    }
    log.Trace("storeCEC - Adding f%d-%d to CEC list\n", RT_L2, loc.frame, loc.uid);
    CECs e;
    e.CECframe = int(loc.frame);
    e.CECcage = int(loc.uid);
    // For a new entry, addFlag 1 counts an adapter, 2 just marks the CEC ready for deltas, and 4
    // does both. The counts for ideal downloads and boot path checks start at 1 with flag 1 alone.
    const bool adapter = addFlag == 1 || addFlag == 4;
    e.numSMAs = adapter ? 1 : 0;
    e.numSMAs_NeedsRoutes = addFlag == 1 && corr == IDEAL ? 1 : 0;
    e.numSMAs_PathChk = addFlag == 1 && corr == PATHCHK_BOOT ? 1 : 0;
    e.deltaDlReady = addFlag == 2 || addFlag == 4 ? 1 : 0;
    if (dbError) {
        e.finishSMAs = 1;
        e.errors = 1;
        e.finishSMAs_NeedsRoutes = e.numSMAs_NeedsRoutes;
        e.finishSMAs_PathChk = e.numSMAs_PathChk;
    }
    downloadedCECs.push_back(e);
    return 1;
}

// Ideal downloads and boot path checks have their own counters and their own window uses, so one
// kind can give its uses back while the other is still running. Other correlators release nothing
// here.
void DlBook::releaseIfDone(CECs& c, unsigned char corr)
{
    WindowUses* uses = nullptr;
    if (corr == IDEAL && c.finishSMAs_NeedsRoutes == c.numSMAs_NeedsRoutes) uses = &c.usesNeedsRoutes;
    if (corr == PATHCHK_BOOT && c.finishSMAs_PathChk == c.numSMAs_PathChk) uses = &c.usesPathChk;
    if (!uses) return;
    RouteLogging& log = rtLog();
    log.Trace("finishCEC - finishSMAs: %d  equal  numSMAs: %d", RT_L2,
              corr == IDEAL ? c.finishSMAs_NeedsRoutes : c.finishSMAs_PathChk,
              corr == IDEAL ? c.numSMAs_NeedsRoutes : c.numSMAs_PathChk);
    // Every use taken for this kind of download goes back, once.
    const loc_id_t loc = cecLoc(unsigned(c.CECframe), unsigned(c.CECcage));
    for (; uses->uses > 0; --uses->uses)
        endUse(loc, uses->gen, "%s - finishCEC - Calling CspEndDownload() for CEC: f%d-%d",
               "%s - finishCEC - CEC: f%d-%d still in use.",
               "finishCEC - f%d-%d - endWindow use_count: %d");
}

// Counts an adapter as finished, whether it went well or not, and gives the window uses back when
// it was the last of its kind on the CEC.
void DlBook::finishCEC(loc_id_t loc, unsigned char corr)
{
    RouteLogging& log = rtLog();
    auto c = cecOf(loc);
    if (c != downloadedCECs.end()) {
        ++c->finishSMAs;
        if (corr == IDEAL) ++c->finishSMAs_NeedsRoutes;
        if (corr == PATHCHK_BOOT) ++c->finishSMAs_PathChk;
        log.Trace("finishCEC - Adding to CEC: f%d-%d  finishSMAs: %d", RT_L2, c->CECframe, c->CECcage, c->finishSMAs);
        releaseIfDone(*c, corr);
    } else {
        log.Trace("finishCEC - Didn't find this CEC number: f%d-%d in list.", RT_L1, loc.frame, loc.uid);
    }
    // The ideal download is over only when no CEC has adapters outstanding: with one CEC at 4 of 4
    // and another at 3 of 4 it stays active. This check also runs when the CEC was not found
    // above.
    for (const CECs& e : downloadedCECs)
        if (e.finishSMAs != e.numSMAs) return;
    R.activeIdealDownLoad = false;
    if (TKR_Glob::isaQMV()) {
        log.Trace("finishCEC - setNewTopology - TRUE", RT_L2);
        TKR_Glob::handleNewTopology = true;
    }
}

// Prepares adapters for another ideal download by forgetting how their last one ended. The
// counters are zeroed just for the CEC of the last record removed, so the adapters passed in
// should all be of one CEC.
void DlBook::CEClistCleanUp(const std::list<loc_id_t>& SMAs)
{
    RouteLogging& log = rtLog();
    bool removed = false;
    loc_id_t last;
    for (const loc_id_t& l : SMAs)
        for (auto it = finishedLocs.begin(); it != finishedLocs.end();) {
            if (!sameLoc(it->sentLoc, l)) {
                ++it;
                continue;
            }
            log.RouteTrace(l, "CEClistCleanUp - Removing this loc from finishedLocs list:\n  ", RT_L3 | RT_LOC_AFTER);
            last = it->sentLoc;
            it = finishedLocs.erase(it);
            removed = true;
        }
    if (removed) {
        log.Trace("CEClistCleanUp - We processed this CEC before: f%d-%d", RT_L2, last.frame, last.uid);
        auto c = cecOf(last);
        if (c != downloadedCECs.end()) {
            log.Trace("CEClistCleanUp - Zeroing the counters for this CEC: f%d-%d", RT_L2, last.frame, last.uid);
            // Without this the new download would add to the old counts, and showTally would
            // report both together. Window uses held in the entry are not touched.
            c->numSMAs = c->finishSMAs = 0;
            c->numSMAs_NeedsRoutes = c->finishSMAs_NeedsRoutes = 0;
            c->numSMAs_PathChk = c->finishSMAs_PathChk = 0;
            c->deltaDlReady = c->errors = 0;
        }
    } else if (!SMAs.empty()) {
        log.Trace("CEClistCleanUp - First time for this CEC: f%d-%d", RT_L2, SMAs.front().frame, SMAs.front().uid);
    }
    ++R.numSmaNeedsRoutes;
}

// Takes out the first record of the adapter and returns at once, since the iterator is no longer
// valid after the erase.
void DlBook::removeFromFinished(loc_id_t loc)
{
    for (auto it = finishedLocs.begin(); it != finishedLocs.end(); ++it)
        if (sameLoc(it->sentLoc, loc)) {
            rtLog().RouteTrace(loc, "removeFromFinished - Removing this loc from finishedLocs list:\n  ",
                               RT_L3 | RT_LOC_AFTER);
            finishedLocs.erase(it);
            return;
        }
    rtLog().RouteTrace(loc, "removeFromFinished - First time for this loc:\n  ", RT_L3 | RT_LOC_AFTER);
}

// Clears everything still open for one CEC in three steps: pending downloads, window uses kept in
// the CEC entry, and waits for flag-clearing replies.
void DlBook::removePendingLocs(loc_id_t loc)
{
    RouteLogging& log = rtLog();
    if (pendingLocs.empty()) {
        log.Trace("removePendingLocs - Nothing in the PendingLocs list", RT_L2);
    } else {
        // The locations are collected first because endPendingFailed moves records out of
        // pendingLocs; a loop over that list would be carried along into finishedLocs.
        std::vector<loc_id_t> ending;
        for (const routeLocs& p : pendingLocs)
            if (sameCec(p.sentLoc, loc)) ending.push_back(p.sentLoc);
        // Each ends failed on its CEC, so the CEC's counts balance and its
        // uses go back; the next download of these adapters starts afresh.
        for (const loc_id_t& l : ending) {
            log.RouteTrace(l, "removePendingLocs - Removing this Loc: ", RT_L2 | RT_LOC_AFTER);
            endPendingFailed(l);
        }
        if (ending.empty()) log.Trace("removePendingLocs - No PendingLocs for f%d-%d", RT_L2, loc.frame, loc.uid);
    }
    // Uses still held for the CEC's downloads go back: one taken before the
    // registry's reset changes nothing, one taken after it is not leaked.
    auto c = cecOf(loc);
    if (c != downloadedCECs.end()) {
        const loc_id_t cec = cecLoc(unsigned(c->CECframe), unsigned(c->CECcage));
        // Ending the downloads above already gave back the uses of any kind whose counts came out
        // even. This returns what is left, and the counters at 0 keep a use from going back twice.
        for (WindowUses* u : {&c->usesNeedsRoutes, &c->usesPathChk})
            for (; u->uses > 0; --u->uses)
                endUse(cec, u->gen, "%s - removePendingLocs - Calling CspEndDownload() for CEC: f%d-%d", nullptr,
                       "removePendingLocs - f%d-%d - endWindow use_count: %d");
    }
    for (auto w = clearWaiting.begin(); w != clearWaiting.end();) {
        if (!sameCec(w->loc, loc)) {
            ++w;
            continue;
        }
        // The uses go back before the erase, because the record holds their generation and texts.
        // Replies that arrive later find no wait and change nothing.
        giveHeld(w->loc, w->held);
        w = clearWaiting.erase(w);
    }
}

namespace {

// Past its IPL: a failed adapter's tables go in as a late adapter's. A
// window asked for after the IPL is not answered yet, or open.
bool bootedCec(loc_id_t cec)
{
    // Starting from UNKNOWN means that a CEC whose state is not filled in counts as not booted,
    // and nothing is written to it.
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    CecStates().getCecState(cec, st);
    return st == CecStates::IPL_READY || st == CecStates::PENDING_WINDOW_RESPONSE || st == CecStates::IPL_DOWNLOAD;
}

}  // namespace

// Gives the failed adapters of a CEC another try, provided the CEC has booted. Adapters being
// written at the moment are not restarted but noted in chanceMissed, and retryMissedChance picks
// them up if they fail.
void DlBook::retryFailed(loc_id_t cec)
{
    if (!bootedCec(cec)) return;
    // A separate list is needed because writing an adapter again can change retryLocs: removeAck
    // adds to it and removes from it. The pending adapters are also noted before any restart, so a
    // download started below is not taken for one that missed its chance.
    std::vector<loc_id_t> again;
    for (const loc_id_t& l : retryLocs)
        if (sameCec(l, cec) && pendingOf(l) == pendingLocs.end()) again.push_back(l);
    // Still being written (a retry the chance came in): owed the chance if
    // it fails.
    for (const routeLocs& p : pendingLocs)
        if (sameCec(p.sentLoc, cec)) chanceMissed.insert(adapterKey(p.sentLoc));
    // Not downloaded (no model, no endpoint): it waits for the next chance.
    for (const loc_id_t& l : again) writeAgain(l);
}

// Makes up a link-up message and passes it to the normal handler, so a retry takes the same path
// as an adapter that has just come up.
void DlBook::writeAgain(loc_id_t loc)
{
    Tkr_MSG m;
    m.hw.msgtype = TK_SMALINKUP;
    m.hw.loc = loc;
    R.smaLinkUp(&m);
}

// Restarts an adapter that failed after a retry chance had come and gone. The mark is erased by
// the first test, even if a later one refuses, so one missed chance leads to one retry at most.
void DlBook::retryMissedChance(loc_id_t loc)
{
    if (chanceMissed.erase(adapterKey(loc)) == 0 || pendingOf(loc) != pendingLocs.end()) return;
    if (std::none_of(retryLocs.begin(), retryLocs.end(), [&](const loc_id_t& l) { return sameLoc(l, loc); })) return;
    if (!bootedCec(loc)) return;
    rtLog().RouteTrace(loc, "retryFailed - a chance came while it was being written: ", RT_L1 | RT_LOC_AFTER);
    writeAgain(loc);
}

// Works out how many requests of a download have no reply yet. For whole tables sent at once,
// expect includes the flash copies: 20 expected with 12 good, 1 error and 2 copies leaves 5.
int DlBook::unanswered(const routeLocs& r)
{
    const int answered = r.routeSuccessCnt + r.pathSuccessCnt + r.MPflagsSuccessCnt + r.dlErrors.CSPerrors;
    if (r.whichSmaNeedsRoutes < 0) return std::max(0, r.expect - answered - r.copyCnt);
    // An ideal download sends its path table once the routes are in, its
    // valid words once the path table is.
    int sent = r.routeExpect + r.pathExpect;
    // With 10 routes and 4 paths, 10 route replies and 1 path reply leave 14 - 11 = 3. After the
    // fourth path reply the flag requests are out as well, so 20 were sent and 14 answered, which
    // leaves 6.
    if (r.pathExpect > 0 && r.pathSuccessCnt >= r.pathExpect) sent += MPFLAG_REPLIES;
    return std::max(0, sent - answered);
}

// Tells whether a reply belongs to a download that endPendingFailed cut short, and uses up one of
// the replies noted there. It depends on an adapter answering in the order of its requests.
// Replies of deltas and of flag clearing are not download replies and pass through.
bool DlBook::earlierReply(loc_id_t loc, unsigned char corr, unsigned file)
{
    const bool download = corr == IDEAL || corr == LATE_ADAPTER || corr == RECABLE || corr == FROM_FLASH ||
                          (corr == 0 && file == rttable::MP_FLAGS);
    if (!download) return false;
    auto it = earlierReplies.find(adapterKey(loc));
    if (it == earlierReplies.end()) return false;
    // With 3 noted, the next three download replies are swallowed and the fourth counts again,
    // because the entry is dropped when it reaches 0.
    if (--it->second <= 0) earlierReplies.erase(it);
    rtLog().RouteTrace(loc, "Reply of an earlier download of the adapter, not counted: ", RT_L2 | RT_LOC_AFTER);
    return true;
}

// Keeps a window use until the replies to a flag-clearing request are in. Without a use the wait
// is still recorded, so that its replies are not taken for those of a later wait on the same
// adapter.
void DlBook::holdClearFlags(loc_id_t loc, unsigned gen, bool withUse, const char* zeroText, const char* countText)
{
    clearWait w;
    w.loc = loc;
    if (withUse) {
        w.held.taken.add(gen);
        w.held.zeroText = zeroText;
        w.held.countText = countText;
    }
    // Nothing was queued on a backup: no reply will come.
    if (!TKR_Glob::isaQMV()) {
        giveHeld(loc, w.held);
        return;
    }
    clearWaiting.push_back(w);
}

// A reply goes to the oldest wait of its adapter, and the search stops there, so two waits on one
// adapter are served one after the other. The window use goes back with the last reply.
void DlBook::clearFlagsReply(loc_id_t loc)
{
    for (auto w = clearWaiting.begin(); w != clearWaiting.end(); ++w) {
        if (!sameLoc(w->loc, loc)) continue;
        if (--w->left > 0) return;
        giveHeld(loc, w->held);
        clearWaiting.erase(w);
        return;
    }
}

// The result is a literal and never null; an unknown code gives an empty text, so it can go
// straight into a trace.
const char* DlBook::commLayerErr(int err)
{
    switch (err) {
    case 0: return " MSG_GOOD ";
    case 1: return " MSG_HS_ERR ";
    case 2: return " MSG_TIMEDOUT_ERR ";
    case 3: return " MSG_NOTQMV_ERR ";
    case 4: return " MSG_FRAMEDOWN_ERR ";
    case 5: return " MSG_REMOTE_ERR ";
    case 6: return " MSG_REMOTE_ERR_BPA ";
    case 7: return " MSG_REMOTE_ERR_CSP ";
    case 8: return " MSG_REMOTE_ERR_DCA ";
    default: return "";
    }
}

// Only reports the status; the counting is done by saveError and trackDeltas. A flash collision is
// also written as a route error, not just traced.
void DlBook::CSPLayerErr(int err)
{
    RouteLogging& log = rtLog();
    const unsigned e = unsigned(err);
    switch (err) {
    case 1: log.Trace("ERROR. CSP Status: 0x%x - Invalid Command", RT_L1, e); break;
    case 2: log.Trace("ERROR. CSP Status: 0x%x - No Such Object", RT_L1, e); break;
    case 3: log.Trace("ERROR. CSP Status: 0x%x - Invalid Data", RT_L1, e); break;
    case 4: log.Trace("ERROR. CSP Status: 0x%x - Invalid Command Sequence", RT_L1, e); break;
    case 6: log.Trace("ERROR. CSP Status: 0x%x - Command Failed", RT_L1, e); break;
    case 12: log.Trace("ERROR. CSP Status: 0x%x - Function Disabled", RT_L1, e); break;
    case 17: log.Trace("ERROR. CSP Status: 0x%x - Outside Update Window", RT_L1, e); break;
    case 18: log.Trace("ERROR. CSP Status: 0x%x - Update Window Open", RT_L1, e); break;
    case 29:
        log.Trace("ERROR. CSP Status: 0x%x - Flash Colision", RT_L1, e);
        log.RouteError(0, "Flash Colision");
        break;
    default: log.Trace("CSP Status: 0x%x - Unknown CSP error.", RT_L1, e); break;
    }
}

// Prints the state of all downloads and changes nothing, so it can be called in the middle of one.
void DlBook::showTally(int locsPer)
{
    RouteLogging& log = rtLog();
    int success = 0, dbErr = 0, cspErr = 0, linkUp = 0;
    for (const routeLocs& l : finishedLocs) {
        success += l.success ? 1 : 0;
        dbErr += l.dlErrors.DBerrors;
        cspErr += l.dlErrors.CSPerrors;
        linkUp += l.whichSmaNeedsRoutes == -1 ? 1 : 0;
    }
    // Errors of adapters still being written are added, so the CSP total can be higher than the
    // finished adapters account for.
    for (const routeLocs& l : pendingLocs) cspErr += l.dlErrors.CSPerrors;
    int dFinished = 0, dOut = 0, dErr = 0, dFailed = 0;
    dFinished = deltaTally.finished;
    dErr = deltaTally.errors;
    dFailed = deltaTally.failed;
    // Deltas that are done are known only from deltaTally. Those still in the list count as
    // outstanding while their success flag holds and as failed once it is cleared.
    for (const deltaLocs& d : pendingDeltaList) {
        dOut += d.success ? 1 : 0;
        dErr += d.dlErrors.CSPerrors;
        dFailed += d.success ? 0 : 1;
    }
    log.Trace("\n----------------------------------------------------------------------------------", RT_L2);
    log.Trace("            SMA download tally.  %d SMANeedsRoutes   %d SMAPathChks", RT_L2, R.numSmaNeedsRoutes,
              R.numSmaPathChk);
    log.Trace(" Success SMAs=%d  DB errors=%d  CSP errors=%d  Total Locs=%d  Recabled=%d  Smalinkup=%d", RT_L1, success,
              dbErr, cspErr, locsPer, R.numRecable, linkUp);
    log.Trace(" Deltas:  Finished=%d    Outstanding=%d    CSP errors=%d    Failed=%d", RT_L1, dFinished, dOut, dErr,
              dFailed);
    log.Trace("\n                     activeDownload: %s", RT_L1,
              R.activeIdealDownLoad || R.activeDeltaDownLoad ? "TRUE" : "FALSE");
    log.Trace("     Switch stats: planes=%d    EndPoints=%d   SwLinkUp=%d   SwLinkDown=%d\n", RT_L1, R.Num_Planes,
              R.NumTotalEndPts, R.numSwLinkUp, R.numSwLinkDown);
    log.Trace("        CEC download stats", RT_L1);
    for (const CECs& c : downloadedCECs) {
        log.Trace(" CEC ID=%d-%d  SMAs given=%d  processed=%d  errors=%d  deltaReady=%d numDeltas=%d", RT_L1, c.CECframe,
                  c.CECcage, c.numSMAs, c.finishSMAs, c.errors, c.deltaDlReady, c.numDeltas);
        // While an ideal download is running the adapters are still moving to the finished list,
        // so the breakdown per CEC is left out.
        if (R.activeIdealDownLoad) continue;
        int ok = 0, bad = 0, errs = 0, recabled = 0, late = 0;
        for (const routeLocs& l : finishedLocs) {
            if (!sameCec(l.sentLoc, c.CECframe, c.CECcage)) continue;
            ok += l.success ? 1 : 0;
            bad += l.success ? 0 : 1;
            errs += l.dlErrors.CSPerrors + l.dlErrors.DBerrors;
            // whichSmaNeedsRoutes also tells the kind of download: -2 for a recable, -1 for a late
            // adapter, 0 or more for an ideal one.
            recabled += l.whichSmaNeedsRoutes == -2 ? 1 : 0;
            late += l.whichSmaNeedsRoutes == -1 ? 1 : 0;
        }
        log.Trace("         Success=%d    Failed=%d   Errors=%d   Recabled=%d   Smalinkup=%d\n", RT_L1, ok, bad, errs,
                  recabled, late);
    }
    for (const loc_id_t& l : retryLocs)
        log.Trace(" Failed SMA f%d-%d-%d: tables to be written again", RT_L1, l.frame, l.uid, l.chip);
    log.Trace("----------------------------------------------------------------------------------\n", RT_L1);
}
