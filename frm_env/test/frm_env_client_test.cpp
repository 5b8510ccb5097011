// Reception of the frame-tool client library: reassembly of messages split
// anywhere, the limits of the stream, response matching by the whole
// correlator, and what input from palund may and may not do to the tool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "client.h"
#include "TestSessions.h"
#include "TestSupport.h"
#include "session.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Carries the exit status out of hs_input as an exception, so a test can check the code while the
// test process goes on.
struct Exit {
    int code;
};
// Stands in for lib_exit. Throwing keeps the noreturn promise, as control never comes back to the
// library code that asked for the exit.
[[noreturn]] void throwing_exit(int code) { throw Exit{code}; }

struct Seen {
    Bytes payload;
    bool own = false;
};
// File-wide because the callbacks are plain functions with no context argument; SetUp empties both
// so that counts start from zero.
std::vector<Seen> asynchs, responses;

void on_asynch(session*, const uint8_t* p, size_t len, const char*) { asynchs.push_back({Bytes(p, p + len)}); }
void on_response(session*, const uint8_t* p, size_t len, bool own) { responses.push_back({Bytes(p, p + len), own}); }

// Builds one wire message: the encoded header, then the payload. Without a corr argument the
// correlator is value-initialized.
Bytes packet(uint8_t major, uint8_t minor, uint32_t vport, const Bytes& payload, hs_corr corr = {})
{
    HsHeader h;
    h.major = major;
    h.minor = minor;
    h.length = uint16_t(payload.size());
    h.vport = vport;
    h.corr = corr;
    Bytes b(HS_HEADER_SIZE);
    h.encode(b.data());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The length must be at least 1, since the first byte is overwritten with 0x7B.
Bytes bpa_asynch(size_t len, uint8_t fill)
{
    Bytes p(len, fill);
    p[0] = 0x7B;
    return p;
}

class FrmEnvReception : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before anything is fed in; otherwise a stream the library rejects would end the
        // whole test run.
        lib_exit = throwing_exit;
        host = host_callbacks();
        host.handle_bpc_asynch = on_asynch;
        host.process_bpc_response = on_response;
        asynchs.clear();
        responses.clear();
        // A global that outlives a test, so it is reset here; tests that send commands set it to 1
        // themselves.
        master = 0;
        ASSERT_TRUE(ts.open());
        sock = ts.sock;
        bpa = ts.bpa;
        fds[0] = ts.fds[0];
        fds[1] = ts.fds[1];
    }
    void TearDown() override { ts.close(); }
    // Gives the code the library wanted to exit with, or -1 when hs_input returned normally. After
    // an exit the throw has left hs_input midway, so the records are rebuilt before more input is
    // fed.
    int exitCode(const Bytes& stream)
    {
        try {
            hs_input(sock, stream.data(), stream.size());
        } catch (const Exit& e) {
            return e.code;
        }
        return -1;
    }
    TestSessions ts;
    // Copies of what ts holds, refreshed by each SetUp; after a TearDown they are stale until
    // SetUp runs again.
    int fds[2] = {-1, -1};
    session* sock = nullptr;
    session* bpa = nullptr;
};

// Three messages, one above the old 970-byte limit and one of the protocol's
// largest size, split in two at every byte and fed one byte at a time.
TEST_F(FrmEnvReception, ReassemblesMessagesSplitAnywhere)
{
    std::vector<Bytes> payloads = {bpa_asynch(50, 1), bpa_asynch(1200, 2), bpa_asynch(HS_MAX_PAYLOAD, 3)};
    Bytes stream;
    for (const auto& p : payloads) {
        Bytes pk = packet(0xA0, 0x71, 0x101, p);
        stream.insert(stream.end(), pk.begin(), pk.end());
    }
    auto check = [&](const std::string& how) {
        ASSERT_EQ(asynchs.size(), payloads.size()) << how;
        for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(asynchs[i].payload, payloads[i]) << how;
        // No bytes may be left over, or they would be taken as the start of the next round's
        // stream.
        EXPECT_EQ(sock->hs_fragment_len, 0) << how;
        asynchs.clear();
    };
    // Both ends are included, so one of the two calls gets zero bytes at k = 0 and at k =
    // stream.size().
    for (size_t k = 0; k <= stream.size(); ++k) {
        hs_input(sock, stream.data(), k);
        hs_input(sock, stream.data() + k, stream.size() - k);
        check("split at " + std::to_string(k));
        // A failed ASSERT inside the lambda leaves just the lambda; this ends the test instead of
        // repeating the failure for every split.
        if (HasFatalFailure()) return;
    }
    for (uint8_t b : stream) hs_input(sock, &b, 1);
    check("byte by byte");
}

