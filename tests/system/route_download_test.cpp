// Route downloads end to end against the simulator: the two-plane fabric's
// CECs boot, the bring-up writes their adapter init tables, and the route
// manager writes every adapter's route table, path table and valid words
// inside the boot window, which is then ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// The fabric with every CEC booting on its own: adapters ready and table
// access at the start, and download end and IPL ready pushed when a console
// ends the boot window.
std::string bootingCecs(const std::string& fabric)
{
    std::istringstream in(readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + fabric));
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("cec ", 0) == 0) line += " sysinfo=160 autoboot=1";
        out += line + "\n";
    }
    return out;
}

class RouteRun {
public:
    RouteRun(const std::string& fabricText, const std::string& intended) : sim(root, fabricText)
    {
        if (!sim.ready) return;
        if (!intended.empty()) writeFile(root.at("/opt/lumo/data/tkrSwConfig"), intended + "\n");
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, sim.port, root.at("/tmp/work"));
    }
    std::string log(const std::string& name) const { return root.at("/var/lumo/log/" + name); }
    std::string routeLog() const { return readFile(log("TKR_Route.log")); }
    std::string tail(const std::string& name) const
    {
        std::string l = readFile(log(name));
        return l.size() > 6000 ? l.substr(l.size() - 6000) : l;
    }
    int stop()
    {
        tkrd->signal(SIGINT);
        return tkrd->wait(seconds(90));
    }

    TempRoot root;
    Palsim sim;
    std::unique_ptr<Process> tkrd;
};

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The 32-bit word at byte `at` of a "query cec NAME table=3" answer
// (hex of the table from byte 0), least significant byte first.
unsigned flagWord(const std::string& q, size_t at)
{
    const std::string hex = q.substr(3);
    unsigned v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | unsigned(std::stoul(hex.substr(2 * (at + size_t(b)), 2), nullptr, 16));
    return v;
}

TEST(RouteDownload, BootingCecsGetEveryAdaptersTablesInsideTheirBootWindow)
{
    RouteRun f(bootingCecs("dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    // Both CECs boot to IPL ready once their windows are ended.
    for (const char* cec : {"cec1", "cec2"}) {
        SCOPED_TRACE(cec);
        std::string q;
        EXPECT_TRUE(waitFor([&] {
            q = f.sim.cmd(std::string("query cec ") + cec);
            return q.find("sysinfo=0xe0") != std::string::npos && q.find("window=closed") != std::string::npos;
        }, seconds(120)))
            << q << "\n" << f.tail("TKR_Route.log");
        // One window, granted once and ended once; route tables (5), path
        // tables (6): one commit per adapter; valid words (3): the
        // bring-up's flags, the clearing, two per adapter.
        EXPECT_NE(q.find(" grants=1 already=0 refusals=0 ends=1 expiries=0 "), std::string::npos) << q;
        EXPECT_NE(q.find("3:18,"), std::string::npos) << q;
        EXPECT_NE(q.find("5:8,6:8"), std::string::npos) << q;
        // Every adapter's route and path valid words hold the topology (1).
        const std::string flags = f.sim.cmd(std::string("query cec ") + cec + " table=3");
        ASSERT_EQ(flags.compare(0, 3, "ok "), 0) << flags;
        for (unsigned c = 0; c < 8; ++c) {
            EXPECT_EQ(flagWord(flags, 48 + 4 * c), 1u) << "route word " << c;
            EXPECT_EQ(flagWord(flags, 112 + 4 * c), 1u) << "path word " << c;
        }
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
    const std::string walk = f.sim.cmd("query routes");
    if (walk.find("unknown query") == std::string::npos) {
        EXPECT_EQ(walk.compare(0, 2, "ok"), 0) << walk;
    }
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// Eight CECs of eight adapters on an 8+4 plane: every adapter is
// downloaded, each CEC inside its own window, the CECs side by side. The
// figures of the run are printed for the record.
TEST(RouteDownload, EightCecsOfAnEightPlusFourPlaneDownloadSideBySide)
{
    RouteRun f(bootingCecs("nsb8-isb4-cecs.fab"), "");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    const auto start = std::chrono::steady_clock::now();
    const std::string tally = " Success SMAs=64  DB errors=0  CSP errors=0  Total Locs=64";
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(60)))
        << f.tail("TKR_Route.log") << "\n----\n" << f.tail("TKR_Init.log");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    const int tableRequests = f.sim.count("csp:1/8/1c") + f.sim.count("csp:6/8/19") + f.sim.count("csp:6/8/1b");
    std::printf("figures: from start to the last tally %.1f s; table requests %d (%d per CEC)\n", wall, tableRequests,
                tableRequests / 8);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
