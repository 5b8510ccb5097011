// Route downloads end to end against the simulator: the two-plane fabric's
// CECs boot, the bring-up writes their adapter init tables, and the route
// manager writes every adapter's route table, path table and valid words
// inside the boot window, which is then ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// The fabric with every CEC booting on its own.
std::string bootingCecs(const std::string& fabric)
{
    return bootingCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + fabric);
}

class RouteRun : public DaemonRun {
public:
    RouteRun(const std::string& fabricText, const std::string& intended,
             const std::function<void(FabricRun&)>& beforeStart = {})
        : DaemonRun(fabricText, intended, beforeStart)
    {
    }
    std::string routeLog() const { return readFile(log("TKR_Route.log")); }
    std::string tail(const std::string& name) const { return DaemonRun::tail(name, 6000); }
};

int occurrences(const std::string& text, const std::string& what) { return int(countOf(text, what)); }

// The 32-bit word at byte `at` of a "query cec NAME table=3" answer
// (hex of the table from byte 0), least significant byte first.
unsigned flagWord(const std::string& q, size_t at)
{
    const std::string hex = q.substr(3);
    unsigned v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | unsigned(std::stoul(hex.substr(2 * (at + size_t(b)), 2), nullptr, 16));
    return v;
}

// Every adapter's route and path valid words (table 3) hold the topology
// (1 for 16 endpoints a plane, 8 for 128).
void expectValidWords(FabricRun& f, const std::string& cec, unsigned topology = 1)
{
    const std::string flags = f.sim.cmd("query cec " + cec + " table=3");
    ASSERT_EQ(flags.compare(0, 3, "ok "), 0) << flags;
    for (unsigned c = 0; c < 8; ++c) {
        EXPECT_EQ(flagWord(flags, 48 + 4 * c), topology) << cec << " route word " << c;
        EXPECT_EQ(flagWord(flags, 112 + 4 * c), topology) << cec << " path word " << c;
    }
}

// `palctl query routes` on the two-plane fabric: each adapter's four
// alternatives to each of the eight adapters of its plane are delivered.
void expectEveryRouteDelivered(FabricRun& f)
{
    const std::string walk = f.sim.cmd("query routes");
    ASSERT_EQ(walk.compare(0, 2, "ok"), 0) << walk;
    for (int cage = 1; cage <= 2; ++cage)
        for (int chip = 0; chip < 8; ++chip) {
            const std::string me =
                " 101-" + std::to_string(cage) + ":" + std::to_string(chip) + " delivered=32 looping=0 uncabled=0 down=0 ";
            EXPECT_NE(walk.find(me), std::string::npos) << me << "\n" << walk;
        }
}

// The CEC is IPL ready and its window closed; `q` its state.
bool bootedAndClosed(FabricRun& f, const std::string& cec, std::string& q)
{
    q = f.sim.cmd("query cec " + cec);
    return q.find("sysinfo=0xe0") != std::string::npos && q.find("window=closed") != std::string::npos;
}

// The CEC's window is closed and every window it granted was ended.
bool windowsEnded(FabricRun& f, const std::string& cec, std::string& q)
{
    q = f.sim.cmd("query cec " + cec);
    const size_t g = q.find(" grants="), a = q.find(" already="), e = q.find(" ends=");
    if (g == std::string::npos || a == std::string::npos || e == std::string::npos) return false;
    return q.find("window=closed") != std::string::npos && std::stoi(q.substr(g + 8)) > 0 &&
           std::stoi(q.substr(e + 6)) >= std::stoi(q.substr(g + 8));
}

