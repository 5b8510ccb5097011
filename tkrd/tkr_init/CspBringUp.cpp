// Service-processor bring-up of one CEC: system information, adapter link
// information, the download-window asyncs and the send-enable gathering.
#include <string>

#include "CSP_MSGs.h"
#include "CspInit.h"
#include "CspMssList.h"
#include "CspTables.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"

using namespace csptable;

namespace {

// Seconds asked for in each begin request here, as the traces say: 30 minutes.
constexpr unsigned short WINDOW = 1800;
// Indexed by the first chip whose link 0 is timing; chip 2, for example, selects 4.
const unsigned preferredOsc[8] = {1, 0, 4, 5, 3, 2, 6, 7};

int fr(const loc_id_t& l) { return int(l.frame); }
int cg(const loc_id_t& l) { return int(l.uid); }

}  // namespace

const char* CSPInit::StateStr(csp_state_t s)
{
    // Indexed by csp_state_t, so a new state needs its name at the matching place and a higher
    // bound below.
    static const char* const names[] = {"Undefined",          "CSP_INIT_IN_PROGRESS", "CSP_NO_SMAS",
                                        "CSP_INIT_ERRORS",    "CSP_NO_SWITCHLINKS",   "CSP_WAIT_FOR_READY",
                                        "CSP_TRACKING_DOWNLOAD", "CSP_INIT"};
    unsigned i = unsigned(s);
    return i < 8 ? names[i] : "Undefined";
}

const char* CSPInit::CecStateStr(cec_state_t s)
{
    // The numbering of this class's own cec_state_t, which has no waiting states and differs from
    // the registry's: value 3 is DOWNLOAD here but WINDOW_WAIT in CecStates. The two must not be
    // mixed or cast into each other.
    static const char* const names[] = {"UNKNOWN",       "INITIAL",   "SMAS_CONFIGD", "DOWNLOAD",
                                        "TABLES_LOCKED", "IPL_READY", "IPL_DOWNLOAD"};
    unsigned i = unsigned(s);
    return i < 7 ? names[i] : "Undefined";
}

const char* CSPInit::StateStr() const { return StateStr(state); }
const char* CSPInit::CecStateStr() const { return CecStateStr(cec_state); }

void CSPInit::changeState(const char* caller, csp_state_t s)
{
    // Traced only on a real change, so repeated calls with the same state leave the log quiet.
    if (s != state) tracef("%s: CSPInit state change %s -> %s\n", caller, StateStr(state), StateStr(s));
    state = s;
}

void CSPInit::changeCecState(const char* caller, cec_state_t s)
{
    if (s != cec_state) tracef("%s: CEC state change %s -> %s\n", caller, CecStateStr(cec_state), CecStateStr(s));
    cec_state = s;
}

void CSPInit::printACKs()
{
    tracef("Outstanding responses for f%d-%d (opCount %d):\n", fr(locid), cg(locid), operationCount);
    traceAckLists();
}

// Compares the flags with those of the previous call and stores them, so asking twice without a
// change in between gives false the second time.
bool CSPInit::RouteDownLoadCheckFlagsChanged()
{
    const bool now[4] = {MP_RegsLIDvalid, checkedForRouteDownload, TakeOverCheck, RegsLidWriteInProgress};
    bool changed = false;
    // No early exit: all four values must be stored, or a second flag that changed at the same
    // time would be reported as a new change on the next call.
    for (int i = 0; i < 4; ++i) {
        changed |= now[i] != lastRouteFlags[i];
        lastRouteFlags[i] = now[i];
    }
    return changed;
}

// Works like RouteDownLoadCheckFlagsChanged(), with its own stored copy, so a call to one does not
// use up a change for the other.
bool CSPInit::AdapterInitTblFlagsChanged()
{
    const unsigned now[4] = {unsigned(state), unsigned(cec_state), MP_RegsLIDvalid ? 1u : 0u,
                             RegsLidWriteInProgress ? 1u : 0u};
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        changed |= now[i] != lastTblFlags[i];
        lastTblFlags[i] = now[i];
    }
    return changed;
}

