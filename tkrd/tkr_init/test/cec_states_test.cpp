/*
 * Tests the registry of CECs and the download window that its users share by count. The registry
 * is static and common to all handles, so the fixture empties it around each test, and some tests
 * write CecData directly to plant a state. A window is begun, granted or refused by a reply, and
 * ended; each step returns the remaining use count or a negative code. Uses also carry a
 * generation, so one taken before the count was dropped cannot be given back later. The last test
 * runs handles on several threads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "CecStates.h"
#include "InitLog.h"
#include "TestLoc.h"

namespace {

using S = CecStates;

// The chip may default to 0 because the registry tells CECs apart by frame and cage alone.
loc_id_t cec(unsigned frame, unsigned cage, unsigned chip = 0) { return lumotest::testLoc(frame, cage, chip, SMA); }

class CecRegistry : public ::testing::Test {
protected:
    void SetUp() override { CecStates::clearAll(); }
    void TearDown() override { CecStates::clearAll(); }
    // A registered CEC in the given state and use count.
    loc_id_t at(S::cec_state_t st, int uses = 0)
    {
        loc_id_t l = cec(3, 1);
        cs.addCec(l);
        cs.changeCecState(l, st);
        // Raised directly, since beginWindow() would also move the state: IPL_READY, for one,
        // would become PENDING_WINDOW_RESPONSE.
        for (int i = 0; i < uses; ++i) CecStates::CecData[cs.getCecIndex(l)].use_count++;
        return l;
    }
    S cs;
};

TEST_F(CecRegistry, RegistrationAndLookups)
{
    // Starts at something other than UNKNOWN, so the check below proves that a failed lookup
    // overwrites it.
    S::cec_state_t st = S::IPL_READY;
    EXPECT_EQ(cs.getCecState(cec(9, 9), st), 0);
    EXPECT_EQ(st, S::UNKNOWN);
    EXPECT_STREQ(cs.CecStateStr(cec(9, 9)), "");
    EXPECT_TRUE(cs.allCecsOff());  // none registered
    EXPECT_EQ(cs.getWindowUseCount(cec(9, 9)), -99);
    EXPECT_EQ(cs.setCecPowered(cec(9, 9), true), -99);

    cs.addCec(cec(3, 1, 0));
    cs.addCec(cec(3, 1, 5));  // the same CEC through another adapter
    cs.addCec(cec(3, 2));
    ASSERT_EQ(CecStates::CecData.size(), 2u);
    // Chip and resource type both differ from what was registered, and the CEC is still found.
    EXPECT_TRUE(cs.inCecMap(lumotest::testLoc(3, 2, 7, NSB)));
    EXPECT_STREQ(cs.CecStateStr(cec(3, 1)), "Unknown");
    EXPECT_FALSE(cs.allCecsOff());
    // Passing true marks the CEC as powered off; allCecsOff() holds only once both CECs are
    // marked.
    EXPECT_EQ(cs.setCecPowered(cec(3, 1), true), 0);
    EXPECT_TRUE(cs.wasCecPoweredOff(cec(3, 1)));
    EXPECT_EQ(cs.setCecPowered(cec(3, 2), true), 0);
    EXPECT_TRUE(cs.allCecsOff());

    // Levels, and the listing that shows only IPL_READY CECs.
    cs.changePendingLevel(cec(3, 1), "L2");
    cs.changeUcodeLevel(cec(3, 2), "L1");
    // Without a level argument the pending one, "L2", becomes the current level.
    cs.changeUcodeLevel(cec(3, 1));
    EXPECT_EQ(cs.getUcodeLevel(cec(3, 1)), "L2");
    cs.changeCecState(cec(3, 1), S::IPL_READY);
    // An open window after IPL is not IPL_READY, so cage 2 stays out of the listing and one row
    // remains.
    cs.changeCecState(cec(3, 2), S::IPL_DOWNLOAD);
    std::list<ucodeInfo> rows;
    EXPECT_EQ(cs.listUcodeLevel(rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().cage, 1);
    EXPECT_EQ(rows.front().timestamp, "L2");
}

TEST_F(CecRegistry, DisplayNames)
{
    // Indexed by the numeric value of cec_state_t, so the order must follow the enum.
    const char* names[] = {"Unknown", "Pre-IPL", "Smas Configured",
                           "Waiting for DownloadWindow Response during CEC boot", "IPL Download Window Open",
                           "Tables Locked", "IPL Ready", "Waiting for DownloadWindow Response after CEC boot",
                           "Post-IPL Download Window Open"};
    for (int v = 0; v <= 8; ++v) {
        at(S::cec_state_t(v));
        EXPECT_STREQ(cs.CecStateStr(cec(3, 1)), names[v]) << v;
    }
    // The two window states are easily confused: 4 is the window during boot, 8 the one after IPL.
    EXPECT_EQ(int(S::DOWNLOAD), 4);
    EXPECT_EQ(int(S::IPL_DOWNLOAD), 8);
}

// Begin, grant, refuse and end of the download window.
TEST_F(CecRegistry, WindowTransitions)
{
    struct Case {
        const char* what;
        S::cec_state_t from;
        int uses;
        int op;  // 0 beginWindow, 111/112 windowResponse with status, -1 endWindow
        unsigned char status;
        // The use count left after the call, or -98 for an end without a user and -99 for an
        // unknown CEC or reply type.
        int result;
        S::cec_state_t to;
        int usesAfter;
    };
    // Statuses 0 and 18 both grant. A refusal drops all uses at once: 3 uses with status 5 go to
    // 0, and the state falls back to IPL_READY, or to TABLES_LOCKED during boot. Giving back one
    // of 2 uses leaves the state alone; the 112 reply is what moves it.
    const Case cases[] = {
        {"begin while configured", S::SMAS_CONFIGD, 0, 0, 0, 1, S::WINDOW_WAIT, 1},
        {"second begin", S::WINDOW_WAIT, 1, 0, 0, 2, S::WINDOW_WAIT, 2},
        {"begin after IPL", S::IPL_READY, 0, 0, 0, 1, S::PENDING_WINDOW_RESPONSE, 1},
        {"begin in another state", S::TABLES_LOCKED, 0, 0, 0, 1, S::TABLES_LOCKED, 1},
        {"granted during boot", S::WINDOW_WAIT, 1, 111, 0, 1, S::DOWNLOAD, 1},
        {"already in the window", S::PENDING_WINDOW_RESPONSE, 2, 111, 18, 2, S::IPL_DOWNLOAD, 2},
        {"refused after IPL", S::PENDING_WINDOW_RESPONSE, 3, 111, 5, 0, S::IPL_READY, 0},
        {"refused during boot", S::WINDOW_WAIT, 1, 111, 7, 0, S::TABLES_LOCKED, 0},
        {"end reply after IPL", S::IPL_DOWNLOAD, 1, 112, 0, 1, S::IPL_READY, 1},
        {"end reply during boot", S::DOWNLOAD, 0, 112, 0, 0, S::TABLES_LOCKED, 0},
        {"unknown reply type", S::DOWNLOAD, 2, 113, 0, -99, S::DOWNLOAD, 2},
        {"end with users", S::DOWNLOAD, 2, -1, 0, 1, S::DOWNLOAD, 1},
        {"end without user", S::IPL_READY, 0, -1, 0, -98, S::IPL_READY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // at() adds to the use count instead of setting it, so each row starts from an empty
        // registry.
        CecStates::clearAll();
        loc_id_t l = at(c.from, c.uses);
        int rc = c.op == 0 ? cs.beginWindow(l) : c.op < 0 ? cs.endWindow(l) : cs.windowResponse(l, c.op, c.status);
        EXPECT_EQ(rc, c.result);
        S::cec_state_t st;
        cs.getCecState(l, st);
        EXPECT_EQ(st, c.to);
        EXPECT_EQ(cs.getWindowUseCount(l), c.usesAfter);
    }
    EXPECT_EQ(cs.beginWindow(cec(7, 7)), -99);
    EXPECT_EQ(cs.endWindow(cec(7, 7)), -99);
    EXPECT_EQ(cs.windowResponse(cec(7, 7), 111, 0), -99);
}

// Once the window is closed, giving back the last use moves the state on,
// whatever the use count.
TEST_F(CecRegistry, EndAfterTheWindowClosed)
{
    loc_id_t l = at(S::WINDOW_WAIT, 1);
    EXPECT_EQ(cs.windowResponse(l, 111, 0), 1);
    // Planted by hand: window closed with one use still counted. The first endWindow() takes 1 to
    // 0 and moves the state to TABLES_LOCKED; the second finds no use and returns -98.
    CecStates::CecData[0].state = S::DOWNLOAD;
    CecStates::CecData[0].window_state = S::WINDOW_CLOSED;
    EXPECT_EQ(cs.endWindow(l), 0);
    EXPECT_EQ(cs.endWindow(l), -98);
    EXPECT_EQ(CecStates::CecData[0].use_count, 0);
    EXPECT_EQ(CecStates::CecData[0].state, S::TABLES_LOCKED);

    std::string text;
    initTraceCapture = &text;
    // The count is already 0 here, yet endWindow() must still bring the state to IPL_READY.
    cs.changeCecState(l, S::IPL_DOWNLOAD);
    cs.endWindow(l);
    // The capture pointer is global and text is local, so it must be cleared before the test
    // returns.
    initTraceCapture = nullptr;
    EXPECT_EQ(CecStates::CecData[0].state, S::IPL_READY);
    EXPECT_NE(text.find("CecStates::endWindow: for f3-1 new state IPL Ready - pid "), std::string::npos) << text;
}

// A handle made on another thread while one holds the registry neither
// blocks nor resets the lock.
// Every drop of the count (a reset, a refused window, the exit road) voids
// the uses taken before it: their give-back changes nothing, a later
// holder's is counted, and a use handed over before the drop is not there
// to be taken by its receiver.
TEST_F(CecRegistry, UsesTakenBeforeADropAreNotGivenBack)
{
    const struct {
        const char* name;
        std::function<void(S&, loc_id_t)> drop;
    } drops[] = {
        {"reset", [](S& s, loc_id_t l) { s.resetWindowUseCount(l); }},
        {"refused window", [](S& s, loc_id_t l) { s.windowResponse(l, 111, 5); }},
        {"exit road", [](S&, loc_id_t) {
             // takeOpenWindows() works on the whole registry, so neither handle nor location is
             // needed.
             std::vector<loc_id_t> v;
             S::takeOpenWindows(v);
         }},
    };
    for (const auto& d : drops) {
        SCOPED_TRACE(d.name);
        CecStates::clearAll();
        const loc_id_t l = at(S::IPL_READY);
        unsigned oldGen = 0, newGen = 0, handed = 0;
        EXPECT_EQ(cs.beginWindow(l, &oldGen), 1);
        // Adds a second use meant for a receiver, who claims it with takeHandedOver() and learns
        // the generation needed to give it back.
        EXPECT_EQ(cs.handOverWindow(l), 2);
        d.drop(cs, l);
        EXPECT_EQ(cs.getWindowUseCount(l), 0);
        EXPECT_FALSE(cs.takeHandedOver(l, handed));
        EXPECT_EQ(cs.beginWindow(l, &newGen), 1);
        EXPECT_NE(newGen, oldGen);
        // The stale generation is turned away, and the count of 1 belonging to the new holder
        // survives.
        EXPECT_EQ(cs.endWindow(l, oldGen), S::NO_USER);
        EXPECT_EQ(cs.getWindowUseCount(l), 1);
        EXPECT_EQ(cs.handOverWindow(l), 2);
        ASSERT_TRUE(cs.takeHandedOver(l, handed));
        EXPECT_EQ(handed, newGen);
        EXPECT_FALSE(cs.takeHandedOver(l, handed));   // once
        // Own use plus handed-over use make 2, so the ends count 1, then 0, then NO_USER.
        EXPECT_EQ(cs.endWindow(l, handed), 1);
        EXPECT_EQ(cs.endWindow(l, newGen), 0);
        EXPECT_EQ(cs.endWindow(l, newGen), S::NO_USER);
    }
    // A holder's uses: one of a later generation voids those held before.
    WindowUses h;
    h.add(4);
    h.add(4);
    EXPECT_EQ(h.uses, 2);
    h.add(5);
    EXPECT_EQ(h.uses, 1);
    EXPECT_EQ(h.gen, 5u);
    // A late use of an older generation is ignored, leaving both count and generation as they
    // were.
    h.add(4);
    EXPECT_EQ(h.uses, 1);
    EXPECT_EQ(h.gen, 5u);
}

TEST_F(CecRegistry, HandlesOnOtherThreads)
{
    cs.addCec(cec(1, 1));
    pthread_mutex_lock(&CecStates::CecStatesMut);
    std::thread t([] { CecStates other; (void)other; });
    // If the constructor took the mutex held here, this join would never return.
    t.join();
    EXPECT_EQ(pthread_mutex_unlock(&CecStates::CecStatesMut), 0);
    std::vector<std::thread> users;
    for (int i = 0; i < 4; ++i)
        users.emplace_back([] {
            CecStates h;
            for (int k = 0; k < 200; ++k) {
                // Each thread pairs 200 begins with 200 ends, so a lost update would leave the
                // final count off 0. The addCec() between them grows the registry while other
                // threads look up their CEC.
                h.beginWindow(cec(1, 1));
                h.addCec(cec(2, unsigned(k % 5)));
                h.endWindow(cec(1, 1));
            }
        });
    for (auto& u : users) u.join();
    EXPECT_EQ(cs.getWindowUseCount(cec(1, 1)), 0);
    // CEC 1/1 plus cages 0 to 4 of frame 2; racing adds of the same cage must not create
    // duplicates.
    EXPECT_EQ(CecStates::CecData.size(), 6u);
}

}  // namespace
