// Link up: the new links are marked and read, each neighbour answer is
// sorted (first sighting, on-board, wrapped, switch-to-switch, adapter), and
// the send-enable step of the later events.
#include <cstdio>

#include "InitDefs.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "QjEventLog.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"
#include "TKR_Glob.h"

namespace {

// Handles links that come up on a switch board and decides what each one is connected to.
// SwitchLinkUp marks the new ports RCVR_GOOD, gathers send-enable masks and asks the hardware for
// the location at the far end. checkNbrRcvd takes such an answer, stores chip, network and plane
// in locid and passes the port to the base class, checkNbrS2S or checkNbrSma; the last two read
// their own end from locid. The port ids must have arrived before that, because the far port
// number comes from port_ids_rcvd. checkSendEnables compares a register reading with
// sendEnablePortmask and lets updateSendEnables write when a wanted bit is off.
constexpr uint16_t SWITCH_LINK_UP = 0x0510;
constexpr uint8_t ALERT = 0x60;

// Frame, cage and chip (the low 24 bits) and port of two link ends.
bool sameEnd(const loc_id_t& a, unsigned pa, const loc_id_t& b, unsigned pb)
{
    return (a.word() & 0xFFFFFF) == (b.word() & 0xFFFFFF) && pa == pb;
}

// The riser slot of a port, for the wrap-plug record.
unsigned wrapSlot(unsigned chip, unsigned port)
{
    static const unsigned slot01[CHIPS_PER_BOARD] = {9, 5, 13, 1, 15, 3, 11, 7};
    // Chip 0 has slot 9 for ports 0 and 1 and slot 8 for ports 2 and 3. The table must agree with
    // slotChip in the riser code, which maps the other way.
    return slot01[chip & 7] - (port >= 2 ? 1 : 0);
}

}  // namespace

// Goes through prev, one byte per chip with port 0 in the lowest bit: 0x05 for chip 2 means its
// ports 0 and 2. A null message is ignored. When the database refuses a status the method returns
// at once, so the remaining ports and chips are not handled and the mask gathered for the current
// chip is not passed on.
int SwitchEvent::SwitchLinkUp(SwLinkStatChg_MSG* m)
{
    TKR_Glob::Trace("int SwitchEvent::SwitchLinkUp(SwLinkStatChg_MSG*)");
    const char* me = "SwitchEvent::SwitchLinkUp";
    if (m == nullptr) return 0;
    const uint8_t* b = m->prev;
    syseventf("%s: link up bits %02x %02x %02x %02x %02x %02x %02x %02x\n", me, b[0], b[1], b[2], b[3], b[4], b[5],
              b[6], b[7]);
    // Built first, queued with the first neighbour read: its answer comes
    // before theirs, so port_ids_rcvd is filled when they are checked.
    read(0, {R_PORTIDS}, false, ALL_CHIPS);
    const int f = int(locid.frame), g = int(locid.uid);
    for (unsigned chip = 0; chip < CHIPS_PER_BOARD; ++chip) {
        swUpdate u;
        u.loc = chipLoc(chip);
        u.portMask = 0;
        for (unsigned port = 0; port < PORTS_PER_CHIP; ++port) {
            if ((m->prev[chip] & (1u << port)) == 0) continue;
            syseventf("f%d-%d chip %d port %d newly timed\n", f, g, int(chip), int(port));
            // The neighbour is read before the state checks, so an answer can also arrive for
            // ports that are skipped below; checkNbrRcvd therefore tests the state again.
            read(chip, {R_LOCID_P0 + port});
            loc_id_t here = chipLoc(chip);
            const status_t st = devDB.getStatus(here, port);
            // Recovery disabled it (a flapping link): it stays so, whatever
            // its class; checkNbrRcvd then ignores its neighbour id.
            if (st == ERROR_DISABLED) {
                tracef("%s: ignoring LINK_UP in ERROR_DISABLED state\n", me);
                continue;
            }
            // The diagnostics own the port until their cleanup.
            if (st == DIAGNOSTIC) {
                tracef("%s: ignoring LINK_UP in DIAGNOSTIC state\n", me);
                continue;
            }
            if (switch2adapterLink(chip, port)) {
                loc_id_t nbr;
                unsigned np = 0;
                // An adapter port gets its send enable only if its neighbour is known and that
                // neighbour's CEC is past TABLES_LOCKED. Otherwise the port still becomes
                // RCVR_GOOD below, just without a mask bit.
                if (devDB.getNeighbor(here, port, nbr, np) == 0 && cecStateOf(nbr) > CecStates::TABLES_LOCKED)
                    u.portMask |= (unsigned char)(0x80u >> port);
            } else if (switch2switchLink(chip, port)) {
                // A switch-to-switch link that is already INITIALIZED keeps its state; going on
                // would put it back to RCVR_GOOD.
                if (st == INITIALIZED) {
                    tracef("%s: ignoring LINK_UP in INITIALIZED state\n", me);
                    continue;
                }
                // Mask bits run the other way from the message bits: port 0 is 0x80 and port 3 is
                // 0x10.
                u.portMask |= (unsigned char)(0x80u >> port);
                sendEnableLinkType = 2;
            }
            int rc = devDB.setStatus(here, port, RCVR_GOOD);
            if (rc != 0) {
                syseventf("SwitchEvent::SwitchLinkUp: setStatus rc %d for f%d-%d chip %d port %d\n", rc, f, g,
                          int(chip), int(port));
                return RC_DEVDB_ERROR;
            }
        }
        if (u.portMask != 0) SwEnableUpdates.includeUpdate(u);
    }
    return 0;
}

