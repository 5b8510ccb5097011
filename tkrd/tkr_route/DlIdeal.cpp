// The ideal downloads of a CEC's adapters: whole tables for the adapters
// that need routes, path checks for those that hold them, cleared valid
// words for those without an endpoint.
#include "CecStates.h"
#include "DlBook.h"
#include "PktLib.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

using namespace dlcorr;

namespace {

constexpr unsigned short BOOT_WINDOW_SECONDS = 1800;

void separator(RouteLogging& log) { log.Trace("\n>-----------------------------------------------<", RT_L1); }

template <class M>
bool handedOver(MSG* m)
{
    auto* x = dynamic_cast<M*>(m);
    return x && x->windowUse;
}

}  // namespace

// The use the bring-up took for this message goes back once the handler
// holds its own or gives up; at most once per message.
bool DlBook::handOverGivenBack(MSG* m, loc_id_t first, const char* who)
{
    bool* use = nullptr;
    if (auto* a = dynamic_cast<SmaNeedRoutes_MSG*>(m)) use = &a->windowUse;
    if (auto* b = dynamic_cast<SmaPathChk_MSG*>(m)) use = &b->windowUse;
    if (auto* c = dynamic_cast<SmaNotUsed_MSG*>(m)) use = &c->windowUse;
    if (!use || !*use) return false;
    *use = false;
    unsigned gen = 0;
    if (CecStates().takeHandedOver(first, gen)) giveWindow(who, first, gen);
    return true;
}

