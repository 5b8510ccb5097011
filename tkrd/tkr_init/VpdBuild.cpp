// VPD records: assembled from the collections' replies, parsed, checked
// and written to the VPD store.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CspVpd.h"
#include "InitGlobals.h"
#include "InitLocs.h"
#include "InitLog.h"
#include "QjEventLog.h"
#include "vpdDB.h"

// Keeps VPD records for SMA, BPA and chassis locations in static maps, keyed by the location word,
// and fills them as replies come in. initVPD has to run first: it creates the record and sets how
// many replies to expect, and processData returns at once for a location without a count.
// processData picks a parser by location type and FRU id, stores the result, counts down and hands
// the record to writeVPD when the count runs out. The parsers return 0, -1 for absent data or -2
// for a checksum mismatch, and processData logs the last two as hardware errors. updateLocid and
// addRiserVPD change an existing record later and write it without waiting for a count.
std::map<uint32_t, smaVPD> buildVPD::smaMap;
std::map<uint32_t, bpaVPD> buildVPD::bpaMap;
std::map<uint32_t, chassisVPD> buildVPD::chassisMap;
// Replies still awaited per location. It counts replies, not distinct FRUs, so a repeated reply
// lowers it as well.
std::map<uint32_t, int> buildVPD::msgCount;

