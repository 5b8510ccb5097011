// TK_SMALINKDOWN: the link of an adapter went down. Only traced: the routes
// that crossed it change through the switch link events.
#include "MSG.h"
#include "RouteLog.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

void TKR_Route::smaLinkDown(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        log.Trace("SmaLinkDown: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    if (t->GetRet() != 0) {
        log.RouteTrace(t->hw.loc, "SmaLinkDown: ERROR in TK_SMALINKDOWN msg: ", RT_L1 | RT_LOC_AFTER);
        return;
    }
    log.RouteTrace(t->hw.loc, "SmaLinkDown: ", RT_L2 | RT_LOC_AFTER);
    log.Trace("SmaLinkDown. port=%d", RT_L2, int(t->port));
}
