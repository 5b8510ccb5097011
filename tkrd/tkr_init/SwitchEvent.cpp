// The switch event object: identity, the request conventions, the reply
// dispatch by register address and the three read builders.
#include "SwitchEvent.h"

#include <cstring>

#include "InitDefs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "SwitchInit.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

// The id is copied into EventCount, so the event keeps its number when the caller's variable moves
// on. The chip in loc matters: the read builders take it from locid.chip.
SwitchEvent::SwitchEvent(loc_id_t loc, unsigned char& id, unsigned int type)
    : Switch(loc, OP_EVENT), eventType(type), EventCount(id)
{
    TKR_Glob::Trace("SwitchEvent::SwitchEvent(loc_id_t, unsigned char&, unsigned int)");
}

CecStates::cec_state_t SwitchEvent::cecStateOf(const loc_id_t& adapter)
{
    // The result of the lookup is not tested; s starts as UNKNOWN so that it has a defined value
    // if the call leaves it untouched.
    CecStates::cec_state_t s = CecStates::UNKNOWN;
    CS.getCecState(adapter, s);
    return s;
}

void SwitchEvent::logHwError(uint8_t component, uint16_t code, uint64_t fru, const char* text, const char* data,
                             const char* excFmt, const char* me)
{
    try {
        // The data length is counted without the terminating zero, and null data is passed with
        // length 0.
        QjSwtHWErrLog(component, code, REPORT_ERROR, fru, text, data, data != nullptr ? uint32_t(std::strlen(data)) : 0);
    } catch (int e) {
        if (excFmt != nullptr) tracef(excFmt, me, e);
    }
}

// ---- requests ---------------------------------------------------------------------

void SwitchEvent::read(unsigned chip, const std::vector<unsigned>& addrs, bool queue, unsigned char mask)
{
    // An empty list sends nothing and adds no ACK, so an event that has nothing to read does not
    // wait for a reply.
    if (addrs.empty()) return;
    loc_id_t l = chipLoc(chip);
    // A mask of 0 selects the chip itself, so chip 5 gives 0x20. EventCount travels with the
    // request so that the reply can be matched to this event.
    pkt.SwJtagRead(l, mask != 0 ? mask : (unsigned char)(1u << (chip & 7)), addrs, CORR_EVENT, EventCount);
    for (unsigned a : addrs) addACK(JREAD, a);
    // With queue false the ACKs are already recorded, but the caller has to see to a later
    // QueueRequests.
    if (queue) pkt.QueueRequests(0);
}

void SwitchEvent::maskedWrite(unsigned chip, unsigned addr, uint32_t mask, uint32_t value, bool queue)
{
    loc_id_t l = chipLoc(chip);
    addACK(JWRITEM, addr);
    // The register entry carries the mask in the place where other requests have the address; the
    // address is passed separately.
    pkt.SwJtagMask(l, (unsigned char)(1u << (chip & 7)), addr, {zrk_register_t(mask, value)}, CORR_EVENT,
                   EventCount);
    if (queue) pkt.QueueRequests(0);
}

int SwitchEvent::readRcvrInit()
{
    TKR_Glob::Trace("int SwitchEvent::readRcvrInit()");
    const char* me = "SwitchEvent::readRcvrInit";
    const unsigned chip = locid.chip;
    std::vector<unsigned> regs;
    // One receiver register serves two ports, so it is read once when either port of the pair is
    // in the mask. Port mask 0x20 (port 2) reads only R_RCVR_23.
    for (unsigned pair = 0; pair < 4; pair += 2) {
        if (!portInSendEnableMask(pair) && !portInSendEnableMask(pair + 1)) continue;
        unsigned reg = pair == 0 ? R_RCVR_01 : R_RCVR_23;
        tracef("%s for f%d-%d %d reg 0x%02x\n", me, int(locid.frame), int(locid.uid), int(chip), reg);
        regs.push_back(reg);
    }
    read(chip, regs);
    return 0;
}

