// The INIT handlers: what a message asks of the controller once the
// dispatch has decided who handles it. They create the bring-up objects of
// announced switch frames and CECs, react to switch power-on, collect FRU
// lists for VPD, keep the TOD list current, turn adapter links that came
// up into adapter events and fan out the switch-side work a CEC needs.
// INIT thread only; requests go out through the unit's `pkt`.
#include <list>
#include <vector>

#include "CSP_MSGs.h"
#include "CspTables.h"
#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"
#include "XferLib.h"

namespace {

const char* reasonName(int r)
{
    // The table is indexed by the reason value itself, so its order has to follow the numeric
    // values of the reason constants.
    static const char* const names[] = {"MASTER_TAKEOVER", "MSS_RESIGNATION", "SMA_LINK_DOWN", "SMA_DOWN",
                                        "CEC_DOWN"};
    // The range check comes before the lookup: a value outside 0 to 4 gives the fallback text
    // instead of reading past the array.
    return r >= 0 && r <= 4 ? names[r] : "UNKNOWN_REASON";
}

// Status of the eight chips of a board; a refused update ends the loop.
int boardStatus(const loc_id_t& loc, status_t st, const char* me)
{
    // Chips handled before a refusal keep the new status: if chip 3 is refused, chips 0 to 2 are
    // already updated and 4 to 7 are not tried.
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t chip = loc;
        chip.chip = c;
        int rc = devDB.setStatuses(chip, st);
        if (rc != 0) {
            tracef("%s: setStatus rc %d for frame %d cage %d\n", me, rc, int(loc.frame), int(loc.uid));
            return RC_DEVDB_ERROR;
        }
    }
    return 0;
}

}  // namespace

// Starts the bring-up of an announced switch board. If a SwitchInit for the frame and cage is
// already listed, the message is only remembered there; otherwise database entries are made where
// needed and a new object sends its first query.
int TKR_Init::NewSSP(Tkr_MSG* m)
{
    static const char* me = "NewSSP";
    loc_id_t loc = m->hw.loc;
    const unsigned frame = loc.frame, cage = loc.uid;
    auto it = locateSwInit(loc);
    if (it != SwInitList.end()) {
        // The running bring-up is not disturbed. The stored type makes runRediscovery replay the
        // announcement once the object has left the list; a later message overwrites an earlier
        // one, so one replay follows at most.
        it->rediscoverType = m->hw.msgtype;
        tracef("%s: setRediscoverType for f%d-%d to %s\n", me, int(frame), int(cage), m->msgtypestr().c_str());
        return 0;
    }
    if (devDB.DeviceExists(frame, cage) != 0) {
        // The status decides only whether the extra trace is written. Either way the old entries
        // stay in use and the bring-up goes on.
        if (devDB.getStatus(frameCage(frame, cage)) != UNREACHABLE_ON_SERVICE_NETWORK)
            tracef("%s: DB entries exist for f%d-%d, no TK_VPORTDOWN message received\n", me, int(frame), int(cage));
        tracef("%s: DB entries exist for f%d-%d, reusing old entries\n", me, int(frame), int(cage));
    } else {
        int rc = devDB.createDeviceAndLinkEntries(frame, cage, 0);
        if (rc != 0) {
            tracef("failed to create Device Database entries, rc = %d\n", rc);
            return RC_DEVDB_ERROR;
        }
    }
    changeState(DISCOVERY);
    SwitchInit s(0, 0, 0, frame, cage);
    // ResetSwitchErrors sets SwitchReset to 1 in the messages it queues, which is how a board
    // reset is told from a first announcement here.
    s.usage_tag = m->SwitchReset != 0 ? SwitchInit::RESET : SwitchInit::INIT;
    // The query goes out before push_back, since the list receives a copy: whatever is recorded in
    // s after that line would not reach the listed object.
    s.sendQryDCAStat();
    SwInitList.push_back(s);
    return 0;
}