// The order of the tests matters. An invalid location and the ports held by recovery or
// diagnostics leave before their status or neighbour is changed. A wrap plug, seen by the port
// reading back its own location and port number, has to be found before the link class is asked,
// or the port would be handled as if it had a real neighbour.
int SwitchEvent::checkNbrRcvd(unsigned chip, unsigned port, uint32_t loc_rcvd)
{
    TKR_Glob::Trace("virtual int SwitchEvent::checkNbrRcvd(unsigned int, unsigned int, uint32_t)");
    const char* me = "checkNbrRcvd";
    loc_id_t nbr = loc_id_t::fromWord(loc_rcvd);
    locid.chip = chip & 0xF;
    loc_id_t here = locid;
    devDB.getNetworkPlane(here);
    locid.network = here.network;
    locid.plane = here.plane;
    const unsigned np = nbrPortOf(port_ids_rcvd[chip & 7], port);
    const int f = int(locid.frame), g = int(locid.uid);
    tracef("SwitchEvent::%s: f%d-%d chip %d port %d to f%d-%d chip %d port %d (0x%08x)\n", me, f, g, int(chip),
           int(port), int(nbr.frame), int(nbr.uid), int(nbr.chip), int(np), loc_rcvd);
    // All ones is treated like an empty location: the port keeps its status and no neighbour is
    // recorded.
    if (emptyLocation(nbr) || loc_rcvd == 0xFFFFFFFF) {
        tracef("SwitchEvent::%s: link in f%d-%d chip %d port %d is up but neighbor loc invalid\n", me, f, g, int(chip),
               int(port));
        return 0;
    }
    status_t st = devDB.getStatus(here, port);
    // This relies on the numeric order of the status values; a status added below POWERED_ON would
    // also go to the base class.
    if (st <= POWERED_ON) return Switch::checkNbrRcvd(chip, port, loc_rcvd);
    if (st == ERROR_DISABLED) {
        tracef("SwitchEvent::%s: ignoring LINK_UP in ERROR_DISABLED state\n", me);
        return 0;
    }
    if (st == DIAGNOSTIC) {
        tracef("SwitchEvent::%s: ignoring LINK_UP in DIAGNOSTIC state\n", me);
        return 0;
    }
    if (port >= 4) {
        tracef("SwitchEvent::%s: onboard link came up, calling Switch::checkNbrRcvd\n", me);
        return Switch::checkNbrRcvd(chip, port, loc_rcvd);
    }
    if (sameEnd(nbr, np, here, port)) {
        tracef("%s: f%d-%d chip %d port %d is wrapped\n", me, f, g, int(chip), int(port));
        devDB.linkNeighbors(here, port, here, port);
        devDB.setStatus(here, port, WRAPPED);
        tracef("%s: log the error for WRAP_PLUG_INSTALLED for f%d-%d, chip %d, port%d\n", me, f, g, int(chip),
               int(port));
        logHwError(hwcomp::SWTLNK, WRAP_PLUG_INSTALLED, fruLoc(port, chip, wrapSlot(chip, port), FRULOC_SWITCH),
                   "Wrap plug Installed ", nullptr, "%s: errlog exception %d\n", me);
        tracef("%s: end of log the error for WRAP_PLUG_INSTALLED for f%d-%d, chip %d, port%d\n", me, f, g, int(chip),
               int(port));
        return 0;
    }
    if (switch2switchLink(chip, port)) return checkNbrS2S(port, nbr, np);
    return checkNbrSma(port, nbr, np);
}

