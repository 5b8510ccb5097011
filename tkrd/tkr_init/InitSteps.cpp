// The system-management steps with which the INIT controller moves the
// whole fabric forward between messages: switch enables and MLT requests,
// credit resets, location ids, held CEC arrivals, node-port and adapter
// error enables, endpoint ids, adapter microcode and tables, route-download
// checks, new adapters, VPD and the TOD roles. INIT thread only.
#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <vector>

#include "CspUcodeUpdate.h"
#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"

namespace {

// Moves switch boards, CECs and adapters forward by scanning shared lists and starting whatever
// each entry is ready for. The steps meet through flags on the list objects: updateEPmap clears
// MP_RegsLIDvalid, updateAdapterInitTbls then starts the register write, and checkForRouteDownload
// ends the bring-up and closes the download window once the flags allow it. Calls are repeated, so
// flags such as mlt_is_loaded, error_enqueued and EPadded keep work from being started twice. The
// CEC state read here from CS, UNKNOWN unless the registry sets it, gates many of the steps.
CecStates::cec_state_t registryState(const loc_id_t& loc)
{
    CecStates::cec_state_t s = CecStates::UNKNOWN;
    CS.getCecState(loc, s);
    return s;
}

// Leaves out the chip number: requests made with this location address the board, and a single
// chip, where one is meant, is chosen by a mask.
loc_id_t boardLoc(const loc_id_t& l) { return frameCage(l.frame, l.uid, l.type); }

// What `shownCecState` holds once an adapter's failed switch was traced.
constexpr int kShownSwitchFailed = -2;

// A board whose bring-up failed: its object failed, or, once the object is
// gone, its chips were marked so.
bool boardInitFailed(const std::list<SwitchInit>& boards, const loc_id_t& loc)
{
    // The first object for the same frame and cage settles the answer. Chip status is consulted
    // only when there is no object, so a board being brought up again is not judged by marks left
    // in devDB.
    for (const SwitchInit& s : boards)
        if (sameFrameCage(s.locid, loc)) return s.state == S_UNUSEABLE || s.state == S_FRAME_DOWN;
    // One chip marked INITIALIZATION_FAILED is enough to count the whole board as failed.
    for (unsigned c = 0; c < CHIPS_PER_BOARD; ++c) {
        loc_id_t chip = frameCage(loc.frame, loc.uid);
        chip.chip = c;
        if (devDB.getStatus(chip) == INITIALIZATION_FAILED) return true;
    }
    return false;
}

}  // namespace

// Tallies for the TOD backup check. TOD_check_backups sets both to 0 before it schedules reads,
// but leaves them as they were when there are no initialized backups.
int TODGood = 0;
int TODBad = 0;

// ---- switch steps ---------------------------------------------------------------

void TKR_Init::requestMLT(SwitchInit& s, const char* me)
{
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = TK_MLTDOWNLOAD;
    m->hw.id = ROUTE_MSGQ;
    m->hw.loc = boardLoc(s.locid);
    tracef("%s: Enqueue TK_MLTDOWNLOAD for frame %d cage %d\n", me, int(s.locid.frame), int(s.locid.uid));
    pkt.ReQueueMsg(ROUTE_MSGQ, m);
    // Set when the request is queued, not when the download finishes, so that the next pass of
    // checkForNewSwitches or MLTdownload does not queue a second one.
    s.mlt_is_loaded = true;
}

// Returns true while at least one board has no switch number. Such a board is passed over and
// looked at again on the next call; a numbered one that passes the tests gets enables, location
// ids, a miswire check and, when needed, an MLT request.
bool TKR_Init::checkForNewSwitches()
{
    static const char* me = "TKR_Init::checkForNewSwitches";
    bool unnumbered = false;
    // Enables, location ids and MLTs wait for the intended topology,
    // whichever reply came last.
    const bool recognised = waitingForTopoRecognition() == 0;
    for (SwitchInit& s : SwInitList) {
        if (devDB.getSwitchNum(s.locid) == 0) {
            unnumbered = true;
            continue;
        }
        if (!recognised || !TKR_Glob::isaQMV() || s.state == S_UNUSEABLE || riserlessBoard(s)) continue;
        s.sendEnables();
        s.updateSwitchLocids();
        if (devDB.checkForSwitchMiswires(s.locid) == MISWIRES_FOUND)
            tracef("%s: switch-to-switch miswires detected for f%d-%d\n", me, int(s.locid.frame), int(s.locid.uid));
        else
            tracef("%s: no switch-to-switch miswires detected for f%d-%d\n", me, int(s.locid.frame), int(s.locid.uid));
        // A switch_init_state of 0 holds the MLT request back; mlt_is_loaded stays false, so a
        // later pass can still make it.
        if (s.switch_init_state != 0 && !s.mlt_is_loaded) requestMLT(s, me);
    }
    return unnumbered;
}

