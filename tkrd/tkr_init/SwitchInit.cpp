/*
 * Brings one switch board of eight chips from an unknown state to enabled, by queuing requests and
 * acting on the replies as they arrive. The power status reply starts the riser queries, the riser
 * inventory reply starts the connection-register reads, and the read replies are checked register
 * by register. The checks leave their findings in devDB and in per-chip members, and sendEnables
 * later turns those into register writes. Requests are entered with addACK under a tag and a
 * number, and the reply handler has to remove the same pair. The state member gates the steps:
 * enables go out only from S_INIT_STARTED, and a failed JTAG reply sets S_UNUSEABLE.
 */
#include "SwitchInit.h"

#include <cstdio>
#include <string>
#include <vector>

#include "DCA_MSGs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "Mutex.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"

namespace {

// Slot i serves chip slotChip[i]: an odd slot its ports 0-1, an even slot
// its ports 2-3.
const unsigned slotChip[RISERS_PER_BOARD] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};

// The registers of one reply, in request order: those of the first chip
// that has data (every chip of a reply carries the same list). A reply
// never yields more entries than the register count it states.
const std::vector<zrk_register_t>* replyRegs(const std::vector<zrk_register_t> (&regvals)[8], unsigned regcnt,
                                             size_t& n)
{
    for (const auto& l : regvals)
        if (!l.empty()) {
            // A chip list of 5 entries in a reply that states 3 registers yields n = 3. Callers
            // that must not rely on the stated count pass 0xFF instead.
            n = std::min<size_t>(l.size(), regcnt);
            return &l;
        }
    // The null result is paired with n = 0, so a caller that only loops up to n never dereferences
    // it.
    n = 0;
    return nullptr;
}

// Only traces the status bytes, highest index first; the callers still have to pass the message to
// DCApktError.
void errorLine(const char* me, const DCA_MSG* m, const loc_id_t& loc)
{
    tracef("%s: error (%02x %02x %02x ) in msg from f%d-%d\n", me, m->dca.status[3], m->dca.status[2],
           m->dca.status[1], int(loc.frame), int(loc.uid));
}

}  // namespace

SwitchInit::SwitchInit(unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage)
    : Switch(network, plane, type, frame, cage)
{
    optype = OP_INIT;
    state = S_UNKNOWN;
    // checkRcvrStates only ORs port bits into these words, so the default has to be in place
    // before the first receiver reply.
    for (auto& v : link_sync_err_rep) v = REG24_DEFAULT;
}

// Maps a chip port to its one-based riser number and is the inverse of slotChip, so the two tables
// must change together. Chip 3 gives riser 2 for ports 0-1 and riser 1 for ports 2-3, matching
// entries 1 and 0 of slotChip. It is meant for the cabled ports 0-3; callers test the port first.
unsigned SwitchInit::riserNumber(unsigned chip, unsigned port)
{
    static const unsigned riser01[CHIPS_PER_BOARD] = {10, 6, 14, 2, 16, 4, 12, 8};
    return riser01[chip & 7] - (port >= 2 ? 1 : 0);
}

// ---- power status and risers

int SwitchInit::sendQryDCAStat()
{
    TKR_Glob::Trace("int SwitchInit::sendQryDCAStat()");
    pkt.GetSwitchPowerStatus(locid, 0x11);
    // SwitchPowerStatusResp removes the entry with the same tag and the number 7; the two must
    // stay equal.
    addACK(QSTAT, 7);
    pkt.QueueRequests(0);
    return 0;
}

// Decides whether the board can be used at all and, if so, starts the riser queries. A board that
// fails the test has its chips marked POWERED_OFF and gets no further requests from here.
int SwitchInit::SwitchPowerStatusResp(SwitchPowerStat_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::SwitchPowerStatusResp(SwitchPowerStat_MSG*)");
    const char* me = "SwitchPowerStatusResp";
    removeACK(QSTAT, 7);
    tracef("%s: Switch Power status for f%d-%d (por progress %x status %x current_interface_level %d)\n", me,
           int(locid.frame), int(locid.uid), unsigned(m->por_progress), unsigned(m->power_status),
           int(m->current_interface_level));
    // Stored ahead of the error test, so a reply that reports an error still updates the level.
    interface_level = m->current_interface_level;
    if (m->GetRet() != 0) {
        errorLine(me, m, locid);
        return DCApktError(m);
    }
    if (m->current_interface_level != DCA_INTERFACE_LEVEL)
        tracef("%s: The interface level %d is different than DCA_INTERFACE_LEVEL %d,\tthe switch will not be used\n",
               me, int(m->current_interface_level), int(DCA_INTERFACE_LEVEL));
    // All three conditions must hold; a powered board with another interface level is treated just
    // like one without power.
    bool usable = m->power_status == SW_POWER_OK && m->por_progress == POR_OK &&
                  m->current_interface_level == DCA_INTERFACE_LEVEL;
    // The reply speaks for the whole board, so every chip gets the same status. sendEnables later
    // enables only chips that are still POWERED_ON.
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
        int rc = devDB.setStatuses(chipLoc(chip), usable ? POWERED_ON : POWERED_OFF);
        if (rc != 0) {
            syseventf("SwitchPowerStatusResp: setStatus rc %d for f%d-%d chip %d\n", rc, int(locid.frame),
                      int(locid.uid), int(chip));
            return 3;
        }
        if (!usable) devDB.setMLTValid(chipLoc(chip), MLT_ERROR);
    }
    if (!usable) {
        tracef("SwitchPowerStatusResp: Switch in f%d-%d is powered off or has incompatible interface level\n",
               int(locid.frame), int(locid.uid));
        return 11;   // RC_BAD_POWER_STATUS
    }
    state = S_POWERED_ON;
    pkt.RiserInventory(locid);
    // The I2C values are needed later, when checkRcvrStates judges whether an optical riser has a
    // cable.
    pkt.ReadRiserI2CRegs(locid);
    addACK(QI2C, 6);
    addACK(QRIS, 5);
    // The three registers are zeroed only while error handling is off for this board.
    // SwJtagWriteResp switches it on when it sees one of them in a write reply.
    if (!SS.handleErrors(locid)) {
        pkt.SwJtagWrite(locid, ALL_CHIPS,
                        {zrk_register_t(R_RESET_40, 0), zrk_register_t(R_RESET_41, 0), zrk_register_t(R_RESET_42, 0)},
                        0, 0);
        // One entry per register, not per packet, because SwJtagWriteResp removes them one address
        // at a time.
        addACK(JWRITE, R_RESET_40);
        addACK(JWRITE, R_RESET_41);
        addACK(JWRITE, R_RESET_42);
    }
    pkt.QueueRequests(0);
    return 0;
}