// Sorts the CEC by what the service processor reports. Adapters not ready: INITIAL and marked
// powered off. Adapters ready: link information is requested outside verify mode, and then the CEC
// is taken as IPL_READY, has its update window opened by the master, or ends as TABLES_LOCKED.
void CSPInit::GetCspSysInfoResp(GetCspSysInfo_MSG* m)
{
    const char* me = "CSPInit::GetCspSysInfoResp";
    if (m == nullptr) return;
    tracef("%s: f%d-%d state_info 0x%x\n", me, fr(locid), cg(locid), unsigned(m->stateInfo));
    // Done before the early return below, so the reply is no longer awaited even when its content
    // is ignored.
    removeACK(GET_SYS, 7);
    // SMAConfigured() or IPL_Ready() may have run while this reply was on its way. They moved the
    // state on and sent the link request themselves, so the older snapshot must not overwrite
    // their result.
    if (cec_state != UNKNOWN) {
        tracef("%s: got intervening async - state is %s, returning\n", me, CecStateStr());
        return;
    }
    // Queues a clear of the whole scratchpad; the caller still has to run pkt.QueueRequests().
    auto zeroScratchpad = [this] {
        static const unsigned char zeros[CspScratchpad::SIZE] = {};
        pkt.OpenWriteTable(locid, SCRATCHPAD, 0, CspScratchpad::SIZE, OPEN_CLEAR, UNCOUNTED, 0);
        pkt.WriteTableEntries(locid, SCRATCHPAD, 0, CspScratchpad::SIZE, zeros, UNCOUNTED, 0);
        pkt.CloseTableEntries(locid, SCRATCHPAD, COMMIT, UNCOUNTED, 0);
    };
    if (!m->adapters_ready()) {
        changeCecState(me, INITIAL);
        CS.changeCecState(locid, CecStates::INITIAL);
        CS.setCecPowered(locid, true);
        if (TKR_Glob::verifyMode) {
            zeroScratchpad();
        } else if (!resetScratchPads) {
            pkt.OpenReadTable(locid, SCRATCHPAD, 1);
            pkt.ReadTableEntries(locid, SCRATCHPAD, 0, CspScratchpad::SIZE, 1);
            pkt.CloseTableEntries(locid, SCRATCHPAD, END_READ, 1, 0);
        }
        pkt.QueueRequests(0);
        return;
    }
    writeAdapterTOD = true;
    changeCecState(me, SMAS_CONFIGD);
    // The registry must show SMAS_CONFIGD before beginWindow() further down, which turns exactly
    // this state into WINDOW_WAIT; from UNKNOWN the begin reply would not lead to DOWNLOAD.
    CS.changeCecState(locid, CecStates::SMAS_CONFIGD);
    CS.setCecPowered(locid, false);
    if (!TKR_Glob::verifyMode) {
        pkt.GetSmaLinkInfo(locid, 0);
        addACK(GET_LINK, 6);
        pkt.QueueRequests(0);
        if (!resetScratchPads) {
            readTable(SCRATCHPAD, 0, CspScratchpad::SIZE, 0);
        }
    } else {
        zeroScratchpad();
    }
    pkt.QueueRequests(0);
    if (m->csp_table_access()) {
        CS.setCecPowered(locid, false);
        if (m->past_download_window()) {
            changeCecState(me, IPL_READY);
            CS.changeCecState(locid, CecStates::IPL_READY);
            // Takes back the flag set above for a CEC found past its window, unless this is a
            // rediscovery.
            if (!rediscover) writeAdapterTOD = false;
            pkt.CspEndDownload(locid);
            pkt.QueueRequests(0);
            Tkr_MSG* chk = new Tkr_MSG();
            chk->hw.msgtype = TK_CHKCSPERR;
            chk->hw.id = RECOV_MSGQ;
            // Built from a fresh location with only type, frame and cage filled in, so the check
            // addresses the CEC as a whole and not one chip.
            loc_id_t l;
            l.type = SMA;
            l.frame = locid.frame;
            l.uid = locid.uid;
            chk->hw.loc = l;
            tracef("%s: Enqueue TK_CHKCSPERR for f%d-%d\n", me, fr(locid), cg(locid));
            pkt.ReQueueMsg(RECOV_MSGQ, chk);
            return;
        }
        // Only the master opens the window, and not in verify mode. The local cec_state stays
        // SMAS_CONFIGD while the registry moves to WINDOW_WAIT.
        if (TKR_Glob::isaQMV() && !TKR_Glob::verifyMode) {
            // The generation is kept with the use so that it can be told apart from uses counted
            // after a reset.
            int uses = CS.beginWindow(locid, &windowGen);
            downloadWindowOpened = true;
            tracef("%s: Extend update window - send CspBeginDownload for f%d-%d with timeout %d seconds\n", me,
                   fr(locid), cg(locid), int(WINDOW));
            pkt.CspBeginDownload(locid, WINDOW, 0, 0);
            noteBeginSent();
            addACK(BEGIN_DLOAD, 8);
            pkt.QueueRequests(0);
            tracef("%s: window use_count for f%d-%d is %d\n", me, fr(locid), cg(locid), uses);
            return;
        }
    }
    // Reached without table access, and also with it when the CEC is not past its window and this
    // node is a backup or in verify mode.
    changeCecState(me, TABLES_LOCKED);
    CS.changeCecState(locid, CecStates::TABLES_LOCKED);
    rediscover = true;
}

