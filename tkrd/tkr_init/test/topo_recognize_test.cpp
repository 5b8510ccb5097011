// Topology recognition on fabrics built directly in the device database:
// planes, the board map, board types and the statuses miswire detection
// leaves; the standard wiring itself; network identification.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TestSupport.h"
#include "TopoFabric.h"
#include "TopoLabels.h"

using namespace topotest;

namespace {

struct LinkState {
    unsigned cage, chip, port;
    status_t status;
};
struct ExpNbr {
    unsigned cage, chip, port;        // the link
    unsigned ecage, echip, eport;     // its expected far end
};

struct Case {
    std::string name;
    std::function<void(DeviceDB&)> build;
    int isb, nsb;                          // the hypothesis recognition ends with
    std::map<unsigned, int> logicalOf;     // cage -> switch number
    std::vector<LinkState> statuses;
    std::vector<ExpNbr> expected;
    int noNbrExpected = 0;                 // links left NO_NBR_EXPECTED
    bool perfect = false;                  // every board identified with 16
};

std::map<unsigned, int> identity(const Plane& pl)
{
    std::map<unsigned, int> m;
    for (int k : pl.makeOrder) m[pl.cageOf[k]] = k;
    return m;
}

Plane ring(std::vector<int> order)
{
    Plane pl;
    pl.nsb = static_cast<int>(order.size());
    pl.cageOf = {0, 101, 102, 103};
    pl.cageOf.resize(pl.nsb + 1);
    pl.makeOrder = order;
    return pl;
}

// Exchanges the far ends of a:pa and b:pb (both cabled).
void swapCables(DeviceDB& db, loc_id_t a, unsigned pa, loc_id_t b, unsigned pb)
{
    loc_id_t fa, fb;
    unsigned qa = 0, qb = 0;
    db.getNeighbor(a, pa, fa, qa);
    db.getNeighbor(b, pb, fb, qb);
    db.linkNeighbors(a, pa, fb, qb);
    db.linkNeighbors(b, pb, fa, qa);
}

int countStatus(DeviceDB& db, status_t st)
{
    std::list<LinkTblEntry> links;
    db.ListLinkTblEntry(links);
    int n = 0;
    for (const auto& l : links)
        if (l.status == st) ++n;
    return n;
}

std::vector<Case> cases()
{
    std::vector<Case> v;
    auto standard = [&v](const std::string& name, const Plane& pl) {
        Case c;
        c.name = name;
        c.build = [pl](DeviceDB& db) { makePlane(db, pl); };
        c.isb = pl.isb;
        c.nsb = pl.nsb;
        c.logicalOf = identity(pl);
        c.perfect = pl.isb > 0;
        v.push_back(c);
    };
    standard("OneBoard", ring({1}));
    standard("TwoBoards", ring({1, 2}));
    standard("ThreeBoardRing", ring({1, 2, 3}));
    // Board 1's ports 0 and 1 lead to the third board found: 2 and 3 swap.
    standard("ThreeBoardRingReversed", ring({1, 3, 2}));
    standard("FourPlusTwo", shuffledPlane(2, 4));
    standard("EightPlusFour", shuffledPlane(4, 8));
    standard("SixteenPlusEight", shuffledPlane(8, 16));
    standard("ThirtyTwoPlusSixteen", shuffledPlane(16, 32));

    {
        // NSB 3 chip 0: the cables of ports 0 and 2 exchanged at the NSB end.
        // The ISB ends, the NSB ends and the ports they should have reached
        // are all MISWIRED.
        Plane pl = shuffledPlane(2, 4);
        Case c;
        c.name = "Miswire";
        c.build = [pl](DeviceDB& db) {
            makePlane(db, pl);
            swapCables(db, chipAt(pl.cageOf[3], 0), 0, chipAt(pl.cageOf[3], 0), 2);
        };
        c.isb = 2;
        c.nsb = 4;
        c.logicalOf = identity(pl);
        unsigned nsb3 = pl.cageOf[3], isb1 = pl.cageOf[1];
        c.statuses = {{nsb3, 0, 0, MISWIRED}, {nsb3, 0, 2, MISWIRED}, {isb1, 6, 2, MISWIRED}, {isb1, 0, 2, MISWIRED},
                      {nsb3, 1, 0, UNKNOWN}};
        c.expected = {{isb1, 6, 2, nsb3, 0, 0}, {nsb3, 0, 0, isb1, 6, 2}, {isb1, 0, 2, nsb3, 0, 2}};
        v.push_back(c);
    }
    {
        // A wrap plug on board 1 chip 2 port 3; board 2's end stays empty.
        Plane pl = ring({1, 2});
        Case c;
        c.name = "WrapPlug";
        c.build = [pl](DeviceDB& db) {
            makePlane(db, pl);
            db.setNeighbor(chipAt(102, 2), 3, loc_id_t(), 0);
            db.linkNeighbors(chipAt(101, 2), 3, chipAt(101, 2), 3);
        };
        c.isb = 0;
        c.nsb = 2;
        c.logicalOf = identity(pl);
        c.statuses = {{101, 2, 3, WRAPPED}, {101, 2, 2, UNKNOWN}, {102, 2, 3, UNKNOWN}};
        c.expected = {{101, 2, 3, 102, 2, 3}, {101, 4, 5, 101, 1, 4}};
        v.push_back(c);
    }
    {
        // 4+2 without NSB 4: the ISB ports meant for it expect no neighbour.
        Plane pl = shuffledPlane(2, 4);
        pl.makeOrder.erase(std::find(pl.makeOrder.begin(), pl.makeOrder.end(), 6));
        Case c;
        c.name = "FourPlusTwoMissingNsb";
        c.build = [pl](DeviceDB& db) { makePlane(db, pl); };
        c.isb = 2;
        c.nsb = 4;
        c.logicalOf = identity(pl);
        c.noNbrExpected = 16;
        v.push_back(c);
    }
    return v;
}

class TopoTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceDB::clearAll(); }
    void TearDown() override { DeviceDB::clearAll(); }
    lumotest::TempRoot root;
};

