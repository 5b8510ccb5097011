/*
 * Brings one adapter into service as a chain of requests and replies, with no waiting in between.
 * bringInNewSMA queues the configuration registers and asks for a download window; the window's
 * reply leads to the init table write, and the reply to that table's close leads to the
 * scratchpad, the link statuses and the message to the route manager. Requests are built on the
 * shared `pkt` and sent on by QueueRequests, while the acknowledgement lists record what is still
 * due. A use of the CEC's window is held from before the begin request until the init table closes
 * or a step fails, so the paths that end the chain early after that point must release it.
 */
#include "SmaEvent.h"

#include <algorithm>
#include <cstring>

#include "CSP_MSGs.h"
#include "CspTables.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

using namespace csptable;

namespace {

// Indexed by ACK_type_t, so the order here must follow the enum; a name out of place would
// mislabel the listing without any error.
const char* const ackNames[ACK_TYPES] = {"TBL_OPEN",   "TBL_READ", "TBL_WRITE", "TBL_CLOSE",   "SCOM_READ",
                                         "SCOM_WRITE", "GET_LINK", "GET_SYS",   "BEGIN_DLOAD", "END_DLOAD"};

int fr(const loc_id_t& l) { return int(l.frame); }
int cg(const loc_id_t& l) { return int(l.uid); }

// The chip number travels inside the record, not just in the request's address. This is what lets
// writeConfigRegs put records for two chips into one request.
MP_Regs_Cmd_t scom(const loc_id_t& chip, uint8_t cmd, uint32_t addr, uint64_t value, uint64_t mask)
{
    return MP_Regs_Cmd_t::make(chip.chip, cmd, addr, value, mask);
}

}  // namespace

// The event id is the chip number cut to 8 bits. It goes out with the requests built here, next to
// the USER1 correlator.
SMAEvent::SMAEvent(loc_id_t loc) : locid(loc), eventId((unsigned char)loc.chip)
{
    TKR_Glob::Trace("SMAEvent::SMAEvent(loc_id_t)");
}

// The default member initialisers run before the body, so the assignment starts from an object
// with a null table pointer.
SMAEvent::SMAEvent(const SMAEvent& o) { *this = o; }

// Copies member by member because the owned table needs a deep copy; a new field must be added
// here too or copies will lose it. The entries of beginsSent are copied as plain pointers to the
// same requests. The window flag and generation are duplicated without taking another use from CS.
SMAEvent& SMAEvent::operator=(const SMAEvent& o)
{
    if (this == &o) return *this;
    locid = o.locid;
    AdapInitTbl.reset(o.AdapInitTbl ? new MP_Regs(*o.AdapInitTbl) : nullptr);
    NodePortUpdates = o.NodePortUpdates;
    switchUpdates = o.switchUpdates;
    for (unsigned i = 0; i < ACK_TYPES; ++i) ack_list[i] = o.ack_list[i];
    SMAstate = o.SMAstate;
    eventType = o.eventType;
    eventInProgress = o.eventInProgress;
    eventId = o.eventId;
    beginsSent = o.beginsSent;
    downloadWindowOpened = o.downloadWindowOpened;
    windowGen = o.windowGen;
    initTableFailed = o.initTableFailed;
    ackChanges = o.ackChanges;
    listingShown = o.listingShown;
    shownHead = o.shownHead;
    shownChanges = o.shownChanges;
    for (unsigned i = 0; i < ACK_TYPES; ++i) shownAcks[i] = o.shownAcks[i];
    shownCecState = o.shownCecState;
    return *this;
}

// Takes out one matching entry, the oldest. If the same value was noted twice, the second stays
// due until another reply comes. A value not in the list changes nothing, and the change counter
// stays put as well.
void SMAEvent::removeACK(ACK_type_t type, unsigned int value)
{
    if (unsigned(type) >= ACK_TYPES) return;
    auto& l = ack_list[type];
    auto it = std::find(l.begin(), l.end(), value);
    if (it == l.end()) return;
    l.erase(it);
    ++ackChanges;
}

bool SMAEvent::findACK(ACK_type_t type, unsigned int value) const
{
    if (unsigned(type) >= ACK_TYPES) return false;
    const auto& l = ack_list[type];
    return std::find(l.begin(), l.end(), value) != l.end();
}

void SMAEvent::addACK(ACK_type_t type, unsigned int value)
{
    if (unsigned(type) >= ACK_TYPES) return;
    ack_list[type].push_back(value);
    ++ackChanges;
}

