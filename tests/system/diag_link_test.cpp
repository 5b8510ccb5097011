// The link tests an operator runs from netpoke, against a fabric brought up
// on palsim: link verify, line continuity between two chips, the wrap test
// with its plug and the chip port self test. Each request goes through
// netpoke's own client (ExtClnt) to the daemon's external server, which
// forwards it to DIAGS; the daemon waits out the tests' real sleeps.
//
// netpoke itself finds the master by the console list's host name, and the
// address this machine registers has none: the client is given "localhost"
// instead, the one step of netpoke left out.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MsgTypes.h"
#include "TestSupport.h"
#include "HwWire.h"
#include "ext_clnt.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

struct Answer {
    int rc;
    std::string printed;
};

class DiagLink : public ::testing::Test {
protected:
    DiagLink() : DiagLink(switchesOnlyFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab"), "1 1 2") {}
    DiagLink(const std::string& fabric, const std::string& intended)
        : run(fabric, intended), root(run.root), sim(run.sim)
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim.ready);
        env = {{"LUMO_ROOT", root.dir()}, {"TKR_EXT_PORT", std::to_string(run.extPort)}};
        // The in-process client reads the same two settings.
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        ASSERT_TRUE(run.initHas("PROCESS_SMAS -> OPERATIONAL")) << run.initTail();
    }
    void TearDown() override
    {
        if (HasFailure() && run.tkrd) {
            std::string e = run.tkrd->err();
            std::cout << "tkrd: " << e.substr(e.size() > 4000 ? e.size() - 4000 : 0) << "\n";
        }
        for (const auto& e : env) unsetenv(e.first.c_str());
    }

    // What `netpoke diag -t T -f 1 -c CAGE -h CHIP -p PORT` sends to the
    // master, and what it prints.
    Answer diag(int test, int cage, int chip, int port)
    {
        std::ostringstream out;
        ExtClnt c(out);
        loc_id_t loc = locFromWord((uint32_t(1) << 12) | (uint32_t(cage) << 4) | uint32_t(chip));
        int rc = c.diagTests(loc, port, EXT_LINK_TEST + test, "localhost");
        if (rc != 50) out << rc;
        return {rc, out.str()};
    }
    std::string netpoke(const std::vector<std::string>& args)
    {
        Process p(binDir() + "/netpoke", args, env, root.at("/tmp/work"), root.dir() + "/tmp");
        EXPECT_EQ(p.wait(seconds(90)), 0);
        return p.out();
    }
    // The statuses of the link's two ends (or of the link ends `ends` name
    // by frame, cage, chip and port) in the link table netpoke dumps (its
    // tenth column); INITIALIZED is 7, DIAGNOSTIC 15.
    std::string statuses(const std::vector<std::string>& ends = {"1 1 0 2 ", "1 3 0 2 "})
    {
        std::string t;
        std::istringstream in(netpoke({"dump", "-l"}));
        for (std::string line; std::getline(in, line);) {
            bool wanted = false;
            for (const std::string& e : ends) wanted = wanted || line.rfind(e, 0) == 0;
            if (!wanted) continue;
            std::istringstream w(line);
            std::string f[10];
            for (std::string& x : f) w >> x;
            t += (t.empty() ? "" : " ") + f[9];
        }
        return t;
    }
    uint32_t reg(int cage, int chip, unsigned addr)
    {
        std::string r = sim.cmd("query reg frame=1 cage=" + std::to_string(cage) +
                                 " chip=" + std::to_string(chip) + " addr=" + std::to_string(addr));
        return r.rfind("ok ", 0) == 0 ? uint32_t(std::stoul(r.substr(3), nullptr, 16)) : 0xFFFFFFFF;
    }
    // The registers the tests switch on and off: link enables, full link
    // disable, diag state, broadcast, wrap side, pattern select, error
    // reporting masks.
    std::map<unsigned, uint32_t> touched(int cage, int chip)
    {
        std::map<unsigned, uint32_t> m;
        for (unsigned a : {0x1Fu, 0x20u, 0x30u, 0x44u, 0x92u, 0x11Eu, 0x23u, 0x24u, 0x29u})
            m[a] = reg(cage, chip, a);
        return m;
    }
    std::string notary() { return readFile(root.at("/var/lumo/log/notary.log")); }
    bool eventSeen(const std::string& text)
    {
        return waitFor([&] { return notary().find(text) != std::string::npos; }, seconds(20));
    }
    // The link under test, chip 0 port 2 of board 1/1 cabled to chip 0 port
    // 2 of board 1/3, as netpoke and palsim saw it before the test.
    void expectAsFound(const std::string& what, bool statusesToo = true)
    {
        if (statusesToo) {
            EXPECT_EQ(statuses(), "7 7") << what;
        }
        EXPECT_EQ(touched(1, 0), near) << what;
        EXPECT_EQ(touched(3, 0), far) << what;
    }
    void takeAsFound()
    {
        ASSERT_EQ(statuses(), "7 7");
        near = touched(1, 0);
        far = touched(3, 0);
    }

    FabricRun run;
    TempRoot& root;
    Palsim& sim;
    std::map<std::string, std::string> env;
    std::map<unsigned, uint32_t> near, far;
};

