/*
 * Builds the catalogue of route templates for a topology and answers which template leads from one
 * endpoint to another. A route word is a row of 4-bit output ports; a group holds up to 16 such
 * words, made by addRouteGroup from a recipe for its kind. build appends the groups in a fixed
 * order, and findRouteGroup computes positions in that order arithmetically, so the two must
 * change together. A caller takes the group from findRouteGroup and the position of the last port
 * from findNibble, then passes both to setRoute, which completes a copy.
 */
#include "RtGroups.h"

#include <iostream>

#include "RouteLog.h"
#include "TKR_Glob.h"

void RouteWord::setRouteNibble(int nibble, unsigned value)
{
    if (nibble < 0 || nibble > 15) return;
    // Nibble 0 is the top four bits and nibble 15 the lowest, so nibble 1 is shifted by 56. The
    // old value is cleared first, which lets a nibble be rewritten.
    int shift = 60 - 4 * nibble;
    route = (route & ~(0xFULL << shift)) | (uint64_t(value & 0xF) << shift);
}

unsigned RouteWord::getRouteNibble(int nibble) const { return nibbleOf(route, nibble); }

namespace {

// The twelve same-half kinds of TOP_512 in catalogue order (not enumerator
// order): findRouteGroup computes their first indices from this order.
const ChipRouteGroup_t kHalf512[12] = {
    QQ_512_1T2_8T7, QQ_512_1T3_8T6, QQ_512_1T4_8T5, QQ_512_2T3_7T6, QQ_512_2T4_7T5, QQ_512_2T1_7T8,
    QQ_512_3T4_6T5, QQ_512_3T1_6T8, QQ_512_3T2_6T7, QQ_512_4T1_5T8, QQ_512_4T2_5T7, QQ_512_4T3_5T6,
};

// Excluded (p, a) pairs of the same-half kinds 34-45, by kind - 34.
const int kExcluded512[12][4][2] = {
    {{5, 2}, {6, 0}, {6, 2}, {7, 2}},  // 1T2_8T7
    {{5, 0}, {5, 2}, {6, 0}, {7, 2}},  // 1T3_8T6
    {{4, 2}, {5, 0}, {5, 2}, {7, 2}},  // 1T4_8T5
    {{4, 0}, {4, 2}, {5, 0}, {7, 0}},  // 2T1_7T8
    {{5, 0}, {6, 0}, {7, 0}, {7, 2}},  // 2T3_7T6
    {{4, 2}, {5, 0}, {7, 0}, {7, 2}},  // 2T4_7T5
    {{4, 0}, {4, 2}, {6, 2}, {7, 0}},  // 3T1_6T8
    {{4, 0}, {4, 2}, {5, 2}, {6, 2}},  // 3T2_6T7
    {{4, 2}, {6, 2}, {7, 0}, {7, 2}},  // 3T4_6T5
    {{4, 0}, {6, 0}, {6, 2}, {7, 0}},  // 4T1_5T8
    {{4, 0}, {5, 2}, {6, 0}, {6, 2}},  // 4T2_5T7
    {{4, 0}, {5, 0}, {5, 2}, {6, 0}},  // 4T3_5T6
};

// Destination quad y of kind QQ_512_xTy_uTv (34-45), the digit after 'T'.
const int kY512[12] = {2, 3, 4, 1, 3, 4, 1, 2, 4, 1, 2, 3};

// First index of the same-half kind for a quad pair within one half:
// source quad x-1, destination y-1 (first half), or u-1, v-1 (second).
int halfGroupStart(int sq, int dq)
{
    // Fold the second half onto the first: quad 7 is 1T.. like quad 0.
    if (sq >= 4) {
        // The second half mirrors the first: source quad 7 to destination quad 5 becomes 0 to 2,
        // the kind 1T3_8T6. Both quads must be in the same half, or the folded destination would
        // index outside the table.
        sq = 7 - sq;
        dq = 7 - dq;
    }
    // Catalogue order: 1T2 1T3 1T4 2T3 2T4 2T1 3T4 3T1 3T2 4T1 4T2 4T3.
    static const int order[4][4] = {
        {-1, 0, 1, 2},
        {5, -1, 3, 4},
        {7, 8, -1, 6},
        {9, 10, 11, -1},
    };
    int k = order[sq][dq];
    // The same-half kinds follow 21 base groups and 8 * 16 cross-half groups, hence 149. Position
    // 1 (1T3_8T6) gives 149 + 16 = 165.
    return k < 0 ? -1 : 149 + 16 * k;
}

bool isSupported(Topology_t t)
{
    switch (t) {
    case TOP_16: case TOP_32: case TOP_48: case TOP_64: case TOP_128: case TOP_256: case TOP_512: return true;
    default: return false;
    }
}

}  // namespace

