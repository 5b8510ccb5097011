#ifndef FRM_ENV_LOGGER_H
#define FRM_ENV_LOGGER_H

// powerwatch's calls into the event log: power errors as hardware error
// records, cage changes as system events. An exception of the event log is
// logged and swallowed.

#include <cstddef>
#include <cstdint>

// The refcode word W of a BPA asynch, from its bytes and the BPA's record
// values (cage type of the failing cage, bpa_location, CEC count).
uint32_t power_refcode(const uint8_t* asynch, uint8_t cage_type, uint8_t bpa_location, unsigned cec_ctr);
// The extension word E: frame high, frame low, cage, error class.
uint32_t power_extension(const uint8_t* asynch);
// The 64-bit location value V of an error.
uint64_t power_location(uint32_t E, uint32_t W, uint8_t cage_type);

struct power_record {
    const char* name;
    uint16_t refcode;
    char primary[112];
    uint32_t primary_len;
    uint8_t blocks[9][128];
    int nblocks;
};
// Builds what log_error passes to the event log (used by log_error and tests).
void build_power_record(uint32_t E, uint32_t W, uint8_t cage_type, const uint8_t* mtms, const uint8_t* ext,
                        size_t extlen, power_record* r);

void log_error(uint32_t E, uint32_t W, uint8_t cage_type, const uint8_t* mtms, const uint8_t* ext, size_t extlen);
// Events 4011 "NewCageState" and 4012 "NewCageAdded".
void log_cage_state(uint32_t new_state, uint32_t old_state, uint32_t cage, uint32_t frame);
void log_cage_added(uint32_t cage, uint32_t frame, uint32_t state);

#endif
