// The route loop in-process on the real ROUTE queue: dispatch, the small
// handlers, the exit, and the endpoint count with the ideal tables.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteRig.h"
#include "RtMlt.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace {

using lumotest::TempRoot;

// The Tkr_MSG is allocated here and handed over as a raw pointer, normally straight to l.put().
// The type is cut to eight bits to fit hw.msgtype, and cage travels in loc.uid, the field the
// route loop prints as "cage".
MSG* message(unsigned type, unsigned frame = 0, unsigned cage = 0)
{
    MSG* m = new Tkr_MSG();
    m->hw.msgtype = uint8_t(type);
    m->hw.loc.frame = frame;
    m->hw.loc.uid = cage;
    return m;
}

using Loop = rtrig::RouteLoop;

// The whole script is queued before run() starts, so the loop works through it in order and
// returns 0 once it takes TK_TKREXIT. Without that message in the queue this script would have
// nothing to end the loop.
TEST(RouteLoop, DispatchesSmallHandlersAndEndsOnExit)
{
    TempRoot root;
    Loop l;
    // The master flag is static and survives from test to test, so it is set here. With false,
    // TK_CHANGETOQMV must take the "still a Slave" branch.
    TKR_Glob::setQMV(false);
    l.put(message(TK_SMAPATHERR));
    l.put(message(TK_ROUTE_STATUS));
    l.put(message(DCA_SWJTAGMASK));
    MSG* check = message(TK_CHECKTHREADS);
    check->clientfd = 42;
    l.put(check);
    l.put(message(TK_NEWADAPTER, 7, 2));
    // A nonzero returncode must lead to the error line instead of the line with the adapter's
    // location.
    MSG* bad = message(TK_NEWADAPTER);
    bad->returncode = 2;
    l.put(bad);
    MSG* plain = new MSG;  // not the internal class
    plain->hw.msgtype = TK_NEWADAPTER;
    l.put(plain);
    l.put(message(TK_CHANGETOQMV));
    l.put(message(TK_TKREXIT));
    l.put(message(TK_NEWADAPTER, 9, 9));  // behind the exit: never taken
    EXPECT_EQ(l.run(), 0);

    // The three are the first messages queued: TK_SMAPATHERR, TK_ROUTE_STATUS and DCA_SWJTAGMASK.
    // An unknown command is logged and the loop goes on.
    EXPECT_EQ(l.count("Routing: Unknown or unexpected command\n"), 3u);
    EXPECT_EQ(l.count("Got command TK_CHECKTHREADS\n"), 1u);
    EXPECT_EQ(l.count("NewAdapter. nwk 0 plane 0 type 0 frame 7 cage 2 chip 0 \n"), 1u);
    EXPECT_EQ(l.count("NewAdapter: ERROR in TK_NEWADAPTER msg\n"), 1u);
    EXPECT_EQ(l.count("NewAdapter: ERROR - dynamic_cast() failed\n"), 1u);
    EXPECT_EQ(l.count("ChangeToQmv. looks like I am still a Slave tkrd.\n"), 1u);
    EXPECT_EQ(l.count("TkrExit - Processing TK_TKREXIT\n"), 1u);
    EXPECT_EQ(l.count("In Route main routine. Slave tkrd. pid: "), 1u);
    EXPECT_EQ(l.count("Trace env var: TKR_ROUTE_TRACE_MASK, Level: 4  (options: 0,1,2,3,4)\n"), 1u);
    // Four TK_NEWADAPTER messages are queued but only three are received, as the last stands
    // behind the exit. The failed one and the plain MSG count too, because receipt is logged
    // whatever the handler then makes of the message.
    EXPECT_EQ(l.count(" - Routing received cmd: TK_NEWADAPTER"), 3u);

    const std::vector<std::unique_ptr<MSG>> answers = rtrig::taken(EXT_MSGQ);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->hw.msgtype, TK_CHECKTHREADS);
    EXPECT_EQ(answers[0]->returncode, 0);
    // The answer must carry the descriptor of the request, 42.
    EXPECT_EQ(answers[0]->clientfd, 42);
    // The message behind the exit is still queued.
    const std::vector<std::unique_ptr<MSG>> left = rtrig::taken(ROUTE_MSGQ);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left[0]->hw.loc.frame, 9u);
}