// Asks a CEC for its system information and makes sure a CSPInit object waits for the answer,
// reusing a listed one if there is one. Both paths add the same GET_SYS acknowledgement with id 7,
// which allCSPInfoRcvd looks for before it lets the progression continue.
int TKR_Init::NewCSP(loc_id_t loc)
{
    pkt.GetCspSysInfo(loc, 0xA0000000);
    pkt.QueueRequests(0);
    auto it = locateCSPInit(loc);
    if (it != CSPInitList.end()) {
        it->changeState("TKR_Init::NewCSP", CSP_INIT_IN_PROGRESS);
        it->changeCecState("TKR_Init::NewCSP", CSPInit::UNKNOWN);
        // The INIT tag makes ProcessingSmas and allCSPInfoRcvd count the object again, whatever it
        // was used for before.
        it->usage_tag = CSPInit::INIT;
        it->addACK(GET_SYS, 7);
        return 0;
    }
    CSPInit c(0, 0, 1, loc.frame, loc.uid);
    c.addACK(GET_SYS, 7);
    CSPInitList.push_back(c);
    return 0;
}

// Creates the object for a CEC whose adapters are already configured: it asks for link information
// and, unless the scratchpads are being reset, reads table 7 so that InfoResponse can fill the
// endpoint map.
int TKR_Init::SMAConfigured(loc_id_t loc)
{
    CSPInit c(0, 0, 1, loc.frame, loc.uid);
    c.changeCecState("TKR_Init::SMAConfigured", CSPInit::SMAS_CONFIGD);
    // With this flag set, notifyCecNbr writes the adapter TOD registers when the last outstanding
    // send-enable read of the CEC is answered.
    c.writeAdapterTOD = true;
    // The state is kept twice: in the object, which goes away with its list entry, and in CS,
    // which other code such as changeToQMV consults by location.
    CS.changeCecState(loc, CecStates::SMAS_CONFIGD);
    tracef("%s: f%d-%d CEC state SMAS_CONFIGD\n", "TKR_Init::SMAConfigured", int(loc.frame), int(loc.uid));
    pkt.GetSmaLinkInfo(loc, 0);
    c.addACK(GET_LINK, 6);
    pkt.QueueRequests(0);
    if (!resetScratchPads) {
        pkt.OpenReadTable(loc, 7, 0);
        c.addACK(TBL_OPEN, 7);
        // The 64 bytes are the eight 8-byte adapter entries that InfoResponse decodes from the
        // reply.
        pkt.ReadTableEntries(loc, 7, 0, 64, 0);
        c.addACK(TBL_READ, 7);
        pkt.CloseTableEntries(loc, 7, 128, 0, 0);
        c.addACK(TBL_CLOSE, 7);
        pkt.QueueRequests(0);
    }
    CSPInitList.push_back(c);
    // Only an operational controller is moved on to adapter processing; in any other state the
    // step under way is kept.
    if (state == OPERATIONAL) changeState(PROCESS_SMAS);
    CecSummary.reset(loc);
    return 0;
}