// Requests the MLT for boards not yet asked for, without the switch number, topology and board
// state tests that checkForNewSwitches applies.
void TKR_Init::MLTdownload()
{
    for (SwitchInit& s : SwInitList)
        if (!s.mlt_is_loaded) requestMLT(s, "MLTdownload");
}

// Sends enables without waiting for switch numbers or topology recognition; unusable and riserless
// boards are left out.
void TKR_Init::enableSwitches()
{
    for (SwitchInit& s : SwInitList) {
        if (s.state == S_UNUSEABLE || riserlessBoard(s)) continue;
        if (TKR_Glob::isaQMV() && s.state != S_INITIALIZED)
            s.sendEnables();
        else
            tracef("%s: switch in f%d-%d is already initialized, not sending enables\n", "TKR_Init::enableSwitches",
                   int(s.locid.frame), int(s.locid.uid));
    }
}

void TKR_Init::checkCreditCount()
{
    for (SwitchInit& s : SwInitList)
        for (unsigned chip = 0; chip < 8; ++chip) {
            credit_count_t& cc = s.credit_count_list[chip];
            // error_enqueued stays set after the reset is queued, so repeated calls pass the chip
            // by instead of resetting it again for the same error.
            if (!cc.credit_error || cc.error_enqueued) continue;
            tracef("%s: RESETTING chip f%d-%d-%d\n", "checkCreditCount", int(s.locid.frame), int(s.locid.uid), chip);
            // The write goes to the board and the chip is chosen by one bit of the mask: chip 3
            // gives 0x08.
            pkt.SwJtagWrite(boardLoc(s.locid), static_cast<unsigned char>(1u << chip), {zrk_register_t(0x42, 0x80)}, 0,
                            0);
            pkt.QueueRequests(0);
            // The expected reply is recorded under the register written above, 0x42; the two
            // values must stay the same.
            s.addACK(JWRITE, 0x42);
            cc.error_enqueued = true;
        }
}

// Takes the boards that SS lists as due for location ids and handles each through a SwitchEvent of
// its own. The return value is that of the last board written, or 0 when none was.
int TKR_Init::updateSwitchLocids()
{
    static const char* me = "TKR_Init::updateSwitchLocids";
    std::vector<loc_id_t> boards;
    SS.getListUpdateLocids(boards);
    int rc = 0;
    for (loc_id_t loc : boards) {
        // Its initialization did not end: it stays pending for its next
        // bring-up.
        if (boardInitFailed(SwInitList, loc)) {
            tracef("%s: initialization failed for switch in f%d-%d, location ids not written\n", me, int(loc.frame),
                   int(loc.uid));
            continue;
        }
        unsigned char id = 0;
        locateSwEvent(loc, id);
        // The event is built in a local list and spliced over. That moves the list node without
        // copying the event, so it keeps its address and whatever the call recorded in it.
        std::list<SwitchEvent> made;
        rc = made.emplace_back(loc, id, 7).updateSwitchLocids();
        SwEventList.splice(SwEventList.end(), made);
        int frame = int(loc.frame), cage = int(loc.uid);
        tracef("SYSEVENT: Initialization ended for switch in frame %d, cage %d and Begin Log system event for "
               "SWT_INIT_END\n",
               frame, cage);
        // A failure to log, thrown as an int, is traced and the loop goes on: the system event is
        // no condition for handling the remaining boards.
        try {
            QjSystemEventLog(4032, "SwtInitEnd", 2, 3, 4, &frame, 3, 4, &cage);
        } catch (int) {
            tracef("SYSEVENT: Got System Event exception for SWT_INIT_END in frame %d, cage %d\n", frame, cage);
        }
        tracef("%s:Finish Log system event for SWT_INIT_END\n", me);
    }
    return rc;
}

// ---- service-processor and adapter steps -------------------------------------------

void TKR_Init::processPendingNEWCSPs()
{
    // Each held arrival becomes a TK_NEWCSP message on INIT's own queue, so it is handled as a
    // message of its own and not inside this call.
    for (const loc_id_t& loc : NewCspList) {
        Tkr_MSG* m = new Tkr_MSG();
        m->hw.msgtype = TK_NEWCSP;
        m->hw.id = INIT_MSGQ;
        m->hw.loc = loc;
        m->hw.user1 = 3;
        pkt.ReQueueMsg(INIT_MSGQ, m);
    }
    // Cleared after queueing, or the next call would announce the same CECs again.
    NewCspList.clear();
}

