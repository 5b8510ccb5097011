// Delta and full path-table download planning, and the counting of their
// replies.
#include <algorithm>
#include <iterator>

#include "CecStates.h"
#include "DlBook.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

using namespace dlcorr;

namespace {

// Both planners pass this to CspBeginDownload when beginWindow reports the first use of a CEC's
// window.
constexpr unsigned short DELTA_WINDOW_SECONDS = 3600;

using dlloc::cecLoc;
using dlloc::sameCec;
using dlloc::sameLoc;

// Every text holds one %d, which the trace in deltaProcessing fills with the type. A new text must
// keep exactly one integer conversion, because format and argument meet only at run time.
const char* typeText(int t)
{
    switch (t) {
    case DELTA_MISMATCH: return "This is a MISMATCH delta (%d)";
    case DELTA_REROUTE: return "This is a REROUTE delta (%d)";
    case DELTA_PATH: return "This is a PATH delta (%d)";
    default: return "Unrecognized delta type (%d)";
    }
}

// The per-location collections of one pass.
struct Collected {
    // For route deltas these vectors run in step: the word of indices[i] for subtable s is
    // routes[4 * i + s] and its flag is valid[4 * i + s]. A path delta adds one index per path
    // word and leaves routes and valid alone.
    std::vector<int> indices;
    std::vector<uint64_t> routes;
    std::vector<bool> valid;
    std::vector<uint64_t> paths;
    std::vector<int> pathIndices;   // the destination of each path word
    std::vector<RouteTblStatus> statuses;
};

// Appends one delta to the collections of the current pass. deltaProcessing calls it with first
// set for the delta that opens the pass, then again for each queued delta of the same location and
// type, so that one download carries them all. validCnt grows only while countValid is set, which
// is during the pass that makes the I/O estimate.
void collect(RouteLogging& log, const deltaRoutes& d, Collected& c, bool first, bool countValid, int& validCnt)
{
    // A path delta is a run of words for consecutive destinations: index 10 with three words fills
    // 10, 11 and 12. It has no route words, so it returns before the route part.
    if (d.deltaType == DELTA_PATH) {
        if (first) log.Trace("Delta Size %d", RT_L3, int(d.VR.path.size()));
        for (size_t i = 0; i < d.VR.path.size(); ++i) {
            log.Trace("Adding this index to list: %d", RT_L3, d.index + int(i));
            c.indices.push_back(d.index + int(i));
            c.pathIndices.push_back(d.index + int(i));
            c.paths.push_back(d.VR.path[i]);
        }
        return;
    }
    if (!first) log.Trace("Adding this index to list: %d", RT_L3, d.index);
    c.indices.push_back(d.index);
    // Four slots are pushed whatever the delta holds. With two routes present, slots 2 and 3 get
    // word 0, and a missing flag counts as not valid. Pushing fewer would shift the 4 * i + s
    // position of all later destinations.
    for (size_t s = 0; s < 4; ++s) {
        c.routes.push_back(s < d.VR.routes.size() ? d.VR.routes[s] : 0);
        const bool v = s < d.VR.validUpdate.size() && d.VR.validUpdate[s];
        c.valid.push_back(v);
        if (countValid && v) ++validCnt;
    }
    // A zero or absent path word means there is no path change to send. paths may therefore be
    // shorter than indices, and pathIndices has to grow together with it.
    if (!d.VR.path.empty() && d.VR.path[0] != 0) {
        c.paths.push_back(d.VR.path[0]);
        c.pathIndices.push_back(d.index);
    }
    if (first) {
        RouteTblStatus st;
        st.epID = uint16_t(d.index);
        st.scn = uint16_t(d.index);
        st.status = DELTAS_PENDING;
        c.statuses.push_back(st);
    }
}

}  // namespace

// After a location's deltas are queued: handleNewTopology goes back to
// true only when no ideal download is still under way, which keeps switch
// power-on held off until that download ends.
void DlBook::setNewTopologyAfterDelta(const char* who)
{
    // The flag covers the planning of one location and not its replies, which trackDeltas counts
    // later. It is cleared even where the topology switch below is left as it is.
    R.activeDeltaDownLoad = false;
    if (!TKR_Glob::isaQMV() || R.activeIdealDownLoad) return;
    rtLog().Trace((std::string(who) + " - setNewTopology - TRUE").c_str(), RT_L2);
    TKR_Glob::handleNewTopology = true;
}