// Handles the end of a board's power-on. A board with a bring-up under way gets the event stored
// for later, one with the matching interface level starts its bring-up with a riser inventory, and
// one with another level is marked failed.
int TKR_Init::POSComplete(PowerComplete_MSG* m)
{
    static const char* me = "POSComplete";
    if (m->returncode != 0) {
        tracef("TKR_Init::%s - bad return code in packet, returning\n", me);
        return m->returncode;
    }
    loc_id_t loc = m->hw.loc;
    auto it = locateSwInit(loc);
    if (it != SwInitList.end()) {
        it->rediscoverType = m->hw.msgtype;
        // The level is stored with the message type because runRediscovery rebuilds the whole
        // message from these two values.
        it->interface_level = m->current_interface_level;
        tracef("%s: for f%d-%d setRediscoverType to %s setInterfaceLevel to %d\n", me, int(loc.frame), int(loc.uid),
               m->msgtypestr().c_str(), int(m->current_interface_level));
        return 0;
    }
    if (m->current_interface_level == DCA_INTERFACE_LEVEL) {
        if (boardStatus(m->hw.loc, POWERED_ON, me) != 0) return RC_DEVDB_ERROR;
        SwitchInit s(0, 0, 0, loc.frame, loc.uid);
        // The acknowledgement has to be in the object before it is listed: riserlessBoard takes a
        // board in S_POWERED_ON with nothing outstanding for one without cabled risers.
        s.addACK(QRIS, 5);
        s.state = S_POWERED_ON;
        s.optype = OP_POWER_ON;
        changeState(DISCOVERY);
        SwInitList.push_back(s);
        pkt.RiserInventory(m->hw.loc);
        pkt.QueueRequests(0);
        return 0;
    }
    tracef("%s: The interface level %d is different than DCA_INTERFACE_LEVEL %d, the switch will not be used\n", me,
           int(m->current_interface_level), int(DCA_INTERFACE_LEVEL));
    // Marking the chips failed makes checkSwitchUpdates skip this board later. Rejecting the level
    // is not an error for the caller: 0 is returned if the eight updates were accepted.
    return boardStatus(m->hw.loc, INITIALIZATION_FAILED, me) != 0 ? RC_DEVDB_ERROR : 0;
}

// Splits the FRU table into runs of equal uid and starts one VPD collection for each run that
// holds a FRU of interest. Entries of one uid must be adjacent: uids 1, 1, 3, 255 give the runs
// 0-1, 2 and 3, while a uid that came back later would replace its own earlier collection.
void TKR_Init::newFRUlist(FRU_MSG* m)
{
    const std::vector<fru_info>& t = m->frutbl;
    for (size_t i = 0; i < t.size();) {
        size_t j = i;
        while (j < t.size() && t[j].uid == t[i].uid) ++j;
        // The uid 255 addresses the BPA of the frame, any other uid a chassis. The type matters
        // because locateVPDget compares it too.
        loc_id_t loc = frameCage(m->hw.loc.frame, t[i].uid, t[i].uid == 255 ? BPA : CHASSIS);
        // Set even if no FRU of the run is collected: allConnxInfoRcvd answers false as long as
        // this flag is unset.
        if (t[i].uid != 255) SSPsExist = true;
        std::vector<unsigned char> ids;
        for (size_t k = i; k < j; ++k)
            if (VPDget::weCare(t[k].fru)) ids.push_back(t[k].fru);
        // Moved on before the empty check, since the continue below would otherwise repeat the
        // same run for ever.
        i = j;
        if (ids.empty()) continue;
        auto old = locateVPDget(loc);
        // A new FRU list replaces the earlier collection of that location; nothing of its progress
        // is carried over.
        if (old != VPDgetList.end()) VPDgetList.erase(old);
        VPDget v(loc);
        v.FRUids = ids;
        v.BPAnum = 1;
        VPDgetList.push_back(v);
    }
}

// Takes an adapter or CEC that went away out of the list of TOD backups and then has the remaining
// backups checked. Reasons without a case of their own leave the list alone and lead straight to
// that check.
void TKR_Init::MssListChange(Tkr_MSG* m)
{
    static const char* me = "MssListChange";
    loc_id_t loc = m->hw.loc;
    const int reason = m->reason;
    tracef("%s: f%d-%d chip %d reason %s, Reading current TOD configuration\n", me, int(loc.frame), int(loc.uid),
           int(loc.chip), reasonName(reason));
    switch (reason) {
    // An adapter that went down alone is also put on the stale list below; one lost with its whole
    // CEC is not.
    case CEC_DOWN: MSSlist.removeFromList(loc); break;
    case SMA_DOWN:
        MSSlist.removeFromList(loc);
        MSSlist.addToStale(loc);
        break;
    case SMA_LINK_DOWN:
        if (MSSlist.isMaster(loc)) {
            tracef("%s: The f%d-%d chip %d is master, ignore SMA_LINK_DOWN, we wait for MASTER_TAKEOVER if neighbor "
                   "chip is down also",
                   me, int(loc.frame), int(loc.uid), int(loc.chip));
            // Returns before the backup check, so the master stays listed and no new TOD
            // configuration is read for this event.
            return;
        }
        MSSlist.removeFromList(loc);
        MSSlist.addToStale(loc);
        break;
    default: break;
    }
    TOD_check_backups();
}

