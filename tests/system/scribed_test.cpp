// The scribed program itself: its output files, a record arriving over TCP
// in the sender's byte layout, and detaching with --make_daemon.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

using std::chrono::milliseconds;

namespace {

// One record laid out byte by byte as a 32-bit sender puts it on the wire,
// independently of the daemon's own structure.
std::string wireRecord(const std::string& msg)
{
    std::string r(2504, '\0');
    auto text = [&](size_t at, const std::string& t) { r.replace(at, t.size(), t); };
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = char(v >> (8 * i));
    };
    auto u64 = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) r[at + i] = char(v >> (8 * i));
    };
    r[0] = 1;                                  // trace_type
    text(1, "1.3");                            // file_version
    u32(28, 16);                               // detail_level: user_error
    text(32, "putVPD");                        // entity_id
    u32(64, (2u << 29) | (1u << 28) | (6u << 24) | (300u << 12) | (17u << 4) | 3u);
    text(68, "vpdDB/src/vpdDB.cpp");           // file_name
    text(196, "TKR_VPD");                      // appl_name
    u32(228, 77);                              // line_number
    text(232, "hmc1");                         // hostname
    u64(296, 0x1234);                          // TOD
    u32(304, 1700000000);                      // appl_ts seconds
    u32(308, 42);                              // and microseconds
    u64(312, 0xfedcba9876543210ull);           // BPA_ts
    u32(320, 3);                               // data_len
    text(324, "\x0a\x0b\x0c");                 // data
    text(2372, msg);                           // trace_msg
    r[2500] = char(9);                         // port_number
    return r;
}

std::string expectedTail(const std::string& msg)
{
    return " user_error putVPD 2 1 6 300 17 3 hmc1 9 TKR_VPD vpdDB/src/vpdDB.cpp 1.3 77 1234 "
           "fedcba9876543210 \"" + msg + "\" unknown_format 3 0x0a0b0c";
}

bool sendRecord(int port, const std::string& rec)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              send(fd, rec.data(), rec.size(), MSG_NOSIGNAL) == ssize_t(rec.size());
    close(fd);
    return ok;
}

// The line of the trace file that carries `msg`, or "" when none does
// within the daemon's five-second flush (and some room).
std::string lineWith(const std::string& file, const std::string& msg)
{
    std::string found;
    lumotest::waitFor(
        [&] {
            for (const std::string& l : lumotest::readLines(file))
                if (l.find("\"" + msg + "\"") != std::string::npos) found = l;
            return !found.empty();
        },
        milliseconds(15000));
    return found;
}

