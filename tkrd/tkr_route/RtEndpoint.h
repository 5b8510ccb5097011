#ifndef RT_ENDPOINT_H
#define RT_ENDPOINT_H

#include "DeviceDB.h"
#include "RtWord.h"

class ChipManager;

// The ideal routes from one switch connection number to every switch
// connection number of its plane: four alternatives per destination, spread
// over the catalogue group's words by the source's chip and port. A plane-2
// number gets the routes of its plane-1 twin. Owned by the route model.
class Endpoint {
public:
    static constexpr int MAX_PLANE_EPS = 512;

    // id: 0 to 2N - 1.
    Endpoint(Topology_t topology, int id);

    void generateEndpointRoutes(const ChipManager* chip_manager);
    void setRoutes(const ChipManager* chip_manager, int dest_id, int group, int dest_port, int nibble);

    Topology_t topology;
    int ep_scn;
    int ep_plane;
    int ep_quad;
    int ep_board;
    int ep_chip;
    int ep_port;
    int num_endpoints;
    // Alternative k to destination d (0 to N - 1) at index d.
    RouteWord route0[MAX_PLANE_EPS];
    RouteWord route1[MAX_PLANE_EPS];
    RouteWord route2[MAX_PLANE_EPS];
    RouteWord route3[MAX_PLANE_EPS];

    RouteWord* routes(int k) { return k == 0 ? route0 : k == 1 ? route1 : k == 2 ? route2 : route3; }
    const RouteWord* routes(int k) const { return k == 0 ? route0 : k == 1 ? route1 : k == 2 ? route2 : route3; }
};

#endif
