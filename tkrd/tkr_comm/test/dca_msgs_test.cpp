// DCA requests as they leave the builders, the decoding of their replies
// (this console's and copies of another's, hostile ones included), the DCA
// events and the scratch record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BuilderRig.h"
#include "DumpCheck.h"
#include "DCA_MSGs.h"

namespace {

using namespace builderrig;

// Shared target of the builder tests; the 5 comes back as hw.cageid in dcaFamily().
const loc_id_t L = at(0x12, 5);

// Payload bytes 0-14 of a DCA request.
std::vector<uint8_t> head(uint8_t major, uint8_t minor, uint8_t ring = 0, uint8_t mask = 0,
                          uint8_t wc = 0, uint8_t rc = 0)
{
    // Byte 8 is a chip mask with bit 0 for chip 0, so 0x05 selects chips 0 and 2. Byte 9 counts
    // the data in 16-bit words, byte 10 the registers. A write of two registers has two one-word
    // addresses and two two-word values, hence wc 6 and rc 2. The data itself starts at payload
    // byte 15.
    return {0x71, 0, 5, 0, 0, major, minor, ring, mask, wc, rc, 0, 0, 0, 0};
}

// Lets a table row be written as header plus data. The left side is taken by value, so the
// temporary from head() can be extended and returned.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Checks the header fields that the DCA requests have in common. hw.major and hw.minor stay 0x80
// and 0x54 whatever the command; the codes that differ per command are payload bytes 5 and 6,
// which head() sets.
void dcaFamily(const MSG& m)
{
    EXPECT_EQ(m.hw.major, 0x80);
    EXPECT_EQ(m.hw.minor, 0x54);
    EXPECT_EQ(m.hw.cageid, 5);
    EXPECT_EQ(m.hw.loc, L);
    EXPECT_EQ(m.retry, 3);
}

// Each field has a value of its own, and the wider ones have differing bytes, so a swapped field
// or a wrong byte order shows up in the packed record.
DCAscratch sampleScratch()
{
    DCAscratch s;
    // Clears the filler first, so that record bytes 14 to 30 have a known value when the whole
    // packet is compared.
    std::memset(s.unused, 0, sizeof s.unused);
    // The named fields take 14 bytes, so unused[17] is byte 31, the last of the 32-byte record.
    // Setting it proves that the record is sent to its end.
    s.unused[17] = 0x77;
    s.nw_pl = 0x21;
    s.switch_number = 3;
    s.epmask = 0x1234;
    s.scn_low = 0x0010;
    s.ipAddr = 0x0A010203;
    s.counter = 5;
    return s;
}

class DcaBuilders : public BuilderTest {};

// Compares every request with literal bytes instead of values computed by the builder's own rules.
// The length column counts from payload byte 0, so a read of four addresses is 15 + 4 * 2 = 23.
TEST_F(DcaBuilders, PacketsAsTheControllerReadsThem)
{
    std::vector<uint8_t> scratch(32, 0);
    // sampleScratch() as it travels: multi-byte fields go low byte first, so epmask 0x1234 becomes
    // 34 12 and ipAddr 0x0A010203 becomes 03 02 01 0A. This differs from the JTAG data, which goes
    // high byte first.
    const uint8_t sw[] = {0x21, 3, 0x34, 0x12, 0x10, 0, 3, 2, 1, 0x0A, 5, 0, 0, 0};
    std::memcpy(scratch.data(), sw, sizeof sw);
    scratch[31] = 0x77;

    // The 58-word read is the largest that fits: 15 + 58 * 2 = 131 bytes. A mask write takes its
    // pairs as mask, value but sends value, mask, so {0xF0, 0x10} leaves as 0x10 then 0xF0. LED
    // texts follow two bytes, the second being the state, and end in a zero plus a fill byte if
    // needed to reach a whole word: "U1.01" needs 5 + 1 bytes, "U1.0" needs 4 + 1 + 1, so both
    // have wc 4.
    const std::vector<BuildCase> table = {
        {"jtag read", [](PktLib& p) { return p.SwJtagRead(L, 0x03, {0x36, 0x95, 0x10, 0x200}, 1, 2); },
         DCA_SWJTAGREAD, typeid(SwJtagRead_MSG), 0x12, 23,
         head(2, 0x72, 0, 3, 4, 4) + std::vector<uint8_t>{0, 0x36, 0, 0x95, 0, 0x10, 2, 0}},
        {"jtag read of 58 words", [](PktLib& p) { return p.SwJtagRead(L, 0, std::vector<unsigned>(58, 7), 0, 0); },
         DCA_SWJTAGREAD, typeid(SwJtagRead_MSG), 0x12, 131, head(2, 0x72, 0, 0, 58, 58)},
        {"jtag write",
         [](PktLib& p) {
             // All addresses go first and all values after them, not address and value in pairs;
             // the decoder for copies relies on the same layout.
             return p.SwJtagWrite(L, 0x01, {{0x36, 0x11223344}, {0x40, 0xAABBCCDD}}, 0, 0);
         },
         DCA_SWJTAGWRITE, typeid(SwJtagWrite_MSG), 0x12, 27,
         head(2, 0x77, 0, 1, 6, 2) + std::vector<uint8_t>{0, 0x36, 0, 0x40, 0x11, 0x22, 0x33, 0x44,
                                                          0xAA, 0xBB, 0xCC, 0xDD}},
        {"jtag multi", [](PktLib& p) { return p.SwJtagMulti(L, 0x05, 0x42, {1, 2}, 0, 0); },
         DCA_SWJTAGMULTI, typeid(SwJtagMulti_MSG), 0x12, 25,
         head(2, 0x57, 0, 5, 5, 1) + std::vector<uint8_t>{0, 0x42, 0, 0, 0, 1, 0, 0, 0, 2}},
        {"jtag mask",
         [](PktLib& p) { return p.SwJtagMask(L, 0x06, 0x50, {{0xF0, 0x10}, {0x0F, 0x01}}, 0, 0); },
         DCA_SWJTAGMASK, typeid(SwJtagMask_MSG), 0x12, 33,
         head(2, 0x78, 0, 6, 9, 1) + std::vector<uint8_t>{0, 0x50, 0, 0, 0, 0x10, 0, 0, 0, 0xF0, 0, 0,
                                                          0, 0x01, 0, 0, 0, 0x0F}},
        {"reset", [](PktLib& p) { return p.DcaReset(L); }, DCA_RESET, typeid(DCA_MSG), 0x12, 15,
         head(2, 0x54) + std::vector<uint8_t>{0, 0}},
        {"power status", [](PktLib& p) { return p.GetSwitchPowerStatus(L, 0x21); },
         DCA_SWITCHPOWERSTATUS, typeid(SwitchPowerStat_MSG), 0x12, 15, head(2, 0x53)},
        {"riser inventory", [](PktLib& p) { return p.RiserInventory(L); }, DCA_RISERINVENTORY,
         typeid(RiserInventory_MSG), 0x12, 15, head(2, 0x69)},
        {"async ack", [](PktLib& p) { return p.DcaAsyncAck(L, 258); }, DCA_ASYNCACK,
         typeid(DcaAsyncAck_MSG), 0x12, 17, head(2, 0x41, 0, 0, 1) + std::vector<uint8_t>{1, 2}},
        {"read scratch", [](PktLib& p) { return p.ReadFsm(L, 0x33); }, DCA_READFSM,
         typeid(DcaReadFsm_MSG), 0x12, 15, head(2, 0x6D)},
        {"write scratch", [](PktLib& p) { return p.WriteFsm(L, sampleScratch(), 0x22); },
         DCA_WRITEFSM, typeid(DcaWriteFsm_MSG), 0x12, 47, head(2, 0x4D, 0, 0, 16) + scratch},
        {"attention support", [](PktLib& p) { return p.AttnSupport(L); }, DCA_ATTNSUPPORT,
         typeid(AttnSupport_MSG), 0x12, 15, head(6, 1)},
        {"attention list", [](PktLib& p) { return p.AttnList(L); }, DCA_ATTNLIST,
         typeid(AttnList_MSG), 0x12, 15, head(6, 2)},
        {"attention set", [](PktLib& p) { return p.AttnSetState(L, 1); }, DCA_ATTNSETSTATE,
         typeid(AttnSetState_MSG), 0x12, 17, head(6, 3, 0, 0, 1) + std::vector<uint8_t>{0, 1}},
        {"attention get", [](PktLib& p) { return p.AttnGetState(L); }, DCA_ATTNGETSTATE,
         typeid(AttnGetState_MSG), 0x12, 15, head(6, 4)},
        {"led support", [](PktLib& p) { return p.LedSupport(L); }, DCA_LEDSUPPORT,
         typeid(LedSupport_MSG), 0x12, 15, head(6, 5)},
        {"led list", [](PktLib& p) { return p.LedList(L, 2); }, DCA_LEDLIST, typeid(LedList_MSG),
         0x12, 15, head(6, 6, 2)},
        {"led set, even text", [](PktLib& p) { return p.LedSetState(L, "U1.01", 1); },
         DCA_LEDSETSTATE, typeid(LedSetState_MSG), 0x12, 23,
         head(6, 7, 0, 0, 4) + std::vector<uint8_t>{0, 1, 'U', '1', '.', '0', '1', 0}},
        {"led get, fill byte", [](PktLib& p) { return p.LedGetState(L, "U1.0"); }, DCA_LEDGETSTATE,
         typeid(LedGetState_MSG), 0x12, 23,
         head(6, 8, 0, 0, 4) + std::vector<uint8_t>{0, 0, 'U', '1', '.', '0', 0, 0}},
        {"riser bist", [](PktLib& p) { return p.ReadRiserBist(L, 3); }, DCA_RISERBIST,
         typeid(DcaRiserBist_MSG), 0x12, 15, head(2, 0x42, 3)},
        {"riser i2c", [](PktLib& p) { return p.ReadRiserI2CRegs(L); }, DCA_READRISERI2C,
         typeid(RiserI2C_MSG), 0x12, 15, head(0x49, 0x41)},
    };
    runTable(table, dcaFamily);
}

// A builder also prepares the object that later receives the reply. The decoders fill these lists
// in place for this console's own requests, so a list missing here would leave the reply's values
// without a slot.
TEST_F(DcaBuilders, ReplyObjectsPreparedForTheirDecoders)
{
    auto rd = expectPending([](PktLib& p) { return p.SwJtagRead(L, 0x05, {0x36, 0x95}, 0x81, 0x07); });
    ASSERT_TRUE(rd);
    auto& r = static_cast<SwJtagRead_MSG&>(*rd);
    // The last two arguments are kept in the header's user fields and do not appear in the packet
    // bytes.
    EXPECT_EQ(r.hw.user1, 0x81);
    EXPECT_EQ(r.hw.user2, 0x07);
    for (unsigned chip = 0; chip < 8; ++chip) {
        SCOPED_TRACE(chip);
        // Mask 0x05 has bits 0 and 2 set, so just these two chips get an entry per requested
        // address.
        if (chip == 0 || chip == 2) {
            ASSERT_EQ(r.regvals[chip].size(), 2u);
            EXPECT_EQ(r.regvals[chip][1].addr, 0x95u);
            // The preset value tells a register that was never answered from one that was read.
            EXPECT_EQ(r.regvals[chip][1].value, JTAG_UNREAD);
        } else {
            EXPECT_TRUE(r.regvals[chip].empty());
        }
    }

    auto mu = expectPending([](PktLib& p) { return p.SwJtagMulti(L, 0x05, 0x42, {7, 9}, 0, 0); });
    ASSERT_TRUE(mu);
    auto& m = static_cast<SwJtagMulti_MSG&>(*mu);
    ASSERT_EQ(m.regvals[0].size(), 1u);
    // Values are handed out to the set mask bits in ascending order, so the second value belongs
    // to chip 2, not to chip 1.
    ASSERT_EQ(m.regvals[2].size(), 1u);
    EXPECT_EQ(m.regvals[0][0].value, 7u);
    EXPECT_EQ(m.regvals[2][0].value, 9u) << "the second value goes to the second chip";
    EXPECT_EQ(m.regvals[2][0].addr, 0x42u);

    auto ma = expectPending(
        [](PktLib& p) { return p.SwJtagMask(L, 0x06, 0x50, {{0xF0, 0x10}, {0x0F, 0x01}}, 0, 0); });
    ASSERT_TRUE(ma);
    auto& k = static_cast<SwJtagMask_MSG&>(*ma);
    ASSERT_EQ(k.maskvals[2].size(), 1u);
    EXPECT_EQ(k.maskvals[2][0].mask, 0x0Fu);
    EXPECT_EQ(k.maskvals[2][0].value, 0x01u);
    ASSERT_EQ(k.regvals[1].size(), 1u);
    // The written value is kept in maskvals, while regvals waits for the read-back and so starts
    // as unread.
    EXPECT_EQ(k.regvals[1][0].value, JTAG_UNREAD);

    auto inv = expectPending([](PktLib& p) { return p.RiserInventory(L); });
    ASSERT_TRUE(inv);
    // The preset 0x80 in each id byte remains until a reply has been decoded.
    for (uint8_t b : static_cast<RiserInventory_MSG&>(*inv).id_bytes) EXPECT_EQ(b, 0x80);

    auto bist = expectPending([](PktLib& p) { return p.ReadRiserBist(L, 3); });
    ASSERT_TRUE(bist);
    // The ring has to be remembered in the object, since the BIST decoder and dump use it to
    // choose between riser and board.
    EXPECT_EQ(static_cast<DcaRiserBist_MSG&>(*bist).JtagRing, 3);

    auto fsm = expectPending([](PktLib& p) { return p.WriteFsm(L, sampleScratch(), 0x22); });
    ASSERT_TRUE(fsm);
    EXPECT_EQ(fsm->hw.user1, 0x22);
    // The record starts at payload byte 15 and epmask is at its offset 2, so the low byte is at
    // 17.
    EXPECT_EQ(fsm->payload[17], 0x34);
    EXPECT_EQ(fsm->payload[18], 0x12);
}

// The data area holds 116 bytes, or 58 words. Requests that exceed it, or whose value list does
// not match the chip mask, must be refused.
TEST_F(DcaBuilders, SizeAndChipCountRefusals)
{
    struct Refusal {
        const char* name;
        std::function<int(PktLib&)> build;
    };
    // A read is measured with its reply: 12 addresses plus a two-word value from each of two chips
    // make 12 + 12 * 2 * 2 = 60 words. With mask 0 the addresses alone count, so 59 of them are
    // needed to go over. A write takes three words per register, so 20 give 60. An LED text of 114
    // characters needs 2 + 114 + 1 + 1 = 118 bytes.
    const std::vector<Refusal> table = {
        {"read of 60 words", [](PktLib& p) { return p.SwJtagRead(L, 0x03, std::vector<unsigned>(12, 1), 0, 0); }},
        {"read of 59 words", [](PktLib& p) { return p.SwJtagRead(L, 0, std::vector<unsigned>(59, 1), 0, 0); }},
        {"write of 60 words",
         [](PktLib& p) { return p.SwJtagWrite(L, 1, std::vector<zrk_register_t>(20), 0, 0); }},
        {"multi with a value too many", [](PktLib& p) { return p.SwJtagMulti(L, 0x05, 1, {1, 2, 3}, 0, 0); }},
        {"multi with a value too few", [](PktLib& p) { return p.SwJtagMulti(L, 0x07, 1, {1, 2}, 0, 0); }},
        {"mask with a chip too many",
         [](PktLib& p) { return p.SwJtagMask(L, 0x01, 1, std::vector<zrk_register_t>(2), 0, 0); }},
        {"led code beyond the data area",
         [](PktLib& p) { return p.LedSetState(L, std::string(114, 'U'), 1); }},
    };
    for (const Refusal& c : table) {
        SCOPED_TRACE(c.name);
        expectRefused(c.build, MSG_PKTLIB_ERR);
    }
    // The largest accepted sizes.
    auto w = expectPending([](PktLib& p) { return p.SwJtagWrite(L, 1, std::vector<zrk_register_t>(19), 0, 0); });
    ASSERT_TRUE(w);
    // Nineteen registers take 57 words. One more would need 60, so the 58-word limit cannot be met
    // exactly by a write.
    EXPECT_EQ(w->hw.length, 15 + 6 * 19);
    auto led = expectPending([](PktLib& p) { return p.LedSetState(L, std::string(113, 'U'), 1); });
    ASSERT_TRUE(led);
    // 2 leading bytes + 113 characters + the final zero = 116, which fills the data area without a
    // fill byte.
    EXPECT_EQ(led->hw.length, 15 + 116);

    // A refused read still carries its prepared lists.
    auto r = expectRefused(
        [](PktLib& p) { return p.SwJtagRead(L, 0x03, std::vector<unsigned>(12, 1), 0, 0); },
        MSG_PKTLIB_ERR);
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<SwJtagRead_MSG&>(*r).regvals[1].size(), 12u);
}