TEST_F(FrmEnvReception, CorruptStreamEndsTheTool)
{
    Bytes big = packet(0xA0, 0x71, 0x101, bpa_asynch(10, 0));
    // The length sits low byte first at offsets 6 and 7. It announces one byte more than the
    // maximum while 10 payload bytes follow, so the header alone must cause the refusal.
    big[6] = uint8_t((HS_MAX_PAYLOAD + 1) & 0xFF);
    big[7] = uint8_t((HS_MAX_PAYLOAD + 1) >> 8);
    EXPECT_EQ(exitCode(big), 137);   // announced beyond the protocol, whole header
    TearDown();
    SetUp();
    // The bad length is already within these 10 bytes, yet it is judged once the rest of the
    // header has come.
    EXPECT_EQ(exitCode(Bytes(big.begin(), big.begin() + 10)), -1);   // header fragment kept
    EXPECT_EQ(exitCode(Bytes(big.begin() + 10, big.end())), 137);
    TearDown();
    SetUp();
    Bytes bad = packet(0xA0, 0x71, 0x101, bpa_asynch(12, 0));
    // The length is valid here, so the changed first byte alone must end the tool.
    bad[0] = 0xAA;
    EXPECT_EQ(exitCode(bad), 137);
}

// Replies for records that are unknown or gone are dropped; the tool lives.
TEST_F(FrmEnvReception, ReplyForUnknownOrInactiveRecordIsDropped)
{
    EXPECT_EQ(exitCode(packet(0x80, 0x55, 0x999, {0, 0})), -1);
    // The record still exists with vport 0x101; its state alone must keep the reply from the
    // callback.
    bpa->session_state = INACTIVE;
    EXPECT_EQ(exitCode(packet(0x80, 0x55, 0x101, {0, 0})), -1);
    EXPECT_TRUE(responses.empty());
}

TEST_F(FrmEnvReception, OwnResponseNeedsTheWholeCorrelator)
{
    bpa->session_state = ACTIVE;
    master = 1;
    uint8_t cmd[2] = {0x64, 0};
    HsHeader h;
    send_bpc(bpa, &h, cmd, 2, USER);
    ASSERT_EQ(bpa->response_state, BPC_PASSTHROUGH_PENDING);
    hs_corr other = bpa->corr;
    // A reply with a foreign correlator still reaches the callback, but with own false, and the
    // command stays pending.
    other.stamp_usec ^= 0x100;   // one byte differs
    hs_input(sock, packet(0x80, 0x55, 0x101, {0, 0, 0, 1}, other).data(), HS_HEADER_SIZE + 4);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_FALSE(responses[0].own);
    EXPECT_EQ(bpa->response_state, BPC_PASSTHROUGH_PENDING);
    Bytes mine = packet(0x80, 0x55, 0x101, {0, 0, 0, 1}, bpa->corr);
    hs_input(sock, mine.data(), mine.size());
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_TRUE(responses[1].own);
    EXPECT_EQ(bpa->response_state, NO_RESPONSE_PENDING);
}

TEST_F(FrmEnvReception, SecondCommandWaitsForTheFirst)
{
    bpa->session_state = ACTIVE;
    master = 1;
    uint8_t a[2] = {0x64, 0}, b[2] = {0x9C, 0};
    HsHeader h1, h2;
    send_bpc(bpa, &h1, a, 2, USER);
    send_bpc(bpa, &h2, b, 2, USER);
    EXPECT_EQ(bpa->bpc_cmd_sent, 0x64);
    EXPECT_FALSE(queue_empty(&bpa->xmit_q));
    Bytes reply = packet(0x80, 0x55, 0x101, {0, 0, 0, 1}, bpa->corr);
    // One call does both steps: the reply completes 0x64, then the queued 0x9C goes out and
    // becomes the pending command.
    hs_input(sock, reply.data(), reply.size());
    EXPECT_EQ(bpa->bpc_cmd_sent, 0x9C);
    EXPECT_TRUE(queue_empty(&bpa->xmit_q));
    EXPECT_EQ(bpa->response_state, BPC_PASSTHROUGH_PENDING);
}