void TKR_Init::enableNodePorts()
{
    for (CSPInit& c : CSPInitList) {
        // IPL_READY - 1 makes this a test for states below IPL_READY. A CEC that is not there yet
        // keeps its updates ungathered and is tried again on the next call.
        if (c.SendEnablesGathered || registryState(c.locid) <= CecStates::IPL_READY - 1) continue;
        c.gatherSendEnableUpdates();
        mergeSwitchUpdates(c.switchUpdates);
    }
    // Run once, after the loop, so that the check sees the merged updates of all CECs gathered in
    // this pass.
    checkSwitchUpdates(MergedList.swList, 2);
}

void TKR_Init::enableAdapterErrors(swUpdateList& list)
{
    for (const swUpdate& u : list.swList)
        for (unsigned p = 0; p < 4; ++p) {
            // Port 0 is the top bit: a portMask of 0xA0 selects ports 0 and 2. The low four bits
            // are not looked at.
            if (!(u.portMask & (0x80u >> p))) continue;
            loc_id_t nbr;
            unsigned np = 0;
            // A port whose lookup fails or gives an empty location is skipped, since there is no
            // adapter to address.
            if (devDB.getNeighbor(u.loc, p, nbr, np) != 0 || emptyLocation(nbr)) continue;
            tracef("%s: enable adapter errors for f%d-%d sma %d\n", "TKR_Init::enableAdapterErrors", int(nbr.frame),
                   int(nbr.uid), int(nbr.chip));
            SMAEvent ev(nbr);
            ev.enableSmaErrors();
            // The list stores a copy, so the event is added only after enableSmaErrors has
            // recorded its work in it.
            SMAEventList.push_back(ev);
        }
}

