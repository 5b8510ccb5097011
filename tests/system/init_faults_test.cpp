// The bring-up under faults, against the simulator: boards and CECs that
// cannot finish, replies that fail or never come, power events. Whatever
// one part of the fabric does, the rest reaches OPERATIONAL.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::string fabric(const std::string& name) { return std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name; }

const char* kOperational = "TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n";

// A spare board (no riser cabled) beside a cabled one: its riser inventory
// ends its bring-up, and the cabled board and the CEC go on without it.
TEST(InitFaults, UncabledBoardDoesNotHoldBackTheFabric)
{
    const std::string spare = "switch frame=1 cage=3 type=nsb code=0x00030201\n";
    FabricRun f(startedCecsFabric(fabric("nsb1.fab")) + spare, "1 1 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("RiserQueryResp: Riser bytes: 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03\n"))
        << f.initTail();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4032 SwtInitEnd 1 1"));
    EXPECT_EQ(readFile(f.log("notary.log")).find("QjSystemEventLog 4031 SwtInitBeg 1 3"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// Cage power: the status event that powers cage 3 off touches that board
// only, and the board whose power comes back is brought up again.
TEST(InitFaults, BoardPoweredOffAndOnIsBroughtUpAgain)
{
    FabricRun f(switchesOnlyFabric(fabric("nsb2.fab")), "1 1 2");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    const std::string done = "Switch board INITIALIZED - deleting SwitchInit object for network 0 plane 0 f1-3\n";
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    ASSERT_TRUE(f.initHas(done)) << f.initTail();
    ASSERT_EQ(f.sim.cmd("power frame=1 cage=3 state=0xE0").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(f.initHas("TKR_Init::main: log the error for SWITCHPOWEROFF for f1-3\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("power frame=1 cage=3 state=0xF0").compare(0, 2, "ok"), 0);
    auto times = [&](const std::string& text) {
        const std::string l = f.initLog();
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return times(done) == 2; }, seconds(60))) << f.initTail();
    EXPECT_EQ(times("for SWITCHPOWEROFF for f1-1"), 0);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// The bring-up of 24 boards and 16 CECs (two planes of 8+4) keeps the
// Init trace log well within its 20 MB: the listings repeated at every
// step show what changed, so the bring-up's own records stay in the log.
TEST(InitFaults, LargeFabricBringUpStaysWithinTheInitLogLimit)
{
    FabricRun f(startedCecsFabric(fabric("nsb8-isb4-dual.fab")), "1 2 8");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(waitForText(f.log("TKR_Init.log"), kOperational, seconds(300))) << f.initTail();
    // Every adapter brought in.
    EXPECT_TRUE(waitFor([&] { return f.addedAdapters().size() == 128; }, seconds(120))) << f.initTail();
    EXPECT_FALSE(fileExists(f.log("TKR_Init.log.old")));
    EXPECT_LT(readFile(f.log("TKR_Init.log")).size(), size_t(8) << 20);
    EXPECT_NE(f.initLog().find("TKR_Init state change DISCOVERY -> PROCESS_SMAS\n"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// One request type that fails (after the transport's own tries) for the
// first board or CEC that asks: the rest of the fabric reaches OPERATIONAL,
// and what failed is tried again at the next occasion.
struct FaultCase {
    const char* name;
    const char* key;        // palsim's request key
    const char* kind;       // palsim's fault kind
    int boards;             // boards that end INITIALIZED
    size_t adapters;        // adapters brought in (event 4040)
};

void runFault(const FaultCase& c, seconds limit)
{
    SCOPED_TRACE(c.name);
    FabricRun f(startedCecsFabric(fabric("dual-plane.fab")), "1 2 1", [&](FabricRun& r) {
        // A request that is never answered expires after a second.
        writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), "KAVU_APP_TIMEOUT=1\n");
        ASSERT_EQ(r.sim.cmd(std::string("fault ") + c.key + " " + c.kind + " count=1").compare(0, 2, "ok"), 0);
    });
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    EXPECT_TRUE(waitFor([&] { return f.addedAdapters().size() == c.adapters; }, limit)) << f.initTail();
    auto times = [&](const std::string& text) {
        const std::string l = f.initLog();
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return times("Switch board INITIALIZED - deleting SwitchInit object") >= c.boards; },
                        seconds(30)));
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

TEST(InitFaults, OneFailingRequestLeavesTheRestGoingOn)
{
    const FaultCase cases[] = {
        {"power status error", "dca:2/53", "error", 2, 16},
        {"riser inventory error", "dca:2/69", "error", 2, 16},
        {"riser BIST error", "dca:2/42", "error", 2, 16},
        {"JTAG read error", "dca:2/72", "error", 2, 16},
        {"link information error", "csp:1/7/18", "error", 2, 16},
        {"begin download error", "csp:1/7/51", "error", 2, 16},
        {"SCOM error", "csp:1/1/28", "error", 2, 16},
        {"event registration write error", "csp:6/1/46", "error", 2, 16},
    };
    for (const FaultCase& c : cases) runFault(c, seconds(60));
}

// The CEC whose system information failed is explored again when the
// transport retries its crashed vports (90 s), and brought up then.
TEST(InitFaults, FailedSystemInformationIsTriedAgainSlow)
{
    const FaultCase cases[] = {
        {"system information error", "csp:1/1/50", "error", 2, 16},
    };
    for (const FaultCase& c : cases) runFault(c, seconds(150));
}

// A stop while the CECs' tables are half written (the table writes are never
// answered): the daemon ends the download windows it holds on its way out.
TEST(InitFaults, StopEndsTheOpenDownloadWindows)
{
    FabricRun f(startedCecsFabric(fabric("dual-plane.fab")), "1 2 1", [](FabricRun& r) {
        ASSERT_EQ(r.sim.cmd("fault csp:6/8/19 drop").compare(0, 2, "ok"), 0);
    });
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init::updateAdapterInitTbls:calling createRegsLID for frame 101 cage 1")) << f.initTail();
    for (const char* cec : {"cec1", "cec2"})
        ASSERT_TRUE(waitFor([&] { return f.sim.cmd(std::string("query cec ") + cec).find("window=open") != std::string::npos; },
                            seconds(30)))
            << cec;
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
    for (const char* cec : {"cec1", "cec2"}) {
        const std::string q = f.sim.cmd(std::string("query cec ") + cec);
        EXPECT_NE(q.find("window=closed"), std::string::npos) << cec << ": " << q;
        EXPECT_EQ(q.find(" ends=0 "), std::string::npos) << cec << ": " << q;
    }
}

}  // namespace
