// The CECs' bring-up under faults, against the simulator: service-processor
// requests that fail or are never answered, every time or once, and vport
// bounces. A CEC whose step failed is logged and shown as failed, the rest
// of the fabric goes on, and every download window the daemon opened is
// ended.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::string fabric(const std::string& name) { return std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name; }

const char* kOperational = "TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n";

// The fabric of two CECs on two planes, with a request that is never
// answered expiring after a second, and `faults` set before the start.
struct CecRun {
    explicit CecRun(const std::vector<std::string>& faults)
        : f(startedCecsFabric(fabric("dual-plane.fab")), "1 2 1", [&](FabricRun& r) {
              writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), "KAVU_APP_TIMEOUT=1\n");
              for (const std::string& l : faults) ASSERT_EQ(r.sim.cmd("fault " + l).compare(0, 2, "ok"), 0) << l;
          })
    {
    }
    // palsim's state of the CEC ("ok sysinfo=... window=open|closed ...").
    std::string cec(const std::string& name) { return f.sim.cmd("query cec " + name); }
    bool windowClosed(const std::string& name) { return cec(name).find("window=closed") != std::string::npos; }
    std::vector<std::string> adapterStatuses(int cage) { return f.adapterStatuses(101, cage); }
    int times(const std::string& text) { return int(countOf(f.initLog(), text)); }
    // Adapters of frame 101 cage `cage` brought in (event 4040).
    size_t addedOf(int cage)
    {
        size_t n = 0;
        for (const auto& a : f.addedAdapters()) {
            const unsigned long loc = std::stoul(wordsOf(a.first).at(3));
            if (((loc >> 12) & 0xFFF) == 101 && ((loc >> 4) & 0xFF) == unsigned(cage)) ++n;
        }
        return n;
    }
    FabricRun f;
};

// The adapter init table's writes fail: no adapter of the CEC shows
// INITIALIZED while nothing was committed, the failure is logged, the
// adapters are shown INITIALIZATION_FAILED in the device table, and the
// window opened for the writes is ended.
TEST(InitFaultsCec, AdaptersAreInitializedOnlyOnceTheirTablesAreCommitted)
{
    CecRun r({"csp:6/8/19 status status=5"});
    ASSERT_TRUE(r.f.sim.ready) << r.f.sim.proc->err();
    ASSERT_TRUE(r.f.initHas(kOperational)) << r.f.initTail();
    for (int cage : {1, 2}) {
        SCOPED_TRACE(cage);
        const std::string failed = "a table operation failed for f101-" + std::to_string(cage) +
                                   ", adapters not initialized: 0 1 2 3 4 5 6 7\n";
        ASSERT_TRUE(r.f.initHas(failed)) << r.f.initTail();
        std::vector<std::string> st;
        EXPECT_TRUE(waitFor(
            [&] {
                st = r.adapterStatuses(cage);
                return st == std::vector<std::string>(8, "8");  // INITIALIZATION_FAILED
            },
            seconds(30)))
            << ::testing::PrintToString(st);
        const std::string name = cage == 1 ? "cec1" : "cec2";
        EXPECT_TRUE(waitFor([&] { return r.windowClosed(name); }, seconds(30))) << r.cec(name);
        EXPECT_NE(r.cec(name).find("regslid=0"), std::string::npos);
    }
    EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
}

// An error reply to a CEC's link information: the request is made again
// and the CEC's adapters come in.
TEST(InitFaultsCec, FailedLinkInformationIsAskedAgain)
{
    // The first two are the exploration's own link information requests.
    CecRun r({"csp:1/7/18 status status=5 count=4"});
    ASSERT_TRUE(r.f.sim.ready) << r.f.sim.proc->err();
    ASSERT_TRUE(r.f.initHas(kOperational)) << r.f.initTail();
    for (const char* cec : {"f101-1", "f101-2"})
        EXPECT_TRUE(r.f.initHas(std::string("link information failed for ") + cec + ", asking again (try 2 of 3)\n"))
            << r.f.initTail();
    EXPECT_TRUE(waitFor([&] { return r.f.addedAdapters().size() == 16; }, seconds(60))) << r.f.initTail();
    EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
}

