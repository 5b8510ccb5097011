// TK_SMAROUTEPARITYERR: an adapter found a parity error in one route entry.
// The entry is copied again from the service processor's flash into the
// adapter, and the message goes back to the recovery task, which waits for
// it.
#include <cstring>

#include "CecStates.h"
#include "DlBook.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "RouteAdapterMsg.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"

namespace {

constexpr unsigned short PARITY_WINDOW_SECONDS = 1800;
constexpr uint32_t SUBTABLES = 4;

}  // namespace

void TKR_Route::smaRouteParityErr(MSG* m)
{
    RouteLogging& log = rtLog();
    Tkr_MSG* t = adapterMsg(m, "SmaRouteParityErr: ERROR dynamic_cast() failed",
                            "SmaRouteParityErr: ERROR in TK_SMAROUTEPARITYERR msg");
    if (!t) return;
    const loc_id_t loc = t->hw.loc;
    uint32_t index = 0, table = 0;
    std::memcpy(&index, t->args, 4);
    std::memcpy(&table, t->args + 4, 4);
    log.Trace("SmaRouteParityErr.", RT_L2);
    log.Trace("SmaRouteParityErr - Route Parity Error. Index=%d", RT_L2, int(index));
    log.Trace("SmaRouteParityErr - Route Parity Error. table=%d", RT_L2, int(table));
    // Entries past the endpoint count belong to no destination; in the
    // flash file they would fall into the next subtable.
    // The recovery task waits for the copy: it always gets one, with an
    // error code when nothing was copied.
    auto answer = [&](int rc) {
        auto* copy = new Tkr_MSG();
        static_cast<XFER_HEAD&>(*copy) = static_cast<const XFER_HEAD&>(*t);
        std::memcpy(copy->args, t->args, sizeof copy->args);
        copy->returncode = rc;
        pktRt.ReQueueMsg(RECOV_MSGQ, copy);
    };
    if (NumTotalEndPts <= 0 || index >= unsigned(NumTotalEndPts)) {
        log.Trace("SmaRouteParityErr - index: %d greater than NumTotalEndPts: %d", RT_L1, int(index), NumTotalEndPts);
        answer(MSG_CONSTRUCT_ERR);
        return;
    }
    activeDeltaDownLoad = true;
    if (TKR_Glob::isaQMV()) {
        log.Trace("SmaRouteParityErr - setNewTopology - FALSE", RT_L2);
        TKR_Glob::handleNewTopology = false;
    }
    DlBook& book = downloads(*this);
    CecStates cs;
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    log.Trace("SmaRouteParityErr - CecState is: %s", RT_L2, cs.CecStateStr(loc));
    cs.getCecState(loc, st);
    // Only a use taken here is given back here: a CEC in another state
    // may hold uses of other downloads.
    const bool took = st == CecStates::IPL_READY || st == CecStates::IPL_DOWNLOAD;
    unsigned gen = 0;
    if (took) {
        char opening[80];
        std::snprintf(opening, sizeof opening, "SmaRouteParityErr - Opening DL window for CEC: f%d-%d", loc.frame,
                      loc.uid);
        if (book.takeWindow("SmaRouteParityErr", loc, PARITY_WINDOW_SECONDS, opening, gen) != 1)
            log.Trace("SmaRouteParityErr - DL window already open for CEC: f%d-%d", RT_L2, loc.frame, loc.uid);
    }
    if (table < SUBTABLES) {
        log.Trace("SmaRouteParityErr - updating subtable %d from Flash", RT_L2, int(table));
        book.io.updateHWfromFlash(loc, routeIO::ROUTE, int(index + table * rttable::ROUTE_ENTRIES), 1,
                                  dlcorr::FROM_FLASH);
    } else {
        log.Trace("SmaRouteParityErr - Unknown Table", RT_L1);
    }
    if (took)
        book.endUse(loc, gen, "%s - SmaRouteParityErr - Calling CspEnd for f%d-%d",
                    "%s - SmaRouteParityErr - f%d-%d still in use.",
                    "SmaRouteParityErr - f%d-%d - endWindow use_count: %d");
    activeDeltaDownLoad = false;
    // An ideal download still under way keeps switch power-on held off.
    if (TKR_Glob::isaQMV() && !activeIdealDownLoad) {
        log.Trace("SmaRouteParityErr - setNewTopology - TRUE", RT_L2);
        TKR_Glob::handleNewTopology = true;
    }
    log.Trace("SmaRouteParityErr. Requeuing msg", RT_L2);
    answer(0);
}
