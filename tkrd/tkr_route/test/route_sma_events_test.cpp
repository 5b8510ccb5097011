// The adapter events of the route manager outside the boot downloads: a
// route parity error copies its one entry from flash into the adapter and
// answers the recovery task; an index past the endpoint count is refused;
// a window use is given back only where one was taken.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CSP_MSGs.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "DlBook.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestLoc.h"
#include "Tkr_MSG.h"

namespace {

loc_id_t adapter(unsigned chip) { return lumotest::testLoc(7, 3, chip, SMA); }

std::vector<std::unique_ptr<MSG>> taken(int q)
{
    std::vector<std::unique_ptr<MSG>> out;
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.emplace_back(m);
    return out;
}

std::vector<int> typesOf(const std::vector<std::unique_ptr<MSG>>& v)
{
    std::vector<int> t;
    for (const auto& m : v) t.push_back(m->hw.msgtype);
    return t;
}

Tkr_MSG parityMsg(loc_id_t loc, uint32_t index, uint32_t table)
{
    Tkr_MSG t;
    t.hw.msgtype = TK_SMAROUTEPARITYERR;
    t.hw.loc = loc;
    t.tseq = 41;
    t.user1 = 9;
    std::memcpy(t.args, &index, 4);
    std::memcpy(t.args + 4, &table, 4);
    t.args[8] = 1;
    return t;
}

class SmaEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::setQMV(true);
        fresh();
    }
    void TearDown() override
    {
        taken(OUTPUT_MSGQ);
        taken(RECOV_MSGQ);
        CecStates::CecData.clear();
        DeviceDB::clearAll();
        TKR_Glob::setQMV(false);
    }
    void fresh()
    {
        DeviceDB::clearAll();
        CecStates::CecData.clear();
        taken(OUTPUT_MSGQ);
        taken(RECOV_MSGQ);
        route.reset(new TKR_Route);
        route->DB = new DBaccess;
        route->NumTotalEndPts = 64;
        cs.addCec(adapter(0));
    }
    std::unique_ptr<TKR_Route> route;
    CecStates cs;
};

// Subtable t of the entry goes to offset (index + 1024 t) x 8 of the
// adapter's region of flash file 5, opened into the adapter (130) and
// committed, correlator 19; the window is the parity handler's own only
// when the CEC is IPL_READY or IPL_DOWNLOAD, and only that use goes back.
TEST_F(SmaEvents, ParityErrorCopiesTheEntryFromFlashAndAnswersTheRecoveryTask)
{
    const struct {
        const char* what;
        CecStates::cec_state_t state;
        uint32_t index, table;
        bool otherUse;            // another download holds a use of the window
        std::vector<int> sent;
    } cases[] = {
        {"table 2, index 37: entry 2085 inside a window of its own", CecStates::IPL_READY, 37, 2, false,
         {CSP_BEGINDOWNLOAD, CSP_OPENWRITETABLE, CSP_CLOSETBL, CSP_ENDDOWNLOAD}},
        {"the last entry (NumTotalEndPts - 1), subtable 3", CecStates::IPL_DOWNLOAD, 63, 3, false,
         {CSP_BEGINDOWNLOAD, CSP_OPENWRITETABLE, CSP_CLOSETBL, CSP_ENDDOWNLOAD}},
        {"unknown table 7: nothing copied, still answered", CecStates::IPL_READY, 37, 7, false,
         {CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}},
        {"window already open: one more use, given back, the window stays", CecStates::IPL_READY, 0, 0, true,
         {CSP_OPENWRITETABLE, CSP_CLOSETBL}},
        {"booting CEC: no use taken, the other download's use is left alone", CecStates::DOWNLOAD, 5, 1, true,
         {CSP_OPENWRITETABLE, CSP_CLOSETBL}},
        {"booting CEC, no window: nothing to give back", CecStates::WINDOW_WAIT, 5, 1, false,
         {CSP_OPENWRITETABLE, CSP_CLOSETBL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        cs.changeCecState(adapter(0), c.state);
        if (c.otherUse) cs.beginWindow(adapter(0));
        TKR_Glob::handleNewTopology = false;
        Tkr_MSG m = parityMsg(adapter(3), c.index, c.table);
        route->smaRouteParityErr(&m);

        auto out = taken(OUTPUT_MSGQ);
        EXPECT_EQ(typesOf(out), c.sent);
        for (const auto& r : out) {
            auto* o = dynamic_cast<OpenWriteTable_MSG*>(r.get());
            if (!o) continue;
            EXPECT_EQ(o->fileid, 5u);
            EXPECT_EQ(o->realoffset, 3u * 0x8000 + (c.index + 1024 * c.table) * 8);
            EXPECT_EQ(wire::get32be(o->payload + 16), 8u);
            EXPECT_EQ(o->payload[20], 130);
            EXPECT_EQ(o->hw.user1, 19);
        }
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), c.otherUse ? 1 : 0);
        EXPECT_FALSE(route->activeDeltaDownLoad);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);

        // The recovery task gets a copy of the message: header and payload.
        auto back = taken(RECOV_MSGQ);
        ASSERT_EQ(back.size(), 1u);
        auto* t = dynamic_cast<Tkr_MSG*>(back[0].get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->hw.msgtype, TK_SMAROUTEPARITYERR);
        EXPECT_EQ(t->hw.loc.word(), adapter(3).word());
        EXPECT_EQ(t->tseq, 41);
        EXPECT_EQ(t->user1, 9);
        EXPECT_EQ(t->returncode, 0);
        EXPECT_EQ(std::memcmp(t->args, m.args, sizeof m.args), 0);
    }
}

// An index at or past the endpoint count names no destination of this
// fabric: nothing is sent, no window is touched and no answer goes back
// (the recovery task's wait runs out). So is any index while the endpoint
// count is not known.
TEST_F(SmaEvents, ParityIndexAtOrPastTheEndpointCountIsRefused)
{
    const struct {
        int endpoints;
        uint32_t index;
    } cases[] = {{16, 16}, {16, 17}, {16, 1023}, {16, 0xFFFFFFFFu}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " of " << c.endpoints);
        fresh();
        route->NumTotalEndPts = c.endpoints;
        cs.changeCecState(adapter(0), CecStates::IPL_READY);
        TKR_Glob::handleNewTopology = true;
        Tkr_MSG m = parityMsg(adapter(3), c.index, 0);
        route->smaRouteParityErr(&m);
        EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());
        EXPECT_TRUE(taken(RECOV_MSGQ).empty());
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);
    }
    // A failed message is not answered either.
    fresh();
    Tkr_MSG bad = parityMsg(adapter(3), 1, 0);
    bad.returncode = MSG_TIMEDOUT_ERR;
    route->smaRouteParityErr(&bad);
    EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());
    EXPECT_TRUE(taken(RECOV_MSGQ).empty());
}

}  // namespace
