// The 676-row adapter error table: block layout, the counts of every
// attention class and policy, unique signatures, the rows that differ from
// their neighbours, and the event ids.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "AdapterError.h"

namespace {

// Checks the static adapter error table as data: nothing is decoded here, the tests index rows
// directly and compare their fields. A row's position follows from its macro block and bit, so the
// layout test comes first and its block starts (0, 67, 134, 201, 268, 335, 405, 472, 539, 606) are
// what the other tests build their row numbers on. Inserting or dropping a row shifts the ones
// after it and breaks those numbers. The last test covers the lookups from a macro number to its
// name and register base.
const AdaptTable& T = AdapterError::errTable;

TEST(AdapterTable, LayoutSignaturesAndCounts)
{
    // Fatal on a wrong size, because the loops below index T without a bounds check.
    ASSERT_EQ(T.size(), 676u);
    const uint8_t macros[10] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xA0, 0xB0, 0xC0, 0xD0};
    unsigned row = 0;
    // Rebuilds the expected bit order of each block: 64 + 2 + 1 = 67 rows, and 70 for macro 0x60,
    // whose three extra bits sit before the closing 255.
    for (uint8_t m : macros) {
        std::vector<uint32_t> bits;
        for (uint32_t b = 0; b < 64; ++b) bits.push_back(b);
        bits.push_back(128);
        bits.push_back(129);
        if (m == 0x60) {
            bits.push_back(144);
            bits.push_back(145);
            bits.push_back(224);
        }
        bits.push_back(255);
        for (uint32_t b : bits) {
            ASSERT_EQ(T[row].errMacro, m) << row;
            ASSERT_EQ(T[row].bit, b) << row;
            ++row;
        }
    }
    // Nine blocks of 67 plus one of 70 give 673, so the last three rows stand outside the macro
    // blocks.
    EXPECT_EQ(row, 673u);
    EXPECT_EQ(T[673].bit, 208u);
    EXPECT_EQ(T[674].bit, 224u);
    EXPECT_EQ(T[675].bit, 225u);

    std::set<uint32_t> sigs;
    std::map<attnType, int> attn;
    std::map<policy, int> pol;
    for (const AdaptErr& r : T) {
        // The signature packs macro and bit: macro 0x60 with bit 43 gives 0x0060002B. Bit numbers
        // repeat from block to block, so the macro half is what keeps signatures apart.
        EXPECT_EQ(r.PRDsig, uint32_t(r.errMacro) << 16 | r.bit);
        EXPECT_TRUE(sigs.insert(r.PRDsig).second) << std::hex << r.PRDsig;
        EXPECT_NE(std::string(r.name), "");
        ++attn[r.attn];
        ++pol[r.pol];
    }
    // These six counts add up to 676, so no row can carry another attention class. Changing a
    // row's class moves two of them.
    EXPECT_EQ(attn[MASK], 251);
    EXPECT_EQ(attn[MP_FATAL], 200);
    EXPECT_EQ(attn[CHECKSTOP], 102);
    EXPECT_EQ(attn[RECOVERABLE], 92);
    EXPECT_EQ(attn[ATTN], 30);
    EXPECT_EQ(attn[RECOVERABLE_SA], 1);
    // The eight policy counts also add up to 676, which leaves no row with a policy outside this
    // list.
    EXPECT_EQ(pol[HARDWARE], 344);
    EXPECT_EQ(pol[IGNORE], 216);
    EXPECT_EQ(pol[uCODE], 36);
    EXPECT_EQ(pol[SOFTWARE], 25);
    EXPECT_EQ(pol[LOGIC_ERROR], 21);
    EXPECT_EQ(pol[LOG_ONCE], 20);
    EXPECT_EQ(pol[NOISE], 12);
    EXPECT_EQ(pol[LINK_DOWN], 2);
}

TEST(AdapterTable, EventIdsAndLogTypes)
{
    for (unsigned i = 0; i < T.size(); ++i) {
        const AdaptErr& r = T[i];
        // For log types 0x30 and 0x40 the event id is computed from the row: type 0x40, macro
        // 0x30, bit 40 gives 0xBB403028. Rows of other log types are not held to this formula.
        if ((r.logType == 0x30 || r.logType == 0x40) && i != 378) {
            EXPECT_EQ(r.eventID, 0xBB000000u | r.logType << 16 | uint32_t(r.errMacro) << 8 | r.bit) << i;
        }
    }
    // Row 378 is bit 43 of macro 0x60 (335 + 43). The formula would give 0xBB30602B, but the row
    // keeps 0xBB6000FF, hence its exclusion above.
    EXPECT_EQ(T[378].logType, 0x30u);
    EXPECT_EQ(T[378].eventID, 0xBB6000FFu);
    EXPECT_STREQ(T[378].name, "Path Table (Non-Split Mode) No Path");
    EXPECT_EQ(T[606 + 7].eventID, 0xBB40D007u);
    EXPECT_EQ(T[606 + 32].eventID, 0xBB40D020u);
}

struct Pick {
    unsigned row;
    const char* name;
    attnType attn;
    policy pol;
    // Log threshold and interval, then hot threshold and interval. The rows below fill them by
    // position, so their order matters.
    unsigned logT, logI, hotT, hotI;
    uint32_t eventID;
    riserRefcode rr;
};

