// The INIT dispatch: for each message the loop takes, by its type. Replies
// go to the bring-up object that sent the request (found by the
// correlator bytes); asynchronous events are acknowledged on the master,
// filtered for repeats and stale numbers and handed on; internal messages
// run the controller's handlers.
#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CspUcodeUpdate.h"
#include "DCA_MSGs.h"
#include "InitCecDumps.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "LogFile.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "Tkr_MSG.h"
#include "XferLib.h"

namespace {

const char* const ME = "TKR_Init::main";

// Correlator bits of hw.user1.
constexpr unsigned EVENT_BIT = 0x80, VERIFY_BIT = 0x10, TOOL_BIT = 0x20, INFO_BIT = 0x01;

// Tells whether the address in the message is one of this node's. Reply cases that change bring-up
// objects test it first, so an answer to another node's request does not count against a request
// made here.
bool own(const MSG* m) { return TKR_Glob::isMyIp(m->hw.ip); }
// True when at least one bit of the mask is set, so a combined mask would mean "any of these". The
// callers pass one correlator bit at a time.
bool bit(const MSG* m, unsigned b) { return (m->hw.user1 & b) != 0; }
int fr(const MSG* m) { return int(m->hw.loc.frame); }
int cg(const MSG* m) { return int(m->hw.loc.uid); }

// Every caller passes the result it got and hands this return value up through dispatch, so the
// loop sees RC_DEVDB_ERROR. The trace keeps the name of the step that failed, which the return
// value cannot carry.
int fatal(int r, const char* what)
{
    tracef("Bad rc (%d) from %s\n", r, what);
    return RC_DEVDB_ERROR;
}

// Silent for a return code of zero, so callers may pass a reply without testing it first. The
// status byte comes from payload offset 4, the same byte beginDownloadReply takes its status from.
void cspErrorTrace(const MSG* m)
{
    if (m->returncode != 0)
        tracef("%s: CSP error for f%d-%d (status %02x)\n", ME, fr(m), cg(m), unsigned(m->payload[4]));
}

void traceCecNbrs(const std::vector<loc_id_t>& cecs)
{
    for (const loc_id_t& c : cecs) tracef("\tf%d-%d chip %d\n", int(c.frame), int(c.uid), int(c.chip));
}

// A send enablement failed for these CECs: they leave the TOD roles.
void dropFromMss(const std::vector<loc_id_t>& cecs)
{
    for (loc_id_t c : cecs) {
        if (MSSlist.inMSSlist(c)) {
            tracef("Remove f%d-%d from MSS list - send enablement failed\n", int(c.frame), int(c.uid));
            MSSlist.removeFromList(c);
            MSSlist.addToStale(c);
        }
        // Stands outside the test above on purpose: a CEC that is only a candidate, and not yet on
        // the MSS list, must also lose its chance of a TOD role.
        MSSlist.removeFromCand(c);
    }
}

// Marks each port whose send enable was asked for and did not succeed. The port mask counts from
// the high bit: 0xA0 is 1010 0000, so ports 0 and 2 are set to UNFENCE_FAILED and the other six
// keep their status.
void unfenceFailed(const SwitchEvent& e)
{
    for (unsigned p = 0; p < 8; ++p)
        if (e.sendEnablePortmask & (0x80u >> p)) devDB.setStatus(e.locid, p, UNFENCE_FAILED);
}

// The bring-up object a reply belongs to, checked: false for an orphan.
template <class It>
bool checkedOwner(TKR_Init& t, MSG* m, It found, int (TKR_Init::*check)(It, MSG*), It& out)
{
    // The iterator is handed out before the check, so it is set even when the result is false and
    // may then be the end of the list. Callers must not dereference it unless this returned true.
    out = found;
    return (t.*check)(found, m) == 0;
}

bool swInitOf(TKR_Init& t, MSG* m, std::list<SwitchInit>::iterator& s)
{
    loc_id_t l = m->hw.loc;
    return checkedOwner(t, m, t.locateSwInit(l), &TKR_Init::checkSwInit, s);
}

bool swEventOf(TKR_Init& t, MSG* m, std::list<SwitchEvent>::iterator& e)
{
    // The location and the event number are copied to locals for the lookup, so nothing the lookup
    // does to its arguments can reach the message, which the handlers still read afterwards.
    loc_id_t l = m->hw.loc;
    unsigned char id = m->hw.user2;
    return checkedOwner(t, m, t.locateSwEvent(l, id), &TKR_Init::checkSwEvent, e);
}

bool cspInitOf(TKR_Init& t, MSG* m, std::list<CSPInit>::iterator& c)
{
    loc_id_t l = m->hw.loc;
    return checkedOwner(t, m, t.locateCSPInit(l), &TKR_Init::checkCSPInit, c);
}

// A reply its bring-up object holds no acknowledgement entry for answers a
// request of an earlier object of the CEC (one a service-processor bounce
// left queued): it counts for nobody.
bool earlierObjects(const SMAEvent& o, ACK_type_t kind, unsigned value, MSG* m)
{
    // An entry for the same kind and value means the current object is waiting for just this
    // answer. For example, a read reply for table 7 reaching an object with no TBL_READ entry for
    // 7 gives true, and the caller skips TableReadResp. The object must have been found before
    // this is called.
    if (o.findACK(kind, value)) return false;
    tracef("%s for f%d-%d (table %d, rc %d) answers a request of an earlier bring-up, not counted\n",
           m->msgtypestr().c_str(), int(m->hw.loc.frame), int(m->hw.loc.uid), int(value), m->returncode);
    return true;
}

bool smaEventOf(TKR_Init& t, MSG* m, std::list<SMAEvent>::iterator& e)
{
    // One CEC can have several events under way, so the location alone does not identify the
    // owner; the event number that came back in user2 is needed as well.
    loc_id_t l = m->hw.loc;
    return checkedOwner(t, m, t.locateSMAEvent(l, m->hw.user2), &TKR_Init::checkSMAEvent, e);
}

// Gives 0 when the message is not a DCA_ASYNC_MSG, so the caller needs no null test. The two bytes
// are copied as they lie, in host order, which also avoids reading them through a misaligned
// pointer.
uint16_t dcaSeq(MSG* m)
{
    DCA_ASYNC_MSG* a = dynamic_cast<DCA_ASYNC_MSG*>(m);
    uint16_t s = 0;
    if (a != nullptr) std::memcpy(&s, a->attn.seqno, 2);
    return s;
}

// Both output bytes are set on every path, to 0 when the message is of another class, so callers
// may pass uninitialised variables. The sequence number is also 0 in that case.
uint16_t cspSeq(MSG* m, uint8_t& event, uint8_t& alert)
{
    CSP_ASYNC_MSG* a = dynamic_cast<CSP_ASYNC_MSG*>(m);
    uint16_t s = 0;
    event = alert = 0;
    if (a != nullptr) {
        std::memcpy(&s, a->attn.seqnum, 2);
        event = a->attn.event;
        alert = a->attn.alert;
    }
    return s;
}

void hwErrLog(uint16_t code, const loc_id_t& loc, unsigned qual, unsigned kind, const char* text)
{
    // An int thrown by the logging library ends here with a trace. The callers still have state to
    // change after the record, and a failed log entry must not stop them.
    try {
        QjSwtHWErrLog(0x60, code, 0x100, eventLocation(loc, qual, kind, 0), text, nullptr, 0);
    } catch (int e) {
        tracef("%s: errlog exception %d\n", ME, e);
    }
}

}  // namespace

// ---- asynchronous events: acknowledgement and filters ---------------------------