int SwitchInit::ReadRiserI2CResp(RiserI2C_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::ReadRiserI2CResp(RiserI2C_MSG*)");
    removeACK(QI2C, 6);
    if (m->GetRet() != 0) {
        errorLine("ReadRiserI2CResp", m, locid);
        return DCApktError(m);
    }
    // Keeps a copy indexed by zero-based slot; checkRcvrStates looks up riser r at index r - 1.
    for (int i = 0; i < RISERS_PER_BOARD; ++i) {
        I2Cregs[i].reg1 = m->regs[i].reg1;
        I2Cregs[i].reg2 = m->regs[i].reg2;
    }
    return 0;
}

// Classifies the sixteen slots from their id bytes, records the riser type for both ports of each
// slot, and starts the connection reads if at least one cabled riser is present. Wrapped and
// faulty risers are reported but do not stop the loop.
int SwitchInit::RiserQueryResp(RiserInventory_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::RiserQueryResp(RiserInventory_MSG*)");
    const char* me = "RiserQueryResp";
    removeACK(QRIS, 5);
    if (m->GetRet() != 0) {
        errorLine(me, m, locid);
        return DCApktError(m);
    }
    const uint8_t* id = m->id_bytes;
    tracef("%s: Riser bytes: %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", me,
           id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
           id[14], id[15]);
    bool goodRiser = false;
    // Holds one-based slot numbers. They are collected here and requested only after the
    // connection reads have been queued.
    std::vector<unsigned char> bists;
    for (unsigned i = 0; i < unsigned(RISERS_PER_BOARD); ++i) {
        unsigned chip = slotChip[i];
        // Follows the slotChip rule: index 4 is chip 1 with ports 2-3, index 5 is chip 1 with
        // ports 0-1.
        unsigned p1 = (i % 2) ? 0 : 2, p2 = p1 + 1;
        loc_id_t cl = chipLoc(chip);
        riser_type_t type = decodeRiserByte(id[i]);
        uint64_t fru = fruLoc(0, 1, i, FRULOC_RISER);
        switch (type) {
        case RIS_WRAPPED:
            tracef("%s:Begin Log error for RIS_WRAPPED\n", me);
            hwError(me, hwcomp::RISER, WRAP_RISER_INSTALLED, fru, "Riser Wrap Installed");
            tracef("%s:Finish Log error for RIS_WRAPPED\n", me);
            syseventf("Riser wrap installed in slot %d in f%d-%d (riser id byte 0x%02x)\n", int(i + 1),
                      int(locid.frame), int(locid.uid), id[i]);
            break;
        case RIS_NONE:
            // checkRcvrStates skips ports marked NO_RISER, so an empty slot raises no link error
            // and keeps this status.
            devDB.setStatus(cl, p1, NO_RISER);
            devDB.setStatus(cl, p2, NO_RISER);
            break;
        case RIS_ERROR:
            tracef("%s:Begin Log error for RIS_ERROR\n", me);
            // The top three bits of the id byte become the error number: a byte of 0xA0 is logged
            // as 5.
            hwError(me, hwcomp::RISER, uint16_t(id[i] >> 5), fru, "Riser error");
            tracef("%s:Finish Log error for RIS_ERROR\n", me);
            syseventf("Bad riser %d in f%d-%d (riser id byte 0x%02x)\n", int(i), int(locid.frame), int(locid.uid),
                      id[i]);
            break;
        default:   // RIS_OPT, RIS_FBC, RIS_LDC: a cabled riser
            goodRiser = true;
            if (usage_tag != RESET) bists.push_back((unsigned char)(i + 1));
            break;
        }
        // Done for every slot, also the empty and wrapped ones, because checkRcvrStates and
        // checkDiagStat both ask for the riser type of a port.
        int rc1 = devDB.setRiserType(cl, p1, (unsigned char)type);
        int rc2 = devDB.setRiserType(cl, p2, (unsigned char)type);
        if (rc1 != 0 || rc2 != 0) {
            syseventf("RiserQueryResp: riser %d: devDB error %d, %d for f%d-%d\n", int(i + 1), rc1, rc2,
                      int(locid.frame), int(locid.uid));
            return 3;
        }
    }
    // Without a cabled riser no connection reads are sent, so this path does not move the board to
    // S_INIT_STARTED, the state sendEnables requires.
    if (!goodRiser) return 0;
    traceit("RiserQueryResp: Begin Log the system event SWT_INIT_BEG\n");
    try {
        int frame = int(locid.frame), cage = int(locid.uid);
        // The event is for the record only: an int thrown by the logging is caught and traced, and
        // initialization carries on.
        QjSystemEventLog(4031, "SwtInitBeg", 2, 3, 4, &frame, 3, 4, &cage);
    } catch (int) {
        tracef("SYSEVENT: Got System Event exception for SWT_INIT_BEG in f%d-%d\n", int(locid.frame), int(locid.uid));
    }
    traceit("RiserQueryResp: Finish Log the system event SWT_INIT_BEG\n");
    int rc = sendReadConnx();
    // The BISTs follow the connection reads: a riser that never answers
    // then holds back only this board's enables, not the fabric's discovery.
    for (unsigned char r : bists) {
        pkt.ReadRiserBist(chipLoc(slotChip[r - 1]), r);
        addACK(QBIST, r);
    }
    if (!bists.empty()) pkt.QueueRequests(0);
    return rc;
}

