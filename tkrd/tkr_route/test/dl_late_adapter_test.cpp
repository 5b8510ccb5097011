// An adapter that comes up late (TK_SMALINKUP): its whole tables at once,
// inside a use of its CEC's window that is held until the last reply and
// given back once; no use is given back that the handler did not take.
#include <gtest/gtest.h>

#include "LateAdapterRig.h"

using namespace latetest;

namespace {

// The CEC's state and the uses others hold decide whether the handler takes
// a use (and opens the window at count 1); whatever it took goes back with
// the last reply, and a use it did not take is never given back.
TEST_F(LateAdapter, WindowUseTakenOnlyWhenBootedAndGivenBackAfterTheLastReply)
{
    const struct {
        const char* name;
        CecStates::cec_state_t state;
        int othersUses;   // uses held by other tasks
        bool handedOver;  // the bring-up's use travels with the message
        bool begins;      // a begin-download leaves
        bool counted;     // the adapter is counted on its CEC
    } cases[] = {
        {"IPL ready, no use: the window opens and ends", CecStates::IPL_READY, 0, false, true, true},
        {"post-IPL window held by another task: joined, left open", CecStates::IPL_DOWNLOAD, 1, false, false, true},
        {"handed over: the handler's own use replaces it", CecStates::IPL_DOWNLOAD, 1, true, false, true},
        {"booting CEC: no use taken, none given back", CecStates::DOWNLOAD, 1, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        cs.changeCecState(loc, c.state);
        for (int i = 0; i < c.othersUses; ++i) cs.beginWindow(loc);
        linkUp(c.handedOver);
        std::vector<MSG*> out = taken();
        EXPECT_EQ(count(out, CSP_BEGINDOWNLOAD), c.begins ? 1 : 0);
        if (c.begins) {
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.front()->hw.msgtype, unsigned(CSP_BEGINDOWNLOAD));
        }
        EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), 0);
        // Route table 34, path table 10, valid words 6, with correlator 25
        // (the valid words' writes carry none); the copies from flash into
        // the adapter, an open and a close per 64 words, with 19.
        int late = 0, copies = 0, none = 0;
        for (MSG* m : out) {
            late += m->hw.user1 == dlcorr::LATE_ADAPTER ? 1 : 0;
            copies += m->hw.user1 == dlcorr::FROM_FLASH ? 1 : 0;
            none += m->hw.msgtype == CSP_WRITETBL && m->hw.user1 == 0 ? 1 : 0;
        }
        EXPECT_EQ(late + none, 34 + 10 + 6);
        EXPECT_EQ(none, 2);
        EXPECT_EQ(copies, 2 * (4 * 16 + 1));
        const int held = c.counted ? 1 : 0;
        EXPECT_EQ(cs.getWindowUseCount(loc), c.othersUses + held);
        EXPECT_FALSE(TKR_Glob::handleNewTopology);
        DlBook& dl = downloads(*route);
        ASSERT_EQ(dl.pendingLocs.size(), 1u);
        EXPECT_EQ(dl.pendingLocs.front().whichSmaNeedsRoutes, -1);

        answer(out);
        out = taken();
        EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), c.othersUses == 0 && held ? 1 : 0);
        EXPECT_EQ(count(out, CSP_ACCESSSCOMREG), 1);   // the adapter told its tables are there
        drop(out);
        EXPECT_EQ(cs.getWindowUseCount(loc), c.othersUses);
        EXPECT_TRUE(dl.pendingLocs.empty());
        ASSERT_EQ(dl.finishedLocs.size(), 1u);
        EXPECT_TRUE(dl.finishedLocs.front().success);
        EXPECT_EQ(route->DB->DevDB.getRouteTableValid(loc), int(DB_RTVALID));
        ASSERT_EQ(dl.downloadedCECs.size(), 1u);
        EXPECT_EQ(dl.downloadedCECs.front().numSMAs, held);
        EXPECT_EQ(dl.downloadedCECs.front().finishSMAs, held);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);
        EXPECT_FALSE(route->activeIdealDownLoad);
    }
}

