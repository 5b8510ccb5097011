// Miswire detection: the cabling the chips report against the standard
// wiring of the recognised topology. Findings are recorded in the device
// database and described with the labels on the hardware; nothing here
// stops the initialisation.
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "TKR_Init.h"
#include "TopoLabels.h"

// Compares the actual wiring in swch with the standard wiring in theo, using BA to turn logical
// board numbers into actual ones, and writes expected neighbours and port statuses to devDB. The
// plane check first marks NSB ports whose expected board is absent, then grades the cabled ports
// as right, wrapped or miswired. It needs the arrays as recognizeTopologies leaves them for one
// plane. The adapter check walks the link table instead and needs winner and chipAffil as
// idNetworks fills them.
void TKR_Init::seekPlaneMiswires()
{
    tracef("\n     TKR_Init::%s - Checking for switch-to-switch miswires\n", "seekPlaneMiswires");
    const bool withIsbs = ISB_count != 0;
    const int L = ISB_count + NSB_count;
    int count = 0;   // actual boards of the plane: every identified board lies in 1..count
    for (int b = 1; b <= TOPO_MAX_BOARDS; ++b)
        if (swch[b].chipLoc[0].frame != 0) count = b;
    // Fails for a logical number outside the hypothesis or without an actual board, which keeps BA
    // and swch from being indexed by it.
    auto identified = [this, L](int logical) { return logical >= 1 && logical <= L && BA[logical] != 0; };
    auto noNbrExpected = [](const loc_id_t& loc, unsigned port) {
        LinkTblEntry e;
        if (devDB.getLinkEntry(loc, port, e) != 0) return -1;
        tracef("\n     NO Neighbor expected for f%d-%d %d %d\n", loc.frame, loc.uid, loc.chip, port);
        return devDB.setStatus(loc, port, NO_NBR_EXPECTED);
    };

    // NSBs are logical boards ISB_count + 1 to L. With ISBs present the main walk visits the ISB
    // side alone, so NSB ports that lead to a missing ISB get their status here.
    for (int b = ISB_count + 1; b <= L; ++b) {
        tracef("ISB_Count = %d, NSB_count = %d, b = %d, BA[b] = %d\n", ISB_count, NSB_count, b, BA[b]);
        if (BA[b] == 0) continue;
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 4; ++p) {
                const port_nbr& t = theo[b].chip[c].port[p];
                tracef("\t\ttheo[%d].chip[%d].port[%d].nbr_bd = %d\n", b, c, p, t.nbr_bd);
                int far = (t.nbr_bd >= 1 && t.nbr_bd <= L) ? BA[t.nbr_bd] : 0;
                tracef("\t\tswch[BA[%d]].chip[%d] port = %d BA[both] = %d\n", b, c, p, far);
                if (!identified(t.nbr_bd)) noNbrExpected(swch[BA[b]].chipLoc[c], static_cast<unsigned>(p));
            }
    }

    int miswires = 0;
    // With ISBs each standard link has one end on an ISB, so walking all 8 chips of the ISBs meets
    // it once. Without them the links join chips 0-3 of the NSBs and are met from both ends.
    const int boards = withIsbs ? ISB_count : NSB_count;
    const int chips = withIsbs ? 8 : 4;
    for (int lb = 1; lb <= boards; ++lb) {
        if (BA[lb] == 0) continue;
        const board& me = swch[BA[lb]];
        for (int c = 0; c < chips; ++c)
            for (int p = 0; p < 4; ++p) {
                const loc_id_t& loc = me.chipLoc[c];
                const unsigned up = static_cast<unsigned>(p);
                LinkTblEntry e;
                if (devDB.getLinkEntry(loc, up, e) != 0) {
                    tracef(withIsbs
                                 ? "\n     TKR_Inite:seekPlaneMiswires -  Entry not found in link table:  Board=%d, Chip=%d, Port=%d\n"
                                 : "\n     TKR_Init::seekPlaneMiswires -  Entry not found in link table:  Board=%d, Chip=%d, Port=%d\n",
                             lb, c, p);
                    continue;
                }
                // t counts boards by logical number, a further down by actual index; BA[t.nbr_bd]
                // makes the two comparable.
                const port_nbr& t = theo[lb].chip[c].port[p];
                const bool farKnown = identified(t.nbr_bd) && t.nbr_chip >= 0 && t.nbr_chip < 8;
                int rc;
                if (farKnown) {
                    const loc_id_t& floc = swch[BA[t.nbr_bd]].chipLoc[t.nbr_chip];
                    rc = devDB.setExpNeighbor(loc, up, floc, static_cast<unsigned>(t.nbr_port));
                    if (rc != 0)
                        tracef(withIsbs ? "\n     TKR_Init::seekPlaneMiswires - Cannot set expected neighbor in the link table, rc = %d\n"
                                          : "\n     TKR_Init::seekPlaneMiswires - Cannot set exp_nbr in the link table, rc = %d\n",
                                 rc);
                    // The NSB end of the link is not walked, so its expected neighbour is written
                    // from here with the ends exchanged.
                    if (withIsbs) {
                        rc = devDB.setExpNeighbor(floc, static_cast<unsigned>(t.nbr_port), loc, up);
                        if (rc != 0)
                            tracef("\n     TKR_Init::seekPlaneMiswires - Cannot set exp_nbr in the link table, rc = %d\n", rc);
                    }
                } else {
                    rc = noNbrExpected(loc, up);
                }
                const port_nbr& a = me.chip[c].port[p];
                // Board 0 is an adapter and a negative value an unknown far end; neither is a
                // switch-to-switch finding.
                if (rc != 0 || a.nbr_bd <= 0) continue;
                // getActuals gives count + 1 to a switch outside the plane, 7 for a plane of 6
                // boards, and such a board has no location to read.
                const bool inPlane = a.nbr_bd <= count && a.nbr_chip >= 0 && a.nbr_chip < 8;
                // With ISBs a far board outside the plane or without a logical number is passed
                // over; without ISBs it is reported as a miswire.
                if (withIsbs && (!inPlane || swch[a.nbr_bd].num == 0)) continue;

                if (a.nbr_bd == BA[lb] && a.nbr_chip == c && a.nbr_port == p) {
                    devDB.setStatus(loc, up, WRAPPED);
                    tracef("\n\tWrapped:      Switch f%d-%d, Chip %d, Port %d:  %s\n", loc.frame, loc.uid, c, p,
                             getSwitchPort(c, p).c_str());
                    continue;
                }
                // -2 equals no actual board, so a port whose expected board is missing but which
                // reaches a switch counts as miswired.
                const int expBd = farKnown ? BA[t.nbr_bd] : -2;
                if (a.nbr_bd == expBd && a.nbr_chip == t.nbr_chip && a.nbr_port == t.nbr_port) continue;

                ++miswires;
                devDB.setStatus(loc, up, MISWIRED);
                tracef("\n\tMiswire:\n\t          for Switch f%d-%d, Chip %d, Port %d:  %s\n", loc.frame, loc.uid, c, p,
                         getSwitchPort(c, p).c_str());
                if (farKnown) {
                    const loc_id_t& floc = swch[BA[t.nbr_bd]].chipLoc[t.nbr_chip];
                    tracef("\n\t     expected Switch f%d-%d, Chip %d, Port %d:  %s\n", floc.frame, floc.uid, t.nbr_chip,
                             t.nbr_port, getSwitchPort(t.nbr_chip, t.nbr_port).c_str());
                } else {
                    tracef("\n\t     expected Switch %d, Chip %d, Port %d:  (missing board)\n", t.nbr_bd, t.nbr_chip,
                             t.nbr_port);
                }
                if (!inPlane) continue;
                const loc_id_t& aloc = swch[a.nbr_bd].chipLoc[a.nbr_chip];
                LinkTblEntry n;
                if (devDB.getLinkEntry(aloc, static_cast<unsigned>(a.nbr_port), n) != 0) continue;
                const loc_id_t& nown = n.lnk_id.loc_id;
                if (nown.type == SMA) {
                    // An adapter is marked as a device and on its port, a switch on its port
                    // alone.
                    devDB.setStatus(nown, MISWIRED);
                    devDB.setStatus(nown, n.lnk_id.port, MISWIRED);
                    tracef("\n\t      actual Adapter f%d-%d, Chip %d:           %s\n", nown.frame, nown.uid, nown.chip,
                             getAdapterPort(nown.chip).c_str());
                    continue;
                }
                devDB.setStatus(nown, n.lnk_id.port, MISWIRED);
                tracef("\n\t       actual Switch f%d-%d, Chip %d, Port %d:  %s\n", nown.frame, nown.uid, a.nbr_chip,
                         a.nbr_port, getSwitchPort(a.nbr_chip, a.nbr_port).c_str());
                // The port that should have been reached lies on an NSB, outside this walk, so it
                // is marked from here.
                if (withIsbs && farKnown)
                    devDB.setStatus(swch[BA[t.nbr_bd]].chipLoc[t.nbr_chip], static_cast<unsigned>(t.nbr_port), MISWIRED);
            }
    }
    if (miswires == 0) tracef("\tNo switch-to-switch miswires!\n\n");
}