// The end-download answered with an error, or never: it is sent again and
// every window the daemon opened is ended.
TEST(InitFaultsCec, EveryWindowOpenedIsEnded)
{
    struct Case {
        const char* name;
        const char* fault;
    } cases[] = {
        {"end answered with an error twice", "csp:1/7/52 status status=5 count=2"},
        // The transport's own tries: four.
        {"end never answered four times", "csp:1/7/52 drop count=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CecRun r({c.fault});
        ASSERT_TRUE(r.f.sim.ready) << r.f.sim.proc->err();
        ASSERT_TRUE(r.f.initHas(kOperational)) << r.f.initTail();
        EXPECT_TRUE(waitFor([&] { return r.f.addedAdapters().size() == 16; }, seconds(60))) << r.f.initTail();
        EXPECT_TRUE(r.f.initHas("end download failed for f101-")) << r.f.initTail();
        for (const char* cec : {"cec1", "cec2"})
            EXPECT_TRUE(waitFor([&] { return r.windowClosed(cec); }, seconds(60))) << cec << ": " << r.cec(cec);
        EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
    }
}

// The time-of-day register reads of one CEC (cec2) fail, or are never
// answered: each then waits out its lifetime behind the other (about a
// minute apiece here), but the other CEC's adapters come in without
// waiting for them, the failure is logged for cec2 alone, the window cec2
// held is ended, and cec2 comes in once its service processor's vport
// comes back.
TEST(InitFaultsCec, TimeOfDayReadsOfOneCecFailingHoldNoOtherCec)
{
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"SCOM error", "csp:1/1/28 error vport=0x202"},
        {"SCOM never answered", "csp:1/1/28 drop vport=0x202"},
    };
    const std::string failed = "the time-of-day reads failed for f101-";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CecRun r({c.fault});
        ASSERT_TRUE(r.f.sim.ready) << r.f.sim.proc->err();
        ASSERT_TRUE(r.f.initHas(kOperational)) << r.f.initTail();
        // One read's two tries take about 62 s; the other seven would add
        // seven more.
        EXPECT_TRUE(waitFor([&] { return r.addedOf(1) == 8; }, seconds(150))) << r.f.initTail();
        EXPECT_TRUE(r.f.initHas(failed + "2, adapters not initialized: 0 1 2 3 4 5 6 7\n")) << r.f.initTail();
        EXPECT_EQ(r.times(failed), 1);
        // Once what was asked of cec2 is answered, its failed bring-up is
        // cleaned up and the window it held is ended.
        ASSERT_EQ(r.f.sim.cmd("fault clear").compare(0, 2, "ok"), 0);
        EXPECT_TRUE(r.f.initHas("deleting CSPInit object for f101-2 - CSP Initialization errors\n")) << r.f.initTail();
        EXPECT_TRUE(waitFor([&] { return r.windowClosed("cec2"); }, seconds(60))) << r.cec("cec2");
        ASSERT_EQ(r.f.sim.cmd("vport down 0x202").compare(0, 2, "ok"), 0);
        ASSERT_EQ(r.f.sim.cmd("vport up 0x202").compare(0, 2, "ok"), 0);
        EXPECT_TRUE(waitFor([&] { return r.addedOf(2) == 8; }, seconds(120))) << r.f.initTail();
        EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
    }
}

// One request type of the CECs' bring-up that fails, answered with an
// error or never, on every request: the switch boards reach OPERATIONAL
// without the CECs, the failure is logged, and the CECs come in once their
// service processors' vports come back.
struct EveryRequestCase {
    const char* name;
    const char* fault;  // palsim's fault line
    const char* log;    // the log that records the failure
    const char* text;   // its record, once for each CEC
    bool cecsOut;       // the CECs' adapters are not brought in meanwhile
};

