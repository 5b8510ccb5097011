// powerwatch's error words and record blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "logger.h"

namespace {

// Builds a 12-byte message. Callers vary byte 5 (status), byte 7 (cage), bytes 8 and 9 (src0,
// src1) and byte 11 (cls); the other bytes stay fixed.
std::vector<uint8_t> asynch(uint8_t status, uint8_t cage, uint8_t src0, uint8_t src1, uint8_t cls = 0)
{
    return {0x7B, 0, 1, 0x00, 0x05, status, 0, cage, src0, src1, 9, cls};
}

// With bit 0x80 of the status clear, the expected word depends on the CEC count and the side. With
// it set, src0 and src1 become the low half, as 0x12 and 0x34 do in 0x101F1234.
TEST(FrmEnvLogger, RefcodeWords)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> a;
        uint8_t type, side;
        unsigned cecs;
        uint32_t W;
    } cases[] = {
        {"no status bit, no CECs, A side", asynch(0x00, 0xFF, 0, 0), 0, 0x0A, 0, 0x101A0106},
        {"no status bit, CECs, A side", asynch(0x00, 1, 0, 0), 0x10, 0x0A, 2, 0x10118700},
        {"no status bit, CECs, B side", asynch(0x00, 1, 0, 0), 0x10, 0x0B, 2, 0x10118701},
        {"switch cage", asynch(0x80, 3, 0x12, 0x34), 0x30, 0x0A, 0, 0x101F1234},
        {"CEC cage", asynch(0x80, 1, 0x12, 0x34), 0x10, 0x0A, 1, 0x101C1234},
        {"the BPA, B side", asynch(0x80, 0xFF, 0xAB, 0xCD), 0, 0x0B, 0, 0x101BABCD},
        {"other cage type", asynch(0x80, 4, 0x00, 0x42), 0x20, 0x0A, 0, 0x10100042},
    };
    for (const auto& c : cases) EXPECT_EQ(power_refcode(c.a.data(), c.type, c.side, c.cecs), c.W) << c.what;
    // Bytes 3, 4, 7 and 11 are packed from the top down: 00, 05, cage 03 and cls 77 give
    // 0x00050377.
    EXPECT_EQ(power_extension(asynch(0x80, 3, 1, 2, 0x77).data()), 0x00050377u);
}

TEST(FrmEnvLogger, LocationValue)
{
    uint32_t E = 0x01230400;   // frame 0x123, cage 4
    // The frame starts at bit 28 and the cage at bit 20. Bits 12-15 take bits 4-7 of W, so 0x1234
    // gives 3.
    EXPECT_EQ(power_location(E, 0x101F1234, 0x30), (0x123ull << 28) | (4ull << 20) | (0ull << 16) | (3ull << 12));
    // A riser error on a switch cage also carries bits 8-11 of W.
    EXPECT_EQ(power_location(E, 0x101F1A45, 0x30), (0x123ull << 28) | (4ull << 20) | (4ull << 12) | (0xAull << 8));
    // The same W with type 0x10 puts 1 at bit 16 and leaves bits 8-11 clear, so the digit A is not
    // carried here.
    EXPECT_EQ(power_location(E, 0x101F1A45, 0x10), (0x123ull << 28) | (4ull << 20) | (1ull << 16) | (4ull << 12));
    EXPECT_EQ(power_location(E, 0x101A0106, 0), (0x123ull << 28) | (4ull << 20) | (2ull << 16));
    EXPECT_EQ(power_location(E, 0x101A0106, 0x20) >> 16 & 0xF, 3u);
}

TEST(FrmEnvLogger, RecordNamesTextAndBlocks)
{
    const uint8_t mtms[16] = "5310-B5M0000001";
    std::vector<uint8_t> ext(300);
    for (size_t i = 0; i < ext.size(); ++i) ext[i] = uint8_t(i);
    power_record r;
    build_power_record(0x00050300, 0x101F1234, 0x30, mtms, ext.data(), ext.size(), &r);
    EXPECT_STREQ(r.name, "Switch power");
    EXPECT_EQ(r.refcode, 0x10);
    EXPECT_EQ(std::string(r.primary, r.primary_len), "MTMS=5310-B5M0000001\nserviceClass=S\n");
    EXPECT_EQ(r.nblocks, 3);   // 96 + 128 + 76
    EXPECT_EQ(0, std::memcmp(r.blocks[0], mtms, 15));
    uint32_t E, W;
    std::memcpy(&E, r.blocks[0] + 16, 4);
    std::memcpy(&W, r.blocks[0] + 20, 4);
    EXPECT_EQ(E, 0x00050300u);
    EXPECT_EQ(W, 0x101F1234u);
    EXPECT_EQ(r.blocks[0][24], 0x30);
    EXPECT_EQ(0, std::memcmp(r.blocks[0] + 25, "UNUSED-", 7));
    // Data starts at byte 32 of block 0, so index 127 holds ext[95] and block 1 goes on with
    // ext[96].
    EXPECT_EQ(r.blocks[0][32 + 95], 95);
    EXPECT_EQ(r.blocks[1][0], 96);
    EXPECT_EQ(r.blocks[2][75], uint8_t(299));
    EXPECT_EQ(r.blocks[2][76], 0);

    build_power_record(0, 0x101F1A45, 0x30, mtms, nullptr, 0, &r);
    EXPECT_STREQ(r.name, "Riser power");
    EXPECT_EQ(r.refcode, 0x40);
    EXPECT_EQ(r.nblocks, 1);
    // The literal is split after the escape because a hex escape would otherwise take in the zeros
    // that follow. The control character turns the whole MTMS into N/A.
    uint8_t bad[16] = "5310-B5M\x01" "000001";
    build_power_record(0, 0x10118700, 0x10, bad, nullptr, 0, &r);
    EXPECT_STREQ(r.name, "CEC power");
    EXPECT_EQ(std::string(r.primary, r.primary_len), "MTMS=N/A\nserviceClass=SR\n");
    build_power_record(0, 0, 0, nullptr, nullptr, 0, &r);
    EXPECT_STREQ(r.name, "Frame power");
    build_power_record(0, 0, 0x20, nullptr, nullptr, 0, &r);
    EXPECT_STREQ(r.name, "Power fault");
    EXPECT_EQ(r.refcode, 0x77);
    // Extended data beyond 1120 bytes is not logged: nine blocks at most.
    std::vector<uint8_t> huge(1134, 0xEE);
    // Block 0 takes 96 bytes and eight more take 128 each, 1120 in all, so the last 14 of the 1134
    // are dropped.
    build_power_record(0, 0, 0, mtms, huge.data(), huge.size(), &r);
    EXPECT_EQ(r.nblocks, 9);
    EXPECT_EQ(r.blocks[8][127], 0xEE);
}

}  // namespace
