// Route downloads cut off against the simulator, on the 8+4 plane with
// eight CECs and its table writes slowed a few ms so that the faults land
// inside the download: a stop, a kill, service-processor bounces, a lost
// write, refused writes. Whatever cut the download off, once the daemon (or
// the one started after it) is quiet every adapter delivers every route,
// every window the CECs granted was ended, and an adapter shows INITIALIZED
// only with its tables.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

constexpr int kCecs = 8;

enum class Cut { Sigint, Sigkill, Stall, Bounce, FiveBounces, LostWriteThenBounce, RefusedThenClearAndBounce };

struct Row {
    const char* name;
    bool booting;  // the CECs boot under the daemon; else they are started
    Cut cut;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string fabric(bool booting)
{
    const std::string path = std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb8-isb4-cecs.fab";
    return booting ? bootingCecsFabric(path) : startedCecsFabric(path);
}

class InterruptedDownload : public ::testing::TestWithParam<Row> {
protected:
    // Every table write answered after 3 ms, and lost requests expire after
    // two seconds.
    static constexpr const char* kSlowWrites = "fault csp:6/8/19 answer delay=3";

    void SetUp() override
    {
        const Row& row = GetParam();
        f.reset(new FabricRun(fabric(row.booting), "1 1 8", [&](FabricRun& r) {
            writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), "KAVU_APP_TIMEOUT=2\nROUTE_BURST_SECONDS=1\n");
            // A fault given before the slow writes wins over them.
            std::vector<std::string> faults;
            if (row.cut == Cut::LostWriteThenBounce) faults.push_back("fault csp:6/8/19/4 drop count=1 vport=0x201");
            if (row.cut == Cut::RefusedThenClearAndBounce)
                faults.push_back("fault csp:6/8/19/5 status status=3 vport=0x201");
            faults.push_back(kSlowWrites);
            for (const std::string& l : faults) EXPECT_EQ(r.sim.cmd(l).compare(0, 2, "ok"), 0) << l;
        }));
        ASSERT_TRUE(f->sim.ready) << f->sim.proc->err();
    }
    void sim(const std::string& line) { ASSERT_EQ(f->sim.cmd(line).compare(0, 2, "ok"), 0) << line; }
    void bounce(const std::string& vport)
    {
        sim("vport down " + vport);
        sim("vport up " + vport);
    }
    // The route manager's route-table writes have started: at least `n`.
    bool downloading(int n)
    {
        return waitFor([&] { return f->sim.count("csp:6/8/19/05") >= n; }, seconds(120));
    }
    void restart()
    {
        f->tkrd = startTkrd(f->root, f->sim.port, f->root.at("/tmp/work"), {},
                            {{"TKR_EXT_PORT", std::to_string(f->extPort)}});
    }
    // Each adapter's four alternatives to each of the 64 adapters arrive,
    // walked in the tables the adapters route by (a booting CEC's load its
    // flash tables at the IPL).
    bool everyRouteDelivered(std::string& walk)
    {
        walk = f->sim.cmd("query routes");
        return countOf(walk, " delivered=256 looping=0 uncabled=0 down=0 ") == 64;
    }
    // Started, window closed, and every window granted ended.
    bool windowEnded(const std::string& cec, std::string& q)
    {
        q = f->sim.cmd("query cec " + cec);
        return q.find("sysinfo=0xe0") != std::string::npos && q.find("window=closed") != std::string::npos &&
               simField(q, "grants=") > 0 && simField(q, "ends=") >= simField(q, "grants=");
    }
    // One bound for the whole end state: a row whose downloads never finish
    // fails within it, with every CEC's state, instead of waiting it out
    // again for each CEC.
    void expectEveryAdapterWithItsTables()
    {
        const auto deadline = std::chrono::steady_clock::now() + seconds(300);
        const auto left = [&] {
            const auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return std::max(l, std::chrono::milliseconds(100));
        };
        std::string walk;
        EXPECT_TRUE(waitFor([&] { return everyRouteDelivered(walk); }, left()))
            << walk.substr(0, 3000) << "\n" << f->tail("TKR_Route.log") << f->initTail();
        for (int k = 1; k <= kCecs; ++k) {
            const std::string cec = "cec" + std::to_string(k);
            SCOPED_TRACE(cec);
            // Every path-valid word holds the topology once the CEC is quiet:
            // a window closed between two late downloads is not the end.
            // And the adapter is INITIALIZED (7).
            const std::string all = "ok 0800000008000000080000000800000008000000080000000800000008000000";
            std::string q, flags;
            EXPECT_TRUE(waitFor([&] {
                if (!windowEnded(cec, q)) return false;
                flags = f->sim.cmd("query cec " + cec + " table=3 offset=112 count=32");
                return flags == all;
            }, left())) << q;
            EXPECT_EQ(flags, all) << cec;
            std::vector<std::string> st;
            EXPECT_TRUE(waitFor([&] {
                st = f->adapterStatuses(101, k);
                return st == std::vector<std::string>(8, "7");
            }, left()));
            EXPECT_EQ(st, std::vector<std::string>(8, "7"));
        }
    }
    std::unique_ptr<FabricRun> f;
};