bool TKR_Init::acceptAsync(MSG* m, AsyncTracker& dcaFilter, AsyncTracker& cspFilter, loc_id_t& track)
{
    // The order is acknowledge, then filter. A repeat is acknowledged again even though it is
    // dropped, since its sender may have missed the first acknowledgement. False means the event
    // must go no further; track is filled in either way.
    const unsigned type = m->hw.msgtype;
    // A range test, so it depends on the AD_ event types lying together between these two
    // enumerators. Whatever falls outside is treated as a service-processor event and goes through
    // the other filter.
    const bool dca = type >= AD_RISERUNPLUG && type <= AD_MASTERDCAACTIVATED;
    // Starts from an empty location and copies only frame and cage, so that events of different
    // chips of one board or CEC share a filter entry. The two types tested below keep the full
    // location instead, and are therefore filtered by chip too.
    track = loc_id_t();
    track.frame = m->hw.loc.frame;
    track.uid = m->hw.loc.uid;
    if (dca) {
        if (type == AD_POWERONSEQUENCECOMPLETE || type == AD_MASTERDCAACTIVATED) {
            track = m->hw.loc;
        } else {
            devDB.getDevType(track);
        }
        uint16_t seq = dcaSeq(m);
        if (TKR_Glob::isaQMV()) {
            tracef("QMV acking %s for f%d-%d (seqno %.04x)\n", m->msgtypestr().c_str(), fr(m), cg(m), unsigned(seq));
            pkt.DcaAsyncAck(m->hw.loc, seq);
            pkt.QueueRequests(0);
        }
        // The location is registered before the filter is asked about it, so the first event from
        // a board no earlier message announced is still looked up under a known entry.
        dcaFilter.addLoc(track);
        if (dcaFilter.AsyncIsHandled(track, type, seq)) {
            tracef("%s: %s with seq num %x already handled, dropping packet\n", ME, m->msgtypestr().c_str(),
                   unsigned(seq));
            return false;
        }
        return true;
    }
    track.type = SMA;
    uint8_t event, alert;
    uint16_t seq = cspSeq(m, event, alert);
    if (TKR_Glob::isaQMV()) {
        // The two formats differ only in the 0x before the sequence number.
        tracef(type == AC_PREDOWNLOAD ? "QMV acking %s for f%d-%d (event %x alert %x seqnum 0x%x)\n"
                                      : "QMV acking %s for f%d-%d (event %x alert %x seqnum %x)\n",
               m->msgtypestr().c_str(), fr(m), cg(m), unsigned(event), unsigned(alert), unsigned(seq));
        pkt.ClearNoteEvent(m->hw.loc, seq, event);
        pkt.QueueRequests(0);
    }
    cspFilter.addLoc(track);
    // AC_PREDOWNLOAD is exempt from the stale test because it restarts the numbering: preDownload
    // resets the filter to the number this message carries. Testing it against the old numbers
    // could drop the very event that makes them obsolete. The repeat test below still applies to
    // it.
    if (type != AC_PREDOWNLOAD && cspFilter.AsyncIsStale(track, seq)) {
        tracef("%s: ignore %s for f%d-%d with stale sequence number.\n", ME, m->msgtypestr().c_str(), fr(m), cg(m));
        return false;
    }
    if (cspFilter.AsyncIsHandled(track, type, seq)) {
        tracef("%s: %s with seq num %x already handled, dropping packet\n", ME, m->msgtypestr().c_str(), unsigned(seq));
        return false;
    }
    return true;
}

// ---- the dispatch ------------------------------------------------------------------