// Compares the hardware answer with the database for INITIALIZED ports and leaves the others
// alone. On a difference it marks this port UNKNOWN_NEIGHBOR, but keeps the stored pairing and
// does not touch the far end. It returns 0 in all cases, so the result shows only in the status.
int SwitchEvent::verifyNbrRcvd(unsigned chip, unsigned port, uint32_t loc_rcvd)
{
    TKR_Glob::Trace("int SwitchEvent::verifyNbrRcvd(unsigned int, unsigned int, uint32_t)");
    const char* me = "SwitchEvent::verifyNbrRcvd";
    const unsigned np = nbrPortOf(port_ids_rcvd[chip & 7], port);
    loc_id_t here = chipLoc(chip);
    if (devDB.getStatus(here, port) != INITIALIZED) return 0;
    const int f = int(locid.frame), g = int(locid.uid);
    tracef("%s entered for f%d-%d %d %d\n", me, f, g, int(chip), int(port));
    loc_id_t hw = loc_id_t::fromWord(loc_rcvd), db;
    unsigned dbp = 0;
    devDB.getNeighbor(here, port, db, dbp);
    if (sameEnd(db, dbp, hw, np)) return 0;
    tracef("%s: ERROR - f%d-%d %d %d devDB neighbor is f%d-%d %d %d - hardware value f%d-%d %d %d\n", me, f, g,
           int(chip), int(port), int(db.frame), int(db.uid), int(db.chip), int(dbp), int(hw.frame), int(hw.uid),
           int(hw.chip), int(np));
    devDB.setStatus(here, port, UNKNOWN_NEIGHBOR);
    return 0;
}

