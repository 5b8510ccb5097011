// powerwatch's records in the console's event log.
#include "logger.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "QjEventLog.h"
#include "debug_log.h"

namespace {
constexpr const char* kUnit = "logger";
}

// The top byte is 0x10 in each case. Bit 0x80 of byte 5 decides whether bytes 8 and 9 supply the
// low half; otherwise a fixed low half is used.
uint32_t power_refcode(const uint8_t* a, uint8_t cage_type, uint8_t bpa_location, unsigned cec_ctr)
{
    if (a[5] & 0x80) {
        // Type 0x30 with bytes 8 and 9 of 12 34 gives 0x101F1234; type 0 at location 0x0B gives
        // 0x101B1234.
        uint8_t x = cage_type == 0x30 ? 0x1F : cage_type == 0x10 ? 0x1C : cage_type == 0 ? uint8_t(0x10 | bpa_location) : 0x10;
        return (0x10u << 24) | (uint32_t(x) << 16) | (uint32_t(a[8]) << 8) | a[9];
    }
    if (cec_ctr) return 0x10118700u + (bpa_location == 0x0B ? 1 : 0);
    return (0x10u << 24) | (uint32_t(0x10 | bpa_location) << 16) | 0x0106;
}

uint32_t power_extension(const uint8_t* a)
{
    // power_location takes frame and cage back out of these positions, so the two must change
    // together.
    return (uint32_t(a[3]) << 24) | (uint32_t(a[4]) << 16) | (uint32_t(a[7]) << 8) | a[11];
}

uint64_t power_location(uint32_t E, uint32_t W, uint8_t cage_type)
{
    uint64_t frame = (E >> 16) & 0xFFF;
    uint64_t cage = (E >> 8) & 0xFF;
    uint64_t code = cage_type == 0x30 ? 0 : cage_type == 0x10 ? 1 : cage_type == 0 ? 2 : 3;
    uint64_t w47 = (W >> 4) & 0xF;
    uint64_t w811 = (cage_type == 0x30 && w47 == 0x4) ? (W >> 8) & 0xF : 0;
    // E 0x00120304 and W 0x101F0240 with type 0x30 give frame 0x012, cage 3, code 0, w47 4 and
    // w811 2, so V is 0x120304200.
    return (frame << 28) | (cage << 20) | (code << 16) | (w47 << 12) | (w811 << 8);
}

void build_power_record(uint32_t E, uint32_t W, uint8_t cage_type, const uint8_t* mtms, const uint8_t* ext,
                        size_t extlen, power_record* r)
{
    // log_error hands over all nine blocks at full length whatever nblocks says, so the unfilled
    // ones must be zero.
    std::memset(r, 0, sizeof *r);
    bool riser = ((W >> 4) & 0xF) == 0x4;
    switch (cage_type) {
    case 0: r->name = "Frame power"; r->refcode = 0x00; break;
    case 0x10: r->name = "CEC power"; r->refcode = 0x66; break;
    case 0x30:
        r->name = riser ? "Riser power" : "Switch power";
        r->refcode = riser ? 0x40 : 0x10;
        break;
    default: r->name = "Power fault"; r->refcode = 0x77; break;
    }
    // One byte below 0x20, or a null mtms, turns the text into N/A. The raw 15 bytes still go into
    // block 0 when mtms is given.
    bool printable = mtms != nullptr;
    for (int i = 0; printable && i < 15; ++i)
        if (mtms[i] < 0x20) printable = false;
    std::string text = "MTMS=";
    if (printable)
        text.append(reinterpret_cast<const char*>(mtms), 15);
    else
        text += "N/A";
    text += (cage_type == 0 || cage_type == 0x30) ? "\nserviceClass=S\n" : "\nserviceClass=SR\n";
    // The text has no terminator of its own; readers must go by primary_len.
    r->primary_len = uint32_t(text.size() < 112 ? text.size() : 112);
    std::memcpy(r->primary, text.data(), r->primary_len);

    uint8_t* b0 = r->blocks[0];
    if (mtms) std::memcpy(b0, mtms, 15);
    // Host order, as the service tools read it back on this console.
    std::memcpy(b0 + 16, &E, 4);
    std::memcpy(b0 + 20, &W, 4);
    b0[24] = cage_type;
    std::memcpy(b0 + 25, "UNUSED-", 7);
    // 96 bytes in block 0 and 8 further blocks of 128: 1120 bytes at most.
    if (!ext) extlen = 0;
    if (extlen > 96 + 8 * 128) extlen = 96 + 8 * 128;
    size_t first = extlen < 96 ? extlen : 96;
    if (first) std::memcpy(b0 + 32, ext, first);
    r->nblocks = 1;
    // With extlen 300, 96 bytes are already in block 0, 128 go to block 1 and the last 76 to block
    // 2, leaving nblocks at 3.
    for (size_t off = first; off < extlen; off += 128) {
        size_t n = extlen - off < 128 ? extlen - off : 128;
        std::memcpy(r->blocks[r->nblocks++], ext + off, n);
    }
}

void log_error(uint32_t E, uint32_t W, uint8_t cage_type, const uint8_t* mtms, const uint8_t* ext, size_t extlen)
{
    power_record r;
    build_power_record(E, W, cage_type, mtms, ext, extlen, &r);
    uint64_t V = power_location(E, W, cage_type);
    try {
        // The pointers lead into the local r, which outlives the constructor call. Block n goes
        // out under number 80 + n.
        QjHWErrLog rec(96, r.refcode, 256, W, V, r.name, r.primary, r.primary_len, r.nblocks,
                       128, 80, r.blocks[0], 128, 81, r.blocks[1], 128, 82, r.blocks[2], 128, 83, r.blocks[3],
                       128, 84, r.blocks[4], 128, 85, r.blocks[5], 128, 86, r.blocks[6], 128, 87, r.blocks[7],
                       128, 88, r.blocks[8]);
        (void)rec;
    } catch (int e) {
        DLOG("Caught exception %d when calling error logging", e);
    }
}

namespace {
// With n other than 4 the three-word form is sent and d is ignored, which is why log_cage_added
// can pass 0 for it.
void system_event(uint16_t id, const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d, int n)
{
    try {
        if (n == 4) {
            QjSystemEventLog rec(id, name, 4, 3, 4, &a, 3, 4, &b, 3, 4, &c, 3, 4, &d);
            (void)rec;
        } else {
            QjSystemEventLog rec(id, name, 3, 3, 4, &a, 3, 4, &b, 3, 4, &c);
            (void)rec;
        }
    } catch (int e) {
        DLOG("Caught exception %d when calling system event logging", e);
    }
}
}  // namespace

void log_cage_state(uint32_t new_state, uint32_t old_state, uint32_t cage, uint32_t frame)
{
    system_event(4011, "NewCageState", new_state, old_state, cage, frame, 4);
}

void log_cage_added(uint32_t cage, uint32_t frame, uint32_t state)
{
    system_event(4012, "NewCageAdded", cage, frame, state, 0, 3);
}