// The PMU setting is read once, here; changing it later does not alter a catalogue already built.
ChipManager::ChipManager(Topology_t t) : ChipManager(t, TKR_Glob::QuenlorPMU.load()) {}

ChipManager::ChipManager(Topology_t t, bool quenlorPMU) : topology(t), pmu(quenlorPMU) { build(); }

void ChipManager::build()
{
    if (!isSupported(topology)) {
        std::cout << "Topology_t " << int(topology) << " not supported!" << std::endl;
        return;
    }
    // 341 is the size of the largest catalogues: TOP_256 has 1 + 4 + 21 kinds * 16 - 16 = 325 + 16
    // groups, and TOP_512 without the PMU setting reaches the same total.
    ChipPathTbl.reserve(341);
    addRouteGroup(ON_CHIP);
    for (int c = 4; c < 8; ++c) addRouteGroup(ON_BOARD, c);
    // Adds 16 groups with the chip as the outer loop and the board as the inner one. A
    // destination's offset within them is thus 4 * (chip - 4) + board, the t of findRouteGroup.
    auto x16 = [this](int kind, int quad) {
        for (int c = 4; c < 8; ++c)
            for (int b = 0; b < 4; ++b) addRouteGroup(kind, c, b, quad);
    };
    switch (topology) {
    case TOP_32:
        for (int c = 4; c < 8; ++c) addRouteGroup(BB_32, c);
        break;
    case TOP_48:
        for (int c = 4; c < 8; ++c) addRouteGroup(BB_48_1, c);
        for (int c = 4; c < 8; ++c) addRouteGroup(BB_48_2, c);
        break;
    case TOP_64: x16(ON_QUAD, 0); break;
    case TOP_128:
        x16(ON_QUAD_128, 0);
        for (int k = QQ_128_1; k <= QQ_128_4; ++k) x16(k, 0);
        break;
    case TOP_256:
        x16(ON_QUAD_256, 0);
        for (int k = QQ_256_X23_1; k <= QQ_256_3T1_4; ++k) x16(k, 0);
        break;
    case TOP_512:
        x16(ON_QUAD_512, 0);
        if (pmu) {
            for (int q = 0; q < 4; ++q) x16(ON_QUARTK, q);
        } else {
            // Cross-half groups come first, at 21 to 148, and then the same-half kinds from 149
            // on, in the order halfGroupStart expects.
            for (int q = 0; q < 8; ++q) x16(QQ_512_XISB, q);
            for (ChipRouteGroup_t k : kHalf512) x16(k, 0);
        }
        break;
    default: break;
    }
}

