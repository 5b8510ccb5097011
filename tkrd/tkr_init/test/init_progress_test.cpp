// The state progression in-process, on the device database stand-in: the
// refusal rule of changeState, the wait in DISCOVERY while the intended
// topology is not found, and the way on once a new board makes the found
// topology the intended one.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "DeviceDB.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TestSupport.h"
#include "TopoFabric.h"

using namespace topotest;

namespace {

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceDB::clearAll();
        initTraceCapture = &trace;
        t.SSPsExist = true;
        t.userNetwork = 1;
        t.userNumPlanes = 1;
    }
    void TearDown() override
    {
        initTraceCapture = nullptr;
        DeviceDB::clearAll();
    }
    // A board whose connections have all been read.
    void boardUp(unsigned cage)
    {
        SwitchInit s(0, 0, 0, 1, cage);
        s.state = S_INIT_STARTED;
        t.SwInitList.push_back(s);
    }
    bool traced(const std::string& text) const { return trace.find(text) != std::string::npos; }

    lumotest::TempRoot root;
    std::string trace;
    DeviceDB db;
    TKR_Init t;
};

TEST_F(ProgressTest, StateChangesAreRefusedUntilTheTopologyIsRecognised)
{
    t.userTopology = 2;
    EXPECT_EQ(t.changeState(OPERATIONAL), 0);
    EXPECT_TRUE(traced("\nTKR_Init state change request DISCOVERY -> OPERATIONAL ignored - Topology not yet recognized\n"));
    NetworkTblEntry ne;
    ne.logical.num_NSBs = 1;
    db.createNetworkEntry(ne);
    EXPECT_EQ(t.changeState(PROCESS_SMAS), 0);
    EXPECT_TRUE(traced("DISCOVERY -> PROCESS_SMAS ignored - Intended Topology != Discovered Topology\n"));
    EXPECT_EQ(t.changeState(DISCOVERY), 1);
    EXPECT_EQ(t.state, DISCOVERY);
    ne.logical.num_NSBs = 2;
    db.createNetworkEntry(ne);
    EXPECT_EQ(t.changeState(OPERATIONAL), 1);
    EXPECT_EQ(t.state, OPERATIONAL);
    EXPECT_TRUE(traced("\nTKR_Init state change DISCOVERY -> OPERATIONAL\n"));
}

// The file names 2 node boards; one is found: recognition runs, the network
// table is cleared and the controller waits. The second board arrives
// cabled to the first: it joins the plane, the plane is 2 boards and the
// controller goes on to OPERATIONAL (no CEC), asking for ideal routes.
TEST_F(ProgressTest, WaitsInDiscoveryUntilTheFoundTopologyIsTheIntendedOne)
{
    t.userTopology = 2;
    makePlane(db, Plane{0, 2, {0, 101, 102}, {1}});
    boardUp(101);
    ASSERT_EQ(t.progressionStep(), 0);
    EXPECT_EQ(t.state, DISCOVERY);
    EXPECT_TRUE(traced("\tCurrent topology hypothesis:  1NSB -  0ISB\n"));
    EXPECT_TRUE(traced("Waiting for topology recognition: Intended Topology != Discovered Topology\n"));
    std::list<NetworkTblEntry> nets;
    EXPECT_NE(db.ListNetworkTblEntry(nets), 0);
    EXPECT_TRUE(t.temp_network_list.empty());
    EXPECT_TRUE(t.initTopology);

    // Every board numbered: the next step only asks to move on, and is refused.
    trace.clear();
    ASSERT_EQ(t.progressionStep(), 0);
    EXPECT_EQ(t.state, DISCOVERY);
    EXPECT_TRUE(traced("ignored - Topology not yet recognized\n"));

    trace.clear();
    db.createDeviceAndLinkEntries(1, 102, 0);
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned p = 0; p < 4; ++p) db.linkNeighbors(chipAt(101, c), p, chipAt(102, c), p);
    boardUp(102);
    ASSERT_EQ(t.progressionStep(), 0);
    EXPECT_TRUE(traced("\tRemembering board f1-102 of plane_id 1\n"));
    EXPECT_TRUE(traced("\tCurrent topology hypothesis:  2NSB -  0ISB\n"));
    EXPECT_TRUE(traced("TKR_Init::main: Found 1 disjoint planes\n"));
    EXPECT_TRUE(traced("Enqueue TK_GENERATEIDEALROUTES\n"));
    EXPECT_TRUE(traced("\nTKR_Init state change DISCOVERY -> PROCESS_SMAS\n"));
    EXPECT_TRUE(traced("\nTKR_Init state change PROCESS_SMAS -> OPERATIONAL\n"));
    EXPECT_EQ(t.state, OPERATIONAL);
    EXPECT_TRUE(t.TopoRecognized);
    EXPECT_TRUE(DeviceDB::db_ready);
    EXPECT_EQ(t.componentCount, 1);
    EXPECT_EQ(db.getSwitchNum(chipAt(102, 0)), 2);

    // The route task's queue: ideal routes, then an MLT download per board.
    std::vector<int> routeTypes;
    MSG* m = nullptr;
    timeval none = {0, 0};
    while (MSGtbl::msgtbl[ROUTE_MSGQ].MsgReady() && MSGtbl::msgtbl[ROUTE_MSGQ].GetMsg(m, &none) == 0) {
        routeTypes.push_back(m->hw.msgtype);
        delete m;
    }
    EXPECT_EQ(routeTypes, (std::vector<int>{TK_GENERATEIDEALROUTES, TK_MLTDOWNLOAD, TK_MLTDOWNLOAD}));
}

}  // namespace