namespace {

// Builds a bit map of the record offsets that go into the selective checksum, eight offsets to a
// byte, lowest bit first. The ranges include both ends: offset 36 sets bit 4 of byte 4, so that
// byte becomes 0x1F. getPowerFru must test the bits in the same order.
constexpr std::array<uint8_t, 32> checksumMask()
{
    std::array<uint8_t, 32> m{};
    const int ranges[][2] = {{0, 36}, {101, 103}, {108, 131}, {156, 177}, {228, 229}};
    for (const auto& r : ranges)
        for (int i = r[0]; i <= r[1]; ++i) m[size_t(i / 8)] = uint8_t(m[size_t(i / 8)] | (1u << (i % 8)));
    return m;
}

// The parsers' last trace line: the checksum log carries it as its data.
std::string lastLine;

void traceLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so text beyond 511 characters is cut. Each call replaces lastLine;
// a parser that returns -2 must therefore trace the mismatch as its last line, or the error log
// would carry unrelated text.
void traceLine(const char* fmt, ...)
{
    char b[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    lastLine = b;
    traceit(lastLine);
}

const uint8_t* bytes(const char* d) { return reinterpret_cast<const uint8_t*>(d); }

// FRU location of a hardware error: kind fields over the collection location.
uint64_t fruLocation(loc_id_t loc, unsigned type, unsigned cageType, unsigned card, unsigned chip)
{
    // The first four fields are masked to four bits, but uid, frame, plane and network are not, so
    // uid has to fit in 8 bits, frame in 12 and plane in 1 to stay clear of their neighbours. The
    // low four bits stay zero. Type 3, cage type 2, card 1 and chip 0 give 0x23100 below the uid.
    return uint64_t(chip & 0xF) << 4 | uint64_t(card & 0xF) << 8 | uint64_t(type & 0xF) << 12 |
           uint64_t(cageType & 0xF) << 16 | uint64_t(loc.uid) << 20 | uint64_t(loc.frame) << 28 |
           uint64_t(loc.plane) << 40 | uint64_t(loc.network) << 41;
}

constexpr unsigned FRU_ADAPTER = 2, FRU_SWITCH = 3, FRU_RISER = 4;
constexpr unsigned CG_SWITCH = 0, CG_CEC = 1, CG_BPA = 2;

// First index is the side, second the unit. The X codes run downwards, so unit 0 is X3, while the
// V codes below run upwards.
const char* const bpdCodes[2][3] = {{"P1-X3", "P1-X2", "P1-X1"}, {"P2-X3", "P2-X2", "P2-X1"}};
const char* const bprCodes[2][3] = {{"P1-V1", "P1-V2", "P1-V3"}, {"P2-V1", "P2-V2", "P2-V3"}};

// Riser indexes start at 0 and the codes at 1: index 15 gives P1-C16.
std::string riserCode(int r) { return "P1-C" + std::to_string(r + 1); }

void setCode(fru_stanza& s, const std::string& code) { s.setYL(code.c_str(), int(code.size())); }

}  // namespace

const std::array<uint8_t, 32> seeprom_chk_sum_mask = checksumMask();

std::string buildVPD::timeStamp(time_t now)
{
    struct tm t {};
    localtime_r(&now, &t);
    char b[64];
    // With three-letter day and month names the text takes 25 characters plus the zone name. A
    // three-letter zone thus makes 28, which already selects the shorter 24-character form below.
    size_t n = std::strftime(b, sizeof b, "%a %b %d %T %Z %Y", &t);
    // The record keeps 28 bytes: a zone name that leaves no room for the
    // terminator goes, the date and the year stay.
    if (n == 0 || n >= 28) std::strftime(b, sizeof b, "%a %b %d %T %Y", &t);
    return b;
}

// Starts a collection round. An existing record for the location is replaced by an empty one, so
// anything gathered earlier is dropped. The key is the location as passed; updateLocid looks
// records up with network and plane zeroed, so they must be zero here too for it to find the
// record.
int buildVPD::initVPD(loc_id_t loc, int count)
{
    const uint32_t key = loc.word();
    msgCount[key] = count;
    if (loc.type == SMA) {
        smaVPD r;
        r.setLocid(loc);
        loc_id_t nbr;
        unsigned nport = 0;
        // Without a devDB entry the record keeps its default neighbour; updateLocid tries again
        // later.
        if (devDB.getNeighbor(loc, 0, nbr, nport) == 0) r.setNeighborid(nbr);
        smaMap[key] = r;
    } else if (loc.type == BPA) {
        bpaVPD r;
        r.setLocid(loc);
        bpaMap[key] = r;
    } else if (loc.type == CHASSIS) {
        chassisVPD r;
        r.setLocid(loc);
        for (int i = 0; i < chassisVPD::RISERS; ++i) initRiser(loc, i, r);
        chassisMap[key] = r;
    } else {
        tracef("%s: invalid type %d\n", "initVPD", int(loc.type));
    }
    return 0;
}

// Fills in the two neighbours and neighbour ports of riser slot r from devDB. Slots share chips in
// pairs: slots 4 and 5 both use chip 1, slot 4 with ports 2 and 3, slot 5 with ports 0 and 1.
void buildVPD::initRiser(loc_id_t loc, int r, chassisVPD& rec)
{
    static const unsigned chips[16] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};
    if (r < 0 || r >= chassisVPD::RISERS) return;
    // An odd slot carries ports 0 and 1 of its chip, an even one 2 and 3.
    const unsigned first = (r % 2 == 1) ? 0 : 2;
    for (unsigned k = 0; k < 2; ++k) {
        const unsigned port = first + k;
        // Rebuilt for each port because the retry below may change the type to ISB, and the second
        // port has to start from NSB again.
        loc_id_t chip = frameCage(loc.frame, loc.uid, NSB);
        chip.chip = chips[r];
        loc_id_t nbr;
        unsigned nport = 0;
        int rc = devDB.getNeighbor(chip, port, nbr, nport);
        // Only return code 4 leads to a second lookup with the same chip and port as an ISB; other
        // failures go straight to the trace.
        if (rc == 4) {
            chip.type = ISB;
            rc = devDB.getNeighbor(chip, port, nbr, nport);
        }
        if (rc != 0) {
            tracef("%s: neighbor loc_id: frame %d, cage %d, type %d, chip %d, port %d not in devDB\n", "initRiser",
                   int(chip.frame), int(chip.uid), int(chip.type), int(chip.chip), int(port));
            // Clearing both values makes a failed lookup overwrite what an earlier call stored, so
            // a refreshed record does not keep an old neighbour.
            nbr = loc_id_t();
            nport = 0;
        }
        if (k == 0) {
            rec.setNeighbor1(nbr, r);
            rec.setPort1(int(nport), r);
        } else {
            rec.setNeighbor2(nbr, r);
            rec.setPort2(int(nport), r);
        }
    }
}

int buildVPD::getMtms(const char* data, mtms& out)
{
    // A first byte of 0xFF marks absent data. The output is then left untouched, and the caller
    // stores it in its default state.
    if (bytes(data)[0] == 0xFF) {
        traceLine("%s: NO VPD available\n", "getMtms");
        return -1;
    }
    out.setTM(data, 8);
    out.setSE(data + 8, 7);
    return 0;
}