// Compares a riser's self-test signature with the expected one. A mismatch is logged as a hardware
// error but still returns 0, so it does not end the board's initialization.
int SwitchInit::ReadRiserBistResp(DcaRiserBist_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::ReadRiserBistResp(DcaRiserBist_MSG*)");
    const char* me = "ReadRiserBistResp";
    unsigned ring = m->JtagRing;
    // The ring number is the one-based slot number used in RiserQueryResp. The entry is removed
    // before any test, so a failed or short reply does not leave it pending.
    removeACK(QBIST, ring);
    if (m->GetRet() != 0) {
        errorLine(me, m, locid);
        return DCApktError(m);
    }
    // The riser's result is the reply's first two words.
    if (m->dca.wordcnt / 2 < 2) {
        tracef("%s: riser %d reply holds %d words, expected 2\n", me, int(ring), int(m->dca.wordcnt / 2));
        return MSG_CONSTRUCT_ERR;
    }
    // The signature is the second word, hence the length test above: a wordcnt of 3 halves to 1
    // and is refused, 4 halves to 2 and passes.
    uint32_t sig = m->SwitchBist[1];
    tracef("%s: riser %d signature %08x\n", me, int(ring), sig);
    if (sig == KES_RISER_BIST) return 0;
    tracef("%s:Begin Log error for BAD_RISER_BIST\n", me);
    // ring counts from one while the location takes a zero-based slot: riser 16 becomes 15.
    hwError(me, hwcomp::RISER, BAD_RISER_BIST, fruLoc(0, 1, (ring - 1) & 0xF, FRULOC_RISER), "Bad RS_bist");
    tracef("%s:Finish Log error for BAD_RISER_BIST\n", me);
    tracef("%s: riser %d signature %08x does not match expected %08x\n", me, int(ring) - 1, sig, KES_RISER_BIST);
    return 0;
}

// ---- connection-register reads and checks

int SwitchInit::sendReadConnx()
{
    // Queues the connection registers in small groups, one request per group, each addressed to
    // all chips. The replies come back through SwJtagReadResp.
    TKR_Glob::Trace("int SwitchInit::sendReadConnx()");
    tracef("%s: Reading connection info for f%d-%d\n", "SwitchInit::sendReadConnx", int(locid.frame),
           int(locid.uid));
    // The port ids come ahead of the neighbour registers and each VL count
    // ahead of its cable delay: the checks use the earlier value. Built once:
    // every board reads the same registers.
    static const std::vector<std::vector<unsigned>> groups = [] {
        std::vector<std::vector<unsigned>> v = {
            {R_SIGNATURE, R_LOCID, R_RCVR_01}, {R_RCVR_23, R_RCVR_45, R_RCVR_67},
            {R_PORTIDS, 0x94, 0x95},           {0x96, 0x97, 0x98},
            {0x99, 0x9A, 0x9B},                {R_DIAGSTAT, R_TOD_HIGH, R_ENABLES1F},
        };
        // The VL count registers lie two apart and the cable delays one apart. Port 3 therefore
        // reads R_Vl_COUNT_P0 + 6 and R_CABLE_DELAY_P0 + 3.
        for (unsigned p = 0; p < PORTS_PER_CHIP; ++p) v.push_back({R_Vl_COUNT_P0 + 2 * p, R_CABLE_DELAY_P0 + p});
        return v;
    }();
    for (const auto& g : groups) {
        pkt.SwJtagRead(locid, ALL_CHIPS, g, 0, 0);
        // One entry per register covers all eight chips, since a single reply carries that
        // register for each chip that has data.
        for (unsigned a : g) addACK(JREADCONNX, a);
        pkt.QueueRequests(0);
    }
    // Opens the way for sendEnables, which returns at once in any other state.
    state = S_INIT_STARTED;
    return 0;
}