// Requests that change a switch need the master role, whereas reads and scratch records do not.
TEST_F(DcaBuilders, MasterOnlyRequestsOnABackup)
{
    // Makes this console a backup before any request is built.
    TKR_Glob::setQMV(false);
    const std::vector<std::function<int(PktLib&)>> refused = {
        [](PktLib& p) { return p.SwJtagWrite(L, 1, {{1, 2}}, 0, 0); },
        [](PktLib& p) { return p.SwJtagMulti(L, 1, 1, {2}, 0, 0); },
        [](PktLib& p) { return p.SwJtagMask(L, 1, 1, {{1, 2}}, 0, 0); },
        [](PktLib& p) { return p.DcaReset(L); },
    };
    // These requests are well formed, so the role is the only reason left for the refusal.
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        expectRefused(refused[i], MSG_NOTQMV_ERR);
    }
    // The size check comes first.
    expectRefused([](PktLib& p) { return p.SwJtagWrite(L, 1, std::vector<zrk_register_t>(20), 0, 0); },
                  MSG_PKTLIB_ERR);
    // The election reads and writes scratch records before it knows the role.
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.ReadFsm(L, 1); }));
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.WriteFsm(L, sampleScratch(), 1); }));
    // A JTAG read changes nothing on the switch and is therefore open to a backup as well.
    EXPECT_TRUE(expectPending([](PktLib& p) { return p.SwJtagRead(L, 1, {1}, 0, 0); }));
}