// Differs from getMtms in the serial offset: byte 8 separates the two fields here, so the serial
// number starts at 9 instead of 8.
int buildVPD::getCECMtms(const char* data, mtms& out)
{
    static const char* me = "getCECMtms";
    if (bytes(data)[0] == 0xFF) {
        traceLine("%s: NO VPD available\n", me);
        return -1;
    }
    out.setTM(data, 8);
    out.setSE(data + 9, 7);
    traceLine("%s: mtms tm %s, se %s\n", me, out.getTM().c_str(), out.getSE().c_str());
    return 0;
}

// Scans a 256-byte tagged record, so the caller must supply that many readable bytes. Tag 0x82
// holds the description, a 0x84 block right after it holds the keyword fields, and 0x79 is
// followed by the checksum. Bytes that match no tag are stepped over one at a time. Fields already
// read stay set when the checksum does not match.
int buildVPD::getSwitchFru(const char* data, fru_stanza& out)
{
    static const char* me = "getSwitchFru";
    const uint8_t* d = bytes(data);
    constexpr int N = 256;
    if (d[0] == 0xFF) {
        traceLine("%s: NO VPD available\n", me);
        return -1;
    }
    int result = 0;
    bool haveSum = false;
    uint8_t expect = 0;
    int i = 0;
    while (i < N) {
        if (d[i] == 0x82) {
            if (i + 1 >= N) break;
            const int n = d[i + 1];
            // The length is taken from the single byte after the tag and the byte after that is
            // skipped, so the text starts three bytes past the tag.
            const int text = i + 3;
            // A length that runs past the buffer ends the whole scan, which keeps the copy inside
            // the 256 bytes. The same holds for the 0x84 block below.
            if (text + n > N) break;
            out.setDS(data + text, n);
            int j = text + n;
            i = j;
            if (j < N && d[j] == 0x84) {
                // The sum ends at the first 'y' byte, even one inside a
                // value: kept as the format has it until a record shows
                // otherwise.
                unsigned sum = 0;
                for (int k = j; k < N && d[k] != 0x79; ++k) sum += d[k];
                // Two's complement of the low byte, so that sum and checksum together give 0
                // modulo 256. A sum of 0x1234 expects 0xCC; a low byte of 0 expects 0.
                expect = uint8_t(0x100 - (sum & 0xFF));
                haveSum = true;
                if (j + 1 >= N) break;
                const int m = d[j + 1];
                int k = j + 3;
                const int end = k + m;
                if (end > N) break;
                // Each entry is a two-letter keyword, a length byte and the value. PN with length
                // 7 takes 10 bytes. Unknown keywords are passed over by their length, and an entry
                // that would cross the end of the block stops the loop.
                while (k + 3 <= end) {
                    const char* kw = data + k;
                    const int len = d[k + 2];
                    const int value = k + 3;
                    if (value + len > end) break;
                    if (!std::memcmp(kw, "PN", 2)) out.setPN(data + value, len);
                    else if (!std::memcmp(kw, "EC", 2)) out.setEC(data + value, len);
                    else if (!std::memcmp(kw, "FN", 2)) out.setFN(data + value, len);
                    else if (!std::memcmp(kw, "SN", 2)) out.setSN(data + value, len);
                    else if (!std::memcmp(kw, "CC", 2)) out.setCC(data + value, len);
                    k = value + len;
                }
                // Scanning resumes where the keywords stopped, which after a complete block is
                // where the 0x79 tag is looked for.
                i = k;
            }
            continue;
        }
        if (d[i] == 0x79 && i + 1 < N) {
            // Nothing is compared until a 0x84 block has supplied an expected value. A mismatch is
            // remembered but does not stop the scan.
            if (haveSum && d[i + 1] != expect) {
                traceLine("%s: Invalid checksum = %x, expect checksum = %x\n", me, unsigned(d[i + 1]),
                          unsigned(expect));
                result = -2;
            }
            i += 2;
            continue;
        }
        ++i;
    }
    return result;
}

