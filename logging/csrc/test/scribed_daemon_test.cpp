// The daemon end to end, run in a child process of the test with short
// waits: several senders, the peer check, the filter, the configuration
// re-read, the turn-over and the trace client.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Scribed.h"
#include "TestSupport.h"
#include "TraceMgr.h"
#include "TraceRecords.h"
#include "Traceit.h"

using namespace scribedtest;
using std::chrono::milliseconds;

namespace {

constexpr size_t REC = sizeof(trace_rec_t);

// scribed's DaemonMain in a forked child; killed at the end.
class Daemon {
public:
    // `startErr`: a file for the standard error it starts with, when given.
    explicit Daemon(const ScribedTimings& t, const std::string& startErr = "")
    {
        // The child inherits the environment as it is now, so SCRIBED_PORT and the configuration
        // file must be in place before a Daemon is constructed.
        pid = fork();
        if (pid == 0) {
            if (!startErr.empty()) {
                int fd = open(startErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // Replaces the inherited standard error before Scribed exists, so the file catches
                // whatever is reported before the daemon redirects its own output.
                if (fd >= 0) dup2(fd, STDERR_FILENO);
            }
            Scribed s(t);
            s.DaemonExit(0, s.DaemonMain());
        }
    }
    ~Daemon()
    {
        // Once wait() has reaped the child, its pid may belong to another process and must not be
        // signalled.
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status, or -1 when it still runs after `limit`.
    int wait(milliseconds limit)
    {
        int st = 0;
        // WNOHANG makes waitpid return 0 while the child runs, so waitFor can poll it and stop at
        // the limit instead of blocking.
        bool done = lumotest::waitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, limit);
        if (!done) return -1;
        reaped = true;
        // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137 and stays
        // distinct from -1 for "still running".
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    pid_t pid = -1;
    bool reaped = false;
};

// Connects to `to`, from the source address `from` when one is given; otherwise the kernel
// chooses. Returns -1 on failure instead of asserting, so that up() can call it repeatedly until
// the daemon listens.
int connectFrom(const char* from, const char* to, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from != nullptr) {
        inet_pton(AF_INET, from, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    // The same structure held the source address with port 0 for bind; from here on it describes
    // the destination.
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, to, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Without Nagle's delay small writes leave at once, which the test that splits records into
    // pieces depends on to make the daemon see partial ones.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Repeats send until all `n` bytes are taken. A failed ASSERT leaves only this function: the test
// is marked failed, but the caller carries on.
void sendAll(int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
        ASSERT_GT(w, 0);
        c += w;
        n -= size_t(w);
    }
}

// True once the peer has closed `fd` (end of file, or a reset when it
// closed with our data unread).
bool closedByPeer(int fd, milliseconds limit = milliseconds(5000))
{
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. When it
    // runs out, recv fails with EAGAIN and the result is false.
    timeval tv{long(limit.count() / 1000), long(limit.count() % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    ssize_t r = recv(fd, &b, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
}

// Connections waiting in the accept queue of the listener on `port`.
int acceptQueue(int port)
{
    std::vector<std::string> lines = lumotest::readLines("/proc/net/tcp");
    // /proc/net/tcp shows ports as four upper-case hex digits, so port 8080 is searched as ":1F90
    // ".
    char want[16];
    std::snprintf(want, sizeof want, ":%04X ", port);
    for (const std::string& l : lines) {
        // "sl local rem st tx:rx ...": listening sockets (0A) show the queue in rx.
        if (l.find(want) == std::string::npos || l.find(" 0A ") == std::string::npos) continue;
        // After the state comes "tx:rx", eight hex digits each. For "00000000:0000000C" the colon
        // search starts at the tx digits, and the part behind the colon gives 12 waiting
        // connections.
        size_t colon = l.find(':', l.find(" 0A ") + 4);
        return int(std::stoul(l.substr(colon + 1, 8), nullptr, 16));
    }
    // No listening socket on the port, which differs from an empty queue (0).
    return -1;
}

// The line scribed writes for `r`, taking the writer's time from `actual`.
std::string expectedLine(const trace_rec_t& r, const std::string& actual)
{
    size_t a = actual.find(' ');
    size_t b = actual.find(' ', a + 1);
    std::string logTime = actual.substr(a + 1, b - a - 1);
    // For "1700000001.000012" this gives 1700000001 seconds and 12 microseconds; stol reads base
    // 10, so leading zeros do no harm.
    timeval now{std::stol(logTime.substr(0, logTime.find('.'))),
                std::stol(logTime.substr(logTime.find('.') + 1))};
    std::string out;
    formatTraceLine(r, now, out);
    out.pop_back();   // readLines gives lines without their newline
    return out;
}

// Gives each test its own root directory, port and short waits. A test writes its configuration
// first, then creates a Daemon and waits for up(). `root` is declared before the paths because
// their initialisers use it, and a Daemon local to the test body is gone before TearDown and the
// removal of the fixture's members.
class ScribedDaemon : public ::testing::Test {
protected:
    lumotest::TempRoot root;
    int port = lumotest::freePort();
    std::string traceFile = root.at("/var/lumo/log/tkrtrace.txt");
    std::string config = root.at("/opt/lumo/data/scribed.config");
    ScribedTimings fast;

    void SetUp() override
    {
        setenv("SCRIBED_PORT", std::to_string(port).c_str(), 1);
        fast.configPeriod = milliseconds(50);
        fast.flushPeriod = milliseconds(20);
        fast.bindRetryWait = milliseconds(10);
    }
    void TearDown() override { unsetenv("SCRIBED_PORT"); }

    // A successful connect shows that the daemon listens. The probe closes without sending a byte,
    // so it adds no line to the trace file.
    bool up()
    {
        return lumotest::waitFor([&] {
            int fd = connectFrom(nullptr, "127.0.0.1", port);
            if (fd < 0) return false;
            close(fd);
            return true;
        });
    }

    void writeConfig(const std::string& text, long nsec)
    {
        lumotest::writeFile(config, text);
        // The configuration is read again only when its modification time changes, so each call in
        // a test needs a different `nsec`; writes in quick succession might otherwise share a
        // time.
        timespec t[2] = {{1600000000, nsec}, {1600000000, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), t, 0), 0);
    }

    // Lines after the header, once the file holds a line with `marker`.
    std::vector<std::string> linesUpTo(const std::string& file, const std::string& marker)
    {
        EXPECT_TRUE(lumotest::waitForText(file, marker)) << marker;
        std::vector<std::string> lines = lumotest::readLines(file);
        EXPECT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "#__TRACELOG__");
        // The first header line has 13 characters and a newline, so the second starts at offset
        // 14.
        EXPECT_EQ(lines[1] + "\n", std::string(TRACE_HEADER).substr(14));
        lines.erase(lines.begin(), lines.begin() + std::min<size_t>(2, lines.size()));
        return lines;
    }

    // The record passes by its application name whatever the level limit is, as long as the
    // configuration doesn't change appl_name. Tests then wait for its text in the file.
    void sendMarker(const std::string& msg)
    {
        int fd = connectFrom(nullptr, "127.0.0.1", port);
        ASSERT_GE(fd, 0);
        trace_rec_t m = makeRecord("TKR", 1, msg);
        sendAll(fd, &m, REC);
        close(fd);
    }
};

TEST_F(ScribedDaemon, WritesExactlyTheWholeRecordsThatPassTheFilter)
{
    Daemon d(fast);
    ASSERT_TRUE(up());

    // Every sender keeps its own order; the expected lines per sender.
    std::map<std::string, std::vector<trace_rec_t>> kept;
    auto rec = [](const char* appl, uint32_t level, const std::string& msg) {
        return makeRecord(appl, level, msg);
    };

    // All four connections are open at the same time, so the daemon has to keep the partial record
    // of each one apart.
    int whole = connectFrom(nullptr, "127.0.0.1", port);
    int split = connectFrom(nullptr, "127.0.0.1", port);
    int stops = connectFrom(nullptr, "127.0.0.1", port);
    int silent = connectFrom(nullptr, "127.0.0.1", port);
    ASSERT_TRUE(whole >= 0 && split >= 0 && stops >= 0 && silent >= 0);

    // A sender that never completes its first record must hold up nobody.
    trace_rec_t never = rec("TKR", 1, "never");
    sendAll(silent, &never, 1000);

    // Two whole records, then the first 1000 bytes of a third.
    for (int i = 0; i < 2; ++i) {
        trace_rec_t r = rec("S", 2, "stops" + std::to_string(i));
        sendAll(stops, &r, REC);
        kept["stops"].push_back(r);
    }
    trace_rec_t half = rec("S", 2, "half");
    sendAll(stops, &half, 1000);

    for (int i = 0; i < 30; ++i) {
        // Whole records, some kept by level, some by name, some dropped.
        trace_rec_t w = rec(i % 3 == 0 ? "TKR" : "W", i % 2 == 0 ? 0 : 8, "whole" + std::to_string(i));
        // Mirrors the default filter: 0 (TKR, level 0) passes by name, 1 (W, level 8) by level,
        // and 2 (W, level 0) is dropped. Of the 30 records, 20 are kept.
        if (i % 3 == 0 || i % 2 == 1) kept["whole"].push_back(w);
        sendAll(whole, &w, REC);
        // A record in many small writes, interleaved with the others.
        trace_rec_t s = rec("P", 64, "split" + std::to_string(i));
        // Drops 0, 5, 10 and so on, 6 of 30, so a dropped record that arrived in pieces must not
        // disturb the one after it.
        if (i % 5 == 0) s.detail_level = 0;   // dropped
        else kept["split"].push_back(s);
        const char* p = reinterpret_cast<const char*>(&s);
        // Pieces of 313 bytes ignore the field boundaries, and the last is cut to what remains. As
        // 939 is 3 x 313, a pause follows the first piece and then every third one.
        for (size_t off = 0; off < REC; off += 313) {
            sendAll(split, p + off, std::min<size_t>(313, REC - off));
            if (off % 939 == 0) std::this_thread::sleep_for(milliseconds(1));
        }
    }
    // The stalled senders go away; their partial records must not appear.
    close(stops);
    close(silent);
    close(whole);
    close(split);
    sendMarker("marker");

    std::vector<std::string> lines = linesUpTo(traceFile, "\"marker\"");
    ASSERT_FALSE(lines.empty());
    std::map<std::string, std::vector<std::string>> got;
    for (const std::string& l : lines) {
        // The message stands in quotes in the line, so searching for the opening quote plus the
        // word sorts the lines by sender.
        for (const char* who : {"stops", "whole", "split", "marker", "never", "half"})
            if (l.find(std::string("\"") + who) != std::string::npos) got[who].push_back(l);
    }
    EXPECT_EQ(got["never"].size(), 0u);
    EXPECT_EQ(got["half"].size(), 0u);
    EXPECT_EQ(got["marker"].size(), 1u);
    // Starts at 1 for the marker. With 2 from `stops`, 20 from `whole` and 24 from `split`, the
    // file must hold 47 lines.
    size_t total = 1;
    for (auto& [who, recs] : kept) {
        ASSERT_EQ(got[who].size(), recs.size()) << who;
        for (size_t i = 0; i < recs.size(); ++i)
            EXPECT_EQ(got[who][i], expectedLine(recs[i], got[who][i])) << who << " " << i;
        total += recs.size();
    }
    // Catches lines that match none of the names above, such as one made from misaligned bytes.
    EXPECT_EQ(lines.size(), total);
}

TEST_F(ScribedDaemon, TurnsTheFileOverWithAHeaderInEachGeneration)
{
    // Three lines of about 560 bytes each: the limit falls in the third.
    size_t header = std::strlen(TRACE_HEADER);
    // Two lines come to about 1120 bytes, below the 1400 allowed after the header, and three to
    // about 1680. A flush that falls between the records therefore leaves the file in place until
    // the third is written.
    writeConfig("byte_limit=" + std::to_string(header + 1400) + "\n", 1);
    Daemon d(fast);
    ASSERT_TRUE(up());
    std::string old = traceFile + ".old";

    // Sends three records over one connection, which keeps their order, and returns them for
    // comparison with the moved file.
    auto batch = [&](const std::string& tag) {
        std::vector<trace_rec_t> recs;
        int fd = connectFrom(nullptr, "127.0.0.1", port);
        EXPECT_GE(fd, 0);
        for (int i = 0; i < 3; ++i) {
            trace_rec_t r = makeRecord("TKR", 1, tag + std::to_string(i));
            // The data is what brings a line to the length that the limit was computed for.
            r.data_len = 200;
            std::memset(r.data, 0x5a, 200);
            recs.push_back(r);
            sendAll(fd, &r, REC);
        }
        close(fd);
        return recs;
    };
    // Polls the ".old" file until it holds the two header lines and exactly these records; a
    // missing, extra or differing line keeps it waiting until the time runs out.
    auto holdsExactly = [&](const std::vector<trace_rec_t>& recs) {
        return lumotest::waitFor([&] {
            std::vector<std::string> l = lumotest::readLines(old);
            if (l.size() != recs.size() + 2 || l[0] != "#__TRACELOG__") return false;
            for (size_t i = 0; i < recs.size(); ++i)
                if (l[i + 2] != expectedLine(recs[i], l[i + 2])) return false;
            return true;
        });
    };

    std::vector<trace_rec_t> first = batch("first");
    // Has to be checked before the second batch is sent, because the next turn-over replaces
    // ".old".
    EXPECT_TRUE(holdsExactly(first));
    std::vector<trace_rec_t> second = batch("second");
    EXPECT_TRUE(holdsExactly(second));
    // After the move the current file must hold the header and nothing else, so no record was
    // written to both generations or left behind.
    EXPECT_TRUE(lumotest::waitFor([&] { return lumotest::readFile(traceFile) == TRACE_HEADER; }));
}

TEST_F(ScribedDaemon, ConfigurationChangeTakesEffectWithinItsPeriod)
{
    writeConfig("detail_level=WARNING\n", 1);
    Daemon d(fast);
    ASSERT_TRUE(up());
    int fd = connectFrom(nullptr, "127.0.0.1", port);
    ASSERT_GE(fd, 0);
    // The first pass runs at start; give it a moment by waiting for a
    // record that only the new level lets through.
    trace_rec_t low = makeRecord("X", 4, "low-before");
    trace_rec_t high = makeRecord("X", 8, "high-before");
    ASSERT_TRUE(lumotest::waitFor([&] {
        sendAll(fd, &high, REC);
        return lumotest::readFile(traceFile).find("high-before") != std::string::npos;
    }));
    // Level 4 is below WARNING (8) and "X" is not the configured application, so neither half of
    // the filter lets this record through.
    sendAll(fd, &low, REC);
    sendMarker("m1");
    ASSERT_TRUE(lumotest::waitForText(traceFile, "\"m1\""));
    EXPECT_EQ(lumotest::readFile(traceFile).find("low-before"), std::string::npos);

    // COMMENTS is level 4, which now admits the low records. The application name changes to one
    // that no record here uses, so they can pass by level alone.
    writeConfig("detail_level=COMMENTS\nappl_name=NONE\n", 2);
    auto start = std::chrono::steady_clock::now();
    int n = 0;
    bool seen = lumotest::waitFor([&] {
        // Records that arrive before the re-read are dropped for good, so a new one is sent on
        // each try until one appears.
        trace_rec_t r = makeRecord("X", 4, "low-after" + std::to_string(n++));
        sendAll(fd, &r, REC);
        return lumotest::readFile(traceFile).find("low-after") != std::string::npos;
    });
    EXPECT_TRUE(seen);
    // A re-read period and a flush, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
    close(fd);
}

TEST_F(ScribedDaemon, RefusesPeersWhoseAddressIsNotItsOwn)
{
    Daemon d(fast);
    ASSERT_TRUE(up());
    int other = connectFrom("127.0.0.2", "127.0.0.1", port);
    ASSERT_GE(other, 0);
    trace_rec_t r = makeRecord("TKR", 1, "foreign");
    // Plain send instead of sendAll: the daemon may already have closed the connection, and a
    // failure here is no error of the test.
    send(other, &r, REC, MSG_NOSIGNAL);
    EXPECT_TRUE(closedByPeer(other));
    close(other);
    sendMarker("after");
    std::vector<std::string> lines = linesUpTo(traceFile, "\"after\"");
    for (const std::string& l : lines) EXPECT_EQ(l.find("foreign"), std::string::npos);
}

TEST_F(ScribedDaemon, AFullClientTableClosesTheNextConnection)
{
    Daemon d(fast);
    ASSERT_TRUE(up());
    std::vector<int> fds;
    for (int i = 0; i < 1024; ++i) {
        int fd = connectFrom(nullptr, "127.0.0.1", port);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // Keep within the listen backlog of 15, or the kernel drops
        // connection requests and each waits a second for its retry.
        if (i % 12 == 11) {
            // Reached after every twelfth connection, so at most 12 wait at a time; the last 4 of
            // the 1024 need no wait of their own.
            ASSERT_TRUE(lumotest::waitFor([&] { return acceptQueue(port) == 0; }));
        }
    }
    // Every slot is taken once a record from the last one is written.
    trace_rec_t last = makeRecord("TKR", 1, "from-last");
    // Connections are accepted in the order they were queued, so a line from the last one shows
    // that the earlier ones hold their slots too.
    sendAll(fds.back(), &last, REC);
    ASSERT_TRUE(lumotest::waitForText(traceFile, "from-last"));
    // The kernel completes the connection before the daemon looks at it, so connect succeeds and
    // the refusal shows only as a close.
    int extra = connectFrom(nullptr, "127.0.0.1", port);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedByPeer(extra));
    close(extra);
    EXPECT_TRUE(lumotest::waitForText(root.at("/tmp/scribed.stdout"),
                                      "redirected stdout and stderr\nScribed: Too many clients\n"));
    // Turning the extra connection away must not disturb the ones already in the table.
    trace_rec_t first = makeRecord("TKR", 1, "from-first");
    sendAll(fds.front(), &first, REC);
    EXPECT_TRUE(lumotest::waitForText(traceFile, "from-first"));
    for (int fd : fds) close(fd);
}

TEST_F(ScribedDaemon, TraceClientReachesTheFile)
{
    Daemon d(fast);
    ASSERT_TRUE(up());
    Traceit t;
    loc_id_t loc;
    loc.network = 2;
    loc.frame = 7;
    loc.uid = 3;
    loc.chip = 1;
    timeval tv{1700000001, 12};
    const unsigned char data[] = {0xde, 0xad, 0xbe, 0xef, 0x01};
    ASSERT_EQ(t.Trace(TraceLevel::WARNING, TraceType::FORMATTED_MESG | TraceType::LOG_HS_PACKET,
                      "ExtClnt::readn", loc, 4, "TKR_Ext", "tkrd/x.cpp", "1.7", 99, "hmcA", 0x11,
                      tv, 0x22, data, 5, "value %d", 42),
              0);

    // The expected record is filled in by hand from the arguments above, so a field that Traceit
    // puts in the wrong place shows up as a different line.
    trace_rec_t want;
    std::memset(&want, 0, sizeof want);
    // The two trace types passed to Trace, combined by OR, must arrive as 5.
    want.trace_type = 5;
    putText(want.file_version, sizeof want.file_version, "1.7");
    want.detail_level = 8;
    putText(want.entity_id, sizeof want.entity_id, "ExtClnt::readn");
    want.location_id = loc.word();
    putText(want.file_name, sizeof want.file_name, "tkrd/x.cpp");
    putText(want.appl_name, sizeof want.appl_name, "TKR_Ext");
    want.line_number = 99;
    putText(want.hostname, sizeof want.hostname, "hmcA");
    want.TOD = 0x11;
    want.appl_ts = {1700000001, 12};
    want.BPA_ts = 0x22;
    want.data_len = 5;
    std::memcpy(want.data, data, 5);
    putText(want.trace_msg, sizeof want.trace_msg, "value 42");
    want.port_number = 4;

    std::vector<std::string> lines = linesUpTo(traceFile, "\"value 42\"");
    // No other record was sent, so a second line would mean that the client sent something twice.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expectedLine(want, lines[0]));
}

TEST_F(ScribedDaemon, GivesUpWhenThePortStaysTaken)
{
    // Holds the port for the whole test, so each bind of the daemon fails with EADDRINUSE, which
    // is 98 on Linux.
    lumotest::Listener taken(port);
    ASSERT_TRUE(taken.ok);
    std::string startErr = root.at("/tmp/started.err");
    Daemon d(fast, startErr);
    // Ten retries at the fixture's 10 ms take roughly 100 ms, so the 10 seconds only bound a
    // daemon that fails to stop.
    EXPECT_EQ(d.wait(milliseconds(10000)), 253);
    // Whoever started it is told at once, and again when it gives up.
    EXPECT_EQ(lumotest::readFile(startErr),
              "scribed: cannot bind port " + std::to_string(port) + ": " + strerror(98) +
                  "; trying 10 more times before giving up\n"
                  "scribed: port " + std::to_string(port) + " stays taken; giving up\n");
    // One line for each failed retry, numbered 0 to 9. They go to the daemon's own error file,
    // apart from the two messages for whoever started it.
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "Could not bind local address, errno 98 - " + std::string(strerror(98)) +
                    " retried " + std::to_string(i) + " times\n";
    EXPECT_EQ(lumotest::readFile(root.at("/tmp/scribed.stderr")), expected);
}

TEST_F(ScribedDaemon, DoesNotFollowALinkPlantedForItsOutput)
{
    std::string target = root.at("/tmp/victim");
    lumotest::writeFile(target, "keep\n");
    // The link stands where the daemon is about to open its error output, so following it would
    // change the target file.
    ASSERT_EQ(symlink(target.c_str(), root.at("/tmp/scribed.stderr").c_str()), 0);
    Daemon d(fast);
    // ELOOP is the errno of an open that refuses a symbolic link, and the daemon must end with it
    // as its exit status.
    EXPECT_EQ(d.wait(milliseconds(10000)), ELOOP);
    EXPECT_EQ(lumotest::readFile(target), "keep\n");
}

// The peer check on accepted connections from several source addresses.
TEST(ScribedPeerCheck, AcceptsOnlyTheConnectionsOwnAddress)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The wildcard address lets the one listener take connections to loopback and to the host's
    // own address; port 0 leaves the number to the kernel, and getsockname reads it back.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 8), 0);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);

    // A non-loopback address of this host, when it has one.
    std::string own;
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs* i = ifs; i != nullptr && own.empty(); i = i->ifa_next) {
            // An interface may have no address at all, so the pointer is checked before its family
            // is read.
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            char buf[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
            // rfind with position 0 matches only at the start, so this skips loopback addresses;
            // the loop ends at the first other one.
            if (std::string(buf).rfind("127.", 0) != 0) own = buf;
        }
        freeifaddrs(ifs);
    }
    struct Case {
        std::string from, to;
        bool allowed;
    };
    std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1", true}, {"127.0.0.2", "127.0.0.1", false}};
    if (!own.empty()) {
        cases.push_back({own, own, true});
        cases.push_back({"127.0.0.1", own, false});
    }
    for (const Case& c : cases) {
        int fd = connectFrom(c.from.c_str(), c.to.c_str(), port);
        ASSERT_GE(fd, 0) << c.from;
        int s = accept(l, nullptr, nullptr);
        ASSERT_GE(s, 0);
        EXPECT_EQ(Scribed::isConnectionAllowed(s), c.allowed) << c.from << " -> " << c.to;
        close(s);
        close(fd);
    }
    close(l);

    int pair[2];
    // A UNIX socket has no IPv4 addresses to compare, so it must be refused rather than matched.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(Scribed::isConnectionAllowed(pair[0]));
    close(pair[0]);
    close(pair[1]);

    testing::internal::CaptureStderr();
    // Descriptor -1 makes getsockname fail with EBADF (9); a failed lookup has to count as a
    // refusal.
    EXPECT_FALSE(Scribed::isConnectionAllowed(-1));
    // One line, terminated, so that repeated failures stay readable.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " getsockname() returned rc = -1 , errno = 9\n");
}

TEST(ScribedReadn, ReadsUntilCountOrEnd)
{
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    // On a non-blocking descriptor a read with no data returns at once with EAGAIN, so readn
    // itself has to wait for the rest.
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    char buf[16];
    std::thread writer([&] {
        ASSERT_EQ(write(p[1], "abcd", 4), 4);
        // Leaves the reader with 4 of its 8 bytes for a while, which it must not return as a short
        // count.
        std::this_thread::sleep_for(milliseconds(20));
        ASSERT_EQ(write(p[1], "efgh", 4), 4);
        ASSERT_EQ(write(p[1], "ij", 2), 2);
        close(p[1]);
    });
    EXPECT_EQ(Scribed::readn(p[0], buf, 8), 8);   // waits across the pause
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    // Only "ij" is left before the end of the stream, so the count falls short of 8 without being
    // an error.
    EXPECT_EQ(Scribed::readn(p[0], buf, 8), 2);   // the peer closed early
    writer.join();
    close(p[0]);
    // A failed read gives a negative result, which can't be mistaken for a byte count or for an
    // end of file.
    EXPECT_EQ(Scribed::readn(-1, buf, 8), -7);
}

}  // namespace
