// The route manager's database wrappers: the defaults and rules it adds to
// the library calls.

#include <gtest/gtest.h>

#include <vector>

#include "RouteDB.h"
#include "RouteFabric.h"

namespace {

using rtfab::Layout;

// A TOP_16 fabric of two planes and the places the neighbour lookups are
// asked about.
struct PairFabric {
    PairFabric()
    {
        rtfab::FabricShape shape;
        shape.topology = TOP_16;
        shape.planes = 2;
        rtfab::build(shape);
        a5.chip = 5;
        a5.plane = 0;
        dev.createSMAEntries(a5);  // a chip the database has no pair link for
        dev.getDevType(sw);
        dev.getNetworkPlane(sw);
        dev.getDevType(lone);
    }
    DeviceDB dev;
    loc_id_t a5 = Layout::adapter(0, 2);  // chip 4 plane 0, made chip 5
    loc_id_t sw = Layout::chip(0, 1, 4);
    loc_id_t a0 = Layout::adapter(0, 0);
    loc_id_t lone = Layout::chip(0, 1, 0);  // port 0 has no cable on TOP_16
};

TEST(RouteDB, NeighboursWithThePairRuleAndNetworkless)
{
    PairFabric fab;
    const loc_id_t a5 = fab.a5, sw = fab.sw, a0 = fab.a0, lone = fab.lone;
    DBaccess db;
    struct Case {
        const char* what;
        loc_id_t loc;
        unsigned port;
        int rc;
        loc_id_t next;
        unsigned next_port;
    };
    loc_id_t partner = a5;
    partner.chip = 4;
    partner.plane = 1;
    loc_id_t none;
    none.type = NO_DEVICE_TYPE;
    none.frame = 0;
    const Case cases[] = {
        {"adapter port 0", a0, 0, 0, sw, 0},
        {"adapter pair by the rule (port as the library left it)", a5, 1, 0, partner, 0},
        {"switch port with no cable", lone, 0, 0, none, 15},
    };
    for (const Case& c : cases) {
        loc_id_t next;
        unsigned np = 99;
        EXPECT_EQ(db.getNeighbor(c.loc, c.port, next, np), c.rc) << c.what;
        EXPECT_EQ(next.word(), c.next.word()) << c.what << std::hex << " " << next.word();
        EXPECT_EQ(np, c.next_port) << c.what;
    }
    loc_id_t next;
    unsigned np;
    EXPECT_EQ(db.getNeighbor(sw, 9, next, np), DB_NOT_FOUND);
}

// Inside a walk cache every answer is the library's, the far end of a
// missing link keeps the frame the caller left in it, and a repeated
// question costs no library call; once the scope ends the database is asked
// again and its changes are seen.
TEST(RouteDB, WalkCacheAnswersAsTheLibraryUntilItsScopeEnds)
{
    PairFabric fab;
    const loc_id_t a5 = fab.a5, sw = fab.sw, a0 = fab.a0, lone = fab.lone;
    DeviceDB& dev = fab.dev;
    const struct Q {
        loc_id_t loc;
        unsigned port;
        unsigned frameBefore;  // frame left in the far end before the call
    } qs[] = {{a0, 0, 0}, {a5, 1, 0}, {a5, 1, 7}, {lone, 0, 3}, {lone, 0, 5}, {sw, 9, 2}, {sw, 9, 6}, {sw, 0, 0}};
    // Every answer, as one line of numbers.
    auto ask = [&](DBaccess& db) {
        std::vector<uint32_t> v;
        for (const Q& q : qs) {
            loc_id_t next;
            next.frame = q.frameBefore;
            unsigned np = 99;
            v.push_back(uint32_t(db.getNeighbor(q.loc, q.port, next, np)));
            v.push_back(next.word());
            v.push_back(np);
            v.push_back(uint32_t(db.getLinkStatus(q.loc, q.port)));
            unsigned short scn = 1, ep = 1;
            v.push_back(uint32_t(db.getEP(q.loc, scn, ep)));
            v.push_back(scn);
            v.push_back(ep);
        }
        return v;
    };
    DBaccess plain, walks;
    const std::vector<uint32_t> want = ask(plain);
    {
        DBaccess::WalkCache cache(walks);
        EXPECT_EQ(ask(walks), want);
        const unsigned long long first = walks.calls;
        EXPECT_EQ(ask(walks), want);
        EXPECT_EQ(walks.calls, first);
        EXPECT_LT(first, plain.calls);
    }
    dev.setStatus(a0, 0, NO_SIGNAL);
    EXPECT_EQ(walks.getLinkStatus(a0, 0), int(NO_SIGNAL));
    {
        DBaccess::WalkCache cache(walks);
        EXPECT_EQ(walks.getLinkStatus(a0, 0), int(NO_SIGNAL));
    }
}

TEST(RouteDB, EndpointsRouteStatesAndBoards)
{
    rtfab::FabricShape shape;
    shape.topology = TOP_16;
    rtfab::build(shape);
    DBaccess db;
    DeviceDB dev;
    unsigned short scn = 1, ep = 1;
    loc_id_t unknown = Layout::adapter(0, 3);
    unknown.uid = 99;
    EXPECT_LT(db.getEP(unknown, scn, ep), 0);
    EXPECT_EQ(scn, 0xFFFF);
    EXPECT_EQ(ep, 0xFFFF);
    EXPECT_EQ(db.getEP(Layout::adapter(0, 6), scn, ep), 0);
    EXPECT_EQ(scn, 6);
    EXPECT_EQ(ep, 6);

    // Chips 1 and 6 of one CEC with valid route tables.
    loc_id_t cec;
    cec.frame = 30;
    cec.uid = 1;
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t a = cec;
        a.chip = c;
        a.type = SMA;
        dev.createSMAEntries(a);
        dev.setRouteTableValid(a, c == 1 || c == 6 ? unsigned(IDEAL_APPLIED) : 0u);
    }
    std::vector<unsigned> smas;
    EXPECT_EQ(db.getRouteValidperCec(cec, smas), 2);
    EXPECT_EQ(smas, (std::vector<unsigned>{1, 6}));

