// The daemon's start as a process: the version option, the single-instance
// lock, the connection attempts and the quit and crash signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::string tkrd() { return binDir() + "/tkrd"; }

// A daemon under `root`, pointed at `port`, working in the root.
struct Daemon {
    Daemon(const TempRoot& root, int port, const std::vector<std::string>& args)
        : proc(tkrd(), args,
               {{"LUMO_ROOT", root.dir()}, {"PALUND_PORT", std::to_string(port)}, {"TZ", "UTC"}},
               root.dir(), root.dir()) {}
    Process proc;
};

std::string commLog(const TempRoot& root) { return root.at("/var/lumo/log/TKR_Comm.log"); }
std::string notaryLog(const TempRoot& root) { return root.at("/var/lumo/log/notary.log"); }
std::string lockFile(const TempRoot& root) { return root.at("/var/lumo/log/tkrlock.lck"); }

std::string lockTextOf(int pid) {
    char text[32];
    snprintf(text, sizeof text, "tkrd pid = %5d", pid);
    return text;
}

// Records of the log that contain `text`.
std::vector<std::string> recordsWith(const TempRoot& root, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& l : readLines(commLog(root)))
        if (l.find(text) != std::string::npos) found.push_back(l);
    return found;
}

// Seconds since the epoch of a record's "mm/dd/yy hh:mm:ss" stamp (UTC).
long stampOf(const std::string& record, size_t at) {
    struct tm tmv = {};
    if (strptime(record.c_str() + at, "%D %T", &tmv) == nullptr) return -1;
    return static_cast<long>(timegm(&tmv));
}

// True once process `pid` has a handler of its own for `sig`.
bool catches(int pid, int sig) {
    for (const auto& l : readLines("/proc/" + std::to_string(pid) + "/status")) {
        if (l.compare(0, 7, "SigCgt:") != 0) continue;
        unsigned long long mask = std::stoull(l.substr(7), nullptr, 16);
        return (mask >> (sig - 1)) & 1;
    }
    return false;
}

TEST(TkrdStart, VersionPrintsTheLogRecordAndExitsZero) {
    TempRoot root;
    Daemon d(root, freePort(), {"-v"});
    ASSERT_EQ(d.proc.wait(seconds(20)), 0);
    EXPECT_TRUE(likeText(d.proc.out(), "LOG: {T}tkrd - development release build date {*} startup options " +
                                           tkrd() + " -v \n"))
        << d.proc.out();
    auto events = readLines(notaryLog(root));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "QjSystemEventLog 4021 tkr.comm \"" + tkrd() + " -v \"");
    // Neither the lock nor the connection was tried.
    EXPECT_FALSE(fileExists(lockFile(root)));
    EXPECT_TRUE(recordsWith(root, "Hardware Server").empty());
}

TEST(TkrdStart, StartupRecordsTheSettingsInForce) {
    struct Case {
        const char* what;
        const char* config;  // null: no file
        const char* record;
    } cases[] = {
        {"busy delay read, commented lifetime ignored", "CSP_HDWR_BUSY_TIMEOUT=45\n#KAVU_APP_TIMEOUT=99\n",
         "LOG: {T}XferLib::XFER_TIMEOUT = 20  XferLib::BUSY_DELAY = 45"},
        {"lifetime read", "KAVU_APP_TIMEOUT=25\n", "LOG: {T}XferLib::XFER_TIMEOUT = 25  XferLib::BUSY_DELAY = 30"},
        {"no file: defaults", nullptr, "LOG: {T}XferLib::XFER_TIMEOUT = 20  XferLib::BUSY_DELAY = 30"},
    };
    for (const auto& c : cases) {
        TempRoot root;
        if (c.config) writeFile(root.at("/opt/lumo/data/kavuconfig.def"), c.config);
        Daemon d(root, freePort(), {"-v"});
        ASSERT_EQ(d.proc.wait(seconds(20)), 0) << c.what;
        auto lines = readLines(commLog(root));
        auto has = [&](const std::string& pattern) {
            for (const auto& l : lines)
                if (likeText(l, pattern)) return true;
            return false;
        };
        EXPECT_TRUE(has(c.record)) << c.what;
        EXPECT_TRUE(has("LOG: {T}Starting tracing to TKR_Comm.log @ {*}")) << c.what;
        EXPECT_EQ(has("ERROR: {T}Failed to open KAVU CONFIGURATION FILE, using defaults"), c.config == nullptr)
            << c.what;
    }
}

