// Network identification: the adapters vote for the planes their port 0
// reaches; the two chips of each adapter pair are meant for two planes of
// one network.
#include <cstdio>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "QjEventLog.h"
#include "TKR_Init.h"
#include "TopoLabels.h"

namespace {

// Plane numbers the vote table holds (0 = none).
constexpr int MAX_VOTE_PLANE = 8;

// The line argument is a branch number, 1 to 3, given by the callers of relabel, not a source
// line. An int thrown by the event log is traced and swallowed, so a failed event does not stop
// the identification.
void logNetTopoInfo(int line, unsigned network, unsigned plane, const topo_t& topo)
{
    static const char* me = "TKR_Init::idNetworks";
    tracef("%s: Begin logging the system event NET_TOPO_INFO at line %d\n", me, line);
    try {
        int n = static_cast<int>(network), p = static_cast<int>(plane);
        int nsb = static_cast<int>(topo.num_NSBs), isb = static_cast<int>(topo.num_ISBs);
        QjSystemEventLog(4036, "NetTopoInfo", 4, 3, 4, &n, 3, 4, &p, 3, 4, &nsb, 3, 4, &isb);
    } catch (int) {
        tracef("SYSEVENT: Got System Event exception for NET_TOPO_INFO\n");
    }
    tracef("%s: Finish logging the system event NET_TOPO_INFO at line %d\n", me, line);
}

}  // namespace