    loc_id_t c0 = Layout::chip(0, 1, 0), c7 = Layout::chip(0, 1, 7), other = Layout::chip(0, 1, 0);
    other.uid = 2;
    EXPECT_EQ(db.sameNSB(c0, c7), 0);
    EXPECT_EQ(db.sameNSB(c0, other), 1);
    EXPECT_EQ(db.numNets(), 1);
    EXPECT_EQ(db.numPlanes(1), 1);
    EXPECT_EQ(db.getTopology(0), 16);
    EXPECT_EQ(db.getTopology(1), -1);
    std::list<loc_id_t> good;
    EXPECT_EQ(db.getGoodSMAList(1, good), 0);
    EXPECT_EQ(good.size(), 16u);
    loc_id_t at;
    EXPECT_EQ(db.getSMAloc(9, at), 0);
    EXPECT_EQ(at.word(), Layout::adapter(0, 9).word());
    EXPECT_EQ(db.getSMAloc(100, at), -1);
    EXPECT_EQ(db.getLinkStatus(Layout::adapter(0, 9), 0), int(INITIALIZED));
    EXPECT_EQ(db.getLinkStatus(Layout::adapter(0, 9), 7), 0);
}

// The adapter of an endpoint id follows the ids as they are given, taken
// back and deleted.
TEST(RouteDB, AdapterOfAnEndpointIdFollowsItsChanges)
{
    DeviceDB::clearAll();
    DeviceDB dev;
    DBaccess db;
    loc_id_t a = Layout::adapter(0, 0), b = Layout::adapter(0, 1);
    dev.createSMAEntries(a);
    dev.createSMAEntries(b);
    loc_id_t at;
    dev.setEPid(a, 9);
    ASSERT_EQ(db.getSMAloc(9, at), 0);
    EXPECT_EQ(at.word(), a.word());
    dev.setEPid(a, 10);
    EXPECT_EQ(db.getSMAloc(9, at), -1);
    ASSERT_EQ(db.getSMAloc(10, at), 0);
    EXPECT_EQ(at.word(), a.word());
    dev.setEPid(b, 9);
    ASSERT_EQ(db.getSMAloc(9, at), 0);
    EXPECT_EQ(at.word(), b.word());
    dev.deleteRecords(b);
    EXPECT_EQ(db.getSMAloc(9, at), -1);
    dev.createSMAEntries(b);  // a new device starts without an id
    EXPECT_EQ(db.getSMAloc(9, at), -1);
}

}  // namespace
