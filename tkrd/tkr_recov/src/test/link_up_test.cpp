// Link-up handling: the immediate decision, the link-up timer, and the
// timer's end when the switch error actions take the link out.

#include <gtest/gtest.h>

#include "FloodWorkArea.h"
#include "RecovRig.h"
#include "SwitchError.h"

namespace {

using recovrig::chipLoc;
using recovrig::linkOf;

// Drives link-up handling from both entrances: WorkArea::enableSwLink, which drops the link's
// error list and either tells the ends at once or starts a RecovTimer, and the timer callback,
// which takes the same decision later. Results are read from the queues: credit resets on
// INIT_MSGQ, link-ups on ROUTE_MSGQ. timerList and linkUpList are shared state guarded by
// recovListLock. A timer that fired or was cancelled leaves timerList but stays allocated as
// retired until a later callback or freeRetiredTimers releases it. Tests call the callback
// directly, so no real time passes.
class LinkUp : public recovrig::Rig {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the rig must be set up explicitly before its
        // device database is used.
        Rig::SetUp();
        // Adapter 0 of a CEC (frame 2, cage 9) on chip 4 port 0 of cage 1.
        adapter = lumotest::testLoc(2, 9, 0, SMA);
        devDB.createSMAEntries(adapter);
        devDB.linkNeighbors(chipLoc(4), 0, adapter, 0);
        devDB.setStatus(adapter, 0, INITIALIZED);
    }
    // An error list at the link end holding one error of the row.
    void fileError(WorkArea& wa, const lnk_id_t& at, unsigned row, bool hot)
    {
        // Builds the list by hand instead of through addError, so no analysis runs and the hot
        // flag is exactly what the test asks for.
        ErrorList l;
        l.setLocation(at);
        Error e(SwitchError::errTable[row].name, 1, 1, 1, 1, SwitchError::errTable[row].pol);
        e.errLoc = at;
        e.errorHot = hot;
        // An hour ahead, so the hot window is still open when the link comes up.
        e.hotTimeIntervalExpires = (unsigned long)clockSec + 3600;
        l.list.push_back(e);
        wa.locList.push_back(l);
    }
    int linkUp(WorkArea& wa, const lnk_id_t& at)
    {
        SwitchError e;
        e.setLocation(at);
        return wa.enableSwLink(e);
    }
    std::vector<lnk_id_t> sent(int q, uint8_t type)
    {
        std::vector<lnk_id_t> out;
        std::vector<MSG*> v = take(q, type);
        // Location and port are copied out before the messages are dropped. The cast holds only
        // for message types that are Tkr_MSG, as the two types used here are.
        for (MSG* m : v) out.push_back({m->hw.loc, static_cast<Tkr_MSG*>(m)->port});
        drop(v);
        return out;
    }
    loc_id_t adapter;
};

struct Case {
    const char* what;
    lnk_id_t end;
    int errorRow;        // -1: no error list
    bool hot;
    bool timer;
    // Expected numbers of credit resets and link-up messages.
    size_t credits, ups;
};

