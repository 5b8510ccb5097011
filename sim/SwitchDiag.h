#ifndef PALSIM_SWITCHDIAG_H
#define PALSIM_SWITCHDIAG_H

// What the switch chips show to the link diagnostics: a wrap plug on a port
// (the port times and receives the chip's own location id), a noisy link
// or a port that fails its self test (an error capture count rises while
// the port's test runs, register 0x11E), the capture registers cleared by
// the resets 0x40/0x41, and the adapters' link data verify (CSP 6/7/0x53).
// Functions run under the server's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "Fabric.h"
#include "SimState.h"

namespace palsim {

class PalSim;

namespace switchdiag {

// Broadcast on: the value register 0x44 reads before any write.
constexpr uint32_t BCAST_DEFAULT_44 = 0x03FF0000;

// The value a read of the chip returns, given what the model found.
uint32_t onRead(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value);
// True when a write of `addr` clears the error capture registers of the chip.
bool onWrite(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value);

// diag wrap|noisy|selftest|verify ...: see sim/README.md.
std::string command(PalSim& sim, const std::vector<std::string>& args);
void installVerifyHandler(PalSim& sim);

}  // namespace switchdiag

}  // namespace palsim

#endif