int TKR_Init::dispatch(MSG*& m, AsyncTracker& dcaFilter, AsyncTracker& cspFilter)
{
    // Returns 0 to carry on, RC_DEVDB_ERROR when a handler could not go on, or DISPATCH_TKREXIT to
    // end. The message stays with the caller unless m comes back null. loc is a copy, while some
    // calls below take the location inside the message itself.
    const unsigned type = m->hw.msgtype;
    loc_id_t loc = m->hw.loc;
    switch (type) {
    case BPA_READEEPROM:
    case CSP_GETSMAVPD: {
        if (!own(m)) return 0;
        auto v = locateVPDget(loc);
        // A reply for which no VPD request is listed is ignored without a trace.
        if (v != VPDgetList.end()) v->handleVPDresp(m);
        return 0;
    }
    case DCA_RISERINVENTORY: {
        if (!own(m)) return 0;
        std::list<SwitchInit>::iterator s;
        if (!swInitOf(*this, m, s)) return 0;
        // Three outcomes: 0 leaves the board's bring-up running, a database error ends the
        // dispatch, and any other code gives up this board only. giveBoardUp erases the object, so
        // s must not be used after it.
        int r = s->RiserQueryResp(dynamic_cast<RiserInventory_MSG*>(m));
        if (r == 0) return 0;
        if (r == RC_DEVDB_ERROR) return fatal(r, "RiserQueryResp");
        giveBoardUp(s, r);
        return 0;
    }
    case DCA_SWJTAGREAD: return jtagRead(m);
    case DCA_SWJTAGWRITE: {
        // Answers to writes made for verification are not counted by any object. The other writes
        // matter only on the QMV.
        if (bit(m, VERIFY_BIT) || !TKR_Glob::isaQMV()) return 0;
        SwJtagWrite_MSG* w = dynamic_cast<SwJtagWrite_MSG*>(m);
        int r;
        // The same reply type serves two owners: with the event bit the write belongs to a
        // SwitchEvent, found by location and event number, otherwise to the board's SwitchInit.
        if (bit(m, EVENT_BIT)) {
            std::list<SwitchEvent>::iterator e;
            if (!swEventOf(*this, m, e)) return 0;
            r = e->SwJtagWriteResp(w);
        } else {
            std::list<SwitchInit>::iterator s;
            if (!swInitOf(*this, m, s)) return 0;
            r = s->SwJtagWriteResp(w);
        }
        return r == RC_DEVDB_ERROR ? fatal(r, "SwJtagWriteResp") : 0;
    }
    case DCA_SWJTAGMULTI: {
        // For an event, the board's update mark is cleared even when the event object is already
        // gone; only the acknowledgement needs the object. That is why the plain lookup is used
        // here and not the checked one.
        if (bit(m, EVENT_BIT)) {
            SS.setUpdatelocids(m->hw.loc, false);
            unsigned char id = m->hw.user2;
            auto e = locateSwEvent(loc, id);
            if (e != SwEventList.end()) e->removeACK(JWRITED, 0x34);
            return 0;
        }
        std::list<SwitchInit>::iterator s;
        if (!swInitOf(*this, m, s)) return 0;
        int r = s->SwJtagMultiResp(dynamic_cast<SwJtagMulti_MSG*>(m));
        return r == RC_DEVDB_ERROR ? fatal(r, "SwJtagMultiResp") : 0;
    }
    case DCA_WRITEFSM:
    case DCA_ASYNCACK: return 0;
    case DCA_SWITCHPOWERSTATUS: {
        if (!own(m)) return 0;
        std::list<SwitchInit>::iterator s;
        if (!swInitOf(*this, m, s)) return 0;
        int r = s->SwitchPowerStatusResp(dynamic_cast<SwitchPowerStat_MSG*>(m));
        if (r == 0) return 0;
        if (r == RC_DEVDB_ERROR) return fatal(r, "SwitchPowerStatusResp");
        tracef("Return code %d from SwitchPowerStatusResp, deleting SwitchInit object\n", r);
        tracef("Switch board ERROR - switch management ignoring switch f%d-%d\n", fr(m), cg(m));
        // A request that failed, unlike a board found powered off, leaves
        // the board's bring-up failed in the tables.
        if (r != RC_BAD_POWER_STATUS) markBoardFailed(s->locid);
        // The erase comes last because the status marking above still reads the location from the
        // object.
        SwInitList.erase(s);
        return 0;
    }
    case DCA_RISERBIST: {
        if (!own(m)) return 0;
        std::list<SwitchInit>::iterator s;
        if (swInitOf(*this, m, s)) s->ReadRiserBistResp(dynamic_cast<DcaRiserBist_MSG*>(m));
        return 0;
    }
    case DCA_SWJTAGMASK: {
        if (!TKR_Glob::isaQMV() || !bit(m, EVENT_BIT)) return 0;
        std::list<SwitchEvent>::iterator e;
        if (!swEventOf(*this, m, e)) return 0;
        int r = e->SwJtagMaskResp(dynamic_cast<SwJtagMask_MSG*>(m));
        if (r == RC_DEVDB_ERROR) return fatal(r, "SwJtagMaskResp");
        // The result is passed on rather than judged here: maskDone needs it to tell a failed send
        // enable from a completed one before the neighbours are notified.
        maskDone(*e, r);
        return 0;
    }
    case DCA_READRISERI2C: {
        if (!own(m)) return 0;
        std::list<SwitchInit>::iterator s;
        if (!swInitOf(*this, m, s)) return 0;
        if (s->ReadRiserI2CResp(dynamic_cast<RiserI2C_MSG*>(m)) != 0) traceit("Packet error in RiserI2C_MSG, continuing\n");
        return 0;
    }
    case CSP_GETSMALINKINFO: {
        if (!own(m)) return 0;
        std::list<CSPInit>::iterator c;
        if (!cspInitOf(*this, m, c)) return 0;
        smaLinkInfo(c, m);
        return 0;
    }
    case CSP_OPENREADTABLE:
    case CSP_OPENWRITETABLE:
    case CSP_READTBL:
    case CSP_WRITETBL:
    case CSP_CLOSETBL: return tableReply(m);
    case CSP_ACCESSSCOMREG: {
        SCOMRegister_MSG* s = dynamic_cast<SCOMRegister_MSG*>(m);
        // Tested before the event bit, so a verification read is only printed, or its error
        // traced, and never reaches an event, a bring-up object or the TOD decisions in scomReply.
        if (bit(m, VERIFY_BIT)) {
            if (m->returncode != 0)
                cspErrorTrace(m);
            else if (s != nullptr)
                PrintScomVecPlain(s->scomlist);
            return 0;
        }
        if (bit(m, EVENT_BIT)) {
            std::list<SMAEvent>::iterator e;
            if (smaEventOf(*this, m, e)) e->SCOMregResp(s);
            return 0;
        }
        scomReply(m, s);
        return 0;
    }
    case CSP_GETCECMTMS: {
        if (!own(m)) return 0;
        // One reply answers for the whole CEC, while the VPD requests are kept one per chip, as
        // smaLinkInfo creates them. The same message is therefore offered to chips 0 to 7, and
        // chips without a request are passed over.
        for (unsigned chip = 0; chip < 8; ++chip) {
            loc_id_t a = loc;
            a.chip = chip;
            a.type = SMA;
            auto v = locateVPDget(a);
            if (v != VPDgetList.end()) v->handleVPDresp(m);
        }
        return 0;
    }
    case CSP_CLEARNOTE:
        // The sequence number is taken as a big-endian pair at payload offset 8, with the event
        // byte right after it at offset 10. Bytes 01 2C would be printed as 0x12c.
        tracef("%s response for f%d-%d event 0x%x seqnum 0x%x\n", m->msgtypestr().c_str(), fr(m), cg(m),
               unsigned(m->payload[10]), unsigned(wire::get16be(m->payload + 8)));
        return 0;
    case CSP_BEGINDOWNLOAD: beginDownloadReply(m); return 0;
    // Answers to other nodes' requests are not filtered out here: the handler gets the ownership
    // as an argument and tells the two cases apart itself.
    case CSP_ENDDOWNLOAD: endDownloadReply(m, own(m)); return 0;
    case CSP_GETSYSINFO: {
        if (!own(m)) return 0;
        std::list<CSPInit>::iterator c;
        if (!cspInitOf(*this, m, c)) return 0;
        sysInfoReply(c, m);
        return 0;
    }
    case CSP_GETTRACELOG: dumpHcaTrace(dynamic_cast<GetTraceLog_MSG*>(m)); return 0;
    case CSP_SETIPLDELAY: cspErrorTrace(m); return 0;

    case AD_POWERONSEQUENCECOMPLETE:
        // Leaves before acceptAsync, so the event is neither acknowledged nor recorded as handled.
        // A repeat that arrives once the topology flag is set is then still taken as new.
        if (TKR_Glob::isaQMV() && !TKR_Glob::handleNewTopology) {
            traceit("Route download in progress for prior topology, postpone handling switch power-on\n");
            return 0;
        }
        [[fallthrough]];
    case AD_RISERUNPLUG:
    case AD_SWITCHLINKUP:
    case AD_NOSIGNAL:
    case AD_MASTERDCAACTIVATED:
    case AC_SMACONFIGURED:
    case AC_DOWNLOADBEGIN:
    case AC_DOWNLOADEND:
    case AC_IPLREADY:
    case AC_PREDOWNLOAD: {
        loc_id_t track;
        if (!acceptAsync(m, dcaFilter, cspFilter, track)) return 0;
        return asyncEvent(m, track, cspFilter);
    }

    case TK_INTERNAL: return 0;
    case TK_FRUINFO:
        if (haveVPDfiles) newFRUlist(dynamic_cast<FRU_MSG*>(m));
        return 0;
    case TK_NEWSSP:
        // A new switch service processor is entered in the event filter and the switch list, and
        // its board is marked for updating. The reply to an event's multi-write clears that mark
        // again.
        NewSSP(dynamic_cast<Tkr_MSG*>(m));
        SSPsExist = true;
        dcaFilter.addLoc(m->hw.loc);
        SS.addSwitch(m->hw.loc);
        SS.setUpdatelocids(m->hw.loc, true);
        return 0;
    case TK_NEWCSP: newCspMessage(m, cspFilter); return 0;
    case TK_CHANGETOQMV: changeToQMV(); return 0;
    case TK_TKREXIT: return DISPATCH_TKREXIT;
    case TK_INIT_WORK:
        // The work goes back to its sender, which owns it again.
        if (auto* w = dynamic_cast<InitWork*>(m)) {
            runInitWork(w);
            // A null pointer tells the caller that the message is no longer its own; touching or
            // freeing it after this would collide with the sender.
            m = nullptr;
        }
        return 0;
    case TK_MSSLISTCHANGE: MssListChange(dynamic_cast<Tkr_MSG*>(m)); return 0;
    case TK_CHANGE_UCODE: updateAdapterUcode(); return 0;
    case TK_VPORTDOWN: vportDown(m); return 0;
    case TK_SWITCHPOWEROFF: switchPowerOff(m, dcaFilter); return 0;
    case TK_RESETSWITCHERRORS: {
        std::vector<loc_id_t> list;
        SS.getSwitchList(list);
        tracef("Switch list size for reset is %d\n", int(list.size()));
        ResetSwitchErrors(list);
        return 0;
    }
    case TK_RESETCREDITCOUNT: {
        // A board whose bring-up failed gets no event object, because its registers are not to be
        // read.
        if (devDB.getStatus(m->hw.loc) == INITIALIZATION_FAILED) {
            tracef("%s: initialization failed for switch in f%d-%d, ignoring credit count reset\n", ME, fr(m), cg(m));
            return 0;
        }
        unsigned char id = 0;
        loc_id_t l = loc;
        // The iterator returned is not used. The call is made for the event number, which the new
        // object then takes.
        locateSwEvent(l, id);
        SwEventList.push_back(SwitchEvent(m->hw.loc, id, 1));
        Tkr_MSG* t = dynamic_cast<Tkr_MSG*>(m);
        unsigned port = t != nullptr ? t->port : 0;
        tracef("%s: Credit count - event %d for f%d-%d-%d-%d\n", ME, int(id), fr(m), cg(m), int(m->hw.loc.chip),
               int(port));
        // The event is put on the list before the read is requested, since the reply finds its
        // owner by looking up location and event number there. The call must also go to the listed
        // object: the temporary that was pushed is gone.
        SwEventList.back().readCreditCountRegs(m->hw.loc, port);
        return 0;
    }
    case TK_CHECKTHREADS: {
        // The answer is built and queued by this dispatch, so receiving it shows that the loop is
        // still taking messages. The client descriptor is copied from the request so that the
        // answer can be matched to whoever asked.
        Tkr_MSG* answer = new Tkr_MSG();
        answer->hw.msgtype = TK_CHECKTHREADS;
        answer->hw.id = EXT_MSGQ;
        answer->returncode = 0;
        answer->clientfd = m->clientfd;
        pkt.ReQueueMsg(EXT_MSGQ, answer);
        traceit("TKR_Init got common for TK_CHECKTHREADS\n");
        initLogFlush();
        return 0;
    }
    default:
        // An unknown type is traced and skipped; it does not end the loop.
        tracef("unrecognized request type %s\n", m->msgtypestr().c_str());
        return 0;
    }
}

