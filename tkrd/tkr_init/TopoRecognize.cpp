// Topology recognition: planes of switch boards from the link table, the
// standard topology of each plane, and which board plays which logical
// board of it. Runs on the INIT thread with database calls only.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "QjEventLog.h"
#include "TKR_Init.h"
#include "TopoLabels.h"

namespace {

// Partner chip of the crossed cabling, and the ISB a port leads to.
const int X[8] = {6, 7, 4, 5, 2, 3, 0, 1};
// Inverse of the (i + 1) % 4 in measISB and measNSB: R[0] is ISB 3, and (3 + 1) % 4 is port 0
// again. Changing one side alone would make correctly cabled boards score badly.
const int R[4] = {3, 4, 1, 2};

bool isAdapter(const loc_id_t& l) { return l.type == SMA; }
bool sameBoard(const loc_id_t& a, const loc_id_t& b) { return a.frame == b.frame && a.uid == b.uid; }
// A far end whose entry the table does not hold: the board or adapter has
// not been announced yet.
bool absent(int rc) { return rc == DB_NOT_FOUND || rc == ELEM_NOT_FOUND; }

}  // namespace

// ---- plane discovery ------------------------------------------------------

int TKR_Init::findConnectedComponents()
{
    // Works in two walks over the link table: the first lets unplaced boards join existing planes,
    // the second floods outward from a link still without a plane and numbers a new one. sp_vector
    // and curSwitch_list follow the plane ids written to devDB. Returns the highest plane number,
    // or -1 on a table failure, after which ids already written stay.
    static const char* me = "findConnectedComponents";
    TrcTopRec = 2;
    char ts[20];
    tstamp(ts);
    tracef("\n%sTKR_Init::%s - Identifying switch components\n", ts, me);
    tracef("\n     Previous boards:\n");
    if (curSwitch_list.empty()) tracef("\t----- NO OLD BOARDS\n");
    for (const physSwitch& s : curSwitch_list)
        tracef("\tOld Board f%d-%d in plane_id %d\n", s.frame, s.uid, s.plane_id);

    int P = 0;
    std::list<LinkTblEntry> work;
    if (topoListLinks(me, work) != 0) return -1;
    int rc;
    auto getFailure = [](const lnk_id_t& l, int r) {
        tracef("TKR_Init::findConnectedComponents - getLinkEntry failure for frame %d cage %d chip %d port %d, rc = %d \n",
                 l.loc_id.frame, l.loc_id.uid, l.loc_id.chip, l.port, r);
        return -1;
    };
    auto setFailure = [](const lnk_id_t& l, int r) {
        tracef("TKR_Init::findConnectedComponents - setPlaneID failure for frame %d cage %d chip %d port %d, rc = %d\n",
                 l.loc_id.frame, l.loc_id.uid, l.loc_id.chip, l.port, r);
        return -1;
    };

    tracef("\n     First check for a new board in an old plane\n");
    for (auto it = work.begin(); it != work.end();) {
        // Plane ids change during this walk, so the current entry is read instead of relying on
        // the listed copy.
        LinkTblEntry e;
        if (topoRereadLink(me, *it, e) != 0) return -1;
        const loc_id_t& own = e.lnk_id.loc_id;
        if (e.status == POWERED_OFF || isAdapter(own)) {
            it = work.erase(it);
            continue;
        }
        if (e.plane_id > P) {
            // P ends as the highest plane number in use, and new planes are numbered on from
            // there.
            P = e.plane_id;
            it = work.erase(it);
            continue;
        }
        if (e.plane_id == 0) {
            // A remembered board whose link is back at plane 0 has lost its place. It is taken out
            // of its old plane's count first, or it would be counted twice when placed again.
            for (auto s = curSwitch_list.begin(); s != curSwitch_list.end(); ++s) {
                if (s->frame != own.frame || s->uid != own.uid) continue;
                tracef("\tBoard f%d-%d refound\n", own.frame, own.uid);
                for (auto sp = sp_vector.begin(); sp != sp_vector.end(); ++sp) {
                    if (sp->plane_id != s->plane_id) continue;
                    --sp->num_switch;
                    tracef("\t   Adjusting old plane_id %d board count to %d\n", sp->plane_id, sp->num_switch);
                    if (sp->num_switch <= 0) {
                        tracef("\t   Removing plane\n");
                        // Erasing invalidates sp; the break that follows leaves the loop before it
                        // is used again.
                        sp_vector.erase(sp);
                    }
                    break;
                }
                curSwitch_list.erase(s);
                break;
            }
            const loc_id_t& nloc = e.neighbor_id.loc_id;
            if (P > 0 && own.chip < 4 && e.lnk_id.port < 4 && nloc.uid != 0 && !isAdapter(nloc)) {
                LinkTblEntry n;
                rc = devDB.getLinkEntry(nloc, e.neighbor_id.port, n);
                // A far end that is merely not announced does not end the run; the next link is
                // tried.
                if (rc != 0 && !absent(rc)) return getFailure(e.neighbor_id, rc);
                if (rc == 0 && n.plane_id != 0 && !isAdapter(n.lnk_id.loc_id)) {
                    int plane = n.plane_id;
                    curSwitch_list.push_back({own.frame, own.uid, plane});
                    tracef("\tRemembering board f%d-%d of plane_id %d\n", own.frame, own.uid, plane);
                    tracef("\t   Adding switch in frame %d cage %d to plane %d\n", own.frame, own.uid, plane);
                    for (numSwitchInPlane& sp : sp_vector)
                        if (sp.plane_id == plane) {
                            ++sp.num_switch;
                            break;
                        }
                    loc_id_t boardLoc = own;
                    // The listed links of the board get the plane together and leave the list, so
                    // the board is added to the plane count once.
                    for (auto j = work.begin(); j != work.end();) {
                        if (!sameBoard(j->lnk_id.loc_id, boardLoc)) {
                            ++j;
                            continue;
                        }
                        rc = devDB.setPlaneID(j->lnk_id.loc_id, j->lnk_id.port, plane);
                        if (rc != 0) return setFailure(j->lnk_id, rc);
                        j = work.erase(j);
                    }
                    // The link under the iterator was erased with its board, so the walk starts
                    // over. This also lets boards passed earlier join through the one just placed.
                    // It ends because a restart has removed at least one link.
                    it = work.begin();
                    continue;
                }
            }
        }
        ++it;
    }

    tracef("\n     Now check for any new plane(s)\n");
    // Listed afresh, since the old copies do not show the plane ids the first walk wrote.
    work.clear();
    if (topoListLinks(me, work) != 0) return -1;
    for (auto it = work.begin(); it != work.end();) {
        if (it->status == POWERED_OFF) {
            ++it;
            continue;
        }
        if (isAdapter(it->lnk_id.loc_id)) {
            it = work.erase(it);
            continue;
        }
        if (it->plane_id != 0) {
            ++it;
            continue;
        }
        ++P;
        tracef("\tNew plane_id %d for frame %d cage %d; start from chip %d port %d plane_id=%d\n", P,
                 it->lnk_id.loc_id.frame, it->lnk_id.loc_id.uid, it->lnk_id.loc_id.chip, it->lnk_id.port, 0);
        int count = 0;
        // Boards ever queued for this plane: a board whose links stay at
        // plane 0 (powered off) must not be counted twice.
        std::deque<std::pair<unsigned, unsigned>> queue{{unsigned(it->lnk_id.loc_id.frame), unsigned(it->lnk_id.loc_id.uid)}};
        std::vector<std::pair<unsigned, unsigned>> queued(queue.begin(), queue.end());
        // Breadth-first search: a board taken from the queue marks its unplaced links with P and
        // queues far boards that have no plane. In a chain of three boards, starting at the first
        // reaches the second, then the third, and counts 3.
        while (!queue.empty()) {
            auto bd = queue.front();
            queue.pop_front();
            ++count;
            curSwitch_list.push_back({bd.first, bd.second, P});
            tracef("\t   Remembering board f%d-%d, %d in plane_id %d\n", bd.first, bd.second, count, P);
            for (auto j = work.begin(); j != work.end();) {
                const loc_id_t& own = j->lnk_id.loc_id;
                if (j->status == POWERED_OFF) {
                    ++j;
                    continue;
                }
                if (isAdapter(own)) {
                    j = work.erase(j);
                    continue;
                }
                if (own.frame != bd.first || own.uid != bd.second || j->plane_id != 0) {
                    ++j;
                    continue;
                }
                rc = devDB.setPlaneID(own, j->lnk_id.port, P);
                if (rc != 0) return setFailure(j->lnk_id, rc);
                const loc_id_t& nloc = j->neighbor_id.loc_id;
                if (nloc.uid != 0 && !isAdapter(nloc)) {
                    LinkTblEntry n;
                    rc = devDB.getLinkEntry(nloc, j->neighbor_id.port, n);
                    if (rc != 0 && !absent(rc)) return getFailure(j->neighbor_id, rc);
                    // When the far entry is absent, n describes no board; the rc == 0 test below
                    // keeps nb from being queued then.
                    std::pair<unsigned, unsigned> nb{unsigned(n.lnk_id.loc_id.frame), unsigned(n.lnk_id.loc_id.uid)};
                    if (rc == 0 && !isAdapter(n.lnk_id.loc_id) && !sameBoard(n.lnk_id.loc_id, own) &&
                        n.plane_id == 0 && std::find(queued.begin(), queued.end(), nb) == queued.end()) {
                        queue.push_back(nb);
                        queued.push_back(nb);
                    }
                }
                j = work.erase(j);
            }
        }
        sp_vector.push_back({P, count});
        // The flood erased links anywhere in the list, the starting one included, so the old
        // iterator cannot be advanced.
        it = work.begin();
    }

    tracef("\n     Current boards:\n");
    for (const physSwitch& s : curSwitch_list)
        tracef("\tBoard f%d-%d in plane_id %d\n", s.frame, s.uid, s.plane_id);
    tracef("\n     Returning planecount of %d\n", P);
    return P;
}