// Gives each adapter of a CEC in bring-up an endpoint id and enters it in EPmap. The id comes from
// the scratchpad when that is valid and not being reset, otherwise from the scn in devDB; if it is
// not available, an alternate is requested. An adapter that cannot be entered keeps EPadded false
// and is tried again on the next call.
void TKR_Init::updateEPmap()
{
    static const char* me = "TKR_Init::updateEPmap";
    for (CSPInit& c : CSPInitList) {
        if (c.usage_tag != CSPInit::INIT) continue;
        std::vector<unsigned> chips;
        devDB.getSMAchips(c.locid, chips);
        std::vector<Tkr_MSG*> recables;
        for (unsigned b : chips) {
            // b indexes the per-chip flags of the CEC object, which are used for chips 0 to 7.
            if (b > 7) continue;
            loc_id_t a = frameCage(c.locid.frame, c.locid.uid, SMA);
            a.chip = b;
            const int f = int(a.frame), g = int(a.uid), ch = int(b);
            if (c.EPadded[b]) {
                tracef("\nEP id for f%d-%d %d already in EP map\n", f, g, ch);
                continue;
            }
            SMAstate_t st;
            devDB.getScratchData(a, st);
            tracef("\n%s for f%d-%d %d\n", me, f, g, ch);
            if (devDB.getStatus(a) == MISWIRED) {
                tracef("   Cannot add f%d-%d %d to EPmap: miswired\n", f, g, ch);
                continue;
            }
            const bool useScratch = st.valid == 1 && !resetScratchPads;
            unsigned short scn, epid;
            if (!useScratch) {
                scn = devDB.getScn(a);
                // 4095 means that no scn is known. The scn also serves as the first choice of
                // endpoint id here, so without it there is nothing to enter.
                if (scn == 4095) {
                    tracef("   No scn for f%d-%d %d (nbr unknown?), will not add to EPmap\n", f, g, ch);
                    continue;
                }
                epid = scn;
                if (st.valid == 1)
                    tracef("   resetScratchPads used. Using scn %d epid %d\n", scn, epid);
                else
                    tracef("   CSP scratchpad data not valid. Using scn %d epid %d\n", scn, epid);
            } else {
                scn = st.scn;
                epid = st.epid;
                tracef("   CSP scratchpad data valid. scn %d epid %d\n", scn, epid);
            }
            // Has to come before the EPmap calls, because a.network is used below to ask for an
            // alternate id.
            int rc = devDB.getNetworkPlane(a);
            if (rc != 0) {
                tracef("   f%d-%d %d not part of a known network (%d rc %d). Cannot set up endpoint id.\n", f, g, ch, 0,
                       rc);
                continue;
            }
            const unsigned short rawDbScn = devDB.getScn(a);
            tracef("   devDB scn for f%d-%d %d is %d\n", f, g, ch, rawDbScn);
            // Where devDB has no scn, the one found above stands in, so the comparison further
            // down sees no difference and no recable message is made.
            const unsigned short dbScn = rawDbScn == 4095 ? scn : rawDbScn;
            if (useScratch) tracef("   EP map entry for f%d-%d %d built from CSP scratchpad data\n", f, g, ch);
            bool rewrite = false;
            if (EPmap.isAvailableEPid(a, epid) != 1) {
                tracef("   epid %d not available to f%d-%d chip %d, request alternate epid\n", epid, f, g, ch);
                // The search is given the devDB scn when there is one, otherwise the id that was
                // just refused. A result of 4095 means that none was obtained.
                unsigned short alt = EPmap.getAvailableEpid(a.network, rawDbScn != 4095 ? rawDbScn : epid);
                if (alt == 4095) {
                    tracef("   could not obtain epid for f%d-%d chip %d, continuing\n", f, g, ch);
                    continue;
                }
                tracef("   got new EPid %d for f%d-%d chip %d\n", alt, f, g, ch);
                epid = alt;
                // The id differs from the one the adapter was to use, so its LID registers have to
                // be written with the new one.
                rewrite = true;
            }
            rc = EPmap.addToMap(a, epid, dbScn);
            if (rc != 0) {
                tracef("   could not add f%d-%d chip %d to Endpoint Map with epid %d scn %d (%d)\n", f, g, ch, epid,
                       dbScn, rc);
                if (rc == -5)
                    traceit("   ERROR! requested endpoint id larger than number of supported endpoints for this system "
                            "size!\n");
                continue;
            }
            // Set only after addToMap succeeded. Later passes then skip this chip, even when the
            // branch for a running CEC below leaves the loop body early.
            c.EPadded[b] = true;
            devDB.setEPid(a, epid);
            if (!useScratch) {
                // Without usable scratchpad data, a CEC already past DOWNLOAD is taken as running.
                // The map entry stands, but the LID rewrite and the recable message below are not
                // for this adapter.
                if (!resetScratchPads && registryState(c.locid) > CecStates::DOWNLOAD) {
                    // An adapter added to a CEC that is already running:
                    // its event object, not this bring-up, commits it.
                    c.eventBringsIn[b] = TKR_Glob::isaQMV();
                    if (TKR_Glob::isaQMV() && scheduleNewSMA(a))
                        tracef("   schedule SMA event to Make It So for f%d-%d sma %d\n", f, g, ch);
                    continue;
                }
                tracef("   assigning epid to f%d-%d %d for the first time: update MP_Regs LID\n", f, g, ch);
                rewrite = true;
            }
            // The CEC's own bring-up configures this adapter; an event the
            // switch side listed before the CEC was known would bring it in
            // a second time and report it as added to a running CEC.
            dropNewSMA(a);
            // With scratchpad scn 5 and epid 5 and a devDB scn of 9, an available epid 5 is kept,
            // the map gets scn 9, and the route queue is told of old scn 5 and new scn 9. No LID
            // rewrite follows from this alone.
            if (TKR_Glob::isaQMV() && scn != dbScn) {
                Tkr_MSG* m = new Tkr_MSG();
                m->hw.msgtype = TK_SMARECABLE;
                m->hw.id = ROUTE_MSGQ;
                m->hw.loc = a;
                m->epid = epid;
                m->old_scn = scn;
                m->new_scn = dbScn;
                tracef("   Enqueue TK_SMARECABLE to TKR_Route. f%d-%d %d epid %d old scn %d new scn %d\n", f, g, ch,
                       epid, scn, dbScn);
                recables.push_back(m);
            }
            // The flag covers the whole CEC, so one changed adapter is enough to make
            // updateAdapterInitTbls start createRegsLID for it.
            if (rewrite) c.MP_RegsLIDvalid = false;
        }
        // Sent only after all chips of the CEC have been through the map, so no recable message is
        // queued while a sibling adapter is still being entered.
        for (Tkr_MSG* m : recables) pkt.ReQueueMsg(ROUTE_MSGQ, m);
    }
}

int TKR_Init::updateAdapterUcode()
{
    // Run after every message: with nothing pending there is no list file,
    // and looking costs less than opening it.
    struct stat st;
    if (::stat(lumo::path(UcodeUpdate::FILE_PATH).c_str(), &st) != 0) return 0;
    UcodeUpdate uu;
    std::list<ucodeInfo> pending;
    if (uu.ucodeRead(pending) < 0 || pending.empty()) return 0;
    for (const ucodeInfo& u : pending) {
        loc_id_t cec;
        cec.frame = u.frame;
        cec.uid = u.cage;
        cec.type = SMA;
        std::string level = CS.getUcodeLevel(cec);
        // The running level already matches the listed one, so the entry is settled and the
        // pending level blanked instead of starting a download.
        if (level == u.timestamp) {
            uu.ucodeUpdate(u.frame, u.cage);
            CS.changePendingLevel(cec, "");
            continue;
        }
        // A CEC that is not ready, or that already has an object in the list, is left for a later
        // call. A second object would compete with the first in searches by location.
        if (registryState(cec) != CecStates::IPL_READY || locateCSPInit(cec) != CSPInitList.end()) continue;
        CSPInit c(0, 0, 1, u.frame, u.cage);
        c.usage_tag = CSPInit::UCODE_DOWNLOAD;
        std::string want = CS.getPendingLevel(cec);
        if (!want.empty() && want != level) {
            // No image, no window: nothing to keep.
            if (c.writeAdapterUcode(want.c_str()) != 0) continue;
            // The list stores a copy, so the flag has to be set before push_back.
            c.adapterUcodeDownloading = true;
            CSPInitList.push_back(c);
        }
    }
    return 0;
}