// After the log entry there are three ways on: the database already names this neighbour, names
// none, or names another one. In the last two the pairing is brought up to date first and then
// compared with the expected neighbour. A good link ends with the far end at RCVR_GOOD and a
// link-up message, a wrong one with MISWIRED.
int SwitchEvent::checkNbrS2S(unsigned port, loc_id_t nbr, unsigned nbr_port)
{
    TKR_Glob::Trace("int SwitchEvent::checkNbrS2S(unsigned int, loc_id_t, unsigned int)");
    const char* me = "checkNbrS2S";
    const loc_id_t here = locid;
    const unsigned chip = here.chip;
    traceit("checkNbrS2S: switch-to-switch link came up\n");

    // The neighbour's FRUs are those of its own board.
    Switch far(nbr);
    char text[160];
    std::snprintf(text, sizeof text, "refcodeExt_endptDevs=%.16llx\n refcodeExt_riserDevs=%.16llx, %.16llx \n",
                  (unsigned long long)far.fruLoc(nbr_port, nbr.chip, 1, FRULOC_SWITCH),
                  (unsigned long long)fruLoc(1 + (port & 1), 1, DeviceDB::getRiserId(int(chip), int(port)), FRULOC_RISER),
                  (unsigned long long)far.fruLoc(1 + (nbr_port & 1), 1, DeviceDB::getRiserId(int(nbr.chip), int(nbr_port)),
                                                 FRULOC_RISER));
    logHwError(ALERT, SWITCH_LINK_UP, fruLoc(port, chip, 1, FRULOC_SWITCH), "Sw link up", text,
               "%s: errlog exception %d for SWITCH_LINK_UP\n", me);

    // Runs before the neighbour is judged, so a link that turns out miswired has its error
    // reporting on too.
    writeErrorEnables(chip, port);

    loc_id_t db;
    unsigned dbp = 0;
    devDB.getNeighbor(here, port, db, dbp);
    // Sets the far end only; SwitchLinkUp already puts this end at RCVR_GOOD.
    auto linkUp = [&] {
        syseventf("%s: set status as RCVR_GOOD for neighbor f%d-%d chip %d port %d\n", me, int(nbr.frame),
                  int(nbr.uid), int(nbr.chip), int(nbr_port));
        devDB.setStatus(nbr, nbr_port, RCVR_GOOD);
        tracef("%s: enqueue TK_SWITCHLINKUP for f%d-%d, chip %d port %d\n", me, int(here.frame), int(here.uid),
               int(chip), int(port));
        sendSwitchLinkUp(here, port);
    };
    auto miswire = [&](const loc_id_t& exp, unsigned ep) {
        syseventf("%s: s-s miswire - f%d-%d chip %d port %d to f%d-%d chip %d port %d - expected f%d-%d chip %d port "
                  "%d\n",
                  me, int(here.frame), int(here.uid), int(chip), int(port), int(nbr.frame), int(nbr.uid),
                  int(nbr.chip), int(nbr_port), int(exp.frame), int(exp.uid), int(exp.chip), int(ep));
        devDB.setStatus(here, port, MISWIRED);
        devDB.setStatus(nbr, nbr_port, MISWIRED);
    };

    if (!emptyLocation(nbr) && sameEnd(nbr, nbr_port, db, dbp)) {
        traceit("checkNbrS2S: neighbor info in devDB matches what we read from hardware\n");
        loc_id_t exp, nexp;
        unsigned ep = 0, nep = 0;
        devDB.getExpNeighbor(here, port, exp, ep);
        devDB.getExpNeighbor(nbr, nbr_port, nexp, nep);
        bool found = false;
        const char* fmt = "%s: s-s miswire. f%d-%d %d %d nbr is f%d-%d %d %d, expect f%d-%d %d %d\n";
        // The expectation is checked from both ends and each check marks its own end, so it can
        // happen that just one end becomes MISWIRED. An end without an expected neighbour is not
        // held against the link.
        if (!emptyLocation(exp) && !sameEnd(exp, ep, nbr, nbr_port)) {
            tracef(fmt, me, int(here.frame), int(here.uid), int(chip), int(port), int(nbr.frame), int(nbr.uid),
                   int(nbr.chip), int(nbr_port), int(exp.frame), int(exp.uid), int(exp.chip), int(ep));
            devDB.setStatus(here, port, MISWIRED);
            found = true;
        }
        if (!emptyLocation(nexp) && !sameEnd(nexp, nep, here, port)) {
            tracef(fmt, me, int(nbr.frame), int(nbr.uid), int(nbr.chip), int(nbr_port), int(here.frame),
                   int(here.uid), int(chip), int(port), int(nexp.frame), int(nexp.uid), int(nexp.chip), int(nep));
            devDB.setStatus(nbr, nbr_port, MISWIRED);
            found = true;
        }
        if (!found) linkUp();
        return 0;
    }

    traceit("checkNbrS2S: neighbor info in devDB doesn't match what we read from hardware\n");
    tracef("\thdwr: f%d-%d %d %d \tDB: f%d-%d %d %d\n", int(nbr.frame), int(nbr.uid), int(nbr.chip), int(nbr_port),
           int(db.frame), int(db.uid), int(db.chip), int(dbp));
    loc_id_t exp;
    unsigned ep = 0;
    if (emptyLocation(db)) {
        // The far end's old partner must not keep pointing at it.
        loc_id_t m = here;
        consistencyCheck(m, port, nbr, nbr_port);
        devDB.linkNeighbors(here, port, nbr, nbr_port);
        devDB.getExpNeighbor(here, port, exp, ep);
        if (!sameEnd(nbr, nbr_port, exp, ep)) {
            miswire(exp, ep);
            return 0;
        }
        // The pairing is stored but no link-up is sent yet. The other side's own answer can
        // complete the link once that side has been explored.
        if (devDB.getStatus(nbr, nbr_port) == UNKNOWN_DEVICE) {
            syseventf("%s: got neighbor info for f%d-%d chip %d port %d (f%d-%d chip %d port %d) - other side not "
                      "explored. Wait for other side info\n",
                      me, int(here.frame), int(here.uid), int(chip), int(port), int(nbr.frame), int(nbr.uid),
                      int(nbr.chip), int(nbr_port));
            return 0;
        }
        linkUp();
        return 0;
    }

    // A recabled link.
    syseventf("Neighbor regs from f%d-%d chip %d port %d do not match devDB\n", int(here.frame), int(here.uid),
              int(chip), int(port));
    syseventf("Neighbor regs are f%d-%d chip %d port %d, devDB has f%d-%d chip %d port %d\n", int(nbr.frame),
              int(nbr.uid), int(nbr.chip), int(nbr_port), int(db.frame), int(db.uid), int(db.chip), int(dbp));
    tracef("%s:Begin Log system event for SWITCH_RECABLE at line %d\n", me, 1501);
    try {
        // The log call takes addresses, so the values are copied into ints first. An int exception
        // from it is caught and only traced, so the relinking below goes on regardless.
        int network = int(here.network), oldNbr = int(db.word()), oldPort = int(dbp), newNbr = int(nbr.word()),
            newPort = int(nbr_port);
        QjSystemEventLog(4038, "SWTRecable", 5, 3, 4, &network, 3, 4, &oldNbr, 3, 4, &oldPort, 3, 4, &newNbr, 3, 4,
                         &newPort);
    } catch (int) {
        traceit("SYSEVENT: Got System Event exception for SWITCH_RECABLE\n");
    }
    tracef("%s:finish Log system event for SWITCH_RECABLE at line %d\n", me, 1517);
    loc_id_t m = here;
    // Unlike the case of an empty entry above, the new pairing is stored only when
    // consistencyCheck returns nonzero; the status below is set either way.
    if (consistencyCheck(m, port, nbr, nbr_port)) devDB.linkNeighbors(here, port, nbr, nbr_port);
    devDB.getExpNeighbor(here, port, exp, ep);
    syseventf("%s: expected Neighbor is f%d-%d chip %d port %d\n", me, int(exp.frame), int(exp.uid), int(exp.chip),
              int(ep));
    if (sameEnd(nbr, nbr_port, exp, ep)) {
        devDB.setStatus(nbr, nbr_port, RCVR_GOOD);
        tracef("%s: enqueue TK_SWITCHLINKUP for f%d-%d, chip %d port %d\n", me, int(here.frame), int(here.uid),
               int(chip), int(port));
        sendSwitchLinkUp(here, port);
    } else {
        miswire(exp, ep);
    }
    return 0;
}