// ---- switch replies ------------------------------------------------------------------

void TKR_Init::giveBoardUp(std::list<SwitchInit>::iterator s, int r)
{
    tracef("Error %d from RiserQueryResp, deleting SwitchInit object\n", r);
    tracef("Switch board ERROR - switch management ignoring switch f%d-%d\n", int(s->locid.frame), int(s->locid.uid));
    markBoardFailed(s->locid);
    // These values are copied out because the erase below destroys the object. The erase in turn
    // comes before the rediscovery, so that rediscovery does not meet the failed object under the
    // same location. With a rediscovery type of 0 the board is simply left out.
    unsigned rediscover = s->rediscoverType, level = s->interface_level;
    loc_id_t where = s->locid;
    SwInitList.erase(s);
    if (rediscover != 0) {
        tracef("runRediscovery for f%d-%d with DisType %d InterfaceLevel %d\n", int(where.frame), int(where.uid),
               int(rediscover), int(level));
        runRediscovery(rediscover, level, where);
    }
}

int TKR_Init::jtagRead(MSG* m)
{
    // Handles register reads for three uses: a switch event, a verification read and a board's
    // bring-up. Except for verification, each read can reveal links that came up, so both paths
    // finish by passing their node links to checkSMALinksUp.
    if (!own(m)) return 0;
    SwJtagRead_MSG* rd = dynamic_cast<SwJtagRead_MSG*>(m);
    if (bit(m, EVENT_BIT)) {
        std::list<SwitchEvent>::iterator e;
        if (!swEventOf(*this, m, e)) return 0;
        int r = e->SwJtagReadResp(rd);
        if (r == RC_DEVDB_ERROR) return fatal(r, "SwJtagReadResp");
        const int f = int(e->locid.frame), g = int(e->locid.uid), ch = int(e->locid.chip);
        const bool sendEnableEvent = e->eventType == 2 || e->eventType == 3;
        // With the send enables of a type 2 or 3 event lost, the neighbours would wait for a
        // completion that cannot come. They are notified first, then the ports are marked and the
        // CECs lose their TOD roles; the list is needed by all of these and is emptied last.
        if (r == RC_PACKET_ERROR && sendEnableEvent) {
            traceit("Packet Error: remove outstanding send enables for CecNbrs:\n");
            traceCecNbrs(e->CecNbrs);
            notifyCecNbr(e->CecNbrs, 2);
            unfenceFailed(*e);
            dropFromMss(e->CecNbrs);
            // Counted down once: a later answer of this event must not again.
            e->CecNbrs.clear();
        }
        // Does not depend on r: a type 5 event notifies its neighbours for an answer with a packet
        // error too. The second argument names the kind of completion, 5 here against 2 for send
        // enables.
        if (e->eventType == 5) {
            tracef("notify Cec Nbrs of rcvr init state read completion for f%d-%d chip %d portmask %x:\n", f, g, ch,
                   e->sendEnablePortmask);
            traceCecNbrs(e->CecNbrs);
            notifyCecNbr(e->CecNbrs, 5);
        }
        // With no enables to update, the completion is reported from here; otherwise maskDone
        // reports it when the mask write is answered. A list emptied by the packet error above has
        // nobody left to notify.
        if (r == RC_NO_ENABLE_UPDATES && !e->CecNbrs.empty()) {
            tracef("notify Cec Nbrs of send enable completion for f%d-%d chip %d portmask %x:\n", f, g, ch,
                   e->sendEnablePortmask);
            traceCecNbrs(e->CecNbrs);
            notifyCecNbr(e->CecNbrs, 2);
        }
        if (checkSMALinksUp(e->node_links) == RC_DEVDB_ERROR) return fatal(RC_DEVDB_ERROR, "checkSMALinksUp");
        return 0;
    }
    std::list<SwitchInit>::iterator s;
    if (!swInitOf(*this, m, s)) return 0;
    // Verification only hands the registers over. Link checks are skipped, so a verification read
    // cannot start work on adapters.
    if (bit(m, VERIFY_BIT)) {
        s->ReadRegsResp(rd);
        return 0;
    }
    int r = s->SwJtagReadResp(rd);
    if (r == RC_DEVDB_ERROR) return fatal(r, "SwJtagReadResp");
    if (checkSMALinksUp(s->node_links) == RC_DEVDB_ERROR) return fatal(RC_DEVDB_ERROR, "checkSMALinksUp");
    return 0;
}

// Finishes the send enables of type 2 and 3 events. A failure does not end it early: a type 2
// event with a packet error and two CECs drops both from the TOD roles, marks the ports, and then
// still notifies both, so that nobody waits for them. A type 3 event with enables outstanding
// returns without notifying.
void TKR_Init::maskDone(SwitchEvent& e, int r)
{
    if (e.eventType != 2 && e.eventType != 3) return;
    if (r == RC_PACKET_ERROR) {
        dropFromMss(e.CecNbrs);
        unfenceFailed(e);
    }
    if (e.CecNbrs.empty() || (e.eventType == 3 && !e.sendEnablesDone)) return;
    tracef("notify Cec Nbrs of send enable completion for f%d-%d chip %d portmask %x:\n", int(e.locid.frame),
           int(e.locid.uid), int(e.locid.chip), e.sendEnablePortmask);
    traceCecNbrs(e.CecNbrs);
    notifyCecNbr(e.CecNbrs, 2);
}

// ---- service-processor replies ---------------------------------------------------------

void TKR_Init::smaLinkInfo(std::list<CSPInit>::iterator c, MSG* m)
{
    if (m->returncode != 0) {
        c->CSPpktError(dynamic_cast<CSP_MSG*>(m));
        // The acknowledgement is removed before the retry and before the outstanding ones are
        // counted; left in place, this failed request would itself make the object look busy.
        c->removeACK(GET_LINK, 6);
        if (c->retryLinkInfo()) return;
        cecLeftOut(m->hw.loc, "Link information");
        // While other replies are still due, the object stays listed in state CSP_NO_SMAS so that
        // they find an owner. With none due, it can be erased at once.
        if (c->OutstandingAcks()) {
            c->changeState(ME, CSP_NO_SMAS);
        } else {
            tracef("ERROR from CSP_GETSMALINKINFO, cannot proceed. Deleting CSPInit object for f%d-%d\n", fr(m), cg(m));
            CSPInitList.erase(c);
        }
        return;
    }
    int r = c->GetSMALinkInfoResp(dynamic_cast<GetSmaLinkInfo_MSG*>(m));
    // Any result other than RC_SMAS_EXIST means there is nothing to bring up, and the object goes.
    // The return is essential, since c is invalid after the erase and is used below.
    if (r != RC_SMAS_EXIST) {
        tracef("No SMAs present - deleting CSPInit object for f%d-%d\n", fr(m), cg(m));
        CSPInitList.erase(c);
        return;
    }
    if (haveVPDfiles) {
        // Replaces the VPD request of each of the eight chips. Erasing the old entry first keeps
        // one entry per chip: a CEC reporting its links twice still has 8 entries and not 16, each
        // starting afresh.
        for (unsigned chip = 0; chip < 8; ++chip) {
            loc_id_t a = frameCage(m->hw.loc.frame, m->hw.loc.uid, SMA);
            a.chip = chip;
            auto old = locateVPDget(a);
            if (old != VPDgetList.end()) VPDgetList.erase(old);
            VPDget v(a);
            v.BPAnum = 1;
            VPDgetList.push_back(v);
        }
    }
    if (c->TODCheckBackupsFlag) {
        // Cleared before the call, so the check runs once for each time the flag is raised, even
        // if it leads back to this object.
        c->TODCheckBackupsFlag = false;
        TOD_check_backups();
    }
    // Only an idle controller is moved to PROCESS_SMAS; in another state it is left where it is,
    // so that a step under way is not cut short.
    if (state == OPERATIONAL) changeState(PROCESS_SMAS);
    checkSwitchUpdates(c->switchUpdates.swList, 5);
    checkSwitchUpdates(c->NodePortUpdates.swList, 6);
}

