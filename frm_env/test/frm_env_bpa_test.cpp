// powerwatch's BPA handling in-process: what it sends for an error whose
// extended data never comes, and the pacing of re-explorations.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HwWire.h"
#include "TestSessions.h"
#include "TestSupport.h"
#include "bpa.h"
#include "session.h"

namespace {

using Bytes = std::vector<uint8_t>;

class FrmEnvBpa : public ::testing::Test {
protected:
    void SetUp() override
    {
        bpa_install();
        master = 0;   // another console leads: powerwatch still asks and acknowledges
        ASSERT_TRUE(ts.open());
        sock = ts.sock;
        b = ts.bpa;
        fds[0] = ts.fds[0];
        fds[1] = ts.fds[1];
        b->session_state = ACTIVE;
        b->bpa_location = 0x0A;
    }
    void TearDown() override { ts.close(); }
    // The BPC payloads written so far.
    std::vector<Bytes> sent()
    {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) wireBytes.insert(wireBytes.end(), buf, buf + n);
        std::vector<Bytes> out;
        size_t i = 0;
        while (i + HS_HEADER_SIZE <= wireBytes.size()) {
            size_t len = wire::get16le(&wireBytes[i + 6]);
            out.emplace_back(wireBytes.begin() + long(i + HS_HEADER_SIZE), wireBytes.begin() + long(i + HS_HEADER_SIZE + len));
            i += HS_HEADER_SIZE + len;
        }
        return out;
    }
    void answer(const Bytes& payload)
    {
        HsHeader h;
        h.major = 0x80;
        h.minor = 0x55;
        h.vport = 0x101;
        h.length = uint16_t(payload.size());
        h.corr = b->corr;
        Bytes p(HS_HEADER_SIZE);
        h.encode(p.data());
        p.insert(p.end(), payload.begin(), payload.end());
        hs_input(sock, p.data(), p.size());
    }
    long now() const
    {
        timeval t;
        gettimeofday(&t, nullptr);
        return t.tv_sec;
    }

    lumotest::TempRoot root;
    TestSessions ts;
    int fds[2] = {-1, -1};
    session* sock = nullptr;
    session* b = nullptr;
    Bytes wireBytes;
};

// The extended data never arrives: at the time-out the error is logged with
// what the asynch told and acknowledged.
TEST_F(FrmEnvBpa, ExtendedDataTimeOutStillLogsAndAcknowledges)
{
    Bytes a = {0x7B, 0, 0x21, 0x00, 0x01, 0x80, 0, 0xFF, 0x12, 0x34, 7, 0, 3, 0xE0};
    handle_bpc_asynch(b, a.data(), a.size(), "");
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], (Bytes{0xEE, 0, 7}));
    EXPECT_EQ(b->response_state, BPC_PASSTHROUGH_PENDING);
    tick(b, now() + 30, 0);
    s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], (Bytes{0x72, 0, 0x21}));
    std::string events = lumotest::readFile(root.at("/var/lumo/log/notary.log"));
    EXPECT_NE(events.find("text=\"Frame power\""), std::string::npos) << events;
    EXPECT_NE(events.find("word=0x101a1234"), std::string::npos) << events;
}

TEST_F(FrmEnvBpa, ExtendedDataAnswerIsLoggedThenAcknowledged)
{
    Bytes a = {0x7B, 0, 0x05, 0x00, 0x01, 0x80, 0, 0xFF, 0x12, 0x34, 7, 0};
    handle_bpc_asynch(b, a.data(), a.size(), "");
    Bytes ext = {0, 0};
    for (int i = 0; i < 300; ++i) ext.push_back(uint8_t(i));
    answer(ext);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], (Bytes{0x72, 0, 0x05}));
    std::string events = lumotest::readFile(root.at("/var/lumo/log/notary.log"));
    EXPECT_NE(events.find("block82="), std::string::npos) << events;
    // An answer that is not this record's own is not taken for the data.
    b->response_state = BPC_PASSTHROUGH_PENDING;
    b->bpc_cmd_sent = 0xEE;
    b->corr.Seq_no += 5;
    HsHeader h;
    h.major = 0x80;
    h.minor = 0x55;
    h.vport = 0x101;
    h.length = 2;
    Bytes p(HS_HEADER_SIZE);
    h.encode(p.data());
    p.push_back(0);
    p.push_back(0);
    hs_input(sock, p.data(), p.size());
    EXPECT_EQ(sent().size(), 2u);
}

// Two changes in one interval: one re-exploration when it is over and a
// second one interval later; then the timer stops.
TEST_F(FrmEnvBpa, ReexplorationIsPacedByTheTimer)
{
    Bytes first = {0x7B, 0, 1, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 3, 0xE0};
    handle_bpc_asynch(b, first.data(), first.size(), "");   // no MTMS for cage 3
    EXPECT_EQ(b->BPAtimer_count, 1u);
    Bytes second = {0x7B, 0, 2, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 3, 0xF0};
    handle_bpc_asynch(b, second.data(), second.size(), "");
    EXPECT_EQ(b->BPAtimer_count, 2u);
    long t0 = b->BPAtimerDelay.tv_sec;
    answer({0, 0});   // the two acknowledgements
    answer({0, 0});
    ASSERT_EQ(b->response_state, NO_RESPONSE_PENDING);
    auto count9c = [&] {
        int n = 0;
        for (const auto& p : sent()) n += p[0] == 0x9C;
        return n;
    };
    int before = count9c();
    BPAtick(b, t0 - 1, 0);
    EXPECT_EQ(count9c(), before);
    BPAtick(b, t0 + 1, 0);
    EXPECT_EQ(count9c(), before + 1);
    EXPECT_EQ(b->BPAtimer_count, 1u);
    EXPECT_EQ(b->BPAtimerDelay.tv_sec, t0 + 1 + reexplore_delay_sec);
    answer({0, 0});   // the 0x9C answer ends the request
    BPAtick(b, t0 + 2 + reexplore_delay_sec, 0);
    EXPECT_EQ(count9c(), before + 2);
    EXPECT_EQ(b->BPAtimerDelay.tv_sec, 0);
    EXPECT_EQ(b->bpa_callback, nullptr);
}

}  // namespace