// Drains DeltaRoutes one location at a time. A pass takes the front delta, merges all others of
// the same location and type into it, sorts the remaining ones into side lists, takes a window use
// if needed, queues the download and records how many replies it must get. The side lists are then
// joined back so that the same CEC comes next. Each pass removes at least the front entry, so the
// loop ends; deltas for CECs that are not ready wait in a list of their own until then.
void DlBook::deltaProcessing(unsigned char corr)
{
    RouteLogging& log = rtLog();
    if (!R.RtTable) {
        log.Trace("deltaProcessing - Nothing in DeltaRoutes list.\n", RT_L2);
        return;
    }
    std::list<deltaRoutes>& DeltaRoutes = R.RtTable->DeltaRoutes;
    std::list<deltaRoutes> notReadyDeltas, nextLocDeltas, nextCECDeltas, otherTypeDeltas;
    DBaccess db;
    // loopCnt counts the passes that got as far as a download, not those that only set a delta
    // aside. The pass with loopCnt 0 fixes perSMA and windowFlag for the whole call.
    int perSMA = R.perSMAwindow, loopCnt = 0, validCnt = 0;
    bool windowFlag = false;
    // A lastFrame of 0 stands for "no location processed yet", both at the change of CEC and after
    // the loop.
    unsigned lastFrame = 0, lastCage = 0;
    loc_id_t currentLoc;
    // The last download queued under the window use of the CEC in hand:
    // it holds that use until its last reply.
    deltaLocs* cecRec = nullptr;
    unsigned cecGen = 0;   // the generation of that use
    while (!DeltaRoutes.empty()) {
        log.Trace("\n>-----------------------------------------------<", RT_L2);
        log.Trace("%s - deltaProcessing - %d loc's need deltas", RT_L2, R.timeStamp(), int(DeltaRoutes.size()));
        deltaRoutes head = DeltaRoutes.front();
        // The answer is 1 for ready, 0 for known but not ready and -1 for a CEC that could not be
        // made ready on the spot. The last two are both set aside; only 0 is traced here.
        const int ready = isCECDeltaReady(head.deltaLoc);
        if (ready != 1) {
            if (ready == 0) log.RouteTrace(head.deltaLoc, "deltaProcessing -  Cannot download delta's to:\n   ", RT_L2 | RT_LOC_AFTER);
            notReadyDeltas.push_back(head);
            DeltaRoutes.pop_front();
            continue;
        }
        R.activeDeltaDownLoad = true;
        if (TKR_Glob::isaQMV()) {
            log.Trace("deltaProcessing - setNewTopology - FALSE", RT_L2);
            // New topology handling stays off while this location is planned;
            // setNewTopologyAfterDelta at the end of the pass may turn it on again.
            TKR_Glob::handleNewTopology = false;
        }
        // This is set only after the ready check, so after the loop it still names the last
        // location that was processed, as the final window hand-over needs.
        currentLoc = head.deltaLoc;
        const int type = head.deltaType;
        log.RouteTrace(currentLoc, "  Loc: ", RT_L2 | RT_LOC_AFTER);
        log.Trace(typeText(type), RT_L2, type);
        Collected c;
        collect(log, head, c, true, loopCnt == 0, validCnt);
        DeltaRoutes.pop_front();
        // Every remaining entry is copied to one of the collections and erased, which leaves
        // DeltaRoutes empty until the splices at the end of the pass rebuild it in the wanted
        // order.
        for (auto it = DeltaRoutes.begin(); it != DeltaRoutes.end(); it = DeltaRoutes.erase(it)) {
            if (sameLoc(it->deltaLoc, currentLoc) && it->deltaType == type) {
                collect(log, *it, c, false, loopCnt == 0, validCnt);
            } else if (sameLoc(it->deltaLoc, currentLoc)) {
                if (it->deltaType == DELTA_MISMATCH) log.Trace("MISMATCH delta found during PATH delta processing", RT_L3);
                if (it->deltaType == DELTA_PATH) log.Trace("PATH delta found during MISMATCH delta processing", RT_L3);
                // Another type for the same adapter needs a different download call, so it waits
                // for a later pass.
                otherTypeDeltas.push_back(*it);
            } else if (sameCec(it->deltaLoc, currentLoc)) {
                // Valid words for the other adapters of this CEC count too, since the estimate is
                // for the CEC as a whole and not just for the location in hand.
                if (loopCnt == 0)
                    for (bool v : it->VR.validUpdate) validCnt += v ? 1 : 0;
                nextLocDeltas.push_back(*it);
            } else if (isCECDeltaReady(it->deltaLoc) == 1) {
                nextCECDeltas.push_back(*it);
            } else {
                notReadyDeltas.push_back(*it);
            }
        }
        if (loopCnt == 0) {
            int estimate;
            if (type == DELTA_REROUTE) {
                // A reroute costs three operations per valid word, the open, write and close of
                // dlValidAdapDeltas, and is allowed twice the usual window. If perSMAwindow were
                // 50, the limit would be 100: 33 valid words give 99 and share one window use,
                // while 34 give 102 and do not.
                perSMA = 2 * R.perSMAwindow;
                estimate = 3 * validCnt;
            } else {
                // n is the number of destinations here and K the number of deltas waiting for
                // other adapters of the CEC, so K / n + 1 approximates the number of adapters. One
                // destination costs up to 12 operations, four writes and two for each of four
                // copies from flash, and the open and close add 2. With n = 2 and K = 4 that is
                // (24 + 2) * 3 = 78. An empty path delta gives n = 0, which must not reach the
                // division.
                const int n = int(c.indices.size()), K = int(nextLocDeltas.size());
                estimate = n == 0 ? 1 : (12 * n + 2) * (K / n + 1);
            }
            // When set, each location takes a window use of its own, even on the same CEC; when
            // clear, one use spans all consecutive locations of a CEC.
            windowFlag = perSMA < estimate;
            log.Trace(windowFlag ? " %d I/O opers max per CEC. Open window per SMA"
                                 : " %d I/O opers max per CEC. Open window per CEC",
                      RT_L2, estimate);
        }
        const bool newCec = currentLoc.frame != lastFrame || currentLoc.uid != lastCage;
        // beginWindow may replace cecGen below, but the previous CEC's use still has to be handed
        // over under its old generation, so that value is kept first.
        const unsigned prevGen = cecGen;
        unsigned gen = 0;
        if (newCec || windowFlag) {
            CecStates cs;
            log.Trace("deltaProcessing - CecState is: %s", RT_L2, cs.CecStateStr(currentLoc));
            const int n = cs.beginWindow(currentLoc, &gen);
            // cecGen belongs to the use that spans a CEC. A further use taken for a single
            // location stays in gen and is handed over with that location's own record.
            if (newCec) cecGen = gen;
            log.Trace("deltaProcessing - f%d-%d - beginWindow use_count: %d  I/O cutoff: %d", RT_L2, currentLoc.frame,
                      currentLoc.uid, n, perSMA);
            // A count of 1 means that nobody else is using this CEC's window, so the session has
            // to be begun. With a higher count an earlier user has begun it already.
            if (n == 1) {
                log.Trace("deltaProcessing - Calling CspBegin for f%d-%d", RT_L2, currentLoc.frame, currentLoc.uid);
                pktRt.CspBeginDownload(currentLoc, DELTA_WINDOW_SECONDS, 0, 0);
                pktRt.QueueRequests(0);
            }
        }
        int ops = 0;
        // An unrecognized type is still taken off the list and passes through the window steps,
        // but it sends nothing and gets no record.
        bool known = true;
        // Path words go into the adapter only: its flash copy falls behind.
        if (type == DELTA_PATH || (type == DELTA_MISMATCH && !c.paths.empty()))
            flashStale.insert(adapterKey(currentLoc));
        if (type == DELTA_REROUTE) {
            // Reroute words go straight into the adapter's table, one open, write and close per
            // valid word, and the call returns the number of operations queued.
            ops = io.dlValidAdapDeltas(currentLoc, c.routes, c.indices, c.valid);
        } else if (type == DELTA_MISMATCH) {
            // corr is passed on because it selects the target: some correlators write the flash
            // table and then copy it to the hardware, others write the adapter table directly.
            ops = io.dlValidDeltaRoutes(currentLoc, c.routes, c.indices, c.valid, corr);
            // Only some destinations may have a changed path word: each word
            // goes with its own destination.
            if (!c.paths.empty()) {
                const int p = io.downloadDeltaPaths(currentLoc, c.paths, c.pathIndices);
                // Both downloads are counted by one record, so their operations are added. If the
                // route part returned -1 and the path part 3, the result is 3: a failed route part
                // must not lower the number of replies to wait for.
                if (p > 0) ops = (ops > 0 ? ops : 0) + p;
            }
        } else if (type == DELTA_PATH) {
            ops = io.downloadDeltaPaths(currentLoc, c.paths, c.indices);
        } else {
            known = false;
        }
        if (known) log.RouteTrace(currentLoc, "deltaProcessing - magic number: %d for ", RT_L2 | RT_LOC_AFTER, ops);
        // A download that queued nothing, or failed, gets no record: it
        // would never finish and would take the replies of later ones.
        deltaLocs* rec = nullptr;
        if (known && ops > 0) {
            deltaLocs d;
            d.sentLoc = currentLoc;
            // trackDeltas ends the record when its reply count equals magic, so this must be the
            // exact number of operations queued for the location.
            d.magic = ops;
            // A reroute is recorded as REROUTE whatever corr the caller gave, because trackDeltas
            // decides from the recorded kind whether a failure is tried again with a full path
            // table.
            d.corr = type == DELTA_REROUTE ? REROUTE : corr;
            d.indices = c.indices;
            pendingDeltaList.push_back(d);
            // List nodes do not move, so this pointer stays good while later passes append more
            // records.
            rec = &pendingDeltaList.back();
        }
        // The previous CEC's last record is saved before cecRec starts afresh for a new one. A
        // location that queued nothing leaves cecRec on the earlier record of the same CEC, which
        // is then the last download that can hold the use.
        deltaLocs* prevRec = cecRec;
        if (newCec) cecRec = nullptr;
        if (rec) cecRec = rec;
        static const char* const closingText = "%s - deltaProcessing - Closing CspEnd for f%d-%d";
        static const char* const busyText = "%s - deltaProcessing - f%d-%d still in use.";
        static const char* const countText = "deltaProcessing - f%d-%d - endWindow use_count: %d";
        // With one use per location, the use goes to this location's own record at once. Otherwise
        // a CEC's use is handed over only when the next CEC turns up, since until then a later
        // adapter could become its last download. finishDelta gives the held uses back.
        if (windowFlag)
            holdUntilDone(currentLoc, rec, gen, closingText, busyText, countText);
        else if (newCec && lastFrame != 0)
            holdUntilDone(cecLoc(lastFrame, lastCage), prevRec, prevGen, closingText, busyText, countText);
        lastFrame = currentLoc.frame;
        lastCage = currentLoc.uid;
        // The pending status is written only when a record exists. Without one, no reply would
        // ever lead trackDeltas to replace it with applied or failed.
        if (type == DELTA_MISMATCH && rec) {
            db.DevDB.setRouteDBStatus(currentLoc, c.statuses);
            log.Trace("Route DB Status set. vector: %d", RT_L3, int(c.statuses.size()));
        }
        log.Trace(">-----------------------------------------------<\n", RT_L2);
        setNewTopologyAfterDelta("deltaProcessing");
        // The order matters: other adapters of this CEC come first, so that they share its window
        // use, then the other CECs, then the other delta types of this location. splice also
        // empties the side lists for the next pass.
        DeltaRoutes.splice(DeltaRoutes.end(), nextLocDeltas);
        DeltaRoutes.splice(DeltaRoutes.end(), nextCECDeltas);
        DeltaRoutes.splice(DeltaRoutes.end(), otherTypeDeltas);
        ++loopCnt;
    }
    if (lastFrame != 0) {
        // With one use per CEC, the last CEC has had no successor to trigger its hand-over, so it
        // is done here.
        if (!windowFlag)
            holdUntilDone(currentLoc, cecRec, cecGen, "%s - deltaProcessing - Calling CspEnd for f%d-%d",
                          "%s - deltaProcessing - f%d-%d still in use.",
                          "deltaProcessing - f%d-%d - endWindow use_count: %d");
        log.Trace("deltaProcessing - Complete. Not Ready list size= %d\n", RT_L2, int(notReadyDeltas.size()));
    } else {
        log.Trace("deltaProcessing - Nothing in DeltaRoutes list.\n", RT_L2);
    }
    // Deltas that could not be sent stay queued for a later call.
    DeltaRoutes.splice(DeltaRoutes.end(), notReadyDeltas);
}

