// The switch-to-adapter check of a link up: the link confirmed, miswired,
// a new adapter or one moved from another switch port.
#include <cstdio>

#include "InitDefs.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "SwitchEvent.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

namespace {

// Decides what to do when a switch port finds an adapter at its far end. checkNbrSma takes its own
// end from locid, logs the link and turns on error reporting if the adapter's CEC is past
// TABLES_LOCKED. It then compares the hardware answer with the database: a matching pair is
// confirmed or marked miswired, a new pairing is checked against network and plane before it is
// recorded. For an adapter that came from another switch port, the old pairing is removed, the scn
// in EPmap is replaced and the routing queue is told through sendSmaRecable.
constexpr uint16_t ADAPTER_LINK_UP = 0x0060;
constexpr uint8_t ALERT = 0x60;
const char* const ME = "checkNbrSma";

// Compares the low 24 bits of the locations and the ports; the top byte does not count.
bool sameEnd(const loc_id_t& a, unsigned pa, const loc_id_t& b, unsigned pb)
{
    return (a.word() & 0xFFFFFF) == (b.word() & 0xFFFFFF) && pa == pb;
}

// Packs the adapter's place into one number: frame from bit 28, uid from bit 20, card from bit 8,
// chip from bit 4 and port from bit 0. Frame 2, uid 3, chip 5, port 1 give 0x20300151 plus the
// bits of the two constants.
uint64_t adapterFru(const loc_id_t& a, unsigned port)
{
    const unsigned card = (a.chip == 0 || a.chip == 1 || a.chip == 4 || a.chip == 5) ? 1 : 2;
    return (uint64_t(a.frame) << 28) | (uint64_t(a.uid) << 20) | (uint64_t(CEC_CG) << 16) |
           (uint64_t(FRULOC_ADAPTER) << 12) | (uint64_t(card) << 8) | (uint64_t(a.chip & 0xF) << 4) |
           uint64_t(port & 0xF);
}

// The network in the event comes from the adapter's location, so the callers run getNetworkPlane
// on it first. An int exception from the log is caught and traced, and the recable handling goes
// on. line1 and line2 only appear in the trace.
void smaRecable(int line1, int line2, const loc_id_t& adapter, const loc_id_t& old, unsigned oldPort,
                const loc_id_t& here, unsigned port)
{
    tracef("%s:Begin Log system event for SMA_RECABLE at line %d\n", ME, line1);
    try {
        int network = int(adapter.network), o = int(old.word()), op = int(oldPort), h = int(here.word()),
            p = int(port);
        QjSystemEventLog(4039, "SMARecable", 5, 3, 4, &network, 3, 4, &o, 3, 4, &op, 3, 4, &h, 3, 4, &p);
    } catch (int) {
        traceit("SYSEVENT: Got System Event exception for SMA_RECABLE\n");
    }
    tracef("%s:finish Log system event for SMA_RECABLE at line %d\n", ME, line2);
}

// The message is allocated here and handed to the queue; it is neither freed nor used afterwards.
// It carries both scn values, so the caller must have the old one in hand before replacing it.
void sendSmaRecable(const loc_id_t& adapter, unsigned short epid, unsigned short oldScn, unsigned short newScn)
{
    tracef("%s: Enqueue TK_SMARECABLE to TKR_Route, f%d-%d %d epid %d old_scn %d new_scn %d\n", ME,
           int(adapter.frame), int(adapter.uid), int(adapter.chip), int(epid), int(oldScn), int(newScn));
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = TK_SMARECABLE;
    m->hw.id = ROUTE_MSGQ;
    m->hw.loc = adapter;
    m->epid = epid;
    m->old_scn = oldScn;
    m->new_scn = newScn;
    pkt.ReQueueMsg(ROUTE_MSGQ, m);
}

}  // namespace

