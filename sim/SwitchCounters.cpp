/*
 * Computes counter values on demand from one stored sample number per chip. Only a read of 0x81
 * advances it, so the words read afterwards all belong to the same sample.
 */
#include "SwitchCounters.h"

#include <array>
#include <map>

namespace palsim {
namespace switchcounters {

namespace {

constexpr uint32_t FREE_HIGH = 0x81, FREE_LOW = 0x82, PORT_FIRST = 71, PORT_STEP = 6;

struct Samples {
    std::map<std::array<int, 3>, uint64_t> n;   // (frame, cage, chip) -> sample
};

}  // namespace

bool read(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t& value)
{
    const bool free = addr == FREE_HIGH || addr == FREE_LOW;
    // Each port uses four of its six addresses. For 85 the offset is 14: port 2, remainder 2, so
    // the blocked count's high word.
    if (!free && !(addr >= PORT_FIRST && addr < PORT_FIRST + 8 * PORT_STEP && (addr - PORT_FIRST) % PORT_STEP < 4))
        return false;
    uint64_t& n = st.model<Samples>("switch-counters").n[{b.frame, b.cage, chip}];
    uint64_t v;
    if (free) {
        // Advances before computing, so this read already shows the new sample.
        if (addr == FREE_HIGH) ++n;
        v = n * 1000000;
    } else {
        uint64_t p = (addr - PORT_FIRST) / PORT_STEP;
        bool sending = (addr - PORT_FIRST) % PORT_STEP < 2;
        v = sending ? n * 4096 * (p + 1) + uint64_t(chip) : n * (p + 1);
    }
    // The high word sits at the odd-numbered addresses of each pair.
    bool high = addr == FREE_HIGH || (addr != FREE_LOW && (addr - PORT_FIRST) % 2 == 0);
    value = high ? uint32_t(v >> 32) : uint32_t(v);
    return true;
}

}  // namespace switchcounters
}  // namespace palsim