// Takes a read reply apart and hands each value to the check for its address. The outer loop runs
// over registers and the inner one over chips, so a register is dealt with on every chip before
// the next one starts.
int SwitchInit::SwJtagReadResp(SwJtagRead_MSG* m)
{
    TKR_Glob::Trace("virtual int SwitchInit::SwJtagReadResp(SwJtagRead_MSG*)");
    const char* me = "SwitchInit::SwJtagReadResp";
    size_t n = 0;
    // For a failed reply the stated count is not used; the cap of 0xFF lets the entries that did
    // arrive be dropped from the pending list.
    const std::vector<zrk_register_t>* regs = replyRegs(m->regvals, m->GetRet() == 0 ? m->dca.regcnt : 0xFF, n);
    // The same address may be awaited as a connection read or as a plain read, so both tags are
    // cleared.
    auto dropEntries = [&] {
        for (size_t i = 0; i < n; ++i) {
            removeACK(JREADCONNX, (*regs)[i].addr);
            removeACK(JREAD, (*regs)[i].addr);
        }
    };
    if (m->GetRet() != 0) {
        errorLine(me, m, locid);
        dropEntries();
        // From here on read replies are only struck off the pending list, and sendEnables does
        // nothing because it needs S_INIT_STARTED.
        state = S_UNUSEABLE;
        return DCApktError(m);
    }
    if (state == S_UNUSEABLE) {
        tracef("%s: switch in f%d-%d is unuseable, ignoring response packet\n", me, int(locid.frame), int(locid.uid));
        // The values are ignored, but the replies have still arrived, so their entries must go.
        dropEntries();
        return 0;
    }
    tracef("%s: f%d-%d (%d regs)\n", me, int(locid.frame), int(locid.uid), int(m->dca.regcnt));
    for (size_t i = 0; i < n; ++i) {
        unsigned addr = (*regs)[i].addr;
        tracef("%s entered for register %02x\n", me, addr);
        removeACK(JREADCONNX, addr);
        removeACK(JREAD, addr);
        for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
            // A chip may have no data in this reply or a shorter list than the one used for the
            // addresses.
            if (i >= m->regvals[chip].size()) continue;
            zrk_register_t& r = m->regvals[chip][i];
            uint32_t v = r.value;
            int rc = 0;
            if (addr >= R_RCVR_01 && addr <= R_RCVR_67) {
                // Each register covers two ports: an offset of 2 from R_RCVR_01 gives first port
                // 4, so ports 4 and 5.
                rc = checkRcvrStates(chip, 2 * (addr - R_RCVR_01), r, m->hw.user1);
            } else if (addr == R_ENABLES1F) {
                tracef("SwitchInit::SwJtagReadResp f%d-%d %d reg 0x1f: %08x\n", int(locid.frame), int(locid.uid),
                       int(chip), v);
            } else if (addr == 0x1E || addr == 0x20 || addr == 0x21 || (addr >= 0x23 && addr <= 0x2F) ||
                       addr == R_TOD_HIGH || addr == R_PERF_CTR) {
                // read for the record only
            } else if (addr == R_DIAGSTAT) {
                rc = checkDiagStat(chip, v);
            } else if (addr == R_LOCID) {
                rc = checkLocID(chip, v);
            } else if (addr == R_SIGNATURE) {
                rc = checkSignature(chip, v);
            } else if (addr >= R_CABLE_DELAY_P0 && addr <= R_CABLE_DELAY_P0 + 7) {
                // Uses the VL count of the same port, which must have been stored by an earlier
                // reply or an earlier entry of this one.
                checkCreditError(chip, addr - R_CABLE_DELAY_P0, v);
            } else if (addr >= R_LOCID_P0 && addr <= R_LOCID_P0 + 7) {
                rc = checkNbrRcvd(chip, addr - R_LOCID_P0, v);
            } else if (addr == R_PORTIDS) {
                tracef("SwitchInit::SwJtagReadResp port ids received for f%d-%d %d: %08x\n", int(locid.frame),
                       int(locid.uid), int(chip), v);
                port_ids_rcvd[chip] = v;
            } else if (addr >= R_Vl_COUNT_P0 && addr <= R_Vl_COUNT_P0 + 14 && addr % 2 == 0) {
                // Only even offsets are counts: offset 6 is stored for port 3, the reverse of the
                // step of two in sendReadConnx.
                credit_count_list[chip].vl_value[(addr - R_Vl_COUNT_P0) / 2] = v;
            } else {
                syseventf("SwitchInit::SwJtagReadResp: Unknown register address 0x%08x\n", addr);
            }
            if (rc != 0) return rc;
        }
    }
    return 0;
}

// Writes a register dump to the trace and changes neither the state nor the pending entries. Chips
// without data add no column, so with data from chips 2 and 5 only, a line shows two values and
// their position is not the chip number.
int SwitchInit::ReadRegsResp(SwJtagRead_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::ReadRegsResp(SwJtagRead_MSG*)");
    tracef("SwitchInit::ReadRegsResp, f%d-%d (%d regs)\n", int(locid.frame), int(locid.uid), int(m->dca.regcnt));
    if (m->GetRet() != 0) {
        errorLine("ReadRegsResp", m, locid);
        return DCApktError(m);
    }
    size_t n = 0;
    const std::vector<zrk_register_t>* regs = replyRegs(m->regvals, m->dca.regcnt, n);
    for (size_t i = 0; i < n; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "  Reg %02x: ", (*regs)[i].addr);
        std::string line = head;
        for (const auto& l : m->regvals)
            if (i < l.size()) {
                char v[16];
                std::snprintf(v, sizeof v, " %08x", l[i].value);
                line += v;
            }
        traceit(line + "\n");
    }
    return 0;
}

