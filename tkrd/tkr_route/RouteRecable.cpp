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

    // The adapter's own tables, by the endpoint id the model knows it by,
    // and at the number it is cabled at now: an adapter not yet counted
    // good again after its move keeps its old number in the map, and its
    // routes to itself would leave through the port it left.
    unsigned short ep = epid, scnNow = 0xFFFF;
    if (DB->getEP(loc, scnNow, ep) != 0) ep = epid;
    else if (ep < RtTable->epscn.size() && scnNow < RtTable->ep_rtbl_ptr.size()) RtTable->epscn[ep] = scnNow;
    log.RouteTrace(loc, "SmaRecable. Ideal Routes for: ", RT_L2 | RT_LOC_AFTER);
    if (book.adapterIdealTables(loc, ep, "SmaRecable") < 0) return;

    CecStates cs;
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    cs.getCecState(loc, st);
    const bool booted =
        st == CecStates::IPL_READY || st == CecStates::PENDING_WINDOW_RESPONSE || st == CecStates::IPL_DOWNLOAD;
    // Counted on its CEC, the adapter ends there, applied or failed, with
    // its last reply.
    const bool onTally = booted && book.countOnCec(loc, dlcorr::RECABLE);
    routeLocs& rec = book.pendWholeTables(loc, ep, newScn, -2, onTally, "SmaRecable");
    log.Trace("SmaRecable - CecState is: %s", RT_L2, cs.CecStateStr(loc));
    if (booted) {
        char opening[80];
        std::snprintf(opening, sizeof opening, "SmaRecable - Opening DL window for CEC: f%d-%d", loc.frame, loc.uid);
        unsigned gen = 0;
        if (book.takeWindow("SmaRecable", loc, RECABLE_WINDOW_SECONDS, opening, gen) != 1)
            log.Trace("SmaRecable - DL window already open for CEC: f%d-%d", RT_L2, loc.frame, loc.uid);
        // The use goes back with the last reply: another holder's
        // end-download must not overtake the writes queued here.
        rec.held.taken.add(gen);
        rec.held.zeroText = "%s - SmaRecable - Calling CspEnd for f%d-%d";
        rec.held.countText = "SmaRecable - endWindow() use_count for f%d-%d is %d";
        book.queueWholeTables(rec, dlcorr::RECABLE, "SmaRecable");
        book.wholeTablesQueued("SmaRecable");
    } else {
        log.Trace("SmaRecable - Cannot perform downloads on CEC: f%d-%d", RT_L1, loc.frame, loc.uid);
        // Nothing is sent: it ends failed now, and the CEC's boot download
        // brings its tables.
        book.endPendingFailed(loc);
    }
    log.Trace("SmaRecable - Route table magic number is %d", RT_L2, routeMagic);
    ++numRecable;
}
