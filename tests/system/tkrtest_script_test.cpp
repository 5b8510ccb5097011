// The test-script interpreter in the daemon: `tkrd -c` against the
// hardware-server simulator runs "tkrtest.in" once and writes
// "tkrtest.out".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

const char* kFabric =
    "frame num=1\nframe num=10\n"
    "bpa vport=0x101 frame=1 code=0x00012345\n"
    "switch frame=1 cage=1 code=0x00030201\n"
    "cec name=cecA frame=10 cage=1 mtms=5310-410 serial=10A1B2C\n"
    "csp vport=0x201 cec=cecA code=SP230101\n"
    "adapter cec=cecA chip=0\nadapter cec=cecA chip=1\n"
    "cable a=cecA:0/0 b=1/1/0/0\n"
    "registration order=first\n";

const char* kFinished = ">>> PktTbl finished command execution <<<";
const std::string kDashes(74, '-');

// The simulator and one `tkrd -c` under a private root, with the script in
// the daemon's working directory.
class ScriptRun : public SimRun {
public:
    explicit ScriptRun(const std::string& script, const std::string& kavuconfig = "")
        : SimRun(kFabric, kavuconfig) {
        writeFile(work() + "/tkrtest.in", script);
    }

    void start() { SimRun::start({"-c"}); }
    std::string out() const { return work() + "/tkrtest.out"; }
    std::string log() const { return root.at("/var/lumo/log/TKR_Comm.log"); }
    bool finished(int limitSeconds = 60) { return waitForText(out(), kFinished, seconds(limitSeconds)); }
    std::string cmd(const std::string& line) { return simControl(controlPort, line); }
};

// Every line of `want` in `lines`, in this order (other lines may lie
// between them: the replies' dumps). The first one missing, or "".
std::string missingInOrder(const std::vector<std::string>& lines,
                           const std::vector<std::string>& want) {
    size_t at = 0;
    for (const auto& w : want) {
        while (at < lines.size() && lines[at] != w) ++at;
        if (at == lines.size()) return w;
        ++at;
    }
    return "";
}