// Judges the two ports held in one receiver register, p1 and p1 + 1, and records the outcome in
// devDB. An operational port becomes RCVR_GOOD; otherwise the result depends on whether the port
// is onboard (4-7) or cabled (0-3), and for a cabled one on the riser type.
int SwitchInit::checkRcvrStates(unsigned chip, unsigned p1, zrk_register_t& reg, unsigned char)
{
    const char* me = "checkRcvrStates";
    uint32_t v = reg.value;
    tracef("%s: f%d-%d chip %d, regval %08x\n", me, int(locid.frame), int(locid.uid), int(chip), v);
    // A register of all ones is taken as unreadable, and the port statuses stay as they were.
    if (v == 0xFFFFFFFF) {
        tracef("%s: f%d-%d chip %d bad register value  %08x\n", me, int(locid.frame), int(locid.uid), int(chip), v);
        return 0;
    }
    loc_id_t cl = chipLoc(chip);
    for (unsigned k = 0; k < 2; ++k) {
        unsigned port = p1 + k;
        // The first port's bits are 16 above the second's.
        uint32_t half = k == 0 ? v >> 16 : v & 0xFFFF;
        // Several bits may be set at once, so the tests below rank them: operational, disabled,
        // discarding, timing. With p1 = 0, a value of 0x00800100 means port 0 is operational (half
        // 0x0080) and port 1 is timing (half 0x0100).
        bool operational = half & 0x80, discarding = half & 0x40, disabled = half & 0x8000, timing = half & 0x7F00;
        int rc = 0;
        if (operational) {
            // Port 0 is bit 0x8000 and port 3 is 0x1000. sendEnables writes the collected word to
            // R_ERREP_24.
            link_sync_err_rep[chip] |= 0x8000u >> port;
            tracef("   %s: f%d-%d chip %d port %d link status: operational\n", me, int(locid.frame), int(locid.uid),
                   int(chip), int(port));
            rc = devDB.setStatus(cl, port, RCVR_GOOD);
        } else {
            if (disabled) {
                tracef("   %s: f%d-%d chip %d port %d link status: disabled (riser type %s)\n", me, int(locid.frame),
                       int(locid.uid), int(chip), int(port), DeviceDB::riserString(devDB.getRiserType(cl, port)));
            } else if (discarding) {
                tracef("   %s: f%d-%d chip %d port %d link status: discarding data\n", me, int(locid.frame),
                       int(locid.uid), int(chip), int(port));
            } else if (timing) {
                // Noted for onboard ports as well; getPortsTiming later filters by the status in
                // devDB.
                ports_timing[chip] |= (unsigned char)(0x80u >> port);
                tracef("   %s: f%d-%d chip %d port %d link status: timing\n", me, int(locid.frame), int(locid.uid),
                       int(chip), int(port));
            } else {
                tracef("   %s: f%d-%d chip %d port %d link status: cannot interpret (disabling)\n", me,
                       int(locid.frame), int(locid.uid), int(chip), int(port));
            }
            // RiserQueryResp sets this status before it sends the connection reads, so an empty
            // slot is already known here.
            if (devDB.getStatus(cl, port) == NO_RISER) continue;
            if (port >= 4) {
                // An onboard link has no cable that could be missing, so one that is not
                // operational is recorded as disabled and reported as a hardware error.
                rc = devDB.setStatus(cl, port, KNOWN_DISABLED);
                tracef("checkRcvrStates: log the error for ONBOARD_LINK_DISABLED for f%d-%d, chip %d, port%d\n",
                       int(locid.frame), int(locid.uid), int(chip), int(port));
                hwError(me, hwcomp::SWTLNK, ONBOARD_LINK_DISABLED, fruLoc(port, chip, 1, FRULOC_SWITCH),
                        k == 0 ? "Onboard link disabled " : "Onboard link Disabled ");
            } else {
                unsigned r = riserNumber(chip, port);
                bool optical = devDB.getRiserType(cl, port) == RIS_OPT;
                if (timing) {
                    // The two ports of a riser test different bits of reg2: ports 0 and 2 use
                    // 0x0088, ports 1 and 3 use 0x1001. When none of them is set, the port is
                    // taken to have no cable.
                    uint16_t light = k == 0 ? 0x0088 : 0x1001;
                    if (optical && (I2Cregs[(r - 1) & 0xF].reg2 & light) == 0) {
                        devDB.setStatus(cl, port, PROBABLY_DISABLED);
                        tracef(k == 0 ? "%s: Optical riser in f%d-%d slot %d probably has no cable attached to T1\n"
                                      : "%s: Optical riser in f%d-%d slot %d probably has no cable attached to T2\n",
                               me, int(locid.frame), int(locid.uid), int(r));
                    } else {
                        // The port may still come up, so it is not written off. The flag makes
                        // getPortsTiming search for such ports.
                        devDB.setStatus(cl, port, TIMING);
                        switch_port_timing = true;
                    }
                } else if (optical && disabled) {
                    tracef("%s:Begin Log error for BAD_RISER\n", me);
                    hwError(me, hwcomp::RISER, BAD_RISER, fruLoc(0, 1, r & 0xF, FRULOC_RISER), "Bad Riser");
                    tracef("%s:Finish Log error for BAD_RISER\n", me);
                    tracef("%s: Link on optical riser %d is in disabled state\n", me, int(r));
                } else {
                    devDB.setStatus(cl, port, PROBABLY_DISABLED);
                }
            }
        }
        if (rc != 0) {
            syseventf("checkRcvrStates: setStatus rc %d for f%d-%d chip %d, port %d\n", rc, int(locid.frame),
                      int(locid.uid), int(chip), int(port));
            return 3;
        }
    }
    return 0;
}

