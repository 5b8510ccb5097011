#ifndef PALSIM_FABRICCHANGES_H
#define PALSIM_FABRICCHANGES_H

// Run-time changes of the cabling and the risers (control commands `cable`
// and `riser`): what a port's cable leads to now and what a riser slot
// holds now, in place of the description. The switch-chip model reads
// through these, so its registers follow each change.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Fabric.h"
#include "SimState.h"

namespace palsim {

class PalSim;

namespace fabricchanges {

// The far end of the cable at `self`, or null when none is plugged there.
const PortEnd* farEnd(SimState& st, const PortEnd& self);
// The delay of the cable at `self` (0 when none).
int cableDelay(SimState& st, const PortEnd& self);
// The riser id bytes of a board now, and the byte of one slot (0-15).
std::array<uint8_t, 16> riserBytes(SimState& st, const SwitchBoard& b);
uint8_t riserByte(SimState& st, const SwitchBoard& b, int slot);

// cable pull|plug|move ..., riser ...: see sim/README.md.
std::string cableCommand(PalSim& sim, const std::vector<std::string>& args);
std::string riserCommand(PalSim& sim, const std::vector<std::string>& args);

}  // namespace fabricchanges

}  // namespace palsim

#endif
