// Handlers whose work the download code does: until it is in, each traces
// that the message is not handled yet. Each is one function, to be replaced
// where its work is built.

#include "MSG.h"
#include "RouteDB.h"
#include "RouteLog.h"
#include "RtModel.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

void TKR_Route::mltReadReply(MSG* m) { notBuiltYet("MltStatus reply", m); }
void TKR_Route::jtagWriteReply(MSG* m) { notBuiltYet("JtagWrite reply", m); }
void TKR_Route::mltMultiReply(MSG* m) { notBuiltYet("MltDownLoad reply", m); }
void TKR_Route::openReadReply(MSG* m) { notBuiltYet("OpenReadTable reply", m); }
void TKR_Route::openWriteReply(MSG* m) { notBuiltYet("OpenWriteTable reply", m); }
void TKR_Route::readTableReply(MSG* m) { notBuiltYet("ReadTable reply", m); }
void TKR_Route::writeTableReply(MSG* m) { notBuiltYet("WriteTable reply", m); }
void TKR_Route::closeTableReply(MSG* m) { notBuiltYet("CloseTable reply", m); }
void TKR_Route::scomReply(MSG* m) { notBuiltYet("SCOM reply", m); }
void TKR_Route::clearNoteReply(MSG* m) { notBuiltYet("ClearNote reply", m); }
void TKR_Route::beginDownloadReply(MSG* m) { notBuiltYet("BeginDownLoad reply", m); }
void TKR_Route::endDownloadReply(MSG* m) { notBuiltYet("EndDownLoad reply", m); }
void TKR_Route::sysInfoReply(MSG* m) { notBuiltYet("GetSysInfo reply", m); }
void TKR_Route::traceLogReply(MSG* m) { notBuiltYet("GetTraceLog reply", m); }
void TKR_Route::smaInitialized(MSG* m) { notBuiltYet("SmaInitialized", m); }
void TKR_Route::downloadBegin(MSG* m) { notBuiltYet("DownloadBegin", m); }
void TKR_Route::downloadEnd(MSG* m) { notBuiltYet("DownloadEnd", m); }
void TKR_Route::iplReady(MSG* m) { notBuiltYet("IplReady", m); }
void TKR_Route::preDownload(MSG* m) { notBuiltYet("PreDownload", m); }
void TKR_Route::internalMenu(MSG* m) { notBuiltYet("Internal", m); }
void TKR_Route::mltDownload(MSG* m) { notBuiltYet("MltDownLoad", m); }
void TKR_Route::smaRecable(MSG* m) { notBuiltYet("SmaRecable", m); }
void TKR_Route::smaLinkDown(MSG* m) { notBuiltYet("SmaLinkDown", m); }
void TKR_Route::switchLinkChange(MSG* m) { notBuiltYet("SwitchLink", m); }
void TKR_Route::smaRouteParityErr(MSG* m) { notBuiltYet("SmaRouteParityErr", m); }
void TKR_Route::vportDown(MSG* m) { notBuiltYet("VportDown", m); }
void TKR_Route::smaPathChk(MSG* m) { notBuiltYet("SmaPathChk", m); }
void TKR_Route::smaNotUsed(MSG* m) { notBuiltYet("SmaNotUsed", m); }
void TKR_Route::mltStatus(MSG* m) { notBuiltYet("MltStatus", m); }
void TKR_Route::pathStatus(MSG* m) { notBuiltYet("PathStatus", m); }

// Until the downloads exist: the tables of each listed adapter are computed
// (and logged), nothing is sent.
void TKR_Route::smaNeedsRoutes(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* need = dynamic_cast<SmaNeedRoutes_MSG*>(m);
    if (!need) {
        log.Trace("SmaNeeds: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    locsPer += int(need->sma_list.size());
    const loc_id_t first = need->sma_list.empty() ? m->hw.loc : need->sma_list.front();
    log.Trace("SmaNeeds: - SMANEEDSROUTES giving us %d locs for f%d-%d", RT_L2, int(need->sma_list.size()),
              int(first.frame), int(first.uid));
    int net = establishEndPoints();
    if (net <= 0) {
        log.Trace("SmaNeeds. ERROR, Could not get Topology.", RT_L1);
        return;
    }
    if (topology == TOP_0) {
        log.Trace("SmaNeeds - Warning. No topology established.", RT_L1);
        if (GenIdealTables() < 0) {
            log.Trace("SmaNeeds - ERROR. Tables not created.", RT_L1);
            return;
        }
    }
    if (RtTable->needNewRoutes(net) < 0) {
        needNewRoutesFailed("SmaNeeds. ERROR in needNewRoutes, discontinuing", "SmaNeeds. needNewRoutes() failed");
        return;
    }
    for (loc_id_t loc : need->sma_list) {
        log.RouteTrace(loc, "SmaNeeds - Processing loc: ", RT_L2 | RT_LOC_AFTER);
        unsigned short scn, epId;
        if (DB->getEP(loc, scn, epId) != 0) {
            log.RouteTrace(loc, "SmaNeeds - ERROR getEP() failure. loc: ", RT_L1 | RT_LOC_AFTER);
            continue;
        }
        log.Trace("SmaNeeds - scn=%d  epId=%d", RT_L2, int(scn), int(epId));
        if (scn > NumTotalEndPts - 1 || epId > NumTotalEndPts - 1) {
            log.Trace("SmaNeeds - ERROR Bad Ep - Too large: %d  max=%d", RT_L1, int(epId), NumTotalEndPts);
            continue;
        }
        if (RtTable->generateAdapterRoutes(loc, 1) < 0) {
            log.Trace("SmaNeeds. ERROR. generateAdapterRoutes failed", RT_L1);
            continue;
        }
        if (RtTable->generatePathTable(epId) < 0) {
            log.Trace("SmaNeeds. ERROR. generatePathTable failed", RT_L1);
            continue;
        }
        AR = RtTable->adapt_rtbl_ptr[epId];
        notBuiltYet("SmaNeeds download", m);
    }
}
