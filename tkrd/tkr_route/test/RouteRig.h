#ifndef ROUTE_RIG_H
#define ROUTE_RIG_H

// The route loop in-process on the real queues, for handler tests: the
// messages a test puts on ROUTE_MSGQ are handled by the loop on a thread of
// its own until the exit the rig queues behind them; what the handlers send
// is taken from the OUTPUT queue (the transport's side), what they put on
// their own queue stays there behind the exit. The route log goes to a
// string at level 4. One rig at a time: the queues are process-wide.

#include <sys/time.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CecStates.h"
#include "HwWire.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteLog.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace rtrig {

// Every message waiting on queue q, in order.
inline std::vector<std::unique_ptr<MSG>> taken(int q)
{
    std::vector<std::unique_ptr<MSG>> out;
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.emplace_back(m);
    return out;
}

// One request for the hardware server, with the table fields decoded.
struct Req {
    int type = 0;
    unsigned user1 = 0;
    unsigned file = 0;
    unsigned offset = 0;   // open and read: with the adapter's region; write: in the opened region
    unsigned size = 0;     // open: the region; write and read: bytes
    unsigned flag = 0;     // open flags, close byte
    std::vector<uint8_t> data;
    loc_id_t loc;
};

// One request decoded.
inline Req decoded(const std::unique_ptr<MSG>& m)
{
    {
        Req r;
        r.type = m->hw.msgtype;
        r.user1 = m->hw.user1;
        r.loc = m->hw.loc;
        const uint8_t* p = m->payload;
        const bool table = r.type == CSP_OPENWRITETABLE || r.type == CSP_READTBL || r.type == CSP_WRITETBL ||
                           r.type == CSP_CLOSETBL || r.type == CSP_OPENREADTABLE;
        if (table) r.file = wire::get32be(p + 8);
        if (r.type == CSP_OPENWRITETABLE || r.type == CSP_WRITETBL || r.type == CSP_READTBL) {
            r.offset = wire::get32be(p + 12);
            r.size = wire::get32be(p + 16);
        }
        if (r.type == CSP_OPENWRITETABLE) r.flag = p[20];
        if (r.type == CSP_CLOSETBL) r.flag = p[12];
        if (r.type == CSP_WRITETBL) r.data.assign(p + 20, p + 20 + r.size);
        return r;
    }
}

inline std::vector<Req> decoded(const std::vector<std::unique_ptr<MSG>>& ms)
{
    std::vector<Req> out;
    for (const std::unique_ptr<MSG>& m : ms) out.push_back(decoded(m));
    return out;
}

// The requests queued on OUTPUT_MSGQ, in order.
inline std::vector<Req> requests() { return decoded(taken(OUTPUT_MSGQ)); }

// The table requests of ms to `loc` come back as their replies (good, or
// failed where `fails` says so) to the controller, in order; they leave ms.
template <class Fails>
void answerTables(TKR_Route& route, std::vector<std::unique_ptr<MSG>>& ms, loc_id_t loc, Fails fails)
{
    for (std::unique_ptr<MSG>& m : ms) {
        if (!m || m->hw.loc.word() != loc.word()) continue;
        const int t = m->hw.msgtype;
        if (t != CSP_OPENWRITETABLE && t != CSP_WRITETBL && t != CSP_CLOSETBL) continue;
        m->returncode = fails(*m) ? MSG_REMOTE_ERR_CSP : 0;
        route.dispatch(m.release());
    }
    ms.erase(std::remove(ms.begin(), ms.end(), nullptr), ms.end());
}

inline size_t countType(const std::vector<Req>& r, int type)
{
    size_t n = 0;
    for (const Req& q : r) n += q.type == type ? 1 : 0;
    return n;
}

// The bring-up's message of type `type` (M: SmaNeedRoutes_MSG or
// SmaPathChk_MSG) for the adapter `at` of a booting CEC (or one in
// `state`, a post-IPL check), with the window use it hands over, handled by
// the controller.
template <class M>
void bootList(TKR_Route& route, unsigned type, loc_id_t at, CecStates::cec_state_t state = CecStates::DOWNLOAD)
{
    CecStates cs;
    cs.changeCecState(at, state);
    cs.handOverWindow(at);
    auto* m = new M;
    m->hw.msgtype = type;
    m->hw.loc = at;
    m->sma_list.push_back(at);
    m->windowUse = true;
    route.dispatch(m);
}

// A controller with its log in `log`, on empty queues, under the caller's
// root: the test queues every message, the exit included.
class RouteLoop {
public:
    RouteLoop()
    {
        for (int q : {ROUTE_MSGQ, EXT_MSGQ, OUTPUT_MSGQ}) MSGtbl::msgtbl[q].EmptyMSGQ();
        logIt = new RouteLogging(&log);
        logIt->setTraceLevel(4);
    }
    ~RouteLoop()
    {
        delete logIt;
        logIt = nullptr;
        for (int q : {ROUTE_MSGQ, EXT_MSGQ, OUTPUT_MSGQ}) MSGtbl::msgtbl[q].DiscardAll();
        TKR_Glob::setQMV(false);
    }
    RouteLoop(const RouteLoop&) = delete;
    RouteLoop& operator=(const RouteLoop&) = delete;

    void put(MSG* m) { MSGtbl::msgtbl[ROUTE_MSGQ].PutMsg(m); }
    // The loop over what is queued, on a thread of its own; its result.
    int run()
    {
        int rc = -1;
        std::thread t([&] { rc = route.routeMain(); });
        t.join();
        return rc;
    }
    size_t count(const std::string& s) const { return lumotest::countOf(log.str(), s); }

    std::ostringstream log;
    TKR_Route route;
};

// The rig's own root, made before its controller.
struct RigRoot {
    lumotest::TempRoot root;
};

// A controller on the master (or the backup) with its log in `log`.
class LoopRig : public RigRoot, public RouteLoop {
public:
    explicit LoopRig(bool master = true) { TKR_Glob::setQMV(master); }

    // The loop over the messages (owned by the queue), then its exit.
    void run(std::vector<MSG*> ms)
    {
        for (MSG* m : ms) put(m);
        auto* exit = new Tkr_MSG();
        exit->hw.msgtype = TK_TKREXIT;
        put(exit);
        RouteLoop::run();
    }
};

}  // namespace rtrig

#endif
