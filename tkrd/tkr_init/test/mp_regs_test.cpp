/*
 * Checks the 32-byte register records written to an adapter's init table, from single bit fields
 * up to the printed table. MP_Regs_Cmd_t is tested by itself for its byte order and value formats.
 * MP_Regs is tested through the MpRegsTable fixture, which clears the global device data around
 * each test and registers adapters with known. There the order is to obtain storage with
 * getTblStorage, set sma_present_mask and then create the entries chip by chip. The trace tests
 * compare the printed text with expected strings, or with a printf model over many field values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CspMpRegs.h"
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "PktLib.h"
#include "TestLoc.h"

namespace {

// The network is set separately by tests that need it, because the physical ID record depends on
// it.
loc_id_t sma(unsigned frame, unsigned cage, unsigned chip) { return lumotest::testLoc(frame, cage, chip, SMA); }

TEST(MpRegs, RecordBytesAndDefaults)
{
    MP_Regs_Cmd_t r;
    EXPECT_EQ(r.isValid, 1);
    EXPECT_EQ(r.chipSelectMode, SLCT_SMA_DEVID);
    EXPECT_EQ(r.cmd, CMD_READ);
    // Chips 0 to 7 map to device ids with gaps between them; 8 and 9 are out of range and give
    // 255.
    const unsigned ids[] = {2, 3, 6, 7, 8, 9, 12, 13, 255, 255};
    for (unsigned c = 0; c < 10; ++c) {
        r.setChipID(sma(1, 1, c));
        EXPECT_EQ(r.chipID, ids[c]) << c;
    }

    r.setCmd(CMD_RWM);
    r.chipID = 0x01020304;
    r.setAddr(0x225010);
    // The reserved word is encoded as well, at bytes 12-15, so it needs a known value for the
    // comparison.
    r.reserved2 = 0;
    r.regval = 0x1122334455667788ull;
    r.dataMask = 0xA0B0C0D0E0F00010ull;
    uint8_t b[32];
    r.encode(b);
    // Multi-byte fields are big-endian: the chip id at byte 4, the address at 8, the value at 16
    // and the mask at 24. Address 0x225010 becomes 00 22 50 10.
    const uint8_t want[32] = {1,    2,    0,    1,    1,    2,    3,    4,    0,    0x22, 0x50,
                              0x10, 0,    0,    0,    0,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                              0x77, 0x88, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x00, 0x10};
    EXPECT_EQ(0, memcmp(b, want, 32));
    EXPECT_EQ(MP_Regs_Cmd_t::decode(b), r);
    // The shared in-place swap turns the table form back into host order.
    uint8_t c[32];
    memcpy(c, b, 32);
    // The pattern covers the 32 bytes: four single bytes, three 32-bit words and two 64-bit
    // values, for which h stands here.
    PktLib::EndianConvert(c, "bbbbiiihh");
    MP_Regs_Cmd_t h;
    // One copy fills four adjacent one-byte members, so this relies on isValid being the first of
    // them.
    memcpy(&h.isValid, c, 4);
    memcpy(&h.chipID, c + 4, 4);
    memcpy(&h.SCOMaddr, c + 8, 4);
    memcpy(&h.regval, c + 16, 8);
    EXPECT_EQ(h.chipID, r.chipID);
    EXPECT_EQ(h.SCOMaddr, r.SCOMaddr);
    EXPECT_EQ(h.regval, r.regval);
}

TEST(MpRegs, RegisterValueFormats)
{
    MP_Regs_Cmd_t a;
    // In the adapter form the cage has four bits, 28-31, and bits 24-27 stay 0.
    a.setLocid(sma(5, 3, 2));
    EXPECT_EQ((a.regval >> 20) & 0xF, 2u);
    EXPECT_EQ((a.regval >> 24) & 0xF, 0u);
    EXPECT_EQ((a.regval >> 28) & 0xF, 3u);
    EXPECT_EQ((a.regval >> 32) & 0xFFF, 5u);
    EXPECT_EQ((a.regval >> 44) & 0xF, 1u);
    EXPECT_EQ(a.getCage(), 3u);
    EXPECT_EQ(a.getChip(), 2u);
    EXPECT_EQ(a.getFrame(), 5u);

    MP_Regs_Cmd_t s;
    loc_id_t sw = lumotest::testLoc(5, 3, 2, NSB);
    sw.network = 2;
    sw.plane = 1;
    s.setLocid(sw);
    // In the switch form the cage takes the eight bits from 24 up, so 3 is found at bit 24 and not
    // at bit 28. getCage returns 3 for both forms, so it has to tell them apart.
    EXPECT_EQ((s.regval >> 24) & 0xFF, 3u);
    EXPECT_EQ(s.getCage(), 3u);
    EXPECT_EQ(s.getNetwork(), 2u);
    EXPECT_EQ(s.getPlane(), 1u);

    MP_Regs_Cmd_t p;
    p.setPhysNetwork(2);
    p.setPhysEPid(17);
    EXPECT_EQ(p.getPhysNetwork(), 2u);
    EXPECT_EQ(p.getPhysEPid(), 17u);
    // Network and endpoint id lie within the top 16 bits; the setters must leave the other 48 at
    // 0.
    EXPECT_EQ(p.regval & ~0xFFFF000000000000ull, 0u);

    MP_Regs_Cmd_t q;
    // Starting with all bits set shows that the partner setters replace the whole value and do not
    // just merge into it.
    q.regval = ~0ull;
    q.setPartnerAdapterId(0x1234);
    EXPECT_EQ(q.regval, 0x1234u);
    EXPECT_EQ(q.getPartnerAdapterId(), 0x1234u);
    q.setPartnerLocData();
    EXPECT_EQ(q.regval, 0x6031u);

    MP_Regs_Cmd_t t;
    t.set_id(11);
    EXPECT_EQ(t.get_id(), 11);
    EXPECT_TRUE(t.isTODmaster());  // 11 has the top bit set
    // A zero register reads as slave but not as valid, so the slave test alone does not prove that
    // the register was set up.
    t.regval = 0;
    EXPECT_TRUE(t.isTODslave());
    EXPECT_FALSE(t.isTODvalid());
}

class MpRegsTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceDB::clearAll();
        cecLoc = sma(4, 2, 0);
    }
    void TearDown() override { DeviceDB::clearAll(); }
    // The adapter known in network 1 with an endpoint id.
    void known(unsigned chip, unsigned short epid)
    {
        loc_id_t l = sma(4, 2, chip);
        l.network = 1;
        // A failed ASSERT ends this helper, not the calling test, which would carry on with an
        // adapter that is not fully registered.
        ASSERT_EQ(devDB.createSMAEntries(l), 0);
        ASSERT_EQ(EPmap.addToMap(l, epid, epid), 0);
    }
    loc_id_t cecLoc;
};

TEST_F(MpRegsTable, WholeTableOfOnePresentAdapter)
{
    known(0, 17);
    MP_Regs t(cecLoc, TOD_SLAVE, 0, 66);
    // Room for 66 records of 32 bytes, 2112 in all; it is requested before any entry is created.
    EXPECT_EQ(t.getTblStorage(), 66u * 32u);
    // The top bit of the 16-bit mask stands for chip 0, the next one for chip 1.
    t.sma_present_mask = 0x8000;
    // Absent adapters get their seven records too, marked not valid, so a chip's position in the
    // table does not depend on which others are present.
    for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(t.createAdapterConfigEntries(c, MP_Regs::EPID_FROM_MAP, 0), 7);
    ASSERT_EQ(t.cmds.size(), 56u);
    for (unsigned i = 0; i < 56; ++i) EXPECT_EQ(t.cmds[i].isValid, i < 7 ? 1 : 0) << i;
    // Each adapter's seven records come in a fixed order: physical ID, the two MAC registers, then
    // four broadcast registers.
    const MP_Regs_Cmd_t& phys = t.cmds[0];
    EXPECT_EQ(phys.cmd, CMD_RWM);
    EXPECT_EQ(phys.SCOMaddr, 0x2b000u);
    EXPECT_EQ(phys.getPhysNetwork(), 1u);
    EXPECT_EQ(phys.getPhysEPid(), 17u);
    EXPECT_EQ(phys.dataMask, 0xFFFF000000000000ull);
    EXPECT_EQ(t.cmds[1].SCOMaddr, 0x23000u);
    EXPECT_EQ(t.cmds[2].SCOMaddr, 0x23030u);
    // The mask covers bits 20-51, where the location lies, so the read-modify-write leaves the
    // other bits alone.
    EXPECT_EQ(t.cmds[2].dataMask, 0x000FFFFFFFF00000ull);
    EXPECT_EQ(t.cmds[1].getNetwork(), 1u);
    for (unsigned i = 3; i < 7; ++i) {
        EXPECT_EQ(t.cmds[i].cmd, CMD_WRITE);
        EXPECT_EQ(t.cmds[i].regval, 0u);
        EXPECT_EQ(t.cmds[i].SCOMaddr, 0x28840u + 0x10 * (i - 3));
    }
    // Chip 3's records carry its device id and its chip in the location.
    for (unsigned i = 21; i < 28; ++i) EXPECT_EQ(t.cmds[i].chipID, 7u);
    EXPECT_EQ(t.cmds[22].getChip(), 3u);
    EXPECT_EQ(t.cmds[22].getCage(), 2u);
    // The table holds them big-endian.
    auto bytes = t.tableBytes();
    ASSERT_EQ(bytes.size(), 56u * 32u);
    EXPECT_EQ(wire::get32be(&bytes[21 * 32 + 4]), 7u);
    // An adapter takes 224 bytes, seven records of 32, after the first 32 bytes of the table: chip
    // 3 starts at 704.
    EXPECT_EQ(MP_Regs::adapterOffset(3), 32u + 3u * 224u);
}

TEST_F(MpRegsTable, PhysicalIdNeedsNetworkAndValidEndpoint)
{
    known(1, 20);
    loc_id_t a1 = sma(4, 2, 1);
    a1.network = 1;
    struct Case {
        const char* what;
        unsigned chip;
        unsigned short epid;
        bool valid;
    } cases[] = {
        {"known adapter", 1, MP_Regs::EPID_FROM_MAP, true},
        {"network not known yet", 2, 5, false},
        {"no endpoint id", 1, 4095, false},
        {"beyond the network's table", 1, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MP_Regs t(cecLoc, TOD_SLAVE, 0, 17);
        ASSERT_NE(t.getTblStorage(), 0u);
        // Chip 1 gives 0x4000 and chip 2 gives 0x2000.
        t.sma_present_mask = 0x8000 >> c.chip;
        t.createAdapterConfigEntries(c.chip, c.epid, 0);
        EXPECT_EQ(t.cmds[0].isValid, c.valid ? 1 : 0);
        EXPECT_EQ(t.cmds[1].isValid, 1);
        EXPECT_EQ(t.cmds[6].isValid, 1);
    }
    // With its map entry gone, the adapter's physical ID must be invalid even though endpoint 20
    // is passed explicitly below.
    EPmap.invalidateLoc(a1);
    MP_Regs t(cecLoc, TOD_SLAVE, 0, 17);
    t.getTblStorage();
    t.sma_present_mask = 0x4000;
    t.createAdapterConfigEntries(1, 20, 0);
    EXPECT_EQ(t.cmds[0].isValid, 0);
    EXPECT_EQ(t.cmds[0].getPhysEPid(), 20u);  // the value is still filled in

    std::string text;
    // Points the trace at a local string, so it must be set back to null before the string goes
    // out of scope.
    initTraceCapture = &text;
    t.printAdapterInitEntries(7);
    initTraceCapture = nullptr;
    // Network 1 and endpoint 20, which is 0x014, make the leading 1014; chip 1 has device id 3.
    EXPECT_NE(text.find("\nAdapter Init Table entries for Chip dev id 3\nPhysical ID: 1014000000000000 nw 01 epid 0020\n"
                        "             isValid 00 cmd 02 chipSelectMode 01 chipID 00000003 SCOMaddr 0002b000 "
                        "dataMask ffff000000000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("MAC 1 Cfg A: "), std::string::npos);
    EXPECT_NE(text.find("nw 01 plane 00 type 01 frame 0004 cage 0002 chip 01\n"), std::string::npos);
    EXPECT_NE(text.find("Broadcast register 4 0000000000000000\n"), std::string::npos);
}

// The lines of each record as the printf form wrote them, over every
// register the table can hold and the widest values of each field.
std::string entryPrintf(const MP_Regs_Cmd_t& r, uint32_t& last)
{
    // The last parameter remembers the chip id of the latest heading from one call to the next, so
    // the caller must pass the same variable for consecutive records.
    std::string out;
    char b[512];
    // ASSERT needs a function returning void, which this lambda is; a failed format is reported
    // and its text is not appended.
    auto add = [&](int n) {
        ASSERT_GT(n, 0);
        out += b;
    };
    const unsigned long long v = r.regval;
    // A heading appears when the chip id changes. Id 0 gets none and does not replace the
    // remembered one.
    if (r.chipID != 0 && r.chipID != last) {
        // The cast to int fixes the output for large ids: 0x80000000 prints as a negative number.
        add(std::snprintf(b, sizeof b, "\nAdapter Init Table entries for Chip dev id %d\n", int(r.chipID)));
        last = r.chipID;
    }
    switch (r.SCOMaddr) {
    case 0: out += "Null entry\n"; break;
    case 0x20000: add(std::snprintf(b, sizeof b, "TOD Value: %.16llx\n", v)); break;
    case 0x21000: add(std::snprintf(b, sizeof b, "TOD Master/Slave: %.16llx\n", v)); break;
    case 0x21010: add(std::snprintf(b, sizeof b, "TOD backup enable: %.16llx\n", v)); break;
    case 0x21030: add(std::snprintf(b, sizeof b, "TOD general reg %.16llx\n", v)); break;
    case 0x21050: add(std::snprintf(b, sizeof b, "TOD Hang Toggle %.16llx\n", v)); break;
    case 0x23000:
    case 0x23030:
        add(std::snprintf(b, sizeof b,
                          "MAC %d Cfg A: %.16llx nw %02d plane %02d type %02d frame %04d cage %04d chip %02d\n",
                          r.SCOMaddr == 0x23000 ? 0 : 1, v, int(r.getNetwork()), int(r.getPlane()), int(r.getType()),
                          int(r.getFrame()), int(r.getCage()), int(r.getChip())));
        break;
    case 0x28840: add(std::snprintf(b, sizeof b, "Broadcast register 1 %.16llx\n", v)); break;
    case 0x28850: add(std::snprintf(b, sizeof b, "Broadcast register 2 %.16llx\n", v)); break;
    case 0x28860: add(std::snprintf(b, sizeof b, "Broadcast register 3 %.16llx\n", v)); break;
    case 0x28870: add(std::snprintf(b, sizeof b, "Broadcast register 4 %.16llx\n", v)); break;
    case 0x2b000:
        add(std::snprintf(b, sizeof b, "Physical ID: %.16llx nw %02d epid %04d\n", v, int(r.getPhysNetwork()),
                          int(r.getPhysEPid())));
        break;
    case 0x225000: add(std::snprintf(b, sizeof b, "Partner data loc %.16llx\n", v)); break;
    case 0x225010:
        add(std::snprintf(b, sizeof b, "Partner Adapter logical id %04d\n", int(r.getPartnerAdapterId())));
        break;
    default: add(std::snprintf(b, sizeof b, "Unknown register %x\n", unsigned(r.SCOMaddr))); break;
    }
    // Written for each record, including null and unknown ones, after the line chosen by the
    // address.
    add(std::snprintf(b, sizeof b,
                      "             isValid %02x cmd %02x chipSelectMode %02x chipID %08x SCOMaddr %08x "
                      "dataMask %.16llx\n",
                      unsigned(r.isValid), unsigned(r.cmd), unsigned(r.chipSelectMode), unsigned(r.chipID),
                      unsigned(r.SCOMaddr), (unsigned long long)r.dataMask));
    return out;
}

TEST(MpRegs, TraceLinesMatchTheirPrintfFormAtTheWidestValues)
{
    // The last two addresses are not known registers and take the default branch.
    const uint32_t addrs[] = {0,       0x20000, 0x21000, 0x21010, 0x21030, 0x21050, 0x23000, 0x23030, 0x28840,
                              0x28850, 0x28860, 0x28870, 0x2b000, 0x225000, 0x225010, 0x1, 0xFFFFFFFF};
    const uint64_t values[] = {0, 1, 0x1014000000000000ull, 0x00000FFFFFFF00000ull, 0x7FFFFFFFull, 0x80000000ull,
                               ~0ull};
    const uint32_t chips[] = {0, 2, 13, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // Created with a count of 0; the records are appended straight to cmds, so nothing is filtered
    // or marked on the way in.
    MP_Regs t(sma(4, 2, 0), TOD_SLAVE, 0, 0);
    for (uint32_t a : addrs)
        for (uint64_t v : values)
            for (uint32_t c : chips) {
                // The loops make 17 x 7 x 6 = 714 records. The chip id varies fastest, so headings
                // come often, and the narrow fields take the low bytes of the values.
                MP_Regs_Cmd_t r;
                r.SCOMaddr = a;
                r.regval = v;
                r.chipID = c;
                r.isValid = uint8_t(v);
                r.cmd = uint8_t(v >> 8);
                r.chipSelectMode = uint8_t(c);
                r.dataMask = ~v;
                t.cmds.push_back(r);
            }
    std::string want;
    uint32_t last = 0;
    for (const MP_Regs_Cmd_t& r : t.cmds) want += entryPrintf(r, last);

    std::string text;
    initTraceCapture = &text;
    t.printAdapterInitEntries(unsigned(t.cmds.size()));
    initTraceCapture = nullptr;
    EXPECT_EQ(text, want);
    // A count below the table's prints that many records.
    text.clear();
    initTraceCapture = &text;
    t.printAdapterInitEntries(2);
    initTraceCapture = nullptr;
    // The expected text starts afresh: record 0 has chip id 0 and no heading, record 1 has id 2
    // and gets one.
    last = 0;
    EXPECT_EQ(text, entryPrintf(t.cmds[0], last) + entryPrintf(t.cmds[1], last));
}

}  // namespace