// Reads a fixed-layout 256-byte record. As in getSwitchFru, a checksum mismatch still fills the
// stanza, so -2 comes with usable output fields and -1 without.
int buildVPD::getPowerFru(const char* data, fru_stanza& out)
{
    static const char* me = "getPowerFru";
    const uint8_t* d = bytes(data);
    if (d[0] == 0xFF) {
        traceLine("%s: NO VPD available\n", me);
        return -1;
    }
    // High byte first. The sum of 254 bytes is at most 254 * 255 = 64770, which fits in 16 bits,
    // so the totals can be compared without cutting them down.
    const unsigned stored = (unsigned(d[254]) << 8) | d[255];
    unsigned long selected = 0, all = 0;
    for (int i = 0; i < 254; ++i) {
        all += d[i];
        if (seeprom_chk_sum_mask[size_t(i / 8)] & (1u << (i % 8))) selected += d[i];
    }
    int result = 0;
    // Either way of summing is accepted: over the masked offsets or over all 254 bytes. Only when
    // both differ is the record reported.
    if (selected != stored && all != stored) {
        traceLine("%s: Invalid checksum = %x, selected checksum = %lx, sum all checksum = %lx\n", me, stored,
                  selected, all);
        result = -2;
    }
    out.setCC(data + 1, 4);
    out.setPN(data + 5, 7);
    out.setEC(data + 12, 10);
    out.setSN(data + 22, 11);
    char fn[8];
    // This layout has no FN field of its own, so FN becomes the part number with a blank in front.
    // The buffer has no terminator; the length of 8 is passed instead.
    fn[0] = ' ';
    std::memcpy(fn + 1, data + 5, 7);
    out.setFN(fn, 8);
    return result;
}

