// The route-group catalogue, the route words and their spread over the
// endpoints, per topology: the words every fabric's routes are made of.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "RtEndpoint.h"
#include "RtGroups.h"

namespace {

// Nibbles count from the most significant end: index 0 is the top four bits and 15 the lowest.
// Writing 0x1F at index 3 keeps only F, which turns 0x0123... into 0x012F... and leaves the
// neighbours alone.
TEST(RouteWords, NibblesAreSetAndReadInPlace)
{
    RouteWord w;
    w.route = 0x0123456789ABCDEFULL;
    EXPECT_EQ(w.getRouteNibble(0), 0u);
    EXPECT_EQ(w.getRouteNibble(15), 0xFu);
    w.setRouteNibble(3, 0x1F);  // only the low nibble
    EXPECT_EQ(w.route, 0x012F456789ABCDEFULL);
    w.setRouteNibble(16, 7);  // outside: unchanged
    EXPECT_EQ(w.route, 0x012F456789ABCDEFULL);
}

// The pmu flag changes the size only for TOP_512 among the cases here, from 341 to 85 groups.
// TOP_0 and a value outside the supported topologies give an empty catalogue rather than an error.
TEST(RouteGroups, CatalogueSizePerTopology)
{
    struct Case {
        Topology_t t;
        bool pmu;
        int groups;
    } cases[] = {
        {TOP_16, false, 5},   {TOP_32, false, 9},   {TOP_48, false, 13},  {TOP_64, false, 21},
        {TOP_128, false, 85}, {TOP_256, false, 341}, {TOP_512, false, 341}, {TOP_512, true, 85},
        {TOP_16, true, 5},    {TOP_256, true, 341}, {TOP_0, false, 0},     {Topology_t(5), false, 0},
    };
    for (const Case& c : cases) {
        ChipManager cm(c.t, c.pmu);
        EXPECT_EQ(cm.num_groups, c.groups) << "topology " << c.t << " pmu " << c.pmu;
        EXPECT_EQ(int(cm.ChipPathTbl.size()), c.groups);
    }
    ChipManager cm(TOP_16, false);
    // A refused group must leave the catalogue as it was, hence the second look at num_groups.
    EXPECT_EQ(cm.addRouteGroup(47), -1);
    EXPECT_EQ(cm.num_groups, 5);
}

// One source/destination pair: its group and nibble, and the catalogue
// word of a slot with the destination port stamped in.
struct GroupCase {
    Topology_t t;
    bool pmu;
    int src, dest;
    // The nibble is the position in the word where the destination port is stamped; the same
    // number comes back as the hop count.
    int group, nibble;
    // Selects one of the alternative words within the group.
    int slot;
    uint64_t word;
};

// Take 0 to 5 on TOP_16: group 2, nibble 3, port 5 % 4 = 1. Slot 0 gives 0x0451F..., whose nibble
// 3 is that 1, with an F right behind it. Slots 4, 8 and 12 differ only in nibble 1, which goes
// from 4 to 5, 6 and 7.
TEST(RouteGroups, GoldenWordsPerTopology)
{
    const GroupCase cases[] = {
        {TOP_16, false, 0, 0, 0, 1, 0, 0x00F0000000000000ULL},
        {TOP_16, true, 0, 0, 0, 1, 5, 0x00F0000000000000ULL},
        {TOP_16, false, 0, 5, 2, 3, 0, 0x0451F00000000000ULL},
        {TOP_16, false, 0, 5, 2, 3, 4, 0x0551F00000000000ULL},
        {TOP_16, false, 0, 5, 2, 3, 8, 0x0651F00000000000ULL},
        {TOP_16, false, 0, 5, 2, 3, 12, 0x0751F00000000000ULL},
        {TOP_32, false, 0, 16, 5, 4, 0, 0x04040F0000000000ULL},
        {TOP_32, false, 0, 31, 8, 4, 5, 0x05173F0000000000ULL},
        {TOP_48, false, 0, 36, 10, 4, 0, 0x04250F0000000000ULL},
        {TOP_48, false, 0, 16, 5, 4, 0, 0x04040F0000000000ULL},
        {TOP_64, false, 0, 17, 6, 5, 0, 0x040341F000000000ULL},
        {TOP_128, false, 21, 100, 43, 6, 9, 0x0617050F00000000ULL},
        {TOP_128, false, 0, 17, 6, 5, 0, 0x040341F000000000ULL},
        {TOP_256, false, 0, 128, 213, 7, 0, 0x04055240F0000000ULL},
        {TOP_256, true, 0, 128, 213, 7, 0, 0x04055240F0000000ULL},
        {TOP_512, false, 0, 70, 153, 7, 0, 0x04045252F0000000ULL},
        {TOP_512, false, 0, 300, 99, 6, 0, 0x0407070F00000000ULL},
        {TOP_512, true, 0, 70, 41, 7, 0, 0x04045252F0000000ULL},
        // Second half of a TOP_512 plane: quad 7 to quad 6 is 1T2_8T7's.
        {TOP_512, false, 448, 384 + 16 + 6, 149 + 4 * 1 + 1, 7, 0, 0x04045352F0000000ULL},
    };
    for (const GroupCase& c : cases) {
        ChipManager cm(c.t, c.pmu);
        SCOPED_TRACE(testing::Message() << "topology " << c.t << " pmu " << c.pmu << " " << c.src << "->" << c.dest);
        EXPECT_EQ(cm.findRouteGroup(c.src, c.dest), c.group);
        EXPECT_EQ(cm.findNibble(c.src, c.dest), c.nibble);
        // setRoute() does not look up the pair itself; it takes the group and nibble that
        // findRouteGroup() and findNibble() must have given, and the port as the destination
        // modulo 4.
        RouteWord w = cm.setRoute(c.slot, c.group, c.dest % 4, c.nibble);
        EXPECT_EQ(w.route, c.word) << std::hex << w.route;
        EXPECT_EQ(w.hop_count, c.nibble);
    }
    // The third hop of the XISB group of quad 4 is 11 - 4.
    ChipManager cm(TOP_512, false);
    // getRoute() returns the bare 64-bit word. Reading nibble 3 from it is sound before any port
    // is stamped, since this group takes its port at nibble 6.
    EXPECT_EQ(RouteWord::nibbleOf(cm.getRoute(99, 0), 3), 7u);
}

// The four alternatives an Endpoint stores for one destination.
struct SpreadCase {
    Topology_t t;
    bool pmu;
    int src, dest;
    // routes[k] is what the endpoint's table k must hold at index dest.
    uint64_t routes[4];
    int hops;
};

// The starting slot depends on the pair, so alternative 0 need not be slot 0: for 21 to 100 on
// TOP_128 it is the word that the golden table lists for slot 9. A destination equal to the source
// has the same word four times.
TEST(EndpointRoutes, SpreadOverTheGroupPerTopology)
{
    const SpreadCase cases[] = {
        {TOP_16, false, 0, 0, {0x00F0000000000000ULL, 0x00F0000000000000ULL, 0x00F0000000000000ULL, 0x00F0000000000000ULL}, 1},
        {TOP_16, false, 7, 13, {0x0471F00000000000ULL, 0x0571F00000000000ULL, 0x0671F00000000000ULL, 0x0771F00000000000ULL}, 3},
        {TOP_128, false, 21, 100, {0x0617050F00000000ULL, 0x0714050F00000000ULL, 0x0415050F00000000ULL, 0x0516050F00000000ULL}, 6},
        {TOP_256, false, 0, 128, {0x04055240F0000000ULL, 0x05044240F0000000ULL, 0x06044240F0000000ULL, 0x07055240F0000000ULL}, 7},
        // Quads 4-7 of TOP_512 spread over 12 slots though their groups
        // have 16 words.
        {TOP_512, false, 0, 300, {0x0407070F00000000ULL, 0x0437070F00000000ULL, 0x0527070F00000000ULL, 0x0617070F00000000ULL}, 6},
        {TOP_512, false, 0, 70, {0x04045252F0000000ULL, 0x04345252F0000000ULL, 0x05355252F0000000ULL, 0x07075252F0000000ULL}, 7},
    };
    for (const SpreadCase& c : cases) {
        ChipManager cm(c.t, c.pmu);
        auto e = std::make_unique<Endpoint>(c.t, c.src);
        // The catalogue must be of the endpoint's own topology, as the routes are picked from its
        // groups.
        e->generateEndpointRoutes(&cm);
        SCOPED_TRACE(testing::Message() << "topology " << c.t << " " << c.src << "->" << c.dest);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(e->routes(k)[c.dest].route, c.routes[k]) << "alternative " << k << std::hex << " "
                                                               << e->routes(k)[c.dest].route;
            EXPECT_EQ(e->routes(k)[c.dest].hop_count, c.hops);
        }
    }
}