// After the common start there are three cases: the database names this adapter, names no
// neighbour for the port, or names another one. Bad cabling is recorded as a status and still
// returns 0; RC_DEVDB_ERROR comes only from a failed update while a matching link is confirmed.
int SwitchEvent::checkNbrSma(unsigned port, loc_id_t nbr, unsigned nbr_port)
{
    TKR_Glob::Trace("int SwitchEvent::checkNbrSma(unsigned int, loc_id_t, unsigned int)");
    loc_id_t here = locid;
    const unsigned chip = here.chip;
    tracef("checkNbrSma: switch-to-sma link came up nbr_loc is %08x\n", nbr.word());

    char text[128];
    std::snprintf(text, sizeof text, "refcodeExt_endptDevs=%.16llx\n refcodeExt_riserDevs=%.16llx\n",
                  (unsigned long long)adapterFru(nbr, nbr_port),
                  (unsigned long long)fruLoc(1 + (port & 1), 1, DeviceDB::getRiserId(int(chip), int(port)), FRULOC_RISER));
    traceit(text);
    logHwError(ALERT, ADAPTER_LINK_UP, fruLoc(port, chip, 1, FRULOC_SWITCH), "Adpt link up", text,
               "%s: errlog exception %d for ADAPTER_LINK_UP\n", ME);

    const bool known = !emptyLocation(nbr);
    if (known) {
        // An adapter whose CEC is not past TABLES_LOCKED gets no error reporting and no link-up
        // message, but the database part below still runs for it.
        if (cecStateOf(nbr) <= CecStates::TABLES_LOCKED) {
            loc_id_t cec = nbr;
            tracef("%s: not enabling error reporting for f%d-%d %d %d - CEC of neighbor SMA is %s\n", ME,
                   int(here.frame), int(here.uid), int(chip), int(port), CS.CecStateStr(cec));
        } else {
            writeErrorEnables(chip, port);
            devDB.setStatus(nbr, nbr_port, RCVR_GOOD);
            tracef("SwitchEvent::%s: enqueue TK_SWITCHLINKUP for f%d-%d, chip %d port %d\n", ME, int(here.frame),
                   int(here.uid), int(chip), int(port));
            sendSwitchLinkUp(here, port);
        }
    }

    loc_id_t db;
    unsigned dbp = 0;
    devDB.getNeighbor(here, port, db, dbp);
    if (known && sameEnd(nbr, nbr_port, db, dbp)) {
        traceit("checkNbrSma: neighbor info in devDB matches what we read from hardware\n");
        loc_id_t unused, exp;
        unsigned up = 0, ep = 0;
        devDB.getExpNeighbor(here, port, unused, up);
        devDB.getExpNeighbor(nbr, nbr_port, exp, ep);
        // Network and plane are compared, not the exact port, so an adapter is accepted on a
        // switch port other than the expected one if both agree.
        if (nbr.network == exp.network && nbr.plane == exp.plane) {
            int rc = devDB.setStatus(nbr, nbr_port, INITIALIZED);
            if (rc != 0) {
                syseventf("checkNbrRcvd: setStatus rc %d for f%d-%d chip %d port %d\n", rc, int(nbr.frame),
                          int(nbr.uid), int(nbr.chip), int(nbr_port));
                return RC_DEVDB_ERROR;
            }
            devDB.setStatus(here, port, INITIALIZED);
            return 0;
        }
        tracef("%s: s-sma miswire. nw %d plane %d f%d-%d %d %d nbr is nw %d plane %d f%d-%d %d %d, expect nw %d plane "
               "%d \n",
               ME, int(nbr.network), int(nbr.plane), int(nbr.frame), int(nbr.uid), int(nbr.chip), int(nbr_port),
               int(here.network), int(here.plane), int(here.frame), int(here.uid), int(chip), int(port),
               int(exp.network), int(exp.plane));
        devDB.setStatus(here, port, MISWIRED);
        devDB.setStatus(nbr, nbr_port, MISWIRED);
        return 0;
    }

    traceit("checkNbrSma: neighbor info in devDB doesn't match what we read from hardware\n");
    tracef("\thdwr: f%d-%d %d %d \tDB: f%d-%d %d %d\n", int(nbr.frame), int(nbr.uid), int(nbr.chip), int(nbr_port),
           int(db.frame), int(db.uid), int(db.chip), int(dbp));
    loc_id_t exp;
    unsigned ep = 0;
    if (devDB.getExpNeighbor(nbr, nbr_port, exp, ep) == DB_NOT_FOUND) {
        tracef("checkNbrSma: no device database entry for f%d-%d %d %d, cannot process it\n", int(nbr.frame),
               int(nbr.uid), int(nbr.chip), int(nbr_port));
        return 0;
    }
    // Without an expected network there is nothing to judge the cabling by, so the new pairing is
    // not recorded.
    if (exp.network == 0) {
        tracef("checkNbrSma: expected neighbor f%d-%d %d %d has no miswire info, cannot process it\n", int(exp.frame),
               int(exp.uid), int(exp.chip), int(ep));
        return 0;
    }
    // Only the adapter end is marked and the pairing is not stored, so the database keeps what it
    // had for this port.
    if (nbr.network != exp.network || nbr.plane != exp.plane) {
        devDB.setStatus(nbr, nbr_port, MISWIRED);
        tracef("checkNbrSma: switch-to-sma link MISWIRED, the expected network is %d and plane id is %d\n",
               int(exp.network), int(exp.plane));
        return 0;
    }

    node_lnk_t entry;
    entry.loc = nbr;
    entry.port = INVALID_PORT;
    entry.sw_nbr_port = port;

    if (emptyLocation(db)) {
        // This port had no neighbour: a new adapter, or one moved here.
        locid.chip = chip;
        loc_id_t old;
        unsigned oldp = 0;
        // Has to be read before linkNeighbors replaces the adapter's neighbour; whether old is
        // empty tells a new adapter from a moved one.
        devDB.getNeighbor(nbr, nbr_port, old, oldp);
        devDB.linkNeighbors(here, port, nbr, nbr_port);
        if (emptyLocation(old)) {
            tracef("checkNbrSma: found new SMA f%d-%d %d connected to f%d-%d %d\n", int(nbr.frame), int(nbr.uid),
                   int(nbr.chip), int(here.frame), int(here.uid), int(chip));
            entry.lnkup_type = SMA_NEW;
        } else {
            tracef("checkNbrSma: found SMA f%d-%d %d port %d recabled to f%d-%d %d port %d, formerly cabled to f%d-%d "
                   "%d port %d\n",
                   int(nbr.frame), int(nbr.uid), int(nbr.chip), int(nbr_port), int(here.frame), int(here.uid),
                   int(chip), int(port), int(old.frame), int(old.uid), int(old.chip), int(oldp));
            devDB.getNetworkPlane(here);
            devDB.getNetworkPlane(nbr);
            smaRecable(1767, 1783, nbr, old, oldp, here, port);
            // The old switch port loses the adapter whatever follows: it
            // is cabled here now.
            devDB.setNeighbor(old, oldp, loc_id_t(), 0);
            // A here.network of 0 is accepted as long as the planes agree: 0/1 against 3/1 passes,
            // 2/1 against 3/1 is a miswire. The case further down, where the port had another
            // neighbour, does not accept 0.
            if ((here.network != 0 && here.network != nbr.network) || here.plane != nbr.plane) {
                tracef("%s: f%d-%d %d in nw/p %d/%d recabled to f%d-%d %d %d in nw/p %d/%d - miswire\n", ME,
                       int(nbr.frame), int(nbr.uid), int(nbr.chip), int(nbr.network), int(nbr.plane), int(here.frame),
                       int(here.uid), int(chip), int(port), int(here.network), int(here.plane));
                devDB.setStatus(here, port, MISWIRED);
                devDB.setStatus(nbr, nbr_port, MISWIRED);
                return 0;
            }
            unsigned short oldScn = 0, epid = 0;
            // Without the old scn and the epid no recable message can be made, so the adapter is
            // marked as failed; the new pairing stays in the database.
            if (EPmap.getEPinfo(nbr, oldScn, epid) != 0) {
                tracef("%s: failed to get scn for f%d-%d %d from EPmap, cannot process recable\n", ME, int(nbr.frame),
                       int(nbr.uid), int(nbr.chip));
                devDB.setStatus(nbr, INITIALIZATION_FAILED);
                return 0;
            }
            // In verify mode the move is only recorded as RECABLED: nothing goes to the routing
            // queue and the entry is not added to node_links.
            if (TKR_Glob::verifyMode) {
                devDB.setStatus(here, port, RECABLED);
                devDB.setStatus(nbr, nbr_port, RECABLED);
                tracef("SwitchEvent::%s: Ignore f%d-%d %d RECABLE - CEC reboot required in Verifiaction Mode\n", ME,
                       int(nbr.frame), int(nbr.uid), int(nbr.chip));
                return 0;
            }
            const unsigned short newScn = devDB.getScn(nbr);
            EPmap.setCurrentSCN(nbr.network, epid, newScn);
            traceit(EPmap.PrintEPmap());
            devDB.setStatus(here, port, INITIALIZED);
            devDB.setStatus(nbr, nbr_port, INITIALIZED);
            entry.lnkup_type = SMA_RECABLE;
            sendSmaRecable(nbr, epid, oldScn, newScn);
        }
        entry.sw_nbr_loc = here;
        node_links.push_back(entry);
        // Replaces the event's port mask with this one port. Port 1 gives 0x40, which
        // updateSendEnables turns into 0x4000 for the register. The constant passed to it is no
        // register reading; SwitchEvent's own version only traces that argument.
        sendEnablePortmask = (unsigned char)(0x80u >> port);
        updateSendEnables(0xFEEDBEEF, chip);
        return 0;
    }

    // This port had another neighbour.
    tracef("checkNbrSma: devDB nbr of f%d-%d %d %d is f%d-%d %d %d\n", int(here.frame), int(here.uid), int(chip),
           int(port), int(db.frame), int(db.uid), int(db.chip), int(dbp));
    devDB.getNetworkPlane(here);
    devDB.getNetworkPlane(nbr);
    tracef("heckNbrSma: nw/p are %d/%d and %d/%d\n", int(here.network), int(here.plane), int(nbr.network),
           int(nbr.plane));
    if (here.network == 0 || here.network != nbr.network || here.plane != nbr.plane) {
        tracef("%s: f%d-%d chip %d port 0 has been miswired.\n\tIt is cabled to network %d plane %d.\n\tIt should be "
               "cabled to network %d plane %d.\n",
               ME, int(nbr.frame), int(nbr.uid), int(nbr.chip), int(here.network), int(here.plane), int(nbr.network),
               int(nbr.plane));
        devDB.setStatus(here, port, MISWIRED);
        devDB.setStatus(nbr, nbr_port, MISWIRED);
        return 0;
    }
    // Must stay ahead of the unlinking: the same call is made again after linkNeighbors, and that
    // second answer is taken as the new scn.
    const unsigned short oldScn = devDB.getScn(nbr);
    tracef("got old scn %d for f%d-%d %d %d\n", int(oldScn), int(nbr.frame), int(nbr.uid), int(nbr.chip),
           int(nbr_port));
    // Clears the neighbour of one end, then that of its former partner, but the latter only if it
    // still points back. The partner may by now be paired with something else, and that pairing
    // must stay. An end without a neighbour is left alone.
    auto unlink = [](const loc_id_t& end, unsigned endPort) {
        loc_id_t n;
        unsigned np = 0;
        devDB.getNeighbor(end, endPort, n, np);
        if (emptyLocation(n)) return loc_id_t();
        tracef("%s: previous nbr of f%d-%d %d %d is f%d-%d %d %d - reset to 0\n", ME, int(end.frame), int(end.uid),
               int(end.chip), int(endPort), int(n.frame), int(n.uid), int(n.chip), int(np));
        devDB.setNeighbor(end, endPort, loc_id_t(), 0);
        // The far end would still name this one: a stale pairing.
        loc_id_t back;
        unsigned bp = 0;
        if (devDB.getNeighbor(n, np, back, bp) == 0 && sameEnd(back, bp, end, endPort))
            devDB.setNeighbor(n, np, loc_id_t(), 0);
        return n;
    };
    unlink(here, port);
    loc_id_t prevNbr;
    unsigned prevPort = 0;
    // Must be read before the next line clears it. Say this port was paired with X and the adapter
    // with B: the two unlinks empty these ends, this port and the adapter are then joined, and B
    // lives on in prevNbr for the log.
    devDB.getNeighbor(nbr, nbr_port, prevNbr, prevPort);
    unlink(nbr, nbr_port);
    devDB.linkNeighbors(here, port, nbr, nbr_port);
    // An adapter with no earlier switch port has not moved, so there is no recable to log or to
    // send.
    if (emptyLocation(prevNbr)) return 0;
    smaRecable(1928, 1944, nbr, prevNbr, prevPort, here, port);
    const unsigned short newScn = devDB.getScn(nbr);
    // Comes before setCurrentSCN below, which enters the same scn for this adapter. It also takes
    // effect in verify mode, which returns before that new entry is made.
    EPmap.invalidateScn(nbr.network, newScn);
    if (TKR_Glob::verifyMode) {
        devDB.setStatus(here, port, RECABLED);
        devDB.setStatus(nbr, nbr_port, RECABLED);
        tracef("SwitchEvent::%s: Ignore f%d-%d %d RECABLE - CEC reboot required in Verifiaction Mode\n", ME,
               int(nbr.frame), int(nbr.uid), int(nbr.chip));
        return 0;
    }
    devDB.setStatus(here, port, INITIALIZED);
    devDB.setStatus(nbr, nbr_port, INITIALIZED);
    const unsigned short epid = EPmap.getEPid(nbr);
    EPmap.setCurrentSCN(nbr.network, epid, newScn);
    traceit(EPmap.PrintEPmap());
    sendSmaRecable(nbr, epid, oldScn, newScn);
    entry.lnkup_type = SMA_RECABLE;
    entry.sw_nbr_loc = here;
    node_links.push_back(entry);
    return 0;
}