// A refused table write: the late adapter ends failed once all 50 replies
// are in, its states read as failed, and its window use still goes back.
TEST_F(LateAdapter, FailedWriteEndsTheAdapterFailedAndGivesTheUseBack)
{
    cs.changeCecState(loc, CecStates::IPL_READY);
    linkUp(false);
    std::vector<MSG*> out = taken();
    answer(out, true);
    out = taken();
    EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), 1);
    drop(out);
    EXPECT_EQ(cs.getWindowUseCount(loc), 0);
    DlBook& dl = downloads(*route);
    ASSERT_EQ(dl.finishedLocs.size(), 1u);
    EXPECT_FALSE(dl.finishedLocs.front().success);
    EXPECT_EQ(dl.finishedLocs.front().dlErrors.CSPerrors, 1);
    EXPECT_EQ(route->DB->DevDB.getRouteTableValid(loc), 0);
    EXPECT_EQ(dl.downloadedCECs.front().finishSMAs, dl.downloadedCECs.front().numSMAs);
}

// The CEC's service processor goes away while a download holds a use of its
// window, and comes back: the bring-up's reset of the count dropped that
// use, so when the old download's failed replies come in after a new user
// took a use, nothing is given back, no end-download leaves under the new
// user, and the new user's own last reply ends the window. The route
// manager's copy of the TK_VPORTDOWN gives one use back only while the
// bring-up's reset for it has not come.
TEST_F(LateAdapter, UseTakenBeforeAVportDownIsNotGivenBackAfterIt)
{
    enum At { BEFORE_RESET, AFTER_RESET, AFTER_NEW_USE };
    const struct {
        const char* name;
        bool handedOver;   // the old download holds the bring-up's use, none of its own
        At routeCopy;      // where the route manager's TK_VPORTDOWN falls
    } cases[] = {
        {"own use, route's copy first", false, BEFORE_RESET},
        {"own use, route's copy after the reset", false, AFTER_RESET},
        {"own use, route's copy after the port came back", false, AFTER_NEW_USE},
        {"handed-over use, route's copy after the port came back", true, AFTER_NEW_USE},
    };
    const loc_id_t other = rtfab::Layout::adapter(0, 6);   // same CEC
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        cs.changeCecState(loc, c.handedOver ? CecStates::DOWNLOAD : CecStates::IPL_READY);
        linkUp(c.handedOver);
        std::vector<MSG*> old = taken();
        answerType(old, CSP_BEGINDOWNLOAD, 0);
        ASSERT_EQ(cs.getWindowUseCount(loc), 1);
        drop(taken());

        if (c.routeCopy == BEFORE_RESET) {
            vportDown();   // gives its one use back: the reset has not come
            EXPECT_EQ(cs.getWindowUseCount(loc), 0);
        }
        cs.resetWindowUseCount(loc, true);   // the bring-up's copy
        if (c.routeCopy == AFTER_RESET) vportDown();
        // The port is back; the CEC is IPL-ready again and a new download
        // takes the first use and asks for the window.
        cs.changeCecState(loc, CecStates::IPL_READY);
        linkUp(false, other);
        std::vector<MSG*> fresh = taken();
        EXPECT_EQ(count(fresh, CSP_BEGINDOWNLOAD), 1);
        EXPECT_EQ(cs.getWindowUseCount(loc), 1);
        if (c.routeCopy == AFTER_NEW_USE) vportDown();

        // The old download's requests fail on the lost port.
        answer(old, std::function<bool(const MSG*)>([](const MSG*) { return true; }));
        std::vector<MSG*> out = taken();
        EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), 0);
        drop(out);
        EXPECT_EQ(cs.getWindowUseCount(loc), 1);

        answerType(fresh, CSP_BEGINDOWNLOAD, 0);
        answer(fresh);
        out = taken();
        EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), 1);
        drop(out);
        EXPECT_EQ(cs.getWindowUseCount(loc), 0);
    }
}

// The route manager's copy of a service processor's vport down gives one
// use back while the bring-up's reset for that down has not come; once it
// has, the uses counted are later holders' and stay.
TEST_F(LateAdapter, VportDownGivesOneUseBackUntilTheResetForItCame)
{
    cs.beginWindow(loc);
    cs.beginWindow(loc);
    vportDown();
    EXPECT_EQ(cs.getWindowUseCount(loc), 1);
    cs.resetWindowUseCount(loc, true);   // the bring-up's copy of that down
    cs.beginWindow(loc);
    cs.resetWindowUseCount(loc, true);   // a second down: the bring-up's copy first
    cs.beginWindow(loc);                 // the port back, a new holder
    vportDown();                         // the route manager's copy, late
    EXPECT_EQ(cs.getWindowUseCount(loc), 1);
    vportDown();   // a third, ahead of the bring-up's copy
    EXPECT_EQ(cs.getWindowUseCount(loc), 0);
}

}  // namespace