// Rows that stand out from their profile or block.
const Pick kPicks[] = {
    {0, "Parity error on a packet from the VZ bus", RECOVERABLE, NOISE, 1, 1, 10, 5, 0xBB600030, NA_RCR},
    {66, "Error trying to Access Register via SCOM", ATTN, HARDWARE, 5, 1440, 5, 1440, 0xBB6000A0, NA_RCR},
    {133, "Error trying to Access Register via SCOM", ATTN, HARDWARE, 1, 1, 5, 1440, 0xBB6000A0, NA_RCR},
    {86, "TOD Parity Error", MP_FATAL, HARDWARE, 1, 1, 1, 1, 0xBB600020, RISERCARD},
    {98, "Send MAC Intf hang detect", RECOVERABLE, HARDWARE, 5, 1440, 5, 1440, 0xBB600030, NA_RCR},
    {165, "Send MAC Intf hang detect", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB600030, NA_RCR},
    {134 + 18, "FTM6 Lookup Table Hang", MASK, HARDWARE, 1, 1, 1, 1, 0xBB6000FF, NA_RCR},
    {134 + 40, "Bad Echo received (no head or tail signal)", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB403028, RISERCARD},
    {134 + 52, "Recv unconsumed route", RECOVERABLE, SOFTWARE, 1, 1, 1, 1, 0xBB303034, NA_RCR},
    {268 + 13, "MAC0 Virtual Lane 7 State Machine Error", MP_FATAL, HARDWARE, 1, 1, 1, 1, 0xBB600020, RISERCARD},
    {268 + 26, "Virtual Lane 6 Arbiter Control Parity Error", MP_FATAL, HARDWARE, 1, 1, 1, 1, 0xBB600020, RISERCARD},
    {335 + 16, "TOD Master Rec Error", RECOVERABLE, HARDWARE, 1, 1, 50, 1440, 0xBB306010, NA_RCR},
    {335 + 17, "No 75MHz Oscillator", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB306011, NA_RCR},
    {335 + 38, "Path Table (Non-Split Mode) Route2 Parity Error", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB306026, NA_RCR},
    {335 + 68, "No 75MHz oscillator (redrive)", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB3060E0, NA_RCR},
    {606 + 7, "Link Sync Fail", RECOVERABLE, LINK_DOWN, 1, 1, 9, 60, 0xBB40D007, RISERCARD},
    {606 + 39, "Link Sync Fail", RECOVERABLE, LINK_DOWN, 1, 1, 9, 60, 0xBB40D027, NA_RCR},
    {606 + 33, "LCRC Threshold Error", RECOVERABLE, NOISE, 1, 1, 10, 5, 0xBB40D021, NA_RCR},
    {606 + 50, "Parity Error on Data", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB600050, NA_RCR},
    {606 + 18, "Parity Error on Data", RECOVERABLE, HARDWARE, 1, 1, 5, 1440, 0xBB600058, RISERCARD},
    {606 + 58, "Hang Detected Error 1", MASK, IGNORE, 1, 1, 1, 1, 0xBB40D03A, NA_RCR},
    {606 + 63, "MAC LEM parity error", CHECKSTOP, HARDWARE, 1, 1, 1, 1, 0xBB600010, ALL_CEC_RISERCARDS},
    {673, "Non-SMA Detected Recovered or Special Attention and SMA implicated", RECOVERABLE_SA, HARDWARE, 1, 1, 25, 1440, 0xBB6000D0, NA_RCR},
    {674, "Non-SMA Detected Checkstop and SMA implicated", CHECKSTOP, HARDWARE, 1, 1, 1, 1, 0xBB6000E0, ALL_CEC_RISERCARDS},
    {675, "Non-SMA Detected Checkstop and SMA not implicated", CHECKSTOP, HARDWARE, 1, 1, 1, 1, 0xBB6000E8, ALL_CEC_RISERCARDS},
};

TEST(AdapterTable, RowsThatDifferFromTheirProfile)
{
    for (const Pick& p : kPicks) {
        // Puts the row number into a failure message, since the checks below are shared by all
        // picks.
        SCOPED_TRACE(p.row);
        const AdaptErr& r = T[p.row];
        EXPECT_STREQ(r.name, p.name);
        EXPECT_EQ(r.attn, p.attn);
        EXPECT_EQ(r.pol, p.pol);
        EXPECT_EQ(r.logThresh, p.logT);
        EXPECT_EQ(r.logIntvl, p.logI);
        EXPECT_EQ(r.hotThresh, p.hotT);
        EXPECT_EQ(r.hotIntvl, p.hotI);
        EXPECT_EQ(r.eventID, p.eventID);
        EXPECT_EQ(r.riserRefCode, p.rr);
    }
    // The FTM6 block's callout difference at bit 16.
    EXPECT_EQ(T[67 + 16].f, SW_uCODE);
    // Same bit 16 as the check above, one block later: macro 0x30 instead of 0x20, with a
    // different callout.
    EXPECT_EQ(T[134 + 16].f, uCODE_SSW_FRU);
    EXPECT_EQ(T[134 + 16].m, uCODE_SSW_MRU);
}

TEST(AdapterTable, MacroNamesAndBases)
{
    EXPECT_STREQ(lemName(0x60), "FAST");
    EXPECT_STREQ(lemName(0xFF), "N/A");
    // An unknown macro gives an empty name, while 0xFF has the name "N/A". Both differ from a null
    // pointer, which would fail the string comparison.
    EXPECT_STREQ(lemName(0x70), "");
    EXPECT_EQ(lemBase(0xA0), 0x22C000u);
    EXPECT_EQ(lemBase(0xD0), 0x2F000u);
    EXPECT_EQ(lemBase(0xFF), 0u);
    // 0x11 lies next to the valid 0x10 but gets base 0: the macro number must match exactly, not
    // just in its upper digit.
    EXPECT_EQ(lemBase(0x11), 0u);
}

}  // namespace
