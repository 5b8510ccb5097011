// The master's error recovery against palsim, from a fabric at
// OPERATIONAL (one plane of two node boards): switch-chip attentions of
// each row class, a row reaching its hot threshold, a flood of attentions
// with its disable and restore, a link-up after a link-down error that
// waits for the link-up timer, and the exit during a reply wait. The flood
// rule and the link-up timer are shortened through "kavuconfig.def".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

class RecovSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 2\n");
        writeFile(root.at("/opt/lumo/data/kavuconfig.def"),
                  "RECOV_FLOOD_ERRORS=20\nRECOV_FLOOD_SECONDS=300\nRECOV_FLOOD_DISABLE_SECONDS=2\n"
                  "RECOV_TIMER_SECONDS=" + std::to_string(timerSeconds) + "\n");
        const std::string fabric = std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab";
        sim = std::make_unique<Palsim>(root, withCecs ? startedCecsFabric(fabric) : switchesOnlyFabric(fabric));
        ASSERT_TRUE(sim->ready);
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, sim->port, root.at("/tmp/work"));
        ASSERT_TRUE(waitForText(root.at("/var/lumo/log/TKR_Init.log"), "PROCESS_SMAS -> OPERATIONAL", seconds(120)));
        ASSERT_TRUE(waitForText(recovLog, "main: Device DB ready.", seconds(30))) << readFile(recovLog);
    }
    void TearDown() override
    {
        if (tkrd) {
            tkrd->signal(SIGINT);
            tkrd->wait(seconds(60));
        }
    }
    // Raises an attention and waits until the daemon acknowledged it.
    void raise(const std::string& args, int seq)
    {
        ASSERT_EQ(sim->cmd("swerr frame=1 cage=1 " + args).substr(0, 2), "ok");
        char want[80];
        std::snprintf(want, sizeof want, "QMV ACKed Switch Chip Attention Packet with %#06x.", seq);
        ASSERT_TRUE(waitForText(recovLog, want, seconds(60))) << args << "\n" << tail();
    }
    uint32_t reg(int cage, int chip, int addr)
    {
        std::string r = sim->cmd("query reg frame=1 cage=" + std::to_string(cage) + " chip=" + std::to_string(chip) +
                                 " addr=" + std::to_string(addr));
        return r.rfind("ok ", 0) == 0 ? uint32_t(std::stoul(r.substr(3), nullptr, 16)) : 0xBAD0BAD0;
    }
    std::string recov() { return readFile(recovLog); }
    std::string notary() { return readFile(root.at("/var/lumo/log/notary.log")); }
    std::string tail()
    {
        std::string t = recov();
        return t.size() > 6000 ? t.substr(t.size() - 6000) : t;
    }
    static size_t count(const std::string& text, const std::string& what) { return countOf(text, what); }

    // The switches-only boards have network 0; with the CECs the boards get
    // network 1.
    bool withCecs = false;
    int timerSeconds = 2;
    TempRoot root;
    std::unique_ptr<Palsim> sim;
    std::unique_ptr<Process> tkrd;
    const std::string recovLog = root.at("/var/lumo/log/TKR_Recov.log");
};

struct RowCase {
    const char* what;
    const char* args;
    const char* name;
    int enableAddr;       // -1: no enable register changes
    uint32_t cleared;     // bits the analysis clears in it
    const char* event;    // hardware-error record expected, or null
    bool hot;
};

