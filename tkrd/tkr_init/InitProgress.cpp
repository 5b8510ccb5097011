// The state progression DISCOVERY -> PROCESS_SMAS -> OPERATIONAL: one step
// after every message the INIT loop handles. Nothing times the waits: a
// step that cannot go on returns, and the next message runs it again.
#include <list>
#include <string>

#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "Tkr_MSG.h"

namespace {

// Call it only with a nonzero wait code: whatever is not RC_TOPO_WAIT, 0 included, reads as a
// topology mismatch.
const char* topoWaitText(int w)
{
    return w == RC_TOPO_WAIT ? "Topology not yet recognized" : "Intended Topology != Discovered Topology";
}

// A null begin skips the opening trace line. A count of 0 logs the bare event, and value is not
// touched then. An int thrown by the event log is caught and traced, so a failed log entry does
// not stop the step that reports it.
void logEvent(const char* begin, const char* what, uint16_t id, const char* name, int count, int* value)
{
    if (begin != nullptr) traceit(begin);
    try {
        if (count == 0)
            QjSystemEventLog(id, name);
        else
            QjSystemEventLog(id, name, 1, 3, 4, value);
    } catch (int) {
        tracef("SYSEVENT: Got System Event exception for %s\n", what);
    }
    tracef("%s:Finish Log system event for %s\n", "TKR_Init::main", what);
}

}  // namespace

// Returns 0 only when the request is refused; asking for the state already held returns 1 without
// a trace line or a flush.
int TKR_Init::changeState(init_state_t s)
{
    int w = waitingForTopoRecognition();
    // While the topology is awaited only DISCOVERY can be entered: a request for PROCESS_SMAS with
    // w == RC_TOPO_WAIT is traced, returns 0 and leaves the state as it was.
    if (w != 0 && s != DISCOVERY) {
        tracef("\nTKR_Init state change request %s -> %s ignored - %s\n", stateString(state), stateString(s),
               topoWaitText(w));
        return 0;
    }
    if (s != state) {
        tracef("\nTKR_Init state change %s -> %s\n", stateString(state), stateString(s));
        state = s;
        // A milestone the operator waits for: on file at once.
        initLogFlush();
    }
    return 1;
}

int TKR_Init::progressionStep()
{
    switch (state) {
    case DISCOVERY: return discoveryStep();
    case PROCESS_SMAS: return processSmasStep();
    case OPERATIONAL: return operationalStep();
    }
    return 0;
}

void TKR_Init::topologyNotRecognizable(int boards)
{
    // Ending the process here would report success and skip the
    // de-registration: the daemon takes its exit road instead, without the
    // normal-shutdown event, and ends with an exit code of its own.
    TKR_Glob::exitCode = TKR_EXIT_BAD_TOPOLOGY;
    TKR_Glob::Fatal("Topology recognition failed: " + std::to_string(boards) +
                    " switch boards in one plane fit no topology. tkrd halted.");
}

// A result of 0 means either progress or a wait; a nonzero one is the error of the call that
// failed. The state moves on only after the planes are found and the topology is accepted, or when
// there are no new switches.
int TKR_Init::discoveryStep()
{
    // A failed board is never read: the rest of the fabric must not wait for it.
    cleanFailedSwitches();
    if (!allConnxInfoRcvd()) return 0;
    // Without new switches the known planes stay valid, so the component search and topology
    // recognition are skipped and the next message runs the step of the chosen state.
    if (!checkForNewSwitches()) {
        changeState(ProcessingSmas() ? PROCESS_SMAS : OPERATIONAL);
        return 0;
    }
    if (TopoRecognized) {
        traceit("clear out no nbr expected flag\n");
        devDB.setNoNbrExpectedFlag();
    }
    int n = findConnectedComponents();
    if (n < 0) {
        tracef("Bad rc (%d) from findConnectedComponents\n", n);
        return n;
    }
    tracef("\n%s: Found %d disjoint planes\n", "TKR_Init::main", n);
    tracef("SYSEVENT: Initialization discovered %d switch network components and begin Log the system event for "
           "NUM_CONN_COMP\n",
           n);
    logEvent(nullptr, "NUM_CONN_COMP", 4034, "NumConnComp", 1, &n);
    // Kept for processSmasStep(), which hands it to idNetworks() on a later message perhaps.
    componentCount = n;
    DeviceDB::db_ready = true;
    int r = recognizeTopologies(n);
    if (r != 0) return r;
    dumpNetworkTable();
    int w = waitingForTopoRecognition();
    if (w != 0) {
        tracef("Waiting for topology recognition: %s\n", topoWaitText(w));
        // What this pass built is dropped and the state stays DISCOVERY, so a later pass fills the
        // tables from empty instead of adding to old entries.
        initTopology = true;
        devDB.clearNetworkTable();
        temp_network_list.clear();
        // Nothing may arrive for a while: the operator should see why now.
        initLogFlush();
        return 0;
    }
    if (!SwInitList.empty()) enableSwitches();
    PrintSwInitList();
    TopoRecognized = true;
    tracef("%s: writing DISC tables\n", "TKR_Init::main");
    traceit("Enqueue TK_GENERATEIDEALROUTES\n");
    Tkr_MSG* routes = new Tkr_MSG();
    routes->hw.msgtype = TK_GENERATEIDEALROUTES;
    routes->hw.id = ROUTE_MSGQ;
    pkt.ReQueueMsg(ROUTE_MSGQ, routes);
    MLTdownload();
    checkCreditCount();
    changeState(PROCESS_SMAS);
    // Run at once, because no further message may come to trigger it.
    return processSmasStep();
}

