#ifndef CSPTABLES_H
#define CSPTABLES_H

// Layouts of the service-processor tables the CEC bring-up reads and
// writes: the valid flags of table 3 (MP_FLAGS) and the scratchpad of
// table 7. Both hold 32- and 16-bit words least significant byte first,
// the order every writer of these tables uses.

#include <cstddef>
#include <cstdint>

#include "DeviceDB.h"

// Table 3 from byte 32 on.
struct MP_Flags {
    static constexpr unsigned OFFSET = 32;  // table byte of FlagLIDvalid
    static constexpr size_t SIZE = 112;
    uint32_t FlagLIDvalid = 0;
    uint32_t RegsLIDvalid = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t RouteTblEntryValid[8] = {};
    uint32_t roomformoreSMAs[8] = {};
    uint32_t PathTblEntryValid[8] = {};

    // False, with `out` untouched, when fewer than SIZE bytes are given.
    static bool decode(const uint8_t* in, size_t n, MP_Flags& out);
};

// Table 7: one 8-byte entry per adapter chip.
struct CspScratchpad {
    static constexpr size_t ENTRY = 8;
    static constexpr size_t SIZE = 8 * ENTRY;

    // False, with `out` untouched, when fewer than SIZE bytes are given.
    static bool decode(const uint8_t* in, size_t n, SMAstate_t (&out)[8]);
    static void encode(const SMAstate_t (&in)[8], uint8_t (&out)[SIZE]);
    static SMAstate_t decodeEntry(const uint8_t* in);  // ENTRY bytes
    static void encodeEntry(const SMAstate_t& in, uint8_t* out);
};

#endif