void DlBook::smaNeedsRoutes(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* need = dynamic_cast<SmaNeedRoutes_MSG*>(m);
    if (!need) {
        log.Trace("SmaNeeds: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    if (need->sma_list.empty()) return;
    const loc_id_t first = need->sma_list.front();
    // A download of these adapters still pending (its CEC rebooted unseen)
    // ends failed first: its uses go back and its CEC's counts balance
    // before they start afresh.
    for (const loc_id_t& l : need->sma_list) endPendingFailed(l);
    CEClistCleanUp(need->sma_list);
    R.locsPer += int(need->sma_list.size());
    log.Trace("SmaNeeds: - SMANEEDSROUTES giving us %d locs for f%d-%d", RT_L2, int(need->sma_list.size()),
              first.frame, first.uid);
    const int net = R.establishEndPoints();
    if (net <= 0) {
        log.Trace("SmaNeeds. ERROR, Could not get Topology.", RT_L1);
        handOverGivenBack(m, first, "SmaNeeds");
        return;
    }
    if (R.topology == TOP_0 || !R.RtTable) {
        log.Trace("SmaNeeds - Warning. No topology established.", RT_L1);
        if (R.GenIdealTables() < 0) {
            log.Trace("SmaNeeds - ERROR. Tables not created.", RT_L1);
            handOverGivenBack(m, first, "SmaNeeds");
            return;
        }
    }
    R.RtTblValid.clear();
    if (R.DB->getRtTblValid(net, R.RtTblValid) != 0) log.Trace("SmaNeeds - No adapter has route tables yet.", RT_L2);
    if (R.RtTable->needNewRoutes(net) < 0) {
        R.needNewRoutesFailed("SmaNeeds. ERROR in needNewRoutes, discontinuing", "SmaNeeds. needNewRoutes() failed");
        // The window ends with the use that was taken for this message; a
        // window nobody handed over is not ended here.
        handOverGivenBack(m, first, "SmaNeeds");
        return;
    }
    auto cec = cecOf(first);
    unsigned gen = 0;
    takeWindow("SmaNeeds", first, BOOT_WINDOW_SECONDS, "SmaNeeds: Calling CspBeginDownLoad", gen);
    handOverGivenBack(m, first, "SmaNeeds");
    // Tracked only to keep the replies of later clearings to this CEC apart.
    if (io.clearMPflags(need->sma_list, int(R.topology)) >= 0) holdClearFlags(first, 0, false, nullptr, nullptr);

    while (!need->sma_list.empty()) {
        loc_id_t loc = need->sma_list.front();
        need->sma_list.pop_front();
        log.RouteTrace(loc, "SmaNeeds - Processing loc: ", RT_L2 | RT_LOC_AFTER);
        routeLocs rec;
        rec.sentLoc = loc;
        rec.whichSmaNeedsRoutes = R.numSmaNeedsRoutes;
        unsigned short scn = 0xFFFF, epId = 0xFFFF;
        bool bad = false;
        if (R.DB->getEP(loc, scn, epId) != 0) {
            separator(log);
            log.RouteTrace(loc, "SmaNeeds - ERROR getEP() failure. loc: ", RT_L1 | RT_LOC_AFTER);
            log.Trace("   This loc will not be downloaded!!!", RT_L1);
            separator(log);
            bad = true;
        } else {
            log.Trace("SmaNeeds - scn=%d  epId=%d", RT_L2, scn, epId);
            if (int(scn) > R.NumTotalEndPts - 1 || int(epId) > R.NumTotalEndPts - 1) {
                separator(log);
                log.Trace("SmaNeeds - ERROR Bad Ep - Too large: %d  max=%d", RT_L1, epId, R.NumTotalEndPts);
                log.Trace("   This loc will not be downloaded!!!", RT_L1);
                separator(log);
                bad = true;
            }
        }
        if (!bad) {
            rec.epId = epId;
            rec.scn = scn;
            retryLocs.remove(loc);
            pendingLocs.push_back(rec);
            log.Trace("SmaNeeds - pendingLocs list pushed. list size=%d", RT_L2, int(pendingLocs.size()));
            R.AR = nullptr;
            const bool routes = R.RtTable->generateAdapterRoutes(loc, 1) >= 0;
            const bool paths = routes && R.RtTable->generatePathTable(epId) >= 0;
            if (routes && epId < R.RtTable->adapt_rtbl_ptr.size()) R.AR = R.RtTable->adapt_rtbl_ptr[epId];
            if (!routes || !paths || !R.AR) {
                log.Trace(!routes  ? "SmaNeeds. ERROR. generateAdapterRoutes failed"
                          : !paths ? "SmaNeeds. ERROR. generatePathTable failed"
                                   : "SmaNeeds. ERROR. AdapterRoutes object not set",
                          RT_L1);
                // Nothing was sent for it: it ends failed now rather than
                // stay pending and hold its CEC's window.
                removeAck(loc, 2);
                storeCEC(loc, 1, 1, IDEAL);
                R.DB->routeDownloadStatus(loc, IDEAL_FAILED);
                R.DB->pathDownloadStatus(loc, IDEAL_FAILED);
                continue;
            }
            R.activeIdealDownLoad = true;
            if (TKR_Glob::isaQMV()) {
                log.Trace("SmaNeeds - setNewTopology - FALSE", RT_L2);
                TKR_Glob::handleNewTopology = false;
            }
            log.Trace("%s - SmaNeeds - Calling downloadRoutes.", RT_L2, R.timeStamp());
            if (io.downloadRoutes(R.AR, loc, R.NumTotalEndPts, IDEAL, R.routeMagic) < 0) {
                saveError(loc, 2);
                log.Trace("SmaNeeds -  Writing ERROR for pktlib of routes failed", RT_L1);
                log.RouteError(0, "pktlib of routes failed");
                removeAck(loc, 2);
                storeCEC(loc, 1, 1, IDEAL);
                R.DB->routeDownloadStatus(loc, IDEAL_FAILED);
                R.DB->pathDownloadStatus(loc, IDEAL_FAILED);
                removeFromPTmod(loc);
                continue;
            }
            pendingLocs.back().routeExpect = R.routeMagic;
            log.Trace("SmaNeeds -  Route table magic number is %d", RT_L2, R.routeMagic);
            storeCEC(loc, 0, 1, IDEAL);
            R.DB->routeDownloadStatus(loc, IDEAL_PENDING);
            R.DB->pathDownloadStatus(loc, IDEAL_PENDING);
            removeFromPTmod(loc);
            continue;
        }
        rec.dlErrors.DBerrors = 1;
        rec.epId = rec.scn = 0xFFFF;
        finishedLocs.push_back(rec);
        log.Trace("SmaNeeds - finishedLocs list pushed. list size=%d", RT_L2, int(finishedLocs.size()));
        storeCEC(loc, 1, 1, IDEAL);
        R.DB->routeDownloadStatus(loc, IDEAL_FAILED);
        R.DB->pathDownloadStatus(loc, IDEAL_FAILED);
        removeFromPTmod(loc);
    }
    // The use taken above belongs to this CEC's ideal downloads; when every
    // adapter was rejected no reply will come to give it back, so the
    // check runs here too.
    cec = cecOf(first);
    if (cec != downloadedCECs.end()) {
        cec->usesNeedsRoutes.add(gen);
        releaseIfDone(*cec, IDEAL);
    } else {
        giveWindow("SmaNeeds", first, gen);
    }

    // Route deltas towards the adapters the route model lists as changed.
    std::vector<loc_id_t> mismatch = R.RtTable->mismatch_SMAs;
    if (!R.RtTblValid.empty()) {
        while (!R.RtTblValid.empty()) {
            loc_id_t L = R.RtTblValid.front();
            R.RtTblValid.pop_front();
            for (loc_id_t M : mismatch) R.RtTable->modifyAdapterRoutes(L, M, 1);
        }
    } else {
        for (routeLocs& f : finishedLocs)
            if (f.whichSmaNeedsRoutes < R.numSmaNeedsRoutes && f.success) {
                log.RouteTrace(f.sentLoc, "  Checking finishedLoc list for Route Deltas:\n   ", RT_L3 | RT_LOC_AFTER);
                for (loc_id_t M : mismatch) R.RtTable->modifyAdapterRoutes(f.sentLoc, M, 1);
            }
    }
    for (routeLocs& p : pendingLocs)
        if (p.whichSmaNeedsRoutes < R.numSmaNeedsRoutes) {
            log.Trace("pending which  %d current %d inside if", RT_L3, p.whichSmaNeedsRoutes, R.numSmaNeedsRoutes);
            log.RouteTrace(p.sentLoc, " Checking pendingLocs list for Route Deltas:\n   ", RT_L3 | RT_LOC_AFTER);
            for (loc_id_t M : mismatch) R.RtTable->modifyAdapterRoutes(p.sentLoc, M, 1);
        }
    deltaProcessing(DELTA_IO);
}

void DlBook::smaPathChk(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* chk = dynamic_cast<SmaPathChk_MSG*>(m);
    if (!chk) {
        log.Trace("SmaPathChk: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    if (chk->sma_list.empty() || uploadBeforePathChk(m)) return;
    const loc_id_t first = chk->sma_list.front();
    log.RouteTrace(first, "SmaPathChk - loc: ", RT_L1 | RT_LOC_AFTER);
    log.Trace("SmaPathChk: - SMAPATHCHK giving us %d locs for f%d-%d", RT_L2, int(chk->sma_list.size()), first.frame,
              first.uid);
    ++R.numSmaPathChk;
    const int net = R.establishEndPoints();
    if (net <= 0) {
        log.Trace("SmaPathChk. ERROR, Could not get Topology.", RT_L1);
        handOverGivenBack(m, first, "SmaPathChk");
        return;
    }
    if (!R.RtTable) {
        log.Trace("SmaPathChk. No GenIdeal, need to generate tables", RT_L2);
        if (R.GenIdealTables() < 0 || !R.RtTable) {
            log.Trace("SmaPathChk. ERROR in GenIdealTables, discontinuing", RT_L1);
            handOverGivenBack(m, first, "SmaPathChk");
            return;
        }
    }
    if (R.RtTable->needNewRoutes(net) < 0) {
        R.needNewRoutesFailed("SmaPathChk. ERROR in needNewRoutes, discontinuing", "SmaPathChk. needNewRoutes() failed");
        handOverGivenBack(m, first, "SmaPathChk");
        return;
    }
    CecStates cs;
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    log.Trace("SmaPathChk - CecState is: %s", RT_L2, cs.CecStateStr(first));
    cs.getCecState(first, st);
    unsigned gen = 0;
    takeWindow("SmaPathChk", first, BOOT_WINDOW_SECONDS, "SmaPathChk: Calling CspBeginDownLoad", gen);
    handOverGivenBack(m, first, "SmaPathChk");
    int dlFlag = 0;
    if (st == CecStates::IPL_READY || st == CecStates::PENDING_WINDOW_RESPONSE || st == CecStates::IPL_DOWNLOAD) {
        dlFlag = 1;
        log.Trace("SmaPathChk: Post IPL. dlFlag=%d", RT_L2, dlFlag);
    } else if (st == CecStates::DOWNLOAD || st == CecStates::SMAS_CONFIGD) {
        dlFlag = 2;
        log.Trace("SmaPathChk: Booting. dlFlag=%d", RT_L2, dlFlag);
    } else {
        log.Trace("SmaPathChk: UNKNOWN CEC state. dlFlag=%d", RT_L1, dlFlag);
    }
    int booting = 0;
    deltaLocs* lastPostIpl = nullptr;   // the last adapter download queued after the IPL
    while (!chk->sma_list.empty()) {
        loc_id_t loc = chk->sma_list.front();
        chk->sma_list.pop_front();
        R.DB->pathDownloadStatus(loc, IDEAL_PENDING);
        R.DB->routeDownloadStatus(loc, IDEAL_APPLIED);
        unsigned short scn = 0xFFFF, epId = 0xFFFF;
        int rc = R.DB->getEP(loc, scn, epId);
        if (rc != 0) {
            log.Trace("SmaPathChk: ERROR getEP() failure  rc %d ", RT_L1, rc);
            continue;
        }
        log.Trace("SmaPathChk: epId=%d  scn=%d", RT_L2, epId, scn);
        rc = R.RtTable->checkPathTable(epId);
        if (rc < 0) {
            log.Trace("SmaPathChk - ERROR. in checkPathTable", RT_L1);
            // The model's table still holds the changes flash lacks.
            if (!isFlashStale(loc)) continue;
            rc = 0;
        }
        PathTable* pt = epId < R.RtTable->path_tbl_ptr.size() ? R.RtTable->path_tbl_ptr[epId] : nullptr;
        if (!pt) {
            log.Trace("SmaPathChk - ERROR. PathTable object not set", RT_L1);
            continue;
        }
        // What the adapter was found to hold, when it was read back.
        const int uploaded = dlFlag == 1 ? uploadedPathChanges(loc, pt) : -1;
        if (uploaded >= 0) rc = uploaded;
        // The model against itself finds nothing when the changes went
        // into the adapter only: its flash copy, loaded at the IPL, is older.
        const bool stale = isFlashStale(loc);
        if (rc == 0 && stale) log.Trace("SmaPathChk: flash path table older than the model", RT_L2);
        if (rc == 0 && !stale) {
            log.Trace("SmaPathChk: Nothing to download", RT_L2);
            R.DB->pathDownloadStatus(loc, IDEAL_APPLIED);
            continue;
        }
        R.PT = pt;
        deltaLocs rec;
        rec.sentLoc = loc;
        if (dlFlag == 1) {
            log.Trace("SmaPathChk: Post-IPL dlFlag=%d", RT_L2, dlFlag);
            storeCEC(loc, 0, 4, PATHCHK_POST_IPL);
            if (stale) {
                // Into flash, then copied into the adapter: the next IPL
                // loads it too.
                io.downloadPaths(pt, loc, R.NumTotalEndPts, PATHCHK_POST_IPL, R.pathMagic);
                rec.routeOrPath = 2;
            } else {
                io.dlPathsToAdapts(pt, loc, R.NumTotalEndPts, PATHCHK_POST_IPL, R.pathMagic);
            }
            log.RouteTrace(loc, "SmaPathChk - magic number: %d for ", RT_L2 | RT_LOC_AFTER, R.pathMagic);
        } else if (dlFlag == 2) {
            log.Trace("SmaPathChk: Booting dlFlag=%d", RT_L2, dlFlag);
            io.downloadPaths(pt, loc, R.NumTotalEndPts, PATHCHK_BOOT, R.pathMagic);
            storeCEC(loc, 0, 1, PATHCHK_BOOT);
            log.RouteTrace(loc, "SmaPathChk - magic number: %d for ", RT_L2 | RT_LOC_AFTER, R.pathMagic);
            rec.routeOrPath = 1;
            ++booting;
        } else {
            log.Trace("SmaPathChk: ERROR dlFlag=%d", RT_L1, dlFlag);
            continue;
        }
        // A download that queued nothing (a backup) would never finish and
        // would take the replies of later downloads to this adapter.
        if (R.pathMagic <= 0) continue;
        rec.magic = R.pathMagic;
        if (rec.routeOrPath == 2) rec.magic += routeIO::copyRequests(R.NumTotalEndPts);
        rec.corr = dlFlag == 1 ? PATHCHK_POST_IPL : PATHCHK_BOOT;
        pendingDeltaList.push_back(rec);
        if (dlFlag == 1) lastPostIpl = &pendingDeltaList.back();
    }
    // A boot path check keeps its use until its adapters are finished; any
    // other case gives it back now.
    auto cec = cecOf(first);
    if (dlFlag == 2 && booting > 0 && cec != downloadedCECs.end()) {
        cec->usesPathChk.add(gen);
        releaseIfDone(*cec, PATHCHK_BOOT);
    } else {
        // Writes into the adapters keep the use until their last reply: the
        // bring-up's end-download would not wait for requests queued here.
        holdUntilDone(first, lastPostIpl, gen, "SmaPathChk: Calling CspEndDownload", nullptr,
                      "SmaPathChk - f%d-%d - endWindow use_count: %d");
    }
    // A path check is the CEC's next chance for adapters whose download
    // failed: a check compares the model with itself and finds nothing.
    retryFailed(first);
}

void DlBook::smaNotUsed(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* unused = dynamic_cast<SmaNotUsed_MSG*>(m);
    if (!unused) {
        log.Trace("SmaNotUsed: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    if (unused->sma_list.empty()) return;
    const loc_id_t first = unused->sma_list.front();
    log.RouteTrace(first, "SmaNotUsed - loc: ", RT_L1 | RT_LOC_AFTER);
    log.Trace("SmaNotUsed: - SMANOTUSED giving us %d locs for f%d-%d", RT_L2, int(unused->sma_list.size()),
              first.frame, first.uid);
    unsigned gen = 0;
    takeWindow("SmaNotUsed", first, BOOT_WINDOW_SECONDS, "SmaNotUsed: Calling CspBeginDownLoad", gen);
    handOverGivenBack(m, first, "SmaNotUsed");
    log.Trace("SmaNotUsed - Calling clearMPflags() ", RT_L2);
    // The use goes back with the last reply of the clearing, as the other
    // downloads do: another holder's end-download would overtake it.
    static const char* const endText = "SmaNotUsed: Calling CspEndDownload";
    static const char* const countText = "SmaNotUsed - f%d-%d - endWindow use_count: %d";
    if (io.clearMPflags(unused->sma_list, int(R.topology)) >= 0)
        holdClearFlags(first, gen, true, endText, countText);
    else
        giveWindow("SmaNotUsed", first, gen, endText);
}
