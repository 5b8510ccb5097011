/*
 * Turns a hardware position into a location code, a text that begins with "U" and names the
 * enclosure, then the slot and jack. createLocCode reads the frame's type-model from the store,
 * then hands switch types to switchCode and adapters to adapterCode; a bare frame and cage get the
 * enclosure part alone. Numeric codes go through cageTranslation, which opens the store a second
 * time while createLocCode still holds its own reader.
 */
#include "LocCode.h"

#include <memory>

#include "Tagsift.h"
#include "vpdDB.h"

const int chip_riser_map[CHIPS_PER_BOARD] = {8, 4, 12, 0, 14, 2, 10, 6};

namespace {

// Indexed by logical cage: logical 2 is physical cage 5 and logical 0 is cage 18. Cages 1, 5, 9
// and 13 appear twice, so the table cannot be inverted.
const int cagesA2K[] = {18, 9, 5, 1, 13, 1, 5, 9, 13, 19};
// 5310-B5M: logical 0-31.
const int cagesB5M[32] = {-1, 1,  1,  5,  6,  9,  10, 13, 14, 19, 20, 23, 24, 27, 28, 31,
                               32, 1,  -1, 5,  -1, 9,  -1, 13, -1, 19, -1, 23, -1, 27, -1, 3};

std::unique_ptr<vpdDB> openReader()
{
    // The constructor reports failure by throwing an int. Left as it is, tagsiftMain would take
    // that int for an unreachable server and return 4 instead of 3.
    try {
        return std::make_unique<vpdDB>(1);
    } catch (int) {
        throw TagsiftExit{3};
    }
}

struct FrameMtms {
    std::string tm, se;
};

FrameMtms frameMtms(vpdDB& db, unsigned frame)
{
    bpaVPD bpa;
    // A frame without a record gives two empty strings, which match no type-model in physicalCage
    // and so lead to cage -1.
    if (db.getBPAvpd(frame, 255, bpa) != 0)
        return {};
    return {bpa.frame_mtms.getTM().substr(0, 8), bpa.frame_mtms.getSE().substr(0, 7)};
}

std::string numericEnclosure(unsigned frame, unsigned uid)
{
    int physical = -1;
    cageTranslation(static_cast<int>(frame), static_cast<int>(uid), physical);
    return std::to_string(frame) + "." + std::to_string(physical);
}

std::string switchCode(vpdDB& db, loc_id_t locid, int port, int format)
{
    chassisVPD sw;
    std::string tm, se;
    if (db.getSwitchvpd(locid.frame, locid.uid, sw) == 0) {
        tm = sw.sw_mtms.getTM().substr(0, 8);
        se = sw.sw_mtms.getSE().substr(0, 7);
    }
    if (locid.frame == 0 && locid.uid == 0)
        return "";
    // Chips beyond a board's eight have no riser: no riser number is printed.
    int riser = locid.chip < CHIPS_PER_BOARD ? chip_riser_map[locid.chip] : -1;
    // Stays 0 for a port outside 0-3, which riseritoa prints as nothing after "-T".
    int jack = 0;
    switch (port) {
    case 0: jack = 1; break;
    case 1: jack = 2; break;
    // Chip 1 on port 2: the map gives 4, the second port pair makes it 5, and the code ends in
    // "-C6-T1". The sign test keeps an unknown chip at -1; raised to 0 it would print as riser 1.
    case 2: jack = 1; riser += riser >= 0 ? 1 : 0; break;
    case 3: jack = 2; riser += riser >= 0 ? 1 : 0; break;
    default: break;
    }
    std::string enclosure;
    if (format == LOC_NUMERIC)
        enclosure = numericEnclosure(locid.frame, locid.uid);
    else if (format == LOC_TYPEMODEL)
        enclosure = typeModelWithDot(tm) + "." + se;
    return "U" + enclosure + "-P1-C" + riseritoa(riser + 1) + "-T" + riseritoa(jack);
}

std::string adapterCode(vpdDB& db, loc_id_t locid, int format, const std::string& frameTM)
{
    std::list<smaVPD> smas;
    std::string tm, se;
    if (db.getSMAvpd(locid.frame, locid.uid, 1, smas) == 0 && !smas.empty()) {
        tm = smas.front().cec_mtms.getTM().substr(0, 8);
        se = smas.front().cec_mtms.getSE().substr(0, 7);
    }
    std::string enclosure;
    if (format == LOC_NUMERIC)
        enclosure = numericEnclosure(locid.frame, locid.uid);
    else if (format == LOC_TYPEMODEL)
        enclosure = tm + "." + se;
    std::string slot;
    switch (locid.chip) {
    case 0: case 1: case 4: case 5: slot = "1"; break;
    case 2: case 3: case 6: case 7: slot = "4"; break;
    default: break;
    }
    std::string position;
    if (frameTM == "5310-A2K") {
        // Chip 5 in such a frame ends in "-H1-Q2".
        static const char* const pos[8] = {"3", "4", "3", "4", "1", "2", "1", "2"};
        if (locid.chip < 8)
            position = pos[locid.chip];
    } else if (frameTM == "5310-B5M") {
        if (locid.chip == 0)
            position = "1";
        else if (locid.chip == 1)
            position = "2";
    }
    return "U" + enclosure + "-P1-H" + slot + "-Q" + position;
}

}  // namespace

std::string riseritoa(int num)
{
    if (num < 1 || num > 16)
        return "";
    return std::to_string(num);
}

std::string typeModelWithDot(const std::string& tm)
{
    std::string t = tm;
    if (t.size() >= 5)
        t[4] = '.';
    return t;
}

int physicalCage(const std::string& frameTypeModel, int logicalcage)
{
    if (frameTypeModel == "5310-A2K") {
        if (logicalcage >= 0 && logicalcage < 10)
            return cagesA2K[logicalcage];
    } else if (frameTypeModel == "5310-B5M") {
        if (logicalcage >= 0 && logicalcage < 32)
            return cagesB5M[logicalcage];
    }
    return -1;
}

int cageTranslation(int frame, int logicalcage, int& physicalcage)
{
    // Set before the store is opened, so the caller's variable is defined even when openReader
    // throws.
    physicalcage = -1;
    auto db = openReader();
    FrameMtms fm = frameMtms(*db, static_cast<unsigned>(frame));
    physicalcage = physicalCage(fm.tm, logicalcage);
    return 0;
}

std::string createLocCode(loc_id_t locid, int port, int format)
{
    auto db = openReader();
    FrameMtms fm = frameMtms(*db, locid.frame);
    switch (locid.type) {
    case NSB:
    case ISB:
        return switchCode(*db, locid, port, format);
    case SMA:
        return adapterCode(*db, locid, format, fm.tm);
    default:
        break;
    }
    // Frame and cage: only the physical query with -f and -c alone asks.
    if (opts.frame == -1 || opts.cage == -1 || opts.chip != -1 || opts.devtype != -1 || port != -1)
        return "error";
    if (format != LOC_NUMERIC)
        return "";
    return "U" + numericEnclosure(locid.frame, locid.uid);
}