bool SMAEvent::OutstandingAcks() const
{
    for (const auto& l : ack_list)
        if (!l.empty()) return true;
    return false;
}

void SMAEvent::printACKs()
{
    tracef("Outstanding responses for f%d-%d SMA %d (event id %x):\n", fr(locid), cg(locid), int(locid.chip),
           unsigned(eventId));
    traceAckLists();
}

// Compares in two stages: first the heading and the change counter, then the lists themselves. The
// first call returns true whatever the lists hold, since nothing has been shown yet.
bool SMAEvent::listingChanged(const std::string& head)
{
    bool same = listingShown && head == shownHead;
    // Lists not touched since they were shown are the ones shown; touched
    // ones may still hold the same (an ack added and answered).
    if (same && ackChanges == shownChanges) return false;
    for (unsigned i = 0; same && i < ACK_TYPES; ++i) same = ack_list[i] == shownAcks[i];
    // Brought up to date even when the lists turn out equal. Say 8 is added and removed again: the
    // counter is 2 ahead, the lists match, false is returned, and the next call can again stop at
    // the counter.
    shownChanges = ackChanges;
    if (same) return false;
    listingShown = true;
    shownHead = head;
    for (unsigned i = 0; i < ACK_TYPES; ++i) shownAcks[i] = ack_list[i];
    return true;
}

void SMAEvent::traceAckLists() const
{
    std::string lines;
    for (unsigned i = 0; i < ACK_TYPES; ++i) {
        if (ack_list[i].empty()) continue;
        lines += ' ';
        lines += ackNames[i];
        lines += ':';
        for (unsigned v : ack_list[i]) {
            lines += ' ';
            appendHex(lines, v, 2);
        }
        lines += '\n';
    }
    if (!lines.empty()) traceit(lines);
}

// The flag is cleared first, so a second call gives nothing back twice. The end-download request
// goes out when endWindow returns 0; otherwise other users still need the window.
void SMAEvent::releaseWindow()
{
    if (!downloadWindowOpened) return;
    downloadWindowOpened = false;
    if (CS.endWindow(locid, windowGen) == 0) {
        pkt.CspEndDownload(locid);
        pkt.QueueRequests(0);
    }
}

void SMAEvent::bringInNewSMA()
{
    const char* me = "SMAEvent::bringInNewSMA";
    if (eventInProgress) return;
    // Set before the first step that can fail and not reset on failure, so a later call on the
    // same object does not try again.
    eventInProgress = true;
    int rc = writeConfigRegs();
    if (rc != 0) {
        tracef("%s: cannot bring SMA f%d-%d %d in, setConfigRegs rc %d\n", me, fr(locid), cg(locid), int(locid.chip),
               rc);
        // No window use has been taken at this point, so there is nothing to release.
        return;
    }
    uint32_t where = locid.word(), net = locid.network, plane = locid.plane;
    // Failure to log the event must not stop the adapter from coming in, so an int thrown by the
    // log is traced and dropped.
    try {
        QjSystemEventLog(4040, "AddNewSMA", 3, 3, 4, &where, 3, 4, &net, 3, 4, &plane);
    } catch (int) {
        traceit("SYSEVENT: Got System Event exception for ADD_NEW_SMA\n");
    }
    // The use is counted before the request is built, and its generation is kept because
    // releaseWindow must hand the same one back to endWindow.
    int uses = CS.beginWindow(locid, &windowGen);
    downloadWindowOpened = true;
    tracef("%s: send CspBeginDownload for MP_Regs LID update, new SMA f%d-%d %d, window use count %d\n", me,
           fr(locid), cg(locid), int(locid.chip), uses);
    pkt.CspBeginDownload(locid, WINDOW_SECONDS, USER1_EVENT, eventId);
    // Must directly follow CspBeginDownload: it picks up the last request on `pkt`, and anything
    // built in between would be recorded in its place.
    noteBeginSent();
    addACK(BEGIN_DLOAD, 8);
    pkt.QueueRequests(0);
}