// Turns the collected link-up records into adapter work: a recabled adapter gets an event that
// updates its scratchpad, a new one is scheduled for bring-in, and one that a CSPInit object
// already covers is skipped.
int TKR_Init::checkSMALinksUp(std::list<node_lnk_t>& links)
{
    static const char* me = "TKR_Init::checkSMALinksUp";
    if (links.empty()) {
        tracef("%s: no new or recabled SMAs were detected\n", me);
        return 0;
    }
    for (const node_lnk_t& l : links) {
        const int f = int(l.loc.frame), g = int(l.loc.uid), ch = int(l.loc.chip);
        loc_id_t cec = l.loc;
        auto c = locateCSPInit(cec);
        // The mask keeps the index within eight chips. Only an object that has timed this very
        // port takes the adapter over; otherwise the adapter gets an event of its own although the
        // CEC has an object.
        if (c != CSPInitList.end() && c->SwPortTimed[l.loc.chip & 7]) {
            tracef("%s: SMA %d in f%d-%d will be handled by existing CSPInit object\n", me, ch, f, g);
            continue;
        }
        switch (l.lnkup_type) {
        case SMA_RECABLE: {
            tracef("%s: Update CSP scratchpad for f%d-%d %d\n", me, f, g, ch);
            SMAEvent e(l.loc);
            // While a type 2 event has acknowledgements outstanding, cleanSMAEventList reports
            // RC_SMA_MSGS.
            e.eventType = 2;
            // Called before push_back so that what the call records in the event goes into the
            // listed copy.
            e.updateScratchpad();
            SMAEventList.push_back(e);
            break;
        }
        case SMA_NEW:
            if (scheduleNewSMA(l.loc)) tracef("%s: schedule SMA event to Make It So for f%d-%d sma %d\n", me, f, g, ch);
            break;
        default:
            tracef("%s: Unknown LinkUpType %d for sma f%d-%d %d switch nbr f%d-%d %d port %d\n", me, int(l.lnkup_type),
                   f, g, ch, int(l.sw_nbr_loc.frame), int(l.sw_nbr_loc.uid), int(l.sw_nbr_loc.chip),
                   int(l.sw_nbr_port));
            break;
        }
    }
    // The switch object keeps adding to the list and the controller reads it
    // after every JTAG read reply: records left in it would start the same
    // adapter's bring-in again for each later reply.
    links.clear();
    return 0;
}

// Tells the CECs that one switch-side read made for them is finished, by counting down their
// counter: type 2 is a send-enable read, type 5 a receiver read. It is called for reads that were
// dropped or never built too, so that no CEC waits for a reply that cannot come.
void TKR_Init::notifyCecNbr(std::vector<loc_id_t> cecs, unsigned int type)
{
    static const char* me = "TKR_Init::notifyCecNbr";
    for (loc_id_t& cec : cecs) {
        auto c = locateCSPInit(cec);
        if (c == CSPInitList.end()) {
            tracef("%s: no CSPInit object at completion of event %d\n", me, int(type));
            continue;
        }
        const int f = int(cec.frame), g = int(cec.uid);
        if (type == 2) {
            // The old value is kept so that the TOD registers are written exactly on the step from
            // 1 to 0. With two reads pending, the first call sees 2 and writes nothing, the second
            // sees 1 and writes; a surplus call sees 0 and does not write again.
            unsigned before = c->pendingSendEnables;
            if (c->pendingSendEnables > 0) --c->pendingSendEnables;
            tracef("%s: %d outstanding send enables for f%d-%d TOD regs update needed %d\n", me,
                   int(c->pendingSendEnables), f, g, c->writeAdapterTOD ? 1 : 0);
            if (before == 1 && c->writeAdapterTOD) c->writeAdapterTODregs();
        } else if (type == 5) {
            // allCSPInfoRcvd holds the progression back until this counter is 0; the check keeps a
            // surplus call from taking it below that.
            if (c->pendingRcvrReads > 0) --c->pendingRcvrReads;
            tracef("%s: %d outstanding switch link status reads for f%d-%d\n", me, int(c->pendingRcvrReads), f, g);
        } else {
            tracef("%s: unknown update type %d\n", me, int(type));
        }
    }
}

