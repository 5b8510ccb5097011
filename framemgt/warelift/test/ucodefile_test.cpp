/*
 * Writes small images beneath a temporary root, opens them with UcodeFile and checks what is
 * accepted and which error number the rest gives. Packet images are read 1024 bytes at a time with
 * readNextPacket() until id 18, and DSP images in one piece with readAllFile(). The constructor
 * throws its error as an int, while the read calls return theirs. rollback() puts the object back
 * to the start for another attempt. Each test needs its TempRoot alive before it writes or opens
 * an image.
 */
#include <gtest/gtest.h>

#include "FrameErrors.h"
#include "FrameImages.h"
#include "TestSupport.h"
#include "UcodeFile.h"

namespace {

using frameimg::Bytes;

// Uses one path for all images, so a second call in a test overwrites the first image.
std::string write(lumotest::TempRoot& root, const Bytes& b)
{
    std::string p = "/tmp/image.bin";
    lumotest::writeFile(root.at(p), std::string(b.begin(), b.end()));
    return p;   // opened beneath LUMO_ROOT
}

// Reads until an error or the last packet; the result and the packets read.
int readAll(UcodeFile& f, int& packets)
{
    // Counts accepted packets only; the one that fails is left out. An image without id 18 still
    // ends the loop, because reading past the end returns an error.
    packets = 0;
    for (;;) {
        int rc = f.readNextPacket();
        if (rc != 0) return rc;
        ++packets;
        if (f.packet_id == 18) return 0;
    }
}

TEST(UcodeFile, MissingFileThrows)
{
    lumotest::TempRoot root;
    try {
        UcodeFile f("/tmp/none.bin", 1);
        // Reached only if the constructor did not throw.
        FAIL();
    } catch (int e) {
        EXPECT_EQ(e, ERR_UCODE_OPEN);
    }
}

TEST(UcodeFile, GoodImageAndItsFields)
{
    lumotest::TempRoot root;
    Bytes img = frameimg::packetImage(0x1234, 2, 2500);   // 3 packets per sector
    img[2] = 0x00;
    img[3] = 0x10;   // sector address bytes 00 10 00 00
    UcodeFile f(write(root, img), 0x51234);                 // the low 16 bits count
    ASSERT_EQ(f.readNextPacket(), 0);
    EXPECT_EQ(f.packet_id, 16);
    EXPECT_EQ(f.packet_number, 0);
    // The four address bytes are little-endian: 0x10 in the second one is 0x10 * 256 = 0x1000.
    EXPECT_EQ(f.sector_address, 0x1000u);
    // The first packet of a sector has 16 bytes of header, leaving 1024 - 16 = 1008 for data.
    // Later packets have 8, leaving 1016, which is why packet_data moves from pkt + 16 to pkt + 8.
    EXPECT_EQ(f.code_level_or_data_length, 1008);
    EXPECT_EQ(f.packet_data, f.pkt + 16);
    EXPECT_EQ(f.packet_data[0], 0x34);
    ASSERT_EQ(f.readNextPacket(), 0);
    EXPECT_EQ(f.packet_number, 1);
    EXPECT_EQ(f.packet_data, f.pkt + 8);
    int n = 0;
    EXPECT_EQ(readAll(f, n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(f.sector_number, 1);
    EXPECT_FALSE(f.uifs.is_open());   // closed after id 18, its data still served
    EXPECT_EQ(f.code_level_or_data_length, 2500 - 1008 - 1016);
    EXPECT_EQ(f.rollback(), 0);
    EXPECT_EQ(readAll(f, n), 0);
    // All six packets come again, although the stream was closed at the end of the first pass; the
    // earlier count of 4 left out the two read singly.
    EXPECT_EQ(n, 6);
}

TEST(UcodeFile, SequenceChecks)
{
    lumotest::TempRoot root;
    Bytes good = frameimg::packetImage(0x1234, 2, 2500);
    struct Case {
        const char* what;
        // Byte offset in the image, as packet * 1024 + offset in the packet: 3 * 1024 + 1 is the
        // number byte of the second sector's first packet. Offset 7 is the high byte of a length,
        // so 0x04 there turns 0x03f8 (1016) into 0x04f8 (1272).
        size_t at;
        uint8_t value;
        int rc;
        int packetsBefore;
    } cases[] = {
        {"first sector level", 6, 0x35, ERR_PKT_LEVEL, 0},
        {"first sector sequence", 1, 1, ERR_PKT_SEQUENCE, 0},
        {"second sector numbered 2", 3 * 1024 + 1, 2, ERR_PKT_SEQUENCE, 3},
        {"packet 1 to 3", 2 * 1024 + 1, 3, ERR_PKT_NUMBER, 2},
        {"first data header not 0", 9, 1, ERR_PKT_NUMBER, 0},
        {"length past the packet", 1024 + 7, 0x04, ERR_PKT_NUMBER, 1},   // 1016 + 0x400
        {"length past a sector header", 15, 0x04, ERR_PKT_NUMBER, 0},   // 0x4f0 > 1008
    };
    for (const auto& c : cases) {
        Bytes img = good;
        img[c.at] = c.value;
        UcodeFile f(write(root, img), 0x1234);
        int n = 0;
        EXPECT_EQ(readAll(f, n), c.rc) << c.what;
        EXPECT_EQ(n, c.packetsBefore) << c.what;
    }
    // Exactly 1016 data bytes fit a plain packet.
    Bytes img = frameimg::packetImage(0x1234, 1, 1008 + 1016);
    UcodeFile f(write(root, img), 0x1234);
    int n = 0;
    EXPECT_EQ(readAll(f, n), 0);
}

TEST(UcodeFile, ShortReadsAndOtherIds)
{
    lumotest::TempRoot root;
    Bytes img = frameimg::packetImage(0x1234, 1, 2500);
    // Leaves 100 bytes of the third packet, so two packets are read and the third is refused as
    // incomplete.
    img.resize(2 * 1024 + 100);   // the last packet cut short
    UcodeFile f(write(root, img), 0x1234);
    int n = 0;
    EXPECT_EQ(readAll(f, n), ERR_PKT_NUMBER);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(f.readNextPacket(), ERR_PKT_NUMBER);   // past the end, again refused

    Bytes other(1024, 0);
    other[0] = 5;
    UcodeFile g(write(root, other), 0x1234);
    // An unknown id is not an error. The caller has to look at packet_id itself before using the
    // other fields.
    EXPECT_EQ(g.readNextPacket(), 0);
    EXPECT_EQ(g.packet_id, 5);
    EXPECT_EQ(g.packet_number, 0);
    EXPECT_EQ(g.sector_number, 0);
}

TEST(UcodeFile, DspImage)
{
    lumotest::TempRoot root;
    // One byte too few, one too many and an empty file; only exactly 32768 bytes are accepted.
    for (size_t size : {32767u, 32769u, 0u}) {
        UcodeFile f(write(root, Bytes(size, 0)), 1);
        EXPECT_EQ(f.readAllFile(), ERR_DSP_SIZE) << size;
    }
    Bytes img(32768, 0);
    // Type in one byte, then three little-endian 16-bit values: 34 12 reads as 0x1234, 05 00 as 5
    // and 23 e4 as 0xe423.
    const uint8_t head[] = {0x52, 0x34, 0x12, 0x05, 0x00, 0x23, 0xe4};
    std::copy(head, head + 7, img.begin());
    UcodeFile f(write(root, img), 1);
    ASSERT_EQ(f.readAllFile(), 0);
    EXPECT_EQ(f.fru_type, 0x52);
    EXPECT_EQ(f.byte_count, 0x1234);
    EXPECT_EQ(f.pkt_count, 5);
    EXPECT_EQ(f.code_level, 0xe423);
    EXPECT_TRUE(f.pkt_data_allocated);
    // The buffer starts at the first byte of the file, so the header is part of it.
    EXPECT_EQ(f.packet_data[0], 0x52);
    // A second try reads it again.
    EXPECT_EQ(f.readAllFile(), 0);
    EXPECT_EQ(f.rollback(), 0);
    EXPECT_FALSE(f.pkt_data_allocated);
}

}  // namespace
