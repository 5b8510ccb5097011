// TK_SMALINKUP, the link of an adapter that came up late: its tables.

#include "MSG.h"
#include "RouteLog.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

// Until the downloads exist: the late adapter's tables are computed, nothing
// is sent and no deltas are made for the others.
void TKR_Route::smaLinkUp(MSG* m)
{
    RouteLogging& log = rtLog();
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        log.Trace("SmaLinkUp: ERROR dynamic_cast() failed", RT_L1);
        return;
    }
    if (t->GetRet() != 0) {
        log.Trace("SmaLinkUp: ERROR in TK_SMALINKUP msg", RT_L1);
        return;
    }
    log.RouteTrace(t->hw.loc, "SmaLinkUp: ", RT_L2 | RT_LOC_AFTER);
    log.Trace("SmaLinkUp. port=%d", RT_L2, int(t->port));
    static const PrepTexts texts = {"SmaLinkUp. ERROR, Could not get Topology.",
                                    "SmaLinkUp. No GenIdeal, need to generate tables",
                                    "SmaLinkUp. ERROR in GenIdealTables, discontinuing",
                                    "SmaLinkUp. ERROR in needNewRoutes, discontinuing", "SmaLinkUp. needNewRoutes() failed"};
    if (prepareRoutes(texts, false) <= 0) return;
    if (adapterTables(t->hw.loc, "SmaLinkUp") >= 0) notBuiltYet("SmaLinkUp download", m);
}