// Generates one word for each pair of p (4 to 7) and a (0 to 3). In kinds that use all pairs the
// slot is 4 * (p - 4) + a; where pairs are dropped the later words move up, leaving slots 12 to 15
// empty.
int ChipManager::addRouteGroup(int kind, int c, int b, int q)
{
    if (kind < 0 || kind > ON_QUARTK) {
        std::cout << "RouteGroup_t " << kind << " not found!" << std::endl;
        return -1;
    }
    ChipRouteGroup g;
    g.ChipRt_group = ChipRouteGroup_t(kind);
    const int bx = b ^ 2;
    int slot = 0;
    for (int p = 4; p < 8; ++p)
        for (int a = 0; a < 4; ++a) {
            unsigned n[7] = {0, 0, 0, 0, 0, 0, 0};  // nibbles 1-6
            bool use = true;
            n[1] = unsigned(p);
            switch (kind) {
            // All 16 words are alike and hold no port yet: on the same chip the only hop is the
            // destination port, which setRoute writes into nibble 1.
            case ON_CHIP: n[1] = 0; break;
            case ON_BOARD: n[2] = unsigned(c); break;
            case BB_32: n[2] = unsigned(a); n[3] = unsigned(c); break;
            // a / 2 yields 0, 0, 1, 1, so this kind uses ports 0 and 1 while BB_48_2 uses 2 and 3,
            // and each word appears twice.
            case BB_48_1: n[2] = unsigned(a / 2); n[3] = unsigned(c); break;
            case BB_48_2: n[2] = unsigned(2 + a / 2); n[3] = unsigned(c); break;
            case ON_QUAD: case ON_QUAD_128: case ON_QUAD_256: case ON_QUAD_512:
                n[2] = unsigned(a); n[3] = unsigned(bx); n[4] = unsigned(c);
                break;
            case QQ_128_1: case QQ_128_2: case QQ_128_3: case QQ_128_4: {
                // j rotates the third port against the first within 4 to 7: for j = 2, p = 4 gives
                // 5 and p = 7 wraps round to 4. findRouteGroup picks j by the source board.
                int j = kind - QQ_128_1 + 1;
                n[2] = unsigned(a); n[3] = unsigned(4 + (p - 4 + j - 1) % 4); n[4] = unsigned(bx); n[5] = unsigned(c);
                break;
            }
            case QQ_256_X23_1: case QQ_256_X23_2: case QQ_256_X14_1: case QQ_256_X14_2: {
                static const unsigned even[4] = {4, 5, 6, 7}, odd[4] = {5, 4, 7, 6};
                int k = kind - QQ_256_X23_1;
                n[2] = unsigned(a); n[3] = (p == 4 || p == 6) ? even[k] : odd[k]; n[4] = unsigned(bx); n[5] = unsigned(c);
                break;
            }
            case QQ_512_XISB:
                // Quads 4 to 7 are mirrored onto ports 7 down to 4, quads 0 to 3 map straight onto
                // 4 to 7.
                n[2] = unsigned(a); n[3] = unsigned(q < 4 ? q + 4 : 11 - q); n[4] = unsigned(bx); n[5] = unsigned(c);
                break;
            case ON_QUARTK:
                n[2] = unsigned(a); n[3] = unsigned(p); n[4] = unsigned(q + 4); n[5] = unsigned(bx); n[6] = unsigned(c);
                break;
            default:
                if (kind >= QQ_256_2T4_1 && kind <= QQ_256_3T1_4) {
                    // Kind 27, for example, gives fam 2 and j 3: a = 1 is dropped, p 4 and 7
                    // continue with ports 7 and 5, and p 5 and 6 with ports 6 and 4.
                    int fam = (kind - QQ_256_2T4_1) / 4;  // 0 2T4, 1 4T2, 2 1T3, 3 3T1
                    int j = (kind - QQ_256_2T4_1) % 4 + 1;
                    static const int skip[4] = {2, 0, 1, 3};
                    static const unsigned fourth[4] = {7, 5, 5, 7};
                    if (a == skip[fam]) use = false;
                    bool outer = p == 4 || p == 7;
                    n[2] = unsigned(a);
                    n[3] = unsigned(outer ? 4 + j % 4 : 4 + (j - 1) % 4);
                    n[4] = outer ? fourth[fam] : fourth[fam] - 1;
                    n[5] = unsigned(bx);
                    n[6] = unsigned(c);
                } else {  // QQ_512_xTy_uTv
                    // k counts in enumerator order, the order of kExcluded512 and kY512, not in
                    // the catalogue order of kHalf512.
                    int k = kind - QQ_512_1T2_8T7;
                    for (const auto& e : kExcluded512[k])
                        if (e[0] == p && e[1] == a) use = false;
                    n[2] = unsigned(a); n[3] = unsigned(p); n[4] = unsigned(3 + kY512[k]); n[5] = unsigned(bx);
                    n[6] = unsigned(c);
                }
                break;
            }
            if (!use) continue;
            RouteWord w;
            for (int i = 1; i <= 6; ++i) w.setRouteNibble(i, n[i]);
            g.ChipRt_table[slot++] = w;
        }
    ChipPathTbl.push_back(g);
    num_groups = int(ChipPathTbl.size());
    return 0;
}