TEST_F(TopoTest, FabricTable)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        DeviceDB::clearAll();
        DeviceDB db;
        c.build(db);
        TKR_Init t;
        int planes = t.findConnectedComponents();
        ASSERT_EQ(planes, 1);
        ASSERT_EQ(t.sp_vector.size(), 1u);
        EXPECT_EQ(t.sp_vector[0].num_switch, static_cast<int>(c.logicalOf.size()));
        ASSERT_EQ(t.recognizeTopologies(planes), 0);
        EXPECT_EQ(t.ISB_count, c.isb);
        EXPECT_EQ(t.NSB_count, c.nsb);
        for (const auto& [cage, logical] : c.logicalOf) {
            loc_id_t l = chipAt(cage, 3);
            EXPECT_EQ(db.getSwitchNum(l), logical) << "cage " << cage;
            ASSERT_EQ(db.getDevType(l), 0);
            EXPECT_EQ(l.type, logical <= c.isb ? unsigned(ISB) : unsigned(NSB)) << "cage " << cage;
            LinkTblEntry e;
            ASSERT_EQ(db.getLinkEntry(chipAt(cage, 5), 6, e), 0);
            EXPECT_EQ(e.plane_id, 1);
        }
        if (c.perfect) {
            for (int b = 1; b <= c.isb + c.nsb; ++b) EXPECT_EQ(t.swch[b].check_val, 16u) << "board " << b;
        }
        for (const LinkState& s : c.statuses)
            EXPECT_EQ(db.getStatus(chipAt(s.cage, s.chip), s.port), s.status)
                << "f1-" << s.cage << " chip " << s.chip << " port " << s.port;
        for (const ExpNbr& x : c.expected) {
            loc_id_t n;
            unsigned np = 99;
            ASSERT_EQ(db.getExpNeighbor(chipAt(x.cage, x.chip), x.port, n, np), 0);
            EXPECT_TRUE(sameFrameCage(n, chipAt(x.ecage, 0)) && n.chip == x.echip && np == x.eport)
                << "f1-" << x.cage << " chip " << x.chip << " port " << x.port << " expects f" << n.frame << "-" << n.uid
                << " chip " << n.chip << " port " << np;
        }
        bool miswired = false;
        for (const LinkState& s : c.statuses) miswired = miswired || s.status == MISWIRED || s.status == WRAPPED;
        if (!miswired) {
            EXPECT_EQ(countStatus(db, MISWIRED), 0);
            EXPECT_EQ(countStatus(db, WRAPPED), 0);
        }
        EXPECT_EQ(countStatus(db, NO_NBR_EXPECTED), c.noNbrExpected);
        // One working network entry per plane, handed on to network identification.
        ASSERT_EQ(t.temp_network_list.size(), 1u);
        EXPECT_EQ(t.temp_network_list.front().logical.num_NSBs, unsigned(c.nsb));
        EXPECT_EQ(t.temp_network_list.front().physical.num_NSBs + t.temp_network_list.front().physical.num_ISBs,
                  c.logicalOf.size());
    }
}

