/*
 * Computes, for one source, four route words to each destination of its plane.
 * generateEndpointRoutes asks the catalogue for the group and nibble of each destination, and
 * setRoutes picks four slots and stores the words in four consecutive blocks. routes hands out
 * views into those blocks, valid only while the Endpoint lives.
 */
#include "RtEndpoint.h"

#include "RtGroups.h"

// dests must stay declared before words and hops, which take their size from it.
Endpoint::Endpoint(Topology_t t, int id)
    : topology(t),
      ep_scn(id),
      num_endpoints(16 * int(t)),
      dests(num_endpoints < 0 ? 0 : num_endpoints > MAX_PLANE_EPS ? MAX_PLANE_EPS : num_endpoints),
      words(size_t(4 * dests), 0),
      hops(size_t(4 * dests), 0)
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
    if (dest_id < 0 || dest_id >= dests) return;
    int a = 16;
    if (num_endpoints > 255 && group > 84) a = 12;
    if (num_endpoints == 512 && group > 148) a = 12;
    // Chip 5 and port 2 give b = 14; with a = 16 the slots are 14, 2, 6 and 10, one from each run
    // of four.
    const int b = 5 * ep_port + 4 * ep_chip - 16;
    for (int k = 0; k < 4; ++k) {
        int slot = (k * a / 4 + b) % a;
        const RouteWord w = cm->setRoute(slot, group, dest_port, nibble);
        const size_t at = size_t(k * dests + dest_id);
        words[at] = w.route;
        hops[at] = uint8_t(w.hop_count);
    }
}

Endpoint::Alternative Endpoint::routes(int k) const
{
    const size_t at = size_t((k < 0 || k > 3 ? 0 : k) * dests);
    return Alternative(words.data() + at, hops.data() + at, k < 0 || k > 3 ? 0 : dests);
}
