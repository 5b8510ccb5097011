// The two board events without register access: a riser plugged, pulled or
// changed, and links that lost their signal.
#include "InitDefs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "SwitchEvent.h"
#include "TKR_Glob.h"

namespace {

// Brings the device database up to date after risers have changed or links have lost their signal.
// RiserStatusChange compares the old and new id byte of each slot and records riser type and port
// state for the two ports that the slot serves. NoSignal takes one bit mask per chip and sets the
// flagged ports to NO_SIGNAL. Both return RC_DEVDB_ERROR as soon as a checked database update
// fails, which leaves the rest of the message unhandled.
constexpr uint16_t RISER_UNPLUG = 0xFEEB;
constexpr unsigned char RISER_CARD_PLUGGED = 0x80;

// Slot s serves chip slotChip[s]: an odd slot its ports 0-1, an even slot
// its ports 2-3.
const unsigned slotChip[RISERS_PER_BOARD] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};

}  // namespace

// Acts on the plugged bit: a byte that changes while that bit stays the same, such as 0x81 to
// 0x82, enters neither branch. A null message is ignored.
int SwitchEvent::RiserStatusChange(RiserStatChg_MSG* m)
{
    TKR_Glob::Trace("int SwitchEvent::RiserStatusChange(RiserStatChg_MSG*)");
    const char* me = "SwitchEvent::RiserStatusChange";
    if (m == nullptr) return 0;
    const uint8_t* p = m->prev;
    const uint8_t* c = m->cur;
    syseventf("Riser Status Change:\n");
    syseventf("\t prev %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", p[0], p[1],
              p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    syseventf("\t cur %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", c[0], c[1],
              c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
    const int f = int(locid.frame), g = int(locid.uid);
    for (unsigned s = 0; s < RISERS_PER_BOARD; ++s) {
        if (p[s] == c[s]) continue;
        loc_id_t here = chipLoc(slotChip[s]);
        // Slot 9 is chip 0 with ports 0 and 1, slot 8 the same chip with ports 2 and 3.
        const unsigned p1 = s % 2 == 1 ? 0 : 2, p2 = p1 + 1;
        const uint64_t fru = fruLoc(0, 1, s, FRULOC_RISER);
        const bool was = (p[s] & RISER_CARD_PLUGGED) != 0, is = (c[s] & RISER_CARD_PLUGGED) != 0;
        if (is && !was) {
            // A riser the database still holds was pulled without our
            // seeing it: that unplug is logged, a plain plug is not (an
            // empty slot is recorded as RIS_NONE).
            const unsigned char held = devDB.getRiserType(here, p1);
            // Looking at p1 is enough for the slot, as this method writes the same type to both
            // ports.
            if (held != RIS_UNKNOWN && held != RIS_NONE) {
                syseventf("Riser unplug event assumed for riser %d in f%d-%d\n", int(s), f, g);
                tracef("%s:Begin Log error for RISER_UNPLUG\n", me);
                logHwError(hwcomp::RISER, RISER_UNPLUG, fru, "Riser card unplugged", nullptr, nullptr, me);
                tracef("%s:finish Log error for RISER_UNPLUG\n", me);
            }
            syseventf("Riser %d in f%d-%d has been plugged (riser id byte 0x%02x)\n", int(s), f, g, c[s]);
            riser_type_t t = decodeRiserByte(c[s]);
            if (t == RIS_ERROR) {
                // The error code is the id byte without bits 2 to 4: 0x9F is logged as 0x83. The
                // method does not stop here, so RIS_ERROR is then recorded as the type of both
                // ports.
                logHwError(hwcomp::RISER, uint16_t(c[s] & 0xE3), fru, "Error on riser card", nullptr, nullptr, me);
                syseventf("Bad riser %d in f%d-%d (riser id byte 0x%02x)\n", int(s), f, g, c[s]);
            }
            int r1 = devDB.setRiserType(here, p1, (unsigned char)t);
            int r2 = devDB.setRiserType(here, p2, (unsigned char)t);
            if (r1 != 0 || r2 != 0) {
                syseventf("RiserStatusChange: devDB error %d, %d for f%d-%d\n", r1, r2, f, g);
                return RC_DEVDB_ERROR;
            }
        } else if (was && !is) {
            logHwError(hwcomp::RISER, RISER_UNPLUG, fru, "Riser card unplugged", nullptr, nullptr, me);
            syseventf("Riser %d in f%d-%d has been unplugged (riser id byte 0x%02x)\n", int(s), f, g, c[s]);
            // Clearing the type keeps the next plug from logging this unplug again.
            devDB.setRiserType(here, p1, 0);
            devDB.setRiserType(here, p2, 0);
            // Both ports are updated before the results are looked at, so a failure on the first
            // does not keep the second from being tried.
            int r1 = devDB.setStatus(here, p1, UNKNOWN);
            int r2 = devDB.setStatus(here, p2, UNKNOWN);
            if (r1 != 0 || r2 != 0) {
                syseventf("RiserStatusChange: devDB error %d, %d for f%d-%d\n", r1, r2, f, g);
                return RC_DEVDB_ERROR;
            }
        }
    }
    return 0;
}

// Takes the same message type as SwitchLinkUp, but here prev holds the ports that went down, again
// with port 0 in the lowest bit. A null message is ignored.
int SwitchEvent::NoSignal(SwLinkStatChg_MSG* m)
{
    TKR_Glob::Trace("int SwitchEvent::NoSignal(SwLinkStatChg_MSG*)");
    const char* me = "SwitchEvent::NoSignal";
    if (m == nullptr) return 0;
    const uint8_t* b = m->prev;
    syseventf("%s: link down bits %02x %02x %02x %02x %02x %02x %02x %02x\n", me, b[0], b[1], b[2], b[3], b[4], b[5],
              b[6], b[7]);
    const int f = int(locid.frame), g = int(locid.uid);
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip)
        for (unsigned port = 0; port < PORTS_PER_CHIP; ++port) {
            if ((b[chip] & (1u << port)) == 0) continue;
            syseventf("f%d-%d chip %d port %d type %d lost signal\n", f, g, int(chip), int(port), int(locid.type));
            // Adapter links are left out, so a lost signal does not change their state in the
            // database.
            if (switch2adapterLink(chip, port)) {
                tracef("%s ignoring NO_SIGNAL asynch for s-sma Link f%d-%d chip %d port %d\n", me, f, g, int(chip),
                       int(port));
                continue;
            }
            if (devDB.getStatus(chipLoc(chip), port) == DIAGNOSTIC) {
                tracef("%s ignoring NO_SIGNAL asynch for DIAGNOSTIC f%d-%d chip %d port %d\n", me, f, g, int(chip),
                       int(port));
                continue;
            }
            int rc = devDB.setStatus(chipLoc(chip), port, NO_SIGNAL);
            if (rc != 0) {
                syseventf("%s: setStatus rc %d for f%d-%d chip %d port %d\n", me, rc, f, g, int(chip), int(port));
                return RC_DEVDB_ERROR;
            }
        }
    return 0;
}