// Every port of every ISB is the far end of exactly one NSB port, and the
// ring and pair wirings are symmetric: the three descriptions of a topology
// (wiring, ISB and NSB scores) agree when perfect cabling scores 16 above.
TEST(TopoWiring, EveryIsbPortTakenOnceAndRingsSymmetric)
{
    struct T {
        int isb, nsb;
    };
    for (T tp : std::vector<T>{{0, 2}, {0, 3}, {2, 4}, {4, 8}, {8, 16}, {16, 32}}) {
        SCOPED_TRACE(std::to_string(tp.nsb) + "+" + std::to_string(tp.isb));
        static board theo[49];
        standardWiring(tp.isb, tp.nsb, theo);
        std::map<std::tuple<int, int, int>, int> hits;
        for (int B = tp.isb + 1; B <= tp.isb + tp.nsb; ++B)
            for (int c = 0; c < 4; ++c)
                for (int p = 0; p < 4; ++p) {
                    const port_nbr& f = theo[B].chip[c].port[p];
                    ++hits[{f.nbr_bd, f.nbr_chip, f.nbr_port}];
                    const port_nbr& back = theo[f.nbr_bd].chip[f.nbr_chip].port[f.nbr_port];
                    EXPECT_EQ(back.nbr_bd, B);
                    EXPECT_EQ(back.nbr_chip, c);
                    EXPECT_EQ(back.nbr_port, p);
                    if (tp.isb > 0) {
                        EXPECT_LE(f.nbr_bd, tp.isb);
                    }
                }
        for (const auto& [end, n] : hits) EXPECT_EQ(n, 1);
        EXPECT_EQ(hits.size(), size_t(16 * tp.nsb));
    }
}

TEST(TopoLabels, SwitchAndAdapterLabels)
{
    EXPECT_EQ(getSwitchPort(0, 0), "C10-T1");
    EXPECT_EQ(getSwitchPort(0, 3), "C9-T2");
    EXPECT_EQ(getSwitchPort(7, 2), "C7-T1");
    EXPECT_EQ(getSwitchPort(3, 1), "C2-T2");
    EXPECT_EQ(getAdapterPort(0), "H1-Q3");
    EXPECT_EQ(getAdapterPort(3), "H4-Q4");
    EXPECT_EQ(getAdapterPort(6), "H4-Q1");
    EXPECT_TRUE(s2sPort(3, 0));
    EXPECT_TRUE(s2sPort(5, 4));
    EXPECT_FALSE(s2sPort(4, 3));
}