// Without its log directory the daemon cannot log or lock: it still starts,
// and the lock failure ends it with 1.
TEST(TkrdStart, MissingLogDirectoryEndsWithOne) {
    TempRoot root;
    ASSERT_EQ(rmdir(root.at("/var/lumo/log").c_str()), 0);
    Daemon d(root, freePort(), {});
    EXPECT_EQ(d.proc.wait(seconds(20)), 1);
    EXPECT_FALSE(fileExists(root.at("/var/lumo/log")));
    // Nothing can be logged: the terminal is told why.
    EXPECT_TRUE(likeText(d.proc.err(), "tkrd: Error opening tkrd daemon lockfile. tkrd halted: " +
                                           lockFile(root) + " ({*})\n"))
        << d.proc.err();
}

// What is not a cluster of option letters is refused before anything
// starts: no start event, no lock, no marker of explore mode.
TEST(TkrdStart, ArgumentsThatAreNotOptionLettersAreRefusedWithTheUsage) {
    for (const char* arg : {"--help", "help", "-", "-t5", "-h-"}) {
        TempRoot root;
        Daemon d(root, freePort(), {"-t", arg});
        ASSERT_EQ(d.proc.wait(seconds(20)), 1) << arg;
        EXPECT_EQ(d.proc.err(), std::string("tkrd: bad argument \"") + arg +
                                    "\"; usage: tkrd [-bcdehlmrstvVx]\n")
            << arg;
        EXPECT_FALSE(fileExists(lockFile(root))) << arg;
        EXPECT_FALSE(fileExists(root.at("/opt/lumo/data/.tkrhw"))) << arg;
        EXPECT_FALSE(fileExists(notaryLog(root))) << arg;
    }
}

TEST(TkrdStart, SecondInstanceExitsOneAndLeavesTheLock) {
    TempRoot root;
    int port = freePort();  // nothing listens: the first daemon keeps retrying
    Daemon first(root, port, {});
    std::string held = lockTextOf(first.proc.pid());
    ASSERT_TRUE(waitFor([&] { return readFile(lockFile(root)) == held; }, seconds(20)));

    Daemon second(root, port, {"-r"});
    ASSERT_EQ(second.proc.wait(seconds(20)), 1);
    EXPECT_TRUE(first.proc.running());
    EXPECT_EQ(readFile(lockFile(root)), held);
    auto another = recordsWith(root, "Another instance of tkrd running! tkrd halted");
    auto multiple = recordsWith(root, "Multiple tkrds not allowed! tkrd halted");
    ASSERT_EQ(another.size(), 1u);
    ASSERT_EQ(multiple.size(), 1u);
    EXPECT_TRUE(likeText(another[0], "FATAL: {T}errno = {*}.  Another instance of tkrd running! tkrd halted"));
    EXPECT_EQ(recordsWith(root, "main thread exit with bad status - return 1;").size(), 1u);
    EXPECT_EQ(recordsWith(root, "Unknown option added to command line").size(), 1u);
    EXPECT_TRUE(recordsWith(root, "Failed getting some command line options").empty());
    EXPECT_TRUE(likeText(second.proc.err(),
                         "tkrd: Another instance of tkrd running! tkrd halted: " + held + " ({*})\n"))
        << second.proc.err();
    // Only the running daemon's start is an event.
    auto events = readLines(notaryLog(root));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "QjSystemEventLog 4021 tkr.comm \"" + tkrd() + " \"");
}