// Processes whose environment holds exactly `entry` (our private root).
std::vector<pid_t> processesWith(const std::string& entry)
{
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    if (d == nullptr) return pids;
    while (dirent* e = readdir(d)) {
        pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        std::string env = lumotest::readFile("/proc/" + std::string(e->d_name) + "/environ");
        std::string cmd = lumotest::readFile("/proc/" + std::string(e->d_name) + "/cmdline");
        if (cmd.find("scribed") == std::string::npos) continue;
        size_t at = env.find(entry);
        if (at != std::string::npos && (at == 0 || env[at - 1] == '\0') &&
            (at + entry.size() == env.size() || env[at + entry.size()] == '\0'))
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

// A connection to `port` whose handshake the kernel finishes on its own; -1
// when the socket could not be made.
int connectNoWait(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Descriptors process `pid` holds open.
size_t openDescriptors(int pid)
{
    size_t n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Sockets process `pid` holds open.
size_t openSockets(int pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        char target[64] = {};
        if (e->d_name[0] != '.' && readlink((dir + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            ++n;
    }
    closedir(d);
    return n;
}

class ScribedProgram : public ::testing::Test {
protected:
    // A daemon that detached (or a test that failed before its stop) is
    // not left running: every scribed under this test's root is killed.
    void TearDown() override
    {
        for (pid_t pid : processesWith("LUMO_ROOT=" + root.dir())) kill(pid, SIGKILL);
    }

    lumotest::TempRoot root;
    int port = lumotest::freePort();
    std::string program = lumotest::binDir() + "/scribed";
    std::string traceFile = root.at("/var/lumo/log/tkrtrace.txt");
    std::map<std::string, std::string> env{{"SCRIBED_PORT", std::to_string(port)}};

    bool accepting()
    {
        return lumotest::waitFor([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            return ok;
        });
    }
};

TEST_F(ScribedProgram, WritesARecordFromTheWireLayout)
{
    lumotest::Process p(program, {}, env, "", root.dir());
    ASSERT_TRUE(accepting());
    EXPECT_TRUE(lumotest::waitForText(root.at("/tmp/scribed.stdout"), "redirected stdout and stderr\n"));
    ASSERT_TRUE(sendRecord(port, wireRecord("from the wire")));
    std::string line = lineWith(traceFile, "from the wire");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.rfind("1700000000.000042 ", 0), 0u) << line;
    std::string tail = expectedTail("from the wire");
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(lumotest::readLines(traceFile).at(0), "#__TRACELOG__");
    EXPECT_TRUE(p.running());
    // In the foreground as well, SIGTERM is the normal stop.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(milliseconds(5000)), 0);
}

// Command lines it refuses, and a port in use, are said on the standard
// error it was started with; a refusal exits non-zero at once.
TEST_F(ScribedProgram, SaysWhyItDoesNotServe)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "scribed: unknown argument '--bogus'\nusage: scribed [--make_daemon]\n"},
        {{"--make_daemon", "extra"}, "scribed: unknown argument 'extra'\nusage: scribed [--make_daemon]\n"},
    };
    for (const Case& c : cases) {
        lumotest::Process p(program, c.args, env, "", root.dir());
        EXPECT_EQ(p.wait(milliseconds(5000)), 1) << c.args[0];
        EXPECT_EQ(p.err(), c.err);
        EXPECT_FALSE(lumotest::fileExists(root.at("/tmp/scribed.stdout")));
    }

    lumotest::Listener taken(port);
    ASSERT_TRUE(taken.ok);
    lumotest::Process p(program, {}, env, "", root.dir());
    EXPECT_TRUE(lumotest::waitFor([&] { return p.err().find("scribed: cannot bind port") != std::string::npos; },
                                  milliseconds(10000)))
        << p.err();
    EXPECT_EQ(p.err(), "scribed: cannot bind port " + std::to_string(port) + ": " + strerror(EADDRINUSE) +
                           "; trying 10 more times before giving up\n");
}

TEST_F(ScribedProgram, MakeDaemonReturnsAtOnceAndTheDaemonServes)
{
    {
        lumotest::Process p(program, {"--make_daemon"}, env, "", root.dir());
        EXPECT_EQ(p.wait(milliseconds(5000)), 0);
    }
    ASSERT_TRUE(accepting());
    std::vector<pid_t> daemons = processesWith("LUMO_ROOT=" + root.dir());
    ASSERT_EQ(daemons.size(), 1u);
    pid_t daemon = daemons[0];
    char cwd[256] = {};
    ssize_t n = readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    EXPECT_EQ(std::string(cwd, n > 0 ? size_t(n) : 0), "/");

    ASSERT_TRUE(sendRecord(port, wireRecord("detached")));
    EXPECT_FALSE(lineWith(traceFile, "detached").empty());
    // The daemon creates its files readable by all, writable only by itself.
    struct stat st {};
    ASSERT_EQ(stat(traceFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(root.at("/tmp/scribed.stderr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    EXPECT_TRUE(lumotest::waitFor([&] { return processesWith("LUMO_ROOT=" + root.dir()).empty(); }));
}

// At the usual limit of 1024 descriptors. With only the soft limit there,
// scribed raises it and fills its client table, refusing the rest with its
// message. With the hard limit there as well, accepting stops when the
// descriptors run out, with one error line, and resumes once connections
// close.
TEST_F(ScribedProgram, ServesUpToItsClientTableAtTheUsualDescriptorLimit)
{
    struct Case {
        const char* what;
        const char* ulimit;
        int connections;
        const char* stdoutText;   // null: none expected
        const char* stderrText;   // null: none expected
    } cases[] = {
        {"soft limit 1024", "ulimit -S -n 1024", 1030, "Scribed: Too many clients\n", nullptr},
        {"soft and hard limit 1024", "ulimit -n 1024", 1030, nullptr,
         "Scribed: accept failed, errno 24 - Too many open files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int cport = lumotest::freePort();
        std::map<std::string, std::string> cenv{{"SCRIBED_PORT", std::to_string(cport)}};
        lumotest::Process p("/bin/sh", {"-c", std::string(c.ulimit) + " && exec \"$0\"", program},
                            cenv, "", root.dir());
        port = cport;
        ASSERT_TRUE(accepting());
        std::string out = root.at("/tmp/scribed.stdout");
        std::string err = root.at("/tmp/scribed.stderr");
        // In batches that the daemon takes before the next: a burst would
        // overflow its short listen backlog, and dropped handshakes are
        // retried by the kernel only after seconds.
        auto descriptors = [&] { return openDescriptors(p.pid()); };
        const size_t base = descriptors();
        std::vector<int> fds;
        while (fds.size() < size_t(c.connections)) {
            for (int i = 0; i < 10; ++i) {
                int fd = connectNoWait(cport);
                ASSERT_GE(fd, 0);
                fds.push_back(fd);
            }
            ASSERT_TRUE(lumotest::waitFor([&] {
                // +1: the probe of accepting() may still have been open in
                // the daemon when `base` was read.
                return descriptors() + 1 >= base + fds.size() ||
                       lumotest::readFile(out).find("Too many clients") != std::string::npos ||
                       !lumotest::readFile(err).empty();
            })) << fds.size() << " sent, " << descriptors() << " open, base " << base;
        }
        if (c.stdoutText != nullptr) {
            EXPECT_TRUE(lumotest::waitForText(out, c.stdoutText)) << lumotest::readFile(err);
        }
        if (c.stderrText != nullptr) {
            ASSERT_TRUE(lumotest::waitForText(err, c.stderrText)) << lumotest::readFile(err);
        }
        // Connections that end free their slots and descriptors: a new
        // sender is served.
        for (int i = 0; i < 40; ++i) {
            close(fds.back());
            fds.pop_back();
        }
        // Only once the daemon has seen them end: a sender that came first
        // would still find the table or the descriptors full.
        // Counted by sockets: the daemon's other descriptors vary while it
        // starts. The listener and the connections kept.
        ASSERT_TRUE(lumotest::waitFor([&] { return openSockets(p.pid()) <= fds.size() + 1; }))
            << openSockets(p.pid()) << " sockets open, " << fds.size() << " kept";
        ASSERT_TRUE(sendRecord(cport, wireRecord(std::string("served: ") + c.what)));
        EXPECT_FALSE(lineWith(traceFile, std::string("served: ") + c.what).empty());
        std::string errText = lumotest::readFile(err);
        if (c.stderrText != nullptr) {
            EXPECT_EQ(errText, c.stderrText);
            EXPECT_EQ(lumotest::readFile(out).find("Too many clients"), std::string::npos);
        } else {
            EXPECT_EQ(errText, "");
        }
        EXPECT_TRUE(p.running());
        for (int fd : fds) close(fd);
        p.signal(SIGKILL);
        p.wait();
    }
}

}  // namespace
