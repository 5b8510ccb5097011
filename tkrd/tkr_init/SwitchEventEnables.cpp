// Single-register work of the events on one chip: error-reporting and
// send enables of a port, node-port error reporting on and off, receiver
// states after a receiver-init read, location ids and credit counts.
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"
#include "TKR_Glob.h"

// Sets and clears bits in a chip's error-reporting, send-enable and reset registers, and judges
// receiver and credit readings. The enable writes go through maskedWrite with a mask made from the
// port number, so one port's bits change and those of its neighbours stay. checkRcvrStates turns a
// receiver reading into INITIALIZED link states and then switches error reporting on through
// writeNodePortErrorEnables. checkCreditError compares a delay reading with the count already held
// in vl_value, so the count has to arrive first, and calls resetCreditCountChip when it is too
// low.
int SwitchEvent::writeErrorEnables(unsigned chip, unsigned port)
{
    TKR_Glob::Trace("int SwitchEvent::writeErrorEnables(unsigned int, unsigned int)");
    const char* me = "writeErrorEnables";
    static const struct {
        unsigned reg;
        uint32_t init;
    } regs[] = {{R_ERREP_23, 0x00FF00FF}, {R_ERREP_24, 0xFF00FFFF}, {R_ERREP_25, 0xFFFFFFFF},
                {R_ERREP_26, 0x00FF00FF}, {R_ERREP_27, 0xFF00FFFF}, {R_ERREP_28, 0xFFFFFFFF}};
    loc_id_t here = chipLoc(chip);
    const int f = int(here.frame), g = int(here.uid);
    for (const auto& r : regs) {
        // The port picks one bit in each byte, counted from the top, and init drops the bytes that
        // take no part: port 1 gives 0x40404040, which with 0x00FF00FF leaves 0x00400040. Value
        // and mask are the same, so the write can set bits but not clear them.
        const uint32_t bits = r.init & (0x80808080u >> (port & 7));
        tracef("SwitchEvent::%s: f%d-%d chip %d write %08x under mask %08x to reg %02x (init value %08x)\n", me, f, g,
               int(chip), bits, bits, r.reg, r.init);
        maskedWrite(chip, r.reg, bits, bits);
    }
    devDB.getDevType(here);
    // On an NSB board, ports 0 to 3 of chips 4 to 7 count as node ports; they get the
    // error-reporting bits above but no write to R_ENABLES1F.
    const bool nodePort = here.type == NSB && chip >= 4 && chip < 8 && port < 4;
    if (!nodePort) {
        // The value is the same for all ports; the mask narrows it to one bit, 0x2000 for port 2.
        const uint32_t mask = 0x8000u >> (port & 7);
        maskedWrite(chip, R_ENABLES1F, mask, 0xFFFFFF00);
        tracef("SwitchEvent::%s: f%d-%d chip %d write %08x under mask %08x to reg %02x\n", me, f, g, int(chip),
               0xFFFFFF00u, mask, R_ENABLES1F);
    }
    return 0;
}

int SwitchEvent::writeNodePortErrorEnables(unsigned chip, unsigned port, bool Off_On)
{
    TKR_Glob::Trace("int SwitchEvent::writeNodePortErrorEnables(unsigned int, unsigned int, bool)");
    tracef("%s %s for f%d-%d %d %d\n", "writeNodePortErrorEnables", Off_On ? "ON" : "OFF", int(locid.frame),
           int(locid.uid), int(chip), int(port));
    // Port 7 gives 0x00010001 and 0x00000101. Off writes zero under the same masks, so other ports
    // keep their setting.
    const uint32_t m23 = 0x00800080u >> (port & 7), m24 = 0x00008080u >> (port & 7);
    maskedWrite(chip, R_ERREP_23, m23, Off_On ? m23 : 0, false);
    maskedWrite(chip, R_ERREP_24, m24, Off_On ? m24 : 0, false);
    maskedWrite(chip, R_ERREP_27, m24, Off_On ? m24 : 0, false);
    pkt.QueueRequests(0);
    return 0;
}

