#ifndef CSPMPREGS_H
#define CSPMPREGS_H

// Builder of a CEC's adapter init table (service-processor table 4): per
// adapter its physical id, its two location-id registers and the cleared
// broadcast registers. Records are kept in host order; tableBytes() gives
// the big-endian form the service processor keeps.

#include <cstdint>
#include <vector>

#include "HwWire.h"
#include "MP_Regs_Cmd.h"

class MP_Regs {
public:
    static constexpr unsigned RECORDS_PER_ADAPTER = 7;
    // Where chip c's records start in the service processor's table.
    static constexpr unsigned adapterOffset(unsigned chip) { return 32 + chip * RECORDS_PER_ADAPTER * 32; }
    // Ask the endpoint map for the adapter's own endpoint id.
    static constexpr unsigned short EPID_FROM_MAP = 0xFFFE;

    MP_Regs(loc_id_t cec, unsigned int todType, unsigned int todId, unsigned int slots);
    // Room for the records the builder was made for; the table size in
    // bytes, 0 when no storage could be had.
    unsigned int getTblStorage();
    // Appends the seven records of one adapter; returns 7. partner_ep is
    // not used.
    int createAdapterConfigEntries(unsigned int chip, unsigned short epid, unsigned short partner_ep);
    // Traces the first n records.
    void printAdapterInitEntries(unsigned int n) const;
    // The records as the table holds them (32 bytes each, big-endian).
    std::vector<uint8_t> tableBytes() const;

    loc_id_t locid;
    unsigned int todType = 0;
    unsigned int todId = 0;
    unsigned int slots = 0;
    // Adapter c is present when bit 15 - c is set.
    unsigned short sma_present_mask = 0;
    std::vector<MP_Regs_Cmd_t> cmds;
};

#endif
