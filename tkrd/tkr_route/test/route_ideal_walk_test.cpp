// Every ideal route of every topology walked through the database's cabling
// on the standard wiring: it must reach the adapter it is meant for. The
// walk here follows the cabling itself, not the model's verifyRoute.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "RouteDB.h"
#include "RouteFabric.h"
#include "RtModel.h"

namespace {

struct WalkCase {
    Topology_t t;
    int planes;
};

class RouteWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RouteWalk, EveryIdealRouteReachesItsDestination)
{
    const WalkCase c = GetParam();
    rtfab::FabricShape shape;
    shape.topology = c.t;
    shape.planes = c.planes;
    rtfab::Layout lay = rtfab::build(shape);
    rtfab::Cabling cab;
    RouteGeneration model(c.t, false);
    model.generateEndpointRtTbl();
    const int N = lay.N;
    DeviceDB db;
    long bad = 0, walked = 0;
    for (int pl = 0; pl < c.planes; ++pl)
        for (int s = 0; s < N; ++s) {
            loc_id_t src = rtfab::Layout::adapter(pl, s);
            int scn = db.getScn(src);
            ASSERT_EQ(scn, pl * N + s) << "switch connection number of plane " << pl << " position " << s;
            const Endpoint* ep = model.ep_rtbl_ptr[size_t(scn)];
            for (int d = 0; d < N; ++d)
                for (int k = 0; k < 4; ++k) {
                    int reached = cab.walk(src, ep->routes(k)[d].route);
                    ++walked;
                    if (reached != pl * N + d && bad++ < 5)
                        ADD_FAILURE() << "topology " << c.t << " plane " << pl << " " << s << "->" << d << " alt "
                                      << k << std::hex << " route 0x" << ep->routes(k)[d].route << std::dec
                                      << " reached " << reached;
                }
        }
    EXPECT_EQ(bad, 0);
    // The walk tells a route that ends on a switch chip from a delivered one.
    EXPECT_EQ(cab.walk(rtfab::Layout::adapter(0, 0), NO_HOP_ROUTE), -1);
    EXPECT_EQ(walked, long(c.planes) * N * N * 4);
}

INSTANTIATE_TEST_SUITE_P(Topologies, RouteWalk,
                         ::testing::Values(WalkCase{TOP_16, 1}, WalkCase{TOP_32, 1}, WalkCase{TOP_48, 1},
                                           WalkCase{TOP_64, 1}, WalkCase{TOP_128, 1}, WalkCase{TOP_256, 1},
                                           WalkCase{TOP_512, 1}, WalkCase{TOP_16, 2}, WalkCase{TOP_128, 2},
                                           WalkCase{TOP_256, 2}),
                         [](const auto& info) {
                             return "T" + std::to_string(16 * int(info.param.t)) + "x" +
                                    std::to_string(info.param.planes);
                         });

// Switch connection numbers as the bring-up leaves them: a plane's adapters
// numbered 0 to N - 1, the second plane's N to 2N - 1, none twice, and the
// lowest number of the second plane recorded.
TEST(ScnNumbering, PlanesNumberLikeTheirEndpoints)
{
    for (auto c : {WalkCase{TOP_128, 1}, WalkCase{TOP_128, 2}, WalkCase{TOP_32, 2}, WalkCase{TOP_512, 1}}) {
        rtfab::FabricShape shape;
        shape.topology = c.t;
        shape.planes = c.planes;
        rtfab::Layout lay = rtfab::build(shape);
        DeviceDB db;
        std::set<int> seen;
        for (int pl = 0; pl < c.planes; ++pl)
            for (int e = 0; e < lay.N; ++e) {
                int scn = db.getScn(rtfab::Layout::adapter(pl, e));
                EXPECT_GE(scn, pl * lay.N);
                EXPECT_LT(scn, (pl + 1) * lay.N);
                EXPECT_TRUE(seen.insert(scn).second) << "scn " << scn << " twice";
            }
        EXPECT_EQ(int(DeviceDB::p1_low_scn.load()), c.planes == 2 ? lay.N : 4095);
    }
}

}  // namespace
