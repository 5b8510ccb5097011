/*
 * Overlays link faults set by an operator on what the switch chips report, and answers the
 * adapters' link data verify. The command fills port sets and return codes in one model held by
 * the simulation state. switchmodel::read passes the value it found through onRead, which alters
 * it from those sets, and switchmodel::write calls onWrite to drop the counts that reads have
 * built up.
 */
#include "SwitchDiag.h"

#include <map>
#include <set>

#include "CecModel.h"
#include "PalSim.h"
#include "SimInternal.h"
#include "SwitchModel.h"

namespace palsim {
namespace switchdiag {

namespace {

using ChipKey = std::array<int, 3>;   // frame, cage, chip

struct DiagModel {
    std::set<PortEnd> wrapped, noisy, failing;
    std::map<std::array<int, 4>, uint32_t> rises;   // frame, cage, chip, addr
    std::map<std::pair<std::string, int>, uint32_t> verifyRc;   // cec, adapter chip
};

DiagModel& model(SimState& st) { return st.model<DiagModel>("switch-diag"); }

// The port whose test runs on the chip, or -1.
int testedPort(SimState& st, const SwitchBoard& b, int chip)
{
    // This read comes back through onRead, which returns 0x11E unchanged, so the recursion ends
    // there.
    const uint32_t ctl = switchmodel::read(st, b, chip, 0x11E);
    if ((ctl & 0x00800000) == 0) return -1;
    // Port 0 is the top bit, so 0x40800000 gives port 1; with several port bits set the lowest
    // port wins.
    for (int p = 0; p < 8; ++p)
        if (ctl & (0x80000000u >> p)) return p;
    return -1;
}

}  // namespace

uint32_t onRead(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value)
{
    DiagModel& m = model(st);
    auto end = [&](int port) { return PortEnd::onSwitch(b.frame, b.cage, chip, port); };
    if (addr >= 0x0B && addr <= 0x0E) {
        // Each register holds two ports, the even one in the upper half: 0x0C covers ports 2 and
        // 3, whose operational bits are 0x800000 and 0x80.
        for (int p = int(addr - 0x0B) * 2, k = 0; k < 2; ++k, ++p)
            if (m.wrapped.count(end(p))) value |= (p & 1) ? 0x80u : 0x800000u;
        return value;
    }
    if (addr >= 0x94 && addr <= 0x9B) {
        if (m.wrapped.count(end(int(addr - 0x94)))) return switchmodel::read(st, b, chip, 0x34);
        return value;
    }
    if (addr >= 0x04 && addr <= 0x0A) {
        // A noisy link counts in 0x06, a failing self test in 0x07, while
        // the port's test runs.
        const int p = testedPort(st, b, chip);
        // Reading has a side effect: each matching read during the test adds one, so successive
        // polls see the count rise.
        uint32_t& n = m.rises[{b.frame, b.cage, chip, int(addr)}];
        if (p >= 0 && ((addr == 0x06 && m.noisy.count(end(p))) ||
                       (addr == 0x07 && m.failing.count(end(p)))))
            ++n;
        // The count stays added after the test ends, until a reset erases it.
        return value + n;
    }
    return value;
}

bool onWrite(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t)
{
    // The result also makes switchmodel::write forget values written to 0x03-0x0A. The written
    // value is ignored, so writing zero resets too.
    if (addr != 0x40 && addr != 0x41) return false;
    auto& r = model(st).rises;
    for (auto it = r.begin(); it != r.end();)
        if (it->first[0] == b.frame && it->first[1] == b.cage && it->first[2] == chip)
            it = r.erase(it);
        else
            ++it;
    return true;
}

std::string command(PalSim& sim, const std::vector<std::string>& args)
{
    const std::string usage =
        "error diag wrap PORT in|out | diag noisy PORT on|off | diag selftest PORT fail|pass | diag verify "
        "CEC:CHIP rc=N";
    if (args.size() < 2) return usage;
    DiagModel& m = model(sim.state());
    if (args[0] == "verify") {
        Args a = parseArgs(args, 2);
        const std::string& t = args[1];
        const size_t colon = t.find(':');
        long rc = 0;
        if (colon == std::string::npos || !a.num("rc", rc, 0, 0xFFFFFFFFL)) return usage;
        const int chip = std::atoi(t.c_str() + colon + 1);
        if (!sim.fabric().cecByName(t.substr(0, colon)) || chip < 0 || chip > 7) return "error no adapter " + t;
        // Setting rc=0 restores the default answer, because a missing entry also yields 0.
        m.verifyRc[{t.substr(0, colon), chip}] = uint32_t(rc);
        return "ok";
    }
    if (args.size() != 3) return usage;
    PortEnd e;
    try {
        // A malformed port name throws; it is turned into an error reply here.
        e = fabricPortEnd(0, args[1]);
    } catch (const std::exception&) {
        return "error bad port '" + args[1] + "'";
    }
    if (e.adapter || !sim.fabric().switchAt(e.frame, e.cage)) return "error " + args[1] + " is no switch port";
    std::set<PortEnd>* set = args[0] == "wrap" ? &m.wrapped : args[0] == "noisy" ? &m.noisy
                             : args[0] == "selftest"                          ? &m.failing
                                                                              : nullptr;
    if (!set) return usage;
    const std::string& v = args[2];
    // The words are shared by the three keywords, so "wrap PORT on" works like "in". Repeating a
    // setting changes nothing.
    if (v == "in" || v == "on" || v == "fail")
        set->insert(e);
    else if (v == "out" || v == "off" || v == "pass")
        set->erase(e);
    else
        return usage;
    return "ok";
}

namespace {

// The adapter's link data verify: the request's fields echoed, the count as
// times executed, and the adapter's return code (0 unless set).
bool verifyLinkData(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(CSP_HEAD + 88, 0);
    // Bytes a short request lacks stay zero from the resize.
    for (size_t i = CSP_HEAD; i < 64 && i < rq.payload.size(); ++i) r[i] = rq.payload[i];
    const size_t d = CSP_HEAD;
    if (rq.payload.size() >= 24) std::copy(rq.payload.begin() + 20, rq.payload.begin() + 24, r.begin() + long(d + 56));
    uint32_t rc = 0;
    if (rq.cec && rq.payload.size() >= 16) {
        const int chip = cecmodel::chipOfDev(wire::get32be(&rq.payload[12]));
        // Uses find so that a query adds no entry to the table.
        auto it = model(sim.state()).verifyRc.find({rq.cec->name, chip});
        if (it != model(sim.state()).verifyRc.end()) rc = it->second;
    }
    // The return code fills the last four of the 88 bytes after the head.
    wire::put32be(&r[d + 84], rc);
    return true;
}

}  // namespace

void installVerifyHandler(PalSim& sim) { sim.onCsp(6, 7, 0x53, verifyLinkData); }

}  // namespace switchdiag
}  // namespace palsim
