#ifndef RT_ADAPTER_TABLE_H
#define RT_ADAPTER_TABLE_H

#include <cstdint>
#include <vector>

#include "DeviceDB.h"
#include "RtWord.h"

class Endpoint;
class DBaccess;

// The route table of one adapter as it is downloaded: for each destination
// endpoint id (0-1023, both planes) four alternative source routes, filled
// from the Endpoint at the adapter's own switch connection number through
// the model's map epscn (endpoint id -> switch connection number). It can
// walk each route through the device database (testRoute, verifyRoute).
// Owned by the route model; ROUTE thread only.
class AdapterRoutes {
public:
    static constexpr int MAX_EPS = 1024;

    AdapterRoutes(Topology_t topology, int src_id);

    void generateSinglePlaneRoutes(const Endpoint* my_conn, const std::vector<unsigned short>& epscn);
    void generateDualPlaneRoutes(const Endpoint* my_conn, const std::vector<unsigned short>& epscn);
    // Refill one destination; 0.
    int modifySinglePlaneRoutes(const Endpoint* src_conn, unsigned short dest, unsigned short dest_scn);
    int modifyDualPlaneRoutes(const Endpoint* src_conn, unsigned short dest, unsigned short dest_scn);

    // route_num 0-3; dest 0-1023 (anything else gives the no-hop word).
    uint64_t getRoute(int dest, int route_num) const;

    // flag 1: mask of the alternatives whose walk does not reach dest
    // (weights 8, 4, 2, 1); flag 2: the valid mask; other flags 0.
    int checkRoutes(int dest, int flag);
    int checkRoutes(int dest, const uint64_t* route, int flag);
    // Walks from the adapter's port 0: 0 usable, 1 bad switch-to-switch
    // link or missing link inside the fabric, 2 bad or missing adapter
    // link, 3 bad or missing link at the destination side, -1 lookup
    // failure.
    int testRoute(uint64_t route);
    // Endpoint id of the adapter the route reaches, or -1.
    int verifyRoute(uint64_t route);

    // The database access the walks use; a null one makes each walk create
    // its own for the walk.
    void setDB(DBaccess* db) { DB = db; }

    Topology_t topology;
    loc_id_t loc;
    int adapt_id;
    int my_conn_id = 0;
    int num_endpoints;
    uint64_t route0[MAX_EPS];
    uint64_t route1[MAX_EPS];
    uint64_t route2[MAX_EPS];
    uint64_t route3[MAX_EPS];

    uint64_t* routes(int k) { return k == 0 ? route0 : k == 1 ? route1 : k == 2 ? route2 : route3; }

private:
    DBaccess* DB = nullptr;
};

#endif
