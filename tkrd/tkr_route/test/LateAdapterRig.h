#ifndef LATE_ADAPTER_RIG_H
#define LATE_ADAPTER_RIG_H

// A route controller on a small fabric taking TK_SMALINKUP for one adapter,
// with the requests it queues taken off the output queue and answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "CSP_MSGs.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "DlBook.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "Tkr_MSG.h"

namespace latetest {

inline std::vector<MSG*> taken()
{
    std::vector<MSG*> out;
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady() && MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &none) == 0) out.push_back(m);
    return out;
}

inline int count(const std::vector<MSG*>& out, unsigned type)
{
    return int(std::count_if(out.begin(), out.end(), [&](MSG* m) { return m->hw.msgtype == type; }));
}

class LateAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::setQMV(true);
        rtfab::FabricShape shape;
        lay = rtfab::build(shape);
        CecStates::clearAll();
        drop(taken());
        route.reset(new TKR_Route);
        route->DB = new DBaccess;
        cs.addCec(loc);
    }
    void TearDown() override
    {
        drop(taken());
        route.reset();
        CecStates::clearAll();
        DeviceDB::clearAll();
        TKR_Glob::setQMV(false);
    }
    static void drop(const std::vector<MSG*>& v)
    {
        for (MSG* m : v) delete m;
    }
    void linkUp(bool handedOver) { linkUp(handedOver, loc); }
    void linkUp(bool handedOver, loc_id_t at)
    {
        auto* m = new Tkr_MSG;
        m->hw.msgtype = TK_SMALINKUP;
        m->hw.loc = at;
        m->windowUse = handedOver;
        if (handedOver) cs.handOverWindow(at);
        route->dispatch(m);
    }
    // The route manager's copy of a lost service processor's TK_VPORTDOWN.
    void vportDown()
    {
        auto* m = new Tkr_MSG;
        m->hw.msgtype = TK_VPORTDOWN;
        m->hw.loc = loc;
        m->returncode = 0;
        route->dispatch(m);
    }
    // The requests of `out` of one type answered (and taken out of it).
    void answerType(std::vector<MSG*>& out, unsigned type, int rc)
    {
        for (auto it = out.begin(); it != out.end();) {
            if ((*it)->hw.msgtype != type) {
                ++it;
                continue;
            }
            (*it)->returncode = rc;
            route->dispatch(*it);
            it = out.erase(it);
        }
    }
    // Every table request answered in order, with an error where `fails`
    // says so: the requests themselves come back as their replies.
    void answer(std::vector<MSG*>& out, const std::function<bool(const MSG*)>& fails)
    {
        for (MSG* m : out) {
            const unsigned t = m->hw.msgtype;
            if (t == CSP_OPENWRITETABLE || t == CSP_WRITETBL || t == CSP_CLOSETBL) {
                m->returncode = fails(m) ? MSG_REMOTE_ERR_CSP : 0;
                route->dispatch(m);
            } else {
                delete m;
            }
        }
        out.clear();
    }
    // ... good but for the first table write of the download when failWrite.
    void answer(std::vector<MSG*>& out, bool failWrite = false)
    {
        answer(out, [&](const MSG* m) {
            const bool fail = failWrite && m->hw.msgtype == CSP_WRITETBL && m->hw.user1 == dlcorr::LATE_ADAPTER;
            if (fail) failWrite = false;
            return fail;
        });
    }
    rtfab::Layout lay;
    loc_id_t loc = rtfab::Layout::adapter(0, 5);
    std::unique_ptr<TKR_Route> route;
    CecStates cs;
};

}  // namespace latetest

#endif