// Works off the switch-side requests gathered for CECs. Each one becomes a SwitchEvent of the
// given type whose requests go out here; the event then stays in SwEventList until its
// acknowledgements are in. The passed list is emptied at the end.
void TKR_Init::checkSwitchUpdates(std::vector<swUpdate>& updates, unsigned int type)
{
    static const char* me = "TKR_Init::checkSwitchUpdates";
    for (swUpdate& u : updates) {
        loc_id_t loc = u.loc;
        // A switch whose bring-up failed is left alone, as its link asyncs
        // are: its links must not be marked up through it.
        if (devDB.getStatus(loc) == INITIALIZATION_FAILED) {
            tracef("%s: initialization failed for switch in f%d-%d, no operation type %d for chip %d\n", me,
                   int(loc.frame), int(loc.uid), int(type), int(loc.chip));
            // The CECs already count these two kinds of read, so they are released although
            // nothing is sent to the failed switch.
            if ((type == 2 || type == 5) && !u.CecLocs.empty()) notifyCecNbr(u.CecLocs, type);
            continue;
        }
        unsigned char id = 0;
        // Called for its second result: it puts an event id that is free for this frame and cage
        // into id. The event it may find is not used.
        locateSwEvent(loc, id);
        devDB.getDevType(loc);
        // Built in a list of its own and moved over whole once its requests
        // are out: its lists are not copied.
        std::list<SwitchEvent> made;
        SwitchEvent& e = made.emplace_back(loc, id, type);
        e.sendEnablePortmask = u.portMask;
        e.setCecNbrs(u.CecLocs);
        const int f = int(loc.frame), g = int(loc.uid), ch = int(loc.chip), n = int(u.CecLocs.size());
        switch (type) {
        case 2:
            tracef("%s: read send enables for f%d-%d chip %d portmask %x on behalf of %d CECS\n", me, f, g, ch,
                   unsigned(u.portMask), n);
            e.readSendEnables();
            break;
        case 3:
            tracef("%s: read send enables and neighbor info for f%d-%d chip %d portmask %x on behalf of %d CECS\n", me,
                   f, g, ch, unsigned(u.portMask), n);
            e.readLinkStatuses();
            e.readSendEnables();
            for (unsigned p = 0; p < 4; ++p) {
                // Port 0 is the top bit of the mask and port 3 is 0x10: a mask of 0xA0 selects
                // ports 0 and 2.
                if (!(u.portMask & (0x80u >> p))) continue;
                e.writeErrorEnables(loc.chip, p);
                // A port over its error threshold gets its error enables written but is not
                // announced as up, and its neighbor keeps its status.
                if (devDB.getStatus(loc, p) == ERROR_THRESHOLD_REACHED) continue;
                loc_id_t nbr;
                unsigned np = 0;
                // The status is set on the other end of the link, at the neighbor's own port
                // number, not on the switch port.
                if (devDB.getNeighbor(loc, p, nbr, np) == 0) devDB.setStatus(nbr, np, RCVR_GOOD);
                tracef("SwitchEvent::%s: enqueue TK_SWITCHLINKUP for f%d-%d, chip %d port %d\n", "checkSwitchUpdates",
                       f, g, ch, int(p));
                SwitchEvent::sendSwitchLinkUp(loc, p);
            }
            break;
        case 5:
            tracef("%s: read receiver init states for f%d-%d chip %d portmask %x on behalf of %d CECS\n", me, f, g, ch,
                   unsigned(u.portMask), n);
            e.readRcvrInit();
            break;
        case 6:
            for (unsigned p = 0; p < 4; ++p)
                if (u.portMask & (0x80u >> p)) e.writeNodePortErrorEnables(loc.chip, p, 1);
            break;
        default:
            tracef("%s: unknown operation type %d for f%d-%d chip %d\n", me, int(type), f, g, ch);
            break;
        }
        // The CECs count these reads down as their replies come in; an
        // event whose read could not be built would keep them waiting for
        // ever.
        if ((type == 2 || type == 5) && !e.OutstandingAcks() && !e.CecNbrs.empty()) {
            tracef("%s: ERROR - no read could be built for f%d-%d chip %d portmask %x, CECs not kept waiting\n", me,
                   f, g, ch, unsigned(u.portMask));
            notifyCecNbr(e.CecNbrs, type);
        }
        // Splicing moves the list node itself, so the event is not copied and keeps its address.
        SwEventList.splice(SwEventList.end(), made);
    }
    // The requests are used up; left in the list, they would be sent again at the next call.
    updates.clear();
}

