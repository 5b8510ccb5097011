// An engineering menu request is a client's option, input value and
// location: none may crash the route manager, read or write outside a
// table, or leave a use of a download window behind. Each input is a few
// requests of 9 bytes (option, input value, location), the location picked
// mostly among the fabric's adapters and switch chips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "CecStates.h"
#include "DlBook.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteFabric.h"
#include "RouteLog.h"
#include "RouteMenu.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace {

struct World {
    World()
    {
        // Whatever the daemon would write under its root stays in a
        // directory of the run's own.
        char dir[] = "/tmp/menu_fuzz.XXXXXX";
        if (mkdtemp(dir)) setenv("LUMO_ROOT", dir, 1);
        logIt = new RouteLogging(&log);
        logIt->setTraceLevel(4);
        rtfab::FabricShape shape;
        rtfab::build(shape);
        TKR_Glob::setQMV(true);
        for (unsigned cage = 1; cage <= 4; ++cage) CecStates().addCec(dlloc::cecLoc(20, cage));
        routeMenu::setUploadPause(0);
        route.startLoop();
        route.establishEndPoints();
        route.GenIdealTables();
        route.RtTable->needNewRoutes(1);
    }
    std::ostringstream log;
    TKR_Route route;
};

void drain(int q)
{
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) delete m;
}

loc_id_t where(uint32_t w)
{
    loc_id_t l;
    switch (w & 3) {
    case 0:   // an adapter's CEC, any chip
        l.frame = 20;
        l.uid = 1 + ((w >> 2) & 7);
        l.chip = (w >> 8) & 15;
        l.type = SMA;
        l.network = 1;
        return l;
    case 1:   // a switch board's chip
        l.frame = 1;
        l.uid = (w >> 2) & 3;
        l.chip = (w >> 8) & 15;
        l.type = (w >> 12) & 3;
        return l;
    default: return loc_id_t::fromWord(w);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World;
    for (size_t at = 0; at + 9 <= size && at < 9 * 8; at += 9) {
        uint32_t input = 0, locWord = 0;
        std::memcpy(&input, data + at + 1, 4);
        std::memcpy(&locWord, data + at + 5, 4);
        auto* m = new Tkr_MSG();
        m->hw.msgtype = TK_INTERNAL;
        m->hw.user1 = data[at];
        m->hw.vport = input;
        m->hw.loc = where(locWord);
        w->route.dispatch(m);
        drain(OUTPUT_MSGQ);
        drain(ROUTE_MSGQ);
        for (unsigned cage = 1; cage <= 4; ++cage)
            if (CecStates().getWindowUseCount(dlloc::cecLoc(20, cage)) != 0) std::abort();
    }
    w->route.RtTable->DeltaRoutes.clear();
    w->route.mltClients.clear();
    w->log.str("");
    return 0;
}