TEST(RouteDownload, BootingCecsGetEveryAdaptersTablesInsideTheirBootWindow)
{
    RouteRun f(bootingCecs("dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    // Both CECs boot to IPL ready once their windows are ended.
    for (const char* cec : {"cec1", "cec2"}) {
        SCOPED_TRACE(cec);
        std::string q;
        EXPECT_TRUE(waitFor([&] { return bootedAndClosed(f, cec, q); }, seconds(120)))
            << q << "\n" << f.tail("TKR_Route.log");
        // One window, granted once and ended once; route tables (5), path
        // tables (6): one commit per adapter; valid words (3): the
        // bring-up's flags, the clearing, two per adapter.
        EXPECT_NE(q.find(" grants=1 already=0 refusals=0 ends=1 expiries=0 "), std::string::npos) << q;
        EXPECT_NE(q.find("3:18,"), std::string::npos) << q;
        EXPECT_NE(q.find("5:8,6:8"), std::string::npos) << q;
        expectValidWords(f, cec);
    }
    // The tally counts all sixteen adapters as successes, and no use of a
    // window is left.
    const std::string tally = " Success SMAs=16  DB errors=0  CSP errors=0  Total Locs=16";
    EXPECT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(30))) << f.tail("TKR_Route.log");
    const std::string rl = f.routeLog();
    EXPECT_EQ(occurrences(rl, "pathMPflagsBcast - DOWNLOAD COMPLETED."), 16);
    EXPECT_NE(rl.find("finishCEC - setNewTopology - TRUE"), std::string::npos);
    // Every write of the route manager left before its CEC's window ended:
    // no table request was refused outside the window.
    EXPECT_EQ(rl.find("Outside Update Window"), std::string::npos);
    // The routes the adapters' flash tables hold deliver between the
    // adapters of each plane.
    // Each adapter: its four alternatives to each of the eight adapters of
    // its plane, all delivered (the other words go to endpoint ids no
    // adapter holds).
    expectEveryRouteDelivered(f);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// A daemon started again on CECs whose adapters hold their tables checks
// the paths of every adapter after the IPL against what the adapters hold:
// when nothing changed nothing is written; after one path word of one
// adapter changed in the hardware, a third daemon writes that adapter's path
// table alone, inside a window that is ended.
TEST(RouteDownload, RestartedDaemonChecksThePathsOfAdaptersThatHoldTables)
{
    RouteRun f(bootingCecs("dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    const std::string tally = " Success SMAs=16  DB errors=0  CSP errors=0  Total Locs=16";
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(120))) << f.tail("TKR_Route.log");
    for (const char* cec : {"cec1", "cec2"}) {
        std::string q;
        ASSERT_TRUE(waitFor([&] { return bootedAndClosed(f, cec, q); }, seconds(60))) << q;
    }
    ASSERT_EQ(f.stop(), 0) << f.tkrd->err();

    // Route and path writes of every kind: flash and adapter tables, opens
    // and writes.
    auto tableWrites = [&] {
        int n = 0;
        for (const char* op : {"csp:6/8/19/", "csp:1/8/1c/"})
            for (const char* file : {"05", "06", "8005", "8006"}) n += f.sim.count(std::string(op) + file);
        return n;
    };
    auto commits = [&](const char* cec) {
        const std::string q = f.sim.cmd(std::string("query cec ") + cec);
        return q.substr(q.find(" commits="));
    };
    // One daemon run: all sixteen adapters checked, both windows closed.
    auto checkRun = [&](size_t from, const std::string& grants) {
        f.tkrd = startTkrd(f.root, f.sim.port, f.root.at("/tmp/work"));
        auto run = [&] { return f.routeLog().substr(std::min(from, f.routeLog().size())); };
        EXPECT_TRUE(waitFor([&] { return occurrences(run(), "SmaPathChk: epId=") == 16; }, seconds(120)))
            << run().substr(0, 6000);
        for (const char* cec : {"cec1", "cec2"}) {
            SCOPED_TRACE(cec);
            std::string q;
            EXPECT_TRUE(waitFor([&] {
                q = f.sim.cmd(std::string("query cec ") + cec);
                return q.find("window=closed") != std::string::npos && q.find(grants) != std::string::npos;
            }, seconds(60)))
                << q;
        }
        EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
        const std::string text = run();
        EXPECT_EQ(text.find("SmaNeeds: - SMANEEDSROUTES"), std::string::npos);
        EXPECT_EQ(text.find("Outside Update Window"), std::string::npos);
        return text;
    };

    const int writesBefore = tableWrites();
    const std::string commits1 = commits("cec1"), commits2 = commits("cec2");
    std::string second = checkRun(f.routeLog().size(), " grants=2 ");
    EXPECT_EQ(occurrences(second, "SmaPathChk: Nothing to download"), 16) << second.substr(0, 6000);
    EXPECT_EQ(tableWrites(), writesBefore);
    EXPECT_EQ(commits("cec1"), commits1);
    EXPECT_EQ(commits("cec2"), commits2);

    // Path word of destination 1 in the table of adapter 2 of cec1.
    const std::string at = "table=32774 offset=" + std::to_string(2 * 8192 + 8);
    const std::string word = f.sim.cmd("query cec cec1 " + at + " count=8");
    ASSERT_EQ(word.compare(0, 3, "ok "), 0) << word;
    const std::string changed = word.substr(3, 14) + (word.substr(17, 2) == "ff" ? "00" : "ff");
    ASSERT_EQ(f.sim.cmd("cec cec1 table " + at + " bytes=" + changed), "ok");
    std::string third = checkRun(f.routeLog().size(), " grants=3 ");
    EXPECT_EQ(occurrences(third, "SmaPathChk: Nothing to download"), 15) << third.substr(0, 6000);
    EXPECT_EQ(occurrences(third, "dlPathsToAdapts. QMV, downloading to "), 1);
    EXPECT_NE(third.find("dlPathsToAdapts. QMV, downloading to f101-1-2."), std::string::npos);
    EXPECT_EQ(f.sim.cmd("query cec cec1 " + at + " count=8"), word);
    EXPECT_EQ(commits("cec2"), commits2);
    EXPECT_NE(commits("cec1"), commits1);
    // Only adapter tables of cec1 were written, one open and one write per
    // chunk.
    EXPECT_EQ(f.sim.count("csp:6/8/19/8006"), f.sim.count("csp:1/8/1c/8006"));
    EXPECT_EQ(tableWrites() - writesBefore, 2 * f.sim.count("csp:6/8/19/8006"));
}

// A booting CEC whose service processor refuses the download window holds
// up no other CEC: the other CEC's adapters get every table inside their
// own window, which is ended; the refused CEC is written nothing, and once
// it boots on with its tables locked and grants windows again, its adapters
// get their tables, every route is delivered and every window it grants is
// ended.
TEST(RouteDownload, RefusedBootWindowHoldsUpNoOtherCecAndTheCecGetsItsTablesWhenGranted)
{
    RouteRun f(bootingCecs("dual-plane.fab"), "1 2 1",
               [](FabricRun& r) { ASSERT_EQ(r.sim.cmd("cec cec1 window refuse"), "ok"); });
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    std::string q;
    EXPECT_TRUE(waitFor([&] { return bootedAndClosed(f, "cec2", q) && q.find("5:8,6:8") != std::string::npos; },
                        seconds(120)))
        << q << "\n" << f.tail("TKR_Init.log");
    EXPECT_NE(q.find(" grants=1 already=0 refusals=0 ends=1 "), std::string::npos) << q;
    expectValidWords(f, "cec2");
    q = f.sim.cmd("query cec cec1");
    EXPECT_NE(q.find(" grants=0 already=0 refusals=1 "), std::string::npos) << q;
    EXPECT_NE(q.find("commits=none"), std::string::npos) << q;

    ASSERT_EQ(f.sim.cmd("cec cec1 window grant"), "ok");
    ASSERT_EQ(f.sim.cmd("async csp cec=cec1 alert=6").compare(0, 2, "ok"), 0);
    ASSERT_EQ(f.sim.cmd("async csp cec=cec1 alert=7").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(waitFor([&] {
        q = f.sim.cmd("query cec cec1");
        const size_t g = q.find(" grants="), e = q.find(" ends=");
        return q.find("window=closed") != std::string::npos && q.find(" grants=0 ") == std::string::npos &&
               std::stoi(q.substr(g + 8)) == std::stoi(q.substr(e + 6));
    }, seconds(120)))
        << q;
    // ... and its adapters, brought in as late ones, get their tables: the
    // routes of both CECs are all delivered and nothing failed.
    const std::string tally = " Success SMAs=16  DB errors=0  CSP errors=0  Total Locs=8  Recabled=0  Smalinkup=8";
    EXPECT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(120))) << f.tail("TKR_Route.log");
    EXPECT_TRUE(waitFor([&] { return windowsEnded(f, "cec1", q); }, seconds(60))) << q;
    expectValidWords(f, "cec1");
    expectEveryRouteDelivered(f);
    EXPECT_EQ(f.routeLog().find("Outside Update Window"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// One route-table write refused by a service processor: that adapter alone
// fails (IDEAL_FAILED, with its error texts), its path table is not sent,
// the other fifteen finish, and both windows are still ended; its tables
// are written again at its CEC's next chance.
TEST(RouteDownload, RefusedTableWriteFailsOneAdapterAndTheOthersFinish)
{
    std::string fabric = bootingCecs("dual-plane.fab");
    RouteRun f(fabric, "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_EQ(f.sim.cmd("fault csp:6/8/19/5 status status=3 count=1").compare(0, 2, "ok"), 0);
    // The failed adapter is named, and its tables are written again at its
    // CEC's next chance, as a late adapter's: in the end all sixteen hold
    // them.
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), "retryFailed - Writing the tables again: ", seconds(120)))
        << f.tail("TKR_Route.log");
    const std::string tally = " Success SMAs=16  DB errors=0  CSP errors=0  Total Locs=16  Recabled=0  Smalinkup=1";
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(120))) << f.tail("TKR_Route.log");
    const std::string rl = f.routeLog();
    EXPECT_NE(rl.find("WriteTbl: reply - ERROR from writeRouteTable() error: 7  MSG_REMOTE_ERR_CSP "), std::string::npos);
    EXPECT_NE(rl.find("ERROR. CSP Status: 0x3 - Invalid Data"), std::string::npos);
    EXPECT_NE(rl.find("saveError - First CSP error for this CEC. Calling HCA trace"), std::string::npos);
    EXPECT_NE(rl.find(": tables to be written again"), std::string::npos);
    EXPECT_EQ(occurrences(rl, "pathMPflagsBcast - DOWNLOAD COMPLETED."), 15);
    EXPECT_EQ(occurrences(rl, "pathMPflagsBcast - SMALINKUP Complete."), 1);
    int paths = 0;
    for (const char* cec : {"cec1", "cec2"}) {
        SCOPED_TRACE(cec);
        std::string q;
        EXPECT_TRUE(waitFor([&] {
            q = f.sim.cmd(std::string("query cec ") + cec);
            return everyWindowEnded(q);
        }, seconds(60)))
            << q;
        // A path table committed for each adapter (the retried one's copy
        // into the adapter commits too).
        const int committed = q.find(",6:") != std::string::npos ? std::stoi(q.substr(q.find(",6:") + 3)) : 0;
        EXPECT_GE(committed, 8) << q;
        paths += committed;
    }
    EXPECT_LE(paths, 17);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// Eight CECs of eight adapters on an 8+4 plane: every adapter is