// ---- recognition pass ------------------------------------------------------

int TKR_Init::recognizeTopologies(int num)
{
    // The order of the calls is fixed: arrays cleared, actual wiring read, sizes guessed, standard
    // wiring built, ISBs identified before NSBs, database updated, and miswires sought while the
    // arrays still describe this plane. An unrecognisable plane ends the pass with -1, and the
    // planes after it are not processed.
    TrcTopRec = 2;
    tracef("\nTKR_Init::%s\n", "recognizeTopologies");
    if (num < 1) {
        tracef("     No components to process:  num_components = %d\n", num);
        return 0;
    }
    // A copy is walked, so a change to sp_vector by a call in the loop cannot disturb the
    // iteration.
    const std::vector<numSwitchInPlane> planes = sp_vector;
    for (const numSwitchInPlane& sp : planes) {
        char ts[20];
        tstamp(ts);
        tracef("\n     %sTKR_Init::Recognizing topology for component number %d, \tNumber of  bds = %d\n", ts,
                 sp.plane_id, sp.num_switch);
        int count = sp.num_switch;
        initSwchArrays();
        // A count beyond the model gets no actual wiring; the guess refuses it.
        if (count >= 1 && count <= TOPO_MAX_BOARDS) getActuals(sp.plane_id, count);
        if (guessTop(count) == 0) {
            tracef("     failed on initial topology guess\n");
            initLogFlush();
            topologyNotRecognizable(count);
            return -1;
        }
        buildTheo(count);
        // bdCount is the size of the hypothesis, not of the plane: 5 actual boards give 4 NSBs and
        // 2 ISBs, so 6.
        bdCount = ISB_count + NSB_count;
        if (ISB_count != 0) idISBs(count);
        idNSBs(count);
        updateDBs(num, sp.plane_id, count);
        // A lone NSB has no standard switch-to-switch cabling to compare. NSB_count is read after
        // idNSBs, which can raise it from 2 to 3.
        if (NSB_count > 1) seekPlaneMiswires();
    }
    initLogFlush();
    return 0;
}