// Brings the device records, the endpoint map and the link states in line with the reported
// adapters, one chip at a time, and then decides how the bring-up goes on. Returns 0 when no
// functional adapter has been recorded in sma_present_mask, a nonzero value otherwise.
int CSPInit::GetSMALinkInfoResp(GetSmaLinkInfo_MSG* m)
{
    const char* me = "CSPInit::GetSMALinkInfoResp";
    if (m == nullptr) return 0;
    tracef("%s: present, functional masks for frame %d cage %d: %08x %08x\n", me, fr(m->hw.loc), cg(m->hw.loc),
           unsigned(m->SMApresent), unsigned(m->SMAfunctional));
    removeACK(GET_LINK, 6);
    // Index into the packed link records, which exist for functional adapters only, so it differs
    // from the chip number after a gap. With chips 0, 1 and 3 functional, chip 3 reads record 2.
    int rec = -1;
    // 9 lies outside the chip range 0 to 7 and means that no timing switch link has been found
    // yet.
    unsigned good_chip = 9;
    bool good_switch_connection = false;
    for (unsigned chip = 0; chip < 8; ++chip) {
        loc_id_t loc;
        loc.type = SMA;
        loc.frame = m->hw.loc.frame;
        loc.uid = m->hw.loc.uid;
        loc.chip = chip;
        // Cleared first, because several paths below leave the loop body early and would otherwise
        // keep the mark of an earlier reply.
        awaitingCommit[chip] = false;
        const bool known = devDB.DeviceChipExists(loc) != 4;
        if (!m->isPresent(chip)) {
            if (known) {
                // The neighbour is read first: deleting the device drops its links.
                loc_id_t nbr;
                unsigned np = 0;
                const bool cabled = devDB.getNeighbor(loc, 0, nbr, np) == 0 && !emptyLocation(nbr);
                devDB.deleteRecords(loc);
                if (cabled) devDB.setNeighbor(nbr, np, loc_id_t(), 0);
                devDB.deleteRecords(loc, 0);
                devDB.deleteRecords(loc, 1);
                EPmap.removeLoc(loc);
                SmaRemoved[chip] = true;
            }
            continue;
        }
        if (!known) {
            devDB.createSMAEntries(loc);
        } else {
            tracef("%s: Device DB entries exist for f%d-%d chip %d, reusing entries\n", me, fr(loc), cg(loc),
                   int(chip));
            // The network is looked up in a copy, which keeps loc plain for the calls that follow,
            // and before resetSMAentries() touches the records.
            loc_id_t n = loc;
            devDB.getNetworkPlane(n);
            if (n.network != 0) EPmap.invalidateLoc(n);
            devDB.resetSMAentries(loc);
        }
        if (!m->isFunctional(chip)) {
            tracef("%s: SMA %d in f%d-%d is not functional\n", me, int(chip), fr(loc), cg(loc));
            devDB.setStatus(loc, BAD_SMA);
            devDB.setStatus(loc, 0, BAD_SMA);
            devDB.setStatus(loc, 1, BAD_SMA);
            continue;
        }
        // Must advance before any of the later skips; a functional chip that is skipped still
        // occupies its record, and the next chip would otherwise read the wrong one.
        ++rec;
        // Chip 0 is the highest bit: chip 3 gives 0x1000. Despite the name, present but
        // non-functional chips have left the loop body already and get no bit.
        sma_present_mask = (unsigned short)(sma_present_mask | (0x8000u >> chip));
        SMAlink_t info;
        if (!m->Extract(unsigned(rec), info)) continue;
        tracef("\nGetSmaLinkInfo packet data for f%d-%d %d:\n", fr(loc), cg(loc), int(chip));
        tracef("  L0 timing %x L1 timing %x P0 link/port_enable %x/%x P1 link/port_enable %x/%x epid %d nw %d\n",
               unsigned(info.link0Timing), unsigned(info.link1Timing), unsigned(info.port0_link_enable),
               unsigned(info.port0_port_enable), unsigned(info.port1_link_enable), unsigned(info.port1_port_enable),
               int(info.getEPid()), int(info.getNetwork()));
        tracef("  SMAloc: fr %d cage %d chip %d  \n", fr(info.SMAloc), cg(info.SMAloc), int(info.SMAloc.chip));
        tracef("  P0 nbr loc: fr %d cage %d chip %d port %d\n", fr(info.port0_nbr_loc), cg(info.port0_nbr_loc),
               int(info.port0_nbr_loc.chip), int(info.port0_nbr_port));
        tracef("  P1 nbr loc: fr %d cage %d chip %d port %d\n", fr(info.port1_nbr_loc), cg(info.port1_nbr_loc),
               int(info.port1_nbr_loc.chip), int(info.port1_nbr_port));
        tracef("  Physical id: %08x\n", unsigned(info.physicalID_reg));
        const SmaLinkInfo& raw = m->smainfo[unsigned(rec)];
        tracef("  Mac0 CfgA %.16llx  Mac0 Status %.16llx\n", (unsigned long long)raw.mac0a,
               (unsigned long long)raw.mac0status);
        tracef("  Mac1 CfgA %.16llx  Mac1 Status %.16llx\n", (unsigned long long)raw.mac1a,
               (unsigned long long)raw.mac1status);
        // An empty location is accepted; only one that names another place is refused. The chip
        // keeps its mask bit and its place in the total, but gets no link states and is not marked
        // functional.
        if (!emptyLocation(info.SMAloc) && !(sameFrameCage(info.SMAloc, loc) && info.SMAloc.chip == chip)) {
            tracef("%s: received SMA location id reg is incorrect (%08x), skipping this SMA\n", me,
                   unsigned(info.SMAloc.word()));
            continue;
        }
        functional[chip] = true;
        physid[chip] = (unsigned short)info.getEPid();
        network[chip] = (unsigned short)info.getNetwork();
        if (info.link0Timing && good_chip == 9) {
            good_chip = chip;
            // 8 means not chosen yet. Once set, the value survives later replies, so the choice
            // does not move when other links come up.
            if (primary_osc == 8) primary_osc = preferredOsc[chip];
        }
        // Port 1 joins the two chips of an even and odd pair, such as 4 and 5.
        if (info.link1Timing) {
            devDB.linkNeighbors(loc, 1, info.port1_nbr_loc, 1);
            devDB.setStatus(loc, 1, INITIALIZED);
            OnboardTimed[chip] = true;
        } else {
            tracef("%s: SMA-to-Partner-SMA link not timing for frame %d cage %d device %d\n", me, fr(loc), cg(loc),
                   int(chip));
            // The pair is settled at its odd chip. Chips are visited in rising order, so the even
            // partner has been handled already and may have been marked as timed; chip 5 failing
            // takes that back for chip 4. An even chip that fails is only traced here.
            if (chip & 1) {
                loc_id_t partner = loc;
                partner.chip = chip - 1;
                OnboardTimed[chip - 1] = false;
                devDB.setNeighbor(partner, 1, loc_id_t(), 1);
                devDB.setStatus(loc, 1, KNOWN_DISABLED);
                devDB.setStatus(partner, 1, KNOWN_DISABLED);
            }
        }
        auto invalidNbr = [&](const loc_id_t& n) {
            tracef("Invalid neighbor info for frame %d cage %d device %d (%d %d %d %d %d %d)\n", fr(loc), cg(loc),
                   int(chip), int(n.network), int(n.plane), int(n.type), fr(n), cg(n), int(n.chip));
        };
        if (emptyLocation(info.port1_nbr_loc)) invalidNbr(info.port1_nbr_loc);
        if (info.link0Timing && info.port0_nbr_loc.frame != 0) {
            SwPortTimed[chip] = true;
            const loc_id_t nbr = info.port0_nbr_loc;
            const unsigned np = info.port0_nbr_port;
            if (devDB.linkNeighbors(loc, 0, nbr, np) == 0) {
                // The adapter's port takes over the riser type recorded for the switch port at the
                // other end of the cable.
                devDB.setRiserType(loc, 0, devDB.getRiserType(nbr, np));
                good_switch_connection = true;
                status_t sw = devDB.getStatus(nbr, np);
                swUpdate u;
                u.loc = nbr;
                // Port 0 is the highest bit: port 3 gives 0x10.
                u.portMask = (unsigned char)(0x80u >> np);
                // Our end is timing, so any of these states on the switch side is enough to call
                // both ends INITIALIZED. With another state the port stays at RCVR_GOOD, and the
                // switch is queued for a new read of its link status with this CEC noted as the
                // one waiting.
                if (sw == POWERED_ON || sw == RCVR_GOOD || sw == INITIALIZED) {
                    devDB.setStatus(nbr, np, INITIALIZED);
                    devDB.setStatus(loc, 0, INITIALIZED);
                    // Error enables are collected at this point only for a CEC that is already
                    // IPL_READY.
                    if (cec_state == IPL_READY) {
                        NodePortUpdates.includeUpdate(u);
                        tracef("Turn on node port error enables for sma %d neighbor f%d-%d %d %d\n", int(chip),
                               fr(nbr), cg(nbr), int(nbr.chip), int(np));
                    }
                } else {
                    devDB.setStatus(loc, 0, RCVR_GOOD);
                    u.CecLocs.push_back(locid);
                    switchUpdates.includeUpdate(u);
                    tracef("Switch side for sma %d not timed, set up to reread link status\n", int(chip));
                }
                // The master shows the adapter INITIALIZED once the tables
                // it needs are committed (SmaNeedRoutes); a backup follows
                // the master's bring-up.
                awaitingCommit[chip] = TKR_Glob::isaQMV();
                devDB.setStatus(loc, awaitingCommit[chip] ? POWERED_ON : INITIALIZED);
            } else {
                // The link was not recorded: the adapter is not brought up.
                tracef("%s: could not link SMA %d of f%d-%d to its switch port\n", me, int(chip), fr(loc), cg(loc));
                devDB.setStatus(loc, INITIALIZATION_FAILED);
            }
        } else if (!info.link0Timing) {
            // Touches the state of port 0 only; the adapter's own status is not changed here.
            devDB.setStatus(loc, 0, PROBABLY_DISABLED);
        }
        if (emptyLocation(info.port0_nbr_loc)) invalidNbr(info.port0_nbr_loc);
    }
    if (sma_present_mask == 0) {
        tracef("CSP in f%d-%d has no SMAs\n", fr(locid), cg(locid));
        changeState(me, CSP_NO_SMAS);
    } else if (good_chip != 9 && good_switch_connection) {
        // A backup opens no window itself and follows the download instead. A CEC already in
        // another state, such as IPL_READY, keeps its bring-up state.
        if (!TKR_Glob::isaQMV() && cec_state == SMAS_CONFIGD) changeState(me, CSP_TRACKING_DOWNLOAD);
        // Counts the whole list, so switch ports queued before this reply are included.
        pendingRcvrReads = unsigned(switchUpdates.swList.size());
    } else {
        // There are functional adapters but no linked switch port, so a download has nowhere to
        // go. A window opened by GetCspSysInfoResp() or BeginDownload() is released rather than
        // held until it times out.
        changeState(me, CSP_NO_SWITCHLINKS);
        if (downloadWindowOpened) releaseWindow();
    }
    // Covers the CEC found past its IPL: no window was opened for it earlier, and this is the
    // first point where its adapters are known to be usable. A CEC in SMAS_CONFIGD is excluded
    // because its window was already requested. The state test also rules out the cases without
    // adapters or switch links set just above.
    if (state == CSP_INIT_IN_PROGRESS && cec_state == IPL_READY && sma_present_mask != 0 && TKR_Glob::isaQMV()) {
        int uses = CS.beginWindow(locid, &windowGen);
        downloadWindowOpened = true;
        tracef("%s: bump window use count for f%d-%d, count is %d\n", me, fr(locid), cg(locid), uses);
        tracef("%s: send CspBeginDownload for f%d-%d with timeout %d seconds\n", me, fr(locid), cg(locid),
               int(WINDOW));
        pkt.CspBeginDownload(locid, WINDOW, 0, 0);
        noteBeginSent();
        addACK(BEGIN_DLOAD, 8);
        tracef("%s: send TOD reads for f%d-%d \n", me, fr(locid), cg(locid));
        // For a CEC in the list the reads are not sent now; only the flag is left for a later
        // step.
        if (MSSlist.CECinMSSlist(locid))
            TODCheckBackupsFlag = true;
        else
            sendTODreads();
    }
    pkt.QueueRequests(0);
    // rec is the last record index, so one is added: -1 gives 0 adapters, 2 gives 3.
    CecSummary.setTotalSmas(locid, unsigned(rec + 1));
    return sma_present_mask != 0 ? 7 : 0;
}

