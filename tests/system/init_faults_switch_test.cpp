// The switch side of the bring-up under faults, against the simulator: a
// board whose requests of one type fail, or are never answered, is logged
// and shown as failed, the rest of the fabric goes on without it, and
// nothing claims what did not happen.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::string fabric(const std::string& name) { return std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name; }

const char* kOperational = "TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n";

// Two node boards (f1-1, f1-3: one plane each) and two CECs, with a second
// frame whose BPA holds one uncabled board: a frame the others do not need.
std::string twoFrameFabric()
{
    return startedCecsFabric(fabric("dual-plane.fab")) +
           "frame num=2\nbpa vport=0x102 frame=2\nswitch frame=2 cage=1 type=nsb code=0x00030201\n";
}

const std::string kBoardDone = "Switch board INITIALIZED - deleting SwitchInit object for network ";

// palsim up, the faults set, a request never answered expiring after a
// second; then tkrd.
struct FaultedRun : FabricRun {
    explicit FaultedRun(const std::vector<std::string>& faults, const std::string& text = twoFrameFabric())
        : FabricRun(text, "1 2 1", [&](FabricRun& r) {
              writeFile(r.root.at("/opt/lumo/data/kavuconfig.def"), "KAVU_APP_TIMEOUT=1\n");
              for (const std::string& f : faults) ASSERT_EQ(r.sim.cmd("fault " + f).compare(0, 2, "ok"), 0) << f;
          })
    {
    }
    int times(const std::string& text) const
    {
        const std::string l = initLog();
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    // Whether board f1-CAGE finished its bring-up (of any network).
    bool boardDone(int cage) const
    {
        const std::string end = " f1-" + std::to_string(cage);
        for (const std::string& l : readLines(log("TKR_Init.log")))
            if (l.rfind(kBoardDone, 0) == 0 && l.size() > end.size() &&
                l.compare(l.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    }
    bool eventSeen(const std::string& record) const
    {
        for (const std::string& l : readLines(log("notary.log")))
            if (l == record) return true;
        return false;
    }
    // `netpoke dump -d` or `-l`, one line per record.
    std::vector<std::string> dump(const std::string& option)
    {
        Process p(binDir() + "/netpoke", {"dump", option},
                  {{"LUMO_ROOT", root.dir()}, {"TKR_EXT_PORT", std::to_string(extPort)}}, root.at("/tmp/work"),
                  root.dir() + "/tmp");
        EXPECT_EQ(p.wait(seconds(90)), 0) << p.err();
        std::vector<std::string> lines;
        std::istringstream in(p.out());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The status column of the records of frame F (and cage C) in a dump:
    // a device's eighth word, a link's tenth.
    std::vector<int> statuses(const std::string& option, int frame, int cage = -1)
    {
        const size_t column = option == "-d" ? 7 : 9;
        std::vector<int> out;
        for (const std::string& l : dump(option)) {
            std::istringstream w(l);
            std::vector<std::string> f;
            for (std::string x; w >> x;) f.push_back(x);
            if (f.size() <= column || f[0] != std::to_string(frame)) continue;
            if (cage >= 0 && f[1] != std::to_string(cage)) continue;
            out.push_back(std::stoi(f[column]));
        }
        return out;
    }
};

const std::string kBoardError = "Switch board ERROR - switch management ignoring switch f1-";

// Every multi-value JTAG write fails: no board finishes its enables. Both
// boards end failed in the tables, their initialization is not declared
// ended, and no adapter is brought in through them.
TEST(InitFaultsSwitch, FailedEnablesLeaveEveryBoardFailed)
{
    FaultedRun f({"dca:2/57 error"}, startedCecsFabric(fabric("dual-plane.fab")));
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas(kBoardError + "1\n")) << f.initTail();
    ASSERT_TRUE(f.initHas(kBoardError + "3\n")) << f.initTail();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    // Both CECs through their bring-up; no adapter comes in after it.
    EXPECT_TRUE(waitFor([&] { return f.times("TKR_Init::cleanCSPInitList: deleting CSPInit object for f101-") >= 2; },
                        seconds(60)))
        << f.initTail();
    EXPECT_FALSE(waitFor([&] { return !f.addedAdapters().empty(); }, seconds(10)));
    EXPECT_EQ(f.times(kBoardDone), 0);
    EXPECT_FALSE(f.eventSeen("QjSystemEventLog 4032 SwtInitEnd 1 1"));
    EXPECT_FALSE(f.eventSeen("QjSystemEventLog 4032 SwtInitEnd 1 3"));
    const std::vector<int> chips = f.statuses("-d", 1), links = f.statuses("-l", 1);
    EXPECT_EQ(chips.size(), 16u);
    for (int st : chips) EXPECT_EQ(st, 8) << "a switch chip not INITIALIZATION_FAILED";
    EXPECT_EQ(links.size(), 128u);
    for (int st : links) EXPECT_NE(st, 7) << "a link INITIALIZED through a failed board";
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// One request type fails, or is never answered, on every request to one
// board (f1-3), to the second frame's BPA, or to one CEC: the rest of the
// fabric reaches OPERATIONAL; a board that cannot finish is logged and shown
// as failed, and so are not its adapters brought in.
struct FaultCase {
    const char* name;
    const char* fault;   // palsim's fault line
    bool boardFails;     // f1-3 ends failed
    size_t adapters;     // adapters brought in (event 4040)
    const char* commRecord = nullptr;  // a record TKR_Comm.log holds then
};

void runCase(const FaultCase& c)
{
    SCOPED_TRACE(c.name);
    FaultedRun f({c.fault});
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return f.boardDone(1); }, seconds(120))) << f.initTail();
    EXPECT_TRUE(waitFor([&] { return f.addedAdapters().size() == c.adapters; }, seconds(60))) << f.initTail();
    if (c.boardFails) {
        EXPECT_TRUE(f.initHas(kBoardError + "3\n")) << f.initTail();
        EXPECT_FALSE(f.boardDone(3));
        EXPECT_FALSE(f.eventSeen("QjSystemEventLog 4032 SwtInitEnd 1 3"));
        const std::vector<int> chips = f.statuses("-d", 1, 3);
        EXPECT_EQ(chips.size(), 8u);
        for (int st : chips) EXPECT_EQ(st, 8);
    } else {
        // A riser whose BIST never answers holds back only its own board.
        EXPECT_TRUE(waitFor([&] { return f.boardDone(3); }, seconds(150))) << f.initTail();
    }
    EXPECT_TRUE(f.eventSeen("QjSystemEventLog 4032 SwtInitEnd 1 1"));
    if (c.commRecord != nullptr) {
        EXPECT_TRUE(waitForText(f.log("TKR_Comm.log"), c.commRecord, seconds(30))) << f.tail("TKR_Comm.log");
    }
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

TEST(InitFaultsSwitch, EveryDcaRequestOfATypeFailsForOneBoard)
{
    const FaultCase cases[] = {
        {"power status error", "dca:2/53 error vport=0x101 cage=3", true, 8},
        {"power status never answered", "dca:2/53 drop vport=0x101 cage=3", true, 8},
        {"riser inventory error", "dca:2/69 error vport=0x101 cage=3", true, 8},
        {"riser inventory never answered", "dca:2/69 drop vport=0x101 cage=3", true, 8},
        {"riser BIST error", "dca:2/42 error vport=0x101 cage=3", false, 16},
        {"JTAG read error", "dca:2/72 error vport=0x101 cage=3", true, 8},
    };
    for (const FaultCase& c : cases) runCase(c);
}

TEST(InitFaultsSwitch, DcaRequestsNeverAnsweredForOneBoard)
{
    const FaultCase cases[] = {
        {"riser BIST never answered", "dca:2/42 drop vport=0x101 cage=3", false, 16},
        {"JTAG read never answered", "dca:2/72 drop vport=0x101 cage=3", true, 8},
    };
    for (const FaultCase& c : cases) runCase(c);
}

TEST(InitFaultsSwitch, EveryBpaRequestOfATypeFailsForOneFrame)
{
    // The frame's BPA is marked crashed, so the Comm task's timer explores
    // it again.
    const char* crashed = "CommLayer Processing: Error for a vport that's not up, CRASH vport & retry later\n";
    const FaultCase cases[] = {
        {"BPA frame error", "bpa:64 error vport=0x102", false, 16, crashed},
        {"BPA frame never answered", "bpa:64 drop vport=0x102", false, 16, crashed},
        {"FRU list error", "bpa:33 error vport=0x102", false, 16, crashed},
        {"FRU list never answered", "bpa:33 drop vport=0x102", false, 16, crashed},
        {"FRU info error", "bpa:a2 error vport=0x102", false, 16, crashed},
        {"FRU info never answered", "bpa:a2 drop vport=0x102", false, 16, crashed},
    };
    for (const FaultCase& c : cases) runCase(c);
}

// A frame whose FRU list failed once during the start-up exploration is
// explored again at the Comm task's next timer run (90 s), and its switch
// board is found then.
TEST(InitFaultsSwitch, FrameWhoseFruListFailedIsExploredAgainSlow)
{
    FaultedRun f({"bpa:33 error vport=0x102 count=1"});
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    const std::string comm = f.log("TKR_Comm.log");
    EXPECT_TRUE(waitForText(comm, "Comm_Task::handle_timeout requesting the frame for crashed BPAs\n", seconds(120)))
        << f.tail("TKR_Comm.log");
    EXPECT_TRUE(waitForText(comm, "FRU list generated for frame2\n", seconds(60))) << f.tail("TKR_Comm.log");
    EXPECT_TRUE(f.initHas("TK_NEWSSP async msg received (corr 0 0). Seq 0. Msg rc 0x0 for f2-1\n")) << f.initTail();
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// A board whose bring-up failed is brought up again when its BPA vport
// comes back, and its adapters come in then.
TEST(InitFaultsSwitch, FailedBoardIsBroughtUpWhenItsVportReturns)
{
    FaultedRun f({"dca:2/53 error vport=0x101 cage=3"});
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas(kBoardError + "3\n")) << f.initTail();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return f.addedAdapters().size() == 8; }, seconds(60))) << f.initTail();
    ASSERT_EQ(f.sim.cmd("fault clear").compare(0, 2, "ok"), 0);
    ASSERT_EQ(f.sim.cmd("vport down 0x101").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(f.initHas("TK_VPORTDOWN")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("vport up 0x101").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(waitFor([&] { return f.boardDone(3); }, seconds(120))) << f.initTail();
    EXPECT_TRUE(waitFor([&] { return f.addedAdapters().size() == 16; }, seconds(90))) << f.initTail();
    for (int st : f.statuses("-d", 1, 3)) EXPECT_EQ(st, 7);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