// Returns -1 when the link table cannot be read, -2 when no adapter has a neighbour on port 0, and
// 0 otherwise. The steps build on each other: votes, winners, pair conflicts, defaults, order of
// pairs, then networks and planes.
int TKR_Init::idNetworks(int planeCount)
{
    char ts[20];
    tstamp(ts);
    tracef("\n%sTKR_Init:%s - Identifying the networks\n", ts, "idNetworks");
    std::list<LinkTblEntry> work;
    // Only adapters' ports vote, and only port 0.
    if (topoListLinks("idNetworks", work, SMA) != 0) return -1;

    // One row per adapter chip position, one column per plane. Column 0 collects adapters whose
    // switch has no plane, and a plane must beat that column to win.
    int votes[8][MAX_VOTE_PLANE + 1] = {};
    bool attached = false;
    for (const LinkTblEntry& copy : work) {
        if (copy.lnk_id.port != 0) continue;
        LinkTblEntry e;
        if (topoRereadLink("idNetworks", copy, e) != 0) return -1;
        const loc_id_t& own = e.lnk_id.loc_id;
        if (own.type != SMA || e.lnk_id.port != 0 || e.neighbor_id.loc_id.uid == 0) continue;
        // Set before the far entry is looked up: an adapter whose switch is not in the table
        // counts as attached, though it casts no vote.
        attached = true;
        LinkTblEntry n;
        if (devDB.getLinkEntry(e.neighbor_id.loc_id, e.neighbor_id.port, n) != 0) continue;
        const int plane = n.plane_id;
        // Recorded even when the vote is refused below; seekAdapterMiswires compares this plane
        // with the winner.
        devDB.setPlaneID(own, 0, static_cast<unsigned>(plane));
        // Recognition numbers planes on without bound; the table holds 8.
        if (plane > MAX_VOTE_PLANE) {
            tracef("TKR_Init::idNetworks - ERROR: plane %d of the switch of adapter f%d-%d %d is above %d, vote refused\n",
                   plane, own.frame, own.uid, own.chip, MAX_VOTE_PLANE);
            continue;
        }
        ++votes[own.chip & 7][plane];
    }
    if (!attached) {
        tracef("\tNo adapters attached to switch\n\n");
        return -2;
    }

    unsigned runner[8] = {};
    for (int pos = 0; pos < 8; ++pos) {
        unsigned w = 0, r = 0;
        for (unsigned pl = 1; pl <= MAX_VOTE_PLANE; ++pl) {
            // The strict comparison gives a tie to the lower plane number. With 3 votes for plane
            // 1 and 5 for plane 2, plane 1 leads first and becomes runner-up when plane 2
            // overtakes it.
            if (votes[pos][pl] > votes[pos][w]) {
                r = w;
                w = pl;
            } else if (votes[pos][pl] > votes[pos][r]) {
                r = pl;
            }
        }
        winner[pos] = w;
        runner[pos] = r;
    }
    for (int e = 0; e < 8; e += 2) {
        const int o = e + 1;
        if (winner[e] != winner[o]) continue;
        // Both chips chose one plane, so the one with the stronger second choice moves to it. If
        // chip 0 has 2 votes for its second plane and chip 1 has 1, chip 0 moves; with no second
        // choice both stay.
        if (runner[e] != 0 && votes[e][runner[e]] >= votes[o][runner[o]])
            winner[e] = runner[e];
        else if (runner[o] != 0)
            winner[o] = runner[o];
    }

    tracef("\n\tChip attach summary:\n");
    for (int pos = 0; pos < 8; ++pos) {
        if (votes[pos][winner[pos]] > 0) {
            tracef("\t   For adapter chip %d, winning  plane = %d with a vote count of %d\n", pos, winner[pos],
                   votes[pos][winner[pos]]);
            continue;
        }
        tracef("\t   For adapter chip %d, no adapter is timed to a switch\n", pos);
        const int partner = pos % 2 == 0 ? pos + 1 : pos - 1;
        if (votes[partner][winner[partner]] <= 0) continue;
        // With two planes the partner's opposite is taken: 3 - 1 = 2 and 3 - 2 = 1. Otherwise the
        // chip follows its partner.
        winner[pos] = planeCount == 2 ? 3 - winner[partner] : winner[partner];
        if (winner[pos] != 0) tracef("\t\tDefaulting chip %d to plane %d\n", pos, winner[pos]);
    }

    int order[4] = {0, 2, 4, 6};
    // The product favours pairs supported on both chips: 4 and 4 votes give 16, 7 and 1 give 7. A
    // chip without votes makes it 0, and better-supported pairs get the first network numbers.
    auto product = [&](int e) { return votes[e][winner[e]] * votes[e + 1][winner[e + 1]]; };
    for (int i = 0; i < 4; ++i) {
        int maxi = i;
        for (int j = i + 1; j < 4; ++j)
            if (product(order[j]) > product(order[maxi])) maxi = j;
        if (maxi != i) {
            tracef("\n\tSwapping i=%d with maxi=%d", i, maxi);
            std::swap(order[i], order[maxi]);
        }
    }
    tracef("\n\tCurrent ordering of pairs:  ");
    for (int e : order) tracef("%d  ", e);
    tracef("\n");
    tracef("\n\tNetwork assignments:\n");

    // planeUsed and networkOf are indexed by physical plane, networkSet by network number 1 to 4.
    // owner0 and owner1 remember which physical plane stands for logical plane 0 and 1 across the
    // pairs.
    unsigned planeUsed[MAX_VOTE_PLANE + 1] = {};
    unsigned networkOf[MAX_VOTE_PLANE + 1] = {};
    bool networkSet[5] = {};
    unsigned owner0 = 0, owner1 = 0, networks = 0;
    const unsigned endpoints = static_cast<unsigned>(16 * NSB_count);
    auto take = [&](unsigned plane, unsigned N) {
        if (plane == 0 || plane > MAX_VOTE_PLANE) return;
        planeUsed[plane] = plane;
        networkOf[plane] = N;
    };
    auto used = [&](unsigned plane) { return plane != 0 && plane <= MAX_VOTE_PLANE && planeUsed[plane] != 0; };
    auto relabel = [&](int line, unsigned N, unsigned physical, unsigned logical) {
        tracef("\t\tSetting:  network to %d,  and plane to %d \t for physical plane %d\n", N, logical, physical);
        // Network 0 marks entries not yet assigned. The rename must come before GetLogicalTopo,
        // which looks for the new numbers.
        setNetworkPlane(0, physical, N, logical);
        if (logical == 1) setNetworkPlane(1, physical, N, logical);
        topo_t topo;
        GetLogicalTopo(N, logical, topo);
        logNetTopoInfo(line, N, logical, topo);
    };

    for (int e : order) {
        const int o = e + 1;
        const unsigned P = winner[e], Q = winner[o];
        tracef("\t   Adapter = %d, plane = %d,  partner plane = %d\n", e, P, Q);
        unsigned N = 0;
        if (P != 0) {
            // A plane shared with an earlier pair pulls this pair into the same network instead of
            // opening a new one.
            if (used(P) || used(Q)) {
                N = used(P) ? networkOf[P] : networkOf[Q];
                tracef("\t\tUsing existing network  %d\n", N);
                take(P, N);
            } else {
                N = ++networks;
                take(P, N);
                take(Q, N);
                tracef("\t\tNtwk = %d, PlaneUsed set to %d\n", N, P);
            }
            if (!networkSet[N]) relabel(1, N, P, 0);
            if (Q != 0 && Q != P) {
                take(Q, N);
                if (!networkSet[N]) relabel(2, N, Q, 1);
            }
        } else if (Q != 0) {
            if (used(Q)) {
                N = networkOf[Q];
            } else {
                N = ++networks;
                take(Q, N);
            }
            if (!networkSet[N]) relabel(3, N, Q, 0);
        }
        if (N > 4) N = 4;   // four pairs make four networks at most

        if (!temp_network_list.empty()) {
            devDB.refreshNetworkTable(temp_network_list);
            // Once handed over the list is empty, so for later pairs GetLogicalTopo takes its
            // counts from the network table.
            temp_network_list.clear();
        }

        if (P != 0) {
            chipAffil[e].network = N;
            // A later pair with the same P gets logical plane 0 again; a different P takes plane 1
            // if that is free or already its own.
            if (owner0 == 0 || owner0 == P) {
                chipAffil[e].plane = 0;
                owner0 = P;
            } else if (owner1 == 0 || owner1 == P) {
                chipAffil[e].plane = 1;
                owner1 = P;
            }
            chipAffil[o].network = N;
            unsigned pairPlanes = 1;
            if (Q != 0 && Q != P) {
                // XOR with 1 gives the odd chip the other logical plane: 0 becomes 1 and 1 becomes
                // 0.
                chipAffil[o].plane = chipAffil[e].plane ^ 1u;
                pairPlanes = 2;
            } else {
                chipAffil[o].plane = chipAffil[e].plane;
            }
            if (!networkSet[N]) {
                networkSet[N] = true;
                devDB.setNetworkPlane(pairPlanes, P, Q, N, endpoints);
            }
        } else if (Q != 0) {
            chipAffil[o].network = N;
            if (owner1 == 0 || owner1 == Q) {
                chipAffil[o].plane = 1;
                owner1 = Q;
            } else if (owner0 == Q || owner0 == 0) {
                chipAffil[o].plane = 0;
                owner0 = Q;
            }
            if (!networkSet[N]) {
                networkSet[N] = true;
                devDB.setNetworkPlane(1, Q, Q, N, endpoints);
            }
        }
    }
    // Needs winner and chipAffil complete. Its result is not used, so a failed check does not
    // change the 0 returned.
    seekAdapterMiswires();
    return 0;
}