// Goes from the nearest relation to the farthest: same board, same quad, then other quads. Each
// constant is the first index of a kind in build's order, so adding or moving a group there shifts
// them all.
int ChipManager::findRouteGroup(int src_id, int dest_id) const
{
    const EpPos s(src_id), d(dest_id);
    const int t = 4 * (d.chip - 4) + d.board % 4;
    if (s.board == d.board) return s.chip == d.chip ? 0 : d.chip - 3;
    if (s.quad == d.quad) {
        switch (topology) {
        case TOP_32: return d.chip + 1;
        // The next board in the cycle 0, 1, 2 takes groups 5 to 8, the other one groups 9 to 12.
        case TOP_48: return d.board == (s.board + 1) % 3 ? d.chip + 1 : d.chip + 5;
        case TOP_64: case TOP_128: case TOP_256: case TOP_512: return 5 + t;
        default: return -1;
        }
    }
    switch (topology) {
    case TOP_128: return 21 + 16 * (s.board % 4) + t;
    case TOP_256: {
        const int sq = s.quad, dq = d.quad;
        auto is = [&](int a, int b) { return sq == a && dq == b; };
        // Two variants exist for these quad pairs, chosen by the source board's parity. From board
        // 1 to board 6, chip 5, t is 4 + 2 = 6 and the group 21 + 16 + 6 = 43.
        if (is(0, 1) || is(1, 2) || is(2, 1) || is(3, 2)) return 21 + 16 * (s.board % 2) + t;
        if (is(0, 3) || is(1, 0) || is(2, 3) || is(3, 0)) return 53 + 16 * (s.board % 2) + t;
        // The remaining pairs have four variants each, one per source board of the quad, so each
        // pair occupies 64 groups.
        if (is(1, 3)) return 85 + 16 * (s.board % 4) + t;
        if (is(3, 1)) return 149 + 16 * (s.board % 4) + t;
        if (is(0, 2)) return 213 + 16 * (s.board % 4) + t;
        if (is(2, 0)) return 277 + 16 * (s.board % 4) + t;
        return -1;
    }
    case TOP_512: {
        if (pmu) return 21 + 16 * d.quad + t;
        if ((s.quad < 4) != (d.quad < 4)) return 21 + 16 * d.quad + t;
        int f = halfGroupStart(s.quad, d.quad);
        return f < 0 ? -1 : f + t;
    }
    default: return -1;
    }
}

// Gives the position of the destination port, one past the ports the recipe fills: a same-board
// recipe fills nibbles 1 and 2, so the port goes into 3. The result must fit the group, because
// setRoute overwrites that nibble and the next.
int ChipManager::findNibble(int src_id, int dest_id) const
{
    const EpPos s(src_id), d(dest_id);
    if (s.board == d.board) return s.chip == d.chip ? 1 : 3;
    if (s.quad == d.quad) return int(topology) > 3 ? 5 : 4;
    switch (topology) {
    case TOP_128: return 6;
    case TOP_256: {
        const int sq = s.quad, dq = d.quad;
        bool cross = (sq == 0 && dq == 2) || (sq == 1 && dq == 3) || (sq == 2 && dq == 0) || (sq == 3 && dq == 1);
        return cross ? 7 : 6;
    }
    case TOP_512: return (s.quad < 4) == (d.quad < 4) ? 7 : 6;
    default: return 6;
    }
}

RouteWord ChipManager::setRoute(int route_index, int group, int dest_port, int nibble) const
{
    RouteWord w;
    // Only an index past the end is logged, once per catalogue; a group of -1 from findRouteGroup
    // yields the empty word silently.
    if (group >= num_groups && !outsideLogged) {
        // TOP_512 with the PMU frames: destination quads 4-7 have no group.
        outsideLogged = true;
        rtLog().Trace("setRoute: group %d beyond the %d groups of topology %d, no route", RT_L1, group, num_groups,
                      int(topology));
    }
    // The limit of 14 leaves room for the end marker in nibble 15.
    if (group < 0 || group >= num_groups || route_index < 0 || route_index > 15 || nibble < 1 || nibble > 14)
        return w;
    w = ChipPathTbl[size_t(group)].ChipRt_table[route_index];
    // In TOP_64, group 5, slot 14, port 1 and nibble 5 give nibbles 1 to 6 as 7, 2, 2, 4, 1, F.
    // Only the copy w is changed; the catalogue's word stays a template for other ports.
    w.setRouteNibble(nibble, unsigned(dest_port));
    w.setRouteNibble(nibble + 1, 0xF);
    w.hop_count = nibble;
    return w;
}

// Returns the bare template, without the destination port or the end marker that setRoute adds.
uint64_t ChipManager::getRoute(int group, int index) const
{
    if (group < 0 || group >= num_groups || index < 0 || index > 15) return 0;
    return ChipPathTbl[size_t(group)].ChipRt_table[index].route;
}
