/*
 * Overrides of board power live in the simulation state by frame and cage, and a board without one
 * reads as its own powered flag.
 */
#include "BoardPower.h"

#include <map>
#include <utility>

namespace palsim {
namespace boardpower {

namespace {

struct Powers {
    std::map<std::pair<int, int>, bool> set;   // (frame, cage) -> on
};

}  // namespace

bool on(SimState& st, const SwitchBoard& b)
{
    const auto& m = st.model<Powers>("board-power").set;
    auto it = m.find({b.frame, b.cage});
    return it == m.end() ? b.powered : it->second;
}

void set(SimState& st, const SwitchBoard& b, bool powered)
{
    // A repeated set replaces the earlier entry; b.powered itself stays unchanged.
    st.model<Powers>("board-power").set[{b.frame, b.cage}] = powered;
}

}  // namespace boardpower
}  // namespace palsim