// A BPA that goes away takes its records along: the loop frees them and the
// table slot serves the next record, so a long-running tool keeps tracking.
TEST_F(FrmEnvReception, RecordsOfAGoneBpaAreFreed)
{
    unsigned slot = bpa->session_number;
    Bytes down = packet(0xA0, 0x73, 0x101, {});
    // This marks the record INACTIVE; its slot is cleared by the separate free_gone_sessions call,
    // which the loop would otherwise make.
    hs_input(sock, down.data(), down.size());
    EXPECT_EQ(bpa->session_state, INACTIVE);
    free_gone_sessions();
    EXPECT_EQ(open_session[slot], nullptr);
    // Taken after the record was freed, so each round of up, down and free must come back to this
    // count.
    int before = open_session_count;
    // More rounds than the table has rows.
    for (int i = 0; i < 600; ++i) {
        Bytes up = packet(0xA0, 0x72, 0x101, {});
        hs_input(sock, up.data(), up.size());
        hs_input(sock, down.data(), down.size());
        free_gone_sessions();
        uint8_t sink[4096];
        // Empties the socket of anything the library wrote, so its buffer cannot fill up over 600
        // rounds; MSG_DONTWAIT ends the loop once nothing is left.
        while (recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    EXPECT_EQ(open_session_count, before);
    Bytes up = packet(0xA0, 0x72, 0x101, {});
    hs_input(sock, up.data(), up.size());
    EXPECT_EQ(session_chain->vport, 0x101u);
    EXPECT_EQ(session_chain->session_number, slot);
}

TEST_F(FrmEnvReception, MasterFollowsTheRegistrationList)
{
    // Entries are 12 bytes and start with the address, low byte first: 01 00 00 0A is 0x0A000001,
    // ours. The tool is master when its entry comes first, and loses that again when another entry
    // precedes it.
    our_ip_addr = 0x0A000001;
    Bytes ours(12, 0), theirs(12, 0);
    ours[0] = 0x01;
    ours[3] = 0x0A;
    theirs[0] = 0x02;
    theirs[3] = 0x0A;
    Bytes both = theirs;
    both.insert(both.end(), ours.begin(), ours.end());
    hs_input(sock, packet(0xA0, 0x76, 0, both).data(), HS_HEADER_SIZE + 24);
    EXPECT_EQ(master, 0);
    hs_input(sock, packet(0xA0, 0x76, 0, ours).data(), HS_HEADER_SIZE + 12);
    EXPECT_EQ(master, 1);
    hs_input(sock, packet(0xA0, 0x76, 0, both).data(), HS_HEADER_SIZE + 24);
    EXPECT_EQ(master, 0);
}

TEST(FrmEnvDeadline, MicrosecondsStayBelowOneSecond)
{
    struct Case {
        // The deadline lies 22.4 seconds ahead: 599999 + 400000 = 999999 still fits, while 600000
        // + 400000 reaches a full second and carries, giving 23 and 0.
        long usec, sec_add, usec_want;
    } cases[] = {{0, 22, 400000}, {599999, 22, 999999}, {600000, 23, 0}, {700000, 23, 100000}, {999999, 23, 399999}};
    for (const auto& c : cases) {
        timeval t = response_deadline({1000, suseconds_t(c.usec)});
        EXPECT_EQ(t.tv_sec, 1000 + c.sec_add) << c.usec;
        EXPECT_EQ(t.tv_usec, c.usec_want) << c.usec;
    }
}

TEST(FrmEnvQueue, RingKeepsOrder)
{
    fifo_q q;
    init_msg_queue(&q);
    uint8_t b[MAX_BPC_MSG];
    size_t n;
    uint8_t one = 1, two = 2, three = 3;
    queue_msg(&one, 1, &q);
    dequeue_msg(&q, b, &n);
    EXPECT_TRUE(queue_empty(&q));   // one element: the anchor is null after it
    // Refilling after the queue ran empty shows that a new ring can be started from the null
    // anchor.
    queue_msg(&one, 1, &q);
    queue_msg(&two, 1, &q);
    queue_msg(&three, 1, &q);
    for (uint8_t want : {1, 2, 3}) {
        dequeue_msg(&q, b, &n);
        EXPECT_EQ(b[0], want);
    }
    EXPECT_TRUE(queue_empty(&q));
}

}  // namespace

namespace {

// The debug log turns over after 9999 lines: the file moves to the old name
// and a new one starts.
TEST(FrmEnvDebugLog, TurnsOverAfter9999Lines)
{
    lumotest::TempRoot root;
    std::string file = root.at("/tmp/x.log"), old = root.at("/tmp/x.old");
    debug_open(file.c_str(), old.c_str());
    for (int i = 1; i <= 9999; ++i) debug_log("unit", i, "line %d", i);
    // Exactly 9999 lines do not turn the log over; the next call does so before it writes, so its
    // line stands alone in the new file.
    EXPECT_FALSE(lumotest::fileExists(old));
    // The file is read while the log is still open, so a line must have reached it by the time
    // debug_log returns.
    EXPECT_EQ(lumotest::readLines(file).back(), "unit - 9999: line 9999");
    debug_log("unit", 7, "next");
    EXPECT_EQ(lumotest::readLines(old).size(), 9999u);
    EXPECT_EQ(lumotest::readFile(file), "unit - 7: next\n");
    debug_open(nullptr, nullptr);
}

}  // namespace
