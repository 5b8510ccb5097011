// TK_SMALINKDOWN: the link of an adapter went down. Only traced: the routes
// that crossed it change through the switch link events.
#include "RouteAdapterMsg.h"
#include "TKR_Route.h"

void TKR_Route::smaLinkDown(MSG* m)
{
    RouteLogging& log = rtLog();
    Tkr_MSG* t = adapterMsg(m, "SmaLinkDown: ERROR dynamic_cast() failed", "SmaLinkDown: ERROR in TK_SMALINKDOWN msg: ",
                            true);
    if (!t) return;
    log.RouteTrace(t->hw.loc, "SmaLinkDown: ", RT_L2 | RT_LOC_AFTER);
    log.Trace("SmaLinkDown. port=%d", RT_L2, int(t->port));
}
