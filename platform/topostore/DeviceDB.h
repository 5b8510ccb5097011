#ifndef DEVICEDB_H
#define DEVICEDB_H

// The device and topology database: switch chips and adapters (devices),
// their ports (links), the networks and planes, and the endpoint map.
//
// DeviceDB and EP_map are handles: every handle of the process sees the same
// tables. Any thread may call any operation. Lookups take a reader lock that
// readers do not contend on; updates take the writer side. Records are
// returned by value (copies), so nothing handed out refers into the tables.
//
// A device is found by frame, cage (uid) and chip; the type, network and
// plane bits of a location given to a lookup are not part of the key (a
// lookup that fills them writes what the table holds).
//
// Results: 0 (SUCCESS) on success; the other codes below; any other
// non-zero value is a failure too.

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "HwWire.h"

struct zrk_register_t;

// Result codes.
enum db_rc_t {
    SUCCESS = 0,
    MISWIRES_FOUND = 1,
    DB_EXISTS = 3,
    DB_NOT_FOUND = 4,
    ELEM_NOT_FOUND = 5,
    DB_NO_NETWORK = 19,
    DB_RTVALID = 20,
    DB_PATHVALID = 22,
};

// Device and link status. 0 is no status: what a failed lookup returns.
enum status_t {
    UNKNOWN = 1,
    POWERED_OFF = 2,
    POWERED_ON = 3,
    RCVR_GOOD = 4,
    TIMING = 5,
    RECABLED = 6,
    INITIALIZED = 7,
    INITIALIZATION_FAILED = 8,
    BAD_LOCATION_ID = 9,
    UNKNOWN_NEIGHBOR = 10,
    PROBABLY_DISABLED = 11,
    KNOWN_DISABLED = 12,
    ERROR_DISABLED = 13,
    MISWIRED = 14,
    DIAGNOSTIC = 15,
    WRAPPED = 16,
    UNREACHABLE_ON_SERVICE_NETWORK = 17,
    BAD_SMA = 18,
    ERROR_THRESHOLD_REACHED = 19,
    UNFENCE_FAILED = 20,
    NO_RISER = 21,
    NO_NBR_EXPECTED = 24,
    NO_SIGNAL = 25,
    UNKNOWN_DEVICE = 99,
};
constexpr status_t NO_STATUS = status_t(0);

// Node switch boards per plane (16 endpoints each).
enum Topology_t {
    TOP_0 = 0, TOP_16 = 1, TOP_32 = 2, TOP_48 = 3, TOP_64 = 4,
    TOP_128 = 8, TOP_256 = 16, TOP_512 = 32,
};

enum db_table_t { DEVICE_TABLE = 1, LINK_TABLE = 2, NETWORK_TABLE = 3 };

// Download state of an adapter's route and path tables.
enum routeTblStatus {
    IDEAL_UNKNOWN = 0, IDEAL_APPLIED = 1, IDEAL_PENDING = 2, IDEAL_FAILED = 3,
    DELTAS_PENDING = 4, DELTAS_FAILED = 5, DELTAS_APPLIED = 6,
};
enum MLTStatus { MLT_UNKNOWN = 0, MLT_APPLIED = 1, MLT_ERROR = 2 };

// An adapter's 8-byte scratchpad entry as its service processor keeps it.
struct SMAstate_t {
    uint16_t scn = 4095;
    uint16_t epid = 4095;
    uint8_t network = 0;
    uint8_t valid = 0;
    uint8_t spare[2] = {0, 0};
};
static_assert(sizeof(SMAstate_t) == 8, "scratchpad entry is 8 bytes");

struct topo_t {
    uint32_t num_ISBs = 0;
    uint32_t num_NSBs = 0;
    uint32_t num_endpoints = 0;
};

struct DeviceTblEntry {
    loc_id_t loc_id;
    status_t status = UNKNOWN;
    uint16_t switch_board = 0;       // board number within its plane, 0 unnumbered
    uint16_t endpoint_id = 4095;
    uint8_t plane_id = 0;
    // A switch chip's error-enable value; for an adapter its RouteTableValid.
    uint32_t chip_reporting_mask = 0xFFFFFFFF;
    uint32_t PathTableValid = 0;
    uint16_t diag_stat = 0;
    SMAstate_t CSPscratch;
    uint8_t mltValid = MLT_UNKNOWN;
    uint32_t route_status = 0;
    // An adapter's route table, the two meanings of the shared word kept
    // apart: the topology value of the service processor's valid word as
    // the bring-up read it, and the route manager's download state
    // (NO_ROUTE_STATE until the route manager records one).
    static constexpr uint32_t NO_ROUTE_STATE = 0xFFFFFFFF;
    uint32_t RouteTblTopology = 0;
    uint32_t RouteTblState = NO_ROUTE_STATE;
};

