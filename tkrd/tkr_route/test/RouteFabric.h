#ifndef ROUTE_FABRIC_H
#define ROUTE_FABRIC_H

// Whole fabrics in the device database for the route tests and benchmarks:
// the boards of a standard topology cabled by the standard wiring (the one
// topology recognition expects), an adapter on every adapter port, the
// network table, switch connection numbers and the endpoint map, all as the
// bring-up leaves them at OPERATIONAL.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "../../tkr_init/test/TopoFabric.h"
#include "DeviceDB.h"

namespace rtfab {

// Intermediate boards of a plane of node boards T.
inline int isbsOf(Topology_t t) { return int(t) >= 4 ? int(t) / 2 : 0; }

struct FabricShape {
    Topology_t topology = TOP_16;
    int planes = 1;
    // Endpoint id of the adapter at switch connection number scn; the
    // default is the number itself.
    std::function<unsigned(unsigned scn, unsigned N)> epOf;
};

// Where each part of the fabric is.
struct Layout {
    int N = 0;  // endpoints per plane
    int isb = 0, nsb = 0, planes = 1;
    // Switch board frame of plane pl: 1 + pl, cage = logical board number.
    static loc_id_t chip(int pl, int board, unsigned chip)
    {
        loc_id_t l = topotest::chipAt(unsigned(board), chip);
        l.frame = unsigned(1 + pl);
        return l;
    }
    // Adapter of plane position e: CEC e / 4 (frame 20, cage 1 + e / 4),
    // chip 2 (e mod 4) + plane, so the two adapters of a pair sit on one
    // position of both planes.
    static loc_id_t adapter(int pl, int e)
    {
        loc_id_t l;
        l.frame = 20;
        l.uid = unsigned(1 + e / 4);
        l.chip = unsigned(2 * (e % 4) + pl);
        l.type = SMA;
        l.network = 1;
        l.plane = unsigned(pl);
        return l;
    }
    // Node board chip and port an adapter of plane position e is cabled to.
    loc_id_t nodeChip(int pl, int e) const { return chip(pl, isb + 1 + e / 16, unsigned((e % 16) / 4 + 4)); }
};

// Builds the fabric (the database is emptied first).
inline Layout build(const FabricShape& shape)
{
    DeviceDB::clearAll();
    DeviceDB db;
    EP_map ep;
    Layout lay;
    lay.isb = isbsOf(shape.topology);
    lay.nsb = int(shape.topology);
    lay.N = 16 * lay.nsb;
    lay.planes = shape.planes;
    static board theo[49];
    topotest::standardWiring(lay.isb, lay.nsb, theo);
    const int boards = lay.isb + lay.nsb;
    for (int pl = 0; pl < shape.planes; ++pl) {
        for (int b = 1; b <= boards; ++b) {
            db.createDeviceAndLinkEntries(unsigned(1 + pl), unsigned(b), NSB);
            for (unsigned a = 0; a < 4; ++a)
                for (unsigned k = 0; k < 4; ++k)
                    db.linkNeighbors(Layout::chip(pl, b, a), 4 + k, Layout::chip(pl, b, 4 + k), 4 + a);
            db.setTypeSwitch(unsigned(1 + pl), unsigned(b), b > lay.isb ? NSB : ISB, unsigned(b));
            for (unsigned c = 0; c < 8; ++c) db.setPlaneID(Layout::chip(pl, b, c), unsigned(1 + pl));
        }
        for (int B = lay.isb + 1; B <= boards; ++B)
            for (int c = 0; c < 4; ++c)
                for (int p = 0; p < 4; ++p) {
                    const port_nbr& f = theo[B].chip[c].port[p];
                    if (f.nbr_bd <= 0) continue;
                    db.linkNeighbors(Layout::chip(pl, B, unsigned(c)), unsigned(p),
                                     Layout::chip(pl, f.nbr_bd, unsigned(f.nbr_chip)), unsigned(f.nbr_port));
                }
        NetworkTblEntry n;
        n.network_id = 1;
        n.num_planes = unsigned(shape.planes);
        n.plane_id = unsigned(pl);
        n.logical = {unsigned(lay.isb), unsigned(lay.nsb), unsigned(lay.N)};
        n.physical = n.logical;
        db.createNetworkEntry(n);
    }
    db.setNetworkPlane(unsigned(shape.planes), 1, 2, 1, unsigned(lay.N));
    for (int pl = 0; pl < shape.planes; ++pl) {
        for (int b = 1; b <= boards; ++b)
            for (unsigned c = 0; c < 8; ++c) db.setStatuses(Layout::chip(pl, b, c), INITIALIZED);
        for (int e = 0; e < lay.N; ++e) {
            loc_id_t a = Layout::adapter(pl, e);
            db.createSMAEntries(a);
            db.linkNeighbors(a, 0, lay.nodeChip(pl, e), unsigned(e % 4));
            db.setStatuses(a, INITIALIZED);
        }
    }
    db.setAllScns();
    for (int pl = 0; pl < shape.planes; ++pl)
        for (int e = 0; e < lay.N; ++e) {
            loc_id_t a = Layout::adapter(pl, e);
            unsigned scn = db.getScn(a);
            unsigned id = shape.epOf ? shape.epOf(scn, unsigned(lay.N)) : scn;
            if (id >= EP_map::MAX_EPID) continue;  // the map holds 512 ids per network
            ep.addToMap(a, uint16_t(id), uint16_t(scn));
            db.setEPid(a, uint16_t(id));
        }
    return lay;
}

// The cabling copied out of the database once, for walking many routes.
class Cabling {
public:
    Cabling()
    {
        DeviceDB db;
        std::list<LinkTblEntry> links;
        db.ListLinkTblEntry(links);
        EP_map ep;
        for (const auto& e : links) {
            const loc_id_t& a = e.lnk_id.loc_id;
            loc_id_t n;
            unsigned np = 0;
            if (db.getNeighbor(a, e.lnk_id.port, n, np) != 0 || n.frame == 0) continue;
            far[key(a, e.lnk_id.port)] = {n, np};
        }
        std::list<DeviceTblEntry> devs;
        db.ListDeviceTblEntry(devs);
        for (const auto& d : devs)
            if (d.loc_id.type == SMA) epid[key(d.loc_id, 0)] = ep.getEPid(d.loc_id);
    }
    // Endpoint id reached from adapter src by the route, or -1 (a hop into
    // no cable, or more than 15 hops, or the end is no adapter).
    int walk(const loc_id_t& src, uint64_t route) const
    {
        loc_id_t cur = src;
        unsigned port = 0;
        for (int i = 1; i <= 16; ++i) {
            auto it = far.find(key(cur, port));
            if (it == far.end()) return -1;
            cur = it->second.first;
            if (i == 16) return -1;
            unsigned nib = unsigned(route >> (60 - 4 * i)) & 0xF;
            if (nib == 0xF) break;
            port = nib;
        }
        auto e = epid.find(key(cur, 0));
        return e == epid.end() ? -1 : int(e->second);
    }

private:
    static uint32_t key(const loc_id_t& l, unsigned port)
    {
        return (uint32_t(l.frame & 0xFFF) << 15) | (uint32_t(l.uid & 0xFF) << 7) | ((l.chip & 0xF) << 3) | (port & 7);
    }
    std::unordered_map<uint32_t, std::pair<loc_id_t, unsigned>> far;
    std::unordered_map<uint32_t, unsigned> epid;
};

}  // namespace rtfab

#endif