int SwitchEvent::checkRcvrStates(unsigned chip, zrk_register_t& r)
{
    TKR_Glob::Trace("int SwitchEvent::checkRcvrStates(unsigned int, zrk_register_t&)");
    const char* me = "SwitchEvent::checkRcvrStates";
    const int f = int(locid.frame), g = int(locid.uid);
    tracef("%s: f%d-%d chip %d, regval %08x\n", me, f, g, int(chip), r.value);
    // Two ports share a register: address 11 stands for ports 0 and 1, address 14 for ports 6 and
    // 7. The port < 8 test drops higher addresses.
    const unsigned first = 2 * r.addr - 22;
    loc_id_t here = chipLoc(chip);
    for (unsigned port = first; port < first + 2; ++port) {
        if (port < 8 && portInSendEnableMask(port)) {
            tracef("%s: check rcvr state for f%d-%d chip %d port %d\n", me, f, g, int(chip), int(port));
            if (r.value & (1u << 23)) {
                loc_id_t nbr;
                unsigned np = 0;
                devDB.getNeighbor(here, port, nbr, np);
                if (!emptyLocation(nbr)) {
                    status_t st = devDB.getStatus(nbr, np);
                    if (st == RCVR_GOOD || st == INITIALIZED) {
                        devDB.setStatus(here, port, INITIALIZED);
                        devDB.setStatus(nbr, np, INITIALIZED);
                        tracef("%s: f%d-%d %d port %d and neighbor f%d-%d %d port %d are INITIALIZED\n", me, f, g,
                               int(chip), int(port), int(nbr.frame), int(nbr.uid), int(nbr.chip), int(np));
                        if (cecStateOf(nbr) > CecStates::TABLES_LOCKED) writeNodePortErrorEnables(chip, port, true);
                    } else {
                        tracef("%s: f%d-%d %d port %d status %d\n", me, int(nbr.frame), int(nbr.uid), int(nbr.chip),
                               int(np), int(st));
                    }
                }
            }
        }
        // Moves the second port's flag from bit 7 up to bit 23, where the test looks. r is the
        // caller's object, so its value has changed on return.
        r.value <<= 16;
    }
    return 0;
}

int SwitchEvent::updateSwitchLocids()
{
    TKR_Glob::Trace("int SwitchEvent::updateSwitchLocids()");
    return writeLocids(CORR_EVENT, EventCount);
}

int SwitchEvent::readCreditCountRegs(loc_id_t loc, unsigned port)
{
    TKR_Glob::Trace("int SwitchEvent::readCreditCountRegs(loc_id_t, unsigned int)");
    tracef("%s: Reading credit count regs for chip f%d-%d-%d-%d\n", "readCreditCountRegs", int(loc.frame),
           int(loc.uid), int(loc.chip), int(port));
    // The count first: it is stored before the delay is judged.
    read(loc.chip, {R_Vl_COUNT_P0 + 2 * port, R_CABLE_DELAY_P0 + port});
    return 0;
}

void SwitchEvent::checkCreditError(unsigned chip, unsigned port, uint32_t reg_value)
{
    TKR_Glob::Trace("void SwitchEvent::checkCreditError(unsigned int, unsigned int, uint32_t)");
    const uint32_t credit = vl_value[chip & 7][port & 7] & 0xFF;
    // With a delay of 16, a count of 20 passes (16 >= 16) and a count of 19 leads to the reset. A
    // delay of 0 can never fail.
    const uint32_t delay = (reg_value >> 17) & 0x7F;
    // Unsigned: a count below 4 wraps and never counts as too low.
    if (credit - 4u >= delay) return;
    tracef("%s:  Calling resetCreditCountChip for frame %d cage %d chip %d\n", "checkCreditError", int(locid.frame),
           int(locid.uid), int(chip));
    resetCreditCountChip(chipLoc(chip));
}

int SwitchEvent::resetCreditCountChip(loc_id_t loc)
{
    TKR_Glob::Trace("int SwitchEvent::resetCreditCountChip(loc_id_t)");
    tracef("%s: RESETTING chip f%d-%d-%d\n", "SwitchEvent :: resetCreditCountChip", int(loc.frame), int(loc.uid),
           int(loc.chip));
    // Chips are counted from the low bit here, chip 3 giving 0x08, whereas the port masks start at
    // the high bit.
    pkt.SwJtagWrite(loc, (unsigned char)(1u << (loc.chip & 7)), {zrk_register_t(R_RESET_42, 0x80)}, CORR_EVENT,
                    EventCount);
    pkt.QueueRequests(0);
    addACK(JWRITE, R_RESET_42);
    return 0;
}