// Takes one reply for a location. It returns 0 on every path, so parse failures show up only in
// the trace and the error log. The FRU id is interpreted per location type: 1 is the MTMS for both
// BPA and chassis.
int buildVPD::processData(loc_id_t loc, char* data, unsigned char fru, int side)
{
    static const char* me = "processData";
    const time_t now = std::time(nullptr);
    uint64_t fruLoc = fruLocation(loc, FRU_SWITCH, CG_SWITCH, 1, loc.chip);
    tracef("%s: fru loc id %.16llx\n", me, (unsigned long long)fruLoc);
    const uint32_t key = loc.word();
    auto cnt = msgCount.find(key);
    if (cnt == msgCount.end()) return 0;

    uint8_t component = 0;
    uint32_t noVpdId = 0, checksumId = 0;
    int parsed = 0;
    bool counted = false, firstOfBpa = false;
    // Any side other than 2 is treated as the first.
    const int s = side == 2 ? 1 : 0;

    if (loc.type == SMA) {
        auto rec = smaMap.find(key);
        if (rec == smaMap.end()) return 0;
        const unsigned chip = loc.chip;
        // Chips 0, 1, 4 and 5 are reported as card 1, the others as card 2.
        fruLoc = fruLocation(loc, FRU_ADAPTER, CG_CEC, (chip == 0 || chip == 1 || chip == 4 || chip == 5) ? 1 : 2,
                             chip);
        component = 0x30;
        noVpdId = 0xBB30F0F3;
        checksumId = 0xBB30F0F4;
        if (fru == CEC_MTMS_CODE) {
            mtms m;
            parsed = getCECMtms(data, m);
            // Stored whatever the parser returned, and counted below, so a missing or damaged
            // reply cannot hold back the write of the record.
            rec->second.setCECmtms(m);
            counted = true;
        } else if (fru == SMA_VPD_CODE) {
            fru_stanza f;
            parsed = getSwitchFru(data, f);
            rec->second.setSmafru(f);
            counted = true;
        }
    } else if (loc.type == BPA) {
        auto rec = bpaMap.find(key);
        if (rec == bpaMap.end()) return 0;
        bpaVPD& r = rec->second;
        fruLoc = fruLocation(loc, FRU_SWITCH, CG_BPA, 1, loc.chip);
        component = 0x70;
        noVpdId = 0xBB70F0F3;
        checksumId = 0xBB70F0F4;
        fru_stanza f;
        if (fru == 1) {
            mtms m;
            parsed = getMtms(data, m);
            r.setMtms(m);
            counted = firstOfBpa = true;
        } else if (VPDinit::isBPCfru(fru)) {
            parsed = getPowerFru(data, f);
            setCode(f, s ? "P2-X4" : "P1-X4");
            s ? r.setBpc2(f) : r.setBpc1(f);
            counted = true;
        } else if (VPDinit::isBPDfru(fru)) {
            // Maps ids 129 to 131 onto 0 to 2. The code table has three entries per side, so
            // isBPDfru must admit no other id; the same applies to isBPRfru with 136 to 138.
            const int i = fru - 129;
            parsed = getPowerFru(data, f);
            setCode(f, bpdCodes[s][i]);
            s ? r.setBpd2(f, i) : r.setBpd1(f, i);
            counted = true;
        } else if (VPDinit::isBPRfru(fru)) {
            const int i = fru - 136;
            parsed = getPowerFru(data, f);
            setCode(f, bprCodes[s][i]);
            s ? r.setBpr2(f, i) : r.setBpr1(f, i);
            counted = true;
        }
    } else if (loc.type == CHASSIS) {
        auto rec = chassisMap.find(key);
        if (rec == chassisMap.end()) return 0;
        chassisVPD& r = rec->second;
        component = 0x10;
        noVpdId = 0xBB10F0F3;
        checksumId = 0xBB10F0F4;
        fru_stanza f;
        if (fru == 1) {
            mtms m;
            parsed = getMtms(data, m);
            r.setSWmtms(m);
            counted = true;
        } else if (VPDinit::isSwitchBoardfru(fru)) {
            parsed = getSwitchFru(data, f);
            setCode(f, "P1");
            r.setSWfru(f);
            counted = true;
        } else if (VPDinit::isDCAfru(fru)) {
            // DCAs and risers replace the chassis component and log ids set above, so that an
            // error names the part and not the switch.
            component = 0x80;
            noVpdId = 0xBB80F0F3;
            checksumId = 0xBB80F0F4;
            parsed = getPowerFru(data, f);
            setCode(f, fru == 144 ? "E1" : "E2");
            fru == 144 ? r.setDca1(f) : r.setDca2(f);
            counted = true;
        } else if (VPDinit::isRiserfru(fru)) {
            const int i = fru - 160;
            // The riser index goes in as the card number, with chip fixed at 1; indexes 0 to 15
            // just fit the four-bit card field.
            fruLoc = fruLocation(loc, FRU_RISER, CG_SWITCH, unsigned(i), 1);
            component = 0x50;
            noVpdId = 0xBB50F0F3;
            checksumId = 0xBB50F0F4;
            parsed = getSwitchFru(data, f);
            setCode(f, riserCode(i));
            r.setRiser(f, i);
            counted = true;
        }
    } else {
        tracef("%s: unknown type %d\n", me, int(loc.type));
    }

    if (counted) {
        --cnt->second;
        // The BPA MTMS lowers the count but never triggers the write itself. If it brings the
        // count to 0, the next counted FRU reply goes below 0 and writes the record, which is why
        // the test is not for equality.
        if (cnt->second <= 0 && !firstOfBpa) {
            loc_id_t at = loc;
            // Only the copy gets network and plane; the maps are still searched with the key made
            // from the location as passed.
            if (loc.type == SMA || loc.type == CHASSIS) devDB.getNetworkPlane(at);
            const std::string ts = timeStamp(now);
            void* record = nullptr;
            if (loc.type == SMA) {
                smaVPD& r = smaMap[key];
                r.setLocid(at);
                r.setTimestamp(ts.c_str());
                record = &r;
                // Rearms the counter for the next round: 2 for an SMA, 6 for a BPA, 23 for a
                // chassis, whatever count initVPD was given. The record stays in the map, so later
                // replies overwrite it field by field.
                cnt->second = 2;
            } else if (loc.type == BPA) {
                bpaVPD& r = bpaMap[key];
                r.setLocid(at);
                r.setTimestamp(ts.c_str());
                tracef("%s: write to bpa table\n", me);
                record = &r;
                cnt->second = 6;
            } else {
                chassisVPD& r = chassisMap[key];
                r.setLocid(at);
                r.setTimestamp(ts.c_str());
                tracef("%s: write to switch table\n", me);
                record = &r;
                cnt->second = 23;
            }
            if (writeVPD != nullptr) writeVPD->putVPD(at, record);
        }
    }

    // Logging comes after counting and writing, and exceptions are caught, so a failing event log
    // neither loses the record nor reaches the caller.
    if (parsed == -1) {
        tracef("%s:Begin Log error for NO_VPD at line %d\n", me, __LINE__);
        try {
            // The log takes only the low 16 bits of the id: 0xBB30F0F3 is passed as 0xF0F3, and
            // the component tells the sources apart.
            QjSwtHWErrLog(component, uint16_t(noVpdId & 0xFFFF), 256, fruLoc, "no vpd available", nullptr, 0);
        } catch (...) {
            tracef("%s: got exception while doing the error log for NO VPD at f%d-%d, type %d\n", me, int(loc.frame),
                   int(loc.uid), int(loc.type));
        }
        tracef("%s:Finish Log error for NO_VPD at line %d\n", me, __LINE__);
    } else if (parsed == -2) {
        tracef("%s:Begin Log error for INVALID_CHECKSUM at line %d\n", me, __LINE__);
        try {
            QjSwtHWErrLog(component, uint16_t(checksumId & 0xFFFF), 256, fruLoc, "Checksum Invalid",
                          lastLine.data(), uint32_t(lastLine.size()));
        } catch (...) {
            tracef("%s: got exception while doing the error log for invalid VPD checksum at f%d-%d, type %d\n", me,
                   int(loc.frame), int(loc.uid), int(loc.type));
        }
        tracef("%s:Finish Log error for INVALID_CHECKSUM at line %d\n", me, __LINE__);
    }
    return 0;
}