// Returns 0 whatever it finds, and -1 when the table cannot be listed or a listed link cannot be
// reread; findings recorded before that stay.
int TKR_Init::seekAdapterMiswires()
{
    tracef("\n     TKR_Init:%s - Checking for adapter-to-switch miswires\n", "seekAdapterMiswires");
    std::list<LinkTblEntry> work;
    // Adapter links only: the switch side is read through them.
    if (topoListLinks("seekAdapterMiswires", work, SMA) != 0) return -1;
    int miswires = 0;
    auto miswire = [](const loc_id_t& loc, unsigned port) {
        devDB.setStatus(loc, MISWIRED);
        devDB.setStatus(loc, port, MISWIRED);
    };
    for (const LinkTblEntry& copy : work) {
        LinkTblEntry e;
        if (topoRereadLink("seekAdapterMiswires", copy, e) != 0) return -1;
        const loc_id_t& own = e.lnk_id.loc_id;
        if (own.type != SMA) continue;
        const unsigned a = own.chip & 7;
        const unsigned port = e.lnk_id.port;
        // Port 0 takes the network and plane of its own chip, another port those of the pair
        // partner: chip 2 port 1 uses chipAffil[3], chip 3 port 1 uses chipAffil[2].
        loc_id_t expected = chipAffil[port == 0 ? a : (a % 2 == 0 ? a + 1 : a - 1)];
        loc_id_t at = own;
        at.type = NSB;
        devDB.setExpNeighbor(at, port, expected, 0);

        const lnk_id_t& nb = e.neighbor_id;
        // The expected neighbour is written for other ports too, but the checks below judge port 0
        // with a known far end.
        if (port != 0 || nb.loc_id.frame == 0) continue;
        if (nb.loc_id == own && nb.port == port) {
            tracef("\n\tWrapped:\n\t               Adapter    f%d-%d, Chip %d:  %s\n", own.frame, own.uid, a,
                     getAdapterPort(static_cast<int>(a)).c_str());
            devDB.setStatus(own, port, WRAPPED);
            devDB.setStatus(own, WRAPPED);
            continue;
        }
        // Plane 0 means none was recorded and is not compared. There is no early exit, so one
        // adapter can be counted here and again below.
        if (e.plane_id != 0 && e.plane_id != winner[a]) {
            ++miswires;
            tracef("\n\tMiswire:\n\t          of  Adapter in f%d-%d, Chip %d:  %s\n", own.frame, own.uid, a,
                     getAdapterPort(static_cast<int>(a)).c_str());
            tracef("\t          expected Plane %d, actual Plane %d\n", winner[a], e.plane_id);
            miswire(own, port);
        }
        LinkTblEntry n;
        if (devDB.getLinkEntry(nb.loc_id, nb.port, n) != 0) continue;
        const loc_id_t& nown = n.lnk_id.loc_id;
        // Adapters belong on ports 0-3 of chips 4-7, the ports s2sPort rejects.
        if (nown.type != SMA && nown.uid != 0 && s2sPort(nown.chip, static_cast<int>(n.lnk_id.port))) {
            ++miswires;
            tracef("\n\tMiswire:\n\t          for Adapter in f%d-%d, Chip %d:  %s\n", own.frame, own.uid, a,
                     getAdapterPort(static_cast<int>(a)).c_str());
            tracef("\t          attached to switch-to-switch port at f%d-%d, Chip %d Port %d:  %s\n", nown.frame, nown.uid,
                     nown.chip, n.lnk_id.port, getSwitchPort(nown.chip, static_cast<int>(n.lnk_id.port)).c_str());
            miswire(own, port);
            devDB.setStatus(nown, n.lnk_id.port, MISWIRED);
        } else if (nown.type == SMA) {
            ++miswires;
            tracef("\n\tMiswire:\n\t          for Adapter in f%d-%d, Chip %d:          %s\n", own.frame, own.uid, a,
                     getAdapterPort(static_cast<int>(a)).c_str());
            tracef("\t          attached to Adapter in f%d-%d, Chip %d:  %s\n", nown.frame, nown.uid, nown.chip,
                     getAdapterPort(nown.chip).c_str());
            miswire(own, port);
            // Both ends are adapters, so both are marked fully; the same cable can be met again
            // from the other adapter's entry.
            miswire(nown, n.lnk_id.port);
        }
    }
    if (miswires == 0) tracef("\tNo adapter-to-switch miswires!\n");
    return 0;
}