// Sends the whole path table to each adapter in ptmod_locs, with the same grouping by CEC as
// deltaProcessing but no I/O estimate: a run of adapters on one CEC shares a single window use. A
// location is taken off the list once planned, and trackDeltas puts it back if its download ends
// with CSP errors.
void DlBook::fullPathDlProcessing()
{
    RouteLogging& log = rtLog();
    // dlPathsToAdapts needs the number of end points. If it cannot be established, the call stops
    // before ptmod_locs is touched, so the work stays queued.
    if (R.NumTotalEndPts == 0) {
        log.Trace("fullPathDlProcessing: NumTotalEndPts not set", RT_L2);
        if (R.establishEndPoints() < 1) {
            log.Trace("fullPathDlProccessing. ERROR in establishEndPoints(), discontinuing", RT_L1);
            return;
        }
    }
    if (!R.RtTable) {
        log.Trace("fullPathDlProcessing - Nothing in ptmod_locs list.\n", RT_L2);
        return;
    }
    std::list<loc_id_t>& ptmod = R.RtTable->ptmod_locs;
    std::list<loc_id_t> notReadyLocs, nextLocs, nextCECLocs;
    unsigned lastFrame = 0, lastCage = 0;
    loc_id_t loc;
    deltaLocs* cecRec = nullptr;   // as in deltaProcessing
    unsigned cecGen = 0;
    auto release = [&](const loc_id_t& l, deltaLocs* rec, unsigned gen, const char* zeroText) {
        holdUntilDone(l, rec, gen, zeroText, "%s - fullPathDlProcessing - f%d-%d still in use.",
                      "fullPathDlProcessing - f%d-%d - endWindow use_count: %d");
    };
    while (!ptmod.empty()) {
        log.Trace("\n>-----------------------------------------------<", RT_L2);
        log.Trace("%s - fullPathDlProcessing - %d loc's need Path tables", RT_L2, R.timeStamp(), int(ptmod.size()));
        loc = ptmod.front();
        log.RouteTrace(loc, "currentLoc: ", RT_L2 | RT_LOC_AFTER);
        const int ready = isCECDeltaReady(loc);
        if (ready != 1) {
            if (ready == 0) log.RouteTrace(loc, "fullPathDlProcessing -  Cannot download Paths to:\n   ", RT_L2 | RT_LOC_AFTER);
            notReadyLocs.push_back(loc);
            ptmod.pop_front();
            continue;
        }
        R.activeDeltaDownLoad = true;
        if (TKR_Glob::isaQMV()) {
            log.Trace("fullPathDlProcessing - setNewTopology - FALSE", RT_L2);
            TKR_Glob::handleNewTopology = false;
        }
        ptmod.pop_front();
        // The rest of the list is sorted as in deltaProcessing, and ptmod is empty afterwards
        // until the splices below refill it.
        for (auto it = ptmod.begin(); it != ptmod.end(); it = ptmod.erase(it)) {
            if (sameCec(*it, loc))
                nextLocs.push_back(*it);
            else if (isCECDeltaReady(*it) == 1)
                nextCECLocs.push_back(*it);
            else
                notReadyLocs.push_back(*it);
        }
        const bool newCec = loc.frame != lastFrame || loc.uid != lastCage;
        // Read before beginWindow overwrites cecGen; the previous CEC's use is released under this
        // generation.
        const unsigned prevGen = cecGen;
        if (newCec) {
            CecStates cs;
            log.Trace("fullPathDlProcessing - CecState is: %s", RT_L2, cs.CecStateStr(loc));
            const int n = cs.beginWindow(loc, &cecGen);
            log.Trace("fullPathDlProcessing - f%d-%d - beginWindow use_count: %d", RT_L2, loc.frame, loc.uid, n);
            if (n == 1) {
                log.Trace("fullPathDlProcessing - Calling CspBegin for f%d-%d", RT_L2, loc.frame, loc.uid);
                pktRt.CspBeginDownload(loc, DELTA_WINDOW_SECONDS, 0, 0);
                pktRt.QueueRequests(0);
            }
        }
        deltaLocs* prevRec = cecRec;
        if (newCec) cecRec = nullptr;
        unsigned short scn = 0xFFFF, epId = 0xFFFF;
        const int rc = R.DB->getEP(loc, scn, epId);
        // The end point number is used as an index only after getEP succeeded and the number lies
        // inside the vector. A null entry counts as a failure as well: nothing is sent, but the
        // window steps below still run.
        PathTable* pt = rc == 0 && epId < R.RtTable->path_tbl_ptr.size() ? R.RtTable->path_tbl_ptr[epId] : nullptr;
        if (!pt) {
            log.Trace("fullPathDlProcessing: ERROR getEP() failure  rc %d ", RT_L1, rc);
        } else {
            log.Trace("fullPathDlProcessing: epId=%d  scn=%d", RT_L2, epId, scn);
            R.PT = pt;
            int count = 0;
            // count comes back by reference as the number of operations queued, and becomes the
            // number of replies to wait for.
            io.dlPathsToAdapts(pt, loc, R.NumTotalEndPts, FULL_PATH, count);
            log.RouteTrace(loc, "fullPathDlProcessing - magic number: %d for ", RT_L2 | RT_LOC_AFTER, count);
            // The adapter now gets path words that its flash copy lacks. trackDeltas takes the
            // mark away after an error-free download whose routeOrPath is not 0.
            flashStale.insert(adapterKey(loc));
            if (count > 0) {
                deltaLocs rec;
                rec.sentLoc = loc;
                rec.magic = count;
                // Recorded as FULL_PATH so that a failed download puts the adapter back on
                // ptmod_locs.
                rec.corr = FULL_PATH;
                pendingDeltaList.push_back(rec);
                cecRec = &pendingDeltaList.back();
            }
        }
        // The previous CEC's use is handed over only after the first download of the new CEC has
        // been planned.
        if (newCec && lastFrame != 0)
            release(cecLoc(lastFrame, lastCage), prevRec, prevGen,
                    "%s - fullPathDlProcessing - Closing CspEnd for f%d-%d");
        lastFrame = loc.frame;
        lastCage = loc.uid;
        log.Trace(">-----------------------------------------------<\n", RT_L2);
        setNewTopologyAfterDelta("fullPathDlProcessing");
        ptmod.splice(ptmod.end(), nextLocs);
        ptmod.splice(ptmod.end(), nextCECLocs);
    }
    if (lastFrame != 0) {
        release(loc, cecRec, cecGen, "%s - fullPathDlProcessing - Calling CspEnd for f%d-%d");
        log.Trace("fullPathDlProcessing - Complete. Not Ready list size= %d\n", RT_L2, int(notReadyLocs.size()));
    } else {
        log.Trace("fullPathDlProcessing - Nothing in ptmod_locs list.\n", RT_L2);
    }
    ptmod.splice(ptmod.end(), notReadyLocs);
    log.Trace(">-------------------DONE------------------------<\n", RT_L2);
}