// `bounce`: the service processors' vports go down and come back once the
// fault is cleared; else the daemon's own retry at its 90 s timer is
// waited for.
void runEveryRequest(const EveryRequestCase& c, bool bounce = true)
{
    SCOPED_TRACE(c.name);
    CecRun r({c.fault});
    ASSERT_TRUE(r.f.sim.ready) << r.f.sim.proc->err();
    ASSERT_TRUE(r.f.initHas(kOperational)) << r.f.initTail();
    EXPECT_TRUE(waitFor([&] { return r.times("Switch board INITIALIZED - deleting SwitchInit object") >= 2; },
                        seconds(30)));
    // Once for each CEC.
    EXPECT_TRUE(waitFor([&] { return countOf(readFile(r.f.log(c.log)), c.text) >= 2; }, seconds(60)))
        << r.f.tail(c.log);
    if (c.cecsOut) {
        EXPECT_LT(r.f.addedAdapters().size(), 16u);
    } else {
        // Brought in meanwhile: the vports go down once that is done.
        EXPECT_TRUE(waitFor([&] { return r.f.addedAdapters().size() == 16; }, seconds(60))) << r.f.initTail();
    }
    ASSERT_EQ(r.f.sim.cmd("fault clear").compare(0, 2, "ok"), 0);
    for (const char* v : {"0x201", "0x202"}) {
        if (!bounce) break;
        ASSERT_EQ(r.f.sim.cmd(std::string("vport down ") + v).compare(0, 2, "ok"), 0);
        ASSERT_EQ(r.f.sim.cmd(std::string("vport up ") + v).compare(0, 2, "ok"), 0);
    }
    const seconds limit(bounce ? 60 : 150);
    EXPECT_TRUE(waitFor([&] { return r.f.addedAdapters().size() == 16; }, limit)) << r.f.initTail();
    // Both service processors deliver their events to this console.
    for (const char* v : {"0x201", "0x202"})
        EXPECT_TRUE(waitFor([&] { return r.f.sim.cmd(std::string("query events vport=") + v).find('=') != std::string::npos; },
                            limit))
            << v;
    EXPECT_EQ(r.f.stop(), 0) << r.f.tkrd->err();
}

const EveryRequestCase kEveryRequest[] = {
    {"CSP frame error", "csp:1/9/2 error", "TKR_Comm.log", "Error for a vport that's not up, CRASH vport & retry later", true},
    {"MTMS error", "csp:1/1/3 error", "TKR_Comm.log", "Error for a vport that's not up, CRASH vport & retry later", true},
    {"location code error", "csp:1/1/4 error", "TKR_Comm.log", "Error for a vport that's not up, CRASH vport & retry later", true},
    {"system information error", "csp:1/1/50 error", "TKR_Init.log", "System information failed for f101-", true},
    {"begin download error", "csp:1/7/51 error", "TKR_Init.log", "The download window failed for f101-", true},
    {"event registration write error", "csp:6/1/46 error", "TKR_Comm.log", "event registration failed for f101-", false},
    {"CSP frame never answered", "csp:1/9/2 drop", "TKR_Comm.log", "Error for a vport that's not up, CRASH vport & retry later", true},
    {"MTMS never answered", "csp:1/1/3 drop", "TKR_Comm.log", "Error for a vport that's not up, CRASH vport & retry later", true},
    {"location code never answered", "csp:1/1/4 drop", "TKR_Comm.log", "Error for a vport that's not up, CRASH vport & retry later", true},
    {"system information never answered", "csp:1/1/50 drop", "TKR_Init.log", "System information failed for f101-", true},
    {"begin download never answered", "csp:1/7/51 drop", "TKR_Init.log", "The download window failed for f101-", true},
};

// The registration never answered and no vport brought back: the Comm
// task's next timer run (90 s) registers again.
const EveryRequestCase kRegistrationNeverAnswered = {"event registration write never answered", "csp:6/1/46 drop",
                                                     "TKR_Comm.log", "event registration failed for f101-", false};

TEST(InitFaultsCec, EveryRequestOfOneTypeFailing)
{
    for (const EveryRequestCase& c : kEveryRequest) runEveryRequest(c);
}

TEST(InitFaultsCec, EventRegistrationNeverAnsweredIsTriedAgainSlow)
{
    runEveryRequest(kRegistrationNeverAnswered, false);
}

}  // namespace
