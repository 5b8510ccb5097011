/*
 * Turns a topology into a short list of multicast register values keyed by chip level, then
 * assembles from it the values for one switch board. generateMltEntries fills mlt_entry from fixed
 * rows and has to run before getMltEntry, which finds an empty list otherwise and appends nothing.
 * The level is the link between the two: chipLevel names it for a board and chip, and the entry
 * with the same level supplies the value.
 */
#include "RtMlt.h"

#include "RouteLog.h"

MltGeneration::MltGeneration(Topology_t t) : topology(t) {}

MltGeneration::~MltGeneration()
{
    for (MltEntry* e : mlt_entry) delete e;
}

// Appends to mlt_entry without emptying it, so a second call would add the same rows again. An
// unsupported topology leaves n at 0 and adds nothing.
void MltGeneration::generateMltEntries()
{
    struct Row {
        int level;
        uint32_t value;
    };
    static const Row k16[] = {{1, 0x8000FF80}, {2, 0x80000878}};
    static const Row k32[] = {{1, 0x8000FF80}, {2, 0x8010FC78}};
    static const Row k48[] = {{1, 0x8000FF80}, {2, 0x8010FD78}};
    static const Row k64[] = {{1, 0x8000FF80}, {2, 0x8010F780}, {3, 0x801F0000}};
    static const Row k128[] = {{1, 0x8000FF80}, {2, 0x8010F780}, {3, 0x801F8F80}};
    static const Row k256[] = {{1, 0x8000FF80}, {21, 0x8010F500}, {22, 0x8010F280}, {31, 0x8010AF80},
                               {32, 0x80000FD0}};
    static const Row k512[] = {{11, 0x80008F80}, {12, 0x80004F80}, {13, 0x80002F80}, {14, 0x80001F80},
                               {21, 0x8010FC00}, {22, 0x8010F900}, {23, 0x8010FA00}, {24, 0x8010F880},
                               {31, 0x8010FF80}, {32, 0x80000FF8}};
    rtLog().Trace("generateMltEntries - entry. topology=%d", RT_L3, int(topology));
    const Row* rows = nullptr;
    size_t n = 0;
    // The row count is passed by hand and has to match the array: a larger one reads past its end,
    // a smaller one drops levels.
    auto use = [&](const Row* r, size_t k) { rows = r; n = k; };
    switch (topology) {
    case TOP_16: use(k16, 2); break;
    case TOP_32: use(k32, 2); break;
    case TOP_48: use(k48, 2); break;
    case TOP_64: use(k64, 3); break;
    case TOP_128: use(k128, 3); break;
    case TOP_256: use(k256, 5); break;
    case TOP_512: use(k512, 10); break;
    default: rtLog().Trace("generateMltEntries - ERROR. Bad topology", RT_L1); break;
    }
    for (size_t i = 0; i < n; ++i) {
        MltEntry* e = new MltEntry;
        e->level = rows[i].level;
        e->reg_value = rows[i].value;
        mlt_entry.push_back(e);
    }
    rtLog().Trace("generateMltEntries - return. vector mlt_entry size=%d", RT_L3, int(mlt_entry.size()));
}

int MltGeneration::chipLevel(Topology_t t, unsigned short swt, int chip)
{
    const bool low = chip < 4;
    switch (t) {
    case TOP_16: case TOP_32: case TOP_48: return low ? 2 : 1;
    case TOP_64: return swt <= 2 ? 3 : (low ? 2 : 1);
    case TOP_128: return swt <= 4 ? 3 : (low ? 2 : 1);
    case TOP_256:
        // Odd boards give chips 0-3 level 31, even boards chips 4-7. Board 3 chip 1 is odd and
        // low, so 31; board 4 chip 1 gives 32.
        if (swt <= 8) return (swt % 2 == 1) == low ? 31 : 32;
        if (swt <= 24) {
            if (!low) return 1;
            return (swt <= 12 || (swt >= 17 && swt <= 20)) ? 21 : 22;
        }
        return low ? 0 : 1;
    case TOP_512:
        if (swt <= 16) {
            // Odd boards: chip 3 is the one level-32 chip; even boards chip 4.
            if (swt % 2 == 1) return chip == 3 ? 32 : 31;
            return chip == 4 ? 32 : 31;
        }
        if (swt <= 48) {
            if (low) {
                if (swt <= 32) return swt % 2 == 1 ? 21 : 22;
                return swt % 2 == 1 ? 23 : 24;
            }
            // Neighbouring boards share a level and the cycle repeats every eight boards: 17 and
            // 18 give 11, 23 gives 14, 25 gives 11 again.
            return 11 + ((swt - 17) / 2) % 4;
        }
        return 0;
    default: return 0;
    }
}

void MltGeneration::getMltEntry(unsigned short swt, std::vector<unsigned int>& mlt)
{
    rtLog().Trace("getMltEntry - entry: swt=%d", RT_L3, swt);
    switch (topology) {
    case TOP_16: case TOP_32: case TOP_48: case TOP_64: case TOP_128: case TOP_256: case TOP_512: break;
    default:
        rtLog().Trace("getMltEntry - ERROR.Unsupported topology: %d", RT_L1, int(topology));
        return;
    }
    for (int c = 0; c < 8; ++c) {
        int lv = chipLevel(topology, swt, c);
        // A skipped chip leaves no gap, so a position in mlt equals the chip number only when all
        // eight chips have a value. Board 25 of TOP_256 yields four values, for chips 4-7.
        if (lv == 0) continue;
        for (const MltEntry* e : mlt_entry)
            if (e->level == lv) {
                mlt.push_back(e->reg_value);
                break;
            }
    }
    rtLog().Trace("getMltEntry - return. vector mlt size=%d", RT_L3, int(mlt.size()));
}
