/*
 * Checks the exact text of the message dumps, the transfer record dump, the field lister and the
 * payload rows. Most tests fill a message, decode it where the return code or event fields must
 * come from the payload, dump it into a string stream and compare with literal text. The expected
 * header is put together from shared strings that mirror the values set by one helper, so the two
 * must change together. Dumps print a local time, which is why the fixture holds the process's
 * time zone at UTC while such a test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "HwWire.h"
#include "MSG.h"
#include "MsgDump.h"

namespace {

class Dumps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // The flag is kept apart from the text because an unset TZ and an empty one mean different
        // things.
        const char* tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        if (hadTz) oldTz = tz;
        setenv("TZ", "UTC", 1);
        // localtime_r need not look at TZ again by itself, so tzset must follow the change, here
        // and after the restore.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz = false;
    std::string oldTz;
};

// Sets the values that kHead, kXfer and kLoc spell out: 3661 seconds is 01:01:01 in UTC, and the
// location word reads as network 2, plane 1, type 1, frame 123, cage 45, chip 6, in hex. Return
// code and length are left to the caller. The start words and clientfd keep their defaults, which
// the strings also contain.
void fillHeader(MSG& m, unsigned char type)
{
    m.tid = 0x1f;
    m.tseq = 2;
    m.msgstate = MSG_REPLY;
    m.life = {3661, 5};
    m.hw.major = 0x80;
    m.hw.minor = 0x55;
    m.hw.seqnum = 0x2a;
    m.hw.ip = 0x0A010203;
    m.hw.msgtype = type;
    m.hw.id = 1;
    m.hw.vport = 5;
    m.hw.cageid = 0xff;
    m.hw.user1 = 0x80;
    m.hw.loc = loc_id_t::fromWord(0x51123456u);
}

// Stops right after "returncode " so that a test can append the error text it expects.
const std::string kHead =
    "MSG DUMP START: TID:1f Tseq:2 -----------------------------------"
    "\n\tMSG 12345678 msgstate 2 msgopcode 0 retry 0 clientfd ffffffff returncode ";
// Two spaces follow the time: the clock text ends in one and " Major:" begins with another.
// Numbers have no leading zeros, so the address 0x0A010203 prints as a010203.
const std::string kXfer = "\n\tXFER abababab LIFE:01:01:01  Major:80 Minor:55, seqnum:2a, ip:a010203";
const std::string kLoc = "\n\tloc_id:  nwk 2 plane 1 type 1 frame 123 cage 45 chip 6 ";
const std::string kDashes = "--------------------------------------------";

TEST_F(Dumps, PlainMessage)
{
    HW_MSG m;
    fillHeader(m, HS_QUERYBPA);
    m.returncode = MSG_TIMEDOUT_ERR;
    m.hw.length = 3;
    m.payload[0] = 0x64;
    m.payload[1] = 0x00;
    m.payload[2] = 0x0a;
    std::ostringstream os;
    m.dump(os);
    EXPECT_EQ(os.str(), kHead + "MSG Timed out Error" + kXfer +
                            "\n\tmsgtype:2-HS_QUERYBPA, id:1 for INIT_MSGQ, vport:5, cageid:ff, "
                            "length:3 user1 80 user2 0" +
                            kLoc + "\n\tpayload:[64][ 0][ a]");
    // The stream is handed back in decimal.
    os << 10;
    // Were the stream still in hex, 10 would print as "a" and the text would end in "]a".
    EXPECT_EQ(os.str().substr(os.str().size() - 2), "10");
}

TEST_F(Dumps, PayloadStopsAt1400BytesIn56Rows)
{
    HW_MSG m;
    m.hw.length = 2000;
    std::ostringstream os;
    m.dump(os);
    const std::string s = os.str();
    // Skips the ten characters of the payload heading, whose own line break would otherwise count
    // as a 57th row.
    const std::string tail = s.substr(s.find("\n\tpayload:") + 10);
    size_t cells = 0, rows = 0;
    for (size_t p = tail.find('['); p != std::string::npos; p = tail.find('[', p + 1)) ++cells;
    for (size_t p = tail.find("\n\t"); p != std::string::npos; p = tail.find("\n\t", p + 1)) ++rows;
    EXPECT_EQ(cells, 1400u);
    // 1400 / 25 = 56, the last break coming after the final byte.
    EXPECT_EQ(rows, 56u);
}

// A message without an error prints just the family part. With an error the general dump comes
// first and ends without a line break, so the family banner follows "[22]" directly.
TEST_F(Dumps, BpaFamily)
{
    BPA_MSG good;
    std::ostringstream os;
    good.dump(os);
    EXPECT_EQ(os.str(), "BPA MSG DUMP START: " + kDashes + "\nSuccessful BPA reply : " + kDashes + "\n");

    BPA_MSG bad;
    fillHeader(bad, BPA_GETFRUINFO);
    bad.hw.length = 1;
    bad.payload[0] = 0x22;
    // Decode turns the non-zero status in byte 0 into the BPA return code; the dump then shows
    // that code's text as well as the text for status 0x22.
    bad.Decode();
    std::ostringstream os2;
    bad.dump(os2);
    EXPECT_EQ(os2.str(), kHead + "MSG has a BPA Error" + kXfer +
                             "\n\tmsgtype:2d-BPA_GETFRUINFO, id:1 for INIT_MSGQ, vport:5, "
                             "cageid:ff, length:1 user1 80 user2 0" +
                             kLoc + "\n\tpayload:[22]BPA MSG DUMP START: " + kDashes +
                             "\nBPA Error - FRU Not Present : " + kDashes + "\n");
}

// The good message is never decoded and keeps its default return code, so the dump ends in the
// good line although status[0] is 0xff.
TEST_F(Dumps, DcaFamily)
{
    DCA_MSG good;
    good.dca.srcid = 1;
    good.dca.major = 2;
    good.dca.minor = 0x53;
    good.dca.chipmask = 0xff;
    good.dca.status[0] = 0xff;
    std::ostringstream os;
    good.dump(os);
    EXPECT_EQ(os.str(), "DCA MSG DUMP START: " + kDashes +
                            "\nSRC ID   : 01\nSEQ NUM  : 00\nMajor    : 02\nMinor    : 53\n"
                            "Ring     : 00\nChip Sel : ff\nWord Cnt : 00\nReg Cnt  : 00\n"
                            "Status   : ff000000\nGood DCA packet : " +
                            kDashes + "\n");

    DCA_MSG bad;
    fillHeader(bad, DCA_RESET);
    // Byte 14 is one of the reply's status bytes. Decode takes it into account even though the
    // length is 0, and for that same length the payload heading in the dump has no bytes after it.
    bad.payload[14] = 1;
    bad.Decode();
    ASSERT_EQ(bad.GetRet(), MSG_REMOTE_ERR_DCA);
    std::ostringstream os2;
    bad.dump(os2);
    EXPECT_EQ(os2.str(), kHead + "MSG has a DCA Error" + kXfer +
                             "\n\tmsgtype:47-DCA_RESET, id:1 for INIT_MSGQ, vport:5, cageid:ff, "
                             "length:0 user1 80 user2 0" +
                             kLoc + "\n\tpayload:ERROR DCA PACKET!!! Unknown error return code. : " +
                             kDashes + "\n");
}

TEST_F(Dumps, CspFamiliesAndEvents)
{
    CSP_MSG c;
    c.csp.command = 1;
    c.csp.resouce = 9;
    c.csp.opcode = 2;
    std::ostringstream os;
    c.dump(os);
    EXPECT_EQ(os.str(), "CSP MSG DUMP START: " + kDashes +
                            "\nStatus   : 00\nCommand  : 01\nResource : 09\nopcode   : 02\n"
                            "Successful CSP command successful : " +
                            kDashes + "\n");

    CSP2_MSG c2;
    std::ostringstream os2;
    c2.dump(os2);
    // Compares the first 66 characters, which are the banner and its line break; the fields below
    // it are not checked here.
    EXPECT_EQ(os2.str().substr(0, 66),
              "CSP LARGE MSG DUMP START: ---------------------------------------\n");

    CSP_ASYNC_MSG ev;
    // The event starts at payload byte 8: sequence 12 34, then six single bytes from event to pad,
    // then the chip id 00 00 00 03. The expected 3412 and 03000000 are these bytes read as
    // little-endian numbers, so the text holds for such a host.
    const uint8_t raw[] = {0x12, 0x34, 8, 2, 1, 0, 0, 0, 0, 0, 0, 3};
    std::memcpy(ev.payload + 8, raw, sizeof raw);
    ev.Decode();
    std::ostringstream os3;
    ev.dump(os3);
    // The dump reads the decoded words as they lie, big-endian.
    EXPECT_EQ(os3.str(), "CSP ASYNC MSG DUMP START: " + kDashes +
                             "\nSeq Num     : 3412\nEvent       : 08\nAlert       : 02\n"
                             "Select mode : 01\nData size   : 00\nCsp Info    : 00\n"
                             "PAD         : 00\nChip Id     : 03000000\nPRD-TKR Chip: 00000000\n"
                             "PRD-TKR Err : 00000000\nFile Id     : 00000000\n"
                             "TOD         : 0000000000000000\nCSP ASYNC END : " +
                             kDashes + "\n");

    DCA_ASYNC_MSG d;
    // 'L' is 4c. Unlike the CSP event above, the two-byte fields print in payload order here:
    // bytes 00 07 give frame 0007, and 01 02 give 0102.
    d.payload[0] = 'L';
    d.payload[1] = 2;
    d.payload[2] = 0;
    d.payload[3] = 7;
    d.payload[4] = 0x01;
    d.payload[5] = 0x02;
    d.Decode();
    std::ostringstream os4;
    d.dump(os4);
    EXPECT_EQ(os4.str(), "DCA ASYNC MSG DUMP START: " + kDashes +
                             "\nNOTE: Xferlib strips off 7A & bpa seq when it creates a "
                             "DCA_ASYNC_MSG\nType  : 4c\nCage  : 02\nFrame : 0007\nSeqno : 0102\n"
                             "TOD   : 0000000000000000\nDCA ASYNC END : " +
                             kDashes + "\n");
}

// Lower-case s, i and h show 2, 4 and 8 bytes as a little-endian host reads them; the capitals
// show the bytes in stored order. Thus "sI" gives 0201 and then 03040506. An unsupported
// character, such as c or 3, ends the listing.
TEST(DumpFields, FormatCharacters)
{
    // The text "hi" sits at offset 10 with its terminator at 12. The 0xAA behind it shows that x
    // steps over the terminator: in "8bbxB" the last field reads aa.
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                            'h',  'i',  0,    0xAA};
    // Names go by position in the format, and a skip uses one up. In "b1S", b takes A and byte 0,
    // 1 prints an empty line while passing byte 1 and name B, and S prints bytes 2 and 3 as C.
    const char* const names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    struct Case {
        const char* format;
        // Number of bytes that may be read. With 4, "bI" prints one byte and stops, as the word
        // would need bytes 1 to 4.
        size_t avail;
        const char* out;
    } cases[] = {
        {"b1S", sizeof data, "A: 01\n\nC: 0304\n"},
        {"", sizeof data, ""},
        {"b3b", sizeof data, "A: 01\n"},
        {"bcb", sizeof data, "A: 01\n"},
        {"sI", sizeof data, "A: 0201\nB: 03040506\n"},
        {"iH", sizeof data, "A: 04030201\nB: 05060708090a6869\n"},
        {"h", sizeof data, "A: 0807060504030201\n"},
        {"8bbx", sizeof data, "\nB: 09\nC: 0a\nD: hi\n"},
        {"8bbxB", sizeof data, "\nB: 09\nC: 0a\nD: hi\nE: aa\n"},
        // Bounded: a field that would pass the end stops the listing, and a
        // text without its terminator ends at the bound.
        {"bI", 4, "A: 01\n"},
        {"H", 7, ""},
        {"8bbx", 11, "\nB: 09\nC: 0a\nD: h\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        dumpfields(os, data, c.format, names, c.avail);
        EXPECT_EQ(os.str(), c.out) << c.format;
        // The lister leaves the stream in hex, so a caller that goes on to print decimal numbers
        // must set the base again.
        EXPECT_TRUE(os.flags() & std::ios::hex) << c.format;
        // A flag that changes nothing here sends every piece through the
        // stream: the same text.
        std::ostringstream piecewise;
        piecewise.setf(std::ios::showpos);
        dumpfields(piecewise, data, c.format, names, c.avail);
        EXPECT_EQ(piecewise.str(), c.out) << c.format;
    }
}

// Differs from the message dump in its zero-padded bytes and in having no type name. Length 26
// prints as 1a; 25 bytes fill the first row and the last, 0x19, starts the second.
TEST_F(Dumps, TransferRecord)
{
    XFER_MSG x;
    x.life = {3661, 0};
    x.hw.major = 0x40;
    x.hw.minor = 0x58;
    x.hw.seqnum = 0x10;
    x.hw.ip = 0x0A010203;
    x.hw.msgtype = 80;
    x.hw.id = 8;
    x.hw.vport = 0x21;
    x.hw.cageid = 3;
    x.hw.length = 26;
    x.hw.loc = loc_id_t::fromWord(0x51123456u);
    for (int i = 0; i < 26; ++i) x.payload[i] = uint8_t(i);
    std::ostringstream os;
    x.dump(os);
    std::string row;
    for (int i = 0; i < 25; ++i) {
        // Four characters and the terminator: the size fits exactly two hex digits between
        // brackets.
        char cell[5];
        snprintf(cell, sizeof cell, "[%02x]", i);
        row += cell;
    }
    EXPECT_EQ(os.str(), "\tXFERMSG abababab LIFE:01:01:01  Major:40 Minor:58, seqnum:10, ip:a010203"
                        "\n\tmsgtype:50, id:8, vport:21, cage:3, length:1a user1 0 user2 0" +
                            kLoc + "\n\tpayload:" + row + "\n\t[19]");
}

}  // namespace

namespace {

// The payload rows are built without the stream's per-byte formatting: the
// bytes must be those the stream itself makes, for both fills, every byte
// value, row ends and the 1400-byte cut, and in a stream set otherwise.
TEST(PayloadRows, SameBytesAsTheStreamMakes)
{
    // Larger than the 1400-byte cut, so the row asking for 1500 reaches the cut and still stays
    // inside the array.
    uint8_t bytes[1500];
    // 7 is odd, so the first 256 bytes take all 256 values; i / 256 shifts the pattern in later
    // blocks.
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    auto byStream = [&](std::ios::fmtflags flags, char fill, size_t len) {
        std::ostringstream os;
        os.flags(flags);
        os << "\n\tpayload:";
        char old = os.fill(fill);
        for (size_t i = 0; i < std::min<size_t>(len, 1400); ++i) {
            os << "[" << std::setw(2) << unsigned(bytes[i]) << "]";
            if ((i + 1) % 25 == 0) os << "\n\t";
        }
        os.fill(old);
        return os.str();
    };
    const std::ios::fmtflags hex = std::ios::hex | std::ios::right;
    // Decimal makes some cells wider than two characters: byte 15 is 105 and prints "[105]". Left
    // alignment puts the fill behind the digit, so byte 1, which is 7, prints "[70]". Rows built
    // for plain right-aligned hex alone would fail on both.
    const struct {
        std::ios::fmtflags flags;
        char fill;
        size_t len;
    } rows[] = {
        {hex, '0', 0}, {hex, '0', 1}, {hex, '0', 25}, {hex, ' ', 26}, {hex, ' ', 256}, {hex, '0', 1500},
        {hex | std::ios::uppercase, '0', 300}, {std::ios::dec, ' ', 40}, {std::ios::hex | std::ios::left, '0', 30},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        // Replaces the complete set of flags, just as byStream does, so neither side keeps a
        // default the other lacks.
        os.flags(r.flags);
        hwwire::putPayload(os, bytes, r.len, r.fill);
        EXPECT_EQ(os.str(), byStream(r.flags, r.fill, r.len)) << "len " << r.len << " fill '" << r.fill << "'";
    }
}

}  // namespace
