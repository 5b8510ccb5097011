// Adapter events on a running fabric against the simulator: after the boot
// downloads of two CECs, a recabled adapter gets its tables again and every
// other adapter its route deltas, so every route is still delivered, and a
// CEC booting afterwards leaves switch power-on handled; a route
// parity error in one adapter has its one entry copied again from flash and
// the recovery task gets its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

class BootedRun : public DaemonRun {
public:
    BootedRun() : DaemonRun(bootingCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1") {}
    std::string routeLog() const { return readFile(log("TKR_Route.log")); }
    std::string routeTail() const { return tail("TKR_Route.log", 8000); }
    // Both CECs booted with every adapter's tables, the windows ended.
    bool booted()
    {
        for (const char* cec : {"cec1", "cec2"})
            if (!waitFor([&] {
                    const std::string q = sim.cmd(std::string("query cec ") + cec);
                    return q.find("sysinfo=0xe0") != std::string::npos && q.find("window=closed") != std::string::npos;
                }, seconds(120)))
                return false;
        return waitForText(log("TKR_Route.log"), " Success SMAs=16  DB errors=0  CSP errors=0  Total Locs=16",
                           seconds(60));
    }
    // Every adapter's 32 routes (four to each adapter of its plane)
    // delivered by the words of table `table` (the other words go to
    // endpoint ids no adapter holds).
    bool allDelivered(const char* table, std::string& walk)
    {
        walk = sim.cmd(std::string("query routes table=") + table);
        for (int cage = 1; cage <= 2; ++cage)
            for (int chip = 0; chip < 8; ++chip) {
                const std::string me = " 101-" + std::to_string(cage) + ":" + std::to_string(chip) +
                                       " delivered=32 looping=0 uncabled=0 down=0 ";
                if (walk.find(me) == std::string::npos) return false;
            }
        return true;
    }
    // The 8 bytes of entry `index` of subtable `sub` in adapter `chip`'s
    // route table `table` of cec1, in hex.
    std::string entry(const char* table, int chip, int sub, int index)
    {
        return sim.cmd(std::string("query cec cec1 table=") + table + " offset=" +
                       std::to_string(chip * 0x8000 + sub * 8192 + 8 * index) + " count=8");
    }
};

// cec1's adapter 0 moves from switch port 1/1/4/0 to the free 1/1/4/1: its
// switch connection number goes from 0 to 1 while its endpoint id stays.
TEST(RouteAdapterEvents, RecabledAdapterGetsItsTablesAndTheOthersTheirDeltas)
{
    BootedRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.booted()) << f.routeTail();
    std::string walk;
    ASSERT_TRUE(f.allDelivered("5", walk)) << walk;
    const std::string before = f.sim.cmd("query cec cec1");

