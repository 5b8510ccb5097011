// The external command protocol's records byte by byte, the trace hex dump
// and the server's poll set.
#include <gtest/gtest.h>

#include <cstring>

#include "ExtProto.h"
#include "IoWatch.h"

using namespace extproto;

namespace {

// Builds the expected bytes without the encoder under test, lowest byte first: 0x21003452 becomes
// 52 34 00 21.
std::vector<uint8_t> le(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
    return b;
}

template <class R>
std::vector<uint8_t> bytes(const R& r)
{
    // The 0xEE fill makes a byte that encode leaves unwritten show up as a mismatch where the test
    // expects zero padding.
    std::vector<uint8_t> b(R::SIZE, 0xEE);
    r.encode(b.data());
    return b;
}

TEST(ExtProto, RecordsOnTheWire) {
    loc_id_t a = loc_id_t::fromWord(0x21003452);
    DeviceRecord d;
    d.dev_id = a;
    d.status = 2;
    d.dev_errbits = 0xFFFFFFFF;
    d.plane_id = 1;
    d.mltValid = 1;
    d.pathValid = 0;
    EXPECT_EQ(bytes(d), le({0x21003452, 0, 2, 0xFFFFFFFF, 1, 1, 0}));

    LinkRecord l;
    l.lnk_id = a;
    l.port = 3;
    l.neighbor_id = loc_id_t::fromWord(0x11);
    l.neighbor_port = 7;
    l.riser = 0x80;
    l.status = 6;
    l.link_errbits = 0xABCD;
    EXPECT_EQ(bytes(l), le({0x21003452, 3, 0x11, 7, 0x80, 6, 0xABCD}));
    EXPECT_EQ(LinkRecord::decode(bytes(l).data()).riser, 0x80);

    NetworkRecord n{1, 2, 0, 4, 8, 128};
    EXPECT_EQ(bytes(n), le({1, 2, 0, 4, 8, 128}));

    // The two middle values take two bytes each and share one expected word: 0x1234 goes out first
    // as 34 12, then 0x5678 as 78 56, which le() gives for 0x56781234.
    route_status r{a, 0x1234, 0x5678, -2};
    EXPECT_EQ(bytes(r), le({0x21003452, 0x56781234, 0xFFFFFFFE}));
    path_status p{a, 0x0102, 9};
    EXPECT_EQ(bytes(p), le({0x21003452, 0x0102, 9}));
    MLT_status m{5, 6, -1};
    EXPECT_EQ(bytes(m), le({5, 6, 0xFFFFFFFF}));

    ComponentRecord c;
    c.frame = 12;
    c.cage = 3;
    // The type is longer than its 8 bytes and is cut to "5K90-lon". The name fills its 16 bytes
    // with no room for a zero, so decode has to stop at the field's width.
    c.type = "5K90-long-type";
    c.name = "exactly-sixteen!";
    c.lcode = "U12.3-P1";
    std::vector<uint8_t> cb = bytes(c);
    ASSERT_EQ(cb.size(), 48u);
    EXPECT_EQ(std::string(cb.begin() + 8, cb.begin() + 16), "5K90-lon");
    EXPECT_EQ(std::string(cb.begin() + 16, cb.begin() + 32), "exactly-sixteen!");
    EXPECT_EQ(cb[40], 0);   // padding after the location code
    ComponentRecord back = ComponentRecord::decode(cb.data());
    EXPECT_EQ(back.name, "exactly-sixteen!");
    EXPECT_EQ(back.lcode, "U12.3-P1");

    UcodeLevelRecord u{-1, 2, "abc"};
    std::vector<uint8_t> ub = bytes(u);
    EXPECT_EQ(std::vector<uint8_t>(ub.begin(), ub.begin() + 8), le({0xFFFFFFFF, 2}));
    EXPECT_EQ(std::vector<uint8_t>(ub.begin() + 8, ub.end()),
              std::vector<uint8_t>({'a', 'b', 'c', 0, 0, 0, 0, 0}));

    // Environment readings are big-endian, the temperatures bytes.
    uint8_t env[22];
    for (int k = 0; k < 22; ++k) env[k] = uint8_t(k);
    EnvReading e = EnvReading::decode(env);
    // With each byte equal to its offset, a value shows where it was read: 0x0e0f comes from bytes
    // 14 and 15, and the last switch temperature from byte 21, the end of the 22.
    EXPECT_EQ(e.DCA1_cur1, 0x0001);
    EXPECT_EQ(e.DCA2_vol3, 0x0e0f);
    EXPECT_EQ(e.DCA2_temp, 17);
    EXPECT_EQ(e.switch_temp[3], 21);
}

TEST(ExtProto, HexDumpIsBoundedByItsBuffer) {
    uint8_t data[200];
    for (int k = 0; k < 200; ++k) data[k] = uint8_t(k);
    char big[400];
    hexDump(data, 200, big, sizeof big);
    // 124 bytes: 248 digits and 31 blanks.
    EXPECT_EQ(std::strlen(big), 279u);
    // A blank follows each group of four bytes, so 124 bytes make 31 groups of 9 characters, 279
    // in all, well inside the 400 of the buffer.
    EXPECT_EQ(std::string(big, 9), "00010203 ");
    char small[10];
    // The fill leaves no zero in the array, so the length check below holds only if hexDump ends
    // its text within the 10 bytes.
    std::memset(small, 'x', sizeof small);
    hexDump(data, 200, small, sizeof small);
    EXPECT_LT(std::strlen(small), sizeof small);
}

TEST(ExtProto, PollSetTakesAnyDescriptorUntilItsTableIsFull) {
    IoWatch w;
    EXPECT_EQ(w.addReadFd(-1), -1);
    // Descriptor numbers do not matter, only how many are watched.
    EXPECT_EQ(w.addReadFd(512), 512);
    EXPECT_EQ(w.addReadFd(40000), 40000);
    EXPECT_EQ(w.addReadFd(512), 512);   // already watched: same entry
    // Each number is new, so each call takes one more entry until the table is full. After that 3
    // is refused, and gets in only once 512 has given up its place.
    for (int fd = 1000; w.watched() < IoWatch::MAX_FDS; ++fd) ASSERT_EQ(w.addReadFd(fd), fd);
    EXPECT_EQ(w.addReadFd(3), -1);
    EXPECT_EQ(w.removeReadFd(512), 512);
    EXPECT_EQ(w.addReadFd(3), 3);
    // The entry moved into the freed place still answers for its descriptor.
    EXPECT_EQ(w.setReadFd(40000, false), 40000);
    // 600 was never added, so both removing it and changing its write interest report -1.
    EXPECT_EQ(w.removeReadFd(600), -1);
    EXPECT_EQ(w.setWriteFd(600, true), -1);
}

}  // namespace
