#ifndef INITDEFS_H
#define INITDEFS_H

// Result codes and small shared types of the initialisation controller and
// of the switch and service-processor bring-up it drives.

#include <cstdint>

#include "HwWire.h"

// Results of the INIT handlers. RC_DEVDB_ERROR from a handler means the
// device database refused an update: it ends the INIT loop and the daemon.
enum init_rc_t {
    RC_BAD_LOC = 1,
    RC_NO_DATA = 2,
    RC_DEVDB_ERROR = 3,
    RC_DEVDB_INCONSISTENT = 4,
    RC_NO_AVAIL_ID = 5,
    RC_NOT_FOUND = 6,
    RC_SMAS_EXIST = 7,
    RC_SMA_MSGS = 8,
    RC_DUPLICATE = 9,
    RC_BAD_EPID = 10,
    RC_BAD_POWER_STATUS = 11,
    RC_PACKET_ERROR = 12,
    RC_NO_ENABLE_UPDATES = 13,
    RC_DUPLICATE_ID = 14,
    RC_BAD_TOPO = 15,
    RC_TOPO_WAIT = 16,
    RC_NO_TOPO = 17,
};

enum init_state_t { DISCOVERY = 1, PROCESS_SMAS = 2, OPERATIONAL = 3 };

// The 64-bit location of the hardware-error records INIT writes: frame at
// bits 28-39, cage 20-27, qualifier nibble 16-19, kind byte 8-15, chip 4-7,
// port 0-3. Network and plane are not part of it.
inline uint64_t eventLocation(const loc_id_t& loc, unsigned qualifier, unsigned kind, unsigned port)
{
    return (uint64_t(loc.frame) << 28) | (uint64_t(loc.uid) << 20) | (uint64_t(qualifier & 0xF) << 16) |
           (uint64_t(kind & 0xFF) << 8) | (uint64_t(loc.chip) << 4) | uint64_t(port & 0xF);
}
// Kinds and qualifiers of the records above.
constexpr unsigned EVLOC_SWITCH_KIND = 0x31, EVLOC_SWITCH_QUAL = 0;
constexpr unsigned EVLOC_CEC_KIND = 0x21, EVLOC_CEC_QUAL = 1;

#endif