int TKR_Init::tableReply(MSG* m)
{
    // Reads and closes are finished inside the switch. Opens and writes break out of it to share
    // the code at the end, where an event and a bring-up are told apart. The file id stays 0 if
    // the message is not of the expected class.
    const unsigned type = m->hw.msgtype;
    CSP_MSG* cm = dynamic_cast<CSP_MSG*>(m);
    CSP2_MSG* c2 = dynamic_cast<CSP2_MSG*>(m);
    unsigned fileid = 0;
    switch (type) {
    case CSP_OPENREADTABLE: {
        OpenReadTable_MSG* o = dynamic_cast<OpenReadTable_MSG*>(m);
        if (o != nullptr) fileid = o->fileid;
        tracef("\nCSP_OPENREADTABLE: fileid %d file size 0x%x\n", int(fileid), o != nullptr ? o->filesize : 0u);
        // 0x31 is the verify, tool and info bits together (0x10, 0x20 and 0x01). Opens made for
        // those readers need nothing more than the trace above.
        if (!own(m) || (m->hw.user1 & 0x31) != 0) return 0;
        break;
    }
    case CSP_OPENWRITETABLE: {
        OpenWriteTable_MSG* o = dynamic_cast<OpenWriteTable_MSG*>(m);
        if (o != nullptr) fileid = o->fileid;
        tracef("\nCSP_OPENWRITETABLE: fileid %d\n", int(fileid));
        if (bit(m, VERIFY_BIT)) {
            cspErrorTrace(m);
            return 0;
        }
        if (!own(m) || bit(m, TOOL_BIT)) return 0;
        break;
    }
    case CSP_READTBL: {
        ReadTableEntries_MSG* r = dynamic_cast<ReadTableEntries_MSG*>(m);
        if (r != nullptr) fileid = r->fileid;
        tracef("\nCSP_READTBL: fileid %d Read offset 0x%x\n", int(fileid), r != nullptr ? r->realoffset : 0u);
        // The special readers are served in the order verify, tool, info, and the first bit that
        // matches decides. They come before the ownership test because they only print or pass on
        // the entries and touch no bring-up object.
        if (bit(m, VERIFY_BIT)) {
            if (m->returncode != 0)
                cspErrorTrace(m);
            else if (fileid == 7)
                printCSPscratchpad(r);
            return 0;
        }
        if (bit(m, TOOL_BIT)) {
            if (m->returncode != 0)
                cspErrorTrace(m);
            else if (r != nullptr)
                PrintTable(r, 8);
            return 0;
        }
        if (bit(m, INFO_BIT)) {
            if (m->returncode != 0)
                cspErrorTrace(m);
            else if (r != nullptr)
                InfoResponse(r);
            return 0;
        }
        if (!own(m)) return 0;
        std::list<CSPInit>::iterator c;
        // The order of the conditions matters: c may be dereferenced only after cspInitOf has
        // returned true.
        if (cspInitOf(*this, m, c) && !earlierObjects(*c, TBL_READ, fileid, m)) c->TableReadResp(c2);
        return 0;
    }
    case CSP_WRITETBL: {
        WriteTableEntries_MSG* w = dynamic_cast<WriteTableEntries_MSG*>(m);
        if (w != nullptr) fileid = w->fileid;
        tracef("\nCSP_WRITETABLE: fileid %d\n", int(fileid));
        if (bit(m, VERIFY_BIT)) {
            cspErrorTrace(m);
            return 0;
        }
        if (bit(m, TOOL_BIT) || !own(m)) return 0;
        break;
    }
    case CSP_CLOSETBL: {
        CloseTableEntries_MSG* cl = dynamic_cast<CloseTableEntries_MSG*>(m);
        if (cl != nullptr) fileid = cl->fileid;
        tracef("\nCSP_CLOSETBL: fileid %d\n", int(fileid));
        if (!own(m)) return 0;
        // The same three reader bits as for an open, but here errors are traced and the ownership
        // test has already been made.
        if ((m->hw.user1 & 0x31) != 0) {
            cspErrorTrace(m);
            return 0;
        }
        if (bit(m, EVENT_BIT)) {
            std::list<SMAEvent>::iterator e;
            if (smaEventOf(*this, m, e)) e->TableCloseResp(cm);
            return 0;
        }
        std::list<CSPInit>::iterator c;
        if (cspInitOf(*this, m, c) && !earlierObjects(*c, TBL_CLOSE, fileid, m)) c->TableCloseResp(cm);
        return 0;
    }
    default: return 0;
    }

    // Opens and writes: an event's acknowledgement, or the CEC's bring-up.
    if (bit(m, EVENT_BIT)) {
        std::list<SMAEvent>::iterator e;
        if (!smaEventOf(*this, m, e)) return 0;
        // The acknowledgement is removed before the event looks at the reply, so that when the
        // handler decides whether anything is still outstanding, this answer no longer counts.
        e->removeACK(type == CSP_WRITETBL ? TBL_WRITE : TBL_OPEN, fileid);
        e->eventWriteResp(m, fileid);
        return 0;
    }
    std::list<CSPInit>::iterator c;
    if (!cspInitOf(*this, m, c) || earlierObjects(*c, type == CSP_WRITETBL ? TBL_WRITE : TBL_OPEN, fileid, m))
        return 0;
    if (type == CSP_OPENREADTABLE)
        c->TableOpenReadResp(cm);
    else if (type == CSP_OPENWRITETABLE)
        c->TableOpenWriteResp(cm);
    else
        c->TableWriteResp(c2);
    return 0;
}

// Passes on the register answer, then carries out what it decided about the TOD roles. The
// decisions are left as fields on the object, either the CEC's own or the local verifier, and
// picked up at the end, so both sources are acted on by the same code.
void TKR_Init::scomReply(MSG* m, SCOMRegister_MSG* s)
{
    loc_id_t loc = m->hw.loc;
    auto c = locateCSPInit(loc);
    CSPInit* obj = nullptr;
    // A TOD register read of a CEC without a bring-up object is verified on
    // a passing object; what the verification decides is acted on below.
    CSPInit verifier(loc);
    if (c != CSPInitList.end()) {
        c->SCOMregResp(s);
        obj = &*c;
    } else if (m->hw.user1 == 33) {
        // Counts down the CECs still to answer, never below zero. With 3 expected, the first two
        // answers lead to 2 and 1 and nothing follows; the third leads to 0 and the MSS list is
        // verified. A count already at 0 also leads to the verification.
        if (MSSlist.IPL_CEC_counts > 0) --MSSlist.IPL_CEC_counts;
        tracef("CSP_ACCESSSCOMREG: after DEC: IplCecCounts = %d\n", int(MSSlist.IPL_CEC_counts));
        if (MSSlist.IPL_CEC_counts == 0) {
            verifier.verifyMSSlist();
            obj = &verifier;
        }
    }
    if (obj == nullptr) return;
    loc_id_t slave = obj->slave_loc;
    if (!emptyLocation(slave)) {
        // Each decision is cleared before it is carried out, here and for the two flags below, so
        // the next register answer does not repeat it.
        obj->slave_loc = loc_id_t();
        newTODSlave(slave);
    }
    if (obj->TODMasterReWriteFlag) {
        obj->TODMasterReWriteFlag = false;
        loc_id_t master;
        MSSlist.getMaster(master);
        // The master may be unset by now; in that case there is nothing to rewrite.
        if (!emptyLocation(master))
            newTODMaster(master, MSSlist.getID(master));
    }
    if (obj->TODMasterNeedsCheckFlag) {
        obj->TODMasterNeedsCheckFlag = false;
        TOD_check_backups();
    }
}

