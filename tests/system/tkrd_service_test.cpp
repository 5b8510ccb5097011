// The daemon against the hardware-server simulator: the start-up
// exploration, the registration decision, the exit codes of the start, and
// the communication task's handling of vport and registration changes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// Two switch frames (one BPA vport each, two boards each) and two CECs with
// one service processor each.
std::string fabric(const std::string& order) {
    return "frame num=1\nframe num=2\nframe num=10\n"
           "bpa vport=0x101 frame=1 code=0x00012345\n"
           "bpa vport=0x102 frame=2 code=0x00012345\n"
           "switch frame=1 cage=1 code=0x00030201\n"
           "switch frame=1 cage=3 code=0x00030201\n"
           "switch frame=2 cage=1 code=0x00030201\n"
           "switch frame=2 cage=3 code=0x00030201\n"
           "cec name=cecA frame=10 cage=1 mtms=5310-410\n"
           "cec name=cecB frame=10 cage=2 mtms=5310-420\n"
           "csp vport=0x201 cec=cecA code=SP230101\n"
           "csp vport=0x202 cec=cecB code=SP230101\n"
           "adapter cec=cecA chip=0\nadapter cec=cecA chip=1\n"
           "adapter cec=cecB chip=0\n"
           "console ip=192.0.2.1 name=other\n"
           "registration order=" + order + "\n";
}

std::string control(int port, const std::string& line) { return controlLine(port, line); }

const char* kMaster = "QMV operating as the Master Network Manager.";
const char* kBackup = "TKR operating as a backup Network Manager.";

// The simulator and one daemon under a private root.
class Service : public SimRun {
public:
    explicit Service(const std::string& order, const std::string& kavuconfig = "")
        : SimRun(fabric(order), kavuconfig) {}
    // Started on the simulator and up as the master with its tasks running.
    bool startAsMaster() {
        if (!simReady) return false;
        start();
        return logHas(kMaster) && logHas("virtual int Diags_Task::svc()");
    }