TEST_F(RecovSystem, OneAttentionPerRowClass)
{
    const RowCase cases[] = {
        {"informational (IGNORE, hot at once)", "chip=2 rows=0:1", "LCRC Error", 0x23, 0x40000000, nullptr, true},
        {"reset only (HARDWARE below its thresholds)", "chip=2 rows=11:1", "Receiver Internal Error", -1, 0, nullptr,
         false},
        {"mask (SOFTWARE, hot at once)", "chip=3 rows=10:2", "Receive MC Packet too Long Error", 0x25, 0x00002000,
         "QjSwtHWErrLog 1554 comp=0x20 flags=0x100", true},
        {"link down", "chip=1 rows=6:1", "Link Synchronization Failure Error", 0x23, 0x00400040,
         "QjSwtHWErrLog 1297 comp=0x20 flags=0x100", false},
        {"ECRC below its threshold", "chip=2 rows=20:3", "ECRC/Parity Error on Data", -1, 0, nullptr, false},
        {"chip error", "chip=0 rows=24", "CQ - Chunk List Parity Error", -1, 0, nullptr, false},
    };
    int seq = 0;
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string chip = std::string(c.args).substr(5, 1);
        const int chipNo = std::stoi(chip);
        const uint32_t before = c.enableAddr > 0 ? reg(1, chipNo, c.enableAddr) : 0;
        const int acks = sim->count("dca:2/41");
        const size_t events = count(notary(), "QjSwtHWErrLog");
        raise(c.args, ++seq);
        const std::string log = recov();
        EXPECT_NE(log.find(std::string("Error \"") + c.name + "\" added to list successfully."), std::string::npos)
            << tail();
        EXPECT_NE(log.find(std::string("\", \"") + c.name + "\", \""), std::string::npos);   // its EVTSUM line
        EXPECT_EQ(sim->count("dca:2/41"), acks + 1);
        if (c.enableAddr > 0) {
            EXPECT_EQ(reg(1, chipNo, c.enableAddr), before & ~c.cleared);
        }
        if (c.event) {
            EXPECT_NE(notary().find(c.event), std::string::npos) << notary();
        } else {
            EXPECT_EQ(count(notary(), "QjSwtHWErrLog"), events);
        }
        const size_t at = log.rfind("Sequence #: ");
        EXPECT_EQ(log.find("Hot Error Threshold reached!", at) != std::string::npos, c.hot);
        // The error capture registers were reset by the analysis.
        EXPECT_EQ(reg(1, chipNo, 0x03), 0u);
    }
    const std::string log = recov();
    // The link-down error disabled the port and its far end (status 13);
    // the route manager hears of it only once the boards have a network.
    EXPECT_NE(log.find("Status: nwk 0 plane 0 type 0 frame 1 cage 1 chip 1 port 1 is 13."), std::string::npos) << tail();
    EXPECT_NE(log.find("Neighbor Status: nwk 0 plane 0 type 0 frame 1 cage 3 chip 1 port 1 is 13."), std::string::npos);
    EXPECT_NE(log.find("EVTSUM_v1: \"Switch\""), std::string::npos);
}

TEST_F(RecovSystem, HotThresholdDisablesTheErrorAndTellsRouting)
{
    const uint32_t before = reg(1, 1, 0x25);
    for (int seq = 1; seq <= 3; ++seq) raise("chip=1 rows=11:2", seq);
    EXPECT_EQ(reg(1, 1, 0x25), before & ~0x20u);
    const std::string log = recov();
    EXPECT_NE(log.find("analyzeError: Hot Error Threshold reached!"), std::string::npos);
    EXPECT_NE(log.find("Status: nwk 0 plane 0 type 0 frame 1 cage 1 chip 1 port 2 is 19."), std::string::npos) << tail();
    EXPECT_NE(log.find("processRoutingError: Sent message to Routing."), std::string::npos);
    EXPECT_NE(notary().find("QjSystemEventLog 4101 Err Disabled \"Receiver Internal Error\""), std::string::npos);
    EXPECT_NE(notary().find("QjSwtHWErrLog 1562 comp=0x20 flags=0x100"), std::string::npos);
    const std::string comm = readFile(root.at("/var/lumo/log/TKR_Comm.log"));
    // Both ends of the link went to the route manager's queue.
    EXPECT_EQ(count(comm, "from  RECOV_MSGQto ROUTE_MSGQ"), 2u);
}

TEST_F(RecovSystem, FloodMasksTheBoardAndTheDisableTimeRestoresIt)
{
    std::map<int, std::map<int, uint32_t>> before;
    for (int c = 0; c < 8; ++c)
        for (int a = 0x23; a <= 0x29; ++a) before[c][a] = reg(1, c, a);
    ASSERT_EQ(sim->cmd("swerr frame=1 cage=1 chip=2 rows=9:1 count=30").substr(0, 2), "ok");
    ASSERT_TRUE(waitForText(recovLog, "Link Flooding Threshold reached. Link disabled", seconds(90))) << tail();
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(reg(1, c, 0x23), before[c][0x23] & ~0x00FF00FFu);
        EXPECT_EQ(reg(1, c, 0x25), before[c][0x25] & ~0x00FF0000u);
        EXPECT_EQ(reg(1, c, 0x27), before[c][0x27] & ~0x0000FF00u);
        EXPECT_EQ(reg(1, c, 0x29), before[c][0x29]);
    }
    EXPECT_NE(recov().find("chip 2 port 1 is 19."), std::string::npos);
    ASSERT_TRUE(waitForText(recovLog, "Reenabling Link: Frame 1 Cage 1.", seconds(60))) << tail();
    ASSERT_TRUE(waitForText(recovLog, "links were reenabled.", seconds(10)));
    for (int c = 0; c < 8; ++c)
        for (int a = 0x23; a <= 0x29; ++a) {
            // Row 9 itself turned hot on chip 2 before the flood: its bit stays off.
            uint32_t want = before[c][a];
            if (c == 2 && a == 0x25) want &= ~0x00400000u;
            EXPECT_EQ(reg(1, c, a), want) << c << " " << a;
        }
}