void TKR_Init::beginDownloadReply(MSG* m)
{
    loc_id_t loc = m->hw.loc;
    const uint8_t status = CecStates::replyStatus(m->returncode, m->payload[4]);
    CSP_MSG* cm = dynamic_cast<CSP_MSG*>(m);
    // The answer to a request of an earlier bring-up object (a bounce of
    // the service processor dropped it and its uses): a grant still says
    // the window is open, a refusal or time-out does not drop the uses of
    // the holders since.
    bool earlier = false;
    if (own(m)) {
        if (bit(m, EVENT_BIT)) {
            // The event or the CEC's bring-up object must still be expecting a begin answer. When
            // it is gone, or takeBeginAnswer says no, the reply counts as an earlier one. Replies
            // to other nodes skip this and keep earlier false.
            auto e = locateSMAEvent(loc, m->hw.user2);
            earlier = e == SMAEventList.end() || !e->takeBeginAnswer(m);
        } else {
            auto c = locateCSPInit(loc);
            earlier = c == CSPInitList.end() || !c->takeBeginAnswer(m);
        }
    }
    // Status 0x12 counts as granted although it is not zero; the error test further down makes the
    // same exception.
    const bool granted = status == 0 || status == 0x12;
    if (earlier) {
        tracef("%s: CSP_BEGINDOWNLOAD for f%d-%d (rc %d status %d) answers an earlier bring-up, use count %d\n", ME,
               int(loc.frame), int(loc.uid), m->returncode, int(status), CS.getWindowUseCount(loc));
        if (granted) {
            CS.windowResponse(loc, CSP_BEGINDOWNLOAD, status);
        } else if (m->returncode == MSG_TIMEDOUT_ERR && CS.getWindowUseCount(loc) == 0) {
            pkt.CspEndDownload(loc);
            pkt.QueueRequests(0);
        }
        return;
    }
    if (own(m)) {
        // The registry is updated first, because the count it returns decides whether a window
        // that may have opened has to be ended.
        const int uses = CS.windowResponse(m->hw.loc, CSP_BEGINDOWNLOAD, status);
        tracef("\nCSP_BEGINDOWNLOAD: window use count %d\n", uses);
        // An answer that did not come in time may still have opened the
        // window: with no use left, it is ended.
        if (m->returncode == MSG_TIMEDOUT_ERR && uses == 0) {
            tracef("%s: begin download for f%d-%d not answered, ending the window it may have opened\n", ME,
                   int(loc.frame), int(loc.uid));
            pkt.CspEndDownload(loc);
            pkt.QueueRequests(0);
        }
    } else {
        // Another node's download only moves the CEC's recorded state from SMAS_CONFIGD to
        // DOWNLOAD. In other states the record is left alone, so a CEC that is further on is not
        // set back. The start value covers a CEC the registry does not know.
        CecStates::cec_state_t s = CecStates::UNKNOWN;
        CS.getCecState(loc, s);
        if (s == CecStates::SMAS_CONFIGD) CS.changeCecState(loc, CecStates::DOWNLOAD);
    }
    if (bit(m, EVENT_BIT)) {
        std::list<SMAEvent>::iterator e;
        if (smaEventOf(*this, m, e)) e->CspBeginDownloadResp(cm);
        return;
    }
    std::list<CSPInit>::iterator c;
    if (!cspInitOf(*this, m, c)) return;
    if (m->returncode != 0 && status != 0x12) {
        c->CSPpktError(cm);
        if (own(m)) {
            c->removeACK(BEGIN_DLOAD, 8);
            // The registry has already dropped every use of a refused window.
            c->downloadWindowOpened = false;
            // Nothing follows for a download that cannot start: the clean-up
            // drops the object and a later pass starts it again. A bring-up
            // kept waiting here would hold every other CEC's bring-up too.
            c->bringUpFailed(ME, "The download window");
        }
    } else if (!own(m)) {
        // Another node is doing the download. An object that tracks it follows the state, but
        // sends nothing and counts no acknowledgement.
        if (c->state == CSP_TRACKING_DOWNLOAD) c->changeCecState(ME, CSPInit::DOWNLOAD);
    } else {
        c->CspBeginDownloadResp(cm);
    }
}

void TKR_Init::sysInfoReply(std::list<CSPInit>::iterator c, MSG* m)
{
    if (m->returncode != 0) {
        c->CSPpktError(dynamic_cast<CSP_MSG*>(m));
        c->removeACK(GET_SYS, 7);
        // The object is erased before the CEC is reported as left out, and the location comes from
        // the message since c is no longer valid.
        CSPInitList.erase(c);
        cecLeftOut(m->hw.loc, "System information");
        return;
    }
    c->GetCspSysInfoResp(dynamic_cast<GetCspSysInfo_MSG*>(m));
    loc_id_t loc = m->hw.loc;
    // A CEC in one of these two states is not ready for a bring-up. If it holds a TOD role, it is
    // taken off the list before the backups are checked, so that the check does not count on it.
    if (c->cec_state == CSPInit::UNKNOWN || c->cec_state == CSPInit::INITIAL) {
        tracef("Cec state %s - deleting CSPInit object for f%d-%d\n", c->CecStateStr(), fr(m), cg(m));
        if (MSSlist.CECinMSSlist(loc)) {
            MSSlist.removeFromList(loc);
            TOD_check_backups();
        }
        CSPInitList.erase(c);
        return;
    }
    // In verification mode only CECs that were powered off are brought up; the rest lose their
    // object here.
    if (TKR_Glob::verifyMode && !CS.wasCecPoweredOff(loc)) {
        tracef("Cec f%d-%d has not been powered off for Verifcation Mode - deleting CSPInit object\n", fr(m), cg(m));
        CSPInitList.erase(c);
    }
}

// ---- asynchronous events ------------------------------------------------------------------