// ---- decoders

constexpr uint32_t OTHER_IP = 0x0A0102FE;

// Decoders compare hw.ip with TKR_Glob::myip to tell this console's own reply from a copy of
// another console's. The address is set before each test and cleared after it.
class DcaDecode : public ::testing::Test {
protected:
    void SetUp() override { TKR_Glob::myip = OWN_IP; }
    void TearDown() override { TKR_Glob::myip = 0; }

    // The reply bytes from payload byte 1 on, as the transport places them
    // behind the 0x71; hw.length is the packet's.
    template <class T>
    static std::unique_ptr<T> reply(const std::vector<uint8_t>& pkt, uint32_t ip = OWN_IP,
                                    int length = -1)
    {
        std::unique_ptr<T> m(new T);
        m->payload[0] = 0x71;
        // Packet byte i lands in payload byte i + 1. Nothing here checks the size, so the caller
        // must keep the packet within the payload.
        for (size_t i = 0; i < pkt.size(); ++i) m->payload[1 + i] = pkt[i];
        // The length does not count the 0x71, so the last valid payload byte is
        // payload[hw.length]. Passing `length` explicitly lets a test claim more than was stored.
        m->hw.length = uint16_t(length < 0 ? int(pkt.size()) : length);
        m->hw.ip = ip;
        return m;
    }
    // Reply packet bytes 1-14 (payload bytes 1 to 14), then `data`.
    static std::vector<uint8_t> pkt(uint8_t mask, uint8_t wc, uint8_t rc, const std::vector<uint8_t>& data,
                                    uint8_t status = 0)
    {
        // Same layout as head() without the leading 0x71: mask, wc and rc are payload bytes 8, 9
        // and 10, and the status argument becomes payload byte 12.
        std::vector<uint8_t> p = {0, 5, 0, 0, 2, 0, 0, mask, wc, rc, 0, status, 0, 0};
        p.insert(p.end(), data.begin(), data.end());
        return p;
    }
};