// Handles a diagnostics status value: either records a running test, or clears one left from an
// earlier daemon run, and then looks for wrap plugs on the cabled ports.
int SwitchInit::checkDiagStat(unsigned chip, uint32_t v)
{
    const char* me = "checkDiagStat";
    if (v == 0xFFFFFFFF) {
        tracef("%s: Bad register value 0x%08x, returning\n", me, v);
        return 0;
    }
    loc_id_t cl = chipLoc(chip);
    if (v & DIAGS_RUNNING) {
        size_t consoles;
        {
            // The lock covers only the reading of the size, so it is not held during the database
            // and packet calls below.
            Guard g(TKR_Glob::lock);
            consoles = TKR_Glob::HsRegLst.size();
        }
        // The number of registered entries picks the case. With exactly one, the running test is
        // taken as a leftover and reset below; with any other number its state, the upper half of
        // the register, is recorded and the wrap check is skipped.
        if (consoles != 1) {
            int rc = devDB.setSwitchDiagState(cl, (unsigned short)(v >> 16));
            if (rc != 0) {
                syseventf("checkDiagStat: setSwitchDiagState rc %d for f%d-%d chip %d\n", rc, int(locid.frame),
                          int(locid.uid), int(chip));
                return 3;
            }
            return 0;
        }
        tracef("%s: Switch diags active during prior tkrd execution. Reset diags register\n", me);
        // A test the prior daemon left running may still hold its port's
        // line continuity or self test control (0x11E): off with it.
        constexpr unsigned R_TEST_CTL = 0x11E;
        // The mask addresses this chip alone: chip 5 gives 0x20.
        pkt.SwJtagWrite(locid, (unsigned char)(1u << chip),
                        {zrk_register_t(R_DIAGSTAT, 0), zrk_register_t(R_TEST_CTL, 0)}, 0, 0);
        addACK(JWRITE, R_DIAGSTAT);
        addACK(JWRITE, R_TEST_CTL);
        pkt.QueueRequests(0);
    }
    // Uses the value as it was read, also after the reset above. Port 2 is bit 0x200000. A port is
    // reported only if its bit is clear, its status is WRAPPED and its riser is not a wrap riser,
    // which RiserQueryResp has already reported.
    for (unsigned port = 0; port < 4; ++port) {
        if ((v & (0x800000u >> port)) != 0 || devDB.getStatus(cl, port) != WRAPPED ||
            devDB.getRiserType(cl, port) == RIS_WRAPPED)
            continue;
        tracef("%s: log the error for WRAP_PLUG_INSTALLED for f%d-%d, chip %d, port%d\n", me, int(locid.frame),
               int(locid.uid), int(chip), int(port));
        hwError(me, hwcomp::SWTLNK, WRAP_PLUG_INSTALLED, fruLoc(port, chip, riserNumber(chip, port) - 1, FRULOC_SWITCH),
                "Wrap plug Installed ");
        tracef("%s: end of log the error for WRAP_PLUG_INSTALLED for f%d-%d, chip %d, port%d\n", me, int(locid.frame),
               int(locid.uid), int(chip), int(port));
    }
    return 0;
}

// Compares the chip's self-test signature with the expected one. A mismatch is only reported: the
// chip's status and chip_error_mask stay unchanged, so it can still be enabled.
int SwitchInit::checkSignature(unsigned chip, uint32_t v)
{
    const char* me = "checkSignature";
    if (v == KES_SWITCH_BIST) return 0;
    tracef("%s: ERROR - signature for chip %d is %08x, expect %08x\n", me, int(chip), v, KES_SWITCH_BIST);
    tracef("%s:Begin Log error for BAD_BIST\n", me);
    hwError(me, hwcomp::SWT, BAD_BIST, fruLoc(0, chip, 1, FRULOC_SWITCH), "Bad bist");
    tracef("%s:Finish Log error for BAD_BIST\n", me);
    return 0;
}

int SwitchInit::checkLocID(unsigned chip, uint32_t v)
{
    const char* me = "checkLocID";
    loc_id_t got = loc_id_t::fromWord(v);
    bool frameOk = got.frame == locid.frame, cageOk = got.uid == locid.uid;
    // A wrong chip number outranks the rest, then both frame and cage, then either one. On a board
    // in frame 3, cage 2, a value naming frame 3, cage 4 and the right chip gives BAD_CAGE.
    uint32_t id = got.chip != chip ? BAD_CHIP
                : (!frameOk && !cageOk) ? BAD_FRAME_CAGE
                : !cageOk ? BAD_CAGE
                : !frameOk ? BAD_FRAME
                : 0;
    if (id == 0) return 0;
    tracef("%s:Begin Log error for BAD_LOCID_REG\n", me);
    hwError(me, hwcomp::SWT, uint16_t(id & 0xFFFF), fruLoc(0, chip, 1, FRULOC_SWITCH), "Bad locid reg");
    tracef("%s:Finish Log error for BAD_LOCID_REG\n", me);
    syseventf("checkLocID: Bad Loc ID for f%d-%d chip %d: rcvd loc id %08x - nw %d, p %d, type %d, f %d, cage %d, chip "
              "%d\n",
              int(locid.frame), int(locid.uid), int(chip), v, int(got.network), int(got.plane), int(got.type),
              int(got.frame), int(got.uid), int(got.chip));
    // Replaces POWERED_ON, which sendEnables looks for, so a chip with a wrong location is left
    // out of the enables.
    int rc = devDB.setStatuses(chipLoc(chip), BAD_LOCATION_ID);
    if (rc != 0) {
        syseventf("checkLocID: setStatus rc %d for f%d-%d chip %d\n", rc, int(locid.frame), int(locid.uid), int(chip));
        return 3;
    }
    // Marks the chip as already counted in error, so sendEnables does not add it a second time.
    chip_error_mask |= (unsigned char)(1u << chip);
    return 0;
}