int SwitchEvent::readLinkStatuses()
{
    TKR_Glob::Trace("int SwitchEvent::readLinkStatuses()");
    const char* me = "SwitchEvent::readLinkStatuses";
    const unsigned chip = locid.chip;
    // The port ids are read first because SwJtagReadResp works through the registers by index and
    // the neighbour port comes from this value. Each receiver register likewise goes ahead of the
    // location ids of its pair. Port mask 0xC0 asks for R_PORTIDS, R_RCVR_01, R_LOCID_P0 and
    // R_LOCID_P0 + 1, which makes four ACKs.
    std::vector<unsigned> regs = {R_PORTIDS};
    for (unsigned i = 0; i < 4; ++i) {
        if (i % 2 == 0 && (portInSendEnableMask(i) || portInSendEnableMask(i + 1))) {
            unsigned reg = i == 0 ? R_RCVR_01 : R_RCVR_23;
            tracef("%s for f%d-%d %d reg 0x%02x\n", me, int(locid.frame), int(locid.uid), int(chip), reg);
            regs.push_back(reg);
        }
        if (portInSendEnableMask(i)) {
            tracef("%s for f%d-%d %d reg 0x%02x\n", me, int(locid.frame), int(locid.uid), int(chip), R_LOCID_P0 + i);
            regs.push_back(R_LOCID_P0 + i);
        }
    }
    read(chip, regs);
    return 0;
}

int SwitchEvent::readSendEnables()
{
    TKR_Glob::Trace("int SwitchEvent::readSendEnables()");
    // The value comes back through SwJtagReadResp, which hands it to checkSendEnables.
    read(locid.chip, {R_ENABLES1F});
    return 0;
}

void SwitchEvent::sendSwitchLinkUp(const loc_id_t& chip, unsigned port)
{
    // The message is handed to the recovery queue and not touched here afterwards. No ACK is
    // recorded, so the event does not wait for the recovery task.
    Tkr_MSG* up = new Tkr_MSG();
    up->hw.msgtype = TK_SWITCHLINKUP;
    up->hw.id = RECOV_MSGQ;
    up->hw.loc = chip;
    up->port = port;
    pkt.ReQueueMsg(RECOV_MSGQ, up);
}

// ---- replies ----------------------------------------------------------------------

int SwitchEvent::replyError(DCA_MSG* m, const char* fmt, const char* me, S_ACK_type_t t1, S_ACK_type_t t2,
                            const std::vector<zrk_register_t> (&regvals)[8])
{
    tracef(fmt, me, m->dca.status[3], m->dca.status[2], m->dca.status[1], int(locid.frame), int(locid.uid));
    // The registers of the request, from the first chip that lists them.
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
        // Only the first non-empty list is used: the ACKs were entered once per register, and
        // going through further chips could remove entries of other requests.
        if (regvals[chip].empty()) continue;
        for (const zrk_register_t& r : regvals[chip]) {
            removeACK(t1, r.addr);
            // Two kinds are given when the caller cannot tell which one the failed request used;
            // equal kinds are removed once, so a second entry for the same register survives.
            if (t2 != t1) removeACK(t2, r.addr);
        }
        break;
    }
    // Its return value is not needed, since the caller gets RC_PACKET_ERROR for each failed reply;
    // the call is made for the trace and the frame-down handling.
    DCApktError(m);
    return RC_PACKET_ERROR;
}

int SwitchEvent::SwJtagReadResp(SwJtagRead_MSG* m)
{
    TKR_Glob::Trace("virtual int SwitchEvent::SwJtagReadResp(SwJtagRead_MSG*)");
    const char* me = "SwitchEvent::SwJtagReadResp";
    const unsigned n = m->dca.regcnt;
    tracef("SwitchEvent handling response to Jtag read, f%d-%d (%d regs)\n", int(locid.frame), int(locid.uid), int(n));
    if (m->GetRet() != 0)
        return replyError(m, "%s: error (%02x %02x %02x ) in msg from f%d-%d\n", me, JREADCONNX, JREAD, m->regvals);
    int rc = 0;
    // The outer loop runs over registers, so a register is handled for all chips before the next
    // one. Values that later registers depend on must come earlier in the request.
    for (unsigned i = 0; i < n; ++i)
        for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
            if (i >= m->regvals[chip].size()) continue;
            zrk_register_t& r = m->regvals[chip][i];
            const unsigned a = r.addr;
            const uint32_t v = r.value;
            tracef("%s entered for register %02x (%08x) event type %d\n", me, a, v, int(eventType));
            // The ACK goes before the address is decoded, so an unknown register does not keep the
            // event waiting.
            removeACK(JREAD, a);
            if (a == R_RCVR_01 || a == R_RCVR_23) {
                rc = checkRcvrStates(chip, r);
            } else if (a == R_ENABLES1F) {
                rc = checkSendEnables(chip, v);
                tracef("rc %d from checkSendEnables\n", rc);
            } else if (a >= R_CABLE_DELAY_P0 && a < R_CABLE_DELAY_P0 + PORTS_PER_CHIP) {
                checkCreditError(chip, a - R_CABLE_DELAY_P0, v);
            } else if (a >= R_LOCID_P0 && a < R_LOCID_P0 + 4) {
                // Event type 3 verifies the links on ports 0-3 instead of recording them anew; the
                // on-board ports 4-7 in the next branch go to checkNbrRcvd whatever the event
                // type.
                rc = eventType == 3 ? verifyNbrRcvd(chip, a - R_LOCID_P0, v) : checkNbrRcvd(chip, a - R_LOCID_P0, v);
            } else if (a >= R_LOCID_P0 + 4 && a < R_LOCID_P0 + PORTS_PER_CHIP) {
                rc = checkNbrRcvd(chip, a - R_LOCID_P0, v);
            } else if (a == R_PORTIDS) {
                tracef("SwitchEvent port ids received for f%d-%d chip %d: %08x\n", int(locid.frame), int(locid.uid),
                       int(chip), v);
                port_ids_rcvd[chip] = v;
            } else if (a >= R_Vl_COUNT_P0 && a < R_Vl_COUNT_P0 + 2 * PORTS_PER_CHIP && (a - R_Vl_COUNT_P0) % 2 == 0) {
                vl_value[chip][(a - R_Vl_COUNT_P0) / 2] = v;
            } else {
                syseventf("SwitchEvent::SwJtagReadResp: Unknown register address 0x%08x\n", a);
            }
        }
    return rc;
}