TEST_F(DiagLink, LinkVerifyOnAGoodLinkAndWithItsFaults)
{
    ASSERT_NO_FATAL_FAILURE(takeAsFound());
    struct Case {
        const char* name;
        const char* fault;   // palsim command, "" for none
        const char* undo;
        int rc;
    } cases[] = {
        {"good link", "", "", 0},
        {"bad BIST on the far chip", "reg set frame=1 cage=3 chip=0 addr=0x36 value=0x12345678",
         "reg set frame=1 cage=3 chip=0 addr=0x36 value=0xD1C4F2EF", 22},
        // Chip 0 ports 2-3 leave the board through riser slot 9; the
        // daemon's own riser check may mark the riser's links meanwhile.
        {"riser missing", "riser frame=1 cage=1 slot=9 id=0x03", "", 21},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (*k.fault) {
            ASSERT_EQ(sim.cmd(k.fault).compare(0, 2, "ok"), 0);
        }
        Answer a = diag(0, 1, 0, 2);
        EXPECT_EQ(a.rc, k.rc);
        EXPECT_EQ(a.printed, std::to_string(k.rc));
        EXPECT_TRUE(eventSeen(" 4112 LinkVerifEnd 0 0 1 1 0 2 " + std::to_string(k.rc) + "\n"))
            << notary();
        expectAsFound(k.name, k.rc != 21);
        if (*k.undo) {
            ASSERT_EQ(sim.cmd(k.undo).compare(0, 2, "ok"), 0);
        }
    }
    EXPECT_NE(notary().find(" 4111 LinkVerStart 0 0 1 1 0 2\n"), std::string::npos);
    // The failed verify leaves its register block in the microcode log.
    EXPECT_NE(notary().find("QjMicrocodeLog 61698"), std::string::npos) << notary();
}

TEST_F(DiagLink, LineContinuityBetweenTwoChipsPassesAndFailsWithRisingSecCounts)
{
    ASSERT_NO_FATAL_FAILURE(takeAsFound());
    Answer a = diag(1, 1, 0, 2);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.printed, "0");
    EXPECT_TRUE(eventSeen(" 4114 LineContEnd 0 0 1 1 0 2 0\n")) << notary();
    expectAsFound("passed");

    ASSERT_EQ(sim.cmd("diag noisy 1/3/0/2 on"), "ok");
    a = diag(1, 1, 0, 2);
    EXPECT_EQ(a.rc, 23);
    EXPECT_EQ(a.printed, "23");
    EXPECT_TRUE(eventSeen(" 4114 LineContEnd 0 0 1 1 0 2 23\n")) << notary();
    EXPECT_NE(notary().find(" 4113 LineConStart 0 0 1 1 0 2\n"), std::string::npos);
    // The serviceable event names end 1: chip 0, port 2 of board 1/1.
    EXPECT_NE(notary().find("QjMicrocodeLog 61955 comp=0x02 flags=0x100 ref=0x0000000010104002"), std::string::npos)
        << notary();
    EXPECT_NE(notary().find("text=\"Line Contin.\""), std::string::npos);
    expectAsFound("failed");
    // The sending chip's pattern writes, as palsim holds them.
    std::string written = sim.cmd("query chip frame=1 cage=1 chip=0");
    EXPECT_NE(written.find("0x129=0xccbd276a"), std::string::npos) << written;
    EXPECT_NE(written.find("0x121=0x13006c4b"), std::string::npos) << written;
}

