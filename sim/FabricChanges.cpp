// Cables pulled, plugged back or plugged elsewhere, and risers changed,
// while palsim runs; each change pushes the events the hardware raises for
// it.
#include "FabricChanges.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "CecModel.h"
#include "PalSim.h"
#include "SimInternal.h"
#include "SwitchModel.h"

namespace palsim {

namespace fabricchanges {

namespace {

struct Changes {
    // A port whose cable changed: what it leads to now (nullopt: nothing).
    std::map<PortEnd, std::optional<PortEnd>> far;
    // A pulled cable by the port it was pulled from: its other end and delay.
    std::map<PortEnd, std::pair<PortEnd, int>> pulled;
    std::map<PortEnd, int> delay;
    std::map<std::pair<int, int>, std::array<uint8_t, 16>> risers;
};

Changes& changes(SimState& st) { return st.model<Changes>("fabric-changes"); }

bool parseEnd(const std::string& text, PortEnd& e, std::string& err)
{
    try {
        e = fabricPortEnd(0, text);
    } catch (const std::exception&) {
        err = "error bad port '" + text + "'";
        return false;
    }
    if (e.adapter) {
        err = "error " + text + ": give the switch end of the cable";
        return false;
    }
    return true;
}

// The board event of one port: letter L (link up) or S (no signal), data
// the ports concerned per chip (bit 1 << port), twice.
std::string pushLink(PalSim& sim, const PortEnd& e, char letter)
{
    std::vector<uint8_t> bytes(16, 0);
    bytes[size_t(e.chip)] = uint8_t(1u << e.port);
    bytes[size_t(8 + e.chip)] = bytes[size_t(e.chip)];
    return sim.asyncEvent({"dca", "frame=" + std::to_string(e.frame), "cage=" + std::to_string(e.cage),
                           std::string("letter=") + letter, "data=" + hexText(bytes.data(), bytes.size())});
}

// What a chip raises besides the lost signal when a cable goes: the
// link-synchronisation error attention (row 6) of the port.
std::string pushLinkSyncError(PalSim& sim, const PortEnd& e)
{
    std::string r = switcherrors::command(
        sim, {"frame=" + std::to_string(e.frame), "cage=" + std::to_string(e.cage),
              "chip=" + std::to_string(e.chip), "rows=6:" + std::to_string(e.port)});
    return r.compare(0, 2, "ok") == 0 ? "ok" : r;
}

// An adapter that loses its cable: its service processor reports the
// link-sync failure of that MAC (recoverable, SMA_TKR_ERROR). A CEC whose
// service processor is not up reports nothing.
void pushAdapterLinkError(PalSim& sim, const PortEnd& e)
{
    const Cec* cec = sim.fabric().cecByName(e.cec);
    if (!cec || !cecmodel::present(cecmodel::run(sim.state(), *cec), e.chip)) return;
    const uint32_t sig = e.port == 0 ? 0x00D00007 : 0x00D00027;   // MAC 0 / MAC 1 "Link Sync Fail"
    sim.asyncEvent({"csp", "cec=" + e.cec, "alert=2", "event=4", "info=0x0F",
                    "smaid=" + std::to_string(0x70 + cecmodel::devNumber(e.chip)),
                    "prdchip=" + std::to_string(0x70 + cecmodel::devNumber(e.chip)),
                    "prdsig=" + std::to_string(sig)});
}

}  // namespace

const PortEnd* farEnd(SimState& st, const PortEnd& self)
{
    Changes& c = changes(st);
    auto it = c.far.find(self);
    if (it == c.far.end()) return st.fabric().farEnd(self);
    return it->second ? &*it->second : nullptr;
}

int cableDelay(SimState& st, const PortEnd& self)
{
    Changes& c = changes(st);
    auto it = c.delay.find(self);
    if (it != c.delay.end()) return it->second;
    const Cable* k = st.fabric().cableAt(self);
    return k ? k->delay : 0;
}

std::array<uint8_t, 16> riserBytes(SimState& st, const SwitchBoard& b)
{
    std::array<uint8_t, 16> r{};
    for (int i = 0; i < RISER_SLOTS; ++i) r[size_t(i)] = riserByte(st, b, i);
    return r;
}

uint8_t riserByte(SimState& st, const SwitchBoard& b, int slot)
{
    Changes& c = changes(st);
    auto it = c.risers.find({b.frame, b.cage});
    if (it != c.risers.end()) return slot >= 0 && slot < RISER_SLOTS ? it->second[size_t(slot)] : 0;
    uint8_t r = st.fabric().riserByte(b, slot);
    // A cable plugged into a port of an empty slot brings its riser along.
    if (r == 0x03)
        for (const auto& [end, to] : c.far)
            if (to && !end.adapter && end.frame == b.frame && end.cage == b.cage && end.port < 4 &&
                riserSlot(end.chip, end.port) == slot)
                return 0x80;
    return r;
}

// cable pull F/C/chip/port
// cable plug F/C/chip/port [at=F/C/chip/port]
std::string cableCommand(PalSim& sim, const std::vector<std::string>& args)
{
    const std::string usage = "error cable pull PORT | cable plug PORT [at=PORT]";
    if (args.size() < 2) return usage;
    Args a = parseArgs(args, 2);
    std::string err;
    PortEnd from;
    if (!parseEnd(args[1], from, err)) return err;
    SimState& st = sim.state();
    Changes& c = changes(st);
    if (args[0] == "pull") {
        if (!a.kv.empty() || !a.words.empty()) return usage;
        const PortEnd* f = farEnd(st, from);
        if (!f) return "error no cable plugged at " + from.text();
        const PortEnd other = *f;
        c.pulled[from] = {other, cableDelay(st, from)};
        c.far[from] = std::nullopt;
        c.far[other] = std::nullopt;
        std::string r = pushLink(sim, from, 'S');
        if (r.compare(0, 2, "ok") != 0) return r;
        if (!other.adapter) r = pushLink(sim, other, 'S');
        if (r.compare(0, 2, "ok") != 0) return r;
        r = pushLinkSyncError(sim, from);
        if (r.compare(0, 2, "ok") != 0) return r;
        if (!other.adapter)
            r = pushLinkSyncError(sim, other);
        else
            pushAdapterLinkError(sim, other);
        return r.compare(0, 2, "ok") != 0 ? r : "ok " + other.text();
    }
    if (args[0] == "plug") {
        if (!a.words.empty() || (a.kv.size() == 1 && !a.has("at")) || a.kv.size() > 1) return usage;
        // A cable the description draws as not plugged counts as pulled.
        if (!c.pulled.count(from) && !c.far.count(from))
            for (const Cable& k : sim.fabric().cables)
                if (k.missing && (k.a == from || k.b == from)) c.pulled[from] = {k.a == from ? k.b : k.a, k.delay};
        auto p = c.pulled.find(from);
        if (p == c.pulled.end()) return "error no cable was pulled at " + from.text();
        PortEnd to = from;
        if (a.has("at") && !parseEnd(a.kv["at"], to, err)) return err;
        if (!sim.fabric().switchAt(to.frame, to.cage)) return "error no switch board at " + to.text();
        if (farEnd(st, to)) return "error " + to.text() + " has a cable plugged";
        const PortEnd other = p->second.first;
        c.delay[to] = c.delay[other] = p->second.second;
        c.pulled.erase(p);
        c.far[to] = other;
        c.far[other] = to;
        std::string r = pushLink(sim, to, 'L');
        if (r.compare(0, 2, "ok") != 0) return r;
        if (!other.adapter) r = pushLink(sim, other, 'L');
        return r.compare(0, 2, "ok") != 0 ? r : "ok " + other.text();
    }
    return usage;
}

// riser frame=F cage=C slot=S id=X: the riser byte of slot S (1-16) now;
// pushes the riser event (letter R: the 16 bytes before, then after).
std::string riserCommand(PalSim& sim, const std::vector<std::string>& args)
{
    Args a = parseArgs(args, 0);
    long frame = 0, cage = 0, slot = 0, id = 0;
    if (!a.num("frame", frame, 1, 4095) || !a.num("cage", cage, 0, 255) || !a.num("slot", slot, 1, RISER_SLOTS) ||
        !a.num("id", id, 0, 255) || !a.words.empty())
        return "error riser frame=F cage=C slot=S id=X" + (a.error.empty() ? "" : " (" + a.error + ")");
    const SwitchBoard* b = sim.fabric().switchAt(int(frame), int(cage));
    if (!b) return "error no switch board in frame " + std::to_string(frame) + " cage " + std::to_string(cage);
    SimState& st = sim.state();
    const std::array<uint8_t, 16> before = riserBytes(st, *b);
    std::array<uint8_t, 16> after = before;
    after[size_t(slot - 1)] = uint8_t(id);
    changes(st).risers[{b->frame, b->cage}] = after;
    std::vector<uint8_t> data(before.begin(), before.end());
    data.insert(data.end(), after.begin(), after.end());
    return sim.asyncEvent({"dca", "frame=" + std::to_string(frame), "cage=" + std::to_string(cage), "letter=R",
                           "data=" + hexText(data.data(), data.size())});
}

}  // namespace fabricchanges

}  // namespace palsim