size_t countOf(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

TEST(TkrtestScript, RunsEveryFamilyAnInjectionATableAndScomAgainstTheSimulator) {
    ScriptRun r("# script of each family\n"
                "SET 1 1\n"
                "SWSTAT\n"
                "JREAD 10\n"
                "PWRON\n"
                "SET a 1\n"
                "CECMTMS\n"
                "SMATKR 1 41 2\n"
                "SWATTN 2 1000 4 55\n"
                "TWRITE 7 0 10 5\n"
                "TREAD 7 0 10\n"
                "QUEUE 6 b8\n"
                "SREAD 0 10\n"
                "STOP\n"
                "EXIT\n");
    ASSERT_TRUE(r.simReady);
    r.start();
    ASSERT_TRUE(r.finished()) << r.tkrd->err();
    auto lines = readLines(r.out());
    std::vector<std::string> want = {
        ">>> PktTbl starting command execution <<<",
        "Operation: # ", kDashes,
        "Operation: SET 1 1 ", "args.size = 2", "Chip is zero", "Frame - 1 Cage - 1", kDashes,
        "Operation: SWSTAT ", "Switch Power Status OK", kDashes,
        "Operation: JREAD 10 ", "Sys_Task is decoding a JTag read reply: ", "Jtag Read OK ", kDashes,
        "Operation: PWRON ", "BPA Power On Boundry OK", kDashes,
        "Operation: SET a 1 ", "args.size = 2", "Chip is zero", "Frame - 10 Cage - 1", kDashes,
        "Operation: CECMTMS ", "Machine 5310-410, S/N 10A1B2C", "CEC Get MTMS OK", kDashes,
        "Operation: SMATKR 1 41 2 ", "SMA Error for TKR - Sma1 cspinfo A PRD-TKR 2", kDashes,
        "Operation: SWATTN 2 1000 4 55 ", "SwAttn chip2fecr1000 reg # 4:55", kDashes,
        "Operation: TWRITE 7 0 10 5 ", "TWRITE args. fileid=7 offset=0 size=16",
        "Not Route or Path. id=7", "Real Offset=0", "CSP Table Write OK", kDashes,
        "Operation: TREAD 7 0 10 ", "Data: size=10", "0 - 0x0", "4 - 0x0", "8 - 0x0", "c - 0x0",
        "CSP Table Read OK", kDashes,
        "Operation: QUEUE 6 b8 ", "ReQueue q#6 msgtype 184", kDashes,
        "Operation: SREAD 0 10 ",
        "SYS_TASK: PktTbl keeps TK_SYS_DUMPSTATE for the Sys task after the run",
        "SCOM Data: [0][0][0][0][0][0][0][0]", "CSP SCOM Read OK", kDashes,
        "Operation: STOP ", "STOP commands, but keep TKR Daemon running.",
        "SYS_TASK: PktTbl will stop running command and close tkrtest.in", kDashes, kFinished};
    EXPECT_EQ(missingInOrder(lines, want), "") << readFile(r.out());
    // Every reply was good but the table write's, sent outside a download
    // window; the EXIT after STOP was never read.
    EXPECT_EQ(countOf(lines, "SYS_TASK: Received"), 1u) << readFile(r.out());
    EXPECT_NE(readFile(r.out()).find("OUTSIDE SMA UPDATE WINDOW"), std::string::npos);
    EXPECT_EQ(countOf(lines, "Operation: EXIT"), 0u);

    // The daemon log has the run's banners and the executed commands.
    EXPECT_TRUE(waitForText(r.log(), "SYS_TASK: PktTbl is executing command TREAD"));
    // The requests reached the simulator.
    EXPECT_EQ(r.cmd("query count csp:6/8/19"), "ok 1");
    EXPECT_EQ(r.cmd("query count csp:1/8/19"), "ok 1");
    EXPECT_EQ(r.cmd("query count csp:1/1/28"), "ok 1");
    EXPECT_EQ(r.cmd("query count dca:2/72"), "ok 1");

    // The dump asked for by QUEUE came during SREAD's wait and was kept: it
    // runs after the run and shows the two injected events waiting on the
    // RECOV queue (its task does not run with -c).
    std::string dump = r.root.at("/var/lumo/log/TKR_Comm.dump");
    ASSERT_TRUE(waitFor([&] { return readFile(dump).find("MSGQ 3") != std::string::npos; }))
        << readFile(r.log());
    std::string d = readFile(dump);
    std::string recov = d.substr(d.find("MSGQ 2"), d.find("MSGQ 3") - d.find("MSGQ 2"));
    for (const char* fill : {"CSP ASYNC MSG DUMP START", "Alert       : 02", "Data size   : 13",
                             "Csp Info    : 41", "Chip Id     : 00000003",
                             "PRD-TKR Err : 00020000", "File Id     : 000000ff",
                             "DCA ASYNC MSG DUMP START", "Type  : 41", "Cage  : 01",
                             "TOD   : 0001020304050607", "chip no.: 02", "Fecr  - : 00001000",
                             "Sec 4 - : 00000055"})
        EXPECT_NE(recov.find(fill), std::string::npos) << fill << "\n" << recov;

    EXPECT_TRUE(r.tkrd->running());
    r.tkrd->signal(SIGINT);
    EXPECT_EQ(r.tkrd->wait(seconds(30)), 0) << r.tkrd->err();
}

// A bad keyword, a queue id out of range, an oversize TWRITE, a second
// script request and LOOP 0 during one run: each is refused or kept within
// the run, and the daemon goes on.
TEST(TkrtestScript, MendedFaultsLeaveTheDaemonRunning) {
    ScriptRun r("SET a 1\n"
                "BOGUS 1\n"
                "QUEUE 9 1\n"
                "TWRITE 7 0 404 1\n"
                "QUEUE 6 b7\n"
                "CECLOC\n"
                "LOOP 0\n"
                "CECLOC\n"
                "LOOP 1\n"
                "STOP\n");
    ASSERT_TRUE(r.simReady);
    r.start();
    ASSERT_TRUE(r.finished()) << r.tkrd->err();
    auto lines = readLines(r.out());
    std::vector<std::string> want = {
        "Operation: BOGUS 1 ", "SYS_TASK: PktTbl: BOGUS Is not a valid command to execute!",
        "Operation: QUEUE 9 1 ", "SYS_TASK: PktTbl: QUEUE q#9 refused, queue ids run from 0 to 8",
        kDashes,
        "Operation: TWRITE 7 0 404 1 ", "TWRITE args. fileid=7 offset=0 size=1028",
        "SYS_TASK: PktTbl: TWRITE size=1028 is above the 1024-byte buffer, nothing sent", kDashes,
        "Operation: QUEUE 6 b7 ", "ReQueue q#6 msgtype 183", kDashes,
        "Operation: CECLOC ",
        "SYS_TASK: PktTbl: a script is already running, TK_SYS_SCRIPT refused",
        "CEC Get Location Code OK", kDashes,
        "Operation: LOOP 0 ", "Loops iterations in now set at 0",
        "Operation: CECLOC ", kDashes,
        "Operation: LOOP 1 ", "Loops iterations in now set at 1",
        "Operation: STOP ", "STOP commands, but keep TKR Daemon running.", kDashes, kFinished};
    EXPECT_EQ(missingInOrder(lines, want), "") << readFile(r.out());
    EXPECT_EQ(countOf(lines, "CEC Get Location Code OK"), 1u);
    EXPECT_EQ(r.cmd("query count csp:1/8/19"), "ok 0");
    EXPECT_EQ(r.cmd("query count csp:6/8/19"), "ok 0");
    EXPECT_TRUE(waitForText(r.log(), "SYS_TASK: PktTbl: a script is already running"));
    // No second run started and the daemon did not stop.
    EXPECT_EQ(countOf(readLines(r.out()), ">>> PktTbl starting command execution <<<"), 1u);
    EXPECT_TRUE(r.tkrd->running());
    r.tkrd->signal(SIGINT);
    EXPECT_EQ(r.tkrd->wait(seconds(30)), 0) << r.tkrd->err();
}

// A request that gets no reply: after the interpreter's 120 s the result
// file says why and the daemon ends. The request lifetime is set above the
// wait, so the transport does not hand the request back first. The run at
// start-up may come before the daemon knows which service processor is
// frame 10 (its request would be refused at once): the script is run again
// through the external command server once the CEC has been explored.
TEST(TkrtestScript, RequestWithoutReplyEndsTheDaemonSlow) {
    ScriptRun r("SET a 1\n", "KAVU_APP_TIMEOUT=300\n");
    ASSERT_TRUE(r.simReady);
    ASSERT_EQ(r.cmd("fault csp:1/1/1a drop").substr(0, 2), "ok");
    const int ext = freePort();
    r.tkrd = startTkrd(r.root, r.port, r.work(), {"-c"}, {{"TKR_EXT_PORT", std::to_string(ext)}});
    ASSERT_TRUE(r.finished()) << r.tkrd->err();
    ASSERT_TRUE(waitForText(r.log(), "This CSP is an Orvell server.", seconds(60))) << readFile(r.log());
    writeFile(r.work() + "/tkrtest.in", "SET a 1\nCECTOD\nSET 1 1\n");
    std::remove(r.out().c_str());
    auto t0 = std::chrono::steady_clock::now();
    Process poke(binDir() + "/netpoke", {"tkr", "-s"},
                 {{"LUMO_ROOT", r.root.dir()}, {"TKR_EXT_PORT", std::to_string(ext)}, {"TZ", "UTC"}}, r.work(),
                 r.root.dir() + "/tmp");
    ASSERT_EQ(poke.wait(seconds(60)), 0) << poke.out() << poke.err();
    ASSERT_TRUE(r.finished(200)) << r.tkrd->err();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, seconds(120));
    auto lines = readLines(r.out());
    std::vector<std::string> want = {
        "Operation: CECTOD ", "SYS_TASK: TIMEOUT! No reply message in120seconds. Exit the daemon",
        "SYS_TASK: PktTbl will stop running command and close tkrtest.in", kDashes, kFinished};
    EXPECT_EQ(missingInOrder(lines, want), "") << readFile(r.out());
    EXPECT_EQ(countOf(lines, "Operation: SET 1 1"), 0u);
    EXPECT_EQ(r.tkrd->wait(seconds(60)), 0) << r.tkrd->err();
}

}  // namespace