// The constructor reads the variable, so each expectation builds a new TKR_Route after changing
// the environment. Unset gives 400, but text that is no number gives 0 and not the default.
TEST(RouteLoop, DeltaWindowCutoffFromTheEnvironment)
{
    unsetenv("TKR_DELTA_WINDOW_CUTOFF");
    EXPECT_EQ(TKR_Route().perSMAwindow, 400);
    setenv("TKR_DELTA_WINDOW_CUTOFF", "250", 1);
    EXPECT_EQ(TKR_Route().perSMAwindow, 250);
    setenv("TKR_DELTA_WINDOW_CUTOFF", "many", 1);
    EXPECT_EQ(TKR_Route().perSMAwindow, 0);
    // The environment belongs to the whole process; a value left here would reach every TKR_Route
    // built by later tests.
    unsetenv("TKR_DELTA_WINDOW_CUTOFF");
}

// The topology comes from the node boards of one plane.
TEST(RouteTables, EndpointCountAndTopology)
{
    TempRoot root;
    struct Case {
        int planes;
        Topology_t built;
        int total;
        // The topology cannot be told from the total alone: 512 endpoints are TOP_256 on two
        // planes but TOP_512 on one.
        Topology_t topology;
    } cases[] = {
        {1, TOP_48, 48, TOP_48},   {2, TOP_16, 32, TOP_16},   {2, TOP_256, 512, TOP_256},
        {1, TOP_512, 512, TOP_512}, {2, TOP_128, 256, TOP_128},
    };
    for (const Case& c : cases) {
        rtfab::FabricShape shape;
        shape.topology = c.built;
        shape.planes = c.planes;
        rtfab::build(shape);
        // A new Loop for each case starts without tables and with its own log count, which the
        // expected single success line relies on.
        Loop l;
        l.route.DB = new DBaccess;
        // The two calls report success differently: establishEndPoints() returns 1,
        // GenIdealTables() returns 0. The count has to be established first, as the tables are
        // sized from it.
        EXPECT_EQ(l.route.establishEndPoints(), 1);
        EXPECT_EQ(l.route.Num_Planes, c.planes);
        EXPECT_EQ(l.route.NumTotalEndPts, c.total);
        EXPECT_EQ(l.route.GenIdealTables(), 0);
        EXPECT_EQ(l.route.topology, c.topology) << c.total;
        ASSERT_NE(l.route.RtTable, nullptr);
        // The tables cover one plane, not the total: two planes of TOP_128 have 256 endpoints but
        // a table of 128.
        EXPECT_EQ(l.route.RtTable->num_endpoints, 16 * int(c.topology));
        EXPECT_NE(l.route.MLT, nullptr);
        EXPECT_NE(l.route.PT, nullptr);
        EXPECT_EQ(l.count("GenIdealTables - GENERATEIDEAL completed successfully.\n"), 1u);
    }
}