// Second step of the chain. A failed reply with 18 in payload[4] does not count as a refusal and
// goes on to the table write, as does a null message.
void SMAEvent::CspBeginDownloadResp(CSP_MSG* m)
{
    const char* me = "SMAEvent::CspBeginDownloadResp";
    if (!TKR_Glob::isaQMV()) return;
    removeACK(BEGIN_DLOAD, 8);
    // A refused window: nothing can be written, and the use goes back.
    if (m != nullptr && m->returncode != 0 && m->payload[4] != 18) {
        CSPpktError(m);
        releaseWindow();
        return;
    }
    // A non-zero result means that no table request was queued, so no close reply would come to
    // release the window; it has to be done here.
    int rc = updateRegsLID();
    if (rc != 0) {
        tracef("%s: cannot bring SMA f%d-%d %d in, updateRegsLID rc %d\n", me, fr(locid), cg(locid), int(locid.chip),
               rc);
        releaseWindow();
        return;
    }
    // The scratchpad, the link statuses and the routes follow once the
    // init table is committed (TableCloseResp): an adapter whose table
    // failed is not in service.
}

// TableCloseResp calls this before its own releaseWindow. The order matters: the use for the route
// manager is taken while this object's use still counts, so the window cannot end between the two.
void SMAEvent::initTableCommitted()
{
    // The trace keeps the name it has always had.
    const char* me = "SMAEvent::CspBeginDownloadResp";
    updateScratchpad();
    loc_id_t nbr;
    unsigned nport = 0;
    if (devDB.getNeighbor(locid, 0, nbr, nport) == 0) devDB.setStatus(nbr, nport, INITIALIZED);
    devDB.setStatus(locid, 0, INITIALIZED);
    devDB.setStatus(locid, INITIALIZED);
    tracef("%s: Enqueue TK_SMALINKUP\n", me);
    Tkr_MSG* up = new Tkr_MSG();
    up->hw.msgtype = TK_SMALINKUP;
    up->hw.id = ROUTE_MSGQ;
    up->hw.loc = locid;
    up->port = 0;
    // The route manager writes the adapter's tables from its own request
    // queue, which is not served in order with this one: the use taken for
    // it keeps this window from ending before it holds its own.
    CS.handOverWindow(locid);
    up->windowUse = true;
    pkt.ReQueueMsg(ROUTE_MSGQ, up);
}

// Chooses an endpoint id, enters it in the endpoint map and the device database, then queues the
// register writes. A return of 0 means that the writes are queued, not that they were carried out.
// The map entry must exist before updateRegsLID and updateScratchpad run, as both take the
// endpoint id from it.
int SMAEvent::writeConfigRegs()
{
    const char* me = "SMAEvent::writeConfigRegs";
    devDB.getNetworkPlane(locid);
    unsigned short scn = devDB.getScn(locid);
    // 4095 marks an scn or endpoint id as not known throughout this function, and network 0 means
    // that the lookup found none.
    if (locid.network == 0 || scn == 4095) {
        tracef("%s: could not id network (%d) or scn not valid (%d), returning\n", me, int(locid.network), int(scn));
        return 1;
    }
    // The scn is the first choice of endpoint id. If scn 20 is free for this adapter, its epid is
    // 20 too; if not, getAvailableEpid replaces the value, or leaves 4095 when there is none to
    // give.
    unsigned short epid = scn;
    if (EPmap.isAvailableEPid(locid, epid) != 1) {
        tracef("%s: epid %d not available to f%d-%d chip %d, request alternate epid\n", me, int(epid), fr(locid),
               cg(locid), int(locid.chip));
        EPmap.getAvailableEpid(locid.network, scn, epid);
        if (epid == 4095) {
            tracef("%s: could not obtain epid for f%d-%d chip %d, returning\n", me, fr(locid), cg(locid),
                   int(locid.chip));
            return 10;
        }
    }
    int rc = EPmap.addToMap(locid, epid, scn);
    if (rc != 0) {
        tracef("%s: could not add f%d-%d chip %d to Endpoint Map with epid %d scn %d (%d)\n", me, fr(locid), cg(locid),
               int(locid.chip), int(epid), int(scn), rc);
        return rc;
    }
    tracef("%s: got new EPid %d for f%d-%d chip %d, added it to EPmap\n", me, int(epid), fr(locid), cg(locid),
           int(locid.chip));
    devDB.setEPid(locid, epid);

    loc_id_t partner = locid;
    // Flipping the lowest bit pairs the chips 0 and 1, 2 and 3, and so on: 6 gives 7, and 7 gives
    // 6.
    partner.chip = locid.chip ^ 1;
    // Cleared because the copy carries this adapter's own network; the test below would otherwise
    // take a partner that was not found for a known one.
    partner.network = 0;
    partner.plane = 0;
    unsigned short partnerEp = 4095, pscn = 4095;
    devDB.getNetworkPlane(partner);
    if (partner.network != 0) EPmap.getEPinfo(partner, pscn, partnerEp);

    // The masks limit what changes: the top 16 bits in the first register, and a 32-bit field
    // starting 20 bits up in the second.
    MP_Regs_Cmd_t phys = scom(locid, CMD_RWM, 0x2b000, 0, 0xFFFF000000000000ull);
    phys.setPhysNetwork(locid.network);
    phys.setPhysEPid(epid);
    MP_Regs_Cmd_t mac = scom(locid, CMD_RWM, 0x23000, 0, 0x000FFFFFFFF00000ull);
    mac.setLocid(locid);
    // The two chips of the pair learn each other's endpoint id: this one gets partnerEp and the
    // partner gets epid. With an unknown partner, partnerEp is still 4095, which fills the 12-bit
    // mask with ones.
    std::vector<MP_Regs_Cmd_t> recs{phys,
                                    mac,
                                    scom(locid, CMD_RWM, 0x225000, 0x6031, 0xFFFF),
                                    scom(locid, CMD_WRITE, 0x225010, partnerEp, 0xFFF),
                                    scom(partner, CMD_RWM, 0x225000, 0x6031, 0xFFFF),
                                    scom(partner, CMD_WRITE, 0x225010, epid, 0xFFF)};
    // Sent with the traced correlator, and no acknowledgement is noted, so these writes never show
    // up as outstanding.
    pkt.AccessSCOMRegister(locid, recs, USER1_TRACED, eventId);
    pkt.QueueRequests(0);
    return 0;
}

