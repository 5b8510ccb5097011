/*
 * Checks source routes by following them through the fabric description and counting how each
 * ends, per source adapter. query takes its routes either from a text file, read through
 * readWordFile and parseWords, or from the route tables of the CECs. Each route goes to walk,
 * which calls hop once per cable or on-board link until an adapter is reached or the route fails.
 * The outcome goes into a Tally, and report turns the tallies into the reply text. query passes
 * the simulator's run-time state along, so pulled or moved cables count.
 */
#include "RouteWalk.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "CecModel.h"
#include "Fabric.h"
#include "FabricChanges.h"
#include "PalSim.h"
#include "SimInternal.h"

namespace palsim {

namespace routewalk {

// Orders by frame, then cage, then chip. The tallies map is keyed by this, so it also fixes the
// order of the adapters in the report.
bool AdapterAt::operator<(const AdapterAt& o) const
{
    if (frame != o.frame) return frame < o.frame;
    if (cage != o.cage) return cage < o.cage;
    return chip < o.chip;
}

std::string AdapterAt::text() const
{
    return std::to_string(frame) + "-" + std::to_string(cage) + ":" + std::to_string(chip);
}

// Counts walked routes only. unpopulated and unreached have no Outcome, and query increments them
// itself.
void Tally::add(Outcome o)
{
    switch (o) {
    case Outcome::Delivered: ++delivered; break;
    case Outcome::Looping: ++looping; break;
    case Outcome::Uncabled: ++uncabled; break;
    case Outcome::Down: ++down; break;
    case Outcome::Wrong: ++wrong; break;
    }
}

namespace {

// Nibble 0 is the most significant: k = 0 shifts by 60, k = 15 by 0. k must stay within 0-15, or
// the shift count leaves the range of a 64-bit word.
unsigned nibble(uint64_t route, int k) { return unsigned(route >> (60 - 4 * k)) & 0xF; }

const Cec* cecAt(const Fabric& fab, int frame, int cage)
{
    for (const Cec& c : fab.cecs)
        if (c.frame == frame && c.cage == cage) return &c;
    return nullptr;
}

// Where a packet leaving `from` arrives: the far end of the cable (as the
// cabling is now, when `now` is given), or the fixed on-board neighbour of
// ports 4-7. Null with the outcome.
bool hop(const Fabric& fab, SimState* now, const PortEnd& from, PortEnd& to, Outcome& fail)
{
    // Only switch chips have on-board links, so an adapter's port goes to the cable lookup
    // whatever its number.
    if (!from.adapter && from.port >= 4) {
        const SwitchBoard* b = fab.switchAt(from.frame, from.cage);
        if (!b) {
            fail = Outcome::Uncabled;
            return false;
        }
        // chip a (0-3) port 4+k <-> chip 4+k port 4+a
        to = from;
        // Chip 1 port 6 leads to chip 6 port 5, and from there the second form of each line gives
        // chip 1 port 6 again, so the link works the same in both directions.
        to.chip = from.chip < 4 ? from.port : from.port - 4;
        to.port = from.chip < 4 ? from.chip + 4 : from.chip;
        // A board with fewer chips has nothing at the far end of some on-board ports: with 4
        // chips, every port 4-7 of chips 0-3 ends here.
        if (to.chip >= b->chips) {
            fail = Outcome::Uncabled;
            return false;
        }
        return true;
    }
    if (const PortEnd* f = now ? fabricchanges::farEnd(*now, from) : fab.farEnd(from)) {
        to = *f;
        return true;
    }
    // A cable drawn but not plugged is a down link.
    bool drawn = false;
    for (const Cable& c : fab.cables)
        if (c.a == from || c.b == from) drawn = true;
    fail = drawn ? Outcome::Down : Outcome::Uncabled;
    return false;
}

}  // namespace

// Nibble 0 is not consulted. For 0x025F000000000000 the packet leaves the adapter by port 0, the
// first chip by port 2 and the second by port 5, and nibble 3 is the 0xF that must coincide with
// arrival at dest.
Outcome walk(const Fabric& fab, const AdapterAt& src, uint64_t route, const AdapterAt& dest, SimState* now)
{
    const Cec* cec = cecAt(fab, src.frame, src.cage);
    if (!cec) return Outcome::Uncabled;
    PortEnd at;
    at.adapter = true;
    at.cec = cec->name;
    at.chip = src.chip;
    // The last nibble selects the adapter port: 1 means port 1, and every other value, 0xF
    // included, means port 0.
    at.port = nibble(route, 15) == 1 ? 1 : 0;
    PortEnd next;
    Outcome fail = Outcome::Uncabled;
    if (!hop(fab, now, at, next, fail)) return fail;
    // Holds the text of each chip and exit port used so far. The entry port plays no part, since
    // it is overwritten with the exit port before the insert.
    std::set<std::string> seen;
    for (int k = 1; k <= 15; ++k) {
        if (next.adapter) {
            // Arrived at an adapter: the route must end right here.
            if (nibble(route, k) != 0xF) return Outcome::Wrong;
            const Cec* c = fab.cecByName(next.cec);
            AdapterAt got{c ? c->frame : 0, c ? c->cage : 0, next.chip};
            return got == dest ? Outcome::Delivered : Outcome::Wrong;
        }
        unsigned p = nibble(route, k);
        // The adapter case above has already returned, so an end mark seen here leaves the packet
        // on a switch chip.
        if (p == 0xF) return Outcome::Wrong;  // ends inside the fabric
        // A chip has ports 0-7, so nibbles 8 to 0xE lead nowhere.
        if (p > 7) return Outcome::Uncabled;
        PortEnd out = next;
        out.port = int(p);
        // The same chip left by the same port twice goes round for ever.
        if (!seen.insert(out.text()).second) return Outcome::Looping;
        if (!hop(fab, now, out, next, fail)) return fail;
    }
    // Nibbles 1-15 were all used as ports without an end being recognised.
    return Outcome::Looping;
}

// With no tallies the reply is a bare "ok".
std::string report(const std::map<AdapterAt, Tally>& tallies, bool withUnreached)
{
    std::string r = "ok";
    for (const auto& [a, t] : tallies) {
        char b[160];
        std::snprintf(b, sizeof b, " %s delivered=%u looping=%u uncabled=%u down=%u wrong=%u unpopulated=%u",
                      a.text().c_str(), t.delivered, t.looping, t.uncabled, t.down, t.wrong, t.unpopulated);
        r += b;
        if (withUnreached) r += " unreached=" + std::to_string(t.unreached);
    }
    return r;
}

namespace {

bool parseAdapter(const std::string& s, AdapterAt& a)
{
    int f, c, ch;
    char tail;
    // The extra %c catches trailing text: "1-2:3" converts three items, while "1-2:3x" converts
    // four and is refused.
    if (std::sscanf(s.c_str(), "%d-%d:%d%c", &f, &c, &ch, &tail) != 3) return false;
    if (f < 0 || f > 4095 || c < 0 || c > 255 || ch < 0 || ch > 7) return false;
    a = AdapterAt{f, c, ch};
    return true;
}

uint64_t be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool readWordFile(const std::string& path, Words& out, std::string& error)
{
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    return parseWords(f, out, error);
}

// Appends to `out` without clearing it, and stops at the first bad line, so on failure the entries
// of the lines before it are still there.
bool parseWords(std::istream& f, Words& out, std::string& error)
{
    std::string line;
    int no = 0;
    while (std::getline(f, line)) {
        ++no;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream is(line);
        std::string s, d, w, extra;
        // Blank and comment-only lines are skipped but still counted, which keeps the line numbers
        // in the messages right.
        if (!(is >> s)) continue;
        AdapterAt src, dst;
        char* end = nullptr;
        if (!(is >> d >> w) || (is >> extra) || !parseAdapter(s, src) || !parseAdapter(d, dst)) {
            error = "line " + std::to_string(no) + ": want SRC DEST WORD";
            return false;
        }
        // strtoull reports overflow only through errno and does not reset it on success, so a
        // stale ERANGE would reject a good word.
        errno = 0;
        unsigned long long v = std::strtoull(w.c_str(), &end, 16);
        // strtoull accepts a minus sign and wraps the value round, hence the separate test for
        // '-'.
        if (w.empty() || *end || errno == ERANGE || w[0] == '-') {
            error = "line " + std::to_string(no) + ": bad word '" + w + "'";
            return false;
        }
        out.push_back({{src, dst}, uint64_t(v)});
    }
    return true;
}

std::string query(PalSim& sim, const std::vector<std::string>& args)
{
    Args a = parseArgs(args, 0);
    if (!a.words.empty()) return "error query routes [cec=NAME] [table=5|0x8005] [preferred=1] [file=PATH]";
    const Fabric& fab = sim.fabric();
    std::map<AdapterAt, Tally> tallies;
    if (a.has("file")) {
        Words words;
        std::string err;
        if (!readWordFile(a.kv["file"], words, err)) return "error " + err;
        for (const auto& [sd, w] : words) tallies[sd.first].add(walk(fab, sd.first, w, sd.second, &sim.state()));
        return report(tallies);
    }
    // By default what the adapters route by: their own tables.
    long table = a.opt("table", 0x8005, 5, 0x8005);
    if (table != 5 && table != 0x8005) return "error table is 5 or 0x8005";
    const bool preferred = a.opt("preferred", 0, 0, 1) == 1;
    const Cec* only = nullptr;
    if (a.has("cec")) {
        only = fab.cecByName(a.kv["cec"]);
        if (!only) return "error no cec " + a.kv["cec"];
    }
    // Endpoint ids from the scratchpad entries the CECs hold: network and
    // id to adapter.
    std::map<std::pair<int, int>, AdapterAt> byId;
    std::map<AdapterAt, int> networkOf;
    // Every CEC is read here even when cec= is given: that option limits the sources, and their
    // routes may end in any CEC.
    for (const Cec& c : fab.cecs) {
        cecmodel::CecRun& r = cecmodel::run(sim.state(), c);
        const cecmodel::Table& t = cecmodel::table(r, c, 7);
        for (int chip = 0; chip < 8 && size_t(chip * 8 + 8) <= t.data.size(); ++chip) {
            const uint8_t* e = t.data.data() + chip * 8;
            // The id is stored low byte first, unlike the big-endian route words. Byte 4 is the
            // network, and an entry with byte 5 zero is skipped.
            int epid = e[2] | (e[3] << 8);
            if (!e[5]) continue;
            AdapterAt at{c.frame, c.cage, chip};
            // The network is part of the key, so equal ids on two networks stay apart. If a pair
            // occurs twice, the later entry wins.
            byId[{e[4], epid}] = at;
            networkOf[at] = e[4];
        }
    }
    for (const Cec& c : fab.cecs) {
        if (only && only != &c) continue;
        cecmodel::CecRun& r = cecmodel::run(sim.state(), c);
        const cecmodel::Table& t = cecmodel::table(r, c, uint32_t(table));
        const cecmodel::Table& paths = cecmodel::table(r, c, table == 5 ? 6u : 0x8006u);
        for (const Adapter& ad : c.adapters) {
            AdapterAt src{c.frame, c.cage, ad.chip};
            auto net = networkOf.find(src);
            // Each chip owns 0x8000 bytes: four alternatives of 1024 words of 8 bytes. Chip 1,
            // alternative 2, id 3 is at 0x8000 + 0x4000 + 0x18 = 0xC018.
            size_t base = size_t(ad.chip) * 0x8000;
            for (int id = 0; id < 1024; ++id) {
                // Path word: control byte 0x2X, bit 3 of X route 0 ... bit 0 route 3.
                const size_t poff = size_t(ad.chip) * 0x2000 + size_t(id) * 8;
                // A path word beyond the end of the table counts as no preferred alternative.
                const unsigned pref = poff + 8 <= paths.data.size() ? paths.data[poff] & 0xF : 0;
                // A source without a scratchpad entry has no known network, so none of its
                // destinations resolve and its routes count as unpopulated.
                auto d = net == networkOf.end() ? byId.end() : byId.find({net->second, id});
                bool routed = false, reached = false;
                for (int alt = 0; alt < 4; ++alt) {
                    size_t off = base + size_t(alt) * 8192 + size_t(id) * 8;
                    if (off + 8 > t.data.size()) continue;
                    uint64_t w = be64(t.data.data() + off);
                    // Empty entries and the no-hop word are no routes.
                    if (w == 0 || w == 0x0F00000000000000ULL) continue;
                    // Set ahead of the preferred filter, so a destination that has routes but none
                    // preferred still counts as unreached.
                    routed = true;
                    // A control byte of 0x2A has X = 1010 in binary, which selects alternatives 0
                    // and 2.
                    if (preferred && !(pref & (8u >> alt))) continue;
                    if (d == byId.end()) {
                        ++tallies[src].unpopulated;
                        continue;
                    }
                    const Outcome o = walk(fab, src, w, d->second, &sim.state());
                    reached = reached || o == Outcome::Delivered;
                    tallies[src].add(o);
                }
                if (preferred && routed && !reached && d != byId.end()) ++tallies[src].unreached;
            }
        }
    }
    return report(tallies, preferred);
}

}  // namespace routewalk

}  // namespace palsim