TEST_F(DiagLink, WrapInitExecAndCleanupWithTheChipPortSelfTest)
{
    ASSERT_NO_FATAL_FAILURE(takeAsFound());
    Answer a = diag(6, 1, 0, 2);   // start the wrap test
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.printed, "0");
    // Both ends are taken out of service, broadcast switched off.
    EXPECT_EQ(statuses(), "15 15");
    EXPECT_EQ(reg(1, 0, 0x44) & 0x03FF0000u, 0u);
    EXPECT_EQ(reg(1, 0, 0x92), 0x80000000u);
    EXPECT_EQ(reg(3, 0, 0x92), 0x80000000u);

    ASSERT_EQ(sim.cmd("diag wrap 1/1/0/2 in"), "ok");
    struct Step {
        const char* name;
        const char* sim;   // palsim command before the request, "" for none
        int test;
        int rc;
    } steps[] = {
        {"wrap tool assembly, good port", "", 2, 0},
        {"wrap riser card, port failing its self test", "diag selftest 1/1/0/2 fail", 5, 25},
        {"cancel while the plug is in", "diag selftest 1/1/0/2 pass", 7, 28},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (*s.sim) {
            ASSERT_EQ(sim.cmd(s.sim), "ok");
        }
        a = diag(s.test, 1, 0, 2);
        EXPECT_EQ(a.rc, s.rc);
        EXPECT_EQ(a.printed, std::to_string(s.rc));
    }
    EXPECT_TRUE(eventSeen(" 4116 WrapTestEnd 0 0 1 1 0 2 25\n")) << notary();
    EXPECT_EQ(statuses(), "15 15");

    ASSERT_EQ(sim.cmd("diag wrap 1/1/0/2 out"), "ok");
    a = diag(7, 1, 0, 2);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.printed, "0");
    expectAsFound("after the cleanup");
}

// The daemon is stopped (SIGINT) while the line continuity run holds both
// chips in test mode: its exit road gives back the diagnostic state, the
// error enables and the test control before it ends.
TEST_F(DiagLink, SigintDuringALineTestLeavesBothChipsAsFound)
{
    ASSERT_NO_FATAL_FAILURE(takeAsFound());
    std::thread client([&] { diag(1, 1, 0, 2); });
    const bool running = waitFor([&] { return reg(1, 0, 0x11E) != 0 && reg(3, 0, 0x11E) != 0; }, seconds(30));
    EXPECT_TRUE(running);
    EXPECT_EQ(run.stop(), 0);
    client.join();
    ASSERT_TRUE(running);
    expectAsFound("after the exit", false);
}

// The same during the port self test of an open wrap test: the self test's
// control and the error enables are as the wrap start left them.
TEST_F(DiagLink, SigintDuringAWrapSelfTestStopsTheSelfTest)
{
    ASSERT_EQ(diag(6, 1, 0, 2).rc, 0);
    ASSERT_EQ(sim.cmd("diag wrap 1/1/0/2 in"), "ok");
    const auto open = touched(1, 0);
    std::thread client([&] { diag(2, 1, 0, 2); });
    const bool running = waitFor([&] { return reg(1, 0, 0x11E) != 0; }, seconds(30));
    EXPECT_TRUE(running);
    EXPECT_EQ(run.stop(), 0);
    client.join();
    ASSERT_TRUE(running);
    EXPECT_EQ(touched(1, 0), open);
}