void TKR_Init::initSwchArrays()
{
    for (int b = 0; b <= TOPO_MAX_BOARDS; ++b) {
        theo[b] = board();
        swch[b] = board();
        BA[b] = 0;
    }
    // Index 0 stands for no board, as BA holds 0 for a missing one; -1 also sets it apart from a
    // real board not yet identified, whose num is 0.
    theo[0].num = -1;
    swch[0].num = -1;
}

// ---- actual wiring ---------------------------------------------------------

void TKR_Init::getActuals(int plane, int count)
{
    // The first walk numbers the boards in table order, the second needs that finished numbering
    // to turn far ends into board indices, and the third covers the on-board ports. If the listing
    // fails, swch stays as it was cleared.
    std::list<LinkTblEntry> links;
    if (devDB.ListLinkTblEntry(links) != 0) return;
    int filled = 0;
    auto selected = [plane](const LinkTblEntry& e) {
        return !isAdapter(e.lnk_id.loc_id) && e.plane_id == plane && e.lnk_id.port < 4;
    };
    auto boardOf = [this, &filled](const loc_id_t& l) {
        for (int b = 1; b <= filled; ++b)
            if (sameBoard(swch[b].chipLoc[0], l)) return b;
        return 0;
    };

    // Walk A: the boards, and each port's far end as the table numbers it.
    for (const LinkTblEntry& e : links) {
        if (!selected(e)) continue;
        const loc_id_t& own = e.lnk_id.loc_id;
        int b = boardOf(own);
        if (b == 0) {
            if (filled >= count) continue;   // more boards than the plane counted
            b = ++filled;
            // The locations of one board differ in the chip alone, so a single link is enough to
            // derive all eight.
            for (int c = 0; c < 8; ++c) {
                swch[b].chipLoc[c] = own;
                swch[b].chipLoc[c].chip = c;
            }
        }
        port_nbr& pn = swch[b].chip[own.chip].port[e.lnk_id.port];
        pn = port_nbr();
        const lnk_id_t& nb = e.neighbor_id;
        if (!isAdapter(nb.loc_id) && nb.loc_id.word() == 0) continue;
        LinkTblEntry n;
        if (devDB.getLinkEntry(nb.loc_id, nb.port, n) == 0) {
            // Provisional for a switch: this is the number the table holds, and the second walk
            // replaces it with an index into swch. For an adapter 0 is final.
            pn.nbr_bd = isAdapter(n.lnk_id.loc_id) ? 0 : n.switch_board;
            pn.nbr_chip = n.lnk_id.loc_id.chip;
            pn.nbr_port = static_cast<int>(n.lnk_id.port);
        } else if (isAdapter(nb.loc_id)) {
            // An adapter whose CEC is not in the table yet is still an adapter.
            pn.nbr_bd = 0;
            pn.nbr_chip = nb.loc_id.chip;
            pn.nbr_port = static_cast<int>(nb.port);
        }
    }

    // Walk B: switch far ends as board indices of this plane.
    for (const LinkTblEntry& e : links) {
        if (!selected(e)) continue;
        const loc_id_t& own = e.lnk_id.loc_id;
        int b = boardOf(own);
        if (b == 0) continue;
        port_nbr& pn = swch[b].chip[own.chip].port[e.lnk_id.port];
        if (pn.nbr_bd < 0 || isAdapter(e.neighbor_id.loc_id)) continue;
        LinkTblEntry n;
        if (devDB.getLinkEntry(e.neighbor_id.loc_id, e.neighbor_id.port, n) != 0 || isAdapter(n.lnk_id.loc_id))
            continue;
        int far = 0;
        for (int k = 1; k <= count && k <= filled; ++k)
            if (sameBoard(swch[k].chipLoc[0], n.lnk_id.loc_id)) {
                far = k;
                break;
            }
        // count + 1 says that a switch is there but is not a numbered board of this plane. Being
        // positive it does not pass for an adapter, and it matches no board index.
        pn.nbr_bd = far != 0 ? far : count + 1;
    }

    // Walk C: the expected far end of every on-board port.
    for (int b = 1; b <= count && b <= filled; ++b)
        for (int c = 0; c < 8; ++c)
            for (unsigned p = 4; p < 8; ++p) {
                LinkTblEntry e;
                if (devDB.getLinkEntry(swch[b].chipLoc[c], p, e) != 0) {
                    tracef("\n     TKR_Init::getActuals -  Entry not found in link table:  Board=%d, Chip=%d, Port=%d\n",
                             b, c, p);
                    continue;
                }
                // On-board wiring crosses chips 0-3 with chips 4-7: chip 1 port 6 leads to chip 6
                // port 1 + 4 = 5, and chip 6 port 5 leads back to chip 5 - 4 = 1, port 6.
                int pc = c < 4 ? static_cast<int>(p) : static_cast<int>(p) - 4;
                unsigned pp = c < 4 ? unsigned(c + 4) : unsigned(c);
                int rc = devDB.setExpNeighbor(swch[b].chipLoc[c], p, swch[b].chipLoc[pc], pp);
                if (rc != 0) tracef("\n     TKR_Init::getActuals - Cannot set exp_nbr in the link table, rc = %d\n", rc);
            }
}