// Switches off error reporting on the switch ports that face the adapters of a CEC. It walks the
// adapters the database knows and reaches each port through its link neighbor.
void TKR_Init::disableSwitchErrorReporting(loc_id_t cec)
{
    static const char* me = "TKR_Init::disableSwitchErrorReporting";
    std::vector<unsigned> chips;
    devDB.getSMAchips(cec, chips);
    tracef("%s entered - %d SMAs found\n", me, int(chips.size()));
    for (unsigned b : chips) {
        loc_id_t a = frameCage(cec.frame, cec.uid, SMA);
        a.chip = b;
        loc_id_t nbr;
        unsigned np = 0;
        // An adapter without a recorded neighbor has no switch port to silence and is passed over.
        if (devDB.getNeighbor(a, 0, nbr, np) != 0 || emptyLocation(nbr)) continue;
        unsigned char id = 0;
        loc_id_t n = nbr;
        locateSwEvent(n, id);
        std::list<SwitchEvent> made;
        // The final 0 turns the enables off; the type 6 case of checkSwitchUpdates passes 1 to
        // turn them on.
        made.emplace_back(nbr, id, 6).writeNodePortErrorEnables(nbr.chip, np, 0);
        SwEventList.splice(SwEventList.end(), made);
        tracef("%s for f%d-%d %d port %d\n", me, int(nbr.frame), int(nbr.uid), int(nbr.chip), int(np));
    }
}

// Folds a list of switch requests into MergedList, so that the CECs interested in one switch
// update share its entry.
void TKR_Init::mergeSwitchUpdates(swUpdateList& list)
{
    for (const swUpdate& u : list.swList) {
        unsigned i = MergedList.includeUpdate(u);
        // An index past the end means there is no entry to attach the CECs to, so the update is
        // passed over.
        if (i >= MergedList.swList.size()) continue;
        for (const loc_id_t& c : u.CecLocs) MergedList.swList[i].addCecLoc(c);
    }
}

// Takes the reply to the table 7 read that SMAConfigured sends and enters the endpoint id of each
// valid adapter in EPmap. Replies for other tables or without data are ignored.
void TKR_Init::InfoResponse(ReadTableEntries_MSG* m)
{
    if (m->fileid != 7 || m->dataoffset == nullptr) return;
    bool network = false;
    // Eight 8-byte entries, one per adapter chip; a short reply gives fewer.
    const unsigned entries = m->bytecount / 8 < 8 ? m->bytecount / 8 : 8;
    for (unsigned chip = 0; chip < entries; ++chip) {
        const SMAstate_t st = CspScratchpad::decodeEntry(m->dataoffset + CspScratchpad::ENTRY * chip);
        if (st.valid != 1) continue;
        loc_id_t a = frameCage(m->hw.loc.frame, m->hw.loc.uid, SMA);
        a.chip = chip;
        a.network = st.network;
        EPmap.addInfoEntries(a, st.epid);
        if (st.network != 0) network = true;
    }
    // The map is traced only if at least one valid adapter belongs to a nonzero network.
    if (network) traceit(EPmap.PrintEPmap());
}