    std::string log() const { return root.at("/var/lumo/log/TKR_Comm.log"); }
    std::string hwcfg() const { return root.at("/var/lumo/log/tkrhw.cfg"); }
    std::string events() const { return readFile(root.at("/var/lumo/log/notary.log")); }
    std::string cmd(const std::string& line) { return control(controlPort, line); }
    bool logHas(const std::string& text, int limitSeconds = 30) {
        return waitForText(log(), text, seconds(limitSeconds));
    }
    size_t countIn(const std::string& path, const std::string& text) {
        size_t n = 0;
        for (const auto& l : readLines(path))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // The simulator's count of requests of `key`.
    int count(const std::string& key) { return sim->count(key); }
    // True once the daemon has sent nothing for a second and a half.
    bool quiet() {
        int last = -2;
        auto since = std::chrono::steady_clock::now();
        return waitFor(
            [&] {
                int n = count("all");
                auto now = std::chrono::steady_clock::now();
                if (n != last) {
                    last = n;
                    since = now;
                }
                return now - since > std::chrono::milliseconds(1500);
            },
            seconds(30));
    }
    // SIGINT once the daemon has no request in flight (what the exit road
    // drops then is not at stake here); its exit status.
    int interrupt(int limitSeconds = 30) {
        quiet();
        tkrd->signal(SIGINT);
        return tkrd->wait(seconds(limitSeconds));
    }
};

TEST(TkrdService, ExploresTheFabricRegistersAsMasterAndStopsNormally) {
    Service s("first");
    ASSERT_TRUE(s.startAsMaster()) << (s.tkrd ? s.tkrd->err() : "no simulator");

    std::string hw = readFile(s.hwcfg());
    for (const char* text :
         {"STARTUP HARDWARE: ", "BPA at Vport 101 Frame 1 Cage ff Code     12345",
          "BPA at Vport 102 Frame 2 Cage ff Code     12345", "\tDevice 4GB Switch at cage 1",
          "\tDevice 4GB Switch at cage 3", "CSP at Vport 201 Frame a Cage 1",
          "CSP at Vport 202 Frame a Cage 2", "\tSma device number "})
        EXPECT_NE(hw.find(text), std::string::npos) << text << "\n" << hw;
    EXPECT_EQ(s.countIn(s.hwcfg(), "\tDevice 4GB Switch"), 4u) << hw;
    EXPECT_EQ(s.countIn(s.hwcfg(), "Explored 1"), 4u) << hw;

    // Every board and every CEC announced once to the initialisation task.
    EXPECT_EQ(s.countIn(s.log(), "COMM_TASK - NEWSSP for INIT_TASK"), 4u);
    EXPECT_GE(s.countIn(s.log(), "-TK_NEWSSP"), 4u);
    EXPECT_GE(s.countIn(s.log(), "-TK_NEWCSP"), 2u);

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(readFile(s.work() + "/tkrtest." + host),
              std::string("# testscript for host ") + host + "\nEXIT \n");
    EXPECT_EQ(readFile(s.work() + "/tkrtest.in"),
              std::string("# default script for Kavu ") + host + "\nSTOP \n");

    EXPECT_NE(s.events().find("QjSystemEventLog 4023 tkr.comm"), std::string::npos);
    // The I/O threads first, then the application threads.
    auto lines = readLines(s.log());
    auto at = [&](const std::string& t) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(t) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    long io = at("static int TKR_Glob::StartIOThreads()");
    long app = at("static int TKR_Glob::StartAppThreads()");
    ASSERT_GE(io, 0);
    EXPECT_GT(app, io);
    for (const char* t : {"virtual int Comm_Task::svc()", "virtual int Init_Task::svc()",
                          "virtual int Route_Task::svc()", "virtual int Recov_Task::svc()"})
        EXPECT_GE(at(t), 0) << t;

    EXPECT_EQ(s.interrupt(), 0) << s.tkrd->err();
    EXPECT_NE(s.events().find("QjSystemEventLog 4022 tkr.comm"), std::string::npos);
}

// A service manager stops with SIGTERM: the same road as the operator's
// SIGINT, de-registration and the shutdown event included; a hardware
// server that answers nothing any more cannot hold the stop.
TEST(TkrdService, QuitSignalsTakeTheStopRoad) {
    struct Case {
        const char* what;
        int sig;
        bool stalled;   // palsim stopped (SIGSTOP) before the signal
    } cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGINT, hardware server stalled", SIGINT, true},
    };
    for (const Case& c : cases) {
        Service s("first");
        ASSERT_TRUE(s.startAsMaster()) << (s.tkrd ? s.tkrd->err() : "no simulator");
        s.quiet();
        if (c.stalled) s.sim->proc->signal(SIGSTOP);
        auto t0 = std::chrono::steady_clock::now();
        s.tkrd->signal(c.sig);
        EXPECT_EQ(s.tkrd->wait(seconds(60)), 0) << c.what;
        // The tasks' 5 s, then at most a few seconds of exchanges (a loaded
        // machine adds some; the stall this guards against took 50 s).
        EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(20)) << c.what;
        if (c.stalled) s.sim->proc->signal(SIGCONT);
        EXPECT_EQ(s.countIn(s.log(), "TKR_Comm: quit handler called"), 1u) << c.what;
        // Stalled: the walk ends with the bound.
        size_t deregistrations = s.countIn(s.log(), "Found a Csp to de-register");
        if (c.stalled)
            EXPECT_GE(deregistrations, 1u) << c.what;
        else
            EXPECT_EQ(deregistrations, 2u) << c.what;
        EXPECT_NE(s.events().find("QjSystemEventLog 4022 tkr.comm"), std::string::npos) << c.what;
    }
}

// Losing the hardware server is not a normal end: a code of its own and no
// shutdown event, so that whatever watches the daemon restarts it.
TEST(TkrdService, LostHardwareServerEndsWithItsOwnCode) {
    Service s("first");
    ASSERT_TRUE(s.startAsMaster()) << (s.tkrd ? s.tkrd->err() : "no simulator");
    s.quiet();
    ASSERT_EQ(s.cmd("close all").compare(0, 2, "ok"), 0);
    EXPECT_EQ(s.tkrd->wait(seconds(30)), 6);
    EXPECT_EQ(s.countIn(s.log(), "main thread exit on a fatal error - return 6;"), 1u);
    EXPECT_EQ(s.events().find("QjSystemEventLog 4022"), std::string::npos);
}

TEST(TkrdService, RegistrationListDecidesTheRole) {
    struct Case {
        const char* order;
        const char* logLine;
        const char* event;   // null: none of 4023/4024
        bool queriesConsoles;
    };
    const Case cases[] = {
        {"other", kBackup, "QjSystemEventLog 4024 tkr.comm", false},
        {"empty", kBackup, "QjSystemEventLog 4024 tkr.comm", false},
        {"noquorum", "No Quorum, verify the number of kavus.", nullptr, true},
    };
    for (const Case& c : cases) {
        Service s(c.order);
        ASSERT_TRUE(s.simReady);
        s.start();
        ASSERT_TRUE(s.logHas(c.logLine)) << c.order;
        ASSERT_TRUE(s.logHas("virtual int Comm_Task::svc()")) << c.order;
        if (c.queriesConsoles) {
            EXPECT_TRUE(waitFor([&] { return s.count("hs:10/26") >= 1; }, seconds(10))) << c.order;
        }
        std::string ev = s.events();
        if (c.event != nullptr) {
            EXPECT_NE(ev.find(c.event), std::string::npos) << c.order;
        } else {
            EXPECT_EQ(ev.find("QjSystemEventLog 4023"), std::string::npos) << c.order;
            EXPECT_EQ(ev.find("QjSystemEventLog 4024"), std::string::npos) << c.order;
        }
        EXPECT_EQ(s.countIn(s.log(), "virtual int Init_Task::svc()"), 0u) << c.order;
        EXPECT_EQ(s.interrupt(), 0) << c.order << s.tkrd->err();
    }
}