// For a copy there is no builder's list to rely on, so the decoder rebuilds regvals from the
// request bytes in the reply.
TEST_F(DcaDecode, JtagWriteCopyOfAnotherConsole)
{
    auto m = reply<SwJtagWrite_MSG>(
        pkt(0x05, 6, 2, {0, 0x36, 0, 0x40, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}), OTHER_IP);
    m->Decode();
    EXPECT_EQ(m->GetRet(), MSG_GOOD);
    // A write sends one set of values for all selected chips, so chips 0 and 2 receive identical
    // lists.
    for (unsigned chip : {0u, 2u}) {
        ASSERT_EQ(m->regvals[chip].size(), 2u);
        EXPECT_EQ(m->regvals[chip][0].addr, 0x36u);
        EXPECT_EQ(m->regvals[chip][0].value, 0x11223344u);
        EXPECT_EQ(m->regvals[chip][1].addr, 0x40u);
        EXPECT_EQ(m->regvals[chip][1].value, 0xAABBCCDDu);
    }
    EXPECT_TRUE(m->regvals[1].empty());

    // This console's own request keeps what its builder made.
    auto own = reply<SwJtagWrite_MSG>(pkt(0x05, 6, 2, {0, 0x36, 0, 0x40, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A value that differs from the packet shows whether the decoder overwrites or appends to the
    // list.
    own->regvals[0].emplace_back(0x36, 9);
    own->Decode();
    ASSERT_EQ(own->regvals[0].size(), 1u);
    EXPECT_EQ(own->regvals[0][0].value, 9u);
    // Mask bit 2 is set in the packet, yet no list appears, because an own reply is not rebuilt
    // from its bytes.
    EXPECT_TRUE(own->regvals[2].empty());
}

TEST_F(DcaDecode, JtagMultiAndMaskCopies)
{
    // One address is shared, and each selected chip has its own value: 1 + 2 * 2 = 5 words.
    auto mu = reply<SwJtagMulti_MSG>(pkt(0x05, 5, 1, {0, 0x42, 0, 0, 0, 7, 0, 0, 0, 9}), OTHER_IP);
    mu->Decode();
    EXPECT_EQ(mu->GetRet(), MSG_GOOD);
    ASSERT_EQ(mu->regvals[0].size(), 1u);
    ASSERT_EQ(mu->regvals[2].size(), 1u);
    EXPECT_EQ(mu->regvals[0][0].addr, 0x42u);
    EXPECT_EQ(mu->regvals[0][0].value, 7u);
    EXPECT_EQ(mu->regvals[2][0].value, 9u);

    // Mask write: value and mask per chip, then the read-back per chip.
    const std::vector<uint8_t> data = {0, 0x50, 0, 0, 0, 0x10, 0, 0, 0, 0xF0, 0, 0, 0, 0x01,
                                       0, 0, 0, 0x0F, 0, 0, 0, 0x1A, 0, 0, 0, 0x2B};
    // wc covers the request part alone: 1 + 2 chips * 4 = 9 words, or 18 bytes. The read-back
    // follows behind it, four bytes per chip, so the 26 data bytes are more than wc announces.
    auto copy = reply<SwJtagMask_MSG>(pkt(0x06, 9, 1, data), OTHER_IP);
    copy->Decode();
    EXPECT_EQ(copy->GetRet(), MSG_GOOD);
    ASSERT_EQ(copy->maskvals[1].size(), 1u);
    EXPECT_EQ(copy->maskvals[1][0].mask, 0xF0u);
    EXPECT_EQ(copy->maskvals[1][0].value, 0x10u);
    ASSERT_EQ(copy->regvals[2].size(), 1u);
    EXPECT_EQ(copy->regvals[2][0].addr, 0x50u);
    // regvals takes the read-back, not the written value: chip 2 is the second selected chip and
    // gets the second read-back, 0x2B.
    EXPECT_EQ(copy->regvals[2][0].value, 0x2Bu);
    EXPECT_TRUE(copy->regvals[0].empty());

    auto own = reply<SwJtagMask_MSG>(pkt(0x06, 9, 1, data));
    // Stands in for the builder, which leaves one unread entry per chip for the decoder to fill.
    own->regvals[1].emplace_back(0x50, JTAG_UNREAD);
    own->regvals[2].emplace_back(0x50, JTAG_UNREAD);
    own->maskvals[1].emplace_back(0xAA, 0xBB);
    own->Decode();
    EXPECT_EQ(own->GetRet(), MSG_GOOD);
    EXPECT_EQ(own->regvals[1][0].value, 0x1Au);
    EXPECT_EQ(own->regvals[2][0].value, 0x2Bu);
    EXPECT_EQ(own->maskvals[1][0].mask, 0xAAu) << "the builder's masks stay";
}

// Counts in a reply come from outside, so they have to be checked against what was received before
// any entry is made.
TEST_F(DcaDecode, JtagCountsBeyondTheReplyGiveConstructError)
{
    struct Case {
        const char* name;
        std::function<int(void)> run;   // the decoded returncode
    };
    const std::vector<Case> table = {
        {"write copy with 200 registers",
         [] {
             // 200 registers would need 1200 data bytes, but four are present. The list must stay
             // empty rather than be partly filled.
             auto m = reply<SwJtagWrite_MSG>(pkt(0x01, 6, 200, {0, 1, 0, 2}), OTHER_IP);
             m->Decode();
             EXPECT_TRUE(m->regvals[0].empty());
             return m->GetRet();
         }},
        {"write copy whose word count outruns the reply",
         [] {
             // Two registers need 12 data bytes and the reply has 8, so the second value is
             // missing even though rc itself is plausible.
             auto m = reply<SwJtagWrite_MSG>(pkt(0x01, 250, 2, {0, 1, 0, 2, 0, 0, 0, 1}), OTHER_IP);
             m->Decode();
             EXPECT_TRUE(m->regvals[0].empty());
             return m->GetRet();
         }},
        {"multi copy for eight chips in a short reply",
         [] {
             // Eight chips need 2 + 8 * 4 = 34 data bytes; the reply ends after the first chip's
             // value.
             auto m = reply<SwJtagMulti_MSG>(pkt(0xFF, 17, 1, {0, 0x42, 0, 0, 0, 1}), OTHER_IP);
             m->Decode();
             return m->GetRet();
         }},
        {"mask without its read-back",
         [] {
             // The request part is complete with 10 bytes, but the four read-back bytes are
             // absent. This is an own reply, so the check has to cover that path too.
             auto m = reply<SwJtagMask_MSG>(pkt(0x01, 5, 1, {0, 0x50, 0, 0, 0, 1, 0, 0, 0, 1}));
             m->regvals[0].emplace_back(0x50, JTAG_UNREAD);
             m->Decode();
             EXPECT_EQ(m->regvals[0][0].value, JTAG_UNREAD);
             return m->GetRet();
         }},
        {"length claims more than the envelope",
         [] {
             // 60 addresses would reach past the 131-byte envelope.
             auto m = reply<SwJtagWrite_MSG>(pkt(0x01, 180, 60, {}), OTHER_IP, 4000);
             m->Decode();
             return m->GetRet();
         }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), MSG_CONSTRUCT_ERR);
    }
}

TEST_F(DcaDecode, StatusRepliesAndScratch)
{
    // Bytes 2 to 5 form por_rc, high byte first, and 6 to 9 are the four status bytes. The six 9s
    // fill a gap that must be skipped, so a decoder that did not would put 9s into
    // bpa_async_pending.
    std::vector<uint8_t> ps = {0x81, 0x42, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4,
                               9, 9, 9, 9, 9, 9, 0xA1, 0xA2, 0x01, 0x02, 0x03, 0x04};
    auto p = reply<SwitchPowerStat_MSG>(pkt(0, 11, 0, ps));
    p->Decode();
    EXPECT_EQ(p->GetRet(), MSG_GOOD);
    EXPECT_EQ(p->power_status, 0x81);
    EXPECT_EQ(p->por_progress, 0x42);
    EXPECT_EQ(p->por_rc, 0x11223344u);
    EXPECT_EQ(p->sw_stat0, 1);
    EXPECT_EQ(p->sw_stat3, 4);
    EXPECT_EQ(p->bpa_async_pending[0], 0xA1);
    EXPECT_EQ(p->bpa_async_pending[1], 0xA2);
    EXPECT_EQ(p->interface_level, 0x0102);
    EXPECT_EQ(p->current_interface_level, 0x0304);

    // A controller status error leaves every field alone.
    auto err = reply<SwitchPowerStat_MSG>(pkt(0, 11, 0, ps, 0x0C));
    err->Decode();
    EXPECT_EQ(err->GetRet(), MSG_REMOTE_ERR_DCA);
    EXPECT_EQ(err->power_status, 0);

    // The same 32 bytes that the write scratch request sends, so builder and decoder are held to
    // one record layout.
    std::vector<uint8_t> rec = {0x21, 3, 0x34, 0x12, 0x10, 0, 3, 2, 1, 0x0A, 5, 0, 0, 0};
    rec.resize(32, 0);
    rec[31] = 0x77;
    auto f = reply<DcaReadFsm_MSG>(pkt(0, 16, 0, rec));
    f->Decode();
    EXPECT_EQ(f->GetRet(), MSG_GOOD);
    EXPECT_EQ(f->DCAdata.getNetwork(), 2u);
    EXPECT_EQ(f->DCAdata.getPlane(), 1u);
    EXPECT_EQ(f->DCAdata.switch_number, 3);
    EXPECT_EQ(f->DCAdata.epmask, 0x1234);
    EXPECT_EQ(f->DCAdata.scn_low, 0x0010);
    EXPECT_EQ(f->DCAdata.ipAddr, 0x0A010203u);
    EXPECT_EQ(f->DCAdata.counter, 5u);
    EXPECT_EQ(f->DCAdata.unused[17], 0x77);

    std::vector<uint8_t> ids(16);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = uint8_t(0x10 + i);
    auto inv = reply<RiserInventory_MSG>(pkt(0, 8, 0, ids));
    inv->Decode();
    EXPECT_EQ(inv->id_bytes[0], 0x10);
    EXPECT_EQ(inv->id_bytes[15], 0x1F);

    std::vector<uint8_t> i2c(10 + 96, 0);   // bytes 15-24, then 16 records of 6
    // Within a record reg1 is at bytes 2 and 3, reg2 at 4 and 5, both high byte first. The record
    // number goes into the high byte of reg1 and the low byte of reg2, so a wrong stride or byte
    // order changes the result: record 15 gives 0x0F01 and 0x020F.
    for (size_t r = 0; r < 16; ++r) {
        i2c[10 + 6 * r + 2] = uint8_t(r);
        i2c[10 + 6 * r + 3] = 0x01;
        i2c[10 + 6 * r + 4] = 0x02;
        i2c[10 + 6 * r + 5] = uint8_t(r);
    }
    auto ri = reply<RiserI2C_MSG>(pkt(0, 53, 0, i2c));
    ri->Decode();
    EXPECT_EQ(ri->regs[0].reg1, 0x0001);
    EXPECT_EQ(ri->regs[15].reg1, 0x0F01);
    EXPECT_EQ(ri->regs[15].reg2, 0x020F);
}

TEST_F(DcaDecode, LedAndAttentionStates)
{
    // The state is the second data byte, payload byte 16; the one before it is zero here.
    auto a = reply<AttnGetState_MSG>(pkt(0, 1, 0, {0, 1}));
    a->Decode();
    EXPECT_EQ(a->state, 1);

    auto g = reply<LedGetState_MSG>(pkt(0, 4, 0, {0, 1, 'U', '1', '.', '0', 0, 0}));
    g->Decode();
    EXPECT_EQ(g->state, 1);
    EXPECT_EQ(g->location, "U1.0");

    // A text the controller did not terminate ends with the reply.
    std::vector<uint8_t> text = {0, 1, 'A', 'B', 'C'};
    auto u = reply<LedSetState_MSG>(pkt(0, 3, 0, text));
    // Must come after reply() and before Decode(). The reply ends at payload byte 19, 14 + 5, so
    // the X's begin directly behind the C and would join the text if the decoder searched for a
    // zero. The word count of 3 would also take in one X.
    std::memset(u->payload + 20, 'X', 100);   // what lies behind the reply
    u->Decode();
    EXPECT_EQ(u->location, "ABC");

    // Unlike the state replies, the list has no leading bytes: its text starts at payload byte 15.
    auto list = reply<LedList_MSG>(pkt(0, 8, 0, {'U', '1', ' ', 'U', '2', 0}));
    list->Decode();
    EXPECT_EQ(list->GetRet(), MSG_GOOD);
    EXPECT_EQ(list->locations, "U1 U2");

    // The list reply reports errors in bytes 12 and 13 only.
    auto p13 = pkt(0, 8, 0, {'U', 0});
    p13[12] = 3;   // payload byte 13
    auto bad = reply<LedList_MSG>(p13);
    bad->Decode();
    EXPECT_EQ(bad->GetRet(), MSG_REMOTE_ERR_DCA);
    EXPECT_TRUE(bad->locations.empty());
    auto p14 = pkt(0, 8, 0, {'U', 0});
    p14[13] = 3;   // payload byte 14
    auto ok14 = reply<LedList_MSG>(p14);
    ok14->Decode();
    EXPECT_EQ(ok14->GetRet(), MSG_GOOD);
}

TEST_F(DcaDecode, BistWords)
{
    // Ten 32-bit words 1 to 10, high byte first, so each stored value names its own position.
    std::vector<uint8_t> words;
    for (uint8_t i = 1; i <= 10; ++i) words.insert(words.end(), {0, 0, 0, i});

    // wc 4 means four 16-bit words, which is two BIST words. A ring other than 0 selects the
    // riser, and the third word in the packet must not be stored.
    auto riser = reply<DcaRiserBist_MSG>(pkt(0, 4, 0, words));
    riser->JtagRing = 3;
    riser->Decode();
    EXPECT_EQ(riser->GetRet(), MSG_GOOD);
    EXPECT_EQ(riser->RiserBist[0], 1u);
    EXPECT_EQ(riser->RiserBist[1], 2u);
    EXPECT_EQ(riser->SwitchBist[2], 0u);

    // Ten words announced, eight stored.
    auto board = reply<DcaRiserBist_MSG>(pkt(0, 20, 0, words));
    board->Decode();
    EXPECT_EQ(board->GetRet(), MSG_GOOD);
    EXPECT_EQ(board->SwitchBist[7], 8u);

    // wc 16 announces eight words and one is present. The reply is refused as a whole, so even
    // that word is not stored.
    auto shortReply = reply<DcaRiserBist_MSG>(pkt(0, 16, 0, {0, 0, 0, 1}));
    shortReply->Decode();
    EXPECT_EQ(shortReply->GetRet(), MSG_CONSTRUCT_ERR);
    EXPECT_EQ(shortReply->SwitchBist[0], 0u);
}

// Each row lists texts that the dump must contain and then texts that must be absent. Some rows
// fill the fields directly, others decode a reply first.
TEST_F(DcaDecode, DumpsOfTheDecodedFields)
{
    using dumpcheck::Case;
    // The rows capture this by reference, so it has to outlive the check() call at the end.
    const auto text = dumpcheck::dumped;
    const std::vector<Case> table = {
        {"jtag read",
         [&] {
             SwJtagRead_MSG m;
             m.regvals[1] = {{0x95, 0x010000A0}, {0x3, 0xFF}};
             return text(m);
         },
         {"DCA MSG DUMP START", "JTAG Read Chip 0 has 0 registers\n\n",
          "JTAG Read Chip 1 has 2 registers\n[095:010000a0]  [003:000000ff]  \n",
          "JTAG Read Chip 7 has 0 registers\n"},
         {}},
        {"jtag mask prints the read-back only",
         [&] {
             SwJtagMask_MSG m;
             m.regvals[0] = {{0x50, 0x1A}};
             // A distinctive mask, so that printing maskvals would produce the forbidden "[0f0:".
             m.maskvals[0] = {{0xF0, 0x10}};
             return text(m);
         },
         {"JTAG Mask Chip 0 has 1 registers\n[050:0000001a]  \n"}, {"[0f0:"}},
        {"jtag write and multi titles",
         [&] {
             SwJtagWrite_MSG w;
             SwJtagMulti_MSG u;
             return text(w) + text(u);
         },
         {"JTAG Write - Chip 3 has 0", "JTAG Multi Chip 3 has 0"}, {}},
        {"scratch",
         [&] {
             // Six of the record's 32 bytes are supplied, enough for the four fields looked for.
             auto m = reply<DcaReadFsm_MSG>(pkt(0, 16, 0, {0x21, 3, 0x34, 0x12, 0x10, 0}));
             m->Decode();
             return text(*m);
         },
         {"nw pl          : 21\n", "switch number: : 03\n", "ep mask:       : 1234\n",
          "scn low        : 0010\n"},
         {}},
        {"led state",
         [&] {
             auto m = reply<LedGetState_MSG>(pkt(0, 4, 0, {0, 1, 'U', '1', 0}));
             m->Decode();
             return text(*m);
         },
         {"      : 00\n", "state : 01\n", "Location  : U1\n"}, {}},
        {"led list",
         [&] {
             auto m = reply<LedList_MSG>(pkt(0, 4, 0, {'U', '1', ' ', 'U', '2', 0}));
             m->Decode();
             return text(*m);
         },
         {"Location List : U1 U2\n"}, {}},
        {"riser bist",
         [&] {
             DcaRiserBist_MSG m;
             m.JtagRing = 2;
             m.SwitchBist[0] = 0xAB;
             m.SwitchBist[1] = 0xCD;
             // The third word is set to prove that a riser dump stops after two.
             m.SwitchBist[2] = 0xEF;
             return text(m);
         },
         {"RISER CARD BIST - [ab][cd]\n"}, {"[ef]", "SWITCH BOARD"}},
        {"board bist",
         [&] {
             // JtagRing is not set, so the dump takes the board form with all eight words, in hex
             // without leading zeros.
             DcaRiserBist_MSG m;
             m.SwitchBist[7] = 0x77;
             return text(m);
         },
         {"SWITCH BOARD BIST -[0][0][0][0][0][0][0][77]\n"}, {}},
        {"riser i2c",
         [&] {
             RiserI2C_MSG m;
             m.regs[2].reg1 = 0x1F;
             m.regs[2].reg2 = 0x20;
             return text(m);
         },
         {"Sw POR Attn:: 0000\n", "Sw Ris LED:: 0000\n", "I2C Data Dump  Riser 0[0][0]",
          "Riser 2[1f][20]Riser 3"},
         {}},
        {"failed reply: the message, no fields",
         [&] {
             // The status 0x0C makes decoding fail, and the dump must then leave out the location
             // line instead of showing an empty list.
             auto m = reply<LedList_MSG>(pkt(0, 4, 0, {'U', 0}, 0x0C));
             m->Decode();
             return text(*m);
         },
         {"MSG DUMP START", "Good DCA packet"}, {"Location List"}},
    };
    dumpcheck::check(table);
}

// ---- events

// An event as the transport stores it: the 128-byte envelope.
template <class T>
std::unique_ptr<T> event(const std::vector<std::pair<size_t, uint8_t>>& bytes)
{
    std::unique_ptr<T> m(new T);
    // Offsets are payload indexes as they stand, without the shift by one that reply() applies.
    for (const auto& b : bytes) m->payload[b.first] = b.second;
    m->hw.length = 128;
    return m;
}

TEST(DcaEvents, PayloadsAfterTheEnvelope)
{
    std::vector<std::pair<size_t, uint8_t>> b = {{4, 0x01}, {5, 0x02}};
    // Every byte from 14 to 61 holds its own index, so an expected value directly names the offset
    // it was read from.
    for (size_t i = 14; i < 62; ++i) b.emplace_back(i, uint8_t(i));
    auto attn = event<SwChipAttn_MSG>(b);
    attn->Decode();
    EXPECT_EQ(wire::host16(attn->attn.seqno), 0x0102);
    // Register i is read from payload byte 16 + 4 * i. Addresses run from 3 to 10 for the first
    // eight and from 50 to 52 for the last three, so regs[7] has address 10 and starts at 44,
    // which is 0x2C.
    ASSERT_EQ(attn->regs.size(), 11u);
    EXPECT_EQ(attn->regs[0].addr, 3u);
    EXPECT_EQ(attn->regs[0].value, 0x10111213u);
    EXPECT_EQ(attn->regs[7].addr, 10u);
    EXPECT_EQ(attn->regs[7].value, 0x2C2D2E2Fu);
    EXPECT_EQ(attn->regs[8].addr, 50u);
    EXPECT_EQ(attn->regs[10].addr, 52u);
    EXPECT_EQ(attn->regs[10].value, 0x38393A3Bu);

    auto riser = event<RiserStatChg_MSG>(b);
    // Two blocks of 16 bytes: previous states at 14 to 29, current ones at 30 to 45.
    riser->Decode();
    EXPECT_EQ(riser->prev[0], 14);
    EXPECT_EQ(riser->prev[15], 29);
    EXPECT_EQ(riser->cur[0], 30);
    EXPECT_EQ(riser->cur[15], 45);

    auto link = event<SwLinkStatChg_MSG>(b);
    // The link event carries eight bytes per block although the arrays are larger. The marker
    // shows that the decoder stops at entry 7 and does not run on into the current states.
    link->prev[8] = 0xEE;
    link->Decode();
    EXPECT_EQ(link->prev[7], 21);
    EXPECT_EQ(link->cur[0], 22);
    EXPECT_EQ(link->cur[7], 29);
    EXPECT_EQ(link->prev[8], 0xEE) << "entries 8-15 stay as constructed";

    auto power = event<PowerComplete_MSG>(b);
    power->Decode();
    EXPECT_EQ(power->stat[0], 14);
    EXPECT_EQ(power->stat[3], 17);
    // The four status bytes end at 17, so the levels are read from 18 and 20, high byte first.
    EXPECT_EQ(power->interface_level, 0x1213);
    EXPECT_EQ(power->current_interface_level, 0x1415);
}

TEST(DcaEvents, Dumps)
{
    std::vector<std::pair<size_t, uint8_t>> b;
    for (size_t i = 14; i < 62; ++i) b.emplace_back(i, uint8_t(i));
    auto link = event<SwLinkStatChg_MSG>(b);
    link->Decode();
    std::ostringstream lo;
    link->dump(lo);
    EXPECT_NE(lo.str().find("DCA ASYNC END"), std::string::npos);
    // The dump prints all 16 entries, so the eight that the event does not fill appear as zeros.
    EXPECT_NE(lo.str().find("Previous -[e][f][10][11][12][13][14][15][0][0][0][0][0][0][0][0]\n"
                            "Current -[16][17]"),
              std::string::npos)
        << lo.str();

    auto attn = event<SwChipAttn_MSG>(b);
    attn->Decode();
    std::ostringstream ao;
    attn->dump(ao);
    // Bytes 14 and 15 precede the registers and are printed on their own; Fecr is regs[0].
    EXPECT_NE(ao.str().find("chp attn: 0e\nchip no.: 0f\nFecr  - : 10111213\n"), std::string::npos)
        << ao.str();
    // The TOD line joins regs[8] and regs[9] into one 64-bit figure, and the location line is
    // regs[10].
    EXPECT_NE(ao.str().find("TOD   - : 3031323334353637\nSw Loc- : 38393a3b\n"), std::string::npos);
}

TEST(DcaScratch, FieldOperations)
{
    DCAscratch s;
    s.nw_pl = 0x35;
    EXPECT_EQ(s.getNetwork(), 3u);
    EXPECT_EQ(s.getPlane(), 5u);
    // 0x1F moved up four bits is 0x1F0; the byte keeps 0xF0 and the plane nibble 5 stays.
    s.setNetwork(0x1F);   // kept to 8 bits: the high nibble only
    EXPECT_EQ(s.nw_pl, 0xF5);
    // Only the low nibble of 0x12 is used, so the network nibble is not disturbed.
    s.setPlane(0x12);
    EXPECT_EQ(s.nw_pl, 0xF2);
    s.epmask = 0;
    // Bit n stands for number n; 0 and 15 are the two ends of the 16-bit mask, which gives 0x0001
    // | 0x8000.
    s.markScn(0);
    s.markScn(15);
    EXPECT_EQ(s.epmask, 0x8001);
    EXPECT_TRUE(s.scnInUse(15));
    EXPECT_FALSE(s.scnInUse(1));
    EXPECT_EQ(DCAscratch::portInd(5, 3), 7);
}

}  // namespace