int TKR_Init::updateAdapterInitTbls()
{
    for (CSPInit& c : CSPInitList) {
        if (c.usage_tag == CSPInit::UCODE_DOWNLOAD) break;
        const int f = int(c.locid.frame), g = int(c.locid.uid);
        // Traced only when the flags changed, as repeated calls over an unchanged CEC would
        // otherwise fill the log.
        if (c.AdapterInitTblFlagsChanged())
            tracef("TKR_Init::updateAdapterInitTbls: f%d-%d CSPstate %s CSPCecState %s RegsValid %d Update-in-progress "
                   "%d\n",
                   f, g, c.StateStr(), c.CecStateStr(), c.MP_RegsLIDvalid ? 1 : 0, c.RegsLidWriteInProgress ? 1 : 0);
        bool tableState = c.cec_state == CSPInit::DOWNLOAD || c.cec_state == CSPInit::IPL_READY ||
                          c.cec_state == CSPInit::IPL_DOWNLOAD;
        // The write starts only for a bring-up in progress whose registers are not valid and whose
        // CEC is in one of the three states above. RegsLidWriteInProgress, set below, keeps the
        // next pass from starting it a second time.
        if (!c.MP_RegsLIDvalid && c.state == CSP_INIT_IN_PROGRESS && !c.RegsLidWriteInProgress && tableState) {
            tracef("TKR_Init::updateAdapterInitTbls:calling createRegsLID for frame %d cage %d, CEC state %s Valid flag "
                   "%d\n",
                   f, g, c.CecStateStr(), c.MP_RegsLIDvalid ? 1 : 0);
            c.createRegsLID();
            c.RegsLidWriteInProgress = true;
        }
    }
    return 0;
}

void TKR_Init::checkForRouteDownload()
{
    static const char* me = "TKR_Init::checkForRouteDownload";
    for (CSPInit& c : CSPInitList) {
        const int f = int(c.locid.frame), g = int(c.locid.uid);
        if (c.RouteDownLoadCheckFlagsChanged())
            tracef("%s: f%d-%d regsLidValid %d downloadCheckComplete %d takeOverInProgress %d isRegsLidWriteInProgress "
                   "%d\n",
                   me, f, g, c.MP_RegsLIDvalid ? 1 : 0, c.checkedForRouteDownload ? 1 : 0, c.TakeOverCheck ? 1 : 0,
                   c.RegsLidWriteInProgress ? 1 : 0);
        if (c.usage_tag != CSPInit::INIT) continue;
        // Routes are looked at in two cases: the LID registers are valid but the check has not
        // been made, or a takeover check is wanted and no register write is running. The bring-up
        // is then left alone until a later pass.
        if ((c.MP_RegsLIDvalid && !c.checkedForRouteDownload) || (c.TakeOverCheck && !c.RegsLidWriteInProgress)) {
            c.SmaNeedRoutes();
            continue;
        }
        // The object leaves bring-up only with valid registers, the route check made, no takeover
        // check left and no scratchpad reset requested.
        if (resetScratchPads || !c.MP_RegsLIDvalid || !c.checkedForRouteDownload || c.TakeOverCheck) continue;
        c.changeState(me, CSP_INIT);
        if (c.cec_state == CSPInit::IPL_DOWNLOAD) c.cec_state = CSPInit::IPL_READY;
        // While a reply to one of these table requests is awaited, the window stays open and the
        // next pass looks again.
        bool outstanding = c.findACK(BEGIN_DLOAD, 8) || c.findACK(TBL_OPEN, 8) || c.findACK(TBL_READ, 8) ||
                           c.findACK(TBL_CLOSE, 8);
        if (c.downloadWindowOpened && !outstanding) {
            // The window can have several users. endWindow gives the use count, and EndDownload is
            // sent only at 0; with a count of 1 this object just gives up its share. The flag is
            // cleared in both cases, so the share is given up once.
            int uses = CS.endWindow(c.locid, c.windowGen);
            c.downloadWindowOpened = false;
            if (uses == 0) {
                tracef("%s: send EndDownload for f%d-%d, window use count is %d\n", me, f, g, uses);
                pkt.CspEndDownload(c.locid);
                pkt.QueueRequests(0);
            }
        }
    }
}

