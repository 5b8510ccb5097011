/*
 * Exercises the DeviceDB tables of devices, links and networks, and the EP_map of adapter endpoint
 * ids, through their public calls. A typical test builds board or adapter entries first, because
 * setters on unknown locations answer DB_NOT_FOUND, then writes fields and reads them back by
 * lookup or listing. The tables are shared by all DeviceDB objects, so the fixture empties them
 * around each test. The dump tests rebuild the expected text from listed records with printf and
 * stream formatting and compare it with the written files. The last test runs readers against two
 * writers, each with its own DeviceDB over the same tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "TestLoc.h"
#include "TestSupport.h"

namespace {

using lumotest::TempRoot;

// Chip and type default to 0 and NSB, so a short call such as L(3, 2) names the first chip of a
// switch board. Adapter locations have to pass SMA explicitly.
loc_id_t L(unsigned frame, unsigned cage, unsigned chip = 0, unsigned type = NSB)
{
    return lumotest::testLoc(frame, cage, chip, type);
}

// The tables outlive the db member, since clearAll is static and a new fixture object alone would
// still see the entries of the test before. Clearing on both sides lets a test start empty
// whatever ran earlier in the process and leaves nothing behind for later ones.
class DeviceDBTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceDB::clearAll(); }
    void TearDown() override { DeviceDB::clearAll(); }
    DeviceDB db;
    EP_map ep;
};

TEST_F(DeviceDBTest, BoardEntriesHaveTheirDefaultsAndEveryPort)
{
    // One call makes the whole board: 8 chip entries and 8 ports on each, 8 * 8 = 64 link entries.
    // A repeat answers DB_EXISTS, and the sizes checked below show that it adds no second set.
    EXPECT_EQ(db.createDeviceAndLinkEntries(3, 2, 0), SUCCESS);
    EXPECT_EQ(db.createDeviceAndLinkEntries(3, 2, 0), DB_EXISTS);
    std::list<DeviceTblEntry> devs;
    std::list<LinkTblEntry> links;
    // ASSERT is used where later lines take front() or back(), because going on with an empty list
    // would be undefined behaviour instead of a clean test failure.
    ASSERT_EQ(db.ListDeviceTblEntry(devs), SUCCESS);
    ASSERT_EQ(db.ListLinkTblEntry(links), SUCCESS);
    EXPECT_EQ(devs.size(), 8u);
    ASSERT_EQ(links.size(), 64u);  // on-board ports 4-7 included
    const DeviceTblEntry& d = devs.front();
    EXPECT_EQ(d.status, UNKNOWN);
    // 4095 is the value of an endpoint id or scn that has not been assigned; the lookups further
    // down return the same number for "none".
    EXPECT_EQ(d.endpoint_id, 4095);
    EXPECT_EQ(d.chip_reporting_mask, 0xFFFFFFFFu);
    EXPECT_EQ(d.CSPscratch.scn, 4095);
    EXPECT_EQ(d.CSPscratch.epid, 4095);
    EXPECT_EQ(d.CSPscratch.network, 0);
    EXPECT_EQ(d.CSPscratch.valid, 0);
    EXPECT_EQ(d.switch_board, 0);
    // The list runs in ascending chip and port order, so its last record is chip 7, port 7.
    const LinkTblEntry& e = links.back();
    EXPECT_EQ(e.lnk_id.loc_id.chip, 7u);
    EXPECT_EQ(e.lnk_id.port, 7u);
    EXPECT_EQ(e.link_reporting_mask, 0xFFFFFFFFu);
    EXPECT_EQ(e.scn, 4095);
    EXPECT_EQ(e.status, UNKNOWN);
    EXPECT_EQ(e.no_nbr_exp_flag, 0);
    // A neighbour location whose word is 0 means that no neighbour has been recorded.
    EXPECT_EQ(e.neighbor_id.loc_id.word(), 0u);
}

// An empty table is reported as DB_NOT_FOUND, not as success with an empty list, so callers must
// expect that result before anything has been created.
TEST_F(DeviceDBTest, EmptyTablesListNothing)
{
    std::list<DeviceTblEntry> d;
    std::list<LinkTblEntry> l;
    std::list<NetworkTblEntry> n;
    EXPECT_EQ(db.ListDeviceTblEntry(d), DB_NOT_FOUND);
    EXPECT_EQ(db.ListLinkTblEntry(l), DB_NOT_FOUND);
    EXPECT_EQ(db.ListNetworkTblEntry(n), DB_NOT_FOUND);
    EXPECT_EQ(db.numNetworks(), 0);
    EXPECT_EQ(db.ListLinkTblEntry(l, SMA), DB_NOT_FOUND);

    // The links of one device type: found through the whole table's result.
    db.createDeviceAndLinkEntries(3, 2, NSB);
    // With switch links present the table is no longer empty, so asking for SMA links succeeds
    // with an empty list. DB_NOT_FOUND therefore speaks of the whole table and not of the
    // requested type.
    EXPECT_EQ(db.ListLinkTblEntry(l, SMA), SUCCESS);
    EXPECT_TRUE(l.empty());
    // Chip 5 is created before chip 2 on purpose: the expected list below starts with chip 2, so
    // order follows the location and not the time of creation. Each adapter has two link ends,
    // ports 0 and 1.
    db.createSMAEntries(L(9, 1, 5, SMA));
    db.createSMAEntries(L(9, 1, 2, SMA));
    ASSERT_EQ(db.ListLinkTblEntry(l, SMA), SUCCESS);
    std::vector<std::pair<unsigned, unsigned>> ends;
    for (const auto& e : l) ends.emplace_back(unsigned(e.lnk_id.loc_id.chip), e.lnk_id.port);
    EXPECT_EQ(ends, (std::vector<std::pair<unsigned, unsigned>>{{2, 0}, {2, 1}, {5, 0}, {5, 1}}));
}

// Existence and type queries, each against a known and an unknown device.
TEST_F(DeviceDBTest, ExistenceAndTypeResults)
{
    db.createDeviceAndLinkEntries(3, 2, ISB);
    db.createSMAEntries(L(9, 1, 5, SMA));
    struct Case {
        const char* what;
        int got;
        int want;
    };
    loc_id_t isb = L(3, 2, 4, NSB);  // type bits are not part of the key
    loc_id_t sma = L(9, 1, 5, NSB);
    loc_id_t none = L(3, 3, 0);
    // The rows depend on their order. Braced initialisers are evaluated left to right, so
    // DeviceChipExists(isb) has already corrected isb.type from NSB to ISB when the next row reads
    // it, and the same goes for sma. Moving a "type" row above its query would read the NSB that
    // was passed in.
    const Case cases[] = {
        {"DeviceExists known", db.DeviceExists(L(3, 2, 1)), SUCCESS},
        {"DeviceExists unknown", db.DeviceExists(none), DB_NOT_FOUND},
        {"DeviceExists frame cage known", db.DeviceExists(3, 2) != 0, 1},
        {"DeviceExists frame cage unknown", db.DeviceExists(3, 3), 0},
        {"DeviceChipExists known", db.DeviceChipExists(isb), SUCCESS},
        {"DeviceChipExists fills type", int(isb.type), ISB},
        {"DeviceChipExists adapter", db.DeviceChipExists(sma), SUCCESS},
        {"adapter type filled", int(sma.type), SMA},
        {"DeviceChipExists unknown", db.DeviceChipExists(none), DB_NOT_FOUND},
        {"DeviceLinkExists switch port 7", db.DeviceLinkExists(L(3, 2, 0), 7), SUCCESS},
        {"DeviceLinkExists adapter port 1", db.DeviceLinkExists(L(9, 1, 5), 1), SUCCESS},
        {"DeviceLinkExists adapter port 2", db.DeviceLinkExists(L(9, 1, 5), 2), DB_NOT_FOUND},
        {"DeviceLinkExists port 8", db.DeviceLinkExists(L(3, 2, 0), 8), DB_NOT_FOUND},
        {"createSMAEntries twice", db.createSMAEntries(L(9, 1, 5, SMA)), DB_EXISTS},
        {"board of a bad type", db.createDeviceAndLinkEntries(4, 1, SMA), ELEM_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // getDevType also corrects the type in its argument: t goes in as NSB and comes back as ISB,
    // the type the board was created with.
    loc_id_t t = L(3, 2, 6, NSB);
    EXPECT_EQ(db.getDevType(t), SUCCESS);
    EXPECT_EQ(t.type, unsigned(ISB));
    EXPECT_EQ(db.getDevType(none), DB_NOT_FOUND);
    std::list<loc_id_t> smas;
    EXPECT_EQ(db.ListLocationIDs(SMA, smas), SUCCESS);
    ASSERT_EQ(smas.size(), 1u);
    EXPECT_EQ(smas.front().chip, 5u);
}

// The chip field holds up to 15; a unit has chips 0-7 only.
TEST_F(DeviceDBTest, ChipsPastTheUnitAreNoDevice)
{
    db.createDeviceAndLinkEntries(3, 2, NSB);
    ASSERT_EQ(db.createSMAEntries(L(5, 1, 0, SMA)), SUCCESS);
    // Values 8 to 15 fit in the field, so they reach the table code as well-formed locations and
    // have to be refused there. Getters answer NO_STATUS, setters and deletes DB_NOT_FOUND.
    for (unsigned chip = 8; chip < 16; ++chip) {
        EXPECT_EQ(db.setStatus(L(3, 2, chip), TIMING), DB_NOT_FOUND) << chip;
        EXPECT_EQ(db.setStatuses(L(3, 2, chip), TIMING), DB_NOT_FOUND) << chip;
        EXPECT_EQ(db.setStatus(L(3, 2, chip), 1, TIMING), DB_NOT_FOUND) << chip;
        EXPECT_EQ(db.getStatus(L(3, 2, chip)), NO_STATUS) << chip;
        EXPECT_EQ(db.getStatus(L(3, 2, chip), 1), NO_STATUS) << chip;
        DeviceTblEntry d;
        EXPECT_EQ(db.getDeviceEntry(L(3, 2, chip), d), DB_NOT_FOUND) << chip;
        EXPECT_NE(db.createSMAEntries(L(5, 1, chip, SMA)), SUCCESS) << chip;
        EXPECT_EQ(db.deleteRecords(L(5, 1, chip, SMA)), DB_NOT_FOUND) << chip;
    }
    // The real chips must still be UNKNOWN. If chip 9 were cut down to 9 % 8 = 1, the TIMING
    // written above would show up here on chip 1.
    for (unsigned chip = 0; chip < 8; ++chip) {
        EXPECT_EQ(db.getStatus(L(3, 2, chip)), UNKNOWN) << chip;
        EXPECT_EQ(db.getStatus(L(3, 2, chip), 1), UNKNOWN) << chip;
    }
    DeviceTblEntry a;
    // The adapter on chip 0 has to survive the deletes for chips 8 to 15; a chip 8 wrapped round
    // to 0 would have removed it.
    EXPECT_EQ(db.getDeviceEntry(L(5, 1, 0, SMA), a), SUCCESS);
}

// Status setters work at four widths: one device, one link, a device with its links, and a whole
// board or frame. Each step checks one entry inside the range and one just outside it.
TEST_F(DeviceDBTest, StatusesOfDevicesLinksBoardsAndFrames)
{
    db.createDeviceAndLinkEntries(3, 2, NSB);
    db.createDeviceAndLinkEntries(3, 5, NSB);
    db.createDeviceAndLinkEntries(4, 2, NSB);
    // NO_STATUS means that there is no such entry, while UNKNOWN is the real status of an entry
    // nobody has reported on yet. Callers must not treat the two alike.
    EXPECT_EQ(db.getStatus(L(7, 7, 0)), NO_STATUS);
    EXPECT_EQ(db.getStatus(L(3, 2, 0), 9), NO_STATUS);
    EXPECT_EQ(db.setStatus(L(7, 7, 0), TIMING), DB_NOT_FOUND);
    EXPECT_EQ(db.setStatus(L(7, 7, 0), 1, TIMING), DB_NOT_FOUND);

    EXPECT_EQ(db.setStatus(L(3, 2, 1), POWERED_ON), SUCCESS);
    EXPECT_EQ(db.getStatus(L(3, 2, 1)), POWERED_ON);
    EXPECT_EQ(db.getStatus(L(3, 2, 1), 0), UNKNOWN);  // the device only
    EXPECT_EQ(db.setStatus(L(3, 2, 1), 3, TIMING), SUCCESS);
    EXPECT_EQ(db.getStatus(L(3, 2, 1), 3), TIMING);

    // setStatuses covers the device and its links, unlike setStatus above, which changed the
    // device and left its port 0 UNKNOWN. Chip 3 next to it stays as it was.
    EXPECT_EQ(db.setStatuses(L(3, 2, 2), INITIALIZED), SUCCESS);
    EXPECT_EQ(db.getStatus(L(3, 2, 2)), INITIALIZED);
    EXPECT_EQ(db.getStatus(L(3, 2, 2), 7), INITIALIZED);
    EXPECT_EQ(db.getStatus(L(3, 2, 3), 7), UNKNOWN);

    EXPECT_EQ(db.setStatuses(3, 5, POWERED_OFF), SUCCESS);
    EXPECT_EQ(db.getStatus(L(3, 5, 7), 6), POWERED_OFF);
    EXPECT_EQ(db.getStatus(L(3, 2, 7)), UNKNOWN);
    EXPECT_EQ(db.setStatuses(9, 9, POWERED_OFF), DB_NOT_FOUND);

    // Both boards of frame 3 change, cages 2 and 5, including the one just set to POWERED_OFF.
    // Frame 4 keeps its status although its board has cage number 2 as well.
    EXPECT_EQ(db.setFrameStatuses(3, UNREACHABLE_ON_SERVICE_NETWORK, 0), SUCCESS);
    EXPECT_EQ(db.getStatus(L(3, 2, 0), 0), UNREACHABLE_ON_SERVICE_NETWORK);
    EXPECT_EQ(db.getStatus(L(3, 5, 4)), UNREACHABLE_ON_SERVICE_NETWORK);
    EXPECT_EQ(db.getStatus(L(4, 2, 4)), UNKNOWN);
    EXPECT_EQ(db.setFrameStatuses(8, UNKNOWN, 0), DB_NOT_FOUND);

    // A listed record carries the status of the moment.
    std::list<LinkTblEntry> links;
    db.ListLinkTblEntry(links);
    EXPECT_EQ(links.front().status, UNREACHABLE_ON_SERVICE_NETWORK);
    EXPECT_STREQ(DeviceDB::statString(MISWIRED), "MISWIRED");
}

// A link holds the neighbour found and the neighbour expected as separate values. A miswire is a
// difference between the two, so the test fills both before it checks.
TEST_F(DeviceDBTest, NeighboursExpectedNeighboursAndMiswires)
{
    db.createDeviceAndLinkEntries(1, 1, NSB);
    db.createDeviceAndLinkEntries(1, 2, NSB);
    loc_id_t nbr;
    unsigned np = 99;
    // An existing link without a neighbour is a success with a zero location; only a missing link
    // gives DB_NOT_FOUND. Callers have to test the location word as well as the result.
    EXPECT_EQ(db.getNeighbor(L(1, 1, 0), 0, nbr, np), SUCCESS);
    EXPECT_EQ(nbr.word(), 0u);  // no neighbour recorded yet
    EXPECT_EQ(db.getNeighbor(L(5, 5, 0), 0, nbr, np), DB_NOT_FOUND);
    EXPECT_EQ(db.getExpNeighbor(L(5, 5, 0), 0, nbr, np), DB_NOT_FOUND);

    // One call records the connection at both ends, which the two lookups below confirm from
    // either side. It needs both link entries to exist, as the call with board 6, 6 shows.
    EXPECT_EQ(db.linkNeighbors(L(1, 1, 0), 1, L(1, 2, 3), 2), SUCCESS);
    EXPECT_EQ(db.getNeighbor(L(1, 1, 0), 1, nbr, np), SUCCESS);
    EXPECT_TRUE(nbr == L(1, 2, 3));
    EXPECT_EQ(np, 2u);
    EXPECT_EQ(db.getNeighbor(L(1, 2, 3), 2, nbr, np), SUCCESS);
    EXPECT_TRUE(nbr == L(1, 1, 0));
    EXPECT_EQ(db.linkNeighbors(L(1, 1, 0), 1, L(6, 6, 0), 2), DB_NOT_FOUND);

    // The far end comes back as the table holds it now.
    db.setTypeSwitch(1, 2, ISB, 1);
    db.getNeighbor(L(1, 1, 0), 1, nbr, np);
    EXPECT_EQ(nbr.type, unsigned(ISB));

    // Port 2 is set up to disagree, with chip 0 found and chip 1 expected, while port 1 gets an
    // expectation equal to what is already linked.
    EXPECT_EQ(db.setNeighbor(L(1, 1, 0), 2, L(1, 2, 0), 0), SUCCESS);
    EXPECT_EQ(db.setExpNeighbor(L(1, 1, 0), 2, L(1, 2, 1), 0), SUCCESS);
    EXPECT_EQ(db.setExpNeighbor(L(1, 1, 0), 1, L(1, 2, 3), 2), SUCCESS);
    EXPECT_EQ(db.getExpNeighbor(L(1, 1, 0), 2, nbr, np), SUCCESS);
    EXPECT_TRUE(nbr == L(1, 2, 1));
    // The chip in the argument only helps name the board: chip 5 is passed and the fault on chip
    // 0, port 2 is found. The check also marks that link MISWIRED, and board 1, 2 has nothing to
    // report.
    EXPECT_EQ(db.checkForSwitchMiswires(L(1, 1, 5)), MISWIRES_FOUND);
    EXPECT_EQ(db.getStatus(L(1, 1, 0), 2), MISWIRED);
    EXPECT_NE(db.getStatus(L(1, 1, 0), 1), MISWIRED);
    EXPECT_EQ(db.checkForSwitchMiswires(L(1, 2, 0)), SUCCESS);

    // The flag is set on links that have no expected neighbour: port 2 was given one and stays 0,
    // port 3 never was and becomes 1.
    EXPECT_EQ(db.setNoNbrExpectedFlag(), SUCCESS);
    LinkTblEntry e;
    db.getLinkEntry(L(1, 1, 0), 2, e);
    EXPECT_EQ(e.no_nbr_exp_flag, 0);
    db.getLinkEntry(L(1, 1, 0), 3, e);
    EXPECT_EQ(e.no_nbr_exp_flag, 1);
    EXPECT_EQ(db.getLinkEntry(L(1, 1, 0), 8, e), DB_NOT_FOUND);
}

TEST_F(DeviceDBTest, RisersReportingDiagnosticsAndMulticast)
{
    db.createDeviceAndLinkEntries(1, 1, NSB);
    EXPECT_EQ(db.getRiserType(L(1, 1, 0), 0), 0);
    EXPECT_EQ(db.setRiserType(L(1, 1, 0), 0, 0x80), SUCCESS);
    EXPECT_EQ(db.getRiserType(L(1, 1, 0), 0), 0x80);
    EXPECT_EQ(db.setRiserType(L(2, 1, 0), 0, 0x80), DB_NOT_FOUND);
    EXPECT_STREQ(DeviceDB::riserString(0x80), "LDC");
    // Slot of a chip port: chip 3 is served by slots 1 (ports 0-1) and 2.
    EXPECT_EQ(DeviceDB::getRiserId(3, 0), 2);
    EXPECT_EQ(DeviceDB::getRiserId(3, 3), 1);
    EXPECT_EQ(DeviceDB::getRiserId(4, 1), 16);
    // Chip 9 lies outside the board's 0 to 7, and the lookup answers 0 for it instead of failing.
    EXPECT_EQ(DeviceDB::getRiserId(9, 1), 0);

    EXPECT_EQ(db.updateChipReporting(L(1, 1, 2), 0x1234), SUCCESS);
    // The first constructor argument selects which ports take the mask. With 0x24 the value lands
    // on port 5 and leaves port 3 at its all-ones default, and 0x30 selects nothing and is
    // refused.
    zrk_register_t r(0x24, 0xABCD);
    EXPECT_EQ(db.updateLinkReporting(L(1, 1, 2), r), SUCCESS);
    zrk_register_t bad(0x30, 1);
    EXPECT_EQ(db.updateLinkReporting(L(1, 1, 2), bad), ELEM_NOT_FOUND);
    EXPECT_EQ(db.setSwitchDiagState(L(1, 1, 2), 1), SUCCESS);
    EXPECT_EQ(db.setMLTValid(L(1, 1, 2), MLT_APPLIED), SUCCESS);
    // The chip mask, diagnostic state and mltValid were written by separate calls to chip 2 and
    // are read back from one record, so a setter that overwrote its neighbours' fields would fail
    // here.
    DeviceTblEntry d;
    ASSERT_EQ(db.getDeviceEntry(L(1, 1, 2), d), SUCCESS);
    EXPECT_EQ(d.chip_reporting_mask, 0x1234u);
    EXPECT_EQ(d.diag_stat, 1);
    EXPECT_EQ(d.mltValid, MLT_APPLIED);
    LinkTblEntry e;
    db.getLinkEntry(L(1, 1, 2), 5, e);
    EXPECT_EQ(e.link_reporting_mask, 0xABCDu);
    db.getLinkEntry(L(1, 1, 2), 3, e);
    EXPECT_EQ(e.link_reporting_mask, 0xFFFFFFFFu);
    EXPECT_EQ(db.getDeviceEntry(L(1, 2, 2), d), DB_NOT_FOUND);
}

// Membership of a network is built up in order: plane ids on the chips, rows in the network table,
// then setNetworkPlane, after which getNetworkPlane succeeds for the chips.
TEST_F(DeviceDBTest, PlanesNetworksAndSwitchNumbers)
{
    db.createDeviceAndLinkEntries(1, 1, NSB);
    db.createDeviceAndLinkEntries(1, 2, NSB);
    loc_id_t l = L(1, 1, 4);
    // A known chip that has no network yet gives DB_NO_NETWORK, which is kept distinct from
    // DB_NOT_FOUND for a chip that is not in the table.
    EXPECT_EQ(db.getNetworkPlane(l), DB_NO_NETWORK);
    loc_id_t unknown = L(8, 8, 0);
    // The 5 is planted so that the check below can tell a field that was cleared on failure from
    // one that was left alone.
    unknown.network = 5;
    EXPECT_EQ(db.getNetworkPlane(unknown), DB_NOT_FOUND);
    EXPECT_EQ(unknown.network, 0u);

    // This overload returns the number itself, so an unset board reads as 0; the two-argument form
    // below returns a result code and can also report a missing board.
    EXPECT_EQ(db.getSwitchNum(L(1, 1, 0)), 0);
    EXPECT_EQ(db.setTypeSwitch(1, 1, NSB, 2), SUCCESS);
    unsigned short n = 0;
    EXPECT_EQ(db.getSwitchNum(L(1, 1, 7), n), SUCCESS);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(db.getSwitchNum(L(9, 1, 7), n), DB_NOT_FOUND);
    // The board number is copied to the link entries too, so setTypeSwitch has to reach the links
    // as well as the eight chips.
    LinkTblEntry e;
    db.getLinkEntry(L(1, 1, 7), 3, e);
    EXPECT_EQ(e.switch_board, 2);

    for (unsigned c = 0; c < 8; ++c) {
        db.setPlaneID(L(1, 1, c), 1);
        db.setPlaneID(L(1, 2, c), 2);
    }
    // With three arguments the middle one is a port and the plane id goes to that link; with two
    // it goes to the chip.
    EXPECT_EQ(db.setPlaneID(L(1, 1, 0), 0, 1), SUCCESS);
    EXPECT_EQ(db.setPlaneID(L(9, 1, 0), 1), DB_NOT_FOUND);

    // The fields run network id, number of planes, plane id, then the logical and physical counts
    // of ISBs, NSBs and endpoints.
    NetworkTblEntry ne{0, 2, 1, {0, 1, 16}, {0, 1, 0}};
    EXPECT_EQ(db.createNetworkEntry(ne), SUCCESS);
    std::list<NetworkTblEntry> work{{1, 2, 1, {0, 1, 16}, {0, 1, 0}}, {1, 2, 2, {0, 1, 16}, {0, 1, 0}}};
    // The refresh replaces the table. The row for network 0 made just before is gone afterwards:
    // two rows are listed below and 1 is the sole network id.
    EXPECT_EQ(db.refreshNetworkTable(work), SUCCESS);
    EXPECT_EQ(db.setNetworkPlane(2, 1, 2, 1, 32), SUCCESS);
    // The plane in a location counts from 0 while plane ids count from 1, so id 1 on board 1, 1
    // reads as plane 0 and id 2 on board 1, 2 as plane 1.
    EXPECT_EQ(db.getNetworkPlane(l), SUCCESS);
    EXPECT_EQ(l.network, 1u);
    EXPECT_EQ(l.plane, 0u);
    loc_id_t other = L(1, 2, 0);
    db.getNetworkPlane(other);
    EXPECT_EQ(other.plane, 1u);
    db.getLinkEntry(L(1, 2, 0), 0, e);
    EXPECT_EQ(e.lnk_id.loc_id.network, 1u);

    std::list<NetworkTblEntry> nets;
    ASSERT_EQ(db.ListNetworkTblEntry(nets), SUCCESS);
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_EQ(nets.front().logical.num_NSBs, 1u);
    EXPECT_EQ(db.numNetworks(), 1);
    std::vector<unsigned> ids;
    EXPECT_EQ(db.listNetworkIds(ids), SUCCESS);
    EXPECT_EQ(ids, std::vector<unsigned>{1});
    // The result is the list of plane ids in the network, not a count.
    EXPECT_EQ(db.numPlanes(1), (std::vector<unsigned>{1, 2}));
    topo_t t;
    EXPECT_EQ(db.GetLogicalTopo(1, 2, t), SUCCESS);
    EXPECT_EQ(t.num_endpoints, 16u);
    EXPECT_EQ(db.GetLogicalTopo(3, 0, t), DB_NOT_FOUND);
    // There is one count for each row of the network table, so two planes of 16 endpoints give two
    // elements and not a sum of 32.
    std::vector<int> eps;
    EXPECT_EQ(db.getLogicalEpCounts(eps), SUCCESS);
    EXPECT_EQ(eps, (std::vector<int>{16, 16}));
    EXPECT_EQ(db.clearNetworkTable(), SUCCESS);
    EXPECT_EQ(db.numNetworks(), 0);
}

// Follows one adapter through its life: creation, wiring, scn, scratchpad, endpoint id, route
// state, reset. The second adapter stays unwired and uninitialised for contrast and is the one
// deleted at the end.
TEST_F(DeviceDBTest, AdaptersScnsScratchpadsAndRouteState)
{
    db.createDeviceAndLinkEntries(1, 1, NSB);
    db.setTypeSwitch(1, 1, NSB, 2);
    loc_id_t a = L(5, 3, 2, SMA), b = L(5, 3, 3, SMA);
    db.createSMAEntries(a);
    db.createSMAEntries(b);
    db.linkNeighbors(L(1, 1, 6), 1, a, 0);
    EXPECT_EQ(db.getScn(a), 4095);
    // The scn is derived from the switch port an adapter is wired to, so boards need their numbers
    // and links their neighbours before this call. Adapter b has no neighbour and keeps 4095.
    EXPECT_EQ(db.setAllScns(), SUCCESS);
    // Board 2, chip 6, port 1: (2 - 1) * 16 + (6 - 4) * 4 + 1.
    EXPECT_EQ(db.getScn(a), 25);
    EXPECT_EQ(db.getScn(b), 4095);
    LinkTblEntry e;
    db.getLinkEntry(L(1, 1, 6), 1, e);
    EXPECT_EQ(e.scn, 25);

    std::vector<unsigned> chips;
    // Only frame and cage matter here: the location passed names chip 0, which has no adapter, and
    // chips 2 and 3 are returned.
    EXPECT_EQ(db.getSMAchips(L(5, 3, 0), chips), SUCCESS);
    EXPECT_EQ(chips, (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(db.getSMAchips(L(6, 3, 0), chips), DB_NOT_FOUND);
    std::list<lnk_id_t> ends;
    EXPECT_EQ(db.getCECsma(L(5, 3, 7), ends), SUCCESS);
    // Two adapters with two ports each make four link ends.
    EXPECT_EQ(ends.size(), 4u);

    SMAstate_t st;
    EXPECT_EQ(db.getScratchData(a, st), SUCCESS);
    // The scratchpad is separate from the computed scn: getScn already gives 25 for this adapter,
    // yet the scratchpad still holds its default until setScratchData writes it.
    EXPECT_EQ(st.scn, 4095);
    SMAstate_t nst;
    nst.scn = 25;
    nst.epid = 7;
    nst.network = 1;
    nst.valid = 1;
    EXPECT_EQ(db.setScratchData(a, nst), SUCCESS);
    db.getScratchData(a, st);
    EXPECT_EQ(st.epid, 7);
    EXPECT_EQ(db.setScratchData(L(6, 3, 0), nst), DB_NOT_FOUND);

    EXPECT_EQ(db.setEPid(a, 7), SUCCESS);
    loc_id_t found;
    // This is the reverse lookup, from endpoint id to adapter; an id that no adapter holds gives
    // DB_NOT_FOUND.
    EXPECT_EQ(db.getSMAloc(7, found), SUCCESS);
    EXPECT_TRUE(found == a);
    EXPECT_EQ(db.getSMAloc(8, found), DB_NOT_FOUND);

    EXPECT_EQ(db.getRouteTableValid(a), 0);
    // The type of the second argument selects the overload: TOP_16 is stored as a topology value,
    // IDEAL_UNKNOWN as a download state. Storing the unknown state takes the validity away again.
    EXPECT_EQ(db.setRouteTableValid(a, TOP_16), SUCCESS);
    EXPECT_EQ(db.getRouteTableValid(a), DB_RTVALID);
    EXPECT_EQ(db.setRouteTableValid(a, IDEAL_UNKNOWN), SUCCESS);
    EXPECT_EQ(db.getRouteTableValid(a), 0);
    EXPECT_EQ(db.getRouteTableValid(L(1, 1, 0)), 0);  // a switch chip's mask is no route state
    EXPECT_EQ(db.getPathTableValid(a), 0);
    db.setPathTableValid(a, IDEAL_APPLIED);
    EXPECT_EQ(db.getPathTableValid(a), DB_PATHVALID);
    std::vector<RouteTblStatus> rs{{3, 4, DELTAS_APPLIED}};
    EXPECT_EQ(db.setRouteDBStatus(a, rs), SUCCESS);
    std::list<RouteTblStatus> back;
    EXPECT_EQ(db.getRouteDBStatus(a, back), SUCCESS);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front().status, unsigned(DELTAS_APPLIED));
    EXPECT_EQ(db.getRouteDBStatus(L(6, 3, 0), back), DB_NOT_FOUND);

    // Adapter b was left UNKNOWN, so the single candidate shows that uninitialised adapters are
    // passed over.
    db.setStatus(a, INITIALIZED);
    unsigned ring[8] = {3, 2, 1, 0, 4, 5, 6, 7};
    std::list<loc_id_t> cand;
    db.getCandidateList(cand, ring);
    ASSERT_EQ(cand.size(), 1u);
    EXPECT_TRUE(cand.front() == a);

    // Reset keeps the entries and their wiring, drops the rest.
    EXPECT_EQ(db.resetSMAentries(a), SUCCESS);
    db.getScratchData(a, st);
    EXPECT_EQ(st.valid, 0);
    EXPECT_EQ(db.getStatus(a), UNKNOWN);
    loc_id_t nbr;
    unsigned np;
    db.getNeighbor(a, 0, nbr, np);
    EXPECT_TRUE(nbr == L(1, 1, 6));

    // With a port only that link end is removed. The device itself is still there, as the delete
    // without a port succeeds next and a further one finds nothing.
    EXPECT_EQ(db.deleteRecords(b, 1), SUCCESS);
    EXPECT_EQ(db.DeviceLinkExists(b, 1), DB_NOT_FOUND);
    EXPECT_EQ(db.deleteRecords(b), SUCCESS);
    EXPECT_EQ(db.DeviceChipExists(b), DB_NOT_FOUND);
    EXPECT_EQ(db.deleteRecords(b), DB_NOT_FOUND);
}

// The bring-up's topology value and the route manager's download state
// share one word on the service processor but answer different questions:
// TOP_48 and IDEAL_FAILED are both 3, and a failed download must not read
// as tables in place.
TEST_F(DeviceDBTest, RouteWordTopologyAndDownloadStateAreKeptApart)
{
    // Each row stores up to two values, topology first and state second, and then reads three
    // views of them: validity, topology, and the word both are written to.
    struct Case {
        const char* name;
        unsigned topology;       // 0: the bring-up stores nothing
        int state;               // -1: the route manager stores nothing
        int routeValid;          // getRouteTableValid
        unsigned topologyRead;   // getRouteTableTopology
        unsigned sharedWord;     // what the device-table dump shows
    };
    // Once a download state is stored it decides validity, and only without one does the topology
    // count. Take TOP_48 followed by IDEAL_PENDING: the topology still reads 3, the shared word
    // holds the later value 2, and the tables are not valid. The last row shows that a stored
    // unknown state also means not valid.
    const Case cases[] = {
        {"nothing stored", 0, -1, 0, 0, 0},
        {"flags read TOP_48, no download state yet", TOP_48, -1, DB_RTVALID, 3, 3},
        {"TOP_48 read, then the download failed", TOP_48, IDEAL_FAILED, 0, 3, 3},
        {"TOP_48 read, download pending", TOP_48, IDEAL_PENDING, 0, 3, 2},
        {"no flags, ideal tables applied", 0, IDEAL_APPLIED, DB_RTVALID, 0, 1},
        {"no flags, deltas applied", 0, DELTAS_APPLIED, DB_RTVALID, 0, 6},
        {"no flags, deltas failed", 0, DELTAS_FAILED, 0, 0, 5},
        {"TOP_16 read, state set back to unknown", TOP_16, IDEAL_UNKNOWN, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceDB::clearAll();
        loc_id_t a = L(8, 2, 3, SMA);
        ASSERT_EQ(db.createSMAEntries(a), SUCCESS);
        if (c.topology != 0) {
            EXPECT_EQ(db.setRouteTableValid(a, c.topology), SUCCESS);
        }
        // IDEAL_UNKNOWN is 0 and must really be stored, hence -1 and not 0 as the mark for no
        // call. The cast picks the overload that takes a download state.
        if (c.state >= 0) {
            EXPECT_EQ(db.setRouteTableValid(a, routeTblStatus(c.state)), SUCCESS);
        }
        EXPECT_EQ(db.getRouteTableValid(a), c.routeValid);
        EXPECT_EQ(db.getRouteTableTopology(a), c.topologyRead);
        std::list<DeviceTblEntry> devs;
        ASSERT_EQ(db.ListDeviceTblEntry(devs), SUCCESS);
        ASSERT_EQ(devs.size(), 1u);
        // For an adapter the chip_reporting_mask field carries the shared route word, and it
        // starts at 0, whereas a switch chip starts with all ones.
        EXPECT_EQ(devs.front().chip_reporting_mask, c.sharedWord);
    }
}

TEST_F(DeviceDBTest, AdapterNetworksActiveEndpointsAndSummary)
{
    db.createDeviceAndLinkEntries(1, 1, NSB);
    db.setTypeSwitch(1, 1, NSB, 1);
    loc_id_t a = L(5, 3, 0, SMA), b = L(5, 3, 1, SMA);
    db.createSMAEntries(a);
    db.createSMAEntries(b);
    // One entry per chip of the unit, indexed by chip number. Entry 1 gets plane 0 so that adapter
    // b ends up in a different plane from adapter a.
    loc_id_t affil[8];
    for (auto& x : affil) {
        x.network = 1;
        x.plane = 1;
    }
    affil[1].plane = 0;
    // Chip 0's location stands for the whole unit: adapter b on chip 1 is not named, yet it takes
    // its plane from affil[1].
    EXPECT_EQ(db.updateExpectedNwPlane({L(5, 3, 0)}, affil), SUCCESS);
    loc_id_t la = a, lb = b;
    db.getNetworkPlane(la);
    db.getNetworkPlane(lb);
    EXPECT_EQ(la.network, 1u);
    EXPECT_EQ(la.plane, 1u);
    EXPECT_EQ(lb.plane, 0u);
    db.setStatus(a, INITIALIZED);
    // Only adapter a is INITIALIZED, so network 1 counts one endpoint, and network 2 has none.
    EXPECT_EQ(db.ListActiveEndpoints(1), 1);
    EXPECT_EQ(db.ListActiveEndpoints(2), 0);
    db.setEPid(a, 0);
    std::list<loc_id_t> good;
    db.ListGoodSMAs(1, good);
    EXPECT_EQ(good.size(), 1u);

    // Chip 0 has four links to other boards, ports 0 to 3, and four on the board, ports 4 to 7,
    // which gives the two counts of 4 below. On chip 5 the low ports face adapters, so the fault
    // on port 2 counts in smaerr and the one on port 6 in onboarderr.
    db.setStatuses(L(1, 1, 0), INITIALIZED);
    db.setStatus(L(1, 1, 5), 2, MISWIRED);
    db.setStatus(L(1, 1, 5), 6, KNOWN_DISABLED);
    std::list<sw_sum> sums;
    // Starting at -1 shows that both totals are really written. The board's other 54 links are
    // still UNKNOWN and do not enter either total.
    int uninit = -1, mis = -1;
    EXPECT_EQ(db.SwitchSummary(sums, uninit, mis), SUCCESS);
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(uninit, 1);
    EXPECT_EQ(mis, 1);
    EXPECT_EQ(sums.front().s2sok, 4);
    EXPECT_EQ(sums.front().onboardok, 4);
    EXPECT_EQ(sums.front().smaerr, 1);
    EXPECT_EQ(sums.front().onboarderr, 1);
    std::list<lnk_id_t> bad;
    db.linkNeighbors(L(1, 1, 5), 2, a, 0);
    db.setNetworkPlane(1, 0, 0, 1, 16);
    db.ListBadLinks(1, bad);
    EXPECT_FALSE(bad.empty());
}

// An endpoint id is unique within a network and passes through being mapped, invalidated while
// still reserved, and finally removed. The steps build on one another, so their order matters.
TEST_F(DeviceDBTest, EndpointMap)
{
    // The adapter nonet keeps network 0, which the map treats as belonging to no network: nothing
    // is available to it and adding it fails.
    loc_id_t a = L(5, 3, 0, SMA), b = L(5, 3, 1, SMA), nonet = L(5, 3, 2, SMA);
    a.network = 1;
    b.network = 1;
    EXPECT_EQ(ep.isAvailableEPid(a, 10), 1);
    EXPECT_EQ(ep.isAvailableEPid(nonet, 10), 0);
    EXPECT_EQ(ep.addToMap(a, 10, 26), SUCCESS);
    EXPECT_EQ(ep.isAvailableEPid(a, 10), 1);  // its own id
    EXPECT_EQ(ep.isAvailableEPid(b, 10), 0);
    // The negative results name the reason: -2 for an id held by another adapter, -5 for an id
    // past the range, whose top is 511, and -1 for an adapter without a network.
    EXPECT_EQ(ep.addToMap(b, 10, 27), -2);
    EXPECT_EQ(ep.addToMap(b, 512, 27), -5);
    EXPECT_EQ(ep.addToMap(nonet, 3, 27), -1);
    // A wanted id that is free is returned as it is. When it is taken the answer here is 0, a free
    // id from the bottom, and not the next one up; network 0 gets 4095.
    EXPECT_EQ(ep.getAvailableEpid(1, 10), 0);
    EXPECT_EQ(ep.getAvailableEpid(1, 11), 11);
    EXPECT_EQ(ep.getAvailableEpid(0, 11), 4095);
    unsigned short scn = 0, id = 0;
    EXPECT_EQ(ep.getEPinfo(a, scn, id), SUCCESS);
    EXPECT_EQ(scn, 26);
    EXPECT_EQ(id, 10);
    EXPECT_NE(ep.getEPinfo(b, scn, id), SUCCESS);
    EXPECT_EQ(ep.getEPid(a), 10);
    EXPECT_EQ(ep.getEPid(b), 4095);
    loc_id_t back;
    EXPECT_EQ(ep.getLocid(10, back), SUCCESS);
    EXPECT_TRUE(back == a);
    EXPECT_EQ(ep.getLocid(11, back), DB_NOT_FOUND);

    // A new id for an adapter replaces its old one.
    EXPECT_EQ(ep.addToMap(a, 12, 26), SUCCESS);
    EXPECT_EQ(ep.getEPid(a), 12);
    EXPECT_EQ(ep.isAvailableEPid(b, 10), 1);

    EXPECT_EQ(ep.addInfoEntries(b, 3), SUCCESS);
    std::list<loc_id_t> locs;
    std::list<unsigned short> ids;
    ep.getLocID_EP(locs, ids);
    // Adapter b was added later but comes first: the two lists run in step, in ascending order of
    // endpoint id.
    EXPECT_EQ(ids, (std::list<unsigned short>{3, 12}));
    std::list<ep_map_t> m;
    // The result has one element for each location asked about, in the same order, and an adapter
    // that is not mapped appears with 4095 instead of being left out.
    ep.getEPmapping({a, nonet}, m);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.front().ep_id, 12);
    EXPECT_EQ(m.back().ep_id, 4095);

    EXPECT_TRUE(ep.isValid(1, 12));
    // Recording an scn also makes an entry valid again: scn 40 is stored and invalidated, then
    // storing 41 restores the entry.
    EXPECT_EQ(ep.setCurrentSCN(1, 12, 40), SUCCESS);
    EXPECT_EQ(ep.invalidateScn(1, 40), SUCCESS);
    EXPECT_FALSE(ep.isValid(1, 12));
    EXPECT_EQ(ep.setCurrentSCN(1, 12, 41), SUCCESS);
    EXPECT_TRUE(ep.isValid(1, 12));
    // invalidateLoc keeps the id reserved, so another adapter cannot take 12 while this one is
    // away. Only removeLoc gives it back.
    EXPECT_EQ(ep.invalidateLoc(a), SUCCESS);
    EXPECT_FALSE(ep.isValid(1, 12));
    EXPECT_EQ(ep.isAvailableEPid(b, 12), 0);  // still reserved
    EXPECT_EQ(ep.removeLoc(a), SUCCESS);
    EXPECT_EQ(ep.isAvailableEPid(b, 12), 1);
    EXPECT_EQ(ep.removeLoc(a), DB_NOT_FOUND);

    ep.setP1LowScn(16);
    EXPECT_EQ(DeviceDB::p1_low_scn.load(), 16);
    EXPECT_NE(ep.PrintEPmap().find("network 1 epid 3"), std::string::npos);
}

TEST_F(DeviceDBTest, DumpsAndTopologyAreWrittenUnderTheRoot)
{
    // While this object lives, absolute paths such as /var/lumo/log are created below a temporary
    // directory, and root.at gives the real path for reading them back.
    TempRoot root;
    db.createDeviceAndLinkEntries(1, 1, NSB);
    db.linkNeighbors(L(1, 1, 0), 4, L(1, 1, 4), 4);
    db.createNetworkEntry(NetworkTblEntry{1, 1, 1, {0, 1, 16}, {0, 1, 0}});
    ASSERT_EQ(db.dumpTable(LINK_TABLE, "/var/lumo/log/IDNWK.lnk_tab"), SUCCESS);
    ASSERT_EQ(db.dumpTable(DEVICE_TABLE, "/var/lumo/log/X.dev_tab"), SUCCESS);
    ASSERT_EQ(db.dumpTable(NETWORK_TABLE, "/var/lumo/log/X.net_tab"), SUCCESS);
    ASSERT_EQ(db.writeTopology(), SUCCESS);
    std::ifstream f(root.at("/var/lumo/log/IDNWK.lnk_tab"));
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("# LINK_TABLE\n", 0), 0u);
    // One line per link end after the two heads.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 64);
    EXPECT_NE(text.find("f1 c1 s0 4 -> "), std::string::npos);
    std::ifstream t(root.at("/var/lumo/log/topology.out"));
    std::stringstream ts;
    ts << t.rdbuf();
    EXPECT_NE(ts.str().find("link f1-1-0:4 -> SW f1-1-4:4"), std::string::npos);
    EXPECT_NE(db.dumpTable(LINK_TABLE, "/no/such/dir/x"), SUCCESS);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so a missing dump shows up as a failed
    // comparison in the caller.
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The dumps in the printf and stream forms they were first written in.
std::string locPrintf(const loc_id_t& l)
{
    // The longest form is 33 characters, as in "fffffff7 n7 p1 t15 f4095 c255 s15", well within
    // the buffer.
    char b[64];
    std::snprintf(b, sizeof b, "%08x n%u p%u t%u f%u c%u s%u", l.word(), unsigned(l.network), unsigned(l.plane),
                  unsigned(l.type), unsigned(l.frame), unsigned(l.uid), unsigned(l.chip));
    return b;
}

std::string devicePrintf(const std::list<DeviceTblEntry>& l)
{
    std::string out = "# DEVICE_TABLE\n# loc status switch_board endpoint_id plane_id reporting path_valid diag mlt "
                      "route_status scratch(scn epid network valid)\n";
    for (const auto& d : l) {
        char b[320];
        // snprintf cuts off a line that is too long instead of writing past the buffer, so a field
        // wider than planned would appear as a mismatch with the dump. The casts make the narrow
        // fields agree with %u and %d.
        std::snprintf(b, sizeof b, "%s %s(%d) %u %u %u %08x %u %u %u %u %u %u %u %u\n", locPrintf(d.loc_id).c_str(),
                      DeviceDB::statString(d.status), int(d.status), unsigned(d.switch_board), unsigned(d.endpoint_id),
                      unsigned(d.plane_id), d.chip_reporting_mask, d.PathTableValid, unsigned(d.diag_stat),
                      unsigned(d.mltValid), d.route_status, unsigned(d.CSPscratch.scn), unsigned(d.CSPscratch.epid),
                      unsigned(d.CSPscratch.network), unsigned(d.CSPscratch.valid));
        out += b;
    }
    return out;
}

std::string linkPrintf(const std::list<LinkTblEntry>& l)
{
    std::string out = "# LINK_TABLE\n# loc port -> neighbour port | expected port | status switch_board riser plane "
                      "reporting scn no_nbr_exp\n";
    for (const auto& e : l) {
        // Three locations of up to 33 characters and three ports of up to 10 digits take the bulk
        // of the line, which is why this buffer is larger than the one for devices.
        char b[400];
        std::snprintf(b, sizeof b, "%s %u -> %s %u | %s %u | %s(%d) %u %u %u %08x %u %u\n",
                      locPrintf(e.lnk_id.loc_id).c_str(), e.lnk_id.port, locPrintf(e.neighbor_id.loc_id).c_str(),
                      e.neighbor_id.port, locPrintf(e.exp_neighbor_id.loc_id).c_str(), e.exp_neighbor_id.port,
                      DeviceDB::statString(e.status), int(e.status), unsigned(e.switch_board), unsigned(e.riser_type),
                      unsigned(e.plane_id), e.link_reporting_mask, unsigned(e.scn), unsigned(e.no_nbr_exp_flag));
        out += b;
    }
    return out;
}

std::string networkPrintf(const std::list<NetworkTblEntry>& l)
{
    std::string out =
        "# NETWORK_TABLE\n# network num_planes plane_id logical(ISBs NSBs endpoints) physical(ISBs NSBs endpoints)\n";
    for (const auto& n : l) {
        char b[200];
        // Nine 32-bit values of at most 10 digits, 8 spaces and a newline come to 99 characters.
        std::snprintf(b, sizeof b, "%u %u %u %u %u %u %u %u %u\n", n.network_id, n.num_planes, n.plane_id,
                      n.logical.num_ISBs, n.logical.num_NSBs, n.logical.num_endpoints, n.physical.num_ISBs,
                      n.physical.num_NSBs, n.physical.num_endpoints);
        out += b;
    }
    return out;
}

std::string topologyStream(const std::list<DeviceTblEntry>& devs, const std::list<LinkTblEntry>& links,
                           const std::list<NetworkTblEntry>& nets)
{
    std::ostringstream os;
    os << "# topology\n";
    for (const auto& n : nets)
        os << "network " << n.network_id << " plane " << n.plane_id << " planes " << n.num_planes << " NSBs "
           << n.logical.num_NSBs << " ISBs " << n.logical.num_ISBs << " endpoints " << n.logical.num_endpoints << "\n";
    for (const auto& d : devs) {
        const loc_id_t& l = d.loc_id;
        // A board has eight chip entries but gets one line, so only chip 0 of an NSB or ISB is
        // written, and adapters are left out.
        if ((l.type != NSB && l.type != ISB) || l.chip != 0) continue;
        os << "board f" << l.frame << "-" << l.uid << " " << (l.type == ISB ? "ISB" : "NSB") << " " << d.switch_board
           << " network " << l.network << " plane " << l.plane << "\n";
    }
    for (const auto& e : links) {
        const loc_id_t& a = e.lnk_id.loc_id;
        loc_id_t b = e.neighbor_id.loc_id;
        // An unset neighbour may still carry the SMA type. The type is cleared in a copy before
        // the test for zero, so such a link is skipped, while b keeps its type for choosing
        // between SMA and SW below.
        loc_id_t bare = b;
        if (bare.type == SMA) bare.type = 0;
        if (bare.word() == 0) continue;
        char buf[200];
        std::snprintf(buf, sizeof buf, "link f%u-%u-%u:%u -> %s f%u-%u-%u:%u %s\n", unsigned(a.frame), unsigned(a.uid),
                      unsigned(a.chip), e.lnk_id.port, b.type == SMA ? "SMA" : "SW", unsigned(b.frame),
                      unsigned(b.uid), unsigned(b.chip), e.neighbor_id.port, DeviceDB::statString(e.status));
        os << buf;
    }
    return os.str();
}

std::string epMapPrintf(const std::list<loc_id_t>& locs, const std::list<unsigned short>& eps, EP_map& ep)
{
    std::string out = "EP map:\n";
    // The two lists are walked in step and only the end of the first is tested, so eps must be at
    // least as long as locs.
    auto e = eps.begin();
    for (auto l = locs.begin(); l != locs.end(); ++l, ++e) {
        unsigned short scn = 0, id = 0;
        ep.getEPinfo(*l, scn, id);
        char b[160];
        std::snprintf(b, sizeof b, "  network %u epid %u scn %u f%u-%u chip %u %s\n", unsigned(l->network),
                      unsigned(*e), unsigned(scn), unsigned(l->frame), unsigned(l->uid), unsigned(l->chip),
                      ep.isValid(l->network, *e) ? "valid" : "invalid");
        out += b;
    }
    return out;
}

// Every file the bring-up dumps, byte for byte as the printf and stream forms
// wrote them, over entries holding the widest values their fields take.
TEST_F(DeviceDBTest, DumpsMatchTheirPrintfFormsAtTheWidestValues)
{
    // The calls that follow load one switch chip, one adapter and one network row with the largest
    // values, next to ordinary entries, so that column widths and padding are both covered.
    TempRoot root;
    db.createDeviceAndLinkEntries(4095, 255, NSB);
    db.createDeviceAndLinkEntries(1, 1, ISB);
    db.setTypeSwitch(1, 1, ISB, 65535);
    loc_id_t wide = L(4095, 255, 7);
    wide.network = 7;
    wide.plane = 1;
    loc_id_t far = wide;
    far.type = 15;
    db.setNeighbor(wide, 7, far, 0xFFFFFFFF);
    db.setExpNeighbor(wide, 7, far, 4294967295u);
    // 127 has no name among the statuses; it must be dumped as UNDEFINED_STATUS together with the
    // number, which is checked at the end.
    db.setStatus(wide, 7, status_t(127));
    db.setStatus(wide, status_t(99));
    db.setRiserType(wide, 7, 255);
    db.setPlaneID(wide, 7, 255);
    db.setPlaneID(wide, 255);
    zrk_register_t all(0x24, 0xFFFFFFFF);
    db.updateLinkReporting(wide, all);
    zrk_register_t none(0x23, 0);
    db.updateLinkReporting(wide, none);
    db.updateChipReporting(wide, 0xFFFFFFFF);
    db.setPathTableValid(wide, 0xFFFFFFFF);
    db.setSwitchDiagState(wide, 65535);
    db.setMLTValid(wide, MLT_ERROR);
    db.linkNeighbors(L(1, 1, 0), 4, L(4095, 255, 4), 4);
    loc_id_t a = L(101, 8, 7, SMA);
    a.network = 7;
    a.plane = 1;
    db.createSMAEntries(a);
    db.setScratchData(a, SMAstate_t{65535, 65535, 255, 255, {0, 0}});
    db.setEPid(a, 65535);
    db.setRouteTableValid(a, 0xFFFFFFFFu);
    db.linkNeighbors(a, 0, L(4095, 255, 4), 0);
    db.setStatus(a, 0, INITIALIZED);
    // 511 is the highest endpoint id the map accepts; 512 is refused in the EndpointMap test.
    ASSERT_EQ(ep.addToMap(a, 511, 65535), SUCCESS);
    loc_id_t b = L(1, 1, 0, SMA);
    b.network = 1;
    db.createSMAEntries(b);
    ASSERT_EQ(ep.addToMap(b, 0, 0), SUCCESS);
    // Invalidated after being added, so that the printed map has to show an "invalid" entry beside
    // the valid one.
    ep.invalidateLoc(b);
    const uint32_t most = 0xFFFFFFFF;
    db.createNetworkEntry(NetworkTblEntry{most, most, most, {most, 0, most}, {0, most, 1}});
    db.createNetworkEntry(NetworkTblEntry{1, 2, 0, {4, 8, 128}, {4, 8, 128}});

    std::list<DeviceTblEntry> devs;
    std::list<LinkTblEntry> links;
    std::list<NetworkTblEntry> nets;
    // The lists are taken once all writes are done and before the dumps, so the expected text and
    // the files describe the same table contents.
    db.ListDeviceTblEntry(devs);
    db.ListLinkTblEntry(links);
    db.ListNetworkTblEntry(nets);
    ASSERT_EQ(db.dumpTable(DEVICE_TABLE, "/var/lumo/log/X.dev_tab"), SUCCESS);
    ASSERT_EQ(db.dumpTable(LINK_TABLE, "/var/lumo/log/X.lnk_tab"), SUCCESS);
    ASSERT_EQ(db.dumpTable(NETWORK_TABLE, "/var/lumo/log/X.net_tab"), SUCCESS);
    ASSERT_EQ(db.writeTopology(), SUCCESS);
    const std::string linkText = readFile(root.at("/var/lumo/log/X.lnk_tab"));
    EXPECT_EQ(readFile(root.at("/var/lumo/log/X.dev_tab")), devicePrintf(devs));
    EXPECT_EQ(linkText, linkPrintf(links));
    EXPECT_EQ(readFile(root.at("/var/lumo/log/X.net_tab")), networkPrintf(nets));
    EXPECT_EQ(readFile(root.at("/var/lumo/log/topology.out")), topologyStream(devs, links, nets));
    // The widest values did reach the dump.
    EXPECT_NE(linkText.find(" 7 -> fffffff7 n7 p1 t15 f4095 c255 s7 4294967295 | "), std::string::npos) << linkText;
    EXPECT_NE(linkText.find("UNDEFINED_STATUS(127) "), std::string::npos);

    std::list<loc_id_t> locs;
    std::list<unsigned short> eps;
    ep.getLocID_EP(locs, eps);
    ASSERT_EQ(locs.size(), 2u);
    EXPECT_EQ(ep.PrintEPmap(), epMapPrintf(locs, eps, ep));

    // An empty table is its two heads; a file that cannot be made fails.
    DeviceDB::clearAll();
    ASSERT_EQ(db.dumpTable(LINK_TABLE, "/var/lumo/log/X.lnk_tab"), SUCCESS);
    // The same path was written above with a full table, so finding only the heads also shows that
    // a dump replaces the old file and does not append to it.
    EXPECT_EQ(readFile(root.at("/var/lumo/log/X.lnk_tab")), linkPrintf({}));
}

// Readers and writers at once: readers must always see whole records and
// the statuses writers put, and nothing may race (this test also runs in
// the ThreadSanitizer build).
TEST_F(DeviceDBTest, ReadersAndWritersRunTogether)
{
    for (unsigned b = 1; b <= 4; ++b) db.createDeviceAndLinkEntries(1, b, NSB);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            DeviceDB h;
            unsigned i = unsigned(t);
            while (!stop.load()) {
                // Chip and port are both i % 8, which are the links the structure writer fills.
                // For i = 3 this is cage 4, chip 3, port 3.
                loc_id_t l = L(1, 1 + i % 4, i % 8);
                status_t s = h.getStatus(l, i % 8);
                // UNKNOWN is the starting status and the other two are all that the status writer
                // stores, so anything else would be a torn or stray value.
                EXPECT_TRUE(s == UNKNOWN || s == TIMING || s == INITIALIZED) << int(s);
                loc_id_t n;
                unsigned np = 0;
                EXPECT_EQ(h.getNeighbor(l, i % 8, n, np), SUCCESS);
                // A neighbour is either unset or wholly set.
                EXPECT_TRUE(n.word() == 0 || (n.uid == 1 + (i + 1) % 4 && np == i % 8));
                LinkTblEntry e;
                EXPECT_EQ(h.getLinkEntry(l, i % 8, e), SUCCESS);
                EXPECT_EQ(e.lnk_id.port, i % 8);
                ++i;
                ++reads;
            }
        });
    std::thread statusWriter([&] {
        DeviceDB h;
        // The port advances once every 8 steps, so 64 steps cover each chip and port pair once: k
        // = 9 writes cage 2, chip 1, port 1. Odd k store TIMING and even k INITIALIZED.
        for (int k = 0; k < 20000; ++k)
            h.setStatus(L(1, 1 + k % 4, k % 8), unsigned(k / 8) % 8, k % 2 ? TIMING : INITIALIZED);
    });
    std::thread structureWriter([&] {
        DeviceDB h;
        for (int k = 0; k < 2000; ++k) {
            unsigned c = k % 8;
            // The cage depends on k % 4 and the chip on k % 8, so a given chip is written in one
            // cage only and with one fixed neighbour. That is what lets a reader work out the
            // expected value from its own index.
            h.setNeighbor(L(1, 1 + k % 4, c), c, L(1, 1 + (k + 1) % 4, (c + 1) % 8), c);
            // Adapter entries go to frame 9, away from the boards in frame 1, because the readers
            // require their lookups there to succeed throughout.
            h.createSMAEntries(L(9, 1 + k % 8, c, SMA));
            h.deleteRecords(L(9, 1 + (k + 3) % 8, c, SMA));
        }
    });
    // The writers end by themselves, the readers only when stop is set. Joining the writers first
    // keeps the readers busy for the whole of the writing; joining a reader before setting stop
    // would wait for ever.
    statusWriter.join();
    structureWriter.join();
    stop = true;
    for (auto& r : readers) r.join();
    // Without this the test could pass with no reader having looked at anything.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