// Counts one reply against the oldest unfinished record of its adapter. With records waiting for
// 14 and 3 replies, the first 14 go to the first record and the next 3 to the second. The reply
// that completes a record also closes it, updates the CEC entry and the database, and may queue a
// new try.
void DlBook::trackDeltas(loc_id_t loc, int error, unsigned char corr)
{
    RouteLogging& log = rtLog();
    if (pendingDeltaList.empty()) {
        log.Trace("trackDeltas - Nothing in the pendingDeltaList list", RT_L3);
        return;
    }
    auto it = pendingDeltaList.begin();
    for (; it != pendingDeltaList.end(); ++it)
        if (sameLoc(it->sentLoc, loc) && !it->finished) break;
    if (it == pendingDeltaList.end()) {
        log.RouteTrace(loc, "trackDeltas - Did not find this loc:\n   ", RT_L3 | RT_LOC_AFTER);
        return;
    }
    ++it->cnt;
    // Error 2 counts as a CSP error and 1 as a database error. Any nonzero value marks the record
    // unsuccessful, but only CSP errors decide the statuses and the new try below.
    if (error == 2) ++it->dlErrors.CSPerrors;
    if (error == 1) ++it->dlErrors.DBerrors;
    if (error != 0) it->success = false;
    log.Trace("trackDeltas - operation count: %d  errors: %d", RT_L3, it->cnt, it->dlErrors.CSPerrors);
    // Anything short of the full count leaves the record open.
    if (it->cnt != it->magic) return;
    it->finished = true;
    log.RouteTrace(loc, "trackDeltas - This loc is finished with delta's:\n   ", RT_L2 | RT_LOC_AFTER);
    // finishDelta erases the list node, so the values needed below are copied first; the iterator
    // must not be used after that call.
    deltaLocs done = *it;
    finishDelta(it);
    // The download's own kind decides what its end means, whichever of
    // its requests answered last (a recable delta's path words carry 7).
    const unsigned char kind = done.corr != 0 ? done.corr : corr;
    setDeltaReady(loc, corr, done.dlErrors.CSPerrors);
    // Recable downloads carry a status per destination, which deltaProcessing may have set to
    // pending. All destinations of the record now get the same final status, since replies are
    // counted per record and not per destination.
    if (kind == RECABLE_DELTA || kind == RECABLE_FROM_FLASH) {
        std::vector<RouteTblStatus> st;
        for (int i : done.indices) {
            RouteTblStatus s;
            s.epID = uint16_t(i);
            s.scn = uint16_t(i);
            s.status = done.dlErrors.CSPerrors != 0 ? DELTAS_FAILED : DELTAS_APPLIED;
            st.push_back(s);
        }
        DBaccess db;
        db.DevDB.setRouteDBStatus(loc, st);
        if (!done.indices.empty()) log.Trace("trackDeltas. Finished with EP: %d", RT_L2, done.indices.front());
    }
    if (corr == PATHCHK_BOOT || corr == PATHCHK_POST_IPL)
        R.DB->pathDownloadStatus(loc, done.dlErrors.CSPerrors != 0 ? IDEAL_FAILED : IDEAL_APPLIED);
    // A path table written into flash brings flash up to the model.
    if (done.dlErrors.CSPerrors == 0 && done.routeOrPath != 0) flashStale.erase(adapterKey(loc));
    // A failed reroute is tried again: the adapter's whole path table goes
    // with the next full-path planning.
    const bool reroute = kind == SWLINKDOWN_DELTA || kind == SWLINKUP_DELTA || kind == REROUTE || kind == FULL_PATH;
    if (done.dlErrors.CSPerrors != 0 && reroute && R.RtTable) {
        std::list<loc_id_t>& p = R.RtTable->ptmod_locs;
        // An adapter already waiting is not added twice, so several failures before the next
        // planning lead to one table download.
        if (std::find(p.begin(), p.end(), loc) == p.end()) p.push_back(loc);
    }
}

