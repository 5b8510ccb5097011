/*
 * Holds the wire structures to exact byte images, so that a change in field order, width or byte
 * order fails here. Most tests fill a structure with values whose bytes differ, encode it, compare
 * the result with a literal byte list, then decode those bytes and compare the fields. The
 * remaining tests cover what XFER_MSG::clear resets and what it leaves, and small helpers for byte
 * swapping, bit counting and chip numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DCA_MSGs.h"
#include "HwWire.h"
#include "MSG.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> l)
{
    std::vector<uint8_t> v;
    for (int b : l) v.push_back(uint8_t(b));
    return v;
}

TEST(LocId, StoredAsOneLittleEndianWord)
{
    // The word is built from 0x123 << 12, 0x45 << 4 and chip 6, giving 0x123456 in the low 24
    // bits. In the top byte, network 2 shifted by 5 gives 0x40, and type and plane add 0x11
    // between them, making 0x51. The lowest byte goes out first.
    loc_id_t l;
    l.frame = 0x123;
    l.uid = 0x45;
    l.chip = 6;
    l.type = 1;
    l.plane = 1;
    l.network = 2;
    uint8_t out[4];
    l.encode(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), bytes({0x56, 0x34, 0x12, 0x51}));
    EXPECT_EQ(locWord(l), 0x51123456u);

    loc_id_t back = loc_id_t::decode(out);
    EXPECT_EQ(back.frame, 0x123u);
    EXPECT_EQ(back.uid, 0x45u);
    EXPECT_EQ(back.chip, 6u);
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.plane, 1u);
    EXPECT_EQ(back.network, 2u);
    // All ones surviving the round trip shows that the fields cover the full 32 bits and none is
    // cut short.
    EXPECT_EQ(locWord(loc_id_t::fromWord(0xFFFFFFFFu)), 0xFFFFFFFFu);
}

TEST(LocId, SameFrameCageIgnoresChipTypeAndPlane)
{
    loc_id_t a = loc_id_t::fromWord(0x51123456u);
    loc_id_t b = a;
    // Network is changed along with the three fields in the test's name, and the match must still
    // hold. Only frame and uid decide it: the uid was 0x45, so 0x46 below breaks it.
    b.chip = 2;
    b.type = 4;
    b.plane = 0;
    b.network = 7;
    EXPECT_TRUE(sameFrameCage(a, b));
    EXPECT_FALSE(a == b);
    b.uid = 0x46;
    EXPECT_FALSE(sameFrameCage(a, b));
}

TEST(HwHdr, LayoutIsLittleEndianAtFixedOffsets)
{
    HW_HDR h;
    EXPECT_EQ(h.start, 0xABABABABu);
    h.major = HS_BPA_PASS_THROUGH;
    h.minor = BPA_DATA_REQUEST;
    h.length = 0x0102;
    h.vport = 0x0A0B0C0D;
    h.cageid = 0xFF;
    h.seqnum = 0x11223344;
    h.loc = loc_id_t::fromWord(0x51123456u);
    h.ip = (10u << 24) | (1u << 16) | (2u << 8) | 3u;   // 10.1.2.3
    h.msgtype = 65;
    h.id = 7;
    h.user1 = 0x80;
    h.user2 = 0x2A;
    uint8_t out[HW_HDR::SIZE];
    // Filling with 0xEE exposes a byte that encode skips. Offset 13 is set by no line above and
    // must still come out as 0.
    std::memset(out, 0xEE, sizeof out);
    h.encode(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 30),
              bytes({0xAB, 0xAB, 0xAB, 0xAB, 0x80, 0x54, 0x02, 0x01, 0x0D, 0x0C,
                     0x0B, 0x0A, 0xFF, 0x00, 0x44, 0x33, 0x22, 0x11, 0x56, 0x34,
                     0x12, 0x51, 0x03, 0x02, 0x01, 0x0A, 65,   7,    0x80, 0x2A}));

    // Encoding the decoded header again compares the whole image at once, including bytes with no
    // check of their own.
    HW_HDR back;
    back.decode(out);
    uint8_t again[HW_HDR::SIZE];
    back.encode(again);
    EXPECT_EQ(0, std::memcmp(out, again, sizeof out));
    // lengthOf works on the raw bytes, so a reader can learn the length before decoding the
    // header.
    EXPECT_EQ(HW_HDR::lengthOf(out), 0x0102);
}

// Both the marker and the length must pass. A length of 0 is accepted and 4096 is the largest
// allowed, so 4097 fails even with a good marker.
TEST(HwHdr, PlausibleChecksMarkerAndLength)
{
    struct Case {
        uint32_t start;
        uint16_t length;
        bool ok;
    } cases[] = {
        {HW_START, 0, true},
        {HW_START, 4096, true},
        {HW_START, 4097, false},
        {HW_START, 0xFFFF, false},
        {0xABABABAA, 10, false},
    };
    for (const Case& c : cases) {
        HW_HDR h;
        h.start = c.start;
        h.length = c.length;
        uint8_t raw[HW_HDR::SIZE];
        h.encode(raw);
        EXPECT_EQ(HW_HDR::plausible(raw), c.ok) << std::hex << c.start << " " << c.length;
    }
}

TEST(Registration, PayloadCarriesEntryAndMask)
{
    struct Case {
        uint32_t mask;
        std::vector<uint8_t> tail;
    } cases[] = {
        {HS_REGMASK_EXPLORE, bytes({0x10, 0, 0, 0})},
        {HS_REGMASK_NORMAL, bytes({0x37, 0x08, 0, 0})},
    };
    for (const Case& c : cases) {
        HsRegistration r;
        r.self.ip = 0x0A010203;
        r.self.start.tv_sec = 0x01020304;
        // 999999 is 0x0F423F, which appears below as 3F 42 0F 00. The 16 bytes are ip, seconds,
        // microseconds and mask, four bytes each.
        r.self.start.tv_usec = 999999;
        r.mask = c.mask;
        uint8_t out[HsRegistration::SIZE];
        r.encode(out);
        std::vector<uint8_t> expect = bytes({0x03, 0x02, 0x01, 0x0A, 0x04, 0x03, 0x02, 0x01,
                                             0x3F, 0x42, 0x0F, 0x00});
        expect.insert(expect.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expect);

        HsRegistration back = HsRegistration::decode(out);
        EXPECT_EQ(back.self.ip, 0x0A010203u);
        EXPECT_EQ(back.self.start.tv_sec, 0x01020304);
        EXPECT_EQ(back.self.start.tv_usec, 999999);
        EXPECT_EQ(back.mask, c.mask);
    }
}

TEST(Registration, EntryStartTimeIsSigned)
{
    // FE FF FF FF must become -2. Read as unsigned and widened to a 64-bit time it would be
    // 4294967294. The ip stays unsigned, and all ones there equals HS_NO_QUORUM.
    uint8_t raw[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    HsRegisterItem r = HsRegisterItem::decode(raw);
    EXPECT_EQ(r.ip, HS_NO_QUORUM);
    EXPECT_EQ(r.start.tv_sec, -2);
    EXPECT_EQ(r.start.tv_usec, -1);
}

TEST(XferMsg, ClearKeepsHeaderStateAndTail)
{
    XFER_MSG x;
    // Each field gets a value other than the one clear would give it, so a field that was reset
    // can be told from one that was kept.
    x.msgstart = 7;
    x.msgopcode = 9;
    x.msgstate = MSG_TRANBUSY;
    x.tid = 5;
    x.tseq = 2;
    x.tnum = 3;
    x.clientfd = 12;
    x.user1 = 44;
    x.retry = 2;
    x.busytry = 1;
    x.life = {100, 200};
    x.returncode = 8;
    x.hw.seqnum = 0x1234;
    x.hw.length = 4096;
    x.hw.msgtype = 89;
    std::memset(x.payload, 0x5A, sizeof x.payload);
    // The header is compared through its encoded image, which leaves any padding in the structure
    // out of the comparison.
    uint8_t hwBefore[HW_HDR::SIZE];
    x.hw.encode(hwBefore);

    x.clear();

    // Reset does not mean zero throughout: msgstart, msgopcode and clientfd return to 0x12345678,
    // 1 and -1.
    EXPECT_EQ(x.msgstart, 0x12345678);
    EXPECT_EQ(x.msgopcode, 1);
    EXPECT_EQ(x.clientfd, -1);
    EXPECT_EQ(x.user1, 0);
    EXPECT_EQ(x.retry, 0);
    EXPECT_EQ(x.returncode, 0);
    EXPECT_EQ(x.life.tv_sec, 0);
    EXPECT_EQ(x.life.tv_usec, 0);
    EXPECT_EQ(x.msgstate, MSG_TRANBUSY);
    EXPECT_EQ(x.tid, 5);
    EXPECT_EQ(x.tseq, 2);
    EXPECT_EQ(x.tnum, 3);
    EXPECT_EQ(x.busytry, 1);
    uint8_t hwAfter[HW_HDR::SIZE];
    x.hw.encode(hwAfter);
    EXPECT_EQ(0, std::memcmp(hwBefore, hwAfter, sizeof hwAfter));
    // Only the first 1448 payload bytes are zeroed. Code that reuses a cleared message must not
    // expect zeros from offset 1448 on.
    EXPECT_EQ(x.payload[0], 0);
    EXPECT_EQ(x.payload[1447], 0);
    EXPECT_EQ(x.payload[1448], 0x5A);
    EXPECT_EQ(x.payload[4095], 0x5A);
}

TEST(XferMsg, HeadImageIsSeventyBytes)
{
    XFER_MSG x;
    x.msgopcode = 1;
    x.msgstate = MSG_REQUEST;
    // The negative tid shows that the sign survives: -2 is sent as FE FF FF FF at offset 8.
    x.tid = -2;
    x.tseq = 1;
    x.tnum = 2;
    x.clientfd = -1;
    x.user1 = 0x01020304;
    x.retry = 3;
    x.busytry = 3;
    x.life = {0x11121314, 0x00000021};
    x.returncode = MSG_CONSTRUCT_ERR;
    x.hw.msgtype = 224;
    uint8_t out[XFER_HEAD::SIZE];
    x.encodeHead(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 40),
              bytes({0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x01, 0x00, 0xFE, 0xFF,
                     0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                     0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 0x03, 0x00, 0x14, 0x13,
                     0x12, 0x11, 0x21, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}));
    // The hardware header starts at offset 40, after the transfer fields, and its 30 bytes bring
    // the image to 70.
    EXPECT_EQ(out[40], 0xAB);
    EXPECT_EQ(out[40 + HW_HDR::OFF_MSGTYPE], 224);

    XFER_HEAD back;
    back.decodeHead(out);
    EXPECT_EQ(back.tid, -2);
    EXPECT_EQ(back.clientfd, -1);
    EXPECT_EQ(back.life.tv_sec, 0x11121314);
    EXPECT_EQ(back.returncode, MSG_CONSTRUCT_ERR);
    EXPECT_EQ(back.hw.msgtype, 224);
}

TEST(DcaScratch, WireFormIsLittleEndian)
{
    DCAscratch s;
    s.scn_low = 0x0102;
    std::memset(s.unused, 0x77, sizeof s.unused);
    // Network and plane share byte 0, network in the high nibble: 3 and 0xA give 0x3A.
    s.setNetwork(3);
    s.setPlane(0x1A);   // only the low nibble is kept
    s.switch_number = 5;
    s.epmask = 0x1234;
    s.ipAddr = 0x0A010203;
    s.counter = 0x00000102;
    uint8_t out[DCAscratch::SIZE];
    s.encode(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 14),
              bytes({0x3A, 5, 0x34, 0x12, 0x02, 0x01, 0x03, 0x02, 0x01, 0x0A, 0x02, 0x01, 0, 0}));
    EXPECT_EQ(out[31], 0x77);
    DCAscratch back;
    back.decode(out);
    EXPECT_EQ(back.getNetwork(), 3u);
    EXPECT_EQ(back.getPlane(), 0xAu);
    EXPECT_EQ(back.epmask, 0x1234);
    EXPECT_EQ(back.counter, 0x102u);
    back.epmask = 0;
    // Each number marks the bit of the same position in epmask, so 0 and 15 give 0x0001 | 0x8000 =
    // 0x8001.
    back.markScn(0);
    back.markScn(15);
    EXPECT_EQ(back.epmask, 0x8001);
    EXPECT_TRUE(back.scnInUse(15));
    EXPECT_FALSE(back.scnInUse(1));
}

TEST(Membits, ReversesInPlaceAndReturns)
{
    membits mb;
    uint16_t s = 0x1234;
    EXPECT_EQ(mb.ushort2(s), 0x3412);
    EXPECT_EQ(s, 0x3412);
    uint32_t i = 0x01020304;
    EXPECT_EQ(mb.int2(i), 0x04030201u);
    uint64_t h = 0x0102030405060708ull;
    EXPECT_EQ(mb.huge2(h), 0x0807060504030201ull);
    EXPECT_EQ(h, 0x0807060504030201ull);

    // From 1 to 8 in order, ushort2 swaps the first two bytes to give 2, 1, 3 and so on. huge2
    // then reverses all eight, which puts 8 first and the 2 last.
    for (int k = 0; k < 8; ++k) mb.c[k] = uint8_t(k + 1);
    mb.ushort2();
    EXPECT_EQ(mb.c[0], 2);
    EXPECT_EQ(mb.c[1], 1);
    EXPECT_EQ(mb.c[2], 3);
    mb.huge2();
    EXPECT_EQ(mb.c[0], 8);
    EXPECT_EQ(mb.c[7], 2);
    uint8_t a = 1, b = 2;
    membits::swapc(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

TEST(SmallHelpers, CountbitsAndChipToDev)
{
    EXPECT_EQ(countbits(0xFF), 8);
    EXPECT_EQ(countbits(0x0500), 0);   // only the low eight bits count
    EXPECT_EQ(countbits(0x105), 2);
    // Chips 0 to 7 map to device numbers with gaps between them. Anything above 7 gives 0, which
    // no valid chip maps to.
    const unsigned expect[] = {2, 3, 6, 7, 8, 9, 12, 13, 0, 0};
    for (unsigned chip = 0; chip < 10; ++chip) EXPECT_EQ(MSG::ChipToDev(chip), expect[chip]);
    EXPECT_EQ(MSG::ChipToDev(0xFFFFFFFFu), 0u);
}

}  // namespace
