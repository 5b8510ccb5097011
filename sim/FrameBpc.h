#ifndef PALSIM_FRAMEBPC_H
#define PALSIM_FRAMEBPC_H

// The BPC commands of the frame tools, answered by the frame model of the
// BPA vports that have a frame side; other vports keep the handlers they
// had (`fallback`, by command byte).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrameModel.h"
#include "PalSim.h"

namespace palsim {

void installFrameBpcHandlers(PalSim& sim, const std::map<uint8_t, Handler>& fallback);
// The frame model of a server (made by installFrameBpcHandlers).
std::shared_ptr<FrameModel> frameModel(PalSim& sim);
// The "frame ..." control commands (sim/README.md).
std::string frameCommand(PalSim& sim, const std::vector<std::string>& args);

}  // namespace palsim

#endif