// downloaded, each CEC inside its own window, the CECs side by side. The
// figures of the run are printed for the record.
TEST(RouteDownload, EightCecsOfAnEightPlusFourPlaneDownloadSideBySide)
{
    // The bring-up's switch link-ups reach the route manager during the
    // download, and each burst of them holds it for the burst's quiet: the
    // shortest one keeps that out of the wall time as far as it can.
    RouteRun f(bootingCecs("nsb8-isb4-cecs.fab"), "1 1 8", [](FabricRun& r) {
        writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), "ROUTE_BURST_SECONDS=1\n");
    });
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    // Every table write answered after 2 ms: one CEC's chain of writes then
    // takes at least its count times 2 ms, whatever the machine.
    constexpr double kDelay = 0.002;
    ASSERT_EQ(f.sim.cmd("fault csp:6/8/19 answer delay=2").compare(0, 2, "ok"), 0);
    // From the first route-table open to the last valid-word close: the
    // bring-up's flag write, the clearing and two words per adapter, per CEC.
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0, t1;
    ASSERT_TRUE(waitFor([&] {
        t0 = Clock::now();
        return f.sim.count("csp:1/8/1c/05") > 0;
    }, seconds(120)))
        << f.tail("TKR_Init.log");
    EXPECT_TRUE(waitFor([&] {
        t1 = Clock::now();
        return f.sim.count("csp:6/8/1b/03") >= 8 * (1 + 1 + 16);
    }, seconds(120)))
        << f.tail("TKR_Route.log");
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const std::string tally = " Success SMAs=64  DB errors=0  CSP errors=0  Total Locs=64";
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(60))) << f.tail("TKR_Route.log");
    for (int c = 1; c <= 8; ++c) {
        const std::string cec = "cec" + std::to_string(c);
        SCOPED_TRACE(cec);
        std::string q;
        EXPECT_TRUE(waitFor([&] {
            q = f.sim.cmd("query cec " + cec);
            return q.find("window=closed") != std::string::npos && q.find(" ends=1 ") != std::string::npos;
        }, seconds(60)))
            << q;
        EXPECT_NE(q.find("5:8,6:8"), std::string::npos) << q;
    }
    // Every adapter's four alternatives to each of the 64 adapters arrive.
    const std::string walk = f.sim.cmd("query routes");
    EXPECT_EQ(occurrences(walk, " delivered=256 looping=0 uncabled=0 down=0 "), 64) << walk.substr(0, 2000);
    // The route manager's requests per CEC: the clearing (3) and per adapter
    // 34 + 10 + 6; its writes are the ones that waited.
    const int routeWrites = f.sim.count("csp:6/8/19/05") + f.sim.count("csp:6/8/19/06");
    const int perCec = 3 + 8 * (34 + 10 + 6);
    const int writesPerCec = routeWrites / 8 + 1 + 16;
    const double serialFloor = writesPerCec * kDelay;
    std::printf("figures: wall %.3f s from the first route open to the last valid word; %d requests per CEC, %d of "
                "them delayed writes; floor of one CEC %.3f s; ratio %.2f; bytes per adapter %d\n",
                wall, perCec, writesPerCec, serialFloor, wall / serialFloor, 32 * 1024 + 8 * 1024 + 2 * 4);
    // The CECs download side by side: eight CECs one after the other could not
    // take less than eight floors, however fast the machine; a loaded one only
    // stretches the wall time, so the bound is the serial one itself.
    EXPECT_LT(wall, 8 * serialFloor);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace


// CECs already started when the daemon comes up (empty scratchpads): the
// bring-up brings their adapters in one at a time and hands each to the
// route manager as a late adapter, with a use of the window it opened. Each
// adapter gets its route table, path table and valid words inside a window
// the route manager holds until the last reply, and every window is ended.
TEST(RouteDownload, StartedCecsGetEveryAdaptersTablesAsLateAdapters)
{
    const struct {
        const char* fabric;
        const char* intended;
        int cecs;
        int delivered;   // routes of each adapter: 4 to each adapter of its plane
        unsigned topology;
        int pathCopies;  // commits of an adapter's path-table copy: one per 64 endpoints
    } cases[] = {
        {"dual-plane.fab", "1 2 1", 2, 4 * 8, 1, 1},
        {"nsb8-isb4-cecs.fab", "1 1 8", 8, 4 * 64, 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fabric);
        RouteRun f(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + c.fabric), c.intended);
        ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
        const int n = 8 * c.cecs;
        const std::string tally = " Success SMAs=" + std::to_string(n) +
                                  "  DB errors=0  CSP errors=0  Total Locs=0  Recabled=0  Smalinkup=" + std::to_string(n);
        ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(180))) << f.tail("TKR_Route.log");
        for (int k = 1; k <= c.cecs; ++k) {
            const std::string cec = "cec" + std::to_string(k);
            SCOPED_TRACE(cec);
            std::string q;
            EXPECT_TRUE(waitFor([&] { return windowsEnded(f, cec, q); }, seconds(60))) << q;
            EXPECT_NE(q.find(" refusals=0 "), std::string::npos) << q;
            // Per adapter one commit of its flash path table and those of its
            // copy into the adapter.
            EXPECT_NE(q.find(",6:" + std::to_string(8 * (1 + c.pathCopies)) + ","), std::string::npos) << q;
            EXPECT_NE(q.find(",32774:" + std::to_string(8 * c.pathCopies)), std::string::npos) << q;
            expectValidWords(f, cec, c.topology);
        }
        const std::string rl = f.routeLog();
        EXPECT_EQ(occurrences(rl, "pathMPflagsBcast - SMALINKUP Complete."), n);
        // Every use taken is given back: the handed-over ones once the route
        // manager holds its own, its own with the download's last reply.
        EXPECT_EQ(occurrences(rl, "SmaLinkUp - Cannot Open window"), 0);
        EXPECT_EQ(occurrences(rl, "SmaLinkUp - f101-"), 2 * n);   // each adapter's take and hand-over
        EXPECT_EQ(occurrences(rl, "SmaLinkUp - endWindow() use_count for f101-"), n);
        EXPECT_EQ(rl.find("Outside Update Window"), std::string::npos);
        EXPECT_NE(rl.find("finishCEC - setNewTopology - TRUE"), std::string::npos);
        const std::string walk = f.sim.cmd("query routes");
        const std::string each = " delivered=" + std::to_string(c.delivered) + " looping=0 uncabled=0 down=0 ";
        EXPECT_EQ(occurrences(walk, each), n) << walk.substr(0, 2000);
        EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
    }
}