// ---- hypothesis and standard wiring ---------------------------------------

int TKR_Init::guessTop(int count)
{
    // Rounds the board count up to a standard size, with half as many ISBs as NSBs from 4 NSBs on.
    // 5 boards give 4 NSBs and 2 ISBs with one board missing; 7 give 8 and 4. The return value is
    // NSB_count, and 0 means that no size fits.
    tracef("\n     TKR_Init::%s - Making topology estimate for %d boards\n", "guessTop", count);
    if (count >= 1 && count <= 3) {
        NSB_count = count;
        ISB_count = 0;
    } else if (count >= 4 && count <= 6) {
        NSB_count = 4;
        ISB_count = 2;
    } else if (count >= 7 && count <= 12) {
        NSB_count = 8;
        ISB_count = 4;
    } else if (count >= 13 && count <= 24) {
        NSB_count = 16;
        ISB_count = 8;
    } else if (count >= 25 && count <= TOPO_MAX_BOARDS) {
        NSB_count = 32;
        ISB_count = 16;
    } else {
        // ISB_count keeps its old value on refusal, so callers must test the return value before
        // using either count.
        NSB_count = 0;
        tracef("\t\tInvalid number of boards:   %d\n", count);
    }
    tracef("\tCurrent topology hypothesis:  %dNSB -  %dISB\n", NSB_count, ISB_count);
    try {
        int nsb = NSB_count, isb = ISB_count;
        QjSystemEventLog(4035, "NumNsbIsb", 2, 3, 4, &nsb, 3, 4, &isb);
    } catch (int) {
        tracef("SYSEVENT: Got System Event exception for NUM_NSB_ISB\n");
    }
    return NSB_count;
}

void TKR_Init::buildTheo(int count)
{
    // theo is indexed by logical number: ISBs take 1 to I, NSBs I + 1 to I + N. The far end of an
    // NSB port is computed and, with ISBs, written back at the ISB, which is how ISB entries get
    // filled. The formulas must stay in step with their inverses in measISB and measNSB.
    for (int k = 1; k <= count && k <= TOPO_MAX_BOARDS; ++k) theo[k].num = k;
    const int I = ISB_count, N = NSB_count;
    bool known = (I == 0 && N >= 1 && N <= 3) || (I == 2 && N == 4) || (I == 4 && N == 8) ||
                 (I == 8 && N == 16) || (I == 16 && N == 32);
    if (!known) return;
    for (int B = I + 1; B <= I + N; ++B) {
        // m counts NSBs from 0. With ISBs it fixes the ISB port as (m + 2) % 4, so m = 0 to 3 take
        // ports 2, 3, 0 and 1.
        const int m = B - I - 1;
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 4; ++p) {
                port_nbr& t = theo[B].chip[c].port[p];
                if (I == 0 && N == 1) {
                    t = {0, 0, 0};
                } else if (I == 0 && N == 2) {
                    // Straight cabling to the same chip and port of the other board: 3 - 1 = 2 and
                    // 3 - 2 = 1.
                    t = {3 - B, c, p};
                } else if (I == 0 && N == 3) {
                    // A ring: ports 0 and 1 go to ports 2 and 3 of the next board, ports 2 and 3
                    // to ports 0 and 1 of the previous one. For board 1 these are boards 2 and 3,
                    // for board 3 boards 1 and 2.
                    t = p < 2 ? port_nbr{(B % 3) + 1, c, p + 2} : port_nbr{((B + 1) % 3) + 1, c, p - 2};
                } else if (I == 2) {
                    // Even ports lead to ISB 1 and odd ports to ISB 2. From the first NSB, chip 0
                    // port 0 reaches ISB 1 chip 6 port 2, and port 3 reaches ISB 2 chip 0 port 2.
                    t = {1 + (p % 2), p < 2 ? X[c] : c, (m + 2) % 4};
                } else if (I == 4) {
                    // The first four NSBs use ISB chips 0-3 and the other four the crossed chips
                    // 4-7: chip 1 stays 1 for m = 0 and becomes 7 for m = 4.
                    t = {R[p], m < 4 ? c : X[c], (m + 2) % 4};
                } else if (I == 8) {
                    static const int base[4] = {2, 4, 0, 6}, add[4] = {1, 0, 0, 1};
                    // Even NSB chips lead to ISBs 5-8, odd ones to ISBs 1-4. A group of four NSBs
                    // shares two ISB chips: for m = 0, chip 0 port 0 reaches ISB 7, chip 2 + 1 =
                    // 3, port 2.
                    t = {c % 2 == 0 ? R[p] + 4 : R[p], base[m / 4] + add[c], (m + 2) % 4};
                } else {
                    static const int chip16[8] = {4, 5, 6, 7, 3, 2, 1, 0};
                    // An NSB chip serves four ISBs, chip 0 the highest: for m = 0, chip 0 port 0
                    // reaches ISB 3 + 12 = 15, chip 4, port 2.
                    t = {R[p] + 4 * (3 - c), chip16[m / 4], (m + 2) % 4};
                }
                if (I > 0) theo[t.nbr_bd].chip[t.nbr_chip].port[t.nbr_port] = {B, c, p};
            }
    }
}