// Builds this adapter's block of the init table and queues open, write and close in that order.
// The outcome is judged in TableCloseResp, when the close is answered.
int SMAEvent::updateRegsLID()
{
    const char* me = "SMAEvent::updateRegsLID";
    const unsigned chip = locid.chip;
    AdapInitTbl.reset(new MP_Regs(locid, TOD_SLAVE, 0, 17));
    // One bit per chip, counted from the top: chip 0 gives 0x8000, chip 3 gives 0x1000.
    AdapInitTbl->sma_present_mask = (unsigned short)(0x8000u >> chip);
    unsigned size = AdapInitTbl->getTblStorage();
    if (size == 0) {
        tracef("%s: Storage allocation failure for Adapter Init Table - frame %d cage %d\n", me, fr(locid), cg(locid));
        return 18;
    }
    tracef("Adapter init table updates size is %d bytes (%d entries)\n", int(size), int(size / MP_Regs_Cmd_t::SIZE));
    AdapInitTbl->createAdapterConfigEntries(chip, MP_Regs::EPID_FROM_MAP, MP_Regs::EPID_FROM_MAP);
    std::vector<uint8_t> data = AdapInitTbl->tableBytes();
    const unsigned bytes = unsigned(data.size());
    // The open carries the offset of this adapter's block, and the write then starts at 0, so the
    // blocks of other adapters are left alone.
    pkt.OpenWriteTable(locid, INIT_TABLE, MP_Regs::adapterOffset(chip), bytes, OPEN_KEEP, USER1_EVENT, eventId);
    addACK(TBL_OPEN, INIT_TABLE);
    pkt.WriteTableEntries(locid, INIT_TABLE, 0, bytes, data.data(), USER1_EVENT, eventId);
    addACK(TBL_WRITE, INIT_TABLE);
    pkt.CloseTableEntries(locid, INIT_TABLE, COMMIT, USER1_EVENT_CLOSE, eventId);
    addACK(TBL_CLOSE, INIT_TABLE);
    pkt.QueueRequests(0);
    AdapInitTbl->printAdapterInitEntries(MP_Regs::RECORDS_PER_ADAPTER);
    return 0;
}

