#ifndef PALSIM_FRAMEBPC_H
#define PALSIM_FRAMEBPC_H

// The BPC commands of the frame tools, answered by the frame model for the
// BPA vports that the fabric file gives a frame side; other vports keep the
// handlers they had (`fallback`, by command byte).

#include <map>
#include <string>
#include <vector>

#include "FrameModel.h"
#include "PalSim.h"

namespace palsim {

void installFrameBpcHandlers(PalSim& sim, const std::map<uint8_t, Handler>& fallback);
// The "frame ..." control commands (sim/README.md).
std::string frameCommand(PalSim& sim, const std::vector<std::string>& args);

}  // namespace palsim

#endif
