#ifndef PALSIM_CEC_MODEL_H
#define PALSIM_CEC_MODEL_H

// The CEC model behind a service processor: the adapters' link information
// follows the cables of the description, so the daemon sees the same
// switch ports the switch-chip model reports for the adapters.

#include <cstdint>
#include <vector>

#include "Fabric.h"

namespace palsim {

class PalSim;

namespace cecmodel {

constexpr size_t LINK_RECORD = 72;

// The adapter's SCOM device number, and its bit in the present, functional
// and ready masks (counted from the most significant bit).
uint32_t devNumber(int chip);
uint32_t adapterBit(unsigned chip);

// One functional adapter's 72-byte link record.
std::vector<uint8_t> linkRecord(const Fabric& fab, const Cec& cec, const Adapter& a);

}  // namespace cecmodel

void installCecHandlers(PalSim& sim);

}  // namespace palsim

#endif
