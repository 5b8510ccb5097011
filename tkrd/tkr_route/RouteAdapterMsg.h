#ifndef ROUTE_ADAPTER_MSG_H
#define ROUTE_ADAPTER_MSG_H

// The checks every adapter-event handler of the route manager starts with.

#include "MSG.h"
#include "RouteLog.h"
#include "Tkr_MSG.h"

// The message as the internal message it must be, or null after the
// handler's trace: `badCast` when it is of another class, `badRc` when it
// carries a non-zero return code (followed by the location when `withLoc`).
inline Tkr_MSG* adapterMsg(MSG* m, const char* badCast, const char* badRc, bool withLoc = false)
{
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    if (!t) {
        rtLog().Trace(badCast, RT_L1);
        return nullptr;
    }
    if (t->GetRet() != 0) {
        if (withLoc)
            rtLog().RouteTrace(t->hw.loc, badRc, RT_L1 | RT_LOC_AFTER);
        else
            rtLog().Trace(badRc, RT_L1);
        return nullptr;
    }
    return t;
}

#endif
