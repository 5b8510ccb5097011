// A fabric of switch boards and started CECs against the simulator, from the
// daemon's start to OPERATIONAL: two node boards, each its own plane, and
// two CECs whose even adapters reach the first board and odd adapters the
// second, so that the adapters' votes make one network of two planes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::string startedCecs(const std::string& fabric, const std::string& absent = "")
{
    return startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + fabric, absent);
}

// The lines of a table dump that start with `prefix`.
std::vector<std::string> dumpLines(const std::string& path, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : readLines(path))
        if (l.find(prefix) != std::string::npos) out.push_back(l);
    return out;
}

TEST(CecFabric, TwoBoardsTwoCecsReachOperationalWithOneNetworkOfTwoPlanes)
{
    FabricRun f(startedCecs("dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("All Link Info received\n")) << f.initLog().substr(0, 4000);
    // Every adapter position voted twice (once per CEC) for its board's plane.
    // The daemon may pass OPERATIONAL before any CEC is known, and a CEC that
    // comes late under load is counted by a later identification: wait for
    // the one that counts both and for the end of its step (the dumps below).
    std::string init, missing;
    EXPECT_TRUE(waitFor([&] {
        init = f.initLog();
        missing.clear();
        size_t last = 0;
        for (int chip = 0; chip < 8; ++chip) {
            const size_t at = init.find("For adapter chip " + std::to_string(chip) + ", winning  plane = " +
                                        std::to_string(1 + chip % 2) + " with a vote count of 2\n");
            if (at == std::string::npos)
                missing += " " + std::to_string(chip);
            else
                last = std::max(last, at);
        }
        return missing.empty() && init.find("rc from idNetworks: 0\n", last) != std::string::npos;
    }, seconds(120)))
        << "chips without two votes:" << missing << "\n" << f.initTail();
    // Network 1: logical plane 0 the even adapters' plane, 1 the odd ones'.
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4036 NetTopoInfo 1 0 1 0"));
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4036 NetTopoInfo 1 1 1 0"));
    EXPECT_TRUE(f.initHas("rc from idNetworks: 0\n"));
    // Both boards' location ids are rewritten and their initialisation ends.
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4032 SwtInitEnd 1 1"));
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4032 SwtInitEnd 1 3"));
    // ... on the chips: network 1, the board's plane, its frame, cage, chip.
    std::string wrong;
    auto locidsWritten = [&] {
        wrong.clear();
        for (int b = 0; b < 2; ++b)
            for (int chip = 0; chip < 8; ++chip) {
                const std::string want = std::string(b ? "ok 0x3000103" : "ok 0x2000101") + std::to_string(chip);
                const std::string q = f.sim.cmd("query reg frame=1 cage=" + std::to_string(1 + 2 * b) +
                                                " chip=" + std::to_string(chip) + " addr=0x34");
                if (q.rfind(want, 0) != 0)
                    wrong += "board " + std::to_string(b) + " chip " + std::to_string(chip) + ": " + q + "\n";
            }
        return wrong.empty();
    };
    EXPECT_TRUE(waitFor(locidsWritten, std::chrono::seconds(30))) << wrong;

    ASSERT_TRUE(fileExists(f.log("IDNWK.lnk_tab")));
    ASSERT_TRUE(fileExists(f.log("PROCESS_SMAS.dev_tab")));
    // Each adapter in the database, in network 1 and its plane, with its
    // cable to the switch port and its partner on port 1.
    const std::string links = f.log("PROCESS_SMAS.lnk_tab");
    for (int cage = 1; cage <= 2; ++cage)
        for (int chip = 0; chip < 8; ++chip) {
            SCOPED_TRACE("f101-" + std::to_string(cage) + " chip " + std::to_string(chip));
            const std::string me = " n1 p" + std::to_string(chip % 2) + " t1 f101 c" + std::to_string(cage) + " s" +
                                   std::to_string(chip) + " ";
            // Dumped before the tables are written: INITIALIZED comes with their commit.
            EXPECT_EQ(dumpLines(f.log("PROCESS_SMAS.dev_tab"), me + "POWERED_ON(3)").size(), 1u);
            const std::string sw = " t0 f1 c" + std::to_string(chip % 2 ? 3 : 1) + " s" + std::to_string(4 + chip / 2) +
                                   " " + std::to_string(2 * (cage - 1) + chip % 2) + " |";
            const std::string partner =
                " t1 f101 c" + std::to_string(cage) + " s" + std::to_string(chip ^ 1) + " 1 |";
            auto port0 = dumpLines(links, me + "0 -> ");
            auto port1 = dumpLines(links, me + "1 -> ");
            ASSERT_EQ(port0.size(), 1u);
            ASSERT_EQ(port1.size(), 1u);
            EXPECT_NE(port0[0].find(sw), std::string::npos) << port0[0];
            EXPECT_NE(port0[0].find("INITIALIZED(7)"), std::string::npos) << port0[0];
            EXPECT_NE(port1[0].find(partner), std::string::npos) << port1[0];
        }

    // The service processors hold what the window work wrote: the valid
    // flags (table 3: the bring-up's, then the route manager's valid words
    // of each adapter it downloads) and the adapter init table (table 4)
    // committed.
    for (const char* cec : {"cec1", "cec2"}) {
        SCOPED_TRACE(cec);
        std::string q;
        ASSERT_TRUE(waitFor([&] {
            q = f.sim.cmd(std::string("query cec ") + cec);
            return q.find("window=closed") != std::string::npos;
        }, std::chrono::seconds(60)))
            << q;
        EXPECT_NE(q.find(" flaglid=1 regslid=1 commits=3:"), std::string::npos) << q;
        EXPECT_NE(q.find(",4:"), std::string::npos) << q;
    }
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// An adapter that shows up in a CEC that is already running: the service
// processor's SMA-configured event alone changes nothing for a running CEC;
// once the service processor is announced again its link information holds
// the adapter, which has no scratchpad entry yet, and the adapter alone is
// brought in (configuration, its init-table block, event 4040).
TEST(CecFabric, LateAdapterOfARunningCecIsBroughtIn)
{
    FabricRun f(startedCecs("dual-plane.fab", "adapter cec=cec2 chip=7"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initLog().substr(0, 4000);
    // The fifteen adapters there are brought in, one window each; then the
    // CECs are done.
    ASSERT_TRUE(waitFor([&] { return f.addedAdapters().size() == 15; }, seconds(60))) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return f.sim.cmd("query cec cec2").find("window=closed") != std::string::npos; },
                        seconds(60)));
    // f101-2 adapter 7 in network 1, plane 1.
    const std::string late = "QjSystemEventLog 4040 AddNewSMA " + std::to_string(0x31065027u) + " 1 1\n";
    EXPECT_EQ(readFile(f.log("notary.log")).find(late), std::string::npos);

    ASSERT_EQ(f.sim.cmd("cec cec2 adapter 7 present event").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(f.initHas("TKR_Init::main: cecstate 6, ignoring AC_SMACONFIGURED\n"));
    ASSERT_EQ(f.sim.cmd("vport down 0x202").compare(0, 2, "ok"), 0);
    ASSERT_EQ(f.sim.cmd("vport up 0x202").compare(0, 2, "ok"), 0);

    EXPECT_TRUE(f.initHas("   schedule SMA event to Make It So for f101-2 sma 7\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("bringInNewSMAs: f101-2 sma 7\n"));
    EXPECT_TRUE(waitForText(f.log("notary.log"), late, seconds(60)));
    // Its block of the adapter init table is committed and its window given back.
    std::string q;
    EXPECT_TRUE(waitFor([&] {
        q = f.sim.cmd("query cec cec2");
        return q.find("present=0xff") != std::string::npos && q.find("window=closed") != std::string::npos &&
               q.find(",4:9,") != std::string::npos;
    }, seconds(60)))
        << q;
    // Every adapter was brought in once: the others kept their scratchpad
    // entries over the new announcement.
    const auto added = f.addedAdapters();
    EXPECT_EQ(added.size(), 16u);
    for (const auto& a : added) EXPECT_EQ(a.second, 1) << a.first;
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// Two CECs that boot while the daemon runs, through their service
// processors' events: adapters configured, download begin and end, IPL
// ready. Their adapters are configured by the init table in the one boot
// window; none is reported as added to a running CEC.
TEST(CecFabric, BootingCecsAreBroughtUpInTheirBootWindow)
{
    FabricRun f(readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_EQ(bootCecsByEvents(f.sim, f.log("TKR_Init.log"), {"cec1", "cec2"}), "") << f.initTail();
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4036 NetTopoInfo 1 0 1 0"));
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4036 NetTopoInfo 1 1 1 0"));
    for (const char* cec : {"cec1", "cec2"}) {
        SCOPED_TRACE(cec);
        std::string q;
        EXPECT_TRUE(waitFor([&] {
            q = f.sim.cmd(std::string("query cec ") + cec);
            return q.find("sysinfo=0xe0 ") != std::string::npos && q.find("window=closed") != std::string::npos;
        }, seconds(60)))
            << q;
        EXPECT_NE(q.find(" grants=1 "), std::string::npos) << q;
        // Table 3 also holds the route manager's valid words (its own
        // commits, and tables 5 and 6, are the route download tests').
        EXPECT_NE(q.find(" flaglid=1 regslid=1 commits=3:"), std::string::npos) << q;
        EXPECT_NE(q.find(",4:1,"), std::string::npos) << q;
        EXPECT_NE(q.find(",7:1"), std::string::npos) << q;
    }
    EXPECT_TRUE(f.addedAdapters().empty());
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
