#ifndef CSPMPREGS_H
#define CSPMPREGS_H

// Builder of a CEC's adapter init table (service-processor table 4).

#include <vector>

#include "HwWire.h"
#include "MP_Regs_Cmd.h"

class MP_Regs {
public:
    MP_Regs(loc_id_t cec, unsigned int todType, unsigned int todId, unsigned int slots);
    // The table size in bytes, 0 when no storage could be had.
    unsigned int getTblStorage() const;

    loc_id_t locid;
    unsigned int todType = 0;
    unsigned int todId = 0;
    std::vector<MP_Regs_Cmd_t> cmds;
};

#endif