    ASSERT_EQ(f.sim.cmd("cable pull 1/1/4/0"), "ok cec1:0/0");
    ASSERT_EQ(f.sim.cmd("cable plug 1/1/4/0 at=1/1/4/1"), "ok cec1:0/0");
    ASSERT_TRUE(f.initHas(" old_scn 0 new_scn 1\n")) << f.initTail();
    // The adapter's route table and path table are rebuilt and written at
    // once, and complete.
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), "SmaRecable - Route table magic number is", seconds(60)))
        << f.routeTail();
    EXPECT_TRUE(waitForText(f.log("TKR_Route.log"), "pathMPflagsBcast - RECABLE Complete.", seconds(60)))
        << f.routeTail();
    // Routes towards it (endpoint id 0) changed for the seven other adapters
    // of its plane: each gets its deltas, and each finishes them.
    EXPECT_TRUE(waitFor([&] { return countOf(f.routeLog(), "trackDeltas. Finished with EP: 0\n") == 7; }, seconds(60)))
        << f.routeTail();
    // Afterwards every route of every adapter is delivered again, by the
    // flash tables and by the tables the adapters hold.
    EXPECT_TRUE(waitFor([&] { return f.allDelivered("5", walk); }, seconds(60))) << walk << "\n" << f.routeTail();
    EXPECT_TRUE(waitFor([&] { return f.allDelivered("0x8005", walk); }, seconds(60))) << walk;
    // Everything was written inside windows that were ended.
    EXPECT_TRUE(waitFor([&] { return f.sim.cmd("query cec cec1").find("window=closed") != std::string::npos; },
                        seconds(60)));
    const std::string rl = f.routeLog();
    EXPECT_EQ(rl.find("Outside Update Window"), std::string::npos);
    EXPECT_EQ(rl.find("SmaRecable - Cannot perform downloads"), std::string::npos);
    EXPECT_NE(before, f.sim.cmd("query cec cec1"));

    // The recable ended on its CEC: cec2 boots again, and after its download
    // a switch board's power-on is still handled, not postponed behind it.
    for (int alert : {8, 1, 5})
        ASSERT_EQ(f.sim.cmd("async csp cec=cec2 alert=" + std::to_string(alert)).compare(0, 2, "ok"), 0) << alert;
    std::string q;
    ASSERT_TRUE(waitFor([&] {
        q = f.sim.cmd("query cec cec2");
        return q.find("window=closed") != std::string::npos && q.find(" ends=1 ") == std::string::npos;
    }, seconds(60)))
        << q << "\n" << f.routeTail();
    for (int alert : {6, 7})
        ASSERT_EQ(f.sim.cmd("async csp cec=cec2 alert=" + std::to_string(alert)).compare(0, 2, "ok"), 0) << alert;
    // A power-on that comes while a download of the route manager runs is
    // dropped by design: wait until the work of cec2's IPL is done, its
    // window closed and the route log unchanged for half a second.
    size_t lastSize = 0;
    auto lastChange = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] {
        const std::string rl = f.routeLog();
        const auto now = std::chrono::steady_clock::now();
        if (rl.size() != lastSize) {
            lastSize = rl.size();
            lastChange = now;
            return false;
        }
        const size_t at = rl.rfind("setNewTopology - ");
        return at != std::string::npos && rl.compare(at, 21, "setNewTopology - TRUE") == 0 &&
               f.sim.cmd("query cec cec2").find("window=closed") != std::string::npos &&
               now - lastChange >= std::chrono::milliseconds(500);
    }, seconds(60)))
        << f.routeTail();
    const std::string boardUp = "Switch board INITIALIZED - deleting SwitchInit object for network ";
    const size_t upsBefore = countOf(f.initLog(), boardUp);
    ASSERT_EQ(f.sim.cmd("power frame=1 cage=3 state=0xE0").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(f.initHas("for SWITCHPOWEROFF for f1-3\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("power frame=1 cage=3 state=0xF0").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(waitFor([&] { return countOf(f.initLog(), boardUp) > upsBefore; }, seconds(60))) << f.initTail();
    EXPECT_EQ(f.initLog().find("postpone handling switch power-on"), std::string::npos);
    // Every window either CEC was granted is ended.
    for (const char* cec : {"cec1", "cec2"})
        EXPECT_TRUE(waitFor([&] {
            q = f.sim.cmd(std::string("query cec ") + cec);
            return everyWindowEnded(q);
        }, seconds(60)))
            << cec << " " << q;
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// Entry 5 of subtable 1 of cec1's adapter 2 is spoilt in the adapter; the
// service processor reports the parity error. The route manager copies that
// entry from flash, and the recovery task has its answer before its reply
// wait (30 s) runs out. An index past the fabric's endpoint count (32) is
// refused: nothing is copied.
TEST(RouteAdapterEvents, RouteParityErrorIsMendedFromFlashAndAnswered)
{
    BootedRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.booted()) << f.routeTail();
    const std::string recovLog = f.log("TKR_Recov.log");
    ASSERT_TRUE(waitForText(recovLog, "main: Device DB ready.", seconds(60)));
    const std::string good = f.entry("0x8005", 2, 1, 5);
    ASSERT_EQ(good.compare(0, 3, "ok "), 0) << good;
    ASSERT_EQ(good, f.entry("5", 2, 1, 5));

    ASSERT_EQ(f.sim.cmd("cec cec1 parity chip=2 table=1 index=5 seq=0x51").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(waitForText(recovLog, "QMV ACKed CSP async message with 0x0051.", seconds(60)))
        << f.tail("TKR_Recov.log", 6000);
    std::string log = readFile(recovLog);
    EXPECT_NE(log.find("processRoutingError: Route table index 0x5 "), std::string::npos) << log;
    EXPECT_NE(log.find("FN_SMAROUTEPARITYERR message sent to Routing."), std::string::npos);
    EXPECT_EQ(log.find("processRoutingError: SCOM Reply rc"), std::string::npos) << f.tail("TKR_Recov.log", 6000);
    EXPECT_EQ(log.find("Routing Reply received"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return f.entry("0x8005", 2, 1, 5) == good; }, seconds(30)))
        << f.entry("0x8005", 2, 1, 5) << " " << good;
    std::string rl = f.routeLog();
    EXPECT_NE(rl.find("SmaRouteParityErr - updating subtable 1 from Flash"), std::string::npos) << f.routeTail();
    EXPECT_NE(rl.find("SmaRouteParityErr. Requeuing msg"), std::string::npos);

    const std::string opens = f.sim.cmd("query count csp:1/8/1c");
    const std::string spoilt = f.entry("0x8005", 2, 0, 600);
    ASSERT_EQ(f.sim.cmd("cec cec1 parity chip=2 table=0 index=600 seq=0x52").compare(0, 2, "ok"), 0);
    ASSERT_NE(f.entry("0x8005", 2, 0, 600), spoilt);
    EXPECT_TRUE(waitForText(f.log("TKR_Route.log"), "SmaRouteParityErr - index: 600 greater than NumTotalEndPts: 32",
                            seconds(60)))
        << f.routeTail();
    EXPECT_EQ(f.sim.cmd("query count csp:1/8/1c"), opens);
    rl = f.routeLog();
    EXPECT_EQ(countOf(rl, "SmaRouteParityErr. Requeuing msg"), 1u);
    EXPECT_EQ(rl.find("Outside Update Window"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
