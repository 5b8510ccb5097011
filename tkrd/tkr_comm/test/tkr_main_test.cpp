/*
 * Drives the daemon's start-up steps inside one process and checks return codes, global flags, log
 * records and the lock file. The option tests go through parse, whose GetOptions call also logs
 * the version line and takes the lock; the lock tests call tkr_exclusive directly, and the
 * connection tests set PALUND_PORT before ConnectHardwareServer runs. The flags in TKR_Glob,
 * hwserver_up and resetScratchPads are process-wide, so tests set the ones they depend on and
 * switch tracing off again. A TempRoot has to exist before the lock is taken, as the lock file is
 * looked up under it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <string>
#include <vector>

#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"
#include "TestSupport.h"

namespace {

using lumotest::likeText;

// The search resumes one character after the last hit, not behind its end, so overlapping hits
// count too: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

struct Parsed {
    int rc;
    std::string out;
};

// GetOptions under a fresh root, with -t first so that every record of the
// parse reaches standard output.
Parsed parse(std::vector<std::string> args) {
    // The pointers lead straight into the strings of args, a by-value copy, so GetOptions gets
    // writable text and args must not be resized while argv is in use.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TKR_Comm comm;
    int rc = comm.GetOptions(static_cast<int>(args.size()), argv.data());
    testing::internal::GetCapturedStderr();  // getopt's own complaints
    Parsed p{rc, testing::internal::GetCapturedStdout()};
    // -t leaves this flag on for the whole process; the next test must not inherit it.
    TKR_Glob::traceoption = false;
    return p;
}

// The pid is padded to five columns, so pid 42 gives three blanks before the number. There is no
// newline, as the tests compare the whole file with this text.
std::string lockText() {
    char text[32];
    snprintf(text, sizeof text, "tkrd pid = %5d", static_cast<int>(getpid()));
    return text;
}

// Letters are counted, not arguments: "-rqs" logs two records, for r and q, since s is a known
// option.
TEST(TkrOptions, UnknownLettersAndRAreLoggedAndIgnored) {
    struct Case {
        std::vector<std::string> args;
        int unknown;
    } cases[] = {
        {{"tkrd", "-t", "-r"}, 1},
        {{"tkrd", "-t", "-q"}, 1},
        {{"tkrd", "-t", "-rqs"}, 2},
        {{"tkrd", "-t", "-r", "-Z", "-x"}, 2},
        {{"tkrd", "-t"}, 0},
    };
    for (const auto& c : cases) {
        // A fresh root for each case gives each parse its own lock file; a lock still held from
        // the case before would refuse the next one, even within this process.
        lumotest::TempRoot root;
        Parsed p = parse(c.args);
        EXPECT_EQ(p.rc, 0) << c.args.back();
        EXPECT_EQ(count(p.out, "Unknown option added to command line"), c.unknown) << p.out;
        // The start goes on: the version line and the lock follow.
        EXPECT_EQ(count(p.out, "tkrd daemon operation started with file lockout"), 1) << p.out;
        EXPECT_EQ(lumotest::readFile(root.at("/var/lumo/log/tkrlock.lck")), lockText());
    }
}

TEST(TkrOptions, FlagsAndTheirRecords) {
    lumotest::TempRoot root;
    // Starts out false, so that the check for true below proves that the parse set it.
    resetScratchPads = false;
    Parsed p = parse({"tkrd", "-t", "-V", "-b", "-c", "-e", "-h", "-l", "-m", "-s", "-x"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_TRUE(TKR_Glob::verifyMode);
    EXPECT_FALSE(TKR_Glob::frameoption);
    EXPECT_TRUE(TKR_Glob::commonlyoption);
    EXPECT_TRUE(TKR_Glob::exploreMode);
    EXPECT_FALSE(TKR_Glob::logoption);
    EXPECT_TRUE(TKR_Glob::mpresetoption);
    EXPECT_TRUE(resetScratchPads);
    EXPECT_TRUE(TKR_Glob::swrecovoption);
    EXPECT_TRUE(TKR_Glob::cspoption);
    EXPECT_EQ(count(p.out, "tkrd - Running only TKR_Comm for communication testing."), 1);
    EXPECT_EQ(count(p.out, "TOD EC option de-selected"), 1);
    EXPECT_EQ(count(p.out, "Unknown option"), 0);
    EXPECT_TRUE(likeText(p.out, "{*}\nLOG: {T}tkrd - development release build date {*} startup options "
                                "tkrd -t -V -b -c -e -h -l -m -s -x \n{*}"))
        << p.out;

    // The defaults come back with every parse.
    lumotest::TempRoot again;
    p = parse({"tkrd"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_TRUE(TKR_Glob::frameoption);
    EXPECT_TRUE(TKR_Glob::logoption);
    EXPECT_FALSE(TKR_Glob::commonlyoption);
    EXPECT_FALSE(TKR_Glob::mpresetoption);
    EXPECT_FALSE(TKR_Glob::swrecovoption);
    // The second parse is not checked for these, so they are put back by hand for later tests.
    TKR_Glob::verifyMode = TKR_Glob::exploreMode = false;
    resetScratchPads = false;
}

TEST(TkrLock, SecondHolderIsRefusedAndTheTextStays) {
    lumotest::TempRoot root;
    std::string path = root.at("/var/lumo/log/tkrlock.lck");
    // A longer text of an earlier daemon must not survive behind ours.
    lumotest::writeFile(path, "tkrd pid = 1234567 and more");
    ASSERT_EQ(tkr_exclusive(), 0);
    EXPECT_EQ(lumotest::readFile(path), lockText());

    TKR_Glob::traceoption = true;
    testing::internal::CaptureStdout();
    int rc = tkr_exclusive();  // a new open description: flock refuses it
    std::string out = testing::internal::GetCapturedStdout();
    TKR_Glob::traceoption = false;
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(likeText(out, "{*}FATAL: {T}errno = {*}.  Another instance of tkrd running! tkrd halted\n"))
        << out;
    // Both calls run under the same pid, so what this shows is that the refused one neither
    // emptied the file nor added to it.
    EXPECT_EQ(lumotest::readFile(path), lockText());
}

TEST(TkrLock, UnopenableLockFile) {
    lumotest::TempRoot root;
    std::string dir = root.at("/var/lumo/log");
    // rmdir only removes an empty directory, so this must come before anything is logged there.
    // With the directory gone, opening the lock file fails with ENOENT, whose text the record must
    // carry.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    TKR_Glob::traceoption = true;
    testing::internal::CaptureStdout();
    int rc = tkr_exclusive();
    std::string out = testing::internal::GetCapturedStdout();
    TKR_Glob::traceoption = false;
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(likeText(out, "{*}FATAL: {T}errno = No such file or directory.  "
                              "Error opening tkrd daemon lockfile. tkrd halted\n"))
        << out;
}

// Each argument is followed by a blank, the last one too, and no arguments give an empty text.
TEST(TkrMain, CommandLineAndVersionText) {
    char a0[] = "/opt/lumo/bin/tkrd", a1[] = "-d", a2[] = "-t";
    char* argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(CommandLineText(3, argv), "/opt/lumo/bin/tkrd -d -t ");
    EXPECT_EQ(CommandLineText(0, argv), "");
    // "Mmm dd yyyy hh:mm:ss" between the two fixed parts.
    std::string v = VersionLine("tkrd -v ");
    std::string head = "tkrd - development release build date ", tail = " startup options tkrd -v ";
    // The stamp takes 11 characters for the date, one blank and 8 for the time, 20 in all. The
    // size is asserted first because substr throws when its start lies beyond the end.
    ASSERT_EQ(v.size(), head.size() + 20 + tail.size()) << v;
    EXPECT_EQ(v.substr(0, head.size()), head);
    EXPECT_EQ(v.substr(head.size() + 20), tail);
    std::string stamp = v.substr(head.size(), 20);
    EXPECT_TRUE(likeText(stamp, "{*} {*} 20{*} {*}:{*}:{*}")) << stamp;
}

// The daemon connects to its host name, so the listener takes every address.
using lumotest::Listener;

// Sets the port for the lifetime of the object, so it must outlive the ConnectHardwareServer call.
// The destructor removes the variable rather than restoring an earlier value.
class PalundPort {
public:
    explicit PalundPort(int port) { setenv("PALUND_PORT", std::to_string(port).c_str(), 1); }
    ~PalundPort() { unsetenv("PALUND_PORT"); }
};

TEST(TkrConnect, ThreeAttemptsThenExitCodeTwo) {
    lumotest::TempRoot root;
    PalundPort env(lumotest::freePort());  // nothing listens there
    snprintf(TKR_Glob::hostname, sizeof TKR_Glob::hostname, "localhost");
    hwserver_up = false;
    TKR_Glob::traceoption = true;
    testing::internal::CaptureStdout();
    TKR_Comm comm;
    auto t0 = std::chrono::steady_clock::now();
    // With 1 passed here, the two pauses between three attempts last at least 2 s together; the
    // record still says 30 secs.
    int rc = ConnectHardwareServer(comm, 1);
    auto took = std::chrono::steady_clock::now() - t0;
    std::string out = testing::internal::GetCapturedStdout();
    TKR_Glob::traceoption = false;
    EXPECT_EQ(rc, 2);
    EXPECT_FALSE(hwserver_up);
    EXPECT_EQ(count(out, "Could not connect to the Hardware Server"), 3) << out;
    // Three failed attempts and two retry notices make five; the last failure is followed by the
    // FATAL record instead of a notice.
    EXPECT_EQ(count(out, "ERROR: "), 5) << out;
    EXPECT_EQ(count(out, "Failed to connected to the Hardware Server, will retry in 30 secs."), 2);
    EXPECT_TRUE(likeText(out, "{*}\nFATAL: {T}errno = {*}.  Failed all retries to Connected to the "
                              "Hardware Server.\nLOG: {T}main thread exit on failure to open palund "
                              "socket - return 2;\n"))
        << out;
    EXPECT_GE(took, std::chrono::seconds(2));  // two waits
}

TEST(TkrConnect, ConnectsToThePalundPort) {
    lumotest::TempRoot root;
    Listener palund;
    ASSERT_TRUE(palund.ok);
    PalundPort env(palund.port);
    snprintf(TKR_Glob::hostname, sizeof TKR_Glob::hostname, "localhost");
    hwserver_up = false;
    TKR_Glob::traceoption = true;
    testing::internal::CaptureStdout();
    TKR_Comm comm;
    int rc = ConnectHardwareServer(comm, 1);
    std::string out = testing::internal::GetCapturedStdout();
    TKR_Glob::traceoption = false;
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(hwserver_up);
    EXPECT_EQ(count(out, "ERROR: "), 0) << out;
    EXPECT_EQ(count(out, "Connected to Hardware Sever."), 1) << out;
    // A successful connection must leave the retry counter at zero.
    EXPECT_EQ(setuptries, 0);
}

}  // namespace