// The same two node boards with their CECs, so the boards have a network.
class RecovNetworkSystem : public RecovSystem {
protected:
    RecovNetworkSystem()
    {
        withCecs = true;
        timerSeconds = 6;
    }
};

// f1-1 chip 0 port 0 (cabled to f1-3 chip 0 port 0) reports a link
// synchronisation failure; its cable is pulled and plugged back. The link-up
// finds the link-down error and leaves the decision to the link-up timer:
// only once it has run out are both ends INITIALIZED and the route manager
// and the credit checks told.
TEST_F(RecovNetworkSystem, LinkUpAfterALinkDownErrorWaitsForTheTimer)
{
    raise("chip=0 rows=6:0", 1);
    ASSERT_NE(recov().find("Error \"Link Synchronization Failure Error\" added to list successfully."),
              std::string::npos)
        << tail();
    const std::string initLog = root.at("/var/lumo/log/TKR_Init.log");
    const size_t acked = count(recov(), "QMV ACKed Switch Chip Attention Packet");
    ASSERT_EQ(sim->cmd("cable pull 1/1/0/0"), "ok 1/3/0/0");
    ASSERT_TRUE(waitForText(initLog, "SYSEVENT: f1-3 chip 0 port 0 type 0 lost signal\n", seconds(60)));
    // The pull raised both chips' link-sync attentions: handled before the plug.
    ASSERT_TRUE(waitFor([&] { return count(recov(), "QMV ACKed Switch Chip Attention Packet") >= acked + 2; },
                        seconds(60)))
        << tail();
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_EQ(sim->cmd("cable plug 1/1/0/0"), "ok 1/3/0/0");
    EXPECT_TRUE(waitForText(recovLog, "Timer: Loc ID: nwk 1 plane 0 type 0 frame 1 cage 1 chip 0 port 0.\n", seconds(60)))
        << tail();
    // The other end's link-up finds the running timer.
    EXPECT_TRUE(waitForText(recovLog, "enableSwLink: Timer already exists for", seconds(60))) << tail();
    ASSERT_TRUE(waitForText(recovLog, "Setting status to INITIALIZED. Msg sent to Routing.\n", seconds(90))) << tail();
    EXPECT_GE(std::chrono::steady_clock::now() - plugged, seconds(timerSeconds));
    const std::string log = recov();
    const size_t elapsed = log.find(", Timer elapsed.\n");
    ASSERT_NE(elapsed, std::string::npos);
    EXPECT_LT(elapsed, log.find("Setting status to INITIALIZED. Msg sent to Routing.\n"));
    EXPECT_NE(log.find("\tLocation ID: nwk 1 plane 0 type 0 frame 1 cage 1 chip 0 port 0 status = 4.\n", elapsed),
              std::string::npos)
        << tail();
    // No decision was made at once, and only one timer ran.
    EXPECT_EQ(log.find("Setting status to INITIALIZED.\n"), std::string::npos);
    EXPECT_EQ(count(log, "Timer: Loc ID: "), 1u);
    EXPECT_EQ(count(log, ", Timer elapsed.\n"), 1u);
    // Both ends reach the route manager and the credit checks.
    const std::string routeLog = root.at("/var/lumo/log/TKR_Route.log");
    EXPECT_TRUE(waitFor([&] { return count(readFile(routeLog), "Routing received cmd: TK_SWITCHLINKUP") == 2; },
                        seconds(60)))
        << count(readFile(routeLog), "Routing received cmd: TK_SWITCHLINKUP");
    EXPECT_TRUE(waitForText(initLog, "readCreditCountRegs: Reading credit count regs for chip f1-1-0-0\n", seconds(60)));
    EXPECT_TRUE(waitForText(initLog, "readCreditCountRegs: Reading credit count regs for chip f1-3-0-0\n", seconds(60)));
}

TEST_F(RecovSystem, ExitDuringAReplyWaitEndsTheTask)
{
    ASSERT_EQ(sim->cmd("fault dca:2/72 drop").substr(0, 2), "ok");
    ASSERT_EQ(sim->cmd("swerr frame=1 cage=1 chip=1 rows=6:1").substr(0, 2), "ok");
    ASSERT_TRUE(waitFor([&] { return sim->count("dca:2/72") > 0; }, std::chrono::milliseconds(30000)));
    tkrd->signal(SIGINT);
    EXPECT_GE(tkrd->wait(seconds(60)), 0);
    tkrd.reset();
    const std::string log = recov();
    EXPECT_NE(log.find("Received message that daemon is shutting down. TKR_Recovery Exiting Now."), std::string::npos)
        << tail();
    EXPECT_NE(log.find("Thread exiting with return code = 0"), std::string::npos);
}

}  // namespace
