// Routes that follow a switch link: on an 8+4 plane with eight booting CECs,
// after the full download, a cable between a node board and an intermediate
// board is pulled in palsim. Within the burst wait the adapters' preferred
// routes avoid it and still reach every adapter, for a small part of the
// bytes of the full download; once the cable is back the path tables are
// the ideal ones again. The reroute also outlives a CEC's re-IPL between
// the pull and the plug. The burst's quiet and the link-up timer are
// shortened through "kavuconfig.def".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

constexpr int kCecs = 8;
constexpr int kBurstSeconds = 2;

// The bytes written into the route and path tables of every CEC (files 5,
// 6 and the adapters' own 0x8005, 0x8006).
long tableBytes(const FabricRun& f)
{
    long sum = 0;
    for (int c = 1; c <= kCecs; ++c) {
        std::istringstream in(f.sim.cmd("query cec cec" + std::to_string(c) + " written"));
        std::string tok;
        while (in >> tok) {
            const size_t colon = tok.find(':');
            if (colon == std::string::npos) continue;
            const long id = std::stol(tok.substr(0, colon));
            if (id == 5 || id == 6 || id == 0x8005 || id == 0x8006) sum += std::stol(tok.substr(colon + 1));
        }
    }
    return sum;
}

// The path words the adapters hold: per CEC and adapter the 128 words of
// the plane's endpoints in 0x8006.
std::string heldPaths(const FabricRun& f)
{
    std::string all;
    for (int c = 1; c <= kCecs; ++c)
        for (int chip = 0; chip < 8; ++chip)
            all += f.sim.cmd("query cec cec" + std::to_string(c) + " table=32774 offset=" +
                             std::to_string(chip * 8192) + " count=1024") +
                   "\n";
    return all;
}

// The walk of the preferred alternatives, per source adapter. (Each adapter
// also holds routes to the endpoint ids of the empty ports: those count as
// wrong and are left out.)
struct Walk {
    std::string text;
    int clean = 0;      // adapters with no preferred route into a pulled cable or astray, every adapter reached
    int allIdeal = 0;   // ... and all four alternatives to each of the 64 adapters preferred and delivered
};

Walk preferredWalk(const FabricRun& f)
{
    Walk w;
    w.text = f.sim.cmd("query routes table=0x8005 preferred=1");
    std::istringstream in(w.text);
    std::string tok;
    std::map<std::string, long> v;
    auto finish = [&] {
        if (v.empty()) return;
        const bool clean = v["looping"] == 0 && v["uncabled"] == 0 && v["down"] == 0 && v["unreached"] == 0;
        w.clean += clean;
        w.allIdeal += clean && v["delivered"] == 256;
        v.clear();
    };
    while (in >> tok) {
        const size_t eq = tok.find('=');
        if (eq == std::string::npos) {
            finish();
            continue;
        }
        v[tok.substr(0, eq)] = std::stol(tok.substr(eq + 1));
    }
    finish();
    return w;
}

// The 8+4 plane with eight booting CECs, the burst's quiet and the
// recovery's link-up timer shortened.
std::unique_ptr<FabricRun> eightCecs()
{
    return std::make_unique<FabricRun>(
        bootingCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb8-isb4-cecs.fab"), "1 1 8",
        [](FabricRun& r) {
            writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"),
                      "ROUTE_BURST_SECONDS=" + std::to_string(kBurstSeconds) + "\nRECOV_TIMER_SECONDS=2\n");
        });
}

// True once every CEC's boot download is done, its window ended, and the
// link-ups of the bring-up have stopped reaching the route manager for two
// bursts' quiet.
::testing::AssertionResult settled(FabricRun& f)
{
    const std::string routeLog = f.log("TKR_Route.log");
    if (!waitForText(routeLog, " Success SMAs=64  DB errors=0  CSP errors=0  Total Locs=64", seconds(180)))
        return ::testing::AssertionFailure() << "no full download\n" << f.tail("TKR_Route.log");
    for (int c = 1; c <= kCecs; ++c) {
        const std::string cec = "cec" + std::to_string(c);
        std::string q;
        if (!waitFor([&] {
                q = f.sim.cmd("query cec " + cec);
                return q.find("window=closed") != std::string::npos && q.find(" ends=1 ") != std::string::npos;
            }, seconds(60)))
            return ::testing::AssertionFailure() << cec << " " << q;
    }
    size_t events = 0;
    auto changed = std::chrono::steady_clock::now();
    if (!waitFor([&] {
            const size_t n = countOf(readFile(routeLog), "Routing received cmd: TK_SWITCHLINK");
            const auto now = std::chrono::steady_clock::now();
            if (n != events) {
                events = n;
                changed = now;
            }
            return now - changed > seconds(2 * kBurstSeconds + 1);
        }, seconds(120)))
        return ::testing::AssertionFailure() << "the link events did not stop";
    return ::testing::AssertionSuccess();
}

