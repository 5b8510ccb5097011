#ifndef PALSIM_BOARDPOWER_H
#define PALSIM_BOARDPOWER_H

// A switch board's power at run time: what the description's `power=`
// says until a console powers the board's cage off (BPA 0x84) or on
// (0x85). The chips, the links and the DCA's power status follow it.
// State: the model record "board-power". Under the server's lock.

#include "Fabric.h"
#include "SimState.h"

namespace palsim {
namespace boardpower {

bool on(SimState& st, const SwitchBoard& b);
void set(SimState& st, const SwitchBoard& b, bool powered);

}  // namespace boardpower
}  // namespace palsim

#endif