// Moves a record from the pending list to the history, for trackDeltas when the last reply is in
// and for removeDeltas when a CEC is dropped. The window uses held by the record are given back
// here, so a record must not leave the pending list another way. The caller's iterator is invalid
// on return.
void DlBook::finishDelta(std::list<deltaLocs>::iterator it)
{
    deltaLocs done = *it;
    pendingDeltaList.erase(it);
    giveHeld(done.sentLoc, done.held);
    ++deltaTally.finished;
    deltaTally.errors += done.dlErrors.CSPerrors;
    deltaTally.failed += done.success ? 0 : 1;
    // The history is bounded: once it exceeds FINISHED_DELTAS_KEPT the oldest entries go, while
    // the tally keeps counting them.
    finishedDeltaList.push_back(done);
    while (finishedDeltaList.size() > FINISHED_DELTAS_KEPT) finishedDeltaList.pop_front();
}

// corr works as a command here: READY and NOT_READY switch the CEC's delta flag, and the download
// kinds count one finished download with its errors.
void DlBook::setDeltaReady(loc_id_t loc, unsigned char corr, int errors)
{
    RouteLogging& log = rtLog();
    if (downloadedCECs.empty()) log.Trace("setDeltaReady - There are no CECs in downloaded list", RT_L3);
    auto c = cecOf(loc);
    if (c == downloadedCECs.end()) {
        log.Trace("setDeltaReady - Didn't find this CEC number: f%d-%d in list.", RT_L3, loc.frame, loc.uid);
        // Only READY may bring an unknown CEC into the list; for other values there is nothing to
        // update.
        if (corr == READY) {
            log.Trace("setDeltaReady - SETREADY, adding cec to list.", RT_L2);
            storeCEC(loc, 0, 2, READY);
        }
        return;
    }
    switch (corr) {
    case DELTA_IO:
    case REROUTE:
    case PATHCHK_BOOT:
    case PATHCHK_POST_IPL:
        ++c->numDeltas;
        c->errors += errors;
        log.Trace("setDeltaReady - Increasing numDeltas to: %d", RT_L3, c->numDeltas);
        // A path check ends its adapter on the CEC: the boot one may give
        // the CEC's window back, the post-IPL one only counts it finished.
        if (corr == PATHCHK_BOOT || corr == PATHCHK_POST_IPL) finishCEC(loc, corr);
        break;
    case READY:
        c->deltaDlReady = 1;
        log.Trace("setDeltaReady - Setting deltaDlReady to: %d", RT_L2, c->deltaDlReady);
        break;
    case NOT_READY:
        c->deltaDlReady = 0;
        // Turning a CEC off restarts its count of finished deltas but leaves its error count
        // standing.
        c->numDeltas = 0;
        log.Trace("setDeltaReady - Setting deltaDlReady to: %d", RT_L2, c->deltaDlReady);
        break;
    default: break;
    }
}