struct LinkTblEntry {
    lnk_id_t lnk_id;
    lnk_id_t neighbor_id;
    lnk_id_t exp_neighbor_id;
    status_t status = UNKNOWN;
    uint16_t switch_board = 0;
    uint8_t riser_type = 0;
    uint8_t plane_id = 0;
    uint32_t link_reporting_mask = 0xFFFFFFFF;
    uint16_t scn = 4095;
    uint8_t no_nbr_exp_flag = 0;
};

struct NetworkTblEntry {
    uint32_t network_id = 0;
    uint32_t num_planes = 0;
    uint32_t plane_id = 0;
    topo_t logical;
    topo_t physical;
};

// An adapter's route status towards one destination endpoint.
struct RouteTblStatus {
    uint16_t epID = 0;
    uint16_t scn = 0;
    uint32_t status = 0;
};

// Link counts of one switch board.
struct sw_sum {
    loc_id_t loc;
    int s2sok = 0, onboardok = 0, smaok = 0;
    int s2serr = 0, onboarderr = 0, smaerr = 0;
    int miswires = 0;
};

struct ep_map_t {
    loc_id_t SMAloc;
    uint16_t ep_id = 4095;
    uint16_t cur_scn = 4095;
};

class DeviceDB {
public:
    // Set by INIT when the tables are usable; others wait for it.
    static std::atomic<bool> db_ready;
    // Lowest switch connection number of plane 1, set by setAllScns.
    static std::atomic<uint16_t> p1_low_scn;

    DeviceDB() = default;

    // --- tables ---------------------------------------------------------
    // Copies of every entry, in the order the entries were made; non-zero
    // (DB_NOT_FOUND) when the table is empty.
    int ListDeviceTblEntry(std::list<DeviceTblEntry>& out);
    int ListLinkTblEntry(std::list<LinkTblEntry>& out);
    int ListNetworkTblEntry(std::list<NetworkTblEntry>& out);
    // The link entries of the devices of one type (dev_type_t) only; the
    // result is the whole table's (DB_NOT_FOUND when it is empty).
    int ListLinkTblEntry(std::list<LinkTblEntry>& out, unsigned type);
    int getDeviceEntry(const loc_id_t& loc, DeviceTblEntry& out);
    int getLinkEntry(const loc_id_t& loc, unsigned port, LinkTblEntry& out);
    // 0 known, 4 no such device.
    int DeviceExists(const loc_id_t& loc);
    // Non-zero when any device of the frame and cage is known.
    int DeviceExists(unsigned frame, unsigned cage);
    // 0 known (the type bits are filled in), 4 no such device.
    int DeviceChipExists(loc_id_t& loc);
    // 0 when the link end is known, 4 otherwise.
    int DeviceLinkExists(const loc_id_t& loc, unsigned port);
    // The 8 chips of a switch board and all 8 ports of each (the on-board
    // ports 4-7 included); type NSB until setTypeSwitch says otherwise.
    // 0 made, 3 (DB_EXISTS) when the board is already there.
    int createDeviceAndLinkEntries(unsigned frame, unsigned cage, unsigned type = 0);
    // An adapter device with its two ports; 3 when it exists.
    int createSMAEntries(const loc_id_t& loc);
    // Back to the defaults, keeping the adapter and its neighbours' entries.
    int resetSMAentries(const loc_id_t& loc);
    // Removes a device with its links, or one link end.
    int deleteRecords(const loc_id_t& loc);
    int deleteRecords(const loc_id_t& loc, unsigned port);
    // 0: the type bits of loc are filled in; 4 no such device.
    int getDevType(loc_id_t& loc);
    // Locations of every device of a type (dev_type_t).
    int ListLocationIDs(unsigned type, std::list<loc_id_t>& out);
    // Writes the table as text (format in README.md); 0, or non-zero when
    // the file cannot be written.
    int dumpTable(db_table_t table, const char* path);

