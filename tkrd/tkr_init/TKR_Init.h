#ifndef TKR_INIT_H
#define TKR_INIT_H

// The initialisation controller of the master: one object, built by the
// INIT task's thread, which runs its loop main(). It takes the messages of
// INIT_MSGQ one at a time, hands each to the bring-up object it belongs to,
// deletes it and runs one step of DISCOVERY -> PROCESS_SMAS -> OPERATIONAL.
// Everything here runs on the INIT thread; the lists and filters have no
// lock. Shared with other threads: SS, CS, MSSlist, the device database.

#include <cstdio>
#include <list>
#include <string>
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
class Tkr_MSG;
class SCOMRegister_MSG;
class AsyncTracker;
class GetTraceLog_MSG;
class ReadTableEntries_MSG;
class PowerComplete_MSG;
class RiserStatChg_MSG;
class FRU_MSG;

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
    // 1 when the state is now s, 0 when the change was refused (only
    // DISCOVERY while the intended topology is not recognised).
    int changeState(init_state_t s);
    static const char* stateString(int s);

    // --- message handlers ------------------------------------------------
    int NewSSP(Tkr_MSG* m);
    int NewCSP(loc_id_t loc);
    int SMAConfigured(loc_id_t loc);
    int POSComplete(PowerComplete_MSG* m);
    void newFRUlist(FRU_MSG* m);
    void MssListChange(Tkr_MSG* m);
    int checkSMALinksUp(std::list<node_lnk_t>& links);
    // type 2: a send-enable update finished, 5: a receiver-init read.
    void notifyCecNbr(std::vector<loc_id_t> cecs, unsigned int type);
    void checkSwitchUpdates(std::vector<swUpdate>& updates, unsigned int type);
    void disableSwitchErrorReporting(loc_id_t cec);
    void mergeSwitchUpdates(swUpdateList& updates);
    void InfoResponse(ReadTableEntries_MSG* m);
    int RiserVPDChange(RiserStatChg_MSG* m);
    void changeToQMV();
    void runRediscovery(unsigned int type, unsigned int level, loc_id_t loc);
    void ResetSwitchErrors(std::vector<loc_id_t>& switches);

    // --- lists (INIT object lists) --------------------------------------
    std::list<SwitchInit>::iterator locateSwInit(loc_id_t& loc);
    // The event of the frame and cage with EventCount id (the last such);
    // id is replaced by a free event id for the frame and cage.
    std::list<SwitchEvent>::iterator locateSwEvent(loc_id_t& loc, unsigned char& id);
    std::list<CSPInit>::iterator locateCSPInit(loc_id_t& loc);
    std::list<SMAEvent>::iterator locateSMAEvent(loc_id_t& loc, unsigned char id);
    std::list<VPDget>::iterator locateVPDget(loc_id_t& loc);
    int cleanSwitchList();
    // cleanSwitchList's lines when no board leaves the list.
    void traceSwitchListing(const char* me);
    // Removes the boards found unusable or behind a frame that is down.
    void cleanFailedSwitches();
    void cleanSwitchLists(loc_id_t loc);
    void cleanCecLists(loc_id_t loc);
    int cleanCSPInitList();
    int cleanSMAEventList();
    int cleanSwEventList();
    bool allConnxInfoRcvd();
    static bool failedBoard(const SwitchInit& s);
    static bool riserlessBoard(const SwitchInit& s);
    void dropFailedSwitch(std::list<SwitchInit>::iterator& it);
    // Marks the board's eight chips INITIALIZATION_FAILED.
    static void markBoardFailed(const loc_id_t& board);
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
    // Minutes of IPL delay for the intended topology: 3, or 6, 9, 12 as
    // topology x planes passes 2, 4, 16.
    static unsigned char iplDelayFor(unsigned int topology, unsigned int planes);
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
    // 0, or -1 when a plane's board count fits no topology: the daemon is
    // then on its exit road (TKR_Glob::exitCode set).
    int recognizeTopologies(int planes);
    // 0, -1 when the link table cannot be read, -2 when no adapter is
    // cabled to a switch.
    int idNetworks(int planes);
    // --- progression ------------------------------------------------------
    int discoveryStep();
    int processSmasStep();
    int operationalStep();
    // Backup console after network identification.
    void waitCSPInits();

    // --- reply checks: 0 when the object exists, else the reply's transport
    // error or RC_NOT_FOUND (the reply is dropped) ----------------------------
    int checkSwInit(std::list<SwitchInit>::iterator it, MSG* m);
    int checkSwEvent(std::list<SwitchEvent>::iterator it, MSG* m);
    int checkCSPInit(std::list<CSPInit>::iterator it, MSG* m);
    int checkSMAEvent(std::list<SMAEvent>::iterator it, MSG* m);
    // The reply's returncode, after tracing it.
    static int DCAPktError(MSG* m);
    static int CSPpktError(MSG* m);

    // --- system-management steps ------------------------------------------
    bool checkForNewSwitches();
    void MLTdownload();
    void enableSwitches();
    void checkCreditCount();
    // The result of the last location-id write, 0 when there was none.
    int updateSwitchLocids();
    void processPendingNEWCSPs();
    void enableNodePorts();
    void enableAdapterErrors(swUpdateList& list);
    void updateEPmap();
    int updateAdapterUcode();
    int updateAdapterInitTbls();
    void checkForRouteDownload();
    void bringInNewSMAs();
    // Lists a new-adapter event (type 1) for the adapter unless one is
    // listed already; false when it was.
    bool scheduleNewSMA(const loc_id_t& adapter);
    // Removes the adapter's new-adapter event that has not started.
    void dropNewSMA(const loc_id_t& adapter);
    // The new-adapter events of a CEC whose bring-up failed writing tables:
    // its adapters are not late ones, its next bring-up configures them.
    void dropNewSMAsOf(const loc_id_t& cec);
    bool bringUpFailedFor(const loc_id_t& adapter) const;
    void readVPD();
    void checkMSSlist();
    void newTODMaster(loc_id_t loc, unsigned char id);
    void newTODBackup(loc_id_t loc, unsigned char id);
    void newTODSlave(loc_id_t loc);
    void TOD_check_backups();

    // --- topology recognition (continued) ----------------------------------
    void initSwchArrays();
    void getActuals(int plane, int count);
    int guessTop(int count);
    void buildTheo(int count);
    void idISBs(int count);
    void idNSBs(int count);
    int measISB(int isbCount, int i, int b);
    int measNSB(int isbCount, int n, int b);
    void updateDBs(int planes, int plane, int count);
    void GetLogicalTopo(unsigned network, unsigned plane, topo_t& topo);
    void setNetworkPlane(unsigned network, unsigned plane, unsigned newNetwork, unsigned newPlane);
    void seekPlaneMiswires();
    // 0, or -1 when a database read failed.
    int seekAdapterMiswires();

    // --- helpers of the above ---------------------------------------------
    bool widenHypothesis(int logicalBoards);
    void assignBoard(int logical, int b, int score, const char* what);
    void topologyNotRecognizable(int boards);
    void requestMLT(SwitchInit& s, const char* me);
    void newTODRole(loc_id_t loc, unsigned char id, bool master);
    static CSPInit todObject(loc_id_t loc);
    bool acceptAsync(MSG* m, AsyncTracker& dcaFilter, AsyncTracker& cspFilter, loc_id_t& track);
    int asyncEvent(MSG* m, loc_id_t track, AsyncTracker& cspFilter);
    void giveBoardUp(std::list<SwitchInit>::iterator s, int r);
    int jtagRead(MSG* m);
    void maskDone(SwitchEvent& e, int r);
    void smaLinkInfo(std::list<CSPInit>::iterator c, MSG* m);
    int tableReply(MSG* m);
    void scomReply(MSG* m, SCOMRegister_MSG* s);
    void beginDownloadReply(MSG* m);
    // The end-download reply: a failed one is sent again, a few times.
    void endDownloadReply(MSG* m, bool own);
    // A step that failed for good leaves the CEC out until its service
    // processor is explored again (the transport's retry of crashed vports).
    void cecLeftOut(loc_id_t cec, const char* step);
    void sysInfoReply(std::list<CSPInit>::iterator c, MSG* m);
    void cecAsync(MSG* m, loc_id_t track);
    void preDownload(MSG* m, loc_id_t track, AsyncTracker& cspFilter);
    void newCspMessage(MSG* m, AsyncTracker& cspFilter);
    void vportDown(MSG* m);
    void switchPowerOff(MSG* m, AsyncTracker& dcaFilter);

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
    // CECs whose service processor went away (vport down) since their last
    // bring-up: its return is a new bring-up, whatever their adapters'
    // statuses became meanwhile.
    std::vector<loc_id_t> LostCsps;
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

    // A listing written at every step, kept with the values it shows: its
    // text is formatted again only when they changed.
    struct StepListing {
        std::vector<int> of;  // filled by the caller for this step
        std::vector<int> shownOf;
        bool shown = false;
        std::string text;
        // True when `of` differs from what `text` shows: the caller makes
        // the text again.
        bool stale()
        {
            if (shown && of == shownOf) return false;
            shown = true;
            shownOf = of;
            return true;
        }
    };
    StepListing switchListing;  // cleanSwitchList's, when no board leaves
    StepListing swInitPrint;    // PrintSwInitList's
};

// The three tokens of the intended-topology file; 0, or -1 when there are
// fewer or one is longer than 15 characters.
int readTopologyTokens(FILE* f, unsigned int& network, unsigned int& planes, unsigned int& topology);

// The free event id of a frame and cage whose events hold `ids`.
unsigned char freeEventId(std::vector<unsigned char> ids);

#endif