// ---- scores -----------------------------------------------------------------

int TKR_Init::measISB(int isbCount, int i, int b)
{
    // Scores how well actual board b fits as ISB i, from the 16 cabled ports of chips 4-7. The
    // result lies between -16 and 16; an unsupported ISB count gives 0.
    if (isbCount != 2 && isbCount != 4 && isbCount != 8 && isbCount != 16) return 0;
    int score = 0;
    for (int c = 4; c < 8; ++c)
        for (int p = 0; p < 4; ++p) {
            const port_nbr& a = swch[b].chip[c].port[p];
            // On an NSB these ports carry adapters, so an adapter counts against the board being
            // an ISB. An unknown far end counts neither way.
            if (a.nbr_bd == 0) {
                --score;
                continue;
            }
            if (a.nbr_bd < 0) continue;
            int chip, port;
            if (isbCount == 2) {
                chip = X[c];
                port = i == 1 ? 0 : 1;
            } else if (isbCount == 4) {
                chip = X[c];
                port = (i + 1) % 4;
            } else if (isbCount == 8) {
                chip = c % 2 == 0 ? (i <= 4 ? 1 : 2) : (i <= 4 ? 3 : 0);
                port = (i + 1) % 4;
            } else {
                chip = 3 - (i - 1) / 4;
                port = (i + 1) % 4;
            }
            // The far board is not compared, since the boards have no logical numbers yet. For ISB
            // 3 of 4, chip 5 expects chip X[5] = 3 and port (3 + 1) % 4 = 0.
            if (a.nbr_chip == chip && a.nbr_port == port) ++score;
        }
    return score;
}

int TKR_Init::measNSB(int isbCount, int n, int b)
{
    // Scores actual board b as NSB n by its links to ISBs already in BA, so idISBs must run first.
    // With every ISB present, standard cabling gives 16 in all four sizes, for example 8 ISBs
    // times 2 chips; a missing ISB lowers what can be reached.
    int score = 0;
    // Whether ISB i's chip c, port q leads to board b, chip, port.
    auto isbLeads = [this, b](int i, int c, int q, int chip, int port) {
        const port_nbr& a = swch[BA[i]].chip[c].port[q];
        return a.nbr_bd == b && a.nbr_chip == chip && a.nbr_port == port;
    };
    // The ISB port on which NSB n arrives, equal to (m + 2) % 4 in buildTheo with n counted from
    // 1: NSB 1 is on port 2.
    const int q = (n + 1) % 4;
    if (isbCount == 2) {
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 4; ++p) {
                const port_nbr& a = swch[b].chip[c].port[p];
                int isb = BA[p % 2 == 1 ? 2 : 1];
                if (isb >= 1 && a.nbr_bd == isb && a.nbr_chip == (p < 2 ? X[c] : c) && a.nbr_port == q) ++score;
            }
    } else if (isbCount == 4) {
        for (int i = 1; i <= 4; ++i) {
            if (BA[i] < 1) continue;
            for (int c = n > 4 ? 4 : 0; c < (n > 4 ? 8 : 4); ++c)
                if (isbLeads(i, c, q, n > 4 ? X[c] : c, (i + 1) % 4)) ++score;
        }
    } else if (isbCount == 8) {
        static const int first[4] = {2, 4, 0, 6};
        for (int i = 1; i <= 8; ++i) {
            if (BA[i] < 1) continue;
            // first holds the lower of the two ISB chips used by a group of four NSBs: NSBs 5-8
            // use chips 4 and 5.
            for (int c = first[(n - 1) / 4]; c <= first[(n - 1) / 4] + 1; ++c) {
                int chip = c % 2 == 0 ? (i <= 4 ? 1 : 2) : (i <= 4 ? 3 : 0);
                if (isbLeads(i, c, q, chip, (i + 1) % 4)) ++score;
            }
        }
    } else if (isbCount == 16) {
        static const int chip16[8] = {4, 5, 6, 7, 3, 2, 1, 0};
        int c = chip16[(n - 1) / 4];
        for (int i = 1; i <= 16; ++i)
            if (BA[i] >= 1 && isbLeads(i, c, q, 3 - (i - 1) / 4, (i + 1) % 4)) ++score;
    }
    return score;
}