// True while some adapter marked by GetSMALinkInfoResp() still waits for its tables. Once the
// route download check is done or the state has left CSP_INIT_IN_PROGRESS, marks that remain no
// longer count.
bool CSPInit::tablesPending() const
{
    if (state != CSP_INIT_IN_PROGRESS || checkedForRouteDownload) return false;
    for (bool a : awaitingCommit)
        if (a) return true;
    return false;
}

// Ends the bring-up in CSP_INIT_ERRORS and fails the adapters that were held at POWERED_ON
// awaiting their tables. Those without the mark keep their status, for instance one already set to
// BAD_SMA.
void CSPInit::bringUpFailed(const char* caller, const char* step)
{
    changeState(caller, CSP_INIT_ERRORS);
    if (checkedForRouteDownload) return;  // committed before: nothing to take back
    std::string chips;
    for (unsigned c = 0; c < 8; ++c) {
        if (!awaitingCommit[c]) continue;
        // Cleared together with the status change, so a second failure does not report the same
        // adapter again.
        awaitingCommit[c] = false;
        loc_id_t a = frameCage(locid.frame, locid.uid, SMA);
        a.chip = c;
        devDB.setStatus(a, INITIALIZATION_FAILED);
        chips += " " + std::to_string(c);
    }
    tracef("%s: %s failed for f%d-%d, adapters not initialized:%s\n", caller, step, fr(locid), cg(locid),
           chips.empty() ? " none" : chips.c_str());
    initLogFlush();
}

