#ifndef RT_ENDPOINT_H
#define RT_ENDPOINT_H

#include <cstdint>
#include <vector>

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

    // Alternative k's words, destination d (0 to N - 1) at index d; a
    // destination beyond the plane reads as the empty word.
    class Alternative {
    public:
        Alternative(const uint64_t* r, const uint8_t* h, int n) : route(r), hops(h), size(n) {}
        RouteWord operator[](int d) const
        {
            RouteWord w;
            if (d >= 0 && d < size) {
                w.route = route[d];
                w.hop_count = hops[d];
            }
            return w;
        }

    private:
        const uint64_t* route;
        const uint8_t* hops;
        int size;
    };
    Alternative routes(int k) const;
    // Destinations the words are sized for: the plane's endpoints, at
    // most MAX_PLANE_EPS.
    int destinations() const { return dests; }

private:
    // Sized by the topology, not for the largest plane: the model holds
    // 2N of these. Hop counts fit a byte (at most 15).
    int dests;
    std::vector<uint64_t> words;
    std::vector<uint8_t> hops;
};

#endif