// Endpoint numbers run on across planes, so src + N is the same position in plane 1. For TOP_16, N
// is 16 and endpoint 5 is paired with 21.
TEST(EndpointRoutes, SecondPlaneTwinHasTheSameRoutes)
{
    for (Topology_t t : {TOP_16, TOP_128, TOP_512}) {
        ChipManager cm(t, false);
        const int N = 16 * int(t);
        // The first endpoint, one inside the plane and the last; the modulo keeps 37 in range on
        // TOP_16, where it becomes 5.
        for (int src : {0, 37 % N, N - 1}) {
            auto a = std::make_unique<Endpoint>(t, src);
            auto b = std::make_unique<Endpoint>(t, src + N);
            a->generateEndpointRoutes(&cm);
            b->generateEndpointRoutes(&cm);
            EXPECT_EQ(b->ep_plane, 1);
            EXPECT_EQ(b->ep_board, a->ep_board);
            // The comparison runs to MAX_PLANE_EPS and not to N, so entries past the end of a
            // small plane must agree as well. ASSERT stops at the first difference instead of
            // reporting each one.
            for (int k = 0; k < 4; ++k)
                for (int d = 0; d < Endpoint::MAX_PLANE_EPS; ++d)
                    ASSERT_EQ(a->routes(k)[d].route, b->routes(k)[d].route) << t << " " << src << " " << d;
        }
    }
}

// With pmu set, TOP_512 has 85 groups, which reach destinations 0 to 255 from endpoint 0. Entries
// from 256 on must stay zero in word and hop count, which is how a missing route shows.
TEST(EndpointRoutes, QuenlorPmuQuadsBeyondTheCatalogueHaveNoRoute)
{
    ChipManager cm(TOP_512, true);
    auto e = std::make_unique<Endpoint>(TOP_512, 0);
    e->generateEndpointRoutes(&cm);
    for (int d = 0; d < 512; ++d)
        for (int k = 0; k < 4; ++k) {
            const RouteWord& w = e->routes(k)[d];
            if (d >= 256) {
                EXPECT_EQ(w.route, 0u) << d;
                EXPECT_EQ(w.hop_count, 0);
            } else {
                EXPECT_NE(w.route, 0u) << d;
            }
        }
    // A negative group gives a zero word rather than an access before the table.
    EXPECT_EQ(cm.setRoute(0, -1, 1, 3).route, 0u);
    // Groups run from 0 to 84 here, so 85 is the first index past the end.
    EXPECT_EQ(cm.getRoute(85, 0), 0u);
}

}  // namespace
