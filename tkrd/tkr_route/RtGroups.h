#ifndef RT_GROUPS_H
#define RT_GROUPS_H

#include <vector>

#include "DeviceDB.h"
#include "RtWord.h"

// The kinds of route group of the catalogue.
enum ChipRouteGroup_t {
    ON_CHIP = 0, ON_BOARD = 1, BB_32 = 2, BB_48_1 = 3, BB_48_2 = 4,
    ON_QUAD = 5, ON_QUAD_128 = 6, ON_QUAD_256 = 7, ON_QUAD_512 = 8,
    QQ_128_1 = 9, QQ_128_2 = 10, QQ_128_3 = 11, QQ_128_4 = 12,
    QQ_256_X23_1 = 13, QQ_256_X23_2 = 14, QQ_256_X14_1 = 15, QQ_256_X14_2 = 16,
    QQ_256_2T4_1 = 17, QQ_256_2T4_2 = 18, QQ_256_2T4_3 = 19, QQ_256_2T4_4 = 20,
    QQ_256_4T2_1 = 21, QQ_256_4T2_2 = 22, QQ_256_4T2_3 = 23, QQ_256_4T2_4 = 24,
    QQ_256_1T3_1 = 25, QQ_256_1T3_2 = 26, QQ_256_1T3_3 = 27, QQ_256_1T3_4 = 28,
    QQ_256_3T1_1 = 29, QQ_256_3T1_2 = 30, QQ_256_3T1_3 = 31, QQ_256_3T1_4 = 32,
    QQ_512_XISB = 33,
    QQ_512_1T2_8T7 = 34, QQ_512_1T3_8T6 = 35, QQ_512_1T4_8T5 = 36,
    QQ_512_2T1_7T8 = 37, QQ_512_2T3_7T6 = 38, QQ_512_2T4_7T5 = 39,
    QQ_512_3T1_6T8 = 40, QQ_512_3T2_6T7 = 41, QQ_512_3T4_6T5 = 42,
    QQ_512_4T1_5T8 = 43, QQ_512_4T2_5T7 = 44, QQ_512_4T3_5T6 = 45,
    ON_QUARTK = 46,
};

// One group of the catalogue: its kind and 16 slots of alternatives. A
// 12-word kind fills slots 0-11 and leaves 12-15 at 0.
struct ChipRouteGroup {
    ChipRouteGroup_t ChipRt_group = ON_CHIP;
    RouteWord ChipRt_table[16];
};

// The route-group catalogue of one topology, built by the constructor and
// read-only afterwards. The fabric's fixed wiring rules are encoded in the
// recipes: no cabling is read. ROUTE thread (or any single thread).
class ChipManager {
public:
    // Reads TKR_Glob::QuenlorPMU for TOP_512. An unsupported topology
    // prints "Topology_t <value> not supported!" and holds no groups.
    explicit ChipManager(Topology_t topology);
    ChipManager(Topology_t topology, bool quenlorPMU);

    // Appends one group; 0, or -1 (with "RouteGroup_t <kind> not found!")
    // for a kind above 46.
    int addRouteGroup(int kind, int dest_chip = 0, int dest_board = 0, int dest_quad = 0);
    // Group index for two endpoint numbers of one plane, or -1. May give an
    // index beyond the catalogue (TOP_512 with QuenlorPMU, destination quads
    // 4-7); setRoute and getRoute treat those as no group.
    int findRouteGroup(int src_id, int dest_id) const;
    int findNibble(int src_id, int dest_id) const;
    // Copy of slot route_index of the group with dest_port at `nibble`, 0xF
    // after it and hop_count = nibble; an empty word (no route) for a group
    // that is not in the catalogue, the first such group logged once.
    RouteWord setRoute(int route_index, int group, int dest_port, int nibble) const;
    uint64_t getRoute(int group, int index) const;

    Topology_t topology;
    int num_groups = 0;
    // Group index = position in creation order.
    std::vector<ChipRouteGroup> ChipPathTbl;

private:
    void build();
    bool pmu;
    mutable bool outsideLogged = false;
};

#endif