int TKR_Init::RiserVPDChange(RiserStatChg_MSG* m)
{
    loc_id_t loc = m->hw.loc;
    loc.type = CHASSIS;
    // The location is brought to chassis type and chip 0 because locateVPDget compares chip and
    // type as well; otherwise a running collection would not be found.
    loc.chip = 0;
    for (int slot = 0; slot < 16; ++slot) {
        // Acts only on slots whose 0x80 bit went from clear to set: 0x00 to 0x80 is a plugged
        // card, while 0x80 to 0x00 or an unchanged slot is passed over.
        if ((m->prev[slot] & 0x80) || !(m->cur[slot] & 0x80)) continue;
        auto v = locateVPDget(loc);
        // A new collection reads the chassis whole in its first pass; a
        // running or finished one keeps its record and count.
        if (v == VPDgetList.end()) {
            VPDget n(loc);
            n.BPAnum = 1;
            VPDgetList.push_back(n);
            v = std::prev(VPDgetList.end());
        }
        v->riserCardPlugged(slot, 1);
    }
    return 0;
}

// Looks for CECs whose microcode download was under way and resumes them by reading their takeover
// data.
void TKR_Init::changeToQMV()
{
    static const char* me = "TKR_Init::changeToQMV";
    if (CSPInitList.empty()) {
        tracef("%s: CSPInit list is empty - no work to do\n", me);
        return;
    }
    tracef("%s: CSPInit list is non-empty\n", me);
    for (CSPInit& c : CSPInitList) {
        const int f = int(c.locid.frame), g = int(c.locid.uid);
        tracef("   f%d-%d CSPInit state %s CecState %s\n", f, g, c.StateStr(), CS.CecStateStr(c.locid));
        CecStates::cec_state_t cs = CecStates::UNKNOWN;
        CS.getCecState(c.locid, cs);
        // Both records must agree: the object has to be tracking a download and CS has to hold the
        // CEC in DOWNLOAD. Either one alone starts nothing.
        if (c.state != CSP_TRACKING_DOWNLOAD || cs != CecStates::DOWNLOAD) continue;
        tracef("   f%d-%d state indicates we need to resume a download operation\n", f, g);
        c.changeState(me, CSP_INIT_IN_PROGRESS);
        c.ReadTakeoverData();
        if (state == OPERATIONAL) changeState(PROCESS_SMAS);
    }
}

// Replays an announcement that came while the board was still in its bring-up, by rebuilding the
// message and calling its handler directly. The old SwitchInit must be off the list by then, or
// the handler would find it and merely store the message again.
void TKR_Init::runRediscovery(unsigned int type, unsigned int level, loc_id_t loc)
{
    static const char* me = "TKR_Init::runRediscovery";
    const int f = int(loc.frame), g = int(loc.uid);
    tracef("%s: RediscoverType for f%d-%d is %d\n", me, f, g, int(type));
    // 0 is the value of a board for which no message was stored.
    if (type == 0) return;
    if (type == AD_POWERONSEQUENCECOMPLETE) {
        PowerComplete_MSG pc;
        pc.hw.msgtype = AD_POWERONSEQUENCECOMPLETE;
        pc.hw.loc = frameCage(loc.frame, loc.uid);
        pc.returncode = 0;
        pc.current_interface_level = static_cast<uint16_t>(level);
        tracef("%s: RediscoverType for f%d-%d is %s, InterfaceLevel %d\n", me, f, g, pc.msgtypestr().c_str(),
               int(level));
        POSComplete(&pc);
    } else if (type == TK_NEWSSP) {
        Tkr_MSG ns;
        ns.hw.msgtype = TK_NEWSSP;
        ns.hw.loc = frameCage(loc.frame, loc.uid);
        tracef("%s: RediscoverType for f%d-%d is %s\n", me, f, g, ns.msgtypestr().c_str());
        NewSSP(&ns);
    }
    // The controller goes to DISCOVERY whatever the handler returned.
    changeState(DISCOVERY);
}

