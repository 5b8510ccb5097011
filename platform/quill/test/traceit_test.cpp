/*
 * Runs the trace client against a real loopback listener and checks the raw bytes that arrive.
 * FakeScribed publishes its port in the environment, so it has to exist before the client's first
 * Trace call, while listenNow() is separate so that a test can choose when the server appears.
 * traceSeq() puts a counter into the message text, and checkStream() later uses it to find torn,
 * repeated or reordered records. The load tests count the calls that returned 0 and expect exactly
 * that many records, which requires closing the client before the reader can finish.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Traceit.h"

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t REC = sizeof(trace_rec_t);

// A stand-in for scribed: a listener on a free loopback port that the
// client finds through SCRIBED_PORT.
class FakeScribed {
public:
    // Only picks and publishes the port. Until listenNow() runs, connection attempts are refused,
    // which the tests without a server rely on.
    FakeScribed()
    {
        port = lumotest::freePort();
        setenv("SCRIBED_PORT", std::to_string(port).c_str(), 1);
    }
    ~FakeScribed()
    {
        for (int fd : conns) close(fd);
        if (lfd >= 0) close(lfd);
        unsetenv("SCRIBED_PORT");
    }
    void listenNow()
    {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Lets bind succeed even if an earlier connection on this port is still in TIME_WAIT.
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed ASSERT returns from this function only, not from the test that called it; the
        // test then goes on without a listener.
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(lfd, 16), 0);
    }
    // The next connection, or -1 when none comes within `limit`.
    int acceptOne(milliseconds limit = milliseconds(5000))
    {
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, int(limit.count())) != 1) return -1;
        int fd = accept(lfd, nullptr, nullptr);
        // The descriptor stays owned by conns and is closed in the destructor, so tests must not
        // close it themselves.
        if (fd >= 0) conns.push_back(fd);
        return fd;
    }
    // Everything `fd` delivers until it ends.
    static std::string readAll(int fd)
    {
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
        return got;
    }
    // Exactly `n` bytes, or fewer when the connection ends first.
    static std::string readN(int fd, size_t n)
    {
        std::string got;
        char buf[4096];
        while (got.size() < n) {
            // Asking for no more than what is missing leaves the bytes of a following record
            // unread in the socket.
            ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, size_t(r));
        }
        return got;
    }

    int port = 0;
    int lfd = -1;
    std::vector<int> conns;
};

// The caller must make sure that a whole record lies at `at`. Copying avoids reading the struct
// through a possibly misaligned pointer into the string.
trace_rec_t asRecord(const std::string& bytes, size_t at = 0)
{
    trace_rec_t r;
    std::memcpy(&r, bytes.data() + at, REC);
    return r;
}

std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Hands back Trace's own result, so callers can count accepted and dropped records. The level is
// always TRACE_NOTIFY, which checkStream() expects as 1.
int traceSeq(Traceit& t, const char* appl, int seq)
{
    timeval tv{};
    return t.Trace(TraceLevel::TRACE_NOTIFY, TraceType::FORMATTED_MESG, "seq", loc_id_t(), 0, appl,
                   __FILE__, "1.0", __LINE__, "host", 0, tv, 0, nullptr, 0, "%d", seq);
}

TEST(Traceit, FillsEveryFieldAndCutsTextsToTheirFields)
{
    FakeScribed s;
    s.listenNow();
    Traceit t;
    loc_id_t loc;
    loc.network = 5;
    loc.plane = 1;
    loc.type = 4;
    loc.frame = 0xabc;
    loc.uid = 0x12;
    loc.chip = 9;
    // Longer than the 2048-byte field, with a distinct first byte to show that the cut removes the
    // end and not the start.
    std::vector<unsigned char> data(3000, 0x33);
    data[0] = 0x44;
    std::string longText(300, 'x');
    timeval tv{1700000000, 654321};
    // Succeeds before anything is accepted, since the kernel completes the handshake for a
    // listening socket by itself.
    ASSERT_EQ(t.Trace(TraceLevel::SOFTWARE_ERR, TraceType::FORMATTED_MESG | TraceType::UNFORMATTED_DATA,
                      longText.c_str(), loc, 300, "TKR_VPD", longText.c_str(), longText.c_str(), 1234,
                      longText.c_str(), 0x1122334455667788ull, tv, 0x99, data.data(), int(data.size()),
                      "%s %d", longText.c_str(), 7),
              0);
    // The other extreme: null texts and a negative length must give empty fields, even though the
    // data pointer is valid.
    ASSERT_EQ(t.Trace(TraceLevel::HARDWARE_ERR, TraceType::LOG_HS_PACKET, nullptr, loc_id_t(), 1,
                      nullptr, nullptr, nullptr, 0, nullptr, 0, tv, 0, data.data(), -5, "plain"),
              0);
    int fd = s.acceptOne();
    ASSERT_GE(fd, 0);
    std::string bytes = FakeScribed::readN(fd, 2 * REC);
    ASSERT_EQ(bytes.size(), 2 * REC);

    trace_rec_t r = asRecord(bytes);
    EXPECT_EQ(r.trace_type, 3);
    EXPECT_EQ(r.detail_level, 64u);
    EXPECT_EQ(text(r.entity_id, sizeof r.entity_id), std::string(31, 'x'));
    EXPECT_EQ(r.location_id, loc.word());
    // Spelled out independently of word(): the parts add up to 0xB4ABC129.
    EXPECT_EQ(r.location_id, (5u << 29) | (1u << 28) | (4u << 24) | (0xabcu << 12) | (0x12u << 4) | 9u);
    EXPECT_EQ(text(r.file_name, sizeof r.file_name), std::string(127, 'x'));
    EXPECT_EQ(text(r.appl_name, sizeof r.appl_name), "TKR_VPD");
    EXPECT_EQ(r.line_number, 1234u);
    EXPECT_EQ(text(r.hostname, sizeof r.hostname), std::string(63, 'x'));
    EXPECT_EQ(text(r.file_version, sizeof r.file_version), std::string(23, 'x'));
    EXPECT_EQ(r.TOD, 0x1122334455667788ull);
    EXPECT_EQ(r.appl_ts.tv_sec, 1700000000);
    EXPECT_EQ(r.appl_ts.tv_usec, 654321);
    EXPECT_EQ(r.BPA_ts, 0x99u);
    EXPECT_EQ(r.data_len, 2048u);
    EXPECT_EQ(r.data[0], 0x44);
    EXPECT_EQ(r.data[2047], 0x33);
    EXPECT_EQ(text(r.trace_msg, sizeof r.trace_msg), std::string(127, 'x'));
    // The field is one byte wide, so 300 arrives as 300 - 256 = 44.
    EXPECT_EQ(r.port_number, uint8_t(300));

    trace_rec_t e = asRecord(bytes, REC);
    EXPECT_EQ(e.trace_type, 4);
    EXPECT_EQ(e.detail_level, 128u);
    EXPECT_EQ(e.entity_id[0], '\0');
    EXPECT_EQ(e.appl_name[0], '\0');
    EXPECT_EQ(e.data_len, 0u);
    EXPECT_EQ(e.data[0], 0);
    EXPECT_EQ(text(e.trace_msg, sizeof e.trace_msg), "plain");
}

TEST(Traceit, WithoutScribedTheCallerIsNotDelayed)
{
    FakeScribed s;   // port chosen, nothing listening
    Traceit t;
    auto start = Clock::now();
    // The first call's connection is refused; the calls after it fall within the default
    // one-second retry interval and return after a clock check.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(traceSeq(t, "TKR", i), -1);
    EXPECT_LT(Clock::now() - start, milliseconds(100));
}

TEST(Traceit, DoesNotReconnectOnEveryCall)
{
    FakeScribed s;
    s.listenNow();
    // Far longer than the 300 ms loop below, so a second accepted connection could only come from
    // ignoring the interval.
    Traceit t(milliseconds(60000));
    // A scribed that drops each connection at once: the client must notice
    // and then wait out its retry interval instead of connecting again.
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread closer([&] {
        while (!stop) {
            pollfd p{s.lfd, POLLIN, 0};
            // The 20 ms timeout lets the loop notice `stop` when no connection arrives.
            if (poll(&p, 1, 20) == 1) {
                int fd = accept(s.lfd, nullptr, nullptr);
                if (fd >= 0) {
                    ++accepted;
                    close(fd);
                }
            }
        }
    });
    auto start = Clock::now();
    int sent = 0;
    while (Clock::now() - start < milliseconds(300)) {
        // Sends may still succeed until the peer's close is noticed, so a few zeros are expected
        // before the drops begin.
        if (traceSeq(t, "TKR", 1) == 0) ++sent;
        std::this_thread::sleep_for(milliseconds(1));
    }
    stop = true;
    closer.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_LT(sent, 100);   // drops once the closed connection shows
}

TEST(Traceit, ConnectsOnceScribedAppears)
{
    FakeScribed s;
    Traceit t(milliseconds(50));
    // This failed attempt starts the 50 ms interval, so the first tries after listenNow() may
    // still be dropped.
    EXPECT_EQ(traceSeq(t, "TKR", 0), -1);
    s.listenNow();
    int seq = 1;
    ASSERT_TRUE(lumotest::waitFor([&] { return traceSeq(t, "TKR", seq++) == 0; },
                                  milliseconds(5000)));
    int fd = s.acceptOne();
    ASSERT_GE(fd, 0);
    std::string bytes = FakeScribed::readN(fd, REC);
    ASSERT_EQ(bytes.size(), REC);
    // seq grows on failed tries too. If the call with 7 succeeds, seq is left at 8 and the first
    // record must say 7.
    EXPECT_EQ(text(asRecord(bytes).trace_msg, sizeof(trace_rec_t::trace_msg)), std::to_string(seq - 1));
}

// Checks that `bytes` are whole records whose messages count up per
// application; gives the number of records.
size_t checkStream(const std::string& bytes, const std::vector<std::string>& appls)
{
    EXPECT_EQ(bytes.size() % REC, 0u);
    // Starting at -1 lets a first sequence number of 0 pass the strict comparison.
    std::vector<long> last(appls.size(), -1);
    size_t n = bytes.size() / REC;
    for (size_t i = 0; i < n; ++i) {
        trace_rec_t r = asRecord(bytes, i * REC);
        std::string appl = text(r.appl_name, sizeof r.appl_name);
        size_t k = 0;
        while (k < appls.size() && appls[k] != appl) ++k;
        EXPECT_LT(k, appls.size()) << "record " << i << " is not whole: " << appl;
        // After one unknown name the stream is likely misaligned, so parsing the rest, with stol
        // on arbitrary text, would be pointless.
        if (k == appls.size()) return n;
        long seq = std::stol(text(r.trace_msg, sizeof r.trace_msg));
        // Gaps are fine because records may be dropped: 5 then 9 passes, while 5 then 5 or 5 then
        // 4 fails.
        EXPECT_GT(seq, last[k]) << appl;
        last[k] = seq;
        EXPECT_EQ(r.detail_level, 1u);
    }
    return n;
}

TEST(Traceit, AFullSocketDropsWholeRecordsWithoutBlocking)
{
    FakeScribed s;
    s.listenNow();
    auto t = std::make_unique<Traceit>();
    ASSERT_EQ(traceSeq(*t, "A", 0), 0);
    int fd = s.acceptOne();
    ASSERT_GE(fd, 0);
    int small = 65536;
    // A fixed receive buffer keeps Linux from growing it automatically, so the unread connection
    // fills sooner.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    // Nobody reads: the buffers fill and later records are dropped.
    int ok = 1, dropped = 0;
    auto start = Clock::now();
    // Stops after 200 drops. A record taken only in part counts as ok, because Trace returns 0 for
    // it and completes it later.
    for (int i = 1; i < 40000 && dropped < 200; ++i) (traceSeq(*t, "A", i) == 0 ? ok : dropped)++;
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_GT(dropped, 0);

    // Reading again; a record the kernel took in part is completed first.
    std::thread reader([&] {
        std::string bytes = FakeScribed::readAll(fd);
        // readAll() returns only once the client has closed, and by then the main thread has
        // finished counting.
        EXPECT_EQ(checkStream(bytes, {"A"}), size_t(ok));
    });
    // Above the fill loop's highest possible number, 39999, so the sequence keeps rising.
    int seq = 40000;
    ASSERT_TRUE(lumotest::waitFor([&] {
        if (traceSeq(*t, "A", seq++) != 0) return false;
        ++ok;
        return true;
    }));
    for (int i = 0; i < 20; ++i) ok += traceSeq(*t, "A", seq++) == 0;
    // Let the client finish a pending tail before it closes.
    ASSERT_TRUE(lumotest::waitFor([&] {
        if (traceSeq(*t, "A", seq++) != 0) return false;
        ++ok;
        return true;
    }));
    t.reset();   // closes the connection; the reader sees its end
    reader.join();
}

TEST(Traceit, ManyThreadsShareOneClient)
{
    FakeScribed s;
    s.listenNow();
    // Held by pointer so that the connection can be closed while the reader thread still waits for
    // its end.
    auto t = std::make_unique<Traceit>();
    const std::vector<std::string> appls = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"};
    std::atomic<int> ok{0};
    std::string bytes;
    std::thread reader([&] {
        int fd = s.acceptOne();
        ASSERT_GE(fd, 0);
        bytes = FakeScribed::readAll(fd);
    });
    {
        std::vector<std::thread> senders;
        for (const std::string& a : appls)
            senders.emplace_back([&, a] {
                // Each thread has its own name and counter, so its records stay in order however
                // the threads interleave. Drops are allowed, hence the count of successes instead
                // of a fixed 3200.
                for (int i = 0; i < 400; ++i) ok += traceSeq(*t, a.c_str(), i) == 0;
            });
        for (std::thread& th : senders) th.join();
    }
    // Wait until any partly sent record is complete, then close.
    ASSERT_TRUE(lumotest::waitFor([&] {
        // 100000 lies above T0's last number, 399, and a 0 here means that any earlier tail has
        // gone out.
        if (traceSeq(*t, "T0", 100000) != 0) return false;
        ++ok;
        return true;
    }));
    t.reset();
    // Joining comes before the check because the reader fills `bytes` until the connection ends.
    reader.join();
    EXPECT_EQ(checkStream(bytes, appls), size_t(ok.load()));
    EXPECT_GT(ok.load(), 0);
}

}  // namespace