TEST(TkrdStart, QuitSignalDuringExplorationExitsFour) {
    TempRoot root;
    Listener palund;   // accepts and never answers: the start stays in exploration
    ASSERT_TRUE(palund.ok);
    Daemon d(root, palund.port, {});
    // The handler is installed right after the connection (LOG records are
    // not flushed, so the log shows nothing yet).
    ASSERT_TRUE(waitFor([&] { return catches(d.proc.pid(), SIGINT); }, seconds(20)))
        << "exit " << d.proc.wait(std::chrono::milliseconds(0)) << "\n" << readFile(commLog(root));
    d.proc.signal(SIGINT);
    // The exchange watches the quit flag: the exit follows at once, not
    // when the vport list request expires 20 s later.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(d.proc.wait(seconds(30)), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(10));
    EXPECT_EQ(recordsWith(root, "TKR_Comm - quit signal during the exploration").size(), 1u);
    EXPECT_EQ(recordsWith(root, "XferLib::GetRequestLoop timed out waiting for a message.").size(), 0u);
    auto quit = recordsWith(root, "TKR_Comm: quit handler called");
    ASSERT_EQ(quit.size(), 1u);
    EXPECT_TRUE(likeText(quit[0], "LOG: {T}TKR_Comm: quit handler called"));
    EXPECT_EQ(recordsWith(root, "Connected to Hardware Sever.").size(), 1u);
    EXPECT_EQ(recordsWith(root, "main thread exit on failure to setup palund vports - return 4;").size(), 1u);
    // Only the start event: no task ran, so there is no shutdown event.
    EXPECT_EQ(readLines(notaryLog(root)).size(), 1u);
}

TEST(TkrdStart, SegmentationFaultWritesItsRecordAndAborts) {
    TempRoot root;
    Listener palund;
    ASSERT_TRUE(palund.ok);
    Daemon d(root, palund.port, {});
    ASSERT_TRUE(waitFor([&] { return catches(d.proc.pid(), SIGINT); }, seconds(20)));
    d.proc.signal(SIGSEGV);
    EXPECT_EQ(d.proc.wait(seconds(20)), 128 + SIGABRT);
    auto lines = readLines(commLog(root));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(likeText(lines.back(), "LOG: {T}TKR_Comm: SIGSEGV hit")) << lines.back();
    // The records still buffered at the crash came out first.
    EXPECT_EQ(recordsWith(root, "Connected to Hardware Sever.").size(), 1u);
    EXPECT_EQ(recordsWith(root, "TRACE: int InstallSignalHandlers()").size(), 1u);
}

// About a minute: the daemon's own 30 s waits between the attempts.
TEST(TkrdStart, NoHardwareServerExitsTwoAfterTwoRetriesSlow) {
    TempRoot root;
    Daemon d(root, freePort(), {});
    ASSERT_EQ(d.proc.wait(seconds(120)), 2);
    auto retries = recordsWith(root, "Failed to connected to the Hardware Server, will retry in 30 secs.");
    ASSERT_EQ(retries.size(), 2u);
    for (const auto& r : retries) ASSERT_EQ(r.compare(0, 7, "ERROR: "), 0) << r;
    long t1 = stampOf(retries[0], 7), t2 = stampOf(retries[1], 7);
    EXPECT_GE(t2 - t1, 29);
    EXPECT_LE(t2 - t1, 32);
    auto fatal = recordsWith(root, "Failed all retries to Connected to the Hardware Server.");
    ASSERT_EQ(fatal.size(), 1u);
    ASSERT_EQ(fatal[0].compare(0, 7, "FATAL: "), 0);
    EXPECT_GE(stampOf(fatal[0], 7) - t2, 29);
    EXPECT_EQ(recordsWith(root, "main thread exit on failure to open palund socket - return 2;").size(), 1u);
    EXPECT_EQ(readLines(notaryLog(root)).size(), 1u);  // the start event only
}

}  // namespace