// Returns true only when a new event was listed, which lets updateEPmap trace real additions and
// stay silent about repeats.
bool TKR_Init::scheduleNewSMA(const loc_id_t& adapter)
{
    // The switch side and the endpoint-id step can both find the same
    // adapter; a second event would bring it in twice, and replies carry
    // only the chip to tell events apart.
    for (const SMAEvent& e : SMAEventList)
        if (e.eventType == 1 && sameFrameCage(e.locid, adapter) && e.locid.chip == adapter.chip) return false;
    SMAEventList.emplace_back(adapter).eventType = 1;
    return true;
}

// Removes an adapter's waiting event. One already in progress is kept, because its running work is
// recorded in that object.
void TKR_Init::dropNewSMA(const loc_id_t& adapter)
{
    SMAEventList.remove_if([&](const SMAEvent& e) {
        return e.eventType == 1 && !e.eventInProgress && sameFrameCage(e.locid, adapter) &&
               e.locid.chip == adapter.chip;
    });
}

// Applies the rule of dropNewSMA to all chips of one CEC.
void TKR_Init::dropNewSMAsOf(const loc_id_t& cec)
{
    SMAEventList.remove_if(
        [&](const SMAEvent& e) { return e.eventType == 1 && !e.eventInProgress && sameFrameCage(e.locid, cec); });
}

namespace {
// Both parts are needed: an object in CSP_INIT_ERRORS for another reason does not hold back late
// adapters.
bool failedWritingTables(const CSPInit& c) { return c.state == CSP_INIT_ERRORS && c.tablesFailed; }
}  // namespace

bool TKR_Init::bringUpFailedFor(const loc_id_t& adapter) const
{
    for (const CSPInit& c : CSPInitList)
        if (sameFrameCage(c.locid, adapter) && failedWritingTables(c)) return true;
    return false;
}

void TKR_Init::bringInNewSMAs()
{
    static const char* me = "bringInNewSMAs";
    bool printed = false;
    // Run after every message over every waiting adapter: each CEC's state
    // is asked once a pass, and again after one of its adapters is brought
    // in (that opens its window).
    struct Asked {
        loc_id_t cec;
        CecStates::cec_state_t state;
    };
    std::vector<Asked> asked;
    // Worked out once, so that a pass without such failures skips the search of CSPInitList for
    // each waiting adapter.
    const bool anyFailed = std::any_of(CSPInitList.begin(), CSPInitList.end(), failedWritingTables);
    auto stateOf = [&](const loc_id_t& l) {
        for (const Asked& a : asked)
            if (sameFrameCage(a.cec, l)) return a.state;
        // A CEC in its window is out of it when a reply of the route
        // manager says so, which is no message of INIT's: it asks to be told.
        asked.push_back({l, CS.askReadyWake(l)});
        return asked.back().state;
    };
    for (SMAEvent& e : SMAEventList) {
        // One already being brought in has nothing more to check.
        if (e.eventType != 1 || e.eventInProgress) continue;
        // Its CEC's bring-up failed writing tables: the adapter gets no
        // tables or routes as a late one (the event goes with the bring-up's
        // object).
        if (anyFailed && bringUpFailedFor(e.locid)) continue;
        CecStates::cec_state_t s = stateOf(e.locid);
        // Through a switch whose bring-up failed the adapter reaches no
        // network: it waits for that board's next bring-up.
        loc_id_t sw;
        unsigned swPort = 0;
        // Only port 0 is asked for its neighbor, and only once the CEC is ready. The marker left
        // in shownCecState keeps the failure line from being repeated; as it differs from the
        // state value, the state line is written again after the switch recovers.
        if (s == CecStates::IPL_READY && devDB.getNeighbor(e.locid, 0, sw, swPort) == 0 && !emptyLocation(sw) &&
            devDB.getStatus(sw) == INITIALIZATION_FAILED) {
            if (e.shownCecState != kShownSwitchFailed)
                tracef("%s: switch f%d-%d chip %d of SMA f%d-%d %d failed its initialization, SMA not brought in\n",
                       me, int(sw.frame), int(sw.uid), int(sw.chip), int(e.locid.frame), int(e.locid.uid),
                       int(e.locid.chip));
            e.shownCecState = kShownSwitchFailed;
            continue;
        }
        // Checked at every step: the line is written when the state moved.
        if (e.shownCecState != int(s)) {
            tracef("\n%s: checking CEC state for bringing in new SMA %d, CEC f%d-%d. State is %d, need %d\n", me,
                   int(e.locid.chip), int(e.locid.frame), int(e.locid.uid), int(s), int(CecStates::IPL_READY));
            e.shownCecState = int(s);
        }
        if (s != CecStates::IPL_READY) continue;
        // The map is printed before the first adapter is brought in, and at most once a pass.
        if (!printed) {
            traceit(EPmap.PrintEPmap());
            printed = true;
        }
        tracef("%s: f%d-%d sma %d\n", me, int(e.locid.frame), int(e.locid.uid), int(e.locid.chip));
        e.bringInNewSMA();
        asked.clear();
    }
}

