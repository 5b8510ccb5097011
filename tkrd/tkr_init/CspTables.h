#ifndef CSPTABLES_H
#define CSPTABLES_H

// Layouts of the service-processor tables the CEC bring-up reads and
// writes: the valid flags of table 3 (MP_FLAGS) and the scratchpad of
// table 7. Both hold 32- and 16-bit words least significant byte first,
// the order every writer of these tables uses.

#include <cstddef>
#include <cstdint>

#include "DeviceDB.h"

// Table ids and the open and close flags of the table requests.
namespace csptable {
constexpr unsigned MP_FLAGS = 3;
constexpr unsigned INIT_TABLE = 4;
constexpr unsigned SCRATCHPAD = 7;
constexpr unsigned UCODE = 8;
constexpr unsigned char OPEN_CLEAR = 193;  // the opened region is zeroed first
constexpr unsigned char OPEN_KEEP = 129;   // what is not written keeps its contents
constexpr unsigned char COMMIT = 1;        // close: what was written takes effect
constexpr unsigned char END_READ = 128;    // close after reads
constexpr unsigned char CLOSE_DONE = 8;    // user1 of the close that ends a write sequence
constexpr unsigned char TAKEOVER = 2;      // user1 of the takeover reads
constexpr unsigned char UNCOUNTED = 16;    // user1 of requests whose replies INIT drops
}  // namespace csptable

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