// This is more than a query: an unknown CEC is stored, and marked ready when its state allows it.
// Callers treat 1 as permission to send and both 0 and -1 as a reason to wait.
int DlBook::isCECDeltaReady(loc_id_t loc)
{
    RouteLogging& log = rtLog();
    if (downloadedCECs.empty()) log.Trace("isCECDeltaReady - There are no CECs in downloaded list", RT_L3);
    auto c = cecOf(loc);
    if (c != downloadedCECs.end()) {
        if (c->deltaDlReady) {
            log.Trace("isCECDeltaReady - This CEC: f%d-%d is delta Ready", RT_L3, loc.frame, loc.uid);
            return 1;
        }
        log.Trace("isCECDeltaReady - This CEC: f%d-%d is NOT delta Ready", RT_L3, loc.frame, loc.uid);
        return 0;
    }
    // When storeCEC returns 1, the CEC's own state decides. IPL_READY or IPL_DOWNLOAD sets the
    // ready flag through setDeltaReady, so the next call is answered from the list. st starts as
    // UNKNOWN, which leads to -1.
    if (storeCEC(loc, 0, 3, 0) == 1) {
        CecStates cs;
        CecStates::cec_state_t st = CecStates::UNKNOWN;
        cs.getCecState(loc, st);
        if (st == CecStates::IPL_READY || st == CecStates::IPL_DOWNLOAD) {
            setDeltaReady(loc, READY, 0);
            return 1;
        }
    }
    log.Trace("isCECDeltaReady - Didn't find this CEC number: f%d-%d in list.", RT_L3, loc.frame, loc.uid);
    return -1;
}