int TKR_Init::asyncEvent(MSG* m, loc_id_t track, AsyncTracker& cspFilter)
{
    const unsigned type = m->hw.msgtype;
    const int f = fr(m), g = cg(m);
    switch (type) {
    case AD_RISERUNPLUG: {
        if (waitForNewSSP(track)) {
            tracef("%s: waiting for NEWSSP, dropping packet\n", ME);
            return 0;
        }
        unsigned char id = 0;
        // This event lives only for this case and is not listed, unlike the link events below, so
        // no later reply can be routed to it.
        SwitchEvent e(track, id, 4);
        tracef("%s: Riser Status Change - event %d for f%d-%d\n", ME, int(e.EventCount), f, g);
        RiserStatChg_MSG* r = dynamic_cast<RiserStatChg_MSG*>(m);
        e.RiserStatusChange(r);
        if (r != nullptr) RiserVPDChange(r);
        return 0;
    }
    case AD_SWITCHLINKUP:
    case AD_NOSIGNAL: {
        const bool up = type == AD_SWITCHLINKUP;
        if (waitForNewSSP(track)) {
            tracef(up ? "%s: waiting for NEWSSP, dropping packet\n" : "%s: waiting for NEWSSP, dropping NoSignal packet\n",
                   ME);
            return 0;
        }
        if (devDB.getStatus(track) == INITIALIZATION_FAILED) {
            tracef(up ? "%s: initialization failed for switch in f%d-%d, ignoring LinkUp msg\n"
                      : "%s: initialization failed for switch in f%d-%d, ignoring NoSignal msg\n",
                   ME, f, g);
            return 0;
        }
        unsigned char id = 0;
        // As with the credit count event, the lookup serves to obtain the number, and the object
        // is listed before its handler runs so that replies to the handler's requests can find it.
        // Type 1 stands for link up, 8 for no signal.
        loc_id_t l = track;
        locateSwEvent(l, id);
        SwEventList.push_back(SwitchEvent(track, id, up ? 1 : 8));
        SwitchEvent& e = SwEventList.back();
        SwLinkStatChg_MSG* lm = dynamic_cast<SwLinkStatChg_MSG*>(m);
        if (up) {
            tracef("%s: Switch Link Up - event %d for f%d-%d\n", ME, int(id), f, g);
            e.SwitchLinkUp(lm);
            if (!e.SwEnableUpdates.swList.empty()) {
                if (e.sendEnableLinkType == 1) enableAdapterErrors(e.SwEnableUpdates);
                // The event stays listed: its own update list goes by copy.
                std::vector<swUpdate> updates = e.SwEnableUpdates.swList;
                checkSwitchUpdates(updates, 2);
            }
        } else {
            tracef("%s: No Signal - event %d for f%d-%d\n", ME, int(id), f, g);
            e.NoSignal(lm);
        }
        return 0;
    }
    case AD_POWERONSEQUENCECOMPLETE: {
        loc_id_t l = track;
        devDB.getNetworkPlane(l);
        tracef("%s: log the error for SWITCHPOWERON for f%d-%d\n", ME, f, g);
        l.chip = 0;  // the record names the board, not the chip that reported
        // Logged before the database is asked, so the power-on is on record even for a board that
        // is not known yet and whose event is then dropped.
        hwErrLog(0xF0FC, l, EVLOC_SWITCH_QUAL, EVLOC_SWITCH_KIND, "Switch Powered On");
        if (devDB.DeviceExists(l) == DB_NOT_FOUND) {
            tracef("NewSSP not received yet, dropping %s for frame %d cage %d\n", m->msgtypestr().c_str(), f, g);
            return 0;
        }
        SS.setUpdatelocids(l, true);
        // A database error is returned as it is, without the trace that fatal would add.
        if (POSComplete(dynamic_cast<PowerComplete_MSG*>(m)) == RC_DEVDB_ERROR) return RC_DEVDB_ERROR;
        return 0;
    }
    case AD_MASTERDCAACTIVATED: return 0;
    case AC_SMACONFIGURED:
    case AC_DOWNLOADBEGIN:
    case AC_DOWNLOADEND:
    case AC_IPLREADY:
        // An event for a CEC whose service processor has not been announced yet is dropped,
        // because there is no bring-up it could apply to.
        if (waitForNewCSP(track, m)) {
            tracef("%s: dropping %s packet for f%d-%d\n", ME, m->msgtypestr().c_str(), f, g);
            return 0;
        }
        cecAsync(m, track);
        return 0;
    case AC_PREDOWNLOAD: preDownload(m, track, cspFilter); return 0;
    default: return 0;
    }
}

// Two states are consulted: the registry's state of the CEC, and the one its bring-up object
// holds. The object may be missing, so each case tests have before using c, or goes through
// checkCSPInit.
void TKR_Init::cecAsync(MSG* m, loc_id_t track)
{
    const unsigned type = m->hw.msgtype;
    const int f = fr(m), g = cg(m);
    loc_id_t loc = m->hw.loc;
    CecStates::cec_state_t cs = CecStates::UNKNOWN;
    CS.getCecState(track, cs);
    auto c = locateCSPInit(loc);
    const bool have = c != CSPInitList.end();
    switch (type) {
    case AC_SMACONFIGURED:
        // Relies on the order of the state values: whatever comes after INITIAL has passed this
        // event already. Without that test a late repeat could start a second bring-up, as could
        // an object already present, which the next test excludes.
        if (cs > CecStates::INITIAL) {
            tracef("%s: cecstate %d, ignoring %s\n", ME, int(cs), m->msgtypestr().c_str());
            return;
        }
        if (!have) SMAConfigured(track);
        return;
    case AC_DOWNLOADBEGIN:
        if (cs == CecStates::UNKNOWN || cs == CecStates::SMAS_CONFIGD || cs == CecStates::DOWNLOAD) {
            if (have)
                c->BeginDownload(dynamic_cast<CspDownloadBegin_MSG*>(m));
            else
                tracef("Dropping the AC_DOWNLOADBEGIN async for CEC f%d-%d\n", f, g);
        } else {
            tracef("%s: cecstate %d, ignoring %s\n", ME, int(cs), m->msgtypestr().c_str());
        }
        return;
    case AC_DOWNLOADEND:
        // Uses the object's own state, not the registry's: only an object that saw the download
        // begin can complete it.
        if (have && c->cec_state == CSPInit::DOWNLOAD) {
            c->EndDownload(dynamic_cast<CspDownloadEnd_MSG*>(m));
            printSummary = true;
        } else {
            tracef("Dropping AC_DOWNLOADEND for f%d-%d\n", f, g);
        }
        return;
    case AC_IPLREADY: {
        CS.changeCecState(track, CecStates::IPL_READY);
        // The CEC's next chance for tables a download left out; the route
        // manager's own retry, at its reply to the IPL, can come before the
        // state above and find the CEC not ready.
        if (TKR_Glob::isaQMV()) retryTablesAtIpl(track);
        // The error check and the endpoint events are skipped for a CEC about to be rediscovered.
        // They do run for a CEC without a bring-up object, because the object is first checked
        // after them.
        if (!(have && c->rediscover)) {
            Tkr_MSG* chk = new Tkr_MSG();
            chk->hw.msgtype = TK_CHKCSPERR;
            chk->hw.id = RECOV_MSGQ;
            chk->hw.loc = track;
            tracef("%s: Enqueue TK_CHKCSPERR for f%d-%d\n", ME, f, g);
            pkt.ReQueueMsg(RECOV_MSGQ, chk);
            std::vector<unsigned> ids;
            devDB.listNetworkIds(ids);
            if (ids.empty()) traceit("SYSEVENT: There is no valid (either zero or empty) network ids\n");
            for (unsigned id : ids) {
                int n = devDB.ListActiveEndpoints(id);
                // The logging call takes addresses of int, hence the signed copies. The exception
                // is caught inside the loop, so a failure for one network does not keep the others
                // from being logged.
                int net = int(id);
                tracef("SYSEVENT: network %d has currently has %d endpoints activeBegin Log system event for "
                       "ACT_EP_IN_NETWORK\n",
                       net, n);
                try {
                    QjSystemEventLog(4037, "ActEPInNet", 2, 3, 4, &net, 3, 4, &n);
                } catch (int) {
                    traceit("SYSEVENT: Got System Event exception for ACT_EP_IN_NETWORK\n");
                }
                tracef("%s:Finish Log system event for ACT_EP_IN_NETWORK\n", ME);
            }
        }
        // From here on c is dereferenced, so this check must stay in front: c can be the end of
        // the list.
        if (checkCSPInit(c, m) != 0) return;
        if (c->rediscover) {
            tracef("deleting CSPInit object for f%d-%d, must rediscover\n", f, g);
            // Copied first, as the erase destroys the object that holds it. The old object must be
            // gone before NewCSP runs, and the flag is set again because the new object does not
            // inherit it. NewCSP may leave no object, hence the lookup.
            loc_id_t where = c->locid;
            CSPInitList.erase(c);
            NewCSP(where);
            auto n = locateCSPInit(where);
            if (n != CSPInitList.end()) n->rediscover = true;
            return;
        }
        c->IPL_Ready(dynamic_cast<CspIplReady_MSG*>(m));
        if (!c->switchUpdates.swList.empty()) PrintSwitchEventList();
        checkSwitchUpdates(c->switchUpdates.swList, 3);
        printSummary = true;
        return;
    }
    default: return;
    }
}