// Compares a port's free credits with its cable delay and flags the chip if the credits are too
// few. The receiver registers are requested before the delays, so the port status tested here
// normally reflects this round of reads.
void SwitchInit::checkCreditError(unsigned chip, unsigned port, uint32_t v)
{
    credit_count_t& cc = credit_count_list[chip & 7];
    uint32_t vl = cc.vl_value[port & 7];
    uint32_t a = (vl & 0xFF) - 4u;   // unsigned: a low byte below 4 never passes
    uint32_t d = (v >> 17) & 0x7F;
    status_t st = devDB.getStatus(chipLoc(chip), port);
    bool timed = st == RCVR_GOOD || st == INITIALIZED;
    // A VL low byte of 0x10 gives a = 12, and a delay register of 0x00200000 gives d = 16. As 12
    // is below 16, a port that is RCVR_GOOD or INITIALIZED is flagged.
    bool reset = a < d && timed;
    tracef("%s: credit count: f%d-%d-%d-%d vl_free_count: 0x%08X  cable_delay: 0x%08X  1: 0x%X 2: 0x%X %s\n",
           "SwitchInit::checkCreditError", int(locid.frame), int(locid.uid), int(chip), int(port), vl, v, a, d,
           reset ? "RESET" : "noreset");
    // One flag serves all ports of the chip, and a later good port does not clear it.
    if (reset) cc.credit_error = true;
}

// Appends the links that are still timing to the caller's list without clearing it first. The
// result says that a port was seen timing at some point, so it can be true with nothing added.
bool SwitchInit::getPortsTiming(std::list<lnk_id_t>& links)
{
    if (!switch_port_timing) return false;
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip)
        for (unsigned port = 0; port < PORTS_PER_CHIP; ++port) {
            if ((ports_timing[chip] & (0x80u >> port)) == 0) continue;
            loc_id_t cl = chipLoc(chip);
            // The bit in ports_timing only remembers what was once seen; the status in devDB
            // decides whether the port is still waiting.
            if (devDB.getStatus(cl, port) != TIMING) continue;
            lnk_id_t l;
            l.loc_id = cl;
            l.port = port;
            links.push_back(l);
        }
    return true;
}

// ---- enables, location ids and their replies

int SwitchInit::sendEnables()
{
    TKR_Glob::Trace("int SwitchInit::sendEnables()");
    devDB.getDevType(locid);
    // Needs the connection reads to have been started. The move to S_ENABLE below keeps a second
    // call from sending the writes again.
    if (state != S_INIT_STARTED) return 0;
    state = S_ENABLE;
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
        loc_id_t cl = chipLoc(chip);
        status_t st = devDB.getStatus(cl);
        if (st == POWERED_ON) {
            // Collects the chips to be written; this mask addresses the packets below.
            switch_init_state |= (unsigned char)(1u << chip);
            devDB.setStatus(cl, INITIALIZED);
            for (unsigned port = 0; port < PORTS_PER_CHIP; ++port)
                if (devDB.getStatus(cl, port) == RCVR_GOOD) devDB.setStatus(cl, port, INITIALIZED);
            continue;
        }
        tracef("sendEnables: cage %d chip %d status is %d\n", int(locid.uid), int(chip), int(st));
        // A chip left out here would otherwise keep the board from ever
        // finishing: count it with the chips in error.
        if ((chip_error_mask & (1u << chip)) == 0) {
            chip_error_mask |= (unsigned char)(1u << chip);
            tracef("sendEnables: chip %d of f%d-%d not powered on, not enabled; the board finishes without it\n",
                   int(chip), int(locid.frame), int(locid.uid));
        }
    }
    if (switch_init_state == 0) {
        tracef("sendEnables: board in f%d-%d has no chips powered on\n", int(locid.frame), int(locid.uid));
        return 0;
    }
    tracef("%s: state %d nw %d pl %d type %d f%d-%d switch_init_state %x\n", "sendEnables", int(state),
           int(locid.network), int(locid.plane), int(locid.type), int(locid.frame), int(locid.uid),
           unsigned(switch_init_state));
    const unsigned char on = switch_init_state;
    // An empty mask must add neither a packet nor pending entries. That happens when only chips
    // 4-7 are on and the write goes to on & 0x0F.
    auto write = [&](unsigned char mask, const std::vector<zrk_register_t>& regs) {
        if (mask == 0) return;
        pkt.SwJtagWrite(locid, mask, regs, 0, 0);
        for (const auto& r : regs) addACK(JWRITE, r.addr);
    };
    // Writes one register with a separate value for each chip in the mask, so values must be in
    // ascending chip order.
    auto multi = [&](unsigned char mask, unsigned addr, const std::vector<unsigned>& values) {
        pkt.SwJtagMulti(locid, mask, addr, values, 0, 0);
        addACK(JWRITED, addr);
    };
    write(on, {{R_REG_1E, REG1E}, {R_REG_20, REG20}, {R_PERF_CTR, REG44}, {R_ERREP_28, REG28}});
    std::vector<zrk_register_t> second = {{R_DIAGSTAT, REG30}, {R_ERREP_29, REG29}, {R_ERREP_25, REG25},
                                          {R_ERREP_26, REG26}};
    // An ISB board gets the same values of registers 23 and 27 on all its chips; an NSB board gets
    // them further down, separately for chips 0-3 and 4-7.
    if (locid.type == ISB) {
        second.emplace_back(R_ERREP_23, REG23);
        second.emplace_back(R_ERREP_27, REG27);
    }
    write(on, second);

    std::vector<unsigned> reg24;
    std::string line = "Per-chip reg24: ";
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
        // The list must match the mask entry for entry: with on = 0x05 it holds two values, for
        // chips 0 and 2.
        if ((on & (1u << chip)) == 0) continue;
        reg24.push_back(link_sync_err_rep[chip]);
        char b[32];
        std::snprintf(b, sizeof b, " %d=0x%08x ", int(chip), link_sync_err_rep[chip]);
        line += b;
    }
    traceit(line + "\n");
    multi(on, R_ERREP_24, reg24);

    if (locid.type == NSB) {
        write(on & 0x0F, {{R_ERREP_23, REG23}, {R_ERREP_27, REG27}});
        if (SS.IsInitialEnable(locid)) {
            tracef("%s setting enables for Initial Enable case reg 23=%08x reg 27=%08x\n", "sendEnables", REG23NODE,
                   REG27NODE);
            write(on & 0xF0, {{R_ERREP_23, REG23NODE}, {R_ERREP_27, REG27NODE}});
            // The initial values are used once; the next call for this board builds them from the
            // active node ports instead.
            SS.setInitialEnable(locid, false);
        } else {
            traceit("setting enables for NON Initial Enable case\n");
            std::vector<unsigned> r23, r24, r27;
            // Fills a value for each of the four chips, whether powered on or not, because the
            // writes below use the fixed mask 0xF0.
            for (unsigned chip = 4; chip < CHIPS_PER_BOARD; ++chip) {
                uint32_t v23 = 0x000F000F, v24 = 0xFF000F0F, v27 = 0xFF000F0F;
                unsigned char active = getActiveNodePorts(chip);
                tracef("Active portmask for chip %d is %02x\n", int(chip), unsigned(active));
                for (unsigned p = 0; p < 4; ++p) {
                    if ((active & (0x80u >> p)) == 0) continue;
                    // The added bits are clear in the start values and each port is added once, so
                    // the sums never carry. With ports 0 and 1 active (0xC0), v23 becomes
                    // 0x00CF00CF and v27 becomes 0xFF00CFCF; v24 becomes 0xFF00CFCF on an enabled
                    // chip and 0xFF000FCF otherwise.
                    v23 += 0x800080u >> p;
                    v27 += 0x8080u >> p;
                    v24 += 0x80u >> p;
                    if (on & (1u << chip)) v24 += 0x8000u >> p;
                }
                r23.push_back(v23);
                r24.push_back(v24);
                r27.push_back(v27);
            }
            const std::pair<const char*, const std::vector<unsigned>*> lists[] = {
                {"%s reg 23 initialization values (chips 4-7): ", &r23},
                {"%s reg 24 initialization values (chips 4-7): ", &r24},
                {"%s reg 27 initialization values (chips 4-7): ", &r27}};
            for (const auto& [fmt, vals] : lists) {
                char b[96];
                std::snprintf(b, sizeof b, fmt, "sendEnables");
                std::string l = b;
                for (unsigned v : *vals) {
                    std::snprintf(b, sizeof b, " %08x", v);
                    l += b;
                }
                traceit(l + "\n");
            }
            multi(0xF0, R_ERREP_23, r23);
            // Register 24 of the enabled chips among these was also in the per-chip write above,
            // so this one has to be queued after it for the node port values to stand.
            multi(0xF0, R_ERREP_24, r24);
            multi(0xF0, R_ERREP_27, r27);
        }
    }

    // The node ports' send enables (bits 12-15) stay as they are: each opens
    // when its adapter comes up.
    std::vector<zrk_register_t> masks;
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip)
        if (on & (1u << chip))
            masks.emplace_back(locid.type == NSB && chip >= 4 ? 0xFFFF0FFFu : 0xFFFFFFFFu, 0xFFFFFF00u);
    pkt.SwJtagMask(locid, on, R_ENABLES1F, masks, 0, 0);
    addACK(JWRITEM, R_ENABLES1F);
    pkt.QueueRequests(0);
    return 0;
}

