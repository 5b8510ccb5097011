#ifndef PALSIM_SWITCHMODEL_H
#define PALSIM_SWITCHMODEL_H

// The switch-chip model: what the chips, risers and DCA of a switch board
// show, derived from the fabric description (cables, the fixed on-board
// wiring, the fault keywords `riser` and `chip`, the board's power) and
// from what consoles wrote. A register read gives, in this order, the last
// value written (by a console or `reg set`), a `reg` preset of the
// description, or the value the model derives:
//   0x0B-0x0E receiver states of the port pairs (operational when the far
//             end is there and alive, timing when the cable leads to a dead
//             end, nothing when no cable is plugged);
//   0x9C      far-end port numbers, one nibble per port (a dead far end
//             shows what it announced last);
//   0x94-0x9B the far end's location id: the far chip's own 0x34, or the
//             adapter form (cage in bits 8-11, type 1) for an adapter;
//   0x34      own location id (frame, cage, chip, board type);
//   0x36      BIST signature 0xD1C4F2EF;  0x30 diagnostics status;
//   0x84+p    cable delay in bits 17-23;  0xB0+2p VL free count 0x20.
// Functions run under the server's lock (handlers, control commands).

#include <cstdint>
#include <string>
#include <vector>

#include "Fabric.h"
#include "SimState.h"

namespace palsim {

class PalSim;

constexpr uint32_t CHIP_BIST_GOOD = 0xD1C4F2EF;
constexpr uint32_t RISER_BIST_GOOD = 0x28279BE6;
constexpr uint32_t VL_FREE_COUNT = 0x20;

namespace switchmodel {

uint32_t read(SimState& st, const SwitchBoard& b, int chip, uint32_t addr);
void write(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value);
// Every register a console (or `reg set`) wrote on the chip: "0xAA=0xVVVVVVVV ...".
std::string written(SimState& st, const SwitchBoard& b, int chip);

// Power status byte, power-on progress byte and interface level.
uint8_t powerStatus(SimState& st, const SwitchBoard& b);
uint8_t porProgress(SimState& st, const SwitchBoard& b);
// Word 1 of the BIST of riser slot 0-15; the I2C registers of the slot.
uint32_t riserBist(const SwitchBoard& b, int slot);
void riserI2c(const Fabric& f, const SwitchBoard& b, int slot, uint16_t& reg1, uint16_t& reg2);

}  // namespace switchmodel

// Switch-chip error attentions (SwitchErrors.cpp): the error capture
// registers a chip shows after an attention, and the control command that
// raises attentions.
namespace switcherrors {

// FEC 0x03 and SEC 0x04-0x0A as the last attentions left them (0 after a
// reset); `addr` must be one of them.
bool isCapture(uint32_t addr);
uint32_t captured(SimState& st, const SwitchBoard& b, int chip, uint32_t addr);
// A write of the receiver, sender or chip error reset (0x40-0x42) clears
// the chip's captures.
void written(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value);
// The control command "swerr" (sim/README.md).
std::string command(PalSim& sim, const std::vector<std::string>& args);

}  // namespace switcherrors

}  // namespace palsim

#endif
