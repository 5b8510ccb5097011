#ifndef RT_MODEL_H
#define RT_MODEL_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "DeviceDB.h"
#include "RtAdapterTable.h"
#include "RtEndpoint.h"
#include "RtGroups.h"
#include "RtPathTable.h"

class DBaccess;

// The routes, flags and paths of one delta record.
struct deltaRoutesValid {
    std::vector<uint64_t> routes;
    std::vector<bool> validUpdate;
    std::vector<uint64_t> path;
};

// Delta record types.
enum { DELTA_MENU = 0, DELTA_MISMATCH = 1, DELTA_REROUTE = 2, DELTA_PATH = 3 };

// One pending change of an adapter's tables: MISMATCH (four routes of one
// destination), PATH (path words of a run of destinations from index).
struct deltaRoutes {
    loc_id_t deltaLoc;
    int index = 0;
    int deltaType = 0;
    deltaRoutesValid VR;
};

// Marks of handleLinkStatusChange.
enum { LINK_UNAFFECTED = 0, LINK_FULL = 1, LINK_PARTIAL = 2 };

// The route model of one topology: the catalogue, one Endpoint per switch
// connection number of both planes, and per endpoint id the adapter's route
// table, path table and route status; the map epscn (endpoint id -> switch
// connection number); the delta records and the adapters whose whole path
// table changed, for the download planner. Owns everything it points to.
// Reads the device database through a DBaccess per operation (or the one
// given by setDB). ROUTE thread only.
class RouteGeneration {
public:
    explicit RouteGeneration(Topology_t topology);
    RouteGeneration(Topology_t topology, bool quenlorPMU);
    ~RouteGeneration();
    RouteGeneration(const RouteGeneration&) = delete;
    RouteGeneration& operator=(const RouteGeneration&) = delete;

    void generateEndpointRtTbl();
    // Refreshes epscn and the plane count from the database; 0 or a
    // negative database result.
    int needNewRoutes(int net);
    // The adapter's ideal routes and status; 0, or -1 when it has no
    // endpoint or its id or switch connection number is beyond the model.
    int generateAdapterRoutes(loc_id_t& loc, int dir_type);
    int generatePathTable(unsigned short i);
    int checkPathTable(unsigned short src_id);
    int modifyPathTable(unsigned short src_id);
    int firstDirective();
    void modifyAdapterRoutes(loc_id_t& src, loc_id_t& dest, int dir_type);
    bool checkForDupDeltas(deltaRoutes update);
    // Consumes the list.
    void handleLinkStatusChange(std::list<lnk_id_t> link_list);
    void updatePathTableEntries(loc_id_t src, std::list<unsigned short>& dest_list);
    int findBadLinks(int net);

    // Database access for every operation (not owned); null: each
    // operation makes its own.
    void setDB(DBaccess* db) { extDB = db; }
    // The pause of checkPathTable's first directive (4 s).
    void setFirstDirectivePause(unsigned ms) { firstPauseMs = ms; }
    // The marks of the last handleLinkStatusChange, one per endpoint id.
    const std::vector<int>& linkMarks() const { return marks; }

    std::vector<Endpoint*> ep_rtbl_ptr;
    std::vector<AdapterRoutes*> adapt_rtbl_ptr;
    std::vector<PathTable*> path_tbl_ptr;
    std::vector<RouteStatus*> status_tbl_ptr;
    BadLinks* bad_links[2] = {nullptr, nullptr};
    std::vector<loc_id_t> mismatch_SMAs;
    std::list<loc_id_t> ptmod_locs;
    std::list<deltaRoutes> DeltaRoutes;
    int num_endpoints;
    int num_planes = 2;
    ChipManager* chip_manager;
    Topology_t topology;
    std::vector<unsigned short> epscn;

private:
    class DbScope;
    int limit() const { return num_endpoints * num_planes; }
    void clearBadLinks();
    DBaccess* extDB = nullptr;
    unsigned firstPauseMs = 4000;
    std::vector<int> marks;
};

#endif