TEST(TkrdService, FailedStartsEndWithTheirExitCodes) {
    struct Case {
        const char* what;
        const char* fault;     // control command before the start, or null
        bool eventLogBroken;
        int code;
        const char* record;
    };
    const Case cases[] = {
        {"registration reply with an error", "fault hs:20/40 fail", false, 3,
         "main thread exit on failure to register with palund - return 3;"},
        {"event log cannot be written", nullptr, true, 3,
         "main thread exit on failure to register with palund - return 3;"},
        {"BPA vport list fails", "fault hs:10/1a error", false, 4,
         "main thread exit on failure to setup palund vports - return 4;"},
        // A busy list comes back with the failure minor: a failure, not vport 1.
        {"BPA vport list answered busy", "fault hs:10/1a busy", false, 4,
         "main thread exit on failure to setup palund vports - return 4;"},
        {"CSP vport list fails", "fault hs:10/17 fail", false, 4,
         "main thread exit on failure to setup palund vports - return 4;"},
        {"vport list never answered", "fault hs:10/1a drop", false, 4,
         "main thread exit on failure to setup palund vports - return 4;"},
        // The CSP list comes back empty: no slow CSP request has to expire.
        {"no exploration request answered", "fault bpa:64 drop", false, 4,
         "main thread exit on failure to setup palund vports - return 4;"},
    };
    for (const Case& c : cases) {
        // Short lifetimes keep the silent cases short.
        Service s("first", "KAVU_APP_TIMEOUT=2\n");
        ASSERT_TRUE(s.simReady);
        if (c.fault != nullptr) {
            ASSERT_EQ(s.cmd(c.fault).compare(0, 2, "ok"), 0) << c.what;
        }
        if (std::string(c.what) == "no exploration request answered") {
            ASSERT_EQ(s.cmd("fault hs:10/17 reply data=").compare(0, 2, "ok"), 0);
        }
        if (c.eventLogBroken) mkdir(s.root.at("/var/lumo/log/notary.log").c_str(), 0755);
        s.start();
        EXPECT_EQ(s.tkrd->wait(seconds(90)), c.code) << c.what;
        EXPECT_EQ(s.countIn(s.log(), c.record), 1u) << c.what;
        EXPECT_EQ(s.countIn(s.log(), "virtual int Comm_Task::svc()"), 0u) << c.what;
    }
}

// A vport whose exploration request fails or is answered busy is marked
// explored (and crashed, for a later retry): the start goes on. Here every
// vport answers so.
TEST(TkrdService, VportsAnsweringWithErrorsDoNotEndTheStart) {
    struct Case {
        const char* what;
        const char* bpaFault;
        const char* cspFault;
    } cases[] = {
        {"the vports answer with an error", "fault bpa:64 status status=3",
         "fault csp:1/9/2 status status=5"},
        {"the vports answer busy", "fault bpa:64 busy", "fault csp:1/9/2 busy"},
    };
    for (const Case& c : cases) {
        Service s("first");
        ASSERT_TRUE(s.simReady);
        ASSERT_EQ(s.cmd(c.bpaFault).compare(0, 2, "ok"), 0) << c.what;
        ASSERT_EQ(s.cmd(c.cspFault).compare(0, 2, "ok"), 0) << c.what;
        s.start();
        ASSERT_TRUE(s.logHas(kMaster)) << c.what << "\n" << s.tkrd->err();
        EXPECT_EQ(s.countIn(s.log(), "main thread exit on failure to setup palund vports"), 0u)
            << c.what;
        EXPECT_GE(s.countIn(s.log(), "CommLayer Processing: returncode error, ignore message"), 4u)
            << c.what;
        EXPECT_EQ(s.interrupt(), 0) << c.what;
    }
}

