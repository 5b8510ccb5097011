// The switch-chip error table and the lookup that maps attention bits to
// its rows: names, masks, windows, policies and event ids.

#include <gtest/gtest.h>

#include <cstring>

#include "RecovRig.h"
#include "SwitchError.h"

namespace {

// The expected values of one row that can't be worked out from its number. The masks, the log type
// and the event id follow from the row number, so the tests compute them instead.
struct Row {
    const char* name;
    unsigned logThresh, logIntvl, hotThresh, hotIntvl;
    policy pol;
};

// The rows as the error catalogue lists them, in row order.
const Row kRows[46] = {
    {"LCRC Error", 1, 1, 1, 1, IGNORE},
    {"LCRC Threshold Error", 3, 1, 3, 1, NOISE},
    {"ECRC Error", 1, 1, 1, 1, IGNORE},
    {"ECRC Threshold Error", 3, 1, 3, 1, NOISE},
    {"Receive Buffer Overflow Error", 3, 1, 3, 1, IGNORE},
    {"TSEQ Number Error", 1, 1, 1, 1, IGNORE},
    {"Link Synchronization Failure Error", 1, 1, 9, 60, LINK_DOWN},
    {"Reserve Type Error", 1, 1, 3, 1, IGNORE},
    {"Missing Header Flit Error", 3, 1, 3, 1, LOGIC_ERROR},
    {"Missing Tail Flit Error", 1, 1, 3, 1, IGNORE},
    {"Receive MC Packet too Long Error", 1, 1, 1, 1, SOFTWARE},
    {"Receiver Internal Error", 3, 1440, 3, 1440, HARDWARE},
    {"Invalid Route Error", 1, 1, 1, 1, IGNORE},
    {"Receiver Init State Machine Error", 3, 1440, 3, 1440, HARDWARE},
    {"Data on Disabled VL Error", 1, 1, 1, 1, IGNORE},
    {"Sender Internal Error", 3, 1440, 3, 1440, HARDWARE},
    {"Sender Hang Detected Error", 1, 1, 3, 1, IGNORE},
    {"Missing RSEQ Error", 1, 1, 1, 1, IGNORE},
    {"Retry Count Threshold Error", 3, 1, 10, 5, NOISE},
    {"RSEQ Number Error", 5, 1, 5, 1, LOG_ONCE},
    {"ECRC/Parity Error on Data", 3, 1440, 3, 1440, NOISE},
    {"Parity Error on TOD", 3, 1440, 3, 1440, HARDWARE},
    {"Credit Count Overflow Error", 3, 1, 3, 1, LOG_ONCE},
    {"Received Invalid Packet Error", 5, 1, 5, 1, LOG_ONCE},
    {"CQ - Chunk List Parity Error", 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Free Space List Parity Error", 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Repeat Count Array Parity Error", 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Packet List Parity Error", 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Logic Error", 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Reserve Overflow Error", 1, 1, 1, 1, SOFTWARE},
    {"CQ - MultiCast > Reserved Error", 1, 1, 1, 1, SOFTWARE},
    {"CQ - Reserved", 1, 1, 1, 1, IGNORE},
    {"Service - Chip ID Error", 1, 1, 1, 1, SOFTWARE},
    {"Service - Incorrect ECRC/Data Parity on Service Packet Error", 3, 1440, 3, 1440, IGNORE},
    {"Service - Service Array Overflow Error", 3, 1440, 3, 1440, HARDWARE},
    {"Service - Parity Error on Service Array Input", 3, 1440, 3, 1440, HARDWARE},
    {"Service - Parity Error on Route Table", 3, 1440, 3, 1440, HARDWARE},
    {"Service - Parity Error on Service Array Output", 3, 1440, 3, 1440, HARDWARE},
    {"Service - Undefined Service Command Error", 1, 1, 3, 1440, IGNORE},
    {"Service - Internal Error", 1, 1, 1, 1, HARDWARE},
    {"TOD - TOD Parity Error", 3, 1440, 3, 1440, HARDWARE},
    {"TOD - TOD Update Missing Error", 1, 1, 1, 1, IGNORE},
    {"TOD - Invalid TOD Load Error", 1, 1, 1, 1, SOFTWARE},
    {"TOD - Lost TOD Pulse Error", 3, 1440, 3, 1440, HARDWARE},
    {"TOD - Invalid TOD Propagate Error", 1, 1, 1, 1, SOFTWARE},
    {"TOD - TOD Ring Parity Error", 3, 1440, 3, 1440, HARDWARE},
};

// Attention byte and bit of a row, port 3 for the link rows.
void bitOfRow(unsigned row, unsigned& byte, uint8_t& bit)
{
    // The link rows have one byte each, from b[6] on, and the bit inside the byte is the port,
    // counted from the top. Port 3 is 0x80 >> 3 = 0x10, so row 6 on port 3 is bit 0x10 of b[12].
    if (row < 24) {
        byte = 6 + row;
        bit = 0x80 >> 3;
    } else if (row < 32) {
        // Chip rows share a byte, one bit per row, highest bit first: row 24 gives 0x80 and row 31
        // gives 0x01.
        byte = 30;
        bit = uint8_t(1u << (31 - row));
    } else if (row < 40) {
        byte = 31;
        bit = uint8_t(1u << (39 - row));
    } else {
        // Row 40 gives 0x80 and the last row, 45, gives 0x04. Bits 1 and 0 of b[32] therefore
        // belong to no row, which LookupOrderAcrossBytesAndBits relies on.
        byte = 32;
        bit = uint8_t(1u << (47 - row));
    }
}

class SwitchTable : public recovrig::Rig {};

// Each row is checked twice: its static contents against kRows, then by raising just its bit in an
// attention and expecting createSwitchError to return the same row number.
TEST_F(SwitchTable, EveryRowMatchesTheCatalogueAndIsFoundFromItsBit)
{
    for (unsigned row = 0; row < 46; ++row) {
        SCOPED_TRACE(row);
        const SwitchErr& t = SwitchError::errTable[row];
        const Row& w = kRows[row];
        EXPECT_STREQ(t.name, w.name);
        EXPECT_EQ(t.logThresh, w.logThresh);
        EXPECT_EQ(t.logIntvl, w.logIntvl);
        EXPECT_EQ(t.hotThresh, w.hotThresh);
        EXPECT_EQ(t.hotIntvl, w.hotIntvl);
        EXPECT_EQ(t.pol, w.pol);
        // Each link row has its own FEC bit from the top (row 0 is 0x80000000, row 6 is
        // 0x02000000), while the three groups of chip rows share one bit per group: 0x80, 0x40 and
        // 0x20.
        const uint32_t fec = row < 24 ? 1u << (31 - row) : row < 32 ? 0x80u : row < 40 ? 0x40u : 0x20u;
        EXPECT_EQ(t.FECmask, fec);
        EXPECT_EQ(t.logType, row < 24 ? 0x20u : 0x10u);

        unsigned byte;
        uint8_t bit;
        bitOfRow(row, byte, bit);
        // A link row has no SEC mask of its own, because the bit in its byte tells the port and
        // not the error. A chip row's mask is exactly its attention bit.
        EXPECT_EQ(t.SECmask, row < 24 ? 0 : bit);
        SwChipAttn_MSG* m = recovrig::attention(2, {{byte, bit}}, uint16_t(row + 1));
        SwitchError e;
        ASSERT_EQ(e.createSwitchError(m, timeval{1, 0}), int(row));
        EXPECT_EQ(e.name, w.name);
        EXPECT_EQ(e.pol, w.pol);
        // Link rows go four to a register, one byte per row and one bit per port. Row 6 on port 3
        // gives sec 4 + 6/4 = 5 and pos 3 + 2*8 = 19, so the id is 0xBB200513. Chip rows all use
        // sec 0x0A with the row counted from 24: row 35 gives 0xBB100A0B.
        const unsigned sec = row < 24 ? 4 + row / 4 : 0x0A;
        const unsigned pos = row < 24 ? 3 + (row % 4) * 8 : row - 24;
        EXPECT_EQ(e.eventID, 0xBB000000u | (t.logType << 16) | (sec << 8) | pos);
        EXPECT_EQ(e.errLoc.port, row < 24 ? 3u : 0u);
        EXPECT_EQ(e.errLoc.loc_id.chip, 2u);
        EXPECT_EQ(e.errLoc.loc_id.network, 1u);
        delete m;
    }
}

// The rows and ports vectors run in parallel: entry i of both describes the i-th lookup, so they
// must have the same length. A -1 ends the case, and its port entry is not compared.
struct LookupCase {
    const char* what;
    std::map<unsigned, uint8_t> bytes;
    std::vector<int> rows;     // rows in the order the lookups yield them; -1 none
    std::vector<unsigned> ports;
};

// Several bits are set at once and worked off one by one. Chip errors come before link errors and,
// among link errors, later bytes before earlier ones. Within a chip byte the lowest bit goes first
// (0x81 gives row 31, then 24), within a link byte the highest, which is the lowest port (0x41
// gives port 1, then 7).
TEST_F(SwitchTable, LookupOrderAcrossBytesAndBits)
{
    const LookupCase cases[] = {
        {"link sync on port 2", {{12, 0x20}}, {6}, {2}},
        {"two chip bits, lowest first", {{30, 0x81}}, {31, 24}, {0, 0}},
        {"chip error before link error", {{31, 0x10}, {8, 0x01}}, {35, 2}, {0, 7}},
        {"last register first, lowest port first", {{6, 0x80}, {29, 0x41}}, {23, 23, 0}, {1, 7, 0}},
        {"only b[33]: no row", {{33, 0x01}}, {-1}, {0}},
        {"b[32] bits 1-0 name nothing, the link error still counts", {{32, 0x03}, {10, 0x04}}, {4}, {5}},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        SwChipAttn_MSG* m = recovrig::attention(1, c.bytes, 9);
        SwitchError e;
        int r = e.createSwitchError(m, timeval{1, 0});
        for (size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_EQ(r, c.rows[i]) << "lookup " << i;
            // Without a row there is no port or bit to work on, so the case ends here once the
            // policy is seen to be NOISE.
            if (r < 0) {
                EXPECT_EQ(e.pol, NOISE);
                break;
            }
            EXPECT_EQ(e.errLoc.port, c.ports[i]);
            // The bit has to be cleared before the next lookup, which would otherwise find the
            // same row again.
            e.clearErrorBit();
            r = e.errorTableLookup();
        }
        delete m;
    }
}

// The id for row 6 on port 2: log type 0x20, sec 5 and pos 2 + 2*8 = 18 = 0x12. Byte b[12] is the
// third of the four bytes in its register, so its 0x20 shows up in getSEC() as 0x00002000.
TEST_F(SwitchTable, LinkSyncOnPortTwoGivesItsIdAndMasks)
{
    SwChipAttn_MSG* m = recovrig::attention(1, {{12, 0x20}}, 5);
    SwitchError e;
    ASSERT_EQ(e.createSwitchError(m, timeval{1, 0}), 6);
    EXPECT_EQ(e.getPortMask(), 0x20);
    EXPECT_EQ(e.getChipMask(), 0x02);
    EXPECT_EQ(e.eventID, 0xBB200512u);
    EXPECT_EQ(e.getSEC(), 0x00002000u);
    EXPECT_EQ(e.getSequenceNum(), 5);
    EXPECT_EQ(e.getTOD(), 0x77u);
    delete m;
}

// Each refusal must return -1 and leave its own log line, since the return value alone doesn't
// tell the reasons apart.
TEST_F(SwitchTable, RejectedAttentions)
{
    struct Case {
        const char* what;
        uint32_t fill;   // every SEC register
        bool badLoc;
        const char* line;
    } cases[] = {
        {"no SEC bit", 0, false, "Received an async with no SEC bits set."},
        {"powered-off switch", 0xFFFFFFFF, false, "Received an async from a powered off Switch!!"},
        {"empty location", 0x01, true, "Invalid Location ID in SwChipAttn_MSG."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwChipAttn_MSG* m = recovrig::attention(1, {}, 1, 1, 0xFFFFFFFF);
        // The attention holds the SEC bits twice, as registers and as bytes. Seven registers of
        // four bytes match b[6] to b[33], so both forms are overwritten.
        for (unsigned i = 1; i <= 7; ++i) m->regs[i].value = c.fill;
        for (unsigned b = 6; b < 34; ++b) m->attn.b[b] = uint8_t(c.fill);
        // This case has error bits set, so it is the location that gets refused and not an empty
        // register.
        if (c.badLoc) m->hw.loc = loc_id_t();
        SwitchError e;
        EXPECT_EQ(e.createSwitchError(m, timeval{1, 0}), -1);
        EXPECT_NE(logText().find(c.line), std::string::npos);
        delete m;
    }
    // A message of another type, even with a valid location, is refused with the same text as a
    // NULL one.
    Tkr_MSG other;
    other.hw.loc = recovrig::chipLoc(0);
    SwitchError e;
    EXPECT_EQ(e.createSwitchError(&other, timeval{1, 0}), -1);
    EXPECT_NE(logText().find("Received NULL SwChipAttn_MSG from TKR_Comm."), std::string::npos);
}

}  // namespace
