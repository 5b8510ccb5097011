// TK_SMARECABLE: an adapter now has another switch connection number. Every
// other adapter gets route deltas towards it, and its own route and path
// tables are rebuilt and downloaded at once.
#include <cstdio>

#include "CecStates.h"
#include "DlBook.h"
#include "RouteAdapterMsg.h"
#include "RouteDB.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

namespace {

constexpr unsigned short RECABLE_WINDOW_SECONDS = 1800;

}  // namespace

void TKR_Route::smaRecable(MSG* m)
{
    RouteLogging& log = rtLog();
    Tkr_MSG* t = adapterMsg(m, "SmaRecable: ERROR dynamic_cast() failed", "SmaRecable: ERROR in TK_SMARECABLE msg");
    if (!t) return;
    loc_id_t loc = t->hw.loc;
    const unsigned short epid = t->epid, newScn = t->new_scn;
    log.RouteTrace(loc, "SmaRecable: ", RT_L2 | RT_LOC_AFTER);
    log.Trace("SmaRecable. epid=%d", RT_L2, int(epid));
    log.Trace("SmaRecable. old_scn=%d", RT_L2, int(t->old_scn));
    log.Trace("SmaRecable. new_scn=%d", RT_L2, int(newScn));
    static const PrepTexts texts = {"SmaRecable. ERROR, Could not get Topology.",
                                    "SmaRecable. No GenIdeal, need to generate tables",
                                    "SmaRecable. ERROR in GenIdealTables, discontinuing",
                                    "SmaRecable. ERROR in needNewRoutes, discontinuing",
                                    "SmaRecable. needNewRoutes() failed"};
    const int net = prepareRoutes(texts, false);
    if (net <= 0) return;
    DlBook& book = downloads(*this);

    // Route deltas towards the adapter for those that hold route tables,
    // else for those whose download succeeded.
    RtTblValid.clear();
    if (DB->getRtTblValid(net, RtTblValid) != 0) log.Trace("SmaRecable - No adapter has route tables yet.", RT_L2);
    if (!RtTblValid.empty()) {
        log.Trace("\nSmaRecable. Loc's that need deltas (RtTblValid list)", RT_L2);
        for (const loc_id_t& l : RtTblValid) log.RouteTrace(l, "  ", RT_L2 | RT_LOC_AFTER);
        log.Trace("\nSmaRecable - Downloading Delta's.", RT_L2);
        while (!RtTblValid.empty()) {
            loc_id_t L = RtTblValid.front();
            RtTblValid.pop_front();
            if (!dlloc::sameLoc(L, loc)) RtTable->modifyAdapterRoutes(L, loc, 1);
        }
    } else {
        log.Trace("SmaRecable. Nothing in RtTblValid list", RT_L2);
        log.Trace("\nSmaRecable - Downloading Delta's.", RT_L2);
        for (routeLocs& f : book.finishedLocs)
            if (f.success && !dlloc::sameLoc(f.sentLoc, loc)) {
                RtTable->modifyAdapterRoutes(f.sentLoc, loc, 1);
                log.RouteTrace(f.sentLoc, "\nSmaRecable - Downloading finishedLocs loc:\n  ", RT_L2 | RT_LOC_AFTER);
            }
    }
    book.deltaProcessing(dlcorr::RECABLE_DELTA);

    // ... and for those whose ideal download still runs.
    if (book.pendingLocs.empty()) {
        log.Trace("SmaRecable. Nothing in pendingLocs list.", RT_L2);
    } else {
        for (routeLocs& p : book.pendingLocs)
            if (!dlloc::sameLoc(p.sentLoc, loc)) {
                RtTable->modifyAdapterRoutes(p.sentLoc, loc, 1);
                log.RouteTrace(p.sentLoc, "\nSmaRecable - Downloading pendingLocs loc:\n  ", RT_L2 | RT_LOC_AFTER);
            }
        book.deltaProcessing(dlcorr::RECABLE_DELTA);
    }

    // The adapter's own tables.
    log.RouteTrace(loc, "SmaRecable. Ideal Routes for: ", RT_L2 | RT_LOC_AFTER);
    if (RtTable->generateAdapterRoutes(loc, 1) < 0) {
        log.Trace("SmaRecable - ERROR. in generateAdapterRoutes", RT_L1);
        return;
    }
    if (RtTable->generatePathTable(epid) < 0) {
        log.Trace("SmaRecable - ERROR. in generatePathTable", RT_L1);
        return;
    }
    AR = epid < RtTable->adapt_rtbl_ptr.size() ? RtTable->adapt_rtbl_ptr[epid] : nullptr;
    PathTable* pt = epid < RtTable->path_tbl_ptr.size() ? RtTable->path_tbl_ptr[epid] : nullptr;
    if (!AR || !pt) {
        log.Trace("SmaRecable - ERROR. AdapterRoutes object not set", RT_L1);
        return;
    }

    book.removeFromFinished(loc);
    routeLocs rec;
    rec.sentLoc = loc;
    rec.whichSmaNeedsRoutes = -2;
    rec.epId = epid;
    rec.scn = newScn;
    book.pendingLocs.push_back(rec);
    log.Trace("SmaRecable - Pending locs pushed. list size=%d\n", RT_L2, int(book.pendingLocs.size()));

    // An ideal download of other adapters that was under way before this
    // one still holds switch power-on off once this one is queued.
    const bool idealBefore = activeIdealDownLoad;
    activeIdealDownLoad = true;
    if (TKR_Glob::isaQMV()) {
        log.Trace("SmaRecable - setNewTopology - FALSE", RT_L2);
        TKR_Glob::handleNewTopology = false;
    }
    if (book.storeCEC(loc, 0, 1, dlcorr::RECABLE) != 0) book.setDeltaReady(loc, dlcorr::READY, 0);

    CecStates cs;
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    cs.getCecState(loc, st);
    log.Trace("SmaRecable - CecState is: %s", RT_L2, cs.CecStateStr(loc));
    if (st == CecStates::IPL_READY || st == CecStates::PENDING_WINDOW_RESPONSE || st == CecStates::IPL_DOWNLOAD) {
        char opening[80];
        std::snprintf(opening, sizeof opening, "SmaRecable - Opening DL window for CEC: f%d-%d", loc.frame, loc.uid);
        unsigned gen = 0;
        if (book.takeWindow("SmaRecable", loc, RECABLE_WINDOW_SECONDS, opening, gen) != 1)
            log.Trace("SmaRecable - DL window already open for CEC: f%d-%d", RT_L2, loc.frame, loc.uid);
        book.io.downloadRoutes(AR, loc, NumTotalEndPts, dlcorr::RECABLE, routeMagic);
        PT = pt;
        book.io.downloadPaths(PT, loc, NumTotalEndPts, dlcorr::RECABLE, pathMagic);
        book.endUse(loc, gen, "%s - SmaRecable - Calling CspEnd for f%d-%d", nullptr,
                    "SmaRecable - endWindow() use_count for f%d-%d is %d");
        activeIdealDownLoad = idealBefore;
        if (TKR_Glob::isaQMV() && !idealBefore) {
            log.Trace("%s - SmaRecable - setNewTopology - TRUE", RT_L2, timeStamp());
            TKR_Glob::handleNewTopology = true;
        }
    } else {
        log.Trace("SmaRecable - Cannot perform downloads on CEC: f%d-%d", RT_L1, loc.frame, loc.uid);
    }
    log.Trace("SmaRecable - Route table magic number is %d", RT_L2, routeMagic);
    ++numRecable;
}
