// Network identification on fabrics built in the device database: the
// adapters' votes, pair separation, defaulting, networks and affinities,
// events 4036, and the adapter miswires found at its end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DeviceDB.h"
#include "TKR_Init.h"
#include "TestSupport.h"
#include "TopoFabric.h"

using namespace topotest;

namespace {

loc_id_t adapter(unsigned chip)
{
    loc_id_t l;
    l.frame = 10;
    l.uid = 1;
    l.chip = chip;
    l.type = SMA;
    return l;
}

// One board per plane in cages 101.. (made in that order: plane k is cage
// 100 + k), and the CEC's adapters, each cabled from port 0 to
// boardOf(chip) chip 4 + chip / 2, port chip % 2; boardOf 0 = unplugged.
void build(DeviceDB& db, int planes, const std::function<unsigned(unsigned)>& boardOf)
{
    for (int k = 1; k <= planes; ++k) db.createDeviceAndLinkEntries(1, 100 + k, 0);
    for (unsigned a = 0; a < 8; ++a) {
        db.createSMAEntries(adapter(a));
        unsigned b = boardOf(a);
        if (b != 0) db.linkNeighbors(adapter(a), 0, chipAt(b, 4 + a / 2), a % 2);
    }
}

int identify(TKR_Init& t)
{
    int n = t.findConnectedComponents();
    t.recognizeTopologies(n);
    return t.idNetworks(n);
}

std::vector<std::string> netTopoEvents(const lumotest::TempRoot& root)
{
    std::vector<std::string> v;
    for (const auto& l : lumotest::readLines(root.at("/var/lumo/log/notary.log")))
        if (l.find("QjSystemEventLog 4036 ") == 0) v.push_back(l);
    return v;
}

class NetworksTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceDB::clearAll(); }
    void TearDown() override { DeviceDB::clearAll(); }
    lumotest::TempRoot root;
    DeviceDB db;
    TKR_Init t;
};

// Even positions reach plane 1, odd ones plane 2: one network whose
// logical plane 0 is plane 1 and logical plane 1 is plane 2.
TEST_F(NetworksTest, OneNetworkOfTwoPlanes)
{
    build(db, 2, [](unsigned a) { return a % 2 == 0 ? 101u : 102u; });
    ASSERT_EQ(identify(t), 0);
    for (unsigned a = 0; a < 8; ++a) {
        EXPECT_EQ(t.winner[a], a % 2 == 0 ? 1u : 2u) << a;
        EXPECT_EQ(t.chipAffil[a].network, 1u) << a;
        EXPECT_EQ(t.chipAffil[a].plane, a % 2) << a;
    }
    EXPECT_EQ(netTopoEvents(root), (std::vector<std::string>{"QjSystemEventLog 4036 NetTopoInfo 1 0 1 0",
                                                              "QjSystemEventLog 4036 NetTopoInfo 1 1 1 0"}));
    std::vector<unsigned> ids;
    db.listNetworkIds(ids);
    EXPECT_EQ(ids, std::vector<unsigned>{1});
    EXPECT_TRUE(t.temp_network_list.empty());
    loc_id_t sw = chipAt(102, 5);
    ASSERT_EQ(db.getNetworkPlane(sw), 0);
    EXPECT_EQ(sw.network, 1u);
    EXPECT_EQ(sw.plane, 1u);

    // Identified again without a new recognition (the adapters brought in):
    // the events carry the network table's counts.
    ASSERT_EQ(t.idNetworks(2), 0);
    const std::vector<std::string> events = netTopoEvents(root);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], events[0]);
    EXPECT_EQ(events[3], events[1]);
}

// Every position votes for the only plane: each pair keeps it, one
// network of one plane.
TEST_F(NetworksTest, SinglePlane)
{
    build(db, 1, [](unsigned) { return 101u; });
    ASSERT_EQ(identify(t), 0);
    for (unsigned a = 0; a < 8; ++a) {
        EXPECT_EQ(t.winner[a], 1u) << a;
        EXPECT_EQ(t.chipAffil[a].network, 1u) << a;
        EXPECT_EQ(t.chipAffil[a].plane, 0u) << a;
    }
    EXPECT_EQ(netTopoEvents(root), std::vector<std::string>{"QjSystemEventLog 4036 NetTopoInfo 1 0 1 0"});
    loc_id_t sw = chipAt(101, 0);
    ASSERT_EQ(db.getNetworkPlane(sw), 0);
    EXPECT_EQ(sw.network, 1u);
    EXPECT_EQ(sw.plane, 0u);
}

// Position 3 has no adapter cabled: with two planes it takes the plane
// its partner did not.
TEST_F(NetworksTest, UnpluggedPositionIsDefaultedFromItsPartner)
{
    build(db, 2, [](unsigned a) { return a == 3 ? 0u : (a % 2 == 0 ? 101u : 102u); });
    ASSERT_EQ(identify(t), 0);
    EXPECT_EQ(t.winner[2], 1u);
    EXPECT_EQ(t.winner[3], 2u);
    EXPECT_EQ(t.chipAffil[3].plane, 1u);
}

TEST_F(NetworksTest, NoAdapterAttachedGivesMinusTwo)
{
    build(db, 1, [](unsigned) { return 0u; });
    EXPECT_EQ(identify(t), -2);
    EXPECT_TRUE(netTopoEvents(root).empty());
}

// Planes are numbered without bound; a vote for plane 9 is refused instead
// of counting past the table, and the position is defaulted.
TEST_F(NetworksTest, PlaneAboveEightIsRefused)
{
    build(db, 9, [](unsigned a) { return a == 0 ? 109u : 101u; });
    ASSERT_EQ(identify(t), 0);
    EXPECT_EQ(t.winner[0], 1u);
    EXPECT_EQ(t.winner[1], 1u);
    LinkTblEntry e;
    ASSERT_EQ(db.getLinkEntry(adapter(0), 0, e), 0);
    EXPECT_EQ(e.plane_id, 9);
}

// An adapter cabled to chip 1 port 0 of a 2-board plane (a switch-to-switch
// port): the adapter, its link and the switch port are MISWIRED.
TEST_F(NetworksTest, AdapterOnSwitchToSwitchPort)
{
    Plane pl;
    pl.nsb = 2;
    pl.cageOf = {0, 101, 102};
    pl.makeOrder = {1, 2};
    makePlane(db, pl);
    db.setNeighbor(chipAt(102, 1), 0, loc_id_t(), 0);
    for (unsigned a = 0; a < 2; ++a) db.createSMAEntries(adapter(a));
    db.linkNeighbors(adapter(0), 0, chipAt(101, 1), 0);
    db.linkNeighbors(adapter(1), 0, chipAt(101, 4), 1);
    ASSERT_EQ(identify(t), 0);
    EXPECT_EQ(db.getStatus(adapter(0), 0), MISWIRED);
    EXPECT_EQ(db.getStatus(adapter(0)), MISWIRED);
    EXPECT_EQ(db.getStatus(chipAt(101, 1), 0), MISWIRED);
    EXPECT_NE(db.getStatus(adapter(1), 0), MISWIRED);
    EXPECT_NE(db.getStatus(chipAt(101, 4), 1), MISWIRED);
}

}  // namespace