// Wrap testing started a second time on the same link keeps what it
// recorded first: the cleanup gives both ends back as they were.
TEST_F(DiagLink, WrapStartedTwiceIsClosedWithBothEndsAsBefore)
{
    ASSERT_NO_FATAL_FAILURE(takeAsFound());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Answer a = diag(6, 1, 0, 2);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.printed, "0");
    }
    EXPECT_EQ(statuses(), "15 15");
    EXPECT_EQ(reg(3, 0, 0x92), 0x80000000u);
    Answer a = diag(7, 1, 0, 2);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.printed, "0");
    expectAsFound("after 238, 238, 239");
}

// Started CECs on two node boards: board 1/1 chip 4 port 0 is cabled to
// port 0 of cec1's adapter 0.
class DiagLinkCec : public DiagLink {
protected:
    DiagLinkCec() : DiagLink(startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1")
    {
    }
};

TEST_F(DiagLinkCec, LineContinuityToAnAdapterFailsOnTheVerifysReturnCode)
{
    // The bring-up has enabled the chip's adapter links (ports 0 and 2).
    ASSERT_TRUE(waitFor([&] { return (reg(1, 4, 0x1F) & 0xA000u) == 0xA000u; }, seconds(30)))
        << std::hex << reg(1, 4, 0x1F);
    ASSERT_TRUE(waitFor([&] { return statuses({"1 1 4 0 "}) == "7"; }, seconds(30))) << statuses({"1 1 4 0 "});
    const auto before = touched(1, 4);
    Answer a = diag(1, 1, 4, 0);
    EXPECT_EQ(a.rc, 0);
    EXPECT_TRUE(eventSeen(" 4114 LineContEnd 0 0 1 1 4 0 0\n")) << notary();

    // The service processor fails the adapter's link data verify.
    ASSERT_EQ(sim.cmd("fault csp:6/7/53 status status=1 count=1").compare(0, 2, "ok"), 0);
    a = diag(1, 1, 4, 0);
    EXPECT_EQ(a.rc, 23);
    EXPECT_EQ(a.printed, "23");
    EXPECT_TRUE(eventSeen(" 4114 LineContEnd 0 0 1 1 4 0 23\n")) << notary();
    // The serviceable event names end 1, chip 4 port 0 of board 1/1.
    EXPECT_NE(notary().find("QjMicrocodeLog 61955 comp=0x02 flags=0x100 ref=0x0000000010104040"), std::string::npos)
        << notary();
    EXPECT_NE(notary().find("text=\"Line Contin.\""), std::string::npos);
    EXPECT_EQ(touched(1, 4), before);
    EXPECT_EQ(statuses({"1 1 4 0 "}), "7");
}

// A daemon that ended without its exit road (killed) in the middle of a
// line continuity run leaves chip 0 of board 1/1 in the diagnostic state
// of port 2 with the port's test selected in 0x11E: the next daemon's
// bring-up takes both back.
TEST(DiagLinkBringUp, ANewDaemonStopsATestThePriorOneLeftRunning)
{
    FabricRun run(switchesOnlyFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab"), "1 1 2",
                  [](FabricRun& r) {
                      for (const char* c : {"addr=0x30 value=0x80200000", "addr=0x11E value=0x20C00000"})
                          ASSERT_EQ(r.sim.cmd(std::string("reg set frame=1 cage=1 chip=0 ") + c), "ok");
                  });
    ASSERT_TRUE(run.sim.ready);
    ASSERT_TRUE(run.initHas("PROCESS_SMAS -> OPERATIONAL")) << run.initTail();
    auto reg = [&](unsigned addr) {
        std::string r = run.sim.cmd("query reg frame=1 cage=1 chip=0 addr=" + std::to_string(addr));
        return r.rfind("ok ", 0) == 0 ? uint32_t(std::stoul(r.substr(3), nullptr, 16)) : 0xFFFFFFFF;
    };
    EXPECT_TRUE(waitFor([&] { return reg(0x30) == 0 && reg(0x11E) == 0; }, seconds(30)))
        << std::hex << reg(0x30) << " " << reg(0x11E);
}

}  // namespace