// Needs the adapter's entry in the endpoint map; without it the failure is traced and nothing is
// queued. The state stays in SMAstate after the write because TableCloseResp copies it to the
// device database once the close succeeds.
void SMAEvent::updateScratchpad()
{
    const char* me = "SMAEvent::updateScratchpad";
    unsigned short scn = 4095, epid = 4095;
    int rc = EPmap.getEPinfo(locid, scn, epid);
    if (rc != 0) {
        tracef("%s: getEPinfo failure (%d) for f%d-%d chip %d\n", me, rc, fr(locid), cg(locid), int(locid.chip));
        return;
    }
    SMAstate = SMAstate_t();
    SMAstate.scn = scn;
    SMAstate.epid = epid;
    SMAstate.network = uint8_t(locid.network);
    SMAstate.valid = 1;
    uint8_t b[CspScratchpad::ENTRY] = {};
    CspScratchpad::encodeEntry(SMAstate, b);
    // Entries are 8 bytes each in chip order, so chip 5 writes at offset 40.
    pkt.OpenWriteTable(locid, SCRATCHPAD, locid.chip * 8u, 8, OPEN_KEEP, USER1_EVENT, eventId);
    addACK(TBL_OPEN, SCRATCHPAD);
    pkt.WriteTableEntries(locid, SCRATCHPAD, 0, 8, b, USER1_EVENT, eventId);
    addACK(TBL_WRITE, SCRATCHPAD);
    pkt.CloseTableEntries(locid, SCRATCHPAD, COMMIT, USER1_EVENT_CLOSE, eventId);
    addACK(TBL_CLOSE, SCRATCHPAD);
    pkt.QueueRequests(0);
}

// A failed open or write is remembered here because the close that follows may still report
// success; TableCloseResp checks both before it puts the adapter into service.
void SMAEvent::eventWriteResp(MSG* m, unsigned table)
{
    if (m == nullptr || m->returncode == 0) return;
    CSPpktError(m);
    if (table == INIT_TABLE) initTableFailed = true;
}

void SMAEvent::TableCloseResp(CSP_MSG* m)
{
    unsigned table = 0;
    // A reply of another type, or a null one, leaves the table at 0, which matches none of the
    // tables handled below.
    if (auto* c = dynamic_cast<CloseTableEntries_MSG*>(m)) table = c->fileid;
    tracef("%s entered for table %d\n", "TableCloseResp", int(table));
    removeACK(TBL_CLOSE, table);
    const bool failed = m != nullptr && m->returncode != 0;
    if (failed) CSPpktError(m);
    if (table == INIT_TABLE && (failed || initTableFailed)) {
        devDB.setStatus(locid, INITIALIZATION_FAILED);
        tracef("SMAEvent::TableCloseResp: the adapter init table failed for f%d-%d, adapters not initialized: %d\n",
               fr(locid), cg(locid), int(locid.chip));
        initLogFlush();
    } else if (table == INIT_TABLE) {
        initTableCommitted();
    }
    // The window use of a table-4 write goes back on failure too.
    if (table == 3 || table == INIT_TABLE) releaseWindow();
    // Bit 8 is set in USER1_EVENT_CLOSE (0x88) but not in USER1_EVENT (0x80). The database
    // therefore takes the new state from a successful close of this kind, not from the earlier
    // steps.
    if (!failed && table == SCRATCHPAD && m != nullptr && (m->hw.user1 & 8) != 0)
        devDB.setScratchData(locid, SMAstate);
}

void SMAEvent::SCOMregResp(CSP2_MSG* m)
{
    auto* s = dynamic_cast<SCOMRegister_MSG*>(m);
    if (s != nullptr)
        for (const MP_Regs_Cmd_t& r : s->scomlist) {
            // Cleared per register address, and on failure too, since a failed reply is still an
            // answer. Commands other than a read count as writes.
            removeACK(r.cmd == CMD_READ ? SCOM_READ : SCOM_WRITE, r.SCOMaddr);
            tracef("%s: received response to %02x command for register %08x of f%d-%d sma %d\n",
                   "SMAEvent::SCOMregResp", unsigned(r.cmd), unsigned(r.SCOMaddr), fr(locid), cg(locid),
                   int(locid.chip));
        }
    if (m != nullptr && m->returncode != 0) CSPpktError(m);
}