TEST(SwitchLinkRoutes, PulledCableIsAvoidedAndTheIdealRoutesComeBack)
{
    std::unique_ptr<FabricRun> run = eightCecs();
    FabricRun& f = *run;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    const std::string routeLog = f.log("TKR_Route.log");
    ASSERT_TRUE(settled(f));
    const long fullBytes = tableBytes(f);
    const std::string ideal = heldPaths(f);
    Walk before = preferredWalk(f);
    ASSERT_EQ(before.allIdeal, 64) << before.text.substr(0, 2000);

    // The cable from node board f1-9 chip 0 port 0 to intermediate board
    // f1-5 chip 0 port 2. The chip reports the lost link as a link
    // synchronisation failure; the recovery disables both ends and tells the
    // route manager.
    const size_t logAtPull = readFile(routeLog).size();
    ASSERT_EQ(f.sim.cmd("cable pull 1/9/0/0"), "ok 1/5/0/2");
    ASSERT_EQ(f.sim.cmd("swerr frame=1 cage=9 chip=0 rows=6:0").substr(0, 2), "ok");
    const auto pulled = std::chrono::steady_clock::now();
    auto sincePull = [&] { return readFile(routeLog).substr(logAtPull); };
    ASSERT_TRUE(waitFor([&] { return countOf(sincePull(), "Routing received cmd: TK_SWITCHLINKDOWN") == 2; },
                        seconds(60)))
        << f.tail("TKR_Recov.log");
    // Both ends in one burst: one pass of the model.
    Walk after;
    const bool avoided = waitFor([&] {
        after = preferredWalk(f);
        return after.clean == 64 && after.allIdeal < 64;
    }, seconds(60));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pulled).count();
    ASSERT_TRUE(avoided) << after.text.substr(0, 3000) << "\n" << f.tail("TKR_Route.log");
    const std::string rl = sincePull();
    EXPECT_EQ(countOf(rl, "handleLinkStatusChange - Link status: "), 2u);
    EXPECT_EQ(countOf(rl, "SwitchLinkEvent - Network number is: "), 1u);
    // The routes themselves are unchanged: walked whole, some of them
    // cross the pulled cable.
    const std::string all = f.sim.cmd("query routes table=0x8005");
    EXPECT_LT(countOf(all, " down=0 "), 64u) << all.substr(0, 2000);
    // Every window the reroute opened is ended again.
    for (int c = 1; c <= kCecs; ++c) {
        std::string q;
        EXPECT_TRUE(waitFor([&] {
            q = f.sim.cmd("query cec cec" + std::to_string(c));
            return q.find("window=closed") != std::string::npos;
        }, seconds(30)))
            << q;
    }
    const long downBytes = tableBytes(f) - fullBytes;
    EXPECT_GT(downBytes, 0);
    EXPECT_LT(downBytes * 20, fullBytes) << downBytes << " of " << fullBytes;
    EXPECT_EQ(rl.find("Outside Update Window"), std::string::npos);

    // The cable back: once the link-up timer ran out both ends come up, and
    // the adapters hold the ideal path tables again.
    ASSERT_EQ(f.sim.cmd("cable plug 1/9/0/0"), "ok 1/5/0/2");
    const long beforeUp = tableBytes(f);
    ASSERT_TRUE(waitFor([&] { return countOf(sincePull(), "Routing received cmd: TK_SWITCHLINKUP") == 2; },
                        seconds(90)))
        << f.tail("TKR_Recov.log");
    EXPECT_TRUE(waitFor([&] { return heldPaths(f) == ideal; }, seconds(60))) << f.tail("TKR_Route.log");
    Walk back = preferredWalk(f);
    EXPECT_EQ(back.allIdeal, 64) << back.text.substr(0, 2000);
    const long upBytes = tableBytes(f) - beforeUp;
    std::printf("figures: full download %ld bytes of route and path tables; link down %ld bytes (%.2f %%), "
                "preferred routes clean %.1f s after the pull (burst quiet %d s); link back %ld bytes (%.2f %%)\n",
                fullBytes, downBytes, 100.0 * double(downBytes) / double(fullBytes), took, kBurstSeconds, upBytes,
                100.0 * double(upBytes) / double(fullBytes));
    EXPECT_LT(upBytes * 20, fullBytes);
    // No link event of the bring-up found the route manager without its
    // endpoints.
    EXPECT_EQ(readFile(f.log("notary.log")).find("Bad endpoint number"), std::string::npos);
    EXPECT_EQ(readFile(routeLog).find("SwitchLinkEvent. No GenIdeal"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// The reroute outlives a re-IPL: the adapters load their tables from
// flash at IPL, so flash must hold what was rerouted. After the pull and
// its reroute cec1 reboots; the cable comes back after its IPL (its
// adapters' preferred routes still avoid the pulled cable until then) or
// while it reboots. Either way every adapter, cec1's too, holds the ideal
// path tables in the end.
void rerouteAcrossAReIpl(bool plugWhileRebooting)
{
    std::unique_ptr<FabricRun> run = eightCecs();
    FabricRun& f = *run;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    const std::string routeLog = f.log("TKR_Route.log");
    const std::string recovLog = f.log("TKR_Recov.log");
    ASSERT_TRUE(settled(f));
    const std::string ideal = heldPaths(f);
    ASSERT_EQ(preferredWalk(f).allIdeal, 64);

    const size_t logAtPull = readFile(routeLog).size();
    auto sincePull = [&] { return readFile(routeLog).substr(logAtPull); };
    const std::string ack = "QMV ACKed Switch Chip Attention Packet";
    const size_t acked = countOf(readFile(recovLog), ack);
    ASSERT_EQ(f.sim.cmd("cable pull 1/9/0/0"), "ok 1/5/0/2");
    Walk w;
    ASSERT_TRUE(waitFor([&] {
        w = preferredWalk(f);
        return w.clean == 64 && w.allIdeal < 64;
    }, seconds(60)))
        << w.text.substr(0, 3000) << "\n" << f.tail("TKR_Route.log");
    // Both ends' link-sync attentions handled, every window of the reroute
    // ended.
    ASSERT_TRUE(waitFor([&] { return countOf(readFile(recovLog), ack) >= acked + 2; }, seconds(60)))
        << f.tail("TKR_Recov.log");
    std::string q;
    for (int c = 1; c <= kCecs; ++c)
        ASSERT_TRUE(waitFor([&] { return everyWindowEnded(q = f.sim.cmd("query cec cec" + std::to_string(c))); },
                            seconds(60)))
            << q;

    auto plugBack = [&] {
        ASSERT_EQ(f.sim.cmd("cable plug 1/9/0/0"), "ok 1/5/0/2");
        ASSERT_TRUE(waitFor([&] { return countOf(sincePull(), "Routing received cmd: TK_SWITCHLINKUP") >= 2; },
                            seconds(90)))
            << f.tail("TKR_Recov.log");
    };
    // cec1 reboots: its download window, then (the CEC boots on its own
    // once the window is ended) download end and IPL ready, which loads
    // the adapters from flash.
    const int ends = simField(f.sim.cmd("query cec cec1"), "ends=");
    ASSERT_EQ(f.sim.cmd("async csp cec=cec1 alert=8").compare(0, 2, "ok"), 0);
    if (plugWhileRebooting) plugBack();
    if (::testing::Test::HasFatalFailure()) return;
    for (int alert : {1, 5})
        ASSERT_EQ(f.sim.cmd("async csp cec=cec1 alert=" + std::to_string(alert)).compare(0, 2, "ok"), 0) << alert;
    ASSERT_TRUE(waitFor([&] {
        q = f.sim.cmd("query cec cec1");
        return q.find("sysinfo=0xe0") != std::string::npos && simField(q, "ends=") > ends;
    }, seconds(60)))
        << q << "\n" << f.tail("TKR_Route.log");
    if (!plugWhileRebooting) {
        ASSERT_TRUE(waitFor([&] {
            w = preferredWalk(f);
            return w.clean == 64;
        }, seconds(60)))
            << w.text.substr(0, 3000) << "\n" << f.tail("TKR_Route.log");
        EXPECT_LT(w.allIdeal, 64);
        plugBack();
        if (::testing::Test::HasFatalFailure()) return;
    }

    EXPECT_TRUE(waitFor([&] { return heldPaths(f) == ideal; }, seconds(60))) << f.tail("TKR_Route.log");
    w = preferredWalk(f);
    EXPECT_EQ(w.allIdeal, 64) << w.text.substr(0, 3000);
    for (int c = 1; c <= kCecs; ++c)
        EXPECT_TRUE(waitFor([&] { return everyWindowEnded(q = f.sim.cmd("query cec cec" + std::to_string(c))); },
                            seconds(60)))
            << q;
    const std::string rl = sincePull();
    // The end the timer is on may decide at once as well as its timer: two or four.
    EXPECT_GE(countOf(rl, "Routing received cmd: TK_SWITCHLINKUP"), 2u);
    EXPECT_EQ(readFile(routeLog).find("Outside Update Window"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

TEST(SwitchLinkRoutes, RerouteSurvivesAReIplAndTheIdealRoutesComeBack)
{
    for (bool plugWhileRebooting : {false, true}) {
        SCOPED_TRACE(plugWhileRebooting ? "cable back while cec1 reboots" : "cable back after cec1's IPL");
        rerouteAcrossAReIpl(plugWhileRebooting);
    }
}

}  // namespace