// ---- identification ------------------------------------------------------------

// A recompute beyond the largest topology would leave no NSB at all: the
// hypothesis in hand is kept instead.
bool TKR_Init::widenHypothesis(int logicalBoards)
{
    // guessTop overwrites NSB_count even when it refuses, so both counts are saved first.
    int nsb = NSB_count, isb = ISB_count;
    if (guessTop(logicalBoards) != 0) return true;
    NSB_count = nsb;
    ISB_count = isb;
    return false;
}

void TKR_Init::assignBoard(int logical, int b, int score, const char* what)
{
    // BA and num must stay inverses of each other: BA leads from logical to actual, num back. A
    // zero in either means unassigned, which the identification loops rely on to use a board once.
    BA[logical] = b;
    swch[b].num = logical;
    swch[b].check_val = static_cast<unsigned>(score);
    tracef("\t\tSetting BA[%2d] = %2d and swch[%2d].num = %2d\t (f%d-%d)\t %s=%d\n", logical, b, b, logical,
             swch[b].chipLoc[0].frame, swch[b].chipLoc[0].uid, what, score);
}

void TKR_Init::idISBs(int count)
{
    // Assigns boards to ISB numbers by score and, if the plane proves larger than guessed, widens
    // the hypothesis and scores once more. ISBs still missing after that stay 0 in BA.
    tracef("\n     TKR_Init::%s - Identifying the ISBs in %d boards \tw/ ISB_count = %d,  NSB_count = %d\n", "idISBs",
             count, ISB_count, NSB_count);
    const int boards = count < TOPO_MAX_BOARDS ? count : TOPO_MAX_BOARDS;
    for (int pass = 1; pass <= 2; ++pass) {
        for (int k = 0; k <= TOPO_MAX_BOARDS; ++k) {
            // This clears NSB assignments as well, so idNSBs has to assign its boards after this
            // method has run.
            BA[k] = 0;
            if (k > 0) swch[k].num = 0;
        }
        static int score[TOPO_MAX_BOARDS + 1][TOPO_MAX_BOARDS + 1];
        for (int i = 1; i <= ISB_count; ++i)
            for (int b = 1; b <= boards; ++b) score[i][b] = measISB(ISB_count, i, b);
        // Best scores are served first, so a perfect fit of 16 takes its board before a weaker
        // claim of 12. Ties go to the lower ISB, then the lower board. Scores below 2 identify
        // nothing.
        for (int k = 16; k >= 2; --k)
            for (int i = 1; i <= ISB_count; ++i)
                for (int b = 1; b <= boards; ++b)
                    if (score[i][b] == k && BA[i] == 0 && swch[b].num == 0) {
                        assignBoard(i, b, k, "ival");
                        score[i][b] = 0;
                        break;
                    }
        if (pass == 2) break;
        // Every ISB is examined, the last one too: a missing last ISB
        // means as much about the hypothesis as any other.
        int missing = 0;
        for (int i = 1; i <= ISB_count; ++i) {
            if (BA[i] != 0) continue;
            tracef("\t\tISB %d is missing\n", i);
            // Missing ISBs count when there are as many boards as the hypothesis holds: a board is
            // then present that fits no ISB role. With 6 boards and ISB 2 missing, 6 + 1 = 7 moves
            // the guess to 8 NSBs and 4 ISBs. With 5 boards the ISB is taken as absent.
            if (count == bdCount) ++missing;
        }
        if (missing == 0) break;
        tracef("\t\t%d ISB(s) missing -- recompute\n", missing);
        if (!widenHypothesis(bdCount + missing)) break;
        bdCount += missing;
        buildTheo(bdCount);
    }
    tracef("\tISB summary:\n");
    for (int i = 1; i <= ISB_count; ++i) {
        if (BA[i] == 0)
            tracef("\t\tISB %d  is missing\n", i);
        else
            tracef("\t\tISB %d  is actual %d\t (f%d-%d)\n", i, BA[i], swch[BA[i]].chipLoc[0].frame,
                     swch[BA[i]].chipLoc[0].uid);
    }
}

