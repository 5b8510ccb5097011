// A late adapter of a running CEC under faults, against the simulator: the
// fabric reaches OPERATIONAL without adapter 7 of cec2, which then comes in
// (made present, its service processor announced again) while its table
// writes fail. Whatever fails, the adapter's window is ended, and an adapter
// whose init table was not written gets no routes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// The fabric of two started CECs on two planes with adapter 7 of cec2 not
// there yet, up to OPERATIONAL with the other fifteen adapters in and
// cec2's window ended; a request never answered expires after a second
// when `quickExpiry`.
struct LateRun {
    explicit LateRun(bool quickExpiry = true)
        : f(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab", "adapter cec=cec2 chip=7"),
            "1 2 1", [&](FabricRun& r) {
                if (quickExpiry) writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), "KAVU_APP_TIMEOUT=1\n");
            })
    {
    }
    std::string cec2() { return f.sim.cmd("query cec cec2"); }
    // cec2's window is closed and every window it granted since `grants`
    // (at least one more) was ended.
    bool windowsEnded(int grants, std::string& q)
    {
        q = cec2();
        return q.find("window=closed") != std::string::npos && simField(q, "grants=") > grants &&
               simField(q, "ends=") >= simField(q, "grants=");
    }
    // Up to OPERATIONAL with the fifteen adapters' tables written; false
    // on the way.
    bool up()
    {
        if (!f.sim.ready || !f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) return false;
        const std::string tally = " Success SMAs=15  DB errors=0  CSP errors=0  Total Locs=0  Recabled=0  Smalinkup=15";
        if (!waitForText(f.log("TKR_Route.log"), tally, seconds(120))) return false;
        std::string q;
        return waitFor([&] { return windowsEnded(0, q); }, seconds(60));
    }
    // Adapter 7 of cec2 made present, and the service processor announced
    // again so that its link information shows it.
    bool bringIn()
    {
        return f.sim.cmd("cec cec2 adapter 7 present event").compare(0, 2, "ok") == 0 &&
               f.sim.cmd("vport down 0x202").compare(0, 2, "ok") == 0 &&
               f.sim.cmd("vport up 0x202").compare(0, 2, "ok") == 0;
    }
    int times(const std::string& log, const std::string& text) { return int(countOf(readFile(f.log(log)), text)); }
    FabricRun f;
};

// f101-2 adapter 7 in network 1, plane 1.
const std::string kAdded = "QjSystemEventLog 4040 AddNewSMA " + std::to_string(0x31065027u) + " 1 1";

// The route manager's writes of the late adapter's tables answered with an
// error: its download ends failed and gives back the window use it held,
// so the CEC's window is ended.
TEST(LateAdapterFaults, FailedRouteManagerWritesEndTheWindow)
{
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"route table writes", "csp:6/8/19/5 status status=5"},
        {"route table close", "csp:6/8/1b/5 status status=5"},
        // The last replies of the download are good ones.
        {"valid words", "csp:6/8/19/3 status status=5"},
        {"valid words never answered", "csp:6/8/19/3 drop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LateRun r;
        ASSERT_TRUE(r.up()) << r.cec2() << "\n" << r.f.initTail();
        const int grants = simField(r.cec2(), "grants=");
        ASSERT_EQ(r.f.sim.cmd(std::string("fault ") + c.fault).compare(0, 2, "ok"), 0);
        ASSERT_TRUE(r.bringIn());
        ASSERT_TRUE(r.f.eventLogged(kAdded)) << r.f.initTail();
        // The route manager downloaded it, and a write failed.
        EXPECT_TRUE(waitFor([&] { return r.times("TKR_Route.log", "SmaLinkUp: epId=") == 16; }, seconds(60)))
            << r.f.tail("TKR_Route.log");
        std::string q;
        EXPECT_TRUE(waitFor([&] { return r.windowsEnded(grants, q); }, seconds(90)))
            << q << "\n" << r.f.tail("TKR_Route.log");
        EXPECT_TRUE(waitForText(r.f.log("TKR_Route.log"), " Smalinkup=16\n", seconds(30))) << r.f.tail("TKR_Route.log");
        EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
    }
}

// The late adapter's block of the adapter init table not written (its write
// or its close answered with an error): the adapter is logged and shown
// failed, the route manager is not asked for its routes, and its window is
// ended.
TEST(LateAdapterFaults, FailedInitTableGetsNoRoutes)
{
    const char* const faults[] = {"csp:6/8/19 status status=5", "csp:6/8/19/4 status status=5",
                                  "csp:6/8/1b/4 status status=5", "csp:1/8/1c/4 drop"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        LateRun r;
        ASSERT_TRUE(r.up()) << r.cec2() << "\n" << r.f.initTail();
        const int grants = simField(r.cec2(), "grants=");
        ASSERT_EQ(r.f.sim.cmd(std::string("fault ") + fault).compare(0, 2, "ok"), 0);
        ASSERT_TRUE(r.bringIn());
        ASSERT_TRUE(r.f.eventLogged(kAdded)) << r.f.initTail();
        EXPECT_TRUE(r.f.initHas("SMAEvent::TableCloseResp: the adapter init table failed for f101-2, adapters not "
                                "initialized: 7\n"))
            << r.f.initTail();
        std::string q;
        EXPECT_TRUE(waitFor([&] { return r.windowsEnded(grants, q); }, seconds(90))) << q << "\n" << r.f.initTail();
        std::vector<std::string> st;
        EXPECT_TRUE(waitFor(
            [&] {
                st = r.f.adapterStatuses(101, 2);
                return st.size() == 8 && st[7] == "8";  // INITIALIZATION_FAILED
            },
            seconds(30)))
            << ::testing::PrintToString(st);
        EXPECT_EQ(r.times("TKR_Init.log", "Enqueue TK_SMALINKUP"), 15) << r.f.initTail();
        EXPECT_EQ(r.times("TKR_Route.log", "SmaLinkUp: epId="), 15);
        EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
    }
}

}  // namespace

