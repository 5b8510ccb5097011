#ifndef PALSIM_ROUTE_WALK_H
#define PALSIM_ROUTE_WALK_H

// The route walker: source routes walked hop by hop through the fabric
// description (cables, the fixed on-board wiring), as the switch chips
// would forward a packet. It reads the description and the CECs' table
// contents, never anything of a console's own model.
//
// A route leaves its adapter by port 0 (port 1 when its last nibble is 1),
// takes at the k-th switch chip the port of nibble k, and must end, right
// before the 0xF nibble, in the destination adapter.

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace palsim {

class Fabric;
class PalSim;
class SimState;

namespace routewalk {

// An adapter: its CEC's frame and cage and its chip.
struct AdapterAt {
    int frame = 0, cage = 0, chip = 0;
    bool operator<(const AdapterAt& o) const;
    bool operator==(const AdapterAt& o) const { return frame == o.frame && cage == o.cage && chip == o.chip; }
    std::string text() const;  // "F-C:chip"
};

enum class Outcome { Delivered, Looping, Uncabled, Down, Wrong };

// Walks one route from src; `dest` is where it must end. With `now`, the
// cables follow the run-time changes (pulled, plugged elsewhere).
Outcome walk(const Fabric& fab, const AdapterAt& src, uint64_t route, const AdapterAt& dest,
             SimState* now = nullptr);

// Counts per source adapter.
struct Tally {
    unsigned delivered = 0, looping = 0, uncabled = 0, down = 0, wrong = 0;
    // Routes to endpoint ids no adapter holds (switch ports without an
    // adapter): not walked, not wrong.
    unsigned unpopulated = 0;
    // Destinations none of whose walked alternatives delivers (preferred walks).
    unsigned unreached = 0;
    void add(Outcome o);
    unsigned total() const { return delivered + looping + uncabled + down + wrong; }
};

// "ok" followed by one " F-C:chip delivered=N looping=N uncabled=N down=N
// wrong=N unpopulated=N" per source adapter, in adapter order (with " unreached=N" when
// `withUnreached`); "error ..." otherwise.
std::string report(const std::map<AdapterAt, Tally>& tallies, bool withUnreached = false);

// The control command "query routes [cec=NAME] [table=5|0x8005]
// [preferred=1] [file=PATH]": from a file of words, or from the route tables
// the CECs hold (their destinations found through the CECs' scratchpad
// entries; by default the adapters' own tables 0x8005/0x8006, the ones
// they route by, table=5 the flash tables 5/6); with preferred=1 only the alternatives whose bit is set in the
// path word of the CEC's path table (6 or 0x8006) are walked, as the adapter
// picks them.
std::string query(PalSim& sim, const std::vector<std::string>& args);

// Reads a file of words: "SRC DEST 0xWORD" per line (adapters as F-C:chip;
// '#' starts a comment). False with a message naming the line.
using Words = std::vector<std::pair<std::pair<AdapterAt, AdapterAt>, uint64_t>>;
bool readWordFile(const std::string& path, Words& out, std::string& error);
bool parseWords(std::istream& in, Words& out, std::string& error);

}  // namespace routewalk

}  // namespace palsim

#endif