TEST_P(InterruptedDownload, EveryAdapterEndsUpWithItsTables)
{
    const Row& row = GetParam();
    switch (row.cut) {
    case Cut::Sigint:
        ASSERT_TRUE(downloading(200)) << f->tail("TKR_Route.log");
        ASSERT_EQ(f->stop(), 0) << f->tkrd->err();
        // Booting CECs' windows are ended mid-download; the stop says
        // which adapters it leaves without tables.
        if (row.booting) {
            EXPECT_NE(readFile(f->log("TKR_Comm.log")).find("SMAs left without route tables:"), std::string::npos);
        }
        restart();
        break;
    case Cut::Sigkill:
        ASSERT_TRUE(downloading(200)) << f->tail("TKR_Route.log");
        f->tkrd->signal(SIGKILL);
        ASSERT_EQ(f->tkrd->wait(seconds(30)), 128 + SIGKILL);
        restart();
        break;
    case Cut::Stall: {
        // The hardware server answers no table write for longer than the
        // requests' lifetime: those in the stall expire.
        ASSERT_TRUE(downloading(200)) << f->tail("TKR_Route.log");
        const auto expired = [&] { return countOf(readFile(f->log("TKR_Comm.log")), "Timed out MSG#"); };
        const size_t before = expired();
        sim("fault clear");
        sim("fault csp:6/8/19 drop");
        ASSERT_TRUE(waitFor([&] { return expired() > before; }, seconds(60))) << f->tail("TKR_Comm.log");
        sim("fault clear");
        sim(kSlowWrites);
        break;
    }
    case Cut::Bounce:
        ASSERT_TRUE(downloading(200)) << f->tail("TKR_Route.log");
        bounce("0x201");
        break;
    case Cut::FiveBounces:
        // From the first route-table open on: the bounces span cec1's
        // whole download.
        ASSERT_TRUE(waitFor([&] { return f->sim.count("csp:1/8/1c/05") > 0; }, seconds(120)))
            << f->tail("TKR_Route.log");
        for (int i = 0; i < 5; ++i) {
            bounce("0x201");
            // The bounces' pace is the fault itself, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        break;
    case Cut::LostWriteThenBounce:
        // The bring-up's init-table writes of all CECs are out, cec1's first
        // one never answered.
        ASSERT_TRUE(waitFor([&] { return f->sim.count("csp:6/8/19/04") >= 2 * kCecs; }, seconds(120)))
            << f->initTail();
        bounce("0x201");
        break;
    case Cut::RefusedThenClearAndBounce: {
        // cec1's route writes refused: the download ends failed and the
        // window with it; the CEC then boots.
        std::string q;
        ASSERT_TRUE(waitFor([&] { return windowEnded("cec1", q); }, seconds(180))) << q << f->tail("TKR_Route.log");
        sim("fault clear");
        sim(kSlowWrites);
        bounce("0x201");
        break;
    }
    }
    expectEveryAdapterWithItsTables();
    EXPECT_EQ(f->stop(), 0) << f->tkrd->err();
}

const Row kRows[] = {
    {"SigintBooting", true, Cut::Sigint},
    {"SigintStarted", false, Cut::Sigint},
    {"SigkillBooting", true, Cut::Sigkill},
    {"SigkillStarted", false, Cut::Sigkill},
    {"StallBooting", true, Cut::Stall},
    {"StallStarted", false, Cut::Stall},
    {"BounceStarted", false, Cut::Bounce},
    {"BounceBooting", true, Cut::Bounce},
    {"FiveBouncesBooting", true, Cut::FiveBounces},
    {"FiveBouncesStarted", false, Cut::FiveBounces},
    {"LostWriteThenBounceBooting", true, Cut::LostWriteThenBounce},
    {"LostWriteThenBounceStarted", false, Cut::LostWriteThenBounce},
    {"RefusedWritesThenClearAndBounceBooting", true, Cut::RefusedThenClearAndBounce},
    {"RefusedWritesThenClearAndBounceStarted", false, Cut::RefusedThenClearAndBounce},
};

INSTANTIATE_TEST_SUITE_P(Rows, InterruptedDownload, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