void TKR_Init::idNSBs(int count)
{
    tracef("\n     TKR_Init::%s - Identifying the NSBs in %d boards \tw/ ISB_count = %d,  NSB_count = %d\n", "idNSBs",
             count, ISB_count, NSB_count);
    const int boards = count < TOPO_MAX_BOARDS ? count : TOPO_MAX_BOARDS;
    if (ISB_count == 0) {
        if (NSB_count == 1) {
            BA[1] = 1;
            swch[1].num = 1;
            return;
        }
        if (NSB_count == 2) {
            tracef("\tOnly two switch boards in plane. Choosing between 2NSB-0ISB and 3NSB-0ISB\n");
            // Counts the straight cables from board 1 to board 2, 16 at most. Six are enough for
            // the two-board topology, which tolerates missing cables; fewer make this a
            // three-board plane with one board absent.
            int eval = 0;
            for (int c = 0; c < 4; ++c)
                for (int p = 0; p < 4; ++p) {
                    const port_nbr& a = swch[1].chip[c].port[p];
                    if (a.nbr_bd == 2 && a.nbr_chip == c && a.nbr_port == p) ++eval;
                }
            tracef("\t\t2NSB-0ISB eval = %d\n", eval);
            if (eval >= 6) {
                tracef("\tGoing with 2NSB-0ISB\n");
                for (int j = 1; j <= 2 && j <= boards; ++j) {
                    BA[j] = j;
                    swch[j].num = j;
                }
                return;
            }
            NSB_count = 3;
            // The standard wiring was built for two boards and must be rebuilt before the miswire
            // check uses it. The three-board block below then handles this case too.
            buildTheo(3);
            tracef("\tOnly two switch boards in plane, but choosing 3NSB-0ISB\n");
        }
        if (NSB_count == 3) {
            for (int j = 1; j <= boards && j <= 3; ++j) {
                BA[j] = j;
                swch[j].num = j;
            }
            // Tests the direction of the ring: board 2 should be next after board 1 and board 3
            // the one before, 16 matches at most. With up to 7 matches boards 2 and 3 exchange
            // roles. If just two boards exist and the second is really the previous one, BA[2]
            // becomes 0 and BA[3] becomes 2.
            int dir = 0;
            for (int c = 0; c < 4; ++c)
                for (int p = 0; p < 2; ++p) {
                    const port_nbr& a = swch[1].chip[c].port[p];
                    const port_nbr& z = swch[1].chip[c].port[p + 2];
                    if (a.nbr_bd == 2 && a.nbr_chip == c && a.nbr_port == p + 2) ++dir;
                    if (z.nbr_bd == 3 && z.nbr_chip == c && z.nbr_port == p) ++dir;
                }
            if (dir <= 7) {
                // A missing third board stays unassigned after the exchange.
                int a2 = BA[2], a3 = BA[3];
                BA[2] = a3;
                BA[3] = a2;
                if (a3 != 0) swch[a3].num = 2;
                if (a2 != 0) swch[a2].num = 3;
            }
        }
        return;
    }

    int L = ISB_count + NSB_count;
    // A second pass runs when the first shows the hypothesis to be too small. Scores are taken
    // anew, since the ISBs and the wiring formula may have changed.
    for (int pass = 1; pass <= 2; ++pass) {
        static int score[TOPO_MAX_BOARDS + 1][TOPO_MAX_BOARDS + 1];
        for (int n = 1; n <= NSB_count; ++n)
            for (int b = 1; b <= boards; ++b) {
                // A board already identified as an ISB is barred from the NSB roles.
                bool isIsb = false;
                for (int i = 1; i <= ISB_count; ++i)
                    if (BA[i] == b) isIsb = true;
                score[n][b] = isIsb ? 0 : measNSB(ISB_count, n, b);
            }
        // Same best-first assignment as for ISBs, with 3 as the lowest score accepted.
        for (int k = 32; k >= 3; --k)
            for (int n = 1; n <= NSB_count; ++n)
                for (int b = 1; b <= boards; ++b)
                    if (score[n][b] == k && BA[ISB_count + n] == 0 && swch[b].num == 0) {
                        assignBoard(ISB_count + n, b, k, "nval");
                        score[n][b] = 0;
                        break;
                    }
        tracef("\tNSB Summary:\n");
        int missing = 0, ided = 0;
        for (int n = 1; n <= NSB_count; ++n) {
            int a = BA[ISB_count + n];
            if (a != 0) {
                ++ided;
                tracef("\t\tNSB %d  is actual %d\t (f%d-%d)\n", n, a, swch[a].chipLoc[0].frame, swch[a].chipLoc[0].uid);
            } else {
                tracef("\t\tNSB %d is missing\n", n);
                if (bdCount >= count) ++missing;
            }
        }
        if (missing > 0) {
            tracef("\t\t logical #bds = %d\n", bdCount);
            tracef("\t\t actual  #bds = %d\n", count);
            tracef("\t\t ided_NSBs = %d\n", ided);
            tracef("\t\t add_bds  = %d\n", missing);
        }
        // Stops when the hypothesis has room for the actual boards plus the missing ones. With 10
        // boards, 12 places and 2 missing, 12 >= 12 holds and they are absent. With 12 boards and
        // 1 missing, 12 >= 13 fails and L = 13 leads to 16 NSBs and 8 ISBs.
        if (pass == 2 || missing == 0 || L >= count + missing) break;
        tracef("\t\t%d NSB(s) missing -- recompute\n", missing);
        L += missing;
        tracef("\t\tUpdating logical board count to %d\n", L);
        int oldIsb = ISB_count;
        if (!widenHypothesis(L)) break;
        L = ISB_count + NSB_count;
        buildTheo(L);
        // The earlier ISB assignment used the formulas of the smaller size, so it is redone before
        // the NSBs are scored again.
        if (ISB_count != oldIsb) idISBs(L);
    }
}

// ---- database update ---------------------------------------------------------------