// Row 17 appears both hot and not hot to show that the flag alone brings in the timer. Row 6 does
// so without being hot, yet not on the port cabled to an adapter.
TEST_F(LinkUp, DecisionAtOnceOrByTimer)
{
    lnk_id_t net0 = linkOf(1, 2);
    net0.loc_id.network = 0;
    const Case cases[] = {
        {"no errors, both ends good", linkOf(1, 2), -1, false, false, 2, 2},
        {"a hot error: the timer decides", linkOf(1, 2), 17, true, true, 0, 0},
        {"a link-down error: the timer decides", linkOf(1, 2), 6, false, true, 0, 0},
        {"an error neither hot nor link-down: at once", linkOf(1, 2), 17, false, false, 2, 2},
        {"switch port cabled to an adapter: no timer, the switch end only", linkOf(4, 0), 6, false, false, 1, 1},
        {"network 0: no timer, only this end told", net0, 17, true, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cages are set back to good, so no case depends on the statuses left by the one
        // before.
        devDB.setStatuses(1, 1, INITIALIZED);
        devDB.setStatuses(1, 2, INITIALIZED);
        WorkArea wa;
        if (c.errorRow >= 0) fileError(wa, c.end, unsigned(c.errorRow), c.hot);
        EXPECT_EQ(linkUp(wa, c.end), 0);
        // The error list goes in every case, also when the decision is left to the timer.
        EXPECT_TRUE(wa.locList.empty());
        {
            std::lock_guard<std::mutex> g(recovListLock);
            EXPECT_EQ(timerList.size(), c.timer ? 1u : 0u);
        }
        EXPECT_EQ(sent(INIT_MSGQ, TK_RESETCREDITCOUNT).size(), c.credits);
        std::vector<lnk_id_t> ups = sent(ROUTE_MSGQ, TK_SWITCHLINKUP);
        EXPECT_EQ(ups.size(), c.ups);
        if (!ups.empty()) {
            // The first link-up is for the end that was reported; a second one, if any, is for its
            // neighbour.
            EXPECT_EQ(ups[0].loc_id.chip, c.end.loc_id.chip);
            EXPECT_EQ(ups[0].port, c.end.port);
        }
        // Clears the timer that some cases leave behind; otherwise the next case would count it
        // too.
        clearLinkState();
    }
}

TEST_F(LinkUp, TimerFiresOnceAndIsFreedByTheNext)
{
    WorkArea wa;
    fileError(wa, linkOf(1, 2), 17, true);
    // Set to RCVR_GOOD so that the callback's change to INITIALIZED can be seen below.
    devDB.setStatus(chipLoc(1), 2, RCVR_GOOD);
    ASSERT_EQ(linkUp(wa, linkOf(1, 2)), 0);
    {
        std::lock_guard<std::mutex> g(recovListLock);
        linkUpList.push_back(linkOf(1, 2));
    }
    RecovTimer* t;
    {
        std::lock_guard<std::mutex> g(recovListLock);
        ASSERT_EQ(timerList.size(), 1u);
        // The pointer is kept because the callback takes the timer off the list, after which the
        // list no longer leads to it.
        t = timerList.front();
    }
    // The other end comes up while the timer runs: no decision, no second timer.
    ASSERT_EQ(linkUp(wa, linkOf(1, 1, 2)), 0);
    EXPECT_TRUE(sent(ROUTE_MSGQ, TK_SWITCHLINKUP).empty());
    t->TimeoutFunc(nullptr);
    EXPECT_EQ(sent(INIT_MSGQ, TK_RESETCREDITCOUNT).size(), 2u);
    EXPECT_EQ(sent(ROUTE_MSGQ, TK_SWITCHLINKUP).size(), 2u);
    EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), INITIALIZED);
    {
        std::lock_guard<std::mutex> g(recovListLock);
        EXPECT_TRUE(timerList.empty());
        EXPECT_TRUE(linkUpList.empty());
    }
    // The fired timer is still allocated: its own callback was running on it, so freeing is left
    // to someone else.
    EXPECT_EQ(retiredTimerCount(), 1u);
    // The next timer's callback frees the fired one.
    RecovTimer* next = new RecovTimer(linkOf(2, 3), timeval{1, 0});
    {
        std::lock_guard<std::mutex> g(recovListLock);
        timerList.push_back(next);
    }
    next->TimeoutFunc(nullptr);
    // Still 1, not 2: this callback freed the earlier timer and then retired its own.
    EXPECT_EQ(retiredTimerCount(), 1u);
    freeRetiredTimers();
    EXPECT_EQ(retiredTimerCount(), 0u);
}

// The adapter end gets neither a credit reset nor a link-up, so one of each is expected where a
// link between switches gives two.
TEST_F(LinkUp, TimerOnASwitchPortCabledToAnAdapterTellsOnlyTheSwitchEnd)
{
    RecovTimer* t = new RecovTimer(linkOf(4, 0), timeval{1, 0});
    {
        std::lock_guard<std::mutex> g(recovListLock);
        timerList.push_back(t);
    }
    t->TimeoutFunc(nullptr);
    EXPECT_EQ(sent(INIT_MSGQ, TK_RESETCREDITCOUNT).size(), 1u);
    std::vector<lnk_id_t> ups = sent(ROUTE_MSGQ, TK_SWITCHLINKUP);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(sameLink(ups[0], linkOf(4, 0)));
}

TEST_F(LinkUp, TimerWithAnEndNotGoodSendsNothing)
{
    // Only the far end is bad, which is enough to hold back the messages for both.
    devDB.setStatus(chipLoc(1, 2), 1, NO_SIGNAL);
    RecovTimer* t = new RecovTimer(linkOf(1, 2), timeval{1, 0});
    {
        std::lock_guard<std::mutex> g(recovListLock);
        timerList.push_back(t);
        linkUpList.push_back(linkOf(1, 2));
    }
    t->TimeoutFunc(nullptr);
    EXPECT_TRUE(sent(ROUTE_MSGQ, TK_SWITCHLINKUP).empty());
    EXPECT_NE(logText().find("Cannot set status to INITIALIZED. Both sides of link are not at RCVR_GOOD."),
              std::string::npos);
    std::lock_guard<std::mutex> g(recovListLock);
    // The link-up entry is removed even though nothing was sent, so a later link-up is not judged
    // by a stale entry.
    EXPECT_TRUE(linkUpList.empty());
}

