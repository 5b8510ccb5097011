#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "MSG.h"
#include "TKR_Glob.h"

namespace {

constexpr uint32_t OWN_IP = 0x0A010203;

// A JTAG read request as its builder prepares it: n addresses on the chips
// of `mask`, each register still unread.
void prepareRead(SwJtagRead_MSG& m, uint8_t mask, const std::vector<uint32_t>& addrs)
{
    m.hw.ip = OWN_IP;
    m.dca.chipmask = mask;
    m.dca.regcnt = uint8_t(addrs.size());
    for (unsigned chip = 0; chip < 8; ++chip) {
        m.regvals[chip].clear();
        if ((mask & (1u << chip)) == 0) continue;
        for (uint32_t a : addrs) m.regvals[chip].emplace_back(a, JTAG_UNREAD);
    }
    for (size_t i = 0; i < addrs.size(); ++i) wire::put16be(m.payload + 15 + 2 * i, uint16_t(addrs[i]));
}

// The reply's value of register i for the k-th selected chip.
void putValue(SwJtagRead_MSG& m, unsigned n, unsigned c, unsigned i, unsigned k, uint32_t v)
{
    wire::put32be(m.payload + 15 + 2 * n + 4 * (i * c + k), v);
}

class JtagReadDecode : public ::testing::Test {
protected:
    void SetUp() override { TKR_Glob::myip = OWN_IP; }
    void TearDown() override { TKR_Glob::myip = 0; }
};

TEST_F(JtagReadDecode, FillsEveryChipInOrder)
{
    SwJtagRead_MSG m;
    prepareRead(m, 0x05, {0x36, 0x95, 0x93});
    const unsigned n = 3, c = 2;
    m.hw.length = uint16_t(14 + 2 * n + 4 * n * c);
    putValue(m, n, c, 0, 0, 0xD1C4F2EF);
    putValue(m, n, c, 0, 1, 0x11111111);
    // An adapter's neighbour location: the cage moves one nibble down.
    putValue(m, n, c, 1, 0, 0x01000A50);
    putValue(m, n, c, 1, 1, 0x02000A50);
    // The same value from a register that holds no location stays.
    putValue(m, n, c, 2, 0, 0x01000A50);
    putValue(m, n, c, 2, 1, 0);
    m.Decode();
    EXPECT_EQ(m.GetRet(), MSG_GOOD);
    ASSERT_EQ(m.regvals[0].size(), 3u);
    ASSERT_EQ(m.regvals[2].size(), 3u);
    EXPECT_TRUE(m.regvals[1].empty());
    EXPECT_EQ(m.regvals[0][0].value, 0xD1C4F2EFu);
    EXPECT_EQ(m.regvals[2][0].value, 0x11111111u);
    EXPECT_EQ(m.regvals[0][1].value, 0x010000A0u);
    EXPECT_EQ(m.regvals[2][1].value, 0x02000A50u);
    EXPECT_EQ(m.regvals[0][2].value, 0x01000A50u);
}

TEST_F(JtagReadDecode, EmptyAddressListDecodesClean)
{
    SwJtagRead_MSG m;
    prepareRead(m, 0x03, {});
    m.hw.length = 14;
    m.Decode();
    EXPECT_EQ(m.GetRet(), MSG_GOOD);
    for (const auto& l : m.regvals) EXPECT_TRUE(l.empty());
}

// Replies that do not cover what they claim: rc 9, and the lists keep
// their shape (nothing is written past them).
TEST_F(JtagReadDecode, InconsistentRepliesGiveConstructError)
{
    struct Case {
        const char* what;
        uint8_t replyCount;     // byte 10 of the reply
        uint16_t length;        // hw.length of the reply
        bool valueIsMarker;
        bool foreign;           // another console's request
    } cases[] = {
        {"fewer registers than asked", 1, 14 + 2 + 8, false, false},
        {"length cut short", 2, 14 + 4 + 4, false, false},
        {"the marker value itself", 2, 14 + 4 + 16, true, false},
        {"count far beyond the packet", 255, 14 + 4 + 16, false, false},
        {"foreign copy with huge count", 255, 30, false, true},
    };
    for (const Case& c : cases) {
        SwJtagRead_MSG m;
        prepareRead(m, 0x03, {0x30, 0x31});
        for (size_t i = 0; i < 40; ++i) m.payload[19 + i] = uint8_t(i + 1);
        if (c.valueIsMarker) wire::put32be(m.payload + 19 + 4, JTAG_UNREAD);
        m.dca.regcnt = c.replyCount;
        m.hw.length = c.length;
        if (c.foreign) m.hw.ip = OWN_IP + 1;
        m.Decode();
        EXPECT_EQ(m.GetRet(), MSG_CONSTRUCT_ERR) << c.what;
        if (!c.foreign) {
            EXPECT_EQ(m.regvals[0].size(), 2u) << c.what;
            EXPECT_EQ(m.regvals[1].size(), 2u) << c.what;
        }
        for (unsigned chip = 2; chip < 8; ++chip) EXPECT_TRUE(m.regvals[chip].empty()) << c.what;
    }
}

TEST_F(JtagReadDecode, ForeignCopyRebuildsItsLists)
{
    SwJtagRead_MSG m;
    prepareRead(m, 0x82, {0x34, 0x36});
    for (auto& l : m.regvals) l.clear();   // a copy has no prepared lists
    m.hw.ip = OWN_IP + 1;
    m.hw.length = 14 + 4 + 16;
    putValue(m, 2, 2, 0, 0, 0xA);
    putValue(m, 2, 2, 0, 1, 0xB);
    putValue(m, 2, 2, 1, 0, 0xC);
    putValue(m, 2, 2, 1, 1, 0xD);
    m.Decode();
    EXPECT_EQ(m.GetRet(), MSG_GOOD);
    ASSERT_EQ(m.regvals[1].size(), 2u);
    ASSERT_EQ(m.regvals[7].size(), 2u);
    EXPECT_EQ(m.regvals[1][0].addr, 0x34u);
    EXPECT_EQ(m.regvals[1][1].value, 0xCu);
    EXPECT_EQ(m.regvals[7][0].value, 0xBu);
    EXPECT_EQ(m.regvals[7][1].value, 0xDu);
}

// A reply longer than its envelope lands in the message's own payload: the
// subclass's fields behind it are untouched.
TEST_F(JtagReadDecode, FullSizeReplyLeavesSubclassFieldsAlone)
{
    SwJtagRead_MSG m;
    prepareRead(m, 0x01, {0x30});
    std::memset(m.payload + 1, 0, MSG::PAYLOAD_SIZE - 1);   // as the transport copies it
    m.dca.chipmask = 0x01;
    m.dca.regcnt = 1;
    for (size_t i = 21; i < MSG::PAYLOAD_SIZE; ++i) m.payload[i] = 0xFF;
    wire::put32be(m.payload + 17, 0x12345678);
    m.hw.length = 4095;
    m.Decode();
    EXPECT_EQ(m.GetRet(), MSG_GOOD);
    ASSERT_EQ(m.regvals[0].size(), 1u);
    EXPECT_EQ(m.regvals[0][0].addr, 0x30u);
    EXPECT_EQ(m.regvals[0][0].value, 0x12345678u);
    for (unsigned chip = 1; chip < 8; ++chip) EXPECT_TRUE(m.regvals[chip].empty());
}

void putLinkRecord(uint8_t* p, uint64_t mac0a, uint64_t mac0status, uint64_t mac1a,
                   uint64_t mac1status, uint32_t link0, uint32_t link1, uint32_t physid)
{
    std::memset(p, 0, SmaLinkInfo::SIZE);
    wire::put32be(p, 0x11);
    wire::put64be(p + 8, mac0a);
    wire::put64be(p + 24, mac0status);
    wire::put64be(p + 32, mac1a);
    wire::put64be(p + 48, mac1status);
    wire::put32be(p + 56, link0);
    wire::put32be(p + 60, link1);
    wire::put32be(p + 64, physid);
}

TEST(SmaLinkInfoDecode, RecordsPerFunctionalAdapterAndExtract)
{
    GetSmaLinkInfo_MSG m;
    wire::put32be(m.payload + 8, 0x30000000);
    wire::put32be(m.payload + 12, 0x00000005);   // two functional adapters
    // Adapter word: type 1 and cage 0xA5 in bits 4-11 give cage 0x0A.
    const uint64_t mac0a = (uint64_t(0x01000A55) << 20) | (1ull << 57);
    const uint64_t mac0status = 0x02012340ull | (5ull << 33);
    const uint64_t mac1a = 1ull << 58;
    const uint64_t mac1status = 0x01000B60ull | (3ull << 33);
    putLinkRecord(m.payload + 16, mac0a, mac0status, mac1a, mac1status, 0x00FFFFFF,
                  0x01000000, 0x3ABC0000);
    putLinkRecord(m.payload + 88, 0, 0, 0, 0, 0, 0, 0);
    m.hw.length = 16 + 2 * 72;
    m.Decode();
    ASSERT_EQ(m.GetRet(), MSG_GOOD);
    EXPECT_EQ(m.SMApresent, 0x30000000u);
    ASSERT_EQ(m.smainfo.size(), 2u);
    EXPECT_EQ(m.smainfo[0].smadevice, 0x11u);

    SMAlink_t l;
    l.device_num = 77;
    ASSERT_TRUE(m.Extract(0, l));
    EXPECT_EQ(l.device_num, 77u);
    EXPECT_TRUE(l.link0Timing);
    EXPECT_FALSE(l.link1Timing);
    EXPECT_EQ(locWord(l.SMAloc), 0x010000A5u);
    EXPECT_EQ(l.SMAloc.uid, 0x0Au);
    EXPECT_EQ(locWord(l.port0_nbr_loc), 0x02012340u);   // a switch: unchanged
    EXPECT_EQ(locWord(l.port1_nbr_loc), 0x010000B0u);   // the old low nibble of the cage goes
    EXPECT_EQ(l.port0_nbr_port, 5);
    EXPECT_EQ(l.port1_nbr_port, 3);
    EXPECT_EQ(l.port0_link_enable, 1);
    EXPECT_EQ(l.port0_port_enable, 0);
    EXPECT_EQ(l.port1_link_enable, 0);
    EXPECT_EQ(l.port1_port_enable, 1);
    EXPECT_EQ(l.getEPid(), 0xABCu);
    EXPECT_EQ(l.getNetwork(), 3u);

    SMAlink_t untouched;
    untouched.device_num = 5;
    EXPECT_FALSE(m.Extract(2, untouched));
    EXPECT_EQ(untouched.device_num, 5u);
}

TEST(SmaLinkInfoDecode, MaskPromisingMoreThanTheReplyCarries)
{
    struct Case {
        const char* what;
        uint32_t functional;
        uint16_t length;
        size_t records;
    } cases[] = {
        {"three promised, one sent", 0x00000007, 16 + 72, 1},
        {"all 32 bits", 0xFFFFFFFF, 1400, 19},
        {"masks missing", 0x1, 12, 0},
    };
    for (const Case& c : cases) {
        GetSmaLinkInfo_MSG m;
        wire::put32be(m.payload + 12, c.functional);
        m.hw.length = c.length;
        m.Decode();
        EXPECT_EQ(m.GetRet(), MSG_CONSTRUCT_ERR) << c.what;
        EXPECT_EQ(m.smainfo.size(), c.records) << c.what;
    }
}

struct TextProbe : MSG {
    using MSG::textAt;
};

TEST(PeerText, BoundedByTheReply)
{
    TextProbe m;
    std::memcpy(m.payload + 8, "5310-410", 9);
    std::memset(m.payload + 4000, 'x', 96);   // no terminator up to the end
    struct Case {
        size_t offset, end;
        std::string text;
    } cases[] = {
        {8, 100, "5310-410"},
        {8, 12, "5310"},
        {12, 12, ""},
        {20, 10, ""},
        {4000, 9999, std::string(96, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(m.textAt(c.offset, c.end), c.text) << c.offset;
}

}  // namespace

namespace {

// A request that came back without a reply still holds its own bytes where
// a reply's status would be: the family decode keeps the code it came with,
// and sets its own only on a message without one.
TEST(BaseDecode, KeepsAnEarlierCodeAndSetsItsOwnOnlyOnAGoodOne)
{
    struct Case {
        const char* name;
        std::function<MSG*()> make;
        size_t statusAt;
        int familyCode;
    };
    const Case cases[] = {
        {"BPA", [] { return new BPA_MSG(); }, 0, MSG_REMOTE_ERR_BPA},
        {"DCA", [] { return new DCA_MSG(); }, 12, MSG_REMOTE_ERR_DCA},
        {"CSP", [] { return new CSP_MSG(); }, 4, MSG_REMOTE_ERR_CSP},
        {"CSP large", [] { return new CSP2_MSG(); }, 4, MSG_REMOTE_ERR_CSP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int earlier : {int(MSG_TIMEDOUT_ERR), int(MSG_FRAMEDOWN_ERR), int(MSG_NOTQMV_ERR)}) {
            std::unique_ptr<MSG> m(c.make());
            m->payload[c.statusAt] = 0x64;
            m->returncode = earlier;
            m->Decode();
            EXPECT_EQ(m->returncode, earlier);
        }
        std::unique_ptr<MSG> m(c.make());
        m->payload[c.statusAt] = 0x64;
        m->Decode();
        EXPECT_EQ(m->returncode, c.familyCode);
    }
}

}  // namespace