TEST_F(TopoTest, NoComponentsChangesNothing)
{
    DeviceDB db;
    makePlane(db, ring({1}));
    TKR_Init t;
    EXPECT_EQ(t.recognizeTopologies(0), 0);
    EXPECT_EQ(db.getSwitchNum(chipAt(101, 0)), 0);
    EXPECT_TRUE(t.temp_network_list.empty());
}

// A board cabled to a board of an existing plane joins that plane.
TEST_F(TopoTest, NewBoardJoinsOldPlane)
{
    DeviceDB db;
    makePlane(db, ring({1}));
    TKR_Init t;
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned p = 0; p < 8; ++p) db.setPlaneID(chipAt(101, c), p, 3);
    t.sp_vector.push_back({3, 1});
    t.curSwitch_list.push_back({1, 101, 3});
    db.createDeviceAndLinkEntries(1, 102, 0);
    db.linkNeighbors(chipAt(102, 1), 2, chipAt(101, 1), 2);
    EXPECT_EQ(t.findConnectedComponents(), 3);
    ASSERT_EQ(t.sp_vector.size(), 1u);
    EXPECT_EQ(t.sp_vector[0].num_switch, 2);
    LinkTblEntry e;
    ASSERT_EQ(db.getLinkEntry(chipAt(102, 6), 7, e), 0);
    EXPECT_EQ(e.plane_id, 3);
}

// Two unconnected boards are two planes, numbered in link-table order.
TEST_F(TopoTest, DisjointBoardsAreSeparatePlanes)
{
    DeviceDB db;
    db.createDeviceAndLinkEntries(1, 7, 0);
    db.createDeviceAndLinkEntries(1, 5, 0);
    TKR_Init t;
    int n = t.findConnectedComponents();
    EXPECT_EQ(n, 2);
    ASSERT_EQ(t.recognizeTopologies(n), 0);
    LinkTblEntry e;
    ASSERT_EQ(db.getLinkEntry(chipAt(7, 0), 0, e), 0);
    EXPECT_EQ(e.plane_id, 1);
    ASSERT_EQ(db.getLinkEntry(chipAt(5, 0), 0, e), 0);
    EXPECT_EQ(e.plane_id, 2);
    EXPECT_EQ(t.temp_network_list.size(), 2u);
}

// A plane that looks complete (6 boards, 4+2) but whose last ISB is not
// found recomputes the hypothesis as the first ISB missing would: the last
// ISB counts like any other.
TEST_F(TopoTest, MissingLastIsbRecomputes)
{
    static const int X[8] = {6, 7, 4, 5, 2, 3, 0, 1};
    TKR_Init t;
    t.initSwchArrays();
    t.ISB_count = 2;
    t.NSB_count = 4;
    t.bdCount = 6;
    t.buildTheo(6);
    for (int c = 4; c < 8; ++c)
        for (int p = 0; p < 4; ++p) t.swch[1].chip[c].port[p] = {3 + p, X[c], 0};
    t.idISBs(6);
    EXPECT_EQ(t.ISB_count, 4);
    EXPECT_EQ(t.NSB_count, 8);
    EXPECT_EQ(t.bdCount, 7);
}

// 49 boards in one plane fit no topology: recognition refuses the plane and
// sets the process on its exit road with an exit code of its own.
TEST_F(TopoTest, FortyNineBoardsEndTheDaemon)
{
    DeviceDB db;
    for (unsigned k = 1; k <= 49; ++k) db.createDeviceAndLinkEntries(1, k, 0);
    for (unsigned k = 1; k < 49; ++k) db.linkNeighbors(chipAt(k, 0), 0, chipAt(k + 1, 0), 1);
    TKR_Init t;
    int n = t.findConnectedComponents();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(t.sp_vector[0].num_switch, 49);
    EXPECT_LT(t.recognizeTopologies(n), 0);
    EXPECT_EQ(TKR_Glob::exitCode.load(), TKR_EXIT_BAD_TOPOLOGY);
    EXPECT_EQ(db.getSwitchNum(chipAt(1, 0)), 0);
    TKR_Glob::exitCode = 0;
}

}  // namespace