int TKR_Init::processSmasStep()
{
    int r = cleanSwitchList();
    if (r != 0) {
        tracef("Bad rc (%d) from cleanSwitchList\n", r);
        return r;
    }
    // Checked after cleanSwitchList() and also for the call from discoveryStep(), whose
    // changeState() may have been refused.
    if (state != PROCESS_SMAS) return 0;
    if (cleanSMAEventList() == RC_SMA_MSGS) {
        PrintSmaACKS();
        return 0;
    }
    cleanSwEventList();
    processPendingNEWCSPs();
    // With no adapters left to wait for, the network identification below is skipped altogether.
    if (cleanCSPInitList() != RC_SMAS_EXIST) {
        changeState(OPERATIONAL);
        return 0;
    }
    if (TKR_Glob::verifyMode && !CS.allCecsOff()) {
        traceit("Verification mode: not all CECs have been powered off\n");
        return 0;
    }
    if (!allCSPInfoRcvd()) return 0;
    traceit("All Link Info received\n");
    // The database prefixes the root itself.
    devDB.dumpTable(LINK_TABLE, "/var/lumo/log/IDNWK.lnk_tab");
    // The link table is dumped before this call and again after it under another name, so the two
    // can be compared.
    r = idNetworks(componentCount);
    if (r != 0) {
        logEvent("SYSEVENT: Network configuration not recognizable - initialization failed and begin Log the system "
                 "event NETWORK_CONFIG_FAILED",
                 "NETWORK_CONFIG_FAILED", 4033, "NetConfigFailed", 0, nullptr);
        tracef("rc from idNetworks: %d\n", r);
        // Returns 0 with the state still PROCESS_SMAS, so the next message goes through the checks
        // and tries the identification again.
        return 0;
    }
    idNetworksRC = 0;
    printSummary = true;
    tracef("%s: idNetworks returns %d\n", "TKR_Init::main", r);
    devDB.setAllScns();
    EPmap.setP1LowScn(DeviceDB::p1_low_scn);
    std::list<loc_id_t> cecs;
    CS.getCecList(cecs);
    devDB.updateExpectedNwPlane(cecs, chipAffil);
    devDB.dumpTable(LINK_TABLE, "/var/lumo/log/PROCESS_SMAS.lnk_tab");
    devDB.dumpTable(DEVICE_TABLE, "/var/lumo/log/PROCESS_SMAS.dev_tab");
    dumpNetworkTable();
    checkMSSlist();
    updateEPmap();
    traceit(EPmap.PrintEPmap());
    if (TKR_Glob::isaQMV()) {
        enableNodePorts();
        updateAdapterInitTbls();
        checkForRouteDownload();
        updateSwitchLocids();
    } else {
        waitCSPInits();
    }
    devDB.writeTopology();
    // Unlike the end of discoveryStep(), the next step is not chained here: operationalStep()
    // first runs with the next message.
    changeState(OPERATIONAL);
    tracef("rc from idNetworks: %d\n", r);
    return 0;
}

// Runs after each message while OPERATIONAL, so its calls are repeated for as long as the state
// lasts. Only a nonzero result of cleanSwitchList() ends it early with an error; the results of
// the other clean calls are not looked at.
int TKR_Init::operationalStep()
{
    PrintSwInitList();
    int r = cleanSwitchList();
    if (r != 0) {
        tracef("Bad rc (%d) from cleanSwitchList\n", r);
        return r;
    }
    if (state != OPERATIONAL) return 0;
    cleanCSPInitList();
    cleanSMAEventList();
    cleanSwEventList();
    checkMSSlist();
    if (TKR_Glob::isaQMV()) {
        enableNodePorts();
        updateAdapterInitTbls();
        checkForRouteDownload();
        updateAdapterUcode();
        bringInNewSMAs();
        checkTablesAwaited();
    }
    readVPD();
    return 0;
}

// Does not block: it makes one pass over the list, traces each entry and returns.
void TKR_Init::waitCSPInits()
{
    if (CSPInitList.empty()) {
        traceit("waitCSPInits: CSPInit list is empty\n");
        return;
    }
    traceit("waitCSPInits: CSPInit list is non-empty:\n");
    for (CSPInit& c : CSPInitList) {
        tracef("    f%d-%d CecState %s CSPInit state %s\n", int(c.locid.frame), int(c.locid.uid),
               CS.CecStateStr(c.locid), c.StateStr());
        CecStates::cec_state_t cs;
        CS.getCecState(c.locid, cs);
        // Both conditions are needed: an entry in progress whose CEC is at IPL_READY goes back to
        // CSP_INIT, and the others are only traced.
        if (c.state == CSP_INIT_IN_PROGRESS && cs == CecStates::IPL_READY) c.changeState("waitCSPInits", CSP_INIT);
    }
}