int SwitchEvent::checkSendEnables(unsigned chip, uint32_t reg_value)
{
    TKR_Glob::Trace("virtual int SwitchEvent::checkSendEnables(unsigned int, uint32_t)");
    // Bits 15 to 12 hold the enables of ports 0 to 3, and the shift by 8 lines them up with the
    // port mask. A reading of 0xC000 gives 0xC0: a mask of 0x40 is then already on, while 0x20
    // still has to be set.
    const unsigned on = (reg_value & 0xF000) >> 8;
    tracef("%s: f%d-%d chip %d reg in %08x send_enables %x Event portmask %x (%d CECs)\n",
           "SwitchEvent::checkSendEnables", int(locid.frame), int(locid.uid), int(chip), reg_value, on,
           unsigned(sendEnablePortmask), int(CecNbrs.size()));
    if ((sendEnablePortmask & ~on) == 0) return RC_NO_ENABLE_UPDATES;
    updateSendEnables(reg_value, chip);
    return 0;
}

// current_val only goes into the trace; the write does not depend on it. The port mask is moved to
// its register position, 0x20 becoming 0x2000, and serves as both value and mask, so enables are
// switched on here and never off. The chip stays set in locid afterwards.
void SwitchEvent::updateSendEnables(uint32_t current_val, unsigned chip)
{
    TKR_Glob::Trace("virtual void SwitchEvent::updateSendEnables(uint32_t, unsigned int)");
    locid.chip = chip & 0xF;
    const uint32_t bits = uint32_t(sendEnablePortmask) << 8;
    tracef("%s: set send enables for f%d-%d %d: reg in %08x data out %08x mask out %08x\n",
           "SwitchEvent::updateSendEnables", int(locid.frame), int(locid.uid), int(chip), current_val, bits, bits);
    maskedWrite(chip, R_ENABLES1F, bits, bits);
}