    // --- status ---------------------------------------------------------
    // NO_STATUS (0) when there is no such entry.
    status_t getStatus(const loc_id_t& loc);
    status_t getStatus(const loc_id_t& loc, unsigned port);
    int setStatus(const loc_id_t& loc, status_t st);
    int setStatus(const loc_id_t& loc, unsigned port, status_t st);
    // A device and all its link ends.
    int setStatuses(const loc_id_t& loc, status_t st);
    // Every device of the frame and cage, with their links.
    int setStatuses(unsigned frame, unsigned cage, status_t st);
    // Every device of the frame (cage 0: all cages), with their links.
    int setFrameStatuses(unsigned frame, status_t st, unsigned cage = 0);
    static const char* statString(int st);
    int setSwitchDiagState(const loc_id_t& loc, unsigned short state);
    int updateChipReporting(const loc_id_t& loc, unsigned value);
    // A write of a port's error-enable register (0x23 + port / 4 ... as the
    // switch lays them out): kept in link_reporting_mask of that port.
    int updateLinkReporting(const loc_id_t& loc, zrk_register_t& reg);
    int setMLTValid(const loc_id_t& loc, MLTStatus value);

    // --- neighbours -----------------------------------------------------
    // 0 with the far end filled in, 4 no such link; an empty nbr means no
    // neighbour is recorded.
    int getNeighbor(const loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nport);
    int setNeighbor(const loc_id_t& loc, unsigned port, const loc_id_t& nbr, unsigned nport);
    int getExpNeighbor(const loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nport);
    int setExpNeighbor(const loc_id_t& loc, unsigned port, const loc_id_t& nbr, unsigned nport);
    // Records each end as the other's neighbour.
    int linkNeighbors(const loc_id_t& a, unsigned pa, const loc_id_t& b, unsigned pb);
    // Marks every link without an expected neighbour NO_NBR_EXPECTED.
    int setNoNbrExpectedFlag();
    // 1 (MISWIRES_FOUND) when a link of the board has a neighbour other
    // than the expected one (those links become MISWIRED), else 0.
    int checkForSwitchMiswires(const loc_id_t& loc);
    int setRiserType(const loc_id_t& loc, unsigned port, unsigned char type);
    unsigned char getRiserType(const loc_id_t& loc, unsigned port);
    static const char* riserString(unsigned char type);
    // The riser slot (1-16) serving a switch chip port.
    static int getRiserId(int chip, int port);

    // --- networks -------------------------------------------------------
    int setPlaneID(const loc_id_t& loc, unsigned plane);
    int setPlaneID(const loc_id_t& loc, unsigned port, unsigned plane);
    // Type (NSB or ISB) and board number of every chip of the board.
    int setTypeSwitch(unsigned frame, unsigned cage, unsigned type, unsigned switchnum);
    // The board number of the chip's board (0 unnumbered).
    int getSwitchNum(const loc_id_t& loc, unsigned short& num);
    unsigned short getSwitchNum(const loc_id_t& loc);
    // Fills the network and plane bits; 19 when none is assigned yet, 4
    // when the device is unknown (loc then keeps network and plane 0).
    int getNetworkPlane(loc_id_t& loc);
    int createNetworkEntry(const NetworkTblEntry& entry);
    // Replaces the network table.
    int refreshNetworkTable(const std::list<NetworkTblEntry>& entries);
    // Gives network N and plane Q to every device of plane P (a plane number
    // of topology recognition), with the plane's endpoint count.
    int setNetworkPlane(unsigned planecount, unsigned P, unsigned Q, unsigned N, unsigned endpoints);
    int clearNetworkTable();
    int listNetworkIds(std::vector<unsigned>& ids);
    int numNetworks();
    // Plane ids of the network; the count, negative on failure.
    int numPlanes(unsigned network, std::vector<unsigned>& planes);
    std::vector<unsigned> numPlanes(unsigned network);
    int GetLogicalTopo(unsigned network, unsigned plane, topo_t& topo);
    // Logical endpoint count per plane of network 1 (before the networks
    // are identified: per recognised plane, network 0).
    int getLogicalEpCounts(std::vector<int>& counts);
    // One record per switch board; counts of boards with uninitialised
    // chips and of miswired links.
    int SwitchSummary(std::list<sw_sum>& out, int& uninit, int& miswires);
    // Adapters of the network whose device is INITIALIZED.
    int ListActiveEndpoints(unsigned network);
    // Gives every adapter-facing switch port and its adapter the switch
    // connection number N * plane + 16 * b + (chip - 4) * 4 + port: b the
    // node board's place in its plane (switch number - 1 - intermediate
    // boards), N = 16 x node boards of the network's first plane (both from
    // the network table, else from the boards seen).
    int setAllScns();
    // Writes the network and plane of the adapters of the CECs as their
    // switch neighbours have them; chipAffil gets one adapter per chip.
    int updateExpectedNwPlane(const std::list<loc_id_t>& cecs, loc_id_t chipAffil[8]);
    // Writes "/var/lumo/log/topology.out" (format in README.md).
    int writeTopology();
    int ListBadLinks(unsigned network, std::list<lnk_id_t>& out);