// Works for adapter `sma` in this object's cage, which need not be the object's own. Nothing is
// sent: the update is collected in switchUpdates. An adapter with no neighbour is passed over
// without a trace.
void SMAEvent::setupSendEnableUpdate(unsigned int sma)
{
    const char* me = "SMAEvent::setupSendEnableUpdate";
    loc_id_t loc = locid;
    loc.chip = sma & 0xF;
    loc.type = SMA;
    devDB.getNetworkPlane(loc);
    unsigned short scn, epid;
    // The lookup serves as a check that the adapter has an endpoint id; the values themselves are
    // not used.
    if (EPmap.getEPinfo(loc, scn, epid) != 0) {
        tracef("%s entered for f%d-%d sma %d: failed to find endpoint id\n", me, fr(loc), cg(loc), int(sma));
        return;
    }
    loc_id_t nbr;
    unsigned nport = 0;
    if (devDB.getNeighbor(loc, 0, nbr, nport) != 0 || nbr.word() == 0) return;
    swUpdate u;
    u.CecLocs.push_back(locid);
    u.loc = nbr;
    // Port 0 is the highest bit: port 0 gives 0x80, port 2 gives 0x20. A port above 7 would give
    // an empty mask.
    u.portMask = (unsigned char)(0x80u >> nport);
    switchUpdates.includeUpdate(u);
    tracef("%s: for f%d-%d sma %d include update for switch port %d on f%d-%d %d\n", me, fr(loc), cg(loc), int(sma),
           int(nport), fr(nbr), cg(nbr), int(nbr.chip));
}

void SMAEvent::enableSmaErrors()
{
    struct {
        uint32_t addr;
        uint64_t value;
    } const regs[] = {{0x2e040, 0xFFFF5FFFFFFFFFFFull},
                      {0x2e060, 0xFFFF5FFFFFFFFFFFull},
                      {0x2f040, 0x0C183FFF0C183FFFull},
                      {0x2f060, 0xAE1F3FFFAE1F3FFFull}};
    std::vector<MP_Regs_Cmd_t> recs;
    for (const auto& r : regs) {
        // A plain write with a full mask replaces the whole register, unlike the masked updates in
        // writeConfigRegs. An acknowledgement is noted per address, which is how SCOMregResp
        // clears them.
        recs.push_back(scom(locid, CMD_WRITE, r.addr, r.value, ~0ull));
        addACK(SCOM_WRITE, r.addr);
    }
    pkt.AccessSCOMRegister(locid, recs, USER1_EVENT, eventId);
    pkt.QueueRequests(0);
}

// Acts on the return code first, then on the status byte in payload[4]. Codes 5 and 7 count
// against this adapter and mark it failed, while code 4 changes the status of the CEC's devices.
// Codes without a case pass silently.
void SMAEvent::CSPpktError(MSG* m)
{
    const char* me = "SMAEvent::CSPpktError";
    if (m == nullptr) return;
    const unsigned status = m->payload[4];
    switch (m->returncode) {
    case 5:
    case 7:
        tracef("%s: CSP remote ERROR for frame %d cage %d (status %02x)\n", me, fr(locid), cg(locid), status);
        CecSummary.bumpTableDownLoadErrors(locid);
        devDB.setStatus(locid, INITIALIZATION_FAILED);
        // These two statuses also fetch the service processor's trace log. No acknowledgement is
        // noted for that request.
        if (status == 4 || status == 6) {
            pkt.GetTraceLog(locid, 0);
            pkt.QueueRequests(0);
        } else if (status == 29) {
            tracef("%s: Log the error conflicting flash accesses on CSP!!\n", me);
            try {
                QjMicrocodeLog(0x10, 0xF0F6, 0x100, 0, "Reset warning from CSP");
            } catch (int e) {
                tracef("%s: QjMicrocodeLog exception %d for CSP_RESET_WARN.\n", me, e);
            }
            tracef("%s:Finish Log error for CSP_RESET_WARN\n", me);
        }
        break;
    case 1: tracef("%s: Hardware Server ERROR\n", me); break;
    case 4:
        tracef("%s: Frame Down ERROR for frame %d. Updating Device DB\n", me, fr(locid));
        // Only this CEC's service processor is unreachable: a sibling CEC
        // of the same frame keeps its devices.
        devDB.setStatuses(locid.frame, locid.uid, UNREACHABLE_ON_SERVICE_NETWORK);
        break;
    default: break;
    }
}

void SMAEvent::noteBeginSent()
{
    if (!pkt.mlist.empty()) beginsSent.push_back(pkt.mlist.back());
}

// Matches by address and does not read the message. The entry is removed on a match, because a
// later message could be allocated at the same address and be mistaken for this answer.
bool SMAEvent::takeBeginAnswer(const MSG* m)
{
    for (auto it = beginsSent.begin(); it != beginsSent.end(); ++it)
        if (*it == m) {
            beginsSent.erase(it);
            return true;
        }
    return false;
}
