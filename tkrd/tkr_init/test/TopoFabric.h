#ifndef TOPOFABRIC_H
#define TOPOFABRIC_H

// Switch fabrics built directly in the device database for the topology
// tests and the benchmark: boards of the standard topologies, cabled as
// the standard wiring says, made in a chosen order.

#include <vector>

#include "DeviceDB.h"
#include "HwWire.h"
#include "TKR_Init.h"

namespace topotest {

// The chip location of a board (frame 1, the given cage).
inline loc_id_t chipAt(unsigned cage, unsigned chip)
{
    loc_id_t l;
    l.frame = 1;
    l.uid = cage;
    l.chip = chip;
    return l;
}

// A plane of a standard topology: logical board k sits in cage cageOf[k]
// (index 1..ISB+NSB; cages are distinct). Boards are made in the order of
// `makeOrder` (logical numbers), which is the order they appear in the
// link table. Adapter-side ports stay empty.
struct Plane {
    int isb = 0, nsb = 0;
    std::vector<unsigned> cageOf;     // [0] unused
    std::vector<int> makeOrder;       // logical boards; those left out are absent
};

// The standard cabling of `isb` + `nsb` as topology recognition's own model
// lays it out: far[B][c][p] for NSB B, chip c, port p (0-3).
inline void standardWiring(int isb, int nsb, board (&theo)[49])
{
    TKR_Init t;
    t.initSwchArrays();
    t.ISB_count = isb;
    t.NSB_count = nsb;
    t.buildTheo(isb + nsb);
    for (int b = 0; b < 49; ++b) theo[b] = t.theo[b];
}

// Makes the boards and cables of the plane. On-board ports 4-7 are linked
// as every board wires them.
inline void makePlane(DeviceDB& db, const Plane& pl)
{
    static board theo[49];
    standardWiring(pl.isb, pl.nsb, theo);
    std::vector<bool> present(pl.cageOf.size(), false);
    for (int k : pl.makeOrder) {
        present[k] = true;
        unsigned cage = pl.cageOf[k];
        db.createDeviceAndLinkEntries(1, cage, 0);
        for (unsigned a = 0; a < 4; ++a)
            for (unsigned k4 = 0; k4 < 4; ++k4) db.linkNeighbors(chipAt(cage, a), 4 + k4, chipAt(cage, 4 + k4), 4 + a);
    }
    for (int B = pl.isb + 1; B <= pl.isb + pl.nsb; ++B) {
        if (!present[B]) continue;
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 4; ++p) {
                const port_nbr& f = theo[B].chip[c].port[p];
                if (f.nbr_bd <= 0 || !present[f.nbr_bd]) continue;
                db.linkNeighbors(chipAt(pl.cageOf[B], c), p, chipAt(pl.cageOf[f.nbr_bd], f.nbr_chip), f.nbr_port);
            }
    }
}

// A plane of the topology with logical board k in cage k, made in the
// order first-NSBs-then-ISBs reversed so that the link table order is not
// the logical order.
inline Plane shuffledPlane(int isb, int nsb)
{
    Plane pl;
    pl.isb = isb;
    pl.nsb = nsb;
    int n = isb + nsb;
    pl.cageOf.resize(n + 1);
    for (int k = 1; k <= n; ++k) pl.cageOf[k] = 100 + k;
    // NSBs from the last down, the ISBs interleaved.
    for (int k = n; k > isb; --k) {
        pl.makeOrder.push_back(k);
        int i = n - k + 1;
        if (i <= isb) pl.makeOrder.push_back(i);
    }
    return pl;
}

}  // namespace topotest

#endif
