#ifndef PALSIM_SWITCHCOUNTERS_H
#define PALSIM_SWITCHCOUNTERS_H

// The traffic counters of the switch chips, which the statistics monitor
// samples: the free-running counter (0x81 high word, 0x82 low word) and per
// port p (0-7) the sending data count (71 + 6p high, 72 + 6p low) and the
// blocked-out-of-token count (73 + 6p, 74 + 6p). A read of 0x81 starts the
// chip's next sample n (1, 2, ...); until the next one the chip shows
//   free-running   n × 1000000
//   sending        n × 4096 × (p + 1) + chip
//   blocked        n × (p + 1)
// so that every sample differs from the one before and a test can tell a
// count's chip, port and sample. State: the model record "switch-counters".

#include <cstdint>

#include "Fabric.h"
#include "SimState.h"

namespace palsim {
namespace switchcounters {

// True, with the register's value, for a counter register.
bool read(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t& value);

}  // namespace switchcounters
}  // namespace palsim

#endif
