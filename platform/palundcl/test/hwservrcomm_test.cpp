/*
 * Drives the client against a simulated hardware server on a port of its own, and feeds
 * decodeReply() directly with hand-made headers and bodies. The simulator's frame description
 * supplies the expected values, and its fault commands bring about the failures that a healthy
 * server would not show. `rc` starts at -1 in the live tests, so a call that never sets it cannot
 * pass for a success.
 */
#include <gtest/gtest.h>

#include "HwServrComm.h"
#include "TestSupport.h"
#include "test/SimClient.h"

namespace {

// Two BPAs in one frame; the tests count on exactly these vports and on 0x999 being absent.
const char* FABRIC = R"(
frame num=1
bpa vport=0x101 frame=1
bpa vport=0x102 frame=1
)";

TEST(HwServrComm, BpaListIsTheQueryAnswer)
{
    simtest::SimThread sim(FABRIC);
    HwServrComm hs(sim.port(), 5000);
    int rc = -1;
    unsigned char* p = hs.retriveBpaList(&rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(p, nullptr);
    // Two vports of 4 bytes each; ASSERT, because the reads below need all 8.
    ASSERT_EQ(hs.payload_length, 8);
    EXPECT_EQ(wire::get32le(p), 0x101u);
    EXPECT_EQ(wire::get32le(p + 4), 0x102u);
    hs.deletePayload();
    EXPECT_EQ(hs.payload, nullptr);
    EXPECT_EQ(hs.payload_length, 0);
}

// The data start at payload[0]; payload_length counts the BPC's status and
// sequence bytes as well.
TEST(HwServrComm, PassThroughReplyModel)
{
    simtest::SimThread sim(FABRIC);
    HwServrComm hs(sim.port(), 5000);
    int rc = -1;
    unsigned char cmd[] = {0x64, 0x00};
    unsigned char* p = hs.retriveBpaPassThruCmd(&rc, 0x101, 0xff, true, cmd, sizeof cmd);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(p, nullptr);
    // Status, sequence byte and two data bytes. The buffer is 6 bytes long with the payload at
    // offset 2, so p[0] to p[3] may be read and the last two are the spare zeros.
    EXPECT_EQ(hs.payload_length, 4);
    EXPECT_EQ(wire::get16be(p), 1);
    EXPECT_EQ(p[2], 0);   // a spare byte, inside the buffer
    EXPECT_EQ(p[3], 0);

    // A BPC status comes back as rc, with its reply still there.
    unsigned char odd[] = {0xee, 0x00};
    p = hs.retriveBpaPassThruCmd(&rc, 0x101, 0xff, true, odd, sizeof odd);
    EXPECT_EQ(rc, 0x4a);
    EXPECT_NE(p, nullptr);
    // Only status and sequence byte: no data, but the pointer is still non-null.
    EXPECT_EQ(hs.payload_length, 2);
}

TEST(HwServrComm, LibraryFailuresAreAbove0x100)
{
    simtest::SimThread sim(FABRIC);
    // A short reply limit, because the dropped reply below is waited for in full.
    HwServrComm hs(sim.port(), 300);
    unsigned char cmd[] = {0x64, 0x00};
    int rc = -1;
    EXPECT_EQ(hs.retriveBpaPassThruCmd(&rc, 0x999, 0xff, true, cmd, 2), nullptr);
    EXPECT_EQ(rc, HSC_ERROR_REPLY);
    // Each fault is set for one request and used up by the call after it, so the order of these
    // steps matters.
    ASSERT_EQ(sim.cmd("fault bpa:64 fail count=1"), "ok");
    EXPECT_EQ(hs.retriveBpaPassThruCmd(&rc, 0x101, 0xff, true, cmd, 2), nullptr);
    EXPECT_EQ(rc, HSC_FAILURE_REPLY);
    ASSERT_EQ(sim.cmd("fault bpa:64 drop count=1"), "ok");
    EXPECT_EQ(hs.retriveBpaPassThruCmd(&rc, 0x101, 0xff, true, cmd, 2), nullptr);
    EXPECT_EQ(rc, HSC_TIMEOUT);
    // The connection survives a time-out.
    EXPECT_NE(hs.retriveBpaPassThruCmd(&rc, 0x101, 0xff, true, cmd, 2), nullptr);
    EXPECT_EQ(rc, 0);
    // One byte over the limit. The client refuses it itself, without involving the simulator.
    std::vector<unsigned char> big(HS_MAX_PAYLOAD + 1, 0);
    EXPECT_EQ(hs.retriveBpaPassThruCmd(&rc, 0x101, 0xff, true, big.data(), uint16_t(big.size())), nullptr);
    EXPECT_EQ(rc, HSC_BAD_REQUEST);
}

TEST(HwServrComm, HardwareServerQueries)
{
    simtest::SimThread sim(std::string(FABRIC) + "console ip=10.0.0.7\n");
    HwServrComm hs(sim.port(), 5000);
    int rc = -1;
    // The three minors follow the pattern request, request + 1 for the answer, request + 2 for the
    // failure.
    unsigned char* p = hs.retriveHSQuery(&rc, 0x26, 0x27, 0x28, nullptr, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(hs.payload_length, 4);
    EXPECT_EQ(wire::get32le(p), 0x0A000007u);
    // A query the server does not know gets its failure minor.
    EXPECT_EQ(hs.retriveHSQuery(&rc, 0x2C, 0x2D, 0x2E, nullptr, 0), nullptr);
    EXPECT_EQ(rc, HSC_FAILURE_REPLY);
}

TEST(HwServrComm, NoServerThrowsAnInt)
{
    // Nobody listens on this port, so the connect itself fails; the 1000 ms limit covers replies
    // only and plays no part.
    int port = lumotest::freePort();
    try {
        HwServrComm hs(port, 1000);
        FAIL() << "connected";
    } catch (int e) {
        EXPECT_EQ(e, HSC_CONNECT_FAILED);
    }
}

// Every row is decoded with 0x55 as the answering minor and 0x56 as the failing one, so 0x57
// matches neither and is a bad reply. The same kind of body reads differently by view: {0x53, 0}
// as pass-through yields status 0x53, while {1, 2, 3} as a query yields 0 and keeps its first byte
// as data.
TEST(HwServrComm, DecodeReplyTable)
{
    struct Case {
        uint8_t major, minor;
        std::vector<uint8_t> body;
        bool passThru;
        int rc;
        int length;
    } cases[] = {
        {HS_BPA_PASS_THROUGH, 0x55, {0, 0, 1, 2, 3}, true, 0, 5},
        {HS_BPA_PASS_THROUGH, 0x55, {0x53, 0}, true, 0x53, 2},
        {HS_BPA_PASS_THROUGH, 0x55, {0}, true, HSC_BAD_REPLY, 0},
        {HS_BPA_PASS_THROUGH, 0x56, {1, 0, 0, 0}, true, HSC_FAILURE_REPLY, 0},
        {HS_ERROR, 0x54, {1, 0, 0, 0}, true, HSC_ERROR_REPLY, 0},
        {HS_BPA_PASS_THROUGH, 0x57, {0, 0}, true, HSC_BAD_REPLY, 0},
        {HS_QUERY, 0x55, {1, 2, 3}, false, 0, 3},
        {HS_QUERY, 0x55, {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        HW_HDR h;
        h.major = c.major;
        h.minor = c.minor;
        std::vector<uint8_t> buf;
        unsigned char* p = nullptr;
        unsigned short len = 0;
        int rc = HwServrComm::decodeReply(h, c.body.data(), c.body.size(), c.passThru, 0x55, 0x56, buf, p, len);
        EXPECT_EQ(rc, c.rc) << int(c.minor);
        EXPECT_EQ(len, c.length) << int(c.minor);
        // The pointer must be null exactly for the library codes. The empty query row tests the
        // other side: length 0, yet a non-null pointer.
        EXPECT_EQ(p == nullptr, rc > 0x100) << int(c.minor);
    }
}

}  // namespace
