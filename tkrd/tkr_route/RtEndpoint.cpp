#include "RtEndpoint.h"

#include "RtGroups.h"

Endpoint::Endpoint(Topology_t t, int id) : topology(t), ep_scn(id), num_endpoints(16 * int(t))
{
    ep_plane = num_endpoints > 0 && id >= num_endpoints ? 1 : 0;
    ep_board = (ep_plane ? id - num_endpoints : id) / 16;
    ep_quad = ep_board / 4;
    ep_chip = (id % 16) / 4 + 4;
    ep_port = id % 4;
}

void Endpoint::generateEndpointRoutes(const ChipManager* cm)
{
    if (num_endpoints <= 0 || num_endpoints > MAX_PLANE_EPS) return;
    const int s = ep_scn % num_endpoints;
    for (int d = 0; d < num_endpoints; ++d)
        setRoutes(cm, d, cm->findRouteGroup(s, d), d % 4, cm->findNibble(s, d));
}

void Endpoint::setRoutes(const ChipManager* cm, int dest_id, int group, int dest_port, int nibble)
{
    if (dest_id < 0 || dest_id >= MAX_PLANE_EPS) return;
    int a = 16;
    if (num_endpoints > 255 && group > 84) a = 12;
    if (num_endpoints == 512 && group > 148) a = 12;
    const int b = 5 * ep_port + 4 * ep_chip - 16;
    for (int k = 0; k < 4; ++k) {
        int slot = (k * a / 4 + b) % a;
        routes(k)[dest_id] = cm->setRoute(slot, group, dest_port, nibble);
    }
}