int SwitchEvent::SwJtagMaskResp(SwJtagMask_MSG* m)
{
    TKR_Glob::Trace("virtual int SwitchEvent::SwJtagMaskResp(SwJtagMask_MSG*)");
    const unsigned n = m->dca.regcnt;
    tracef("Handling response to Jtag write/mask, f%d-%d (%d regs)\n", int(locid.frame), int(locid.uid), int(n));
    if (m->GetRet() != 0)
        return replyError(m, "%s: ERROR (%02x %02x %02x ) in msg from f%d-%d\n", "SwJtagMaskResp", JWRITEM, JWRITEM,
                          m->regvals);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
            if (i >= m->regvals[chip].size()) continue;
            const zrk_register_t& r = m->regvals[chip][i];
            tracef("SwitchEvent::%s entered for chip %d register %02x, value %08x\n", "SwJtagMaskResp", int(chip),
                   r.addr, r.value);
            // Only a successful reply gets here, so the flag means that the masked write of the
            // send enables was answered without an error.
            if (r.addr == R_ENABLES1F) sendEnablesDone = true;
            removeACK(JWRITEM, r.addr);
            // The read-back is what the chip holds now: the database follows it.
            zrk_register_t now = r;
            // Send enables are kept out of the link reporting data, and a value of JTAG_UNREAD
            // leaves the database unchanged. The copy is needed because r is const.
            if (r.addr != R_ENABLES1F && r.value != JTAG_UNREAD) devDB.updateLinkReporting(chipLoc(chip), now);
        }
    return 0;
}

int SwitchEvent::SwJtagWriteResp(SwJtagWrite_MSG* m)
{
    TKR_Glob::Trace("virtual int SwitchEvent::SwJtagWriteResp(SwJtagWrite_MSG*)");
    const unsigned n = m->dca.regcnt;
    tracef("Handling response to Jtag write, f%d-%d (%d regs)\n", int(locid.frame), int(locid.uid), int(n));
    if (m->GetRet() != 0)
        return replyError(m, "%s: error (%02x %02x %02x ) in msg from f%d-%d\n", "SwJtagWriteResp", JWRITE, JWRITE,
                          m->regvals);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
            if (i >= m->regvals[chip].size()) continue;
            zrk_register_t& r = m->regvals[chip][i];
            tracef("SwitchEvent::%s entered for chip %d register %02x, value %08x\n", "SwJtagWriteResp", int(chip),
                   r.addr, r.value);
            removeACK(JWRITE, r.addr);
            // The database is updated only after the chip has answered without an error; for a
            // failed write it keeps its earlier contents.
            if (r.addr != R_ENABLES1F) devDB.updateLinkReporting(chipLoc(chip), r);
        }
    return 0;
}

// ---- bookkeeping ------------------------------------------------------------------

void SwitchEvent::printACKs()
{
    tracef("%s: ACK list for f%d-%d event %d\n", "SwitchEvent :: printACKs", int(locid.frame), int(locid.uid),
           int(EventCount));
    Switch::printACKs();
}

void SwitchEvent::setCecNbrs(const std::vector<loc_id_t>& nbrLocs)
{
    TKR_Glob::Trace("void SwitchEvent::setCecNbrs(vector<loc_id_t>&)");
    // Appends to the neighbours already held, in the order given; a repeated call with the same
    // locations stores them twice.
    CecNbrs.insert(CecNbrs.end(), nbrLocs.begin(), nbrLocs.end());
}
