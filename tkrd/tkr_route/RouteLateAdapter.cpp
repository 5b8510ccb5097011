// TK_SMALINKUP, the link of an adapter that came up late: its whole tables
// at once, then route deltas towards it for the adapters that hold tables.

#include <algorithm>

#include "CecStates.h"
#include "DlBook.h"
#include "MSG.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

constexpr unsigned short LATE_WINDOW_SECONDS = 1800;

}  // namespace

void TKR_Route::smaLinkUp(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        log.Trace("SmaLinkUp: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    // The use the bring-up took for this message goes back on every road,
    // once this handler holds its own.
    struct HandOver {
        Tkr_MSG* msg;
        DlBook& dl;
        void giveBack()
        {
            if (!msg->windowUse) return;
            msg->windowUse = false;
            unsigned gen = 0;
            if (CecStates().takeHandedOver(msg->hw.loc, gen))
                dl.endUse(msg->hw.loc, gen, nullptr, nullptr, "SmaLinkUp - f%d-%d - endWindow use_count: %d");
        }
        ~HandOver() { giveBack(); }
    } handOver{t, downloads(*this)};
    if (t->GetRet() != 0) {
        log.Trace("SmaLinkUp: ERROR in TK_SMALINKUP msg", RT_L1);
        return;
    }
    log.RouteTrace(t->hw.loc, "SmaLinkUp: ", RT_L2 | RT_LOC_AFTER);
    log.Trace("SmaLinkUp. port=%d", RT_L2, int(t->port));
    // Its whole tables are being written already: the bring-up hands over at
    // the CEC's IPL what this manager's own retry may have taken.
    if (downloads(*this).downloading(t->hw.loc)) {
        log.RouteTrace(t->hw.loc, "SmaLinkUp: tables already being written: ", RT_L1 | RT_LOC_AFTER);
        return;
    }
    // Its last download failed (this manager's retry, or the bring-up's at
    // the CEC's IPL).
    const auto& again = downloads(*this).retryLocs;
    if (std::find_if(again.begin(), again.end(), [&](const loc_id_t& l) { return dlloc::sameLoc(l, t->hw.loc); }) != again.end())
        log.RouteTrace(t->hw.loc, "retryFailed - Writing the tables again: ", RT_L1 | RT_LOC_AFTER);
    static const PrepTexts texts = {"SmaLinkUp. ERROR, Could not get Topology.",
                                    "SmaLinkUp. No GenIdeal, need to generate tables",
                                    "SmaLinkUp. ERROR in GenIdealTables, discontinuing",
                                    "SmaLinkUp. ERROR in needNewRoutes, discontinuing", "SmaLinkUp. needNewRoutes() failed"};
    const int net = prepareRoutes(texts, false);
    if (net <= 0) return;
    const loc_id_t loc = t->hw.loc;
    unsigned short scn = 0xFFFF, epId = 0xFFFF;
    if (DB->getEP(loc, scn, epId) != 0) {
        log.Trace("SmaLinkUp: ERROR getEP() failure", RT_L1);
        return;
    }
    log.Trace("SmaLinkUp: epId=%d  scn=%d", RT_L2, int(epId), int(scn));
    DlBook& dl = downloads(*this);
    if (dl.adapterIdealTables(loc, epId, "SmaLinkUp") < 0) return;

    CecStates cs;
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    log.Trace("%s - SmaLinkUp - CecState is: %s", RT_L2, timeStamp(), cs.CecStateStr(loc));
    cs.getCecState(loc, st);
    // Only a use taken here is given back here.
    const bool use = st == CecStates::IPL_READY || st == CecStates::IPL_DOWNLOAD;
    unsigned gen = 0;
    if (use) {
        dl.takeUse(loc, LATE_WINDOW_SECONDS, "SmaLinkUp - f%d-%d - beginWindow() use_count: %d",
                   "SmaLinkUp - Calling CspBeginDownload()", nullptr, gen);
    } else {
        log.Trace("%s - SmaLinkUp - Cannot Open window for CEC: f%d-%d", RT_L1, timeStamp(), loc.frame, loc.uid);
    }
    const bool onTally = use && dl.countOnCec(loc, dlcorr::LATE_ADAPTER);
    routeLocs& rec = dl.pendWholeTables(loc, epId, scn, -1, onTally, "SmaLinkUp");
    // The use goes back with the download's last reply, not now: another
    // task's end-download would not wait for the requests queued here.
    // Without a use of its own the download keeps the handed-over one, if
    // no reset of the count took it meanwhile.
    const bool held = use || (t->windowUse && cs.takeHandedOver(loc, gen));
    if (held) {
        rec.held.taken.add(gen);
        rec.held.countText = "SmaLinkUp - endWindow() use_count for f%d-%d is %d";
    }
    if (use)
        handOver.giveBack();
    else
        t->windowUse = false;
    dl.queueWholeTables(rec, dlcorr::LATE_ADAPTER, "SmaLinkUp");
    dl.wholeTablesQueued("SmaLinkUp");

    RtTblValid.clear();
    if (DB->getRtTblValid(net, RtTblValid) != 0) {
        log.Trace("SmaLinkUp - No adapter has route tables yet.", RT_L2);
    } else {
        log.Trace("\nSmaLinkUp - Downloading Delta's.", RT_L2);
    }
    dl.deltasTowards(loc, RtTblValid);
    dl.deltaProcessing(dlcorr::LINKUP_DELTA);
}