    // --- adapters -------------------------------------------------------
    // Chip numbers of the adapters of the CEC of the location.
    int getSMAchips(const loc_id_t& cec, std::vector<unsigned>& chips);
    int getSMAchips(const loc_id_t& cec, std::list<unsigned>& chips);
    // Each adapter of the CEC with port 0 and with port 1.
    int getCECsma(const loc_id_t& cec, std::list<lnk_id_t>& out);
    // 4095 when none.
    uint16_t getScn(const loc_id_t& loc);
    int getScratchData(const loc_id_t& loc, SMAstate_t& st);
    int setScratchData(const loc_id_t& loc, const SMAstate_t& st);
    int setEPid(const loc_id_t& loc, unsigned short epid);
    // 0 and the adapter holding that endpoint id (network 1), else 4.
    int getSMAloc(unsigned short epid, loc_id_t& loc);
    // Adapters of the network that are INITIALIZED and have an endpoint id.
    int ListGoodSMAs(unsigned network, std::list<loc_id_t>& out);
    // Adapters that may hold a TOD role, one CEC's in ring order.
    int getCandidateList(std::list<loc_id_t>& out, const unsigned ringSelect[8]);
    // The route manager's question: 20 (DB_RTVALID) when the adapter's
    // route table is in place, i.e. its download state is IDEAL_APPLIED or
    // DELTAS_APPLIED, or, before the route manager recorded any state, the
    // service processor's valid word holds a topology value; else 0. The
    // list form gives the adapters of the network that answer 20.
    int getRouteTableValid(const loc_id_t& loc);
    int getRouteTableValid(unsigned network, std::list<loc_id_t>& out);
    // The bring-up's question: the topology value of the adapter's route
    // valid word (0: none, or no such adapter).
    unsigned getRouteTableTopology(const loc_id_t& loc);
    // The bring-up stores a topology value, the route manager a download
    // state; each also becomes the adapter's shared word that operators see.
    int setRouteTableValid(const loc_id_t& loc, unsigned value);
    int setRouteTableValid(const loc_id_t& loc, routeTblStatus state);
    // 22 (DB_PATHVALID) when the path table is valid, else 0.
    int getPathTableValid(const loc_id_t& loc);
    int setPathTableValid(const loc_id_t& loc, unsigned value);
    int setRouteDBStatus(const loc_id_t& loc, const std::vector<RouteTblStatus>& st);
    int getRouteDBStatus(const loc_id_t& loc, std::list<RouteTblStatus>& out);

    // Empties every table and the endpoint map (tests and a new start).
    static void clearAll();
};

// Endpoint ids of adapters, per network (1-7). An id is in 0 .. 511.
class EP_map {
public:
    static constexpr unsigned MAX_EPID = 512;

    EP_map() = default;

    // 1 when epid may be given to the adapter (free, or already its own).
    int isAvailableEPid(const loc_id_t& loc, unsigned short epid);
    // A free id of the network, scn first when it is free; 4095 none.
    unsigned short getAvailableEpid(unsigned network, unsigned short scn);
    int getAvailableEpid(unsigned network, unsigned short scn, unsigned short& epid);
    // 0 added; -5 beyond MAX_EPID; -1 no network in loc; -2 id taken.
    int addToMap(const loc_id_t& loc, unsigned short epid, unsigned short scn);
    // Adds the adapter under loc's network with the id, its scn unknown.
    int addInfoEntries(const loc_id_t& loc, unsigned short epid);
    // 0 with the adapter's scn and epid, -1 when it has none.
    int getEPinfo(const loc_id_t& loc, unsigned short& scn, unsigned short& epid);
    int getEPinfo(const loc_id_t& loc);
    // 4095 when the adapter has none.
    unsigned short getEPid(const loc_id_t& loc);
    int getLocid(unsigned short epid, loc_id_t& loc);
    int getLocID_EP(std::list<loc_id_t>& locs, std::list<unsigned short>& eps);
    int getEPmapping(const std::list<loc_id_t>& locs, std::list<ep_map_t>& out);
    int setCurrentSCN(unsigned network, unsigned epid, unsigned short scn);
    int invalidateScn(unsigned network, unsigned short scn);
    // Marks the adapter's entry not valid, keeping its id reserved.
    int invalidateLoc(const loc_id_t& loc);
    int removeLoc(const loc_id_t& loc);
    // Whether the network's entry of epid is valid.
    bool isValid(unsigned network, unsigned short epid);
    void setP1LowScn(uint16_t scn);
    uint16_t getP1LowScn();
    // The map as text ("EP map:" then one line per entry).
    std::string PrintEPmap();
};

#endif