// Asks again for the link information, at most twice after the first request. The first failure
// makes the counter 1 and traces try 2 of 3, the second traces try 3 of 3, and the third returns
// false with nothing sent, leaving the failure to the caller.
bool CSPInit::retryLinkInfo()
{
    static constexpr int kTries = 3;
    if (++linkInfoTries >= kTries) return false;
    tracef("%s: link information failed for f%d-%d, asking again (try %d of %d)\n", "CSPInit::retryLinkInfo",
           fr(locid), cg(locid), linkInfoTries + 1, kTries);
    pkt.GetSmaLinkInfo(locid, 0);
    addACK(GET_LINK, 6);
    pkt.QueueRequests(0);
    return true;
}

// Sets both the local and the registry state, then asks for the links. Leaving UNKNOWN is also
// what makes a late GetCspSysInfoResp() step aside.
void CSPInit::SMAConfigured()
{
    const char* me = "CSPInit::SMAConfigured";
    changeCecState(me, SMAS_CONFIGD);
    CS.changeCecState(locid, CecStates::SMAS_CONFIGD);
    tracef("%s: send GetSmaLinkInfo\n", me);
    pkt.GetSmaLinkInfo(locid, 0);
    addACK(GET_LINK, 6);
    pkt.QueueRequests(0);
}