void TKR_Init::readVPD()
{
    static const char* me = "TKR_Init::readVPD";
    for (auto it = VPDgetList.begin(); it != VPDgetList.end(); ++it) {
        VPDget& v = *it;
        // A BPA is not a device of the database: only the others are checked.
        loc_id_t probe = v.locid;
        int rc = v.locid.type == BPA ? 0 : devDB.DeviceChipExists(probe);
        // A board found as NSB or ISB counts as CHASSIS, so a CHASSIS request whose probe comes
        // back as NSB is valid.
        unsigned have = probe.type == NSB || probe.type == ISB ? unsigned(CHASSIS) : unsigned(probe.type);
        if (v.locid.type != BPA && (rc == DB_NOT_FOUND || have != v.locid.type)) {
            tracef("%s: Invalid VPD object f%d-%d, type %d\n", me, int(v.locid.frame), int(v.locid.uid),
                   int(v.locid.type));
            // Erasing makes the iterator invalid, so the loop cannot go on from it; the remaining
            // entries wait for the next call.
            VPDgetList.erase(it);
            return;
        }
        // Entries whose reads are already out are not started again.
        if (v.reads_initiated) {
            if (v.writesToVPD) vb.updateLocid(v.locid);
            continue;
        }
        if (v.locid.type == SMA && !v.readCECmtms) {
            pkt.GetCECMTMS(v.locid, 0);
            pkt.QueueRequests(0);
            // One request serves all adapter entries of the CEC. Each, v included, is marked and
            // expects one more reply, so the others do not ask again: with three entries, one
            // request goes out and three counters rise by 1.
            for (VPDget& o : VPDgetList)
                if (o.locid.type == SMA && sameFrameCage(o.locid, v.locid)) {
                    o.readCECmtms = true;
                    ++o.ack_count;
                }
        }
        v.sendVPDreads();
    }
}

// ---- TOD steps --------------------------------------------------------------------

void TKR_Init::checkMSSlist()
{
    static const char* me = "checkMSSlist";
    std::list<loc_id_t> stale;
    MSSlist.getStaleList(stale);
    if (!stale.empty()) tracef("%s: %d CECs make them as slave\n", me, int(stale.size()));
    // The loop runs over a local list, so newTODSlave can put a CEC back with addToStale without
    // disturbing it.
    for (const loc_id_t& l : stale) {
        MSSlist.removeFromCand(l);
        newTODSlave(l);
    }
    // Stale CECs are handled on each call, but a new selection waits until there is work for it
    // and no TOD information is outstanding.
    if (!MSSlist.needsWork() || waitingForTODinfo()) return;
    MSSlist.PrintMSSlist();
    std::list<loc_id_t> cands;
    unsigned ring[8];
    for (int i = 0; i < 8; ++i) ring[i] = TKR_Glob::TODRingSelect[i];
    devDB.getCandidateList(cands, ring);
    // The same limit as in newTODRole, so a CEC that would be refused there is not offered for
    // selection.
    for (const loc_id_t& l : cands)
        if (registryState(l) > CecStates::TABLES_LOCKED) MSSlist.addCandidate(l);
    tracef("%s: finish process TOD info \n", me);
    std::list<loc_id_t> added;
    MSSlist.MSSselect(added);
    if (!added.empty()) tracef("%s: %d CECs added to MSS list\n", me, int(added.size()));
    for (loc_id_t& l : added) {
        if (MSSlist.isMaster(l))
            newTODMaster(l, MSSlist.getID(l));
        else
            newTODBackup(l, MSSlist.getID(l));
    }
}

