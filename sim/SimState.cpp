/*
 * Tracks which vports are down; one never marked down counts as up.
 */
#include "SimState.h"

namespace palsim {

// Keeps a reference to the fabric, which must outlive this object, but its own copy of the order.
SimState::SimState(const Fabric& fabric) : order(fabric.order), fab(fabric) {}

void SimState::setVportUp(uint32_t vport, bool up)
{
    if (up) downVports.erase(vport);
    else downVports.insert(vport);
}

uint32_t SimState::bpaVportOfFrame(int frame) const
{
    for (const auto& b : fab.bpas)
        if (b.frame == frame && vportUp(b.vport)) return b.vport;
    return 0;
}

}  // namespace palsim
