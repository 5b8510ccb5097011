/*
 * Checks how logical positions become location codes: cage numbers translated by frame type-model,
 * riser numbers, and the full codes for switches, adapters and whole cages. `physicalCage` and
 * `riseritoa` work on their arguments alone. `cageTranslation` and `createLocCode` read the store,
 * so those tests fill a private one first. `createLocCode` also looks at the global `opts`, which
 * the tests reset before calling it.
 */
#include <gtest/gtest.h>

#include "LocCode.h"
#include "VpdFixture.h"

using namespace vpdfix;

TEST(CageTranslation, TablesByFrameTypeModel)
{
    // The mapping is a lookup, not a formula: for 5310-B5M cage 31 is 3 while cage 30 has no
    // place. Two logical cages may share a physical one, as 3 and 5 do for 5310-A2K. Unknown types
    // and cages give -1.
    struct Case {
        const char* tm;
        int logical, physical;
    } cases[] = {
        {"5310-A2K", 0, 18}, {"5310-A2K", 3, 1},  {"5310-A2K", 5, 1},  {"5310-A2K", 9, 19},
        {"5310-A2K", 10, -1}, {"5310-A2K", -1, -1}, {"5310-B5M", 0, -1}, {"5310-B5M", 8, 14},
        {"5310-B5M", 15, 31}, {"5310-B5M", 16, 32}, {"5310-B5M", 17, 1},  {"5310-B5M", 19, 5},
        {"5310-B5M", 21, 9},  {"5310-B5M", 23, 13}, {"5310-B5M", 25, 19}, {"5310-B5M", 27, 23},
        {"5310-B5M", 29, 27}, {"5310-B5M", 31, 3},  {"5310-B5M", 30, -1}, {"5310-B5M", 32, -1},
        {"9119-595", 1, -1},  {"", 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(physicalCage(c.tm, c.logical), c.physical) << c.tm << " cage " << c.logical;
}

TEST(CageTranslation, ReadsTheFramePowerRecord)
{
    lumotest::TempRoot root;
    fillStore();
    int physical = 0;
    EXPECT_EQ(cageTranslation(3, 9, physical), 0);
    EXPECT_EQ(physical, 19);
    EXPECT_EQ(cageTranslation(4, 5, physical), 0);
    EXPECT_EQ(physical, 1);
    // The return value stays 0 without a power record, so callers have to test `physical` for -1.
    EXPECT_EQ(cageTranslation(7, 1, physical), 0);  // no power record
    EXPECT_EQ(physical, -1);
}

TEST(LocCode, RiserNumbersAndJacks)
{
    // Numbers outside 1 to 16 give an empty text rather than an error, which leaves a bare "C" or
    // "T" in a location code.
    EXPECT_EQ(riseritoa(0), "");
    EXPECT_EQ(riseritoa(1), "1");
    EXPECT_EQ(riseritoa(16), "16");
    EXPECT_EQ(riseritoa(17), "");
}

TEST(LocCode, SwitchAdapterAndFrameCodes)
{
    lumotest::TempRoot root;
    fillStore();
    // Options left by an earlier test in this process would change the codes.
    opts = TagsiftOptions();
    struct Case {
        loc_id_t loc;
        int port, format;
        // Parts that cannot be resolved are left blank and the rest of the code is kept: port 5
        // has no jack, so the text ends in "-T". A switch location with frame 0 and uid 0 gives no
        // code at all.
        const char* code;
    } cases[] = {
        {loc(NSB, 3, 9, 0), 0, LOC_NUMERIC, "U3.19-P1-C9-T1"},
        {loc(NSB, 3, 9, 0), 3, LOC_NUMERIC, "U3.19-P1-C10-T2"},
        {loc(ISB, 3, 9, 4), 2, LOC_NUMERIC, "U3.19-P1-C16-T1"},
        {loc(NSB, 3, 9, 3), 5, LOC_NUMERIC, "U3.19-P1-C1-T"},
        {loc(NSB, 3, 9, 0), 0, LOC_TYPEMODEL, "U5310.B5M.0000001-P1-C9-T1"},
        {loc(NSB, 0, 0, 2), 1, LOC_TYPEMODEL, ""},
        {loc(NSB, 0, 0, 2), 1, LOC_NUMERIC, ""},
        {loc(NSB, 3, 9, 0), 0, 7, "U-P1-C9-T1"},
        {loc(NSB, 3, 9, 9), 0, LOC_NUMERIC, "U3.19-P1-C-T1"},  // no riser for chip 9
        {loc(NSB, 8, 1, 0), 0, LOC_TYPEMODEL, "U.-P1-C9-T1"},   // no switch record
        {loc(SMA, 5, 2, 7), 0, LOC_TYPEMODEL, "U9125-F2A.0000555-P1-H4-Q"},
        {loc(SMA, 4, 2, 4), 0, LOC_NUMERIC, "U4.5-P1-H1-Q1"},
        {loc(SMA, 4, 2, 3), 0, LOC_NUMERIC, "U4.5-P1-H4-Q4"},
        {loc(SMA, 3, 2, 1), 0, LOC_NUMERIC, "U3.1-P1-H1-Q2"},
        {loc(SMA, 3, 2, 2), 0, LOC_NUMERIC, "U3.1-P1-H4-Q"},
        {loc(SMA, 9, 1, 9), 0, LOC_NUMERIC, "U9.-1-P1-H-Q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(createLocCode(c.loc, c.port, c.format), c.code)
            << "type " << c.loc.type << " frame " << c.loc.frame << " chip " << c.loc.chip;
}

TEST(LocCode, FrameAndCageOnlyFromThePhysicalQuery)
{
    lumotest::TempRoot root;
    fillStore();
    opts = TagsiftOptions();
    opts.frame = 3;
    opts.cage = 9;
    // Type 15, chip 15 and port -1 ask for the cage alone. Logical cage 9 of frame 3 becomes 19.
    EXPECT_EQ(createLocCode(loc(15, 3, 9, 15), -1, LOC_NUMERIC), "U3.19");
    // A port without chip and device type is half a request, and so is the lone chip below.
    EXPECT_EQ(createLocCode(loc(15, 3, 9, 15), 2, LOC_NUMERIC), "error");
    opts.chip = 2;
    EXPECT_EQ(createLocCode(loc(15, 3, 9, 15), -1, LOC_NUMERIC), "error");
    // `opts` outlives this test, so the frame and cage must not stay behind.
    opts = TagsiftOptions();
}

TEST(LocCode, StoreThatCannotBeOpenedEndsWithThree)
{
    lumotest::TempRoot root;  // no tables
    // The call bypasses `tagsiftMain`, which would turn the exception into an exit code, so the
    // test catches it itself.
    try {
        createLocCode(loc(NSB, 3, 9, 0), 0, LOC_NUMERIC);
        FAIL() << "no exit";
    } catch (const TagsiftExit& e) {
        EXPECT_EQ(e.code, 3);
    }
}
