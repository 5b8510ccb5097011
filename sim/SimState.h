#ifndef PALSIM_SIMSTATE_H
#define PALSIM_SIMSTATE_H

// The run-time state of a simulated fabric: everything that changes while
// palsim runs, kept apart from the description (Fabric) it starts from.
// The server core owns one SimState and uses it under its lock; handlers
// and control commands reach it through PalSim::state().
//
// A model keeps its own run-time record under model<T>(name) (a CEC model
// its CEC states, the switch-chip model its register files), so adding a
// model adds no field here.

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Fabric.h"

namespace palsim {

struct BoardState {
    std::array<uint8_t, SCRATCH_SIZE> scratch{};
    uint8_t attnState = 0;
    std::map<std::string, uint8_t> leds;   // location code -> state
};

struct CspState {
    uint32_t eventNote = 0, eventMask = 0;   // EventNoteSettings
    std::map<uint32_t, uint32_t> tkrEvents;  // console ip -> registered note
    uint8_t iplDelay = 0;
};

class SimState {
public:
    explicit SimState(const Fabric& fabric);

    const Fabric& fabric() const { return fab; }

    bool vportUp(uint32_t vport) const { return downVports.count(vport) == 0; }
    void setVportUp(uint32_t vport, bool up);
    // The first BPA vport of the frame that is up (events of its DCAs come
    // from there), or 0.
    uint32_t bpaVportOfFrame(int frame) const;

    // Made on first use; the board or vport must be in the description.
    BoardState& board(int frame, int cage) { return boards[{frame, cage}]; }
    CspState& csp(uint32_t vport) { return csps[vport]; }

    RegOrder order;

    template <class T>
    T& model(const std::string& name)
    {
        std::any& a = models[name];
        if (!a.has_value()) a = T{};
        return std::any_cast<T&>(a);
    }
    // The same for a name that is a string literal: records are never
    // dropped, so where each type's record lives is kept, found by the
    // literal's address (the switch-chip model asks for several records on
    // every register read).
    template <class T>
    T& model(const char* literal)
    {
        const size_t slot = modelSlot<T>();
        if (slot < known.size() && known[slot].name == literal) return *static_cast<T*>(known[slot].record);
        T& record = model<T>(std::string(literal));
        if (slot >= known.size()) known.resize(slot + 1);
        known[slot] = {literal, &record};
        return record;
    }

    SimState(const SimState&) = delete;
    SimState& operator=(const SimState&) = delete;

private:
    static size_t nextModelSlot()
    {
        static std::atomic<size_t> next{0};
        return next++;
    }
    template <class T>
    static size_t modelSlot()
    {
        static const size_t slot = nextModelSlot();
        return slot;
    }
    struct Known {
        const char* name = nullptr;
        void* record = nullptr;
    };
    std::vector<Known> known;   // by modelSlot<T>()

    const Fabric& fab;
    std::set<uint32_t> downVports;
    std::map<std::pair<int, int>, BoardState> boards;
    std::map<uint32_t, CspState> csps;
    std::map<std::string, std::any> models;
};

}  // namespace palsim

#endif