// The switch objects keep adding the adapters they find to their link
// lists and every JTAG read reply hands the list over; the endpoint-id step
// can find the same adapters again: an adapter gets one new-adapter event.
TEST_F(ProgressTest, AnAdapterLinkStartsOneEventHoweverManyRepliesFollow)
{
    std::list<node_lnk_t> links;
    for (unsigned chip : {0u, 1u}) {
        node_lnk_t l;
        l.loc = frameCage(101, 1, SMA);
        l.loc.chip = chip;
        l.sw_nbr_loc = frameCage(1, 1, NSB);
        l.sw_nbr_loc.chip = 4;
        l.sw_nbr_port = chip;
        l.lnkup_type = SMA_NEW;
        links.push_back(l);
    }
    EXPECT_EQ(t.checkSMALinksUp(links), 0);
    EXPECT_EQ(t.checkSMALinksUp(links), 0);
    ASSERT_EQ(t.SMAEventList.size(), 2u);
    EXPECT_EQ(t.SMAEventList.front().eventType, 1u);
    EXPECT_EQ(t.SMAEventList.back().locid.chip, 1u);
    EXPECT_TRUE(traced("TKR_Init::checkSMALinksUp: no new or recabled SMAs were detected\n"));
    loc_id_t again = frameCage(101, 1, SMA);  // chip 0, listed already
    EXPECT_FALSE(t.scheduleNewSMA(again));
    again.chip = 2;
    EXPECT_TRUE(t.scheduleNewSMA(again));
    again.uid = 2;
    EXPECT_TRUE(t.scheduleNewSMA(again));
    EXPECT_EQ(t.SMAEventList.size(), 4u);
}

// No intended topology: the found one is never recognised, and a reply that
// brings the controller back to its discovery step sends no enable, no
// location id and no MLT download to the board.
TEST_F(ProgressTest, NoEnablesWithoutARecognisedTopology)
{
    auto drain = [](int q, int type) {
        int n = 0;
        MSG* m = nullptr;
        timeval none = {0, 0};
        while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) {
            n += type < 0 || m->hw.msgtype == type;
            delete m;
        }
        return n;
    };
    drain(OUTPUT_MSGQ, -1);
    drain(ROUTE_MSGQ, -1);
    TKR_Glob::setQMV(true);
    t.userTopology = 0;
    makePlane(db, Plane{0, 1, {0, 101}, {1}});
    for (unsigned c = 0; c < 8; ++c) db.setStatus(chipAt(101, c), POWERED_ON);
    boardUp(101);
    ASSERT_EQ(t.progressionStep(), 0);
    EXPECT_TRUE(traced("Waiting for topology recognition: Intended Topology != Discovered Topology\n"));
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(t.progressionStep(), 0);
        EXPECT_EQ(t.state, DISCOVERY);
        EXPECT_EQ(t.SwInitList.front().state, S_INIT_STARTED);
        EXPECT_EQ(drain(OUTPUT_MSGQ, -1), 0) << "no enable or location-id write";
        EXPECT_EQ(drain(ROUTE_MSGQ, TK_MLTDOWNLOAD), 0);
    }
    TKR_Glob::setQMV(false);
}