TEST(RouteTables, UnsupportedCountsAndDatabaseFailures)
{
    TempRoot root;
    DeviceDB::clearAll();
    DeviceDB db;
    NetworkTblEntry n;
    n.network_id = 1;
    n.num_planes = 1;
    // 96 is a multiple of 16 but matches no supported topology. establishEndPoints() still accepts
    // it; the refusal comes from GenIdealTables().
    n.logical = {0, 6, 96};
    db.createNetworkEntry(n);
    Loop l;
    l.route.DB = new DBaccess;
    EXPECT_EQ(l.route.establishEndPoints(), 1);
    EXPECT_EQ(l.route.GenIdealTables(), -1);
    EXPECT_EQ(l.route.RtTable, nullptr);
    EXPECT_EQ(l.route.topology, TOP_0);
    EXPECT_EQ(l.count("GenIdealTables - ERROR. Number of endpoints not supported: 96\n"), 1u);
    EXPECT_EQ(l.count("GenIdealTables - Writing ERROR entry for Bad endpoint number\n"), 1u);
    EXPECT_EQ(l.count("GenIdealTables - ERROR - GENERATEIDEAL failed to allocate.\n"), 1u);
    std::ifstream f(root.at("/var/lumo/log/notary.log"));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Bad endpoint number"), std::string::npos);

    // Plane 0 has no endpoints: the plane count is kept, the rest not.
    DeviceDB::clearAll();
    n.logical = {0, 0, 0};
    n.num_planes = 2;
    db.createNetworkEntry(n);
    n.plane_id = 1;
    db.createNetworkEntry(n);
    // Nonzero values are planted so that "left as it was" can be told from "set to zero" after the
    // failure.
    l.route.endPtsPlane = 16;
    l.route.NumTotalEndPts = 16;
    EXPECT_EQ(l.route.establishEndPoints(), -1);
    EXPECT_EQ(l.route.Num_Planes, 2);
    EXPECT_EQ(l.route.endPtsPlane, 16);
    EXPECT_EQ(l.route.NumTotalEndPts, 16);
    EXPECT_EQ(l.count("establishEndPoints. ERROR - Plane 0 endpoints=-1\n"), 1u);
}

TEST(RouteLoop, IdealTablesOnTheMasterAndAfterAPromotion)
{
    TempRoot root;
    rtfab::FabricShape shape;
    shape.topology = TOP_64;
    rtfab::build(shape);
    Loop l;
    // The flag must be set before run(), so that the requests below are handled as on the master.
    TKR_Glob::setQMV(true);
    l.put(message(TK_GENERATEIDEALROUTES));
    l.put(message(TK_GENERATEIDEALROUTES));  // the same count: kept
    l.put(message(TK_CHANGETOQMV));
    auto* need = new SmaNeedRoutes_MSG;
    need->hw.msgtype = TK_SMANEEDSROUTES;
    // Only the adapters of endpoints 0 to 3 are listed, so that index 4 can later show that
    // nothing else was built.
    for (int e = 0; e < 4; ++e) need->sma_list.push_back(rtfab::Layout::adapter(0, e));
    l.put(need);
    l.put(message(TK_TKREXIT));
    EXPECT_EQ(l.run(), 0);
    EXPECT_EQ(l.route.topology, TOP_64);
    // Two requests and a promotion leave a single generation; the second request is answered by
    // the "already exist" line.
    EXPECT_EQ(l.route.numGenIdeal, 1);
    EXPECT_EQ(l.count("GenIdeal - Ideal Routes already exist for 64 endpoints\n"), 1u);
    EXPECT_EQ(l.count("ChangeToQmv. I am now the Master tkrd.\n"), 1u);
    EXPECT_EQ(l.count("ChangeToQmv. No GenIdeal"), 0u);
    ASSERT_NE(l.route.RtTable, nullptr);
    EXPECT_EQ(l.route.RtTable->epscn[63], 63);
    for (int e = 0; e < 4; ++e) {
        ASSERT_NE(l.route.RtTable->adapt_rtbl_ptr[size_t(e)], nullptr);
        ASSERT_NE(l.route.RtTable->path_tbl_ptr[size_t(e)], nullptr);
    }
    // Adapter tables are made on demand: endpoint 4 was not in the list, so its pointer stays null
    // although the ideal tables cover all 64 endpoints.
    EXPECT_EQ(l.route.RtTable->adapt_rtbl_ptr[4], nullptr);
    EXPECT_EQ(l.count("SmaNeeds - scn="), 4u);
}

}  // namespace
