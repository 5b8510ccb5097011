// Multicast-table values per topology, chip level and switch number.

#include <gtest/gtest.h>

#include <vector>

#include "RtMlt.h"

namespace {

// Each call builds its own generator, so no table carries over between cases. The entries are
// generated before the lookup, and since v starts empty, an empty result means the lookup added
// nothing for that switch number.
std::vector<unsigned> valuesOf(Topology_t t, unsigned short swt)
{
    MltGeneration g(t);
    g.generateMltEntries();
    std::vector<unsigned> v;
    g.getMltEntry(swt, v);
    return v;
}

// The arguments name positions, not sizes: low fills indexes 0 to 3 and high 4 to 7. TOP_256
// switches 7 and 8 hold the same two words with the halves exchanged.
std::vector<unsigned> split(unsigned low, unsigned high)
{
    return {low, low, low, low, high, high, high, high};
}

TEST(MltValues, PerTopologyAndSwitchNumber)
{
    struct Case {
        Topology_t t;
        unsigned short swt;
        std::vector<unsigned> values;
    } cases[] = {
        {TOP_16, 1, split(0x80000878, 0x8000FF80)},
        {TOP_32, 2, split(0x8010FC78, 0x8000FF80)},
        {TOP_48, 3, split(0x8010FD78, 0x8000FF80)},
        {TOP_64, 2, std::vector<unsigned>(8, 0x801F0000)},
        {TOP_64, 3, split(0x8010F780, 0x8000FF80)},
        {TOP_128, 3, std::vector<unsigned>(8, 0x801F8F80)},
        {TOP_128, 6, split(0x8010F780, 0x8000FF80)},
        {TOP_256, 7, split(0x8010AF80, 0x80000FD0)},
        {TOP_256, 8, split(0x80000FD0, 0x8010AF80)},
        {TOP_256, 9, split(0x8010F500, 0x8000FF80)},
        {TOP_256, 13, split(0x8010F280, 0x8000FF80)},
        {TOP_256, 17, split(0x8010F500, 0x8000FF80)},
        {TOP_256, 24, split(0x8010F280, 0x8000FF80)},
        {TOP_256, 25, {0x8000FF80, 0x8000FF80, 0x8000FF80, 0x8000FF80}},
        {TOP_512, 15, {0x8010FF80, 0x8010FF80, 0x8010FF80, 0x80000FF8, 0x8010FF80, 0x8010FF80, 0x8010FF80,
                       0x8010FF80}},
        {TOP_512, 16, {0x8010FF80, 0x8010FF80, 0x8010FF80, 0x8010FF80, 0x80000FF8, 0x8010FF80, 0x8010FF80,
                       0x8010FF80}},
        {TOP_512, 17, split(0x8010FC00, 0x80008F80)},
        {TOP_512, 20, split(0x8010F900, 0x80004F80)},
        {TOP_512, 23, split(0x8010FC00, 0x80001F80)},
        {TOP_512, 25, split(0x8010FC00, 0x80008F80)},
        {TOP_512, 33, split(0x8010FA00, 0x80008F80)},
        {TOP_512, 48, split(0x8010F880, 0x80001F80)},
        {TOP_512, 49, {}},
        {TOP_0, 1, {}},
    };
    // Whole vectors are compared, so length and order count too: TOP_512 switches 15 and 16 differ
    // only in whether 0x80000FF8 sits at index 3 or 4.
    for (const Case& c : cases)
        EXPECT_EQ(valuesOf(c.t, c.swt), c.values) << "topology " << c.t << " switch " << c.swt;
}

TEST(MltValues, EveryNumberedBoardGetsEightValues)
{
    // last is the highest switch number that yields eight values; in the table above, TOP_256
    // switch 25 yields four and TOP_512 switch 49 none.
    struct Range {
        Topology_t t;
        unsigned short last;
    } ranges[] = {{TOP_16, 1}, {TOP_32, 2}, {TOP_48, 3}, {TOP_64, 6}, {TOP_128, 12}, {TOP_256, 24}, {TOP_512, 48}};
    for (const Range& r : ranges)
        for (unsigned short s = 1; s <= r.last; ++s) EXPECT_EQ(valuesOf(r.t, s).size(), 8u) << r.t << " " << s;
}

TEST(MltValues, AppendsWithoutClearing)
{
    MltGeneration g(TOP_128);
    g.generateMltEntries();
    std::vector<unsigned> v;
    g.getMltEntry(6, v);
    g.getMltEntry(6, v);
    // Must stop the test on failure, because the next line forms v.begin() + 8.
    ASSERT_EQ(v.size(), 16u);
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 8, v.begin() + 8));
    // Three entries against 12 switch numbers, so they are not kept one per switch.
    EXPECT_EQ(g.mlt_entry.size(), 3u);
}

}  // namespace
