/*
 * Checks the record types in memory, without opening a table file. The tests fill records through
 * setters or direct field writes, then compare raw bytes, getter results or streamed text with
 * literals. Raw bytes are compared at numeric offsets, so a layout change shows up even when
 * setters and getters still agree with each other. The printer tests compare whole strings, which
 * makes every space and line break in the output part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "VpdRecords.h"

namespace {

loc_id_t makeLoc(unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned uid,
                 unsigned chip)
{
    loc_id_t l;
    l.network = network;
    l.plane = plane;
    l.type = type;
    l.frame = frame;
    l.uid = uid;
    l.chip = chip;
    return l;
}

// Copies n bytes of the object's own storage from offset off. The explicit length keeps embedded
// NULs, which matter when padding and terminators are compared.
template <class R>
std::string bytesAt(const R& r, std::size_t off, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(&r) + off, n);
}

template <class T>
std::string printed(const T& t)
{
    std::ostringstream os;
    os << t;
    return os.str();
}

}  // namespace

// The stored bytes are the file format: each field at its offset, numbers
// little-endian whatever the host.
TEST(VpdRecords, FieldsLieAtTheirFileOffsets)
{
    // Reading the word from its low end: chip 6 is the last hex digit, uid 0x45 the two before it,
    // frame 0x123 the next three and type 1 the one above. The top digit 5 is network 2 times 2
    // plus plane 1.
    const loc_id_t loc = makeLoc(2, 1, 1, 0x123, 0x45, 6);  // word 0x51123456
    const std::string locBytes("\x56\x34\x12\x51", 4);

    smaVPD s;
    s.setLocid(loc);
    s.setNeighborid(loc);
    s.setCECmtms(mtms("9125-F2A", "0123456"));
    s.sma_fru.setPN("PN123", 12);
    // Exactly 28 characters, so the field is full and has no terminator.
    s.setTimestamp("Mon Dec 21 10:00:00 UTC 2026");

    bpaVPD b;
    b.setLocid(loc);
    b.setMtms(mtms("9458-100", "7654321"));
    // Index 2 is the last stanza of the record: 1193 + 2 * 104 = 1401, the offset checked below.
    b.setBpd2(fru_stanza("last", "", "", "", "", "", ""), 2);

    chassisVPD c;
    c.setLocid(loc);
    // Riser index 15 starts at 336 + 120 * 15 = 2136, so port1 lies at 2140 and nbr2 at 2144. In
    // two's complement -2 is 0xfffffffe, stored low byte first as fe ff ff ff.
    c.setPort1(-2, 15);
    c.setNeighbor2(loc, 15);
    c.setTimestamp("T");

    // Expected values with embedded NULs carry an explicit length, as the string would otherwise
    // end at the first NUL. The mtms literal is split after \0 because the serial's leading digits
    // would otherwise be read as part of the octal escape.
    struct Case {
        const char* what;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"sma loc", bytesAt(s, 0, 4), locBytes},
        {"sma pn", bytesAt(s, 4 + 31, 6), std::string("PN123\0", 6)},
        {"sma cec mtms", bytesAt(s, 108, 17), std::string("9125-F2A\0" "0123456\0", 17)},
        {"sma padding zero", bytesAt(s, 125, 3), std::string(3, '\0')},
        {"sma neighbour", bytesAt(s, 128, 4), locBytes},
        {"sma timestamp fills 28", bytesAt(s, 132, 28), "Mon Dec 21 10:00:00 UTC 2026"},
        {"bpa loc", bytesAt(b, 0, 4), locBytes},
        {"bpa mtms", bytesAt(b, 32, 8), "9458-100"},
        {"bpa last stanza", bytesAt(b, 1401, 5), std::string("last\0", 5)},
        {"bpa padding zero", bytesAt(b, 1505, 3), std::string(3, '\0')},
        {"chassis loc", bytesAt(c, 0, 4), locBytes},
        {"riser 16 port1", bytesAt(c, 336 + 120 * 15 + 4, 4), "\xfe\xff\xff\xff"},
        {"riser 16 nbr2", bytesAt(c, 336 + 120 * 15 + 8, 4), locBytes},
        {"chassis timestamp", bytesAt(c, 2256, 2), std::string("T\0", 2)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.actual, k.expected) << k.what;
    EXPECT_EQ(int32_t(c.riser[15].port1), -2);
    EXPECT_EQ(loc_id_t(c.riser[15].nbr2), loc);
}

TEST(VpdRecords, CopiesAreBoundedAndKeepTheLastByte)
{
    fru_stanza src;
    std::memset(src.pn, 'P', sizeof src.pn);  // 13 bytes, no terminator at all
    fru_stanza dst;
    // Assignment copies 12 value characters, so the unterminated source cannot put a 'P' into byte
    // 12 of the destination.
    dst = src;
    EXPECT_EQ(std::string(dst.pn, 12), std::string(12, 'P'));
    EXPECT_EQ(dst.pn[12], '\0');  // the copy stays terminated

    // Index 4 is the byte beyond the four value characters of cc. Assigning "AB" ends the value at
    // index 2 and must not reach this mark.
    dst.cc[4] = 'X';
    src.setCC("AB", 4);
    dst = src;
    EXPECT_EQ(dst.getCC(), "AB");
    EXPECT_EQ(dst.cc[2], '\0');
    EXPECT_EQ(dst.cc[4], 'X');  // the destination's last byte is left alone

    // Setters never write beyond the field and honour their count.
    fru_stanza f;
    // 40 characters are offered to a value length of 30. pn starts directly behind the 31 bytes of
    // ds, so pn[0] would show a write that ran over.
    f.setDS(std::string(40, 'D').c_str(), 40);
    EXPECT_EQ(f.getDS(), std::string(30, 'D'));
    EXPECT_EQ(f.pn[0], '\0');
    // The count of 4 is below the value length of 12 and therefore decides: only "1234" is stored.
    f.setSN("123456789", 4);
    EXPECT_EQ(f.getSN(), "1234");
}

TEST(VpdRecords, MtmsEqualityIgnoresTheNoValueBytes)
{
    mtms a("9125-F2A", "0123456");
    mtms b("9125-F2A", "0123456");
    a.tm[8] = 'x';
    b.se[7] = 'y';
    EXPECT_TRUE(a == b);
    // The shorter serial has a NUL where the other has '6', the seventh character, so the two
    // differ.
    EXPECT_FALSE(a == mtms("9125-F2A", "012345"));
    EXPECT_FALSE(a == mtms("9125-F2B", "0123456"));
    EXPECT_TRUE(mtms() == mtms());
    // The one-argument constructor takes the text both with the '*' that the printer puts between
    // the parts and with the serial directly behind the eight type-model characters.
    EXPECT_EQ(mtms("9125-F2A*0123456").getSE(), "0123456");
    EXPECT_EQ(mtms("9125-F2A0123456").getTM(), "9125-F2A");
}

TEST(VpdRecords, RecordAssignmentCopiesValuesAndRisers)
{
    chassisVPD a;
    a.setLocid(makeLoc(1, 0, 5, 7, 3, 0));
    a.setSWmtms(mtms("9458-M01", "AB12345"));
    a.setRiser(fru_stanza("riser", "", "", "", "", "", "P1-C4"), 3);
    a.setPort2(5, 3);
    a.setTimestamp("Mon Dec 21 10:00:00 UTC 2026");
    chassisVPD b;
    // chassisVPD defines its own assignment, so each field and the whole riser array must be
    // carried over by it; the checks below sample these.
    b = a;
    EXPECT_EQ(b.getLocid(), a.getLocid());
    EXPECT_EQ(b.getRiser(3).getYL(), "P1-C4");
    EXPECT_EQ(int32_t(b.getRiserStruct(3).port2), 5);
    EXPECT_EQ(b.getTimestamp(), "Mon Dec 21 10:00:00 UTC 2026");
    EXPECT_TRUE(b.getSWmtms() == a.getSWmtms());
    // Out-of-range indexes neither write nor read outside the record.
    b.setRiser(fru_stanza("bad", "", "", "", "", "", ""), 16);
    b.setPort1(9, -1);
    // Index 16 is one past the last riser, so both the setter above and this getter must ignore it
    // and give an empty stanza.
    EXPECT_EQ(b.getRiser(16).getDS(), "");
    EXPECT_EQ(int32_t(b.getRiserStruct(99).port1), 0);

    bpaVPD p;
    p.setBpr1(fru_stanza("bpr", "", "", "", "", "", ""), 1);
    p.setTimestamp("now");
    bpaVPD q;
    q = p;
    EXPECT_EQ(q.getBpr1(1).getDS(), "bpr");
    // The power arrays hold three stanzas, so 3 is the first index out of range.
    EXPECT_EQ(q.getBpr1(3).getDS(), "");
    EXPECT_EQ(q.getTimestamp(), "now");
}

TEST(VpdRecords, TextPrinters)
{
    fru_stanza full("Switch planar", "PN", "EC", "FN", "SN", "CC", "P1");
    fru_stanza stopped;
    // The literal is split because d, e and f are hex digits and would otherwise extend the \x01
    // escape. Printing stops at that byte, so "def" never appears.
    std::memcpy(stopped.ds, "abc\x01" "def", 7);
    fru_stanza longDs;
    // Byte 30 is printable too, so only the value length of 30 can end the output here, not a NUL.
    std::memset(longDs.ds, 'd', sizeof longDs.ds);  // 31 printable bytes
    mtms ts;

    // Seven fields are joined by six spaces that are printed even when fields are empty, so an
    // empty stanza gives six spaces and "abc" is followed by six. An empty mtms leaves just its
    // '*'.
    struct Case {
        const char* what;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"stanza", printed(full), "Switch planar PN EC FN SN CC P1"},
        {"empty stanza", printed(fru_stanza()), "      "},
        {"non-printable ends the field", printed(stopped), "abc      "},
        {"ds prints 30", printed(longDs), std::string(30, 'd') + "      "},
        {"empty mtms", printed(ts), "*"},
        {"mtms", printed(mtms("9125-F2A", "0123456")), "9125-F2A*0123456"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.actual, k.expected) << k.what;

    std::ostringstream loc;
    printLocation(loc, makeLoc(2, 1, 5, 300, 17, 3));
    EXPECT_EQ(loc.str(), " nwk 2 plane 1 type 5 frame 300 slot 17 chip 3 ");
}

TEST(VpdRecords, ChassisPrinter)
{
    chassisVPD c;
    c.setLocid(makeLoc(1, 0, 5, 2, 16, 0));
    c.setSWmtms(mtms("9458-M01", "AB12345"));
    c.setSWfru(fru_stanza("planar", "", "", "", "", "", "P1"));
    c.setNeighbor1(makeLoc(1, 0, 1, 9, 3, 2), 0);
    c.setPort1(1, 0);
    c.setTimestamp("Mon Dec 21 10:00:00 UTC 2026");
    std::string text = printed(c);

    const std::string zeroLoc = " nwk 0 plane 0 type 0 frame 0 slot 0 chip 0 ";
    // Only riser 0 has a neighbour, and only its first one. In the switch fru line "planar" and
    // "P1" are the first and last of seven fields, so all six separators stand between them.
    std::string expected =
        "location id:  nwk 1 plane 0 type 5 frame 2 slot 16 chip 0 \n"
        "switch mtms:\n 9458-M01*AB12345\n"
        "switch fru: \n planar      P1\n"
        "dca1 fru: \n       \n"
        "dca2 fru: \n       \n"
        "riser card data include neighbor info:  \n"
        "\nneighbor1:  nwk 1 plane 0 type 1 frame 9 slot 3 chip 2  port 1"
        "\nneighbor2: " + zeroLoc + " port 0\nriser fru:       \n";
    // Risers 1 to 15 were never set, yet the printer writes them all, with zero locations and
    // ports.
    for (int i = 1; i < 16; ++i)
        expected += "\nneighbor1: " + zeroLoc + " port 0\nneighbor2: " + zeroLoc +
                    " port 0\nriser fru:       \n";
    // The timestamp fills the last 28 bytes of the record, 2256 + 28 = 2284, so the printer has to
    // stop by length rather than look for a NUL.
    expected += "Mon Dec 21 10:00:00 UTC 2026\n";
    EXPECT_EQ(text, expected);
}

TEST(VpdRecords, BpaPrinter)
{
    bpaVPD b;
    b.setLocid(makeLoc(0, 0, 3, 4, 255, 0));
    b.setMtms(mtms("9458-100", "1234567"));
    b.setBpc1(fru_stanza("bpc1", "", "", "", "", "", ""));
    b.setBpc2(fru_stanza("bpc2", "", "", "", "", "", ""));
    b.setTimestamp("ts");
    const std::string empty = "      ";
    std::string expected =
        "location id:    nwk 0 plane 0 type 3 frame 4 slot 255 chip 0 \n"
        "frame mtms:    9458-100*1234567\n"
        "bpa1:  \n"
        "bpc fru:       bpc1      \n";
    // Each assembly prints three bpr lines and then three bpd lines; i below 3 selects the first
    // kind.
    for (int i = 0; i < 6; ++i)
        expected += std::string(i < 3 ? "bpr" : "bpd") + " fru:       " + empty + " \n";
    // The second assembly has one space fewer than the first after "bpa2:" and after "bpc fru:".
    // The comparison is exact, so both spacings must stay as they are.
    expected += "bpa2: \nbpc fru:      bpc2      \n";
    for (int i = 0; i < 6; ++i)
        expected += std::string(i < 3 ? "bpr" : "bpd") + " fru:       " + empty + " \n";
    expected += "ts\n";
    EXPECT_EQ(printed(b), expected);
}