// Drops the work of a whole CEC, not just of the adapter named: first the deltas not yet sent,
// then the records still waiting for replies.
void DlBook::removeDeltas(loc_id_t loc)
{
    RouteLogging& log = rtLog();
    // An empty queue does not end the call, because downloads already sent may still be pending.
    if (!R.RtTable || R.RtTable->DeltaRoutes.empty()) {
        log.Trace("removeDeltas - Nothing in the DeltaRoutes list", RT_L2);
    } else {
        bool any = false;
        std::list<deltaRoutes>& d = R.RtTable->DeltaRoutes;
        for (auto it = d.begin(); it != d.end();) {
            if (!sameCec(it->deltaLoc, loc)) {
                ++it;
                continue;
            }
            log.Trace("removeDeltas - Removing this delta index: %d", RT_L2, it->index);
            it = d.erase(it);
            any = true;
        }
        if (!any) log.Trace("removeDeltas - No DeltaRoutes for f%d-%d", RT_L2, loc.frame, loc.uid);
    }
    if (pendingDeltaList.empty()) {
        log.Trace("removeDeltas - Nothing in the pendingDeltaList list", RT_L2);
        return;
    }
    bool any = false;
    for (auto it = pendingDeltaList.begin(); it != pendingDeltaList.end();) {
        if (!sameCec(it->sentLoc, loc)) {
            ++it;
            continue;
        }
        log.Trace("removeDeltas - Removing loc with this magic: %d", RT_L2, it->magic);
        // It ends failed: its held uses go back (one of a generation before
        // the registry's reset changes nothing); a path check ends on its
        // CEC and leaves no pending status behind.
        const loc_id_t at = it->sentLoc;
        const unsigned char kind = it->corr;
        // The successor, the location and the kind are all taken before finishDelta erases the
        // node. Erasing from a list leaves iterators to other nodes valid.
        auto next = std::next(it);
        it->success = false;
        it->finished = true;
        finishDelta(it);
        it = next;
        if (kind == PATHCHK_BOOT || kind == PATHCHK_POST_IPL) {
            finishCEC(at, kind);
            R.DB->pathDownloadStatus(at, IDEAL_FAILED);
        }
        any = true;
    }
    if (!any) log.Trace("removeDeltas - No pendingDeltaList entry for f%d-%d", RT_L2, loc.frame, loc.uid);
}

// Takes every entry of one adapter off the full-path queue; other adapters of its CEC stay.
void DlBook::removeFromPTmod(loc_id_t loc)
{
    if (!R.RtTable) return;
    bool any = false;
    std::list<loc_id_t>& p = R.RtTable->ptmod_locs;
    for (auto it = p.begin(); it != p.end();) {
        if (!sameLoc(*it, loc)) {
            ++it;
            continue;
        }
        rtLog().RouteTrace(loc, "removeFromPTmod - Removing this loc from ptmod_locs list:\n  ", RT_L3 | RT_LOC_AFTER);
        it = p.erase(it);
        any = true;
    }
    if (!any) rtLog().RouteTrace(loc, "removeFromPTmod - this loc not found:\n  ", RT_L3 | RT_LOC_AFTER);
}