// Brings a stored record up to date once devDB knows the network and plane of its location. BPA
// records are left alone, as processData stores them without a lookup.
int buildVPD::updateLocid(loc_id_t loc)
{
    if (loc.type == BPA) return 0;
    loc_id_t at = loc;
    devDB.getNetworkPlane(at);
    // Both values at zero are taken as not yet assigned, so there is nothing to update.
    if (at.network == 0 && at.plane == 0) return 0;
    loc_id_t base = loc;
    base.network = 0;
    base.plane = 0;
    const uint32_t key = base.word();
    if (loc.type == SMA) {
        auto rec = smaMap.find(key);
        // An unchanged location ends here, which spares the store a repeated write when this is
        // called again.
        if (rec == smaMap.end() || rec->second.getLocid() == at) return 0;
        loc_id_t nbr;
        unsigned nport = 0;
        // A failed lookup keeps the earlier SMA neighbour, whereas initRiser clears a riser's
        // neighbours.
        if (devDB.getNeighbor(loc, 0, nbr, nport) == 0) rec->second.setNeighborid(nbr);
        rec->second.setLocid(at);
        if (writeVPD != nullptr) writeVPD->putVPD(at, &rec->second);
    } else if (loc.type == CHASSIS) {
        auto rec = chassisMap.find(key);
        if (rec == chassisMap.end() || rec->second.getLocid() == at) return 0;
        rec->second.setLocid(at);
        for (int i = 0; i < chassisVPD::RISERS; ++i) initRiser(loc, i, rec->second);
        if (writeVPD != nullptr) writeVPD->putVPD(at, &rec->second);
    }
    return 0;
}

// Replaces one riser in an existing chassis record and writes the whole record at once. It leaves
// msgCount alone, so a collection round in progress still waits for the same number of replies.
int buildVPD::addRiserVPD(loc_id_t loc, char* data, unsigned char fru_id)
{
    if (!VPDinit::isRiserfru(fru_id)) {
        tracef("%s: unknown riser fru id %x\n", "addRiserVPD", unsigned(fru_id));
        return 0;
    }
    auto rec = chassisMap.find(loc.word());
    if (rec == chassisMap.end()) return 0;
    const int i = fru_id - 160;
    fru_stanza f;
    getSwitchFru(data, f);
    setCode(f, riserCode(i));
    initRiser(loc, i, rec->second);
    rec->second.setRiser(f, i);
    // The stored location is used for the write because it may already carry network and plane,
    // which the lookup location need not have.
    loc_id_t at = rec->second.getLocid();
    if (writeVPD != nullptr) writeVPD->putVPD(at, &rec->second);
    return 0;
}