void TKR_Init::preDownload(MSG* m, loc_id_t track, AsyncTracker& cspFilter)
{
    const int f = fr(m), g = cg(m);
    loc_id_t loc = m->hw.loc;
    if (MSSlist.CECinMSSlist(loc)) {
        // The TOD change is queued as a message to this same thread, not called directly, so it
        // runs in a later pass after the CEC has been marked as down below.
        Tkr_MSG* t = new Tkr_MSG();
        t->hw.msgtype = TK_MSSLISTCHANGE;
        t->hw.id = INIT_MSGQ;
        t->hw.loc = m->hw.loc;
        t->reason = CEC_DOWN;
        pkt.ReQueueMsg(INIT_MSGQ, t);
    }
    uint8_t event, alert;
    // Restarts the numbering from this event, and does so before the event can be dropped below,
    // so later events are judged by the new numbers in either case. The event and alert bytes are
    // not needed here.
    cspFilter.resetSeqNums(track, cspSeq(m, event, alert));
    if (waitForNewCSP(track, m)) {
        tracef("%s: dropping %s packet for f%d-%d\n", ME, m->msgtypestr().c_str(), f, g);
        return;
    }
    CecStates::cec_state_t cs = CecStates::UNKNOWN;
    CS.getCecState(track, cs);
    // INITIAL means the power-off was already dealt with. Since the state is set to INITIAL just
    // below, a second event for the same power-off writes no second record and does not disable
    // the reporting again.
    if (cs != CecStates::INITIAL) {
        tracef("%s: log the error for PREDOWNLOAD for f%d-%d\n", ME, f, g);
        hwErrLog(0xF0F2, track, EVLOC_CEC_QUAL, EVLOC_CEC_KIND, "CEC Powered Off");
        disableSwitchErrorReporting(track);
    }
    CS.changeCecState(track, CecStates::INITIAL);
    // Downloads that held the window ended with the power, so their uses must not be counted for
    // the next bring-up.
    CS.resetWindowUseCount(track);
    CS.setCecPowered(track, 1);
    // Every adapter of the CEC, not only the chip the event names.
    devDB.setStatuses(track.frame, track.uid, UNKNOWN);
    auto c = locateCSPInit(loc);
    // The object is only marked, not erased, in this step.
    if (c != CSPInitList.end()) c->changeState(ME, CSP_INIT_ERRORS);
}

// ---- internal messages --------------------------------------------------------------------

void TKR_Init::newCspMessage(MSG* m, AsyncTracker& cspFilter)
{
    loc_id_t loc = m->hw.loc;
    loc.type = SMA;
    const int f = fr(m), g = cg(m);
    // Matched by frame and cage alone, since a service processor stands for the whole CEC whatever
    // chip or type the entry has. The entry is removed when found, so one loss gives one new
    // chance.
    const auto lost = std::find_if(LostCsps.begin(), LostCsps.end(),
                                   [&](const loc_id_t& l) { return sameFrameCage(l, loc); });
    const bool wasLost = lost != LostCsps.end();
    if (wasLost) LostCsps.erase(lost);
    if (devDB.DeviceExists(loc) != DB_NOT_FOUND) {
        // Any adapter the lost service processor left unreachable makes this
        // a new chance: one chip's late download may have ended meanwhile.
        // A retry of an adapter's tables may have marked it again since the
        // loss: the loss itself counts.
        std::vector<unsigned> chips;
        devDB.getSMAchips(loc, chips);
        // Starts with the loss and the status of the location itself, then adds each chip. With
        // chips 0 and 1 present and only chip 1 unreachable, the result is true and the CEC is
        // brought up again; with none unreachable and no loss, the message ends here.
        bool unreachable = wasLost || devDB.getStatus(loc) == UNREACHABLE_ON_SERVICE_NETWORK;
        for (unsigned c : chips) {
            loc_id_t a = loc;
            a.chip = c;
            unreachable = unreachable || devDB.getStatus(a) == UNREACHABLE_ON_SERVICE_NETWORK;
        }
        if (!unreachable) {
            tracef("SMA in f%d-%d exists in DevDB, continuing\n", f, g);
            return;
        }
        // All adapters go back to UNKNOWN before the new bring-up, so that the old unreachable
        // marks are not taken for its results.
        devDB.setStatuses(loc.frame, loc.uid, UNKNOWN);
    }
    CecSummary.addCec(loc);
    if (waitingForTopoRecognition() != 0) {
        tracef("%s: hold NEWCSP for f%d-%d until topology recognized.\n", ME, f, g);
        // The CEC is asked to delay its IPL while it is held, since its bring-up cannot start yet.
        pkt.SetIplDelay(m->hw.loc, IplDelay);
        pkt.QueueRequests(0);
        bool held = false;
        // A service processor announced twice while held is listed once, so it is brought up once
        // when the list is worked off.
        for (const loc_id_t& h : NewCspList) held = held || sameFrameCage(h, loc);
        if (!held) NewCspList.push_back(loc);
        return;
    }
    NewCSP(loc);
    cspFilter.addLoc(m->hw.loc);
    if (state == OPERATIONAL) changeState(PROCESS_SMAS);
    UcodeUpdate uu;
    std::list<ucodeInfo> pending;
    // A negative result means there are no pending updates to read. This comes last, as the
    // bring-up does not depend on it.
    if (uu.ucodeRead(pending) < 0) {
        tracef("No microcode updates pending for f%d-%d\n", f, g);
        return;
    }
    // The pending list covers all CECs; only entries with this frame and cage set the level.
    for (const ucodeInfo& u : pending)
        if (u.frame == loc.frame && u.cage == loc.uid) CS.changePendingLevel(loc, u.timestamp);
}

void TKR_Init::vportDown(MSG* m)
{
    loc_id_t loc = m->hw.loc;
    // Losing a BPA makes everything in its frame unreachable, so the whole frame is marked and the
    // switch lists are cleaned. Other losses concern a single CEC.
    if (loc.type == BPA) {
        devDB.setFrameStatuses(loc.frame, UNREACHABLE_ON_SERVICE_NETWORK, 0);
        cleanSwitchLists(m->hw.loc);
        return;
    }
    loc.type = SMA;
    devDB.setStatuses(loc.frame, loc.uid, UNREACHABLE_ON_SERVICE_NETWORK);
    cleanCecLists(loc);
    CS.resetWindowUseCount(loc, true);
    // Remembered for newCspMessage, where the loss counts even if the adapter statuses have
    // changed since. A CEC is entered once, because only one entry is removed when it returns.
    if (std::none_of(LostCsps.begin(), LostCsps.end(), [&](const loc_id_t& l) { return sameFrameCage(l, loc); }))
        LostCsps.push_back(loc);
}

void TKR_Init::switchPowerOff(MSG* m, AsyncTracker& dcaFilter)
{
    loc_id_t loc = m->hw.loc;
    // The status is set whether or not the board has a bring-up object. If it has one, all eight
    // bits of its chip error mask are set.
    devDB.setStatuses(loc.frame, loc.uid, POWERED_OFF);
    std::list<SwitchInit>::iterator s;
    if (swInitOf(*this, m, s)) s->chip_error_mask = 0xFF;
    tracef("%s: log the error for SWITCHPOWEROFF for f%d-%d\n", ME, fr(m), cg(m));
    hwErrLog(0xF0FB, loc, EVLOC_SWITCH_QUAL, EVLOC_SWITCH_KIND, "Switch Powered Off");
    // Resets the filter for the board, so that numbers from before the power-off are not held
    // against events sent after it comes back.
    dcaFilter.resetSeqNums(m->hw.loc, 0);
}