// Restarts switch boards by queueing a new-SSP message for each to the INIT thread itself. NewSSP
// then runs from the normal dispatch, not from inside this call.
void TKR_Init::ResetSwitchErrors(std::vector<loc_id_t>& switches)
{
    tracef("%s called for %d switch boards\n", "ResetSwitchErrors", int(switches.size()));
    if (!switches.empty()) changeState(DISCOVERY);
    for (const loc_id_t& s : switches) {
        Tkr_MSG* m = new Tkr_MSG();
        m->hw.msgtype = TK_NEWSSP;
        m->hw.id = INIT_MSGQ;
        m->hw.loc = frameCage(s.frame, s.uid);
        m->returncode = 0;
        m->SwitchReset = 1;
        pkt.ReQueueMsg(INIT_MSGQ, m);
    }
}

void TKR_Init::cecLeftOut(loc_id_t cec, const char* step)
{
    tracef("%s failed for f%d-%d, the CEC is left out until its service processor is explored again\n", step,
           int(cec.frame), int(cec.uid));
    // Only a positive port number is handed to Crash; for a CEC without one the trace record is
    // all that happens.
    const int vport = XferLib::vt.GetVPort(cec.frame, cec.uid);
    if (vport > 0) XferLib::vt.Crash(unsigned(vport));
    // Nothing may come for a while: the record is not left in the buffer.
    initLogFlush();
}

// Handles the reply to an end-download request. A good reply, or one that is not to our own
// request, goes straight to CS; a failed one is sent again until the tries run out, unless the
// window has new users.
void TKR_Init::endDownloadReply(MSG* m, bool own)
{
    static const char* me = "TKR_Init::endDownloadReply";
    // Tries of one end before the window is left to the service
    // processor's own time-out.
    static constexpr int kEndTries = 3;
    const loc_id_t loc = m->hw.loc;
    const uint8_t status = CecStates::replyStatus(m->returncode, m->payload[4]);
    if (!own || status == 0) {
        if (own) CS.endAnswered(loc);
        CS.windowResponse(loc, CSP_ENDDOWNLOAD, m->payload[4]);
        return;
    }
    // With kEndTries at 3, a count of 1 sends try 2, a count of 2 sends try 3, and a count of 3
    // falls through to giving up. So does a count of 0.
    const int tries = CS.endFailed(loc);
    if (CS.getWindowUseCount(loc) > 0) {
        // Taken again meanwhile: its last user ends it.
        tracef("%s: end download failed for f%d-%d (status 0x%x), the window is in use again\n", me,
               int(loc.frame), int(loc.uid), unsigned(status));
        return;
    }
    if (tries > 0 && tries < kEndTries) {
        tracef("%s: end download failed for f%d-%d (status 0x%x), sending it again (try %d of %d)\n", me,
               int(loc.frame), int(loc.uid), unsigned(status), tries + 1, kEndTries);
        pkt.CspEndDownload(loc);
        pkt.QueueRequests(0);
        return;
    }
    tracef("%s: ERROR - the download window of f%d-%d could not be ended (status 0x%x), it closes at the service "
           "processor's time-out\n",
           me, int(loc.frame), int(loc.uid), unsigned(status));
    initLogFlush();
    CS.endAnswered(loc);
    // Passes the combined status, not the payload byte: it is nonzero here even if the failure
    // showed only in the return code.
    CS.windowResponse(loc, CSP_ENDDOWNLOAD, status);
}