// Master and backup differ only in their texts and register writes.
void TKR_Init::newTODRole(loc_id_t loc, unsigned char id, bool master)
{
    static const char* me = "TKR_Init::newTODRole";
    const char* role = master ? "master" : "backup";
    const int f = int(loc.frame), g = int(loc.uid), ch = int(loc.chip);
    // A refused CEC returns before setStatus, so MSSlist does not show the role as being applied.
    if (registryState(loc) <= CecStates::TABLES_LOCKED) {
        tracef("%s: ERROR: Can't make f%d-%d chip %d a TOD %s - state is %s\n", me, f, g, ch, role, CS.CecStateStr(loc));
        return;
    }
    auto c = locateCSPInit(loc);
    // While send enables are pending, the role is only noted in writeAdapterTOD and no register is
    // written here. The status below becomes APPLYING in both cases.
    if (c != CSPInitList.end() && c->pendingSendEnables != 0) {
        tracef("%s: f%d-%d chip %d will be made TOD %s when Send Enables complete\n", me, f, g, ch,
               master ? "Master" : "backup");
        c->writeAdapterTOD = true;
    } else {
        tracef("%s: Making f%d-%d chip %d a TOD %s\n", me, f, g, ch, role);
        // A std::list keeps its elements in place, so this pointer stays valid when other objects
        // are added.
        CSPInit* w = c != CSPInitList.end() ? &*c : nullptr;
        if (w == nullptr) {
            CSPInitList.push_back(todObject(loc));
            w = &CSPInitList.back();
        }
        if (master)
            w->writeTODmasterRegs(loc, id);
        else
            w->writeTODbackupRegs(loc, id);
    }
    MSSlist.setStatus(loc, APPLYING);
}

// Builds an object that carries only TOD register work. The TOD tag keeps it out of updateEPmap
// and checkForRouteDownload, which take INIT objects, and the CSP_INIT state keeps it from
// starting a LID write in updateAdapterInitTbls.
CSPInit TKR_Init::todObject(loc_id_t loc)
{
    CSPInit c(loc);
    c.usage_tag = CSPInit::TOD;
    c.state = CSP_INIT;
    c.cec_state = CSPInit::IPL_READY;
    return c;
}

void TKR_Init::newTODMaster(loc_id_t loc, unsigned char id) { newTODRole(loc, id, true); }

void TKR_Init::newTODBackup(loc_id_t loc, unsigned char id) { newTODRole(loc, id, false); }

void TKR_Init::newTODSlave(loc_id_t loc)
{
    static const char* me = "TKR_Init::newTODSlave";
    const int f = int(loc.frame), g = int(loc.uid), ch = int(loc.chip);
    if (registryState(loc) <= CecStates::TABLES_LOCKED) {
        tracef("%s: ERROR: Can't make f%d-%d chip %d a TOD slave - state is %s\n", me, f, g, ch, CS.CecStateStr(loc));
        // Back in the stale list, the CEC can be taken up again by a later checkMSSlist.
        MSSlist.addToStale(loc);
        return;
    }
    tracef("%s: Making f%d-%d chip %d a TOD slave\n", me, f, g, ch);
    auto c = locateCSPInit(loc);
    // An object already listed for the CEC is reused, so TOD work does not add a second one beside
    // a bring-up.
    if (c != CSPInitList.end()) {
        c->writeTODslaveRegs(loc);
        return;
    }
    CSPInitList.push_back(todObject(loc));
    CSPInitList.back().writeTODslaveRegs(loc);
}

// Schedules register reads for the backups that MSSlist reports as initialized; the results are
// not available on return. A CEC not past TABLES_LOCKED, or unreachable, is left out of this check
// and nothing is changed for it in MSSlist.
void TKR_Init::TOD_check_backups()
{
    static const char* me = "TKR_Init::TOD_check_backups";
    std::list<loc_id_t> backups;
    MSSlist.getInitializedBackups(backups);
    tracef("%s: MSSlist initialized backups = %d\n", me, int(backups.size()));
    if (backups.empty()) return;
    TODGood = 0;
    TODBad = 0;
    loc_id_t master;
    MSSlist.getMaster(master);
    // Without a master the location stays empty, and then no vote id is set; the backups are still
    // read.
    if (!emptyLocation(master)) MSSlist.setMasterVoteID(MSSlist.getID(master), master);
    for (const loc_id_t& b : backups) {
        const int f = int(b.frame), g = int(b.uid);
        if (registryState(b) <= CecStates::TABLES_LOCKED) {
            tracef("%s: ERROR: Can't check backup in f%d-%d - state is %s\n", me, f, g, CS.CecStateStr(b));
            continue;
        }
        if (devDB.getStatus(b) == UNREACHABLE_ON_SERVICE_NETWORK) {
            tracef("%s: ERROR: Can't check backup in f%d-%d - status is UNREACHABLE_ON_SERVICE_NETWORK\n", me, f, g);
            continue;
        }
        tracef("%s: Scheduling reads for f%d-%d chip %d\n", me, f, g, int(b.chip));
        auto c = locateCSPInit(const_cast<loc_id_t&>(b));
        if (c != CSPInitList.end()) {
            c->readChipTODregs(b.chip);
        } else {
            CSPInitList.push_back(todObject(b));
            CSPInitList.back().readChipTODregs(b.chip);
        }
    }
}
