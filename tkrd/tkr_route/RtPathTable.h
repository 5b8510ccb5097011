#ifndef RT_PATH_TABLE_H
#define RT_PATH_TABLE_H

#include <cstdint>
#include <vector>

#include "DeviceDB.h"

// One path word: control byte 0x2X (X = preferred-route mask, bit 59 route
// 0 ... bit 56 route 3), source endpoint id in bits 55-40, bit 36 set,
// destination endpoint id in bits 35-24.
struct PathWord {
    uint64_t path = 0;

    void setPathWord(int src, int dest);
    // bits 59-56 := pref & 0xF.
    void modifyPathWord(unsigned short pref);
    static uint64_t make(int src, int dest, unsigned control = 0x2F);
};

// The path table of one adapter, index = destination endpoint id over both
// planes. Owned by the route model; ROUTE thread only.
class PathTable {
public:
    static constexpr int MAX_EPS = 1024;

    explicit PathTable(Topology_t topology);

    // Every entry 0-1023 := the default word for (adapt_id, d).
    void setPathTable();
    // Entry dest_id gets pref as its mask (traced). dest_id outside the
    // table changes nothing.
    void modifyPath(int dest_id, unsigned short pref);
    uint64_t getPath(int dest_id) const;
    // A word with the control byte of the engineering option (1-8).
    uint64_t getPathDelta(int src_id, int dest_id, int option);

    int num_endpoints;
    Topology_t topology;
    int adapt_id = 0;
    uint64_t path_table_entry[MAX_EPS];
};

// The valid mask (0-15) of each destination endpoint id of one adapter, as
// its route tests found it.
class RouteStatus {
public:
    RouteStatus(int src, int eps);
    void setStatus(int dest_id, unsigned short status);
    unsigned short getStatus(int dest_id) const;

    int src_id;
    // 0 path check, 1 route generation or modification, 2 path check that
    // generated routes.
    int last_directive = 0;
    std::vector<unsigned short> status;
};

// One bad link end of a plane; a singly linked list.
class BadLinks {
public:
    BadLinks() = default;
    ~BadLinks();  // releases the nodes after it
    BadLinks(const BadLinks&) = delete;
    BadLinks& operator=(const BadLinks&) = delete;

    void addBadLink(BadLinks* bad_link, int net, unsigned pl, unsigned short swnum, unsigned lc, unsigned lp,
                    unsigned typ);
    // Levels of this node and those after it, with the trace.
    void setBadLinkLevel();

    int network = 0;
    unsigned plane = 0;
    unsigned short board = 0;
    unsigned level = 0;
    unsigned chip = 0;
    unsigned port = 0;
    dev_type_t type = NSB;
    BadLinks* next = nullptr;
};

// Level of a link end in the fabric: 0 adapter side, 1 inside a node board,
// 2 node board to intermediate board (or node to node), 3 intermediate
// boards' upper ports; -1 for another device type.
int linkLevel(unsigned type, unsigned chip, unsigned port);

#endif