TEST_F(LinkUp, RoutingErrorCancelsTheTimerAndTheLinkUpEntries)
{
    // The timer sits on the far end while the error below is at the near end: the cancel has to
    // match either end of the link.
    RecovTimer* t = new RecovTimer(linkOf(1, 1, 2), timeval{300, 0});
    {
        std::lock_guard<std::mutex> g(recovListLock);
        timerList.push_back(t);
        linkUpList.push_back(linkOf(1, 2));
        linkUpList.push_back(linkOf(1, 1, 2));
    }
    SwitchError e;
    e.setLocation(linkOf(1, 2));
    // One short of the threshold, so the routing error takes away the timer and the entries
    // without sending a link-down.
    e.hotCount = 2;
    e.hotThresh = 3;
    e.processRoutingError();
    EXPECT_TRUE(sent(ROUTE_MSGQ, TK_SWITCHLINKDOWN).empty());
    {
        std::lock_guard<std::mutex> g(recovListLock);
        EXPECT_TRUE(timerList.empty());
        EXPECT_TRUE(linkUpList.empty());
    }
    // A cancelled timer that the reactor still calls does nothing.
    t->TimeoutFunc(nullptr);
    EXPECT_TRUE(sent(ROUTE_MSGQ, TK_SWITCHLINKUP).empty());
    // Comes after the late call on purpose: until here the cancelled timer is only retired, so
    // calling it still reaches a live object.
    freeRetiredTimers();
    EXPECT_EQ(retiredTimerCount(), 0u);
}

// The switch error actions cancel a timer whose callback is under way and a
// newer timer starts on the same link end: the running one is freed once,
// and the newer one stays listed.
TEST_F(LinkUp, TimerCancelledWhileItRunsIsFreedOnceAndSparesANewerOne)
{
    RecovTimer* t = new RecovTimer(linkOf(1, 2), timeval{300, 0});
    RecovTimer* newer = nullptr;
    {
        std::lock_guard<std::mutex> g(recovListLock);
        timerList.push_back(t);
    }
    // The callback reads the clock once it runs: the cancel comes then.
    setRecovClock([&] {
        // The clock may be read more than once, so the check lets the cancel and the new timer
        // happen only the first time. The lock is taken here too, which means the callback must
        // not hold recovListLock while it reads the clock.
        if (newer == nullptr) {
            cancelLinkTimer(linkOf(1, 2), linkOf(1, 1, 2));
            newer = new RecovTimer(linkOf(1, 2), timeval{300, 0});
            std::lock_guard<std::mutex> g(recovListLock);
            timerList.push_back(newer);
        }
        return timeval{clockSec.load(), 0};
    });
    t->TimeoutFunc(nullptr);
    // The previous clock refers to this test's local variables and must be replaced before they go
    // out of scope.
    setRecovClock([this] { return timeval{clockSec.load(), 0}; });
    ASSERT_NE(newer, nullptr);
    {
        std::lock_guard<std::mutex> g(recovListLock);
        ASSERT_EQ(timerList.size(), 1u);
        EXPECT_EQ(timerList.front(), newer);
    }
    // One retired timer, although both the cancel and the end of the callback dealt with it.
    // Retiring it twice would free it twice.
    EXPECT_EQ(retiredTimerCount(), 1u);
    freeRetiredTimers();
    EXPECT_EQ(retiredTimerCount(), 0u);
}

TEST_F(LinkUp, DisabledBoardDoesNothing)
{
    WorkArea wa;
    Link d;
    // Frame 1 cage 1 is the board of the link below; the entry is added directly, without causing
    // a flood.
    d.frame = 1;
    d.cage = 1;
    wa.disabledLinks.push_back(d);
    fileError(wa, linkOf(1, 2), 17, true);
    EXPECT_EQ(linkUp(wa, linkOf(1, 2)), 0);
    // The error list stays, unlike in the other link-up cases, because the handler stops before
    // touching it.
    EXPECT_EQ(wa.locList.size(), 1u);
    EXPECT_TRUE(sent(ROUTE_MSGQ, TK_SWITCHLINKUP).empty());
    EXPECT_NE(logText().find("Frame 1 Cage 1 link is disabled. Will not reset errors."), std::string::npos);
}

}  // namespace