namespace {

// The number of requests of `key` palsim received, once it is above
// `than`; false when it stays there.
bool moreRequests(FabricRun& f, const std::string& key, int than)
{
    return waitFor([&] { return f.sim.count(key) > than; }, seconds(60));
}

// cec2's service processor goes away and comes back while the route manager
// waits for the reply of a late adapter's valid-word write, which holds its
// use of the window: the use dies with the window's count, and the new
// bring-up's window is ended all the same.
TEST(WindowBounce, ServiceProcessorBackDuringALateAdaptersDownload)
{
    LateRun r(false);
    ASSERT_TRUE(r.up()) << r.cec2() << "\n" << r.f.initTail();
    const int grants = simField(r.cec2(), "grants=");
    const int words = r.f.sim.count("csp:6/8/19/05");
    ASSERT_EQ(r.f.sim.cmd("fault csp:6/8/19/5 answer delay=3000 vport=0x202 count=1").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(r.bringIn());
    ASSERT_TRUE(moreRequests(r.f, "csp:6/8/19/05", words)) << r.f.tail("TKR_Route.log");
    // The new bring-up's window is granted late: the old download's reply
    // comes while the new bring-up holds its use.
    ASSERT_EQ(r.f.sim.cmd("fault csp:1/7/51 answer delay=8000 vport=0x202 count=1").compare(0, 2, "ok"), 0);
    ASSERT_EQ(r.f.sim.cmd("vport down 0x202").compare(0, 2, "ok"), 0);
    ASSERT_EQ(r.f.sim.cmd("vport up 0x202").compare(0, 2, "ok"), 0);
    std::string q;
    EXPECT_TRUE(waitFor([&] { return r.windowsEnded(grants, q); }, seconds(90)))
        << q << "\n" << r.f.tail("TKR_Route.log");
    EXPECT_TRUE(r.f.eventLogged(kAdded)) << r.f.initTail();
    EXPECT_EQ(readFile(r.f.log("TKR_Route.log")).find("Outside Update Window"), std::string::npos);
    EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
}

}  // namespace

namespace {

// cec2's service processor goes away and comes back in the middle of its
// bring-up, while the route manager writes one of its adapters' tables
// (the first route-table write waits `delay` ms for its reply): the CEC is
// brought up again, all sixteen adapters come in (those not brought in
// before are not taken as configured), and every window opened is ended.
TEST(WindowBounce, ServiceProcessorBackInTheMiddleOfItsBringUp)
{
    for (const char* delay : {"3000"}) {
        SCOPED_TRACE(delay);
        FabricRun f(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1",
                    [&](FabricRun& r) {
                        ASSERT_EQ(r.sim.cmd(std::string("fault csp:6/8/19/5 answer delay=") + delay +
                                            " vport=0x202 count=1")
                                      .compare(0, 2, "ok"),
                                  0);
                    });
        ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
        ASSERT_TRUE(moreRequests(f, "csp:6/8/19/05", 0)) << f.tail("TKR_Route.log");
        ASSERT_EQ(f.sim.cmd("vport down 0x202").compare(0, 2, "ok"), 0);
        ASSERT_EQ(f.sim.cmd("vport up 0x202").compare(0, 2, "ok"), 0);
        EXPECT_TRUE(waitFor([&] { return f.addedAdapters().size() == 16; }, seconds(90))) << f.initTail();
        for (const char* cec : {"cec1", "cec2"}) {
            std::string q;
            EXPECT_TRUE(waitFor(
                [&] {
                    q = f.sim.cmd(std::string("query cec ") + cec);
                    return q.find("window=closed") != std::string::npos && simField(q, "ends=") >= simField(q, "grants=");
                },
                seconds(90)))
                << cec << ": " << q;
        }
        EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
    }
}

}  // namespace

namespace {

// A begin-download answered after the request's lifetime: the service
// processor opened the window, the daemon counts it failed; the window is
// ended all the same.
TEST(WindowBounce, BeginDownloadAnsweredTooLateIsEnded)
{
    LateRun r;
    ASSERT_TRUE(r.up()) << r.cec2() << "\n" << r.f.initTail();
    const int grants = simField(r.cec2(), "grants=");
    ASSERT_EQ(r.f.sim.cmd("fault csp:1/7/51 answer delay=8000 vport=0x202").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(r.bringIn());
    std::string q;
    EXPECT_TRUE(waitFor([&] { return r.windowsEnded(grants, q); }, seconds(90))) << q << "\n" << r.f.initTail();
    EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
}

}  // namespace
