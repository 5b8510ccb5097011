#ifndef TKR_INIT_H
#define TKR_INIT_H

// The initialisation controller of the master: one object, built by the
// INIT task's thread, which runs its loop main(). It takes the messages of
// INIT_MSGQ one at a time, hands each to the bring-up object it belongs to,
// deletes it and runs one step of DISCOVERY -> PROCESS_SMAS -> OPERATIONAL.
// Everything here runs on the INIT thread; the lists and filters have no
// lock. Shared with other threads: SS, CS, MSSlist, the device database.

#include <list>
#include <vector>

#include "CspInit.h"
#include "CspVpd.h"
#include "DeviceDB.h"
#include "InitDefs.h"
#include "SmaEvent.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"
#include "SwitchStates.h"

class MSG;
class AsyncTracker;
class GetTraceLog_MSG;
class ReadTableEntries_MSG;

// Topology recognition's model of one board's port neighbours.
struct port_nbr {
    int nbr_bd = 0;
    int nbr_chip = 0;
    int nbr_port = 0;
};
struct chip_nbrs {
    port_nbr port[4];
};
struct board {
    int num = 0;
    unsigned int check_val = 0;
    chip_nbrs chip[8];
    loc_id_t chipLoc[8];
};
struct numSwitchInPlane {
    int plane_id = 0;
    int num_switch = 0;
};
struct physSwitch {
    unsigned int frame = 0;
    unsigned int uid = 0;
    int plane_id = 0;
};

class TKR_Init {
public:
    TKR_Init();

    // The loop. 0 on TK_TKREXIT; otherwise (after pkt.TKRExit()) the
    // negative receive or component-count result, cleanSwitchList's
    // non-zero result, or 3 after a handler's RC_DEVDB_ERROR.
    int main();
    // Whether the loop takes the message or discards it.
    bool NiceMessage(MSG* m);
    // Handles one message (InitDispatch.cpp). 0: go on; the loop deletes m
    // unless the handler set it to null (it gave the message away).
    // DISPATCH_TKREXIT: the loop ends with 0. Any other value ends the loop
    // through pkt.TKRExit() with that value (3 after RC_DEVDB_ERROR); m is
    // then left as it is.
    int dispatch(MSG*& m, AsyncTracker& dcaFilter, AsyncTracker& cspFilter);
    static constexpr int DISPATCH_TKREXIT = 1000;
    // One progression step of the current state; non-zero ends the loop
    // through pkt.TKRExit() with that value.
    int progressionStep();
    void changeState(init_state_t s);
    static const char* stateString(int s);

    // --- lists (INIT object lists) --------------------------------------
    std::list<SwitchInit>::iterator locateSwInit(loc_id_t& loc);
    // The event of the frame and cage with EventCount id (the last such);
    // id is replaced by a free event id for the frame and cage.
    std::list<SwitchEvent>::iterator locateSwEvent(loc_id_t& loc, unsigned char& id);
    std::list<CSPInit>::iterator locateCSPInit(loc_id_t& loc);
    std::list<SMAEvent>::iterator locateSMAEvent(loc_id_t& loc, unsigned char id);
    std::list<VPDget>::iterator locateVPDget(loc_id_t& loc);
    int cleanSwitchList();
    void cleanSwitchLists(loc_id_t loc);
    void cleanCecLists(loc_id_t loc);
    int cleanCSPInitList();
    int cleanSMAEventList();
    int cleanSwEventList();
    bool allConnxInfoRcvd();
    bool allCSPInfoRcvd();
    bool ProcessingSmas();
    bool waitingForTODinfo();
    // 0, RC_BAD_TOPO, RC_TOPO_WAIT or RC_NO_TOPO.
    int waitingForTopoRecognition();
    bool waitForNewSSP(loc_id_t loc);
    bool waitForNewCSP(loc_id_t loc, MSG* m);
    bool inNewCspList(loc_id_t loc);
    // Reads "/opt/lumo/data/tkrSwConfig"; the topology value, 0 when none.
    unsigned int readIntendedTopology();
    void summaryReport();
    unsigned int countSmasInMap(loc_id_t cec);
    static const char* topoString(unsigned int topo);
    void dumpNetworkTable();
    void dumpHcaTrace(GetTraceLog_MSG* m);
    void printCSPscratchpad(ReadTableEntries_MSG* m);
    void PrintSwInitList();
    void PrintSwitchEventList();
    void PrintSmaACKS();

    // --- topology recognition -------------------------------------------
    // Highest plane number in use, -1 on a database failure.
    int findConnectedComponents();
    int recognizeTopologies(int planes);
    int idNetworks(int planes);

    // Controller data, in declared order.
    std::vector<numSwitchInPlane> sp_vector;
    init_state_t state = DISCOVERY;
    bool SSPsExist = false;
    unsigned char IplDelay = 3;
    unsigned int userNetwork = 0, userNumPlanes = 0, userTopology = 0;
    bool TopoRecognized = false;
    int idNetworksRC = 4095;
    std::list<SwitchInit> SwInitList;
    std::list<SwitchEvent> SwEventList;
    std::list<CSPInit> CSPInitList;
    std::list<SMAEvent> SMAEventList;
    std::list<VPDget> VPDgetList;
    std::vector<unsigned int> CspAsyncs;
    std::vector<unsigned int> DcaAsyncs;
    std::vector<loc_id_t> NewCspList;
    swUpdateList MergedList;
    std::list<physSwitch> curSwitch_list;
    short TrcTopRec = 2;
    board theo[49];
    board swch[49];
    int BA[49] = {};
    int bdCount = 0, ISB_count = 0, NSB_count = 0;
    unsigned int winner[8] = {};
    loc_id_t chipAffil[8];
    bool initTopology = true;
    int numPlanes = 0;
    std::list<NetworkTblEntry> temp_network_list;

    // Components found by the last recognition pass (0 when none ran).
    int componentCount = 0;
};

#endif