TEST(TkrdService, QuitSignalDuringTheExplorationEndsWithFour) {
    Service s("first");
    ASSERT_TRUE(s.simReady);
    // The CECs' model requests stay unanswered: the exploration goes on.
    ASSERT_EQ(s.cmd("fault csp:1/1/3 drop").compare(0, 2, "ok"), 0);
    s.start();
    ASSERT_TRUE(s.logHas("TKR_Comm still exploring."));
    EXPECT_EQ(s.interrupt(), 4);
    EXPECT_EQ(s.countIn(s.log(), "main thread exit on failure to setup palund vports - return 4;"),
              1u);
    EXPECT_EQ(s.events().find("QjSystemEventLog 4022"), std::string::npos);
}

TEST(TkrdService, VportThatGoesDownAndComesBackIsExploredAgain) {
    Service s("first");
    ASSERT_TRUE(s.simReady);
    s.start();
    ASSERT_TRUE(s.logHas("COMM_TASK: Now handling communication layer asyncs."));
    ASSERT_TRUE(waitForText(s.hwcfg(), "Vport changes below"));
    size_t explored = s.countIn(s.hwcfg(), "End BPA exploration");

    ASSERT_EQ(s.cmd("vport down 0x102").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(waitForText(s.hwcfg(), "BPA 102 went DOWN"));
    // Frame 2 has no BPA left: its loss goes to the initialisation task.
    EXPECT_TRUE(s.logHas("-TK_VPORTDOWN"));

    ASSERT_EQ(s.cmd("vport up 0x102").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(waitForText(s.hwcfg(), "BPA 102 came UP"));
    ASSERT_TRUE(waitFor([&] { return s.countIn(s.hwcfg(), "End BPA exploration") > explored; },
                        seconds(20)))
        << readFile(s.hwcfg());
    std::string hw = readFile(s.hwcfg());
    EXPECT_LT(hw.find("VPORT_DOWN: "), hw.find("VPORT_UP: "));
    EXPECT_NE(hw.find(std::string(71, '-')), std::string::npos);
    EXPECT_EQ(s.interrupt(), 0) << s.tkrd->err();
}

TEST(TkrdService, RegistrationListEventsPromoteABackupAndEndAMaster) {
    Service s("other");
    ASSERT_TRUE(s.simReady);
    s.start();
    ASSERT_TRUE(s.logHas(kBackup));
    ASSERT_TRUE(s.logHas("COMM_TASK: Now handling communication layer asyncs."));

    ASSERT_EQ(s.cmd("reglist order=first").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(s.logHas("COMM_TASK - QMV operating as the Master Network Manager."));
    ASSERT_TRUE(s.logHas("virtual int Init_Task::svc()"));
    ASSERT_TRUE(waitFor([&] { return s.events().find("QjSystemEventLog 4023") != std::string::npos; },
                        seconds(10)));

    ASSERT_EQ(s.cmd("reglist order=other").compare(0, 2, "ok"), 0);
    EXPECT_EQ(s.tkrd->wait(seconds(30)), 0);
    EXPECT_TRUE(s.logHas("COMM_TASK - Change QMV to backup, kill the daemon "));
    std::string ev = s.events();
    EXPECT_NE(ev.find("QjSystemEventLog 4024"), std::string::npos);
    EXPECT_NE(ev.find("QjSystemEventLog 4022"), std::string::npos);
}

}  // namespace

namespace {

// What cannot be a fabric, or a port, is refused with its reason.
TEST(Palsim, RefusesAFabricThatDescribesNothingAndABadPort) {
    TempRoot root;
    writeFile(root.at("/tmp/empty.fab"), "");
    writeFile(root.at("/tmp/comments.fab"), "# nothing here\n\n   \n");
    writeFile(root.at("/tmp/good.fab"), fabric("first"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"a directory", {"--fabric", root.at("/tmp")}, 1,
         "palsim: " + root.at("/tmp") + ": is a directory, not a fabric file\n"},
        {"an empty file", {"--fabric", root.at("/tmp/empty.fab")}, 1,
         "palsim: " + root.at("/tmp/empty.fab") + ": holds no objects (only blank lines and comments)\n"},
        {"comments only", {"--fabric", root.at("/tmp/comments.fab")}, 1,
         "palsim: " + root.at("/tmp/comments.fab") + ": holds no objects (only blank lines and comments)\n"},
        {"a port that is no number", {"--fabric", root.at("/tmp/good.fab"), "--port", "x"}, 2,
         "palsim: bad --port 'x': a port number from 0 to 65535\n"},
        {"a control port too large", {"--fabric", root.at("/tmp/good.fab"), "--control-port", "65536"},
         2, "palsim: bad --control-port '65536': a port number from 0 to 65535\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Process p(binDir() + "/palsim", c.args);
        EXPECT_EQ(p.wait(), c.code);
        EXPECT_EQ(p.err(), c.err);
    }
}

}  // namespace