void TKR_Init::updateDBs(int planes, int plane, int count)
{
    // Records one recognised plane: a network entry, then plane, type and neighbours of its
    // boards. Network 0 marks the entry as unassigned until idNetworks gives it a network and a
    // logical plane.
    tracef("\n     TKR_Init:%s - Updating DB info for plane number %d:  %d boards\n", "updateDBs", plane, count);
    NetworkTblEntry ne;
    ne.network_id = 0;
    ne.num_planes = static_cast<uint32_t>(planes);
    ne.plane_id = static_cast<uint32_t>(plane);
    int isbMissing = 0, nsbMissing = 0;
    for (int i = 1; i <= ISB_count; ++i)
        if (BA[i] == 0) ++isbMissing;
    for (int n = 1; n <= NSB_count; ++n)
        if (BA[ISB_count + n] == 0) ++nsbMissing;
    // The physical counts leave out logical boards that no actual board fills, while the logical
    // ones describe the full standard topology.
    ne.physical.num_ISBs = static_cast<uint32_t>(ISB_count - isbMissing);
    ne.physical.num_NSBs = static_cast<uint32_t>(NSB_count - nsbMissing);
    ne.physical.num_endpoints = 0;
    switch (ISB_count) {
    // An NSB stands for 16 endpoints, so 4 NSBs give 64 and 32 give 512.
    case 0: ne.logical = {0, uint32_t(NSB_count), uint32_t(16 * NSB_count)}; break;
    case 2: ne.logical = {2, 4, 64}; break;
    case 4: ne.logical = {4, 8, 128}; break;
    case 8: ne.logical = {8, 16, 256}; break;
    case 16: ne.logical = {16, 32, 512}; break;
    default: ne.logical = {0, 0, 0}; break;
    }
    // Entries are created during the first round over the planes; when numPlanes reaches planes
    // the flag goes down. Later rounds fill the working list alone, which idNetworks passes to
    // refreshNetworkTable.
    if (initTopology) {
        devDB.createNetworkEntry(ne);
        if (++numPlanes >= planes) {
            initTopology = false;
            numPlanes = 0;
        }
    }
    temp_network_list.push_back(ne);

    const int last = bdCount < TOPO_MAX_BOARDS ? bdCount : TOPO_MAX_BOARDS;
    for (int i = 1; i <= last; ++i) {
        // i is the actual board and h its logical number; a board without one keeps its database
        // entries.
        int h = swch[i].num;
        if (h == 0) continue;
        unsigned type = h > ISB_count ? NSB : ISB;
        for (int c = 0; c < 8; ++c)
            if (devDB.setPlaneID(swch[i].chipLoc[c], static_cast<unsigned>(plane)) != 0)
                tracef("\t\tFailure in setting plane # = %d \n\t\t\tfor chipLoc = f%d-%d\n\n", plane,
                         swch[i].chipLoc[c].frame, swch[i].chipLoc[c].uid);
        if (devDB.setTypeSwitch(swch[i].chipLoc[0].frame, swch[i].chipLoc[0].uid, type, static_cast<unsigned>(h)) != 0)
            tracef("\t\tFailure in setting type, num = %d - %d\n\t\t\tfor chipLoc = %d - %d\n\n", 2, h,
                     swch[i].chipLoc[0].frame, swch[i].chipLoc[0].uid);
        // The type is stored in the locations for every board before the next loop writes
        // neighbours, because a neighbour's location is copied from its own board. Merging the
        // loops would write far ends whose type is not set yet.
        for (int c = 0; c < 8; ++c) swch[i].chipLoc[c].type = type;
    }
    for (int i = 1; i <= last; ++i) {
        if (swch[i].num == 0) continue;
        for (int c = 0; c < 8; ++c) {
            const loc_id_t& me = swch[i].chipLoc[c];
            for (unsigned p = 4; p < 8; ++p) {
                loc_id_t nbr;
                unsigned np = 0;
                // An empty far end stays empty: a type alone is no neighbour.
                if (devDB.getNeighbor(me, p, nbr, np) != 0 || nbr.frame == 0) continue;
                // An on-board neighbour sits on the same board and so has the same type.
                nbr.type = me.type;
                devDB.setNeighbor(me, p, nbr, np);
            }
            for (unsigned p = 0; p < 4; ++p) {
                const port_nbr& a = swch[i].chip[c].port[p];
                // Adapters (0), unknown far ends (negative) and switches outside the plane (count
                // + 1) have no location in swch.
                if (a.nbr_bd < 1 || a.nbr_bd > count || a.nbr_chip < 0 || a.nbr_chip > 7) continue;
                devDB.setNeighbor(me, p, swch[a.nbr_bd].chipLoc[a.nbr_chip], static_cast<unsigned>(a.nbr_port));
            }
        }
    }
}

// ---- working network list ----------------------------------------------------

void TKR_Init::GetLogicalTopo(unsigned network, unsigned plane, topo_t& topo)
{
    // Cleared first, so a network and plane found in neither place give a zeroed topology.
    topo = topo_t();
    for (const NetworkTblEntry& e : temp_network_list)
        if (e.network_id == network && e.plane_id == plane) {
            topo = e.logical;
            return;
        }
    // No recognition ran since the last identification: the network table
    // holds the counts.
    std::list<NetworkTblEntry> table;
    devDB.ListNetworkTblEntry(table);
    for (const NetworkTblEntry& e : table)
        if (e.network_id == network && e.plane_id == plane) {
            topo = e.logical;
            return;
        }
}

void TKR_Init::setNetworkPlane(unsigned network, unsigned plane, unsigned newNetwork, unsigned newPlane)
{
    // Renames the first match and stops; without a match nothing changes and the caller is not
    // told.
    for (NetworkTblEntry& e : temp_network_list)
        if (e.network_id == network && e.plane_id == plane) {
            e.network_id = newNetwork;
            e.plane_id = newPlane;
            return;
        }
}