void CSPInit::BeginDownload(CspDownloadBegin_MSG*)
{
    const char* me = "CSPInit::BeginDownload";
    // Comes before the window is begun, because beginWindow() needs the registry in SMAS_CONFIGD
    // to move it to WINDOW_WAIT. It runs on a backup too, which then returns below without opening
    // a window.
    if (cec_state == UNKNOWN) SMAConfigured();
    if (state == CSP_NO_SWITCHLINKS || !TKR_Glob::isaQMV()) return;
    // Counted before the request goes out, so the reply finds the registry in its waiting state.
    int uses = CS.beginWindow(locid, &windowGen);
    downloadWindowOpened = true;
    tracef("%s: bump window use count for f%d-%d, count is %d\n", me, fr(locid), cg(locid), uses);
    tracef("%s: send CspBeginDownload for f%d-%d with timeout %d seconds\n", me, fr(locid), cg(locid), int(WINDOW));
    pkt.CspBeginDownload(locid, WINDOW, 0, 0);
    noteBeginSent();
    addACK(BEGIN_DLOAD, 8);
    pkt.QueueRequests(0);
}

void CSPInit::EndDownload(CspDownloadEnd_MSG*)
{
    const char* me = "CSPInit::EndDownload";
    changeCecState(me, TABLES_LOCKED);
    // IPL_Ready() later moves this to CSP_INIT.
    changeState(me, CSP_WAIT_FOR_READY);
}