int SwitchInit::updateSwitchLocids()
{
    TKR_Glob::Trace("int SwitchInit::updateSwitchLocids()");
    return writeLocids(0, 0);
}

// Strikes the written registers off the pending list. A failed reply sets S_UNUSEABLE but does not
// return there, so the registers it lists are still removed and the result is 0.
int SwitchInit::SwJtagWriteResp(SwJtagWrite_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::SwJtagWriteResp(SwJtagWrite_MSG*)");
    const char* me = "SwJtagWriteResp";
    if (m->GetRet() != 0) {
        errorLine(me, m, locid);
        DCApktError(m);
        state = S_UNUSEABLE;
    }
    size_t n = 0;
    const std::vector<zrk_register_t>* regs = replyRegs(m->regvals, m->GetRet() == 0 ? m->dca.regcnt : 0xFF, n);
    // Without data there is no address to look up, so no pending entry can be removed.
    if (!regs) return 2;   // RC_NO_DATA
    std::string line = std::string(me) + ": regs ";
    for (size_t i = 0; i < n; ++i) {
        unsigned addr = (*regs)[i].addr;
        removeACK(JWRITE, addr);
        if (addr >= R_RESET_40 && addr <= R_RESET_42) SS.setErrorHandling(locid, true);
        char b[8];
        std::snprintf(b, sizeof b, " %02x", addr);
        line += b;
    }
    traceit(line + "\n");
    return 0;
}

// Completes a per-chip write. Like SwJtagWriteResp it goes on after an error, so the pending entry
// is removed even when the board has become unuseable.
int SwitchInit::SwJtagMultiResp(SwJtagMulti_MSG* m)
{
    TKR_Glob::Trace("int SwitchInit::SwJtagMultiResp(SwJtagMulti_MSG*)");
    if (m->GetRet() != 0) {
        errorLine("SwJtagMultiResp", m, locid);
        DCApktError(m);
        state = S_UNUSEABLE;
    }
    size_t n = 0;
    const std::vector<zrk_register_t>* regs = replyRegs(m->regvals, 0xFF, n);
    if (!regs) {
        traceit("SwJtagMultiResp: no data!\n");
        return 2;
    }
    tracef("SwJtagMultiResp: reg %02x\n", (*regs)[0].addr);
    // Such a write concerns a single register, so the first entry names the one to remove; its tag
    // is JWRITED, not JWRITE.
    removeACK(JWRITED, (*regs)[0].addr);
    return 0;
}