// Handles the IPL-ready async both for a CEC followed through its boot and for one first seen
// already started. In the second case it must request the link information itself, since a system
// information reply arriving later is ignored once the state has left UNKNOWN.
void CSPInit::IPL_Ready(CspIplReady_MSG*)
{
    const char* me = "CSPInit::IPL_Ready";
    // The IPL seen before the system information: the CEC is one found
    // started, and this bring-up still owes its init table and scratchpad.
    const bool startingUp = cec_state == UNKNOWN && state == CSP_INIT_IN_PROGRESS;
    if (cec_state == UNKNOWN) {
        tracef("%s: send GetSmaLinkInfo\n", me);
        pkt.GetSmaLinkInfo(locid, 0);
        addACK(GET_LINK, 6);
        if (startingUp && !resetScratchPads) readTable(SCRATCHPAD, 0, CspScratchpad::SIZE, 0);
    }
    gatherSendEnableUpdates();
    changeCecState(me, IPL_READY);
    CS.changeCecState(locid, CecStates::IPL_READY);
    // A CEC found started stays in CSP_INIT_IN_PROGRESS. GetSMALinkInfoResp() tests for exactly
    // that state together with IPL_READY before the master opens the window; setting CSP_INIT here
    // would skip that download.
    if (!startingUp) changeState(me, CSP_INIT);
    pkt.QueueRequests(0);
}

void CSPInit::gatherSendEnableUpdates()
{
    std::vector<unsigned> chips;
    devDB.getSMAchips(locid, chips);
    for (unsigned c : chips) setupSendEnableUpdate(c);
    // Set even when the CEC has no chips, so it says that the gathering ran and not that there is
    // work; pendingSendEnables holds the amount.
    SendEnablesGathered = true;
    pendingSendEnables = unsigned(switchUpdates.swList.size());
}

// Requests a begin of the window and a read of the scratchpad marked TAKEOVER, so that its replies
// can be told from those of the ordinary scratchpad read.
void CSPInit::ReadTakeoverData()
{
    const char* me = "CSPInit::ReadTakeoverData";
    tracef("%s: Extend update window - send CspBeginDownload for f%d-%d with timeout %d seconds\n", me, fr(locid),
           cg(locid), int(WINDOW));
    pkt.CspBeginDownload(locid, WINDOW, 2, 0);
    noteBeginSent();
    addACK(BEGIN_DLOAD, 8);
    pkt.QueueRequests(0);
    int uses = CS.beginWindow(locid, &windowGen);
    downloadWindowOpened = true;
    tracef("%s: send CspBeginDownload, read CSP scratchpad and MP_Flags LID for f%d-%d, window use_count %d\n", me,
           fr(locid), cg(locid), uses);
    readTable(SCRATCHPAD, 0, CspScratchpad::SIZE, TAKEOVER);
    pkt.QueueRequests(0);
    // Added rather than assigned, so replies still outstanding from before stay counted.
    TakeOverDataOutstanding += 3;
    // One of the flags watched by RouteDownLoadCheckFlagsChanged(), whose next call therefore
    // reports a change if it was not set before.
    TakeOverCheck = true;
}
