#include "SwitchModel.h"
#include "BoardPower.h"
#include "SwitchCounters.h"

#include <cstdio>

#include "CecModel.h"
#include "FabricChanges.h"
#include "SwitchDiag.h"

namespace palsim {

namespace {

// What a console wrote, per (frame, cage, chip, addr).
struct ChipRegs {
    std::map<std::array<uint32_t, 4>, uint32_t> written;
};

ChipRegs& regsOf(SimState& st) { return st.model<ChipRegs>("switch-chips"); }

std::array<uint32_t, 4> key(const SwitchBoard& b, int chip, uint32_t addr)
{
    return {uint32_t(b.frame), uint32_t(b.cage), uint32_t(chip), addr};
}

uint32_t locWord(int frame, int cage, int chip, int type)
{
    return uint32_t(chip & 0xF) | (uint32_t(cage & 0xFF) << 4) | (uint32_t(frame & 0xFFF) << 12) |
           (uint32_t(type & 0xF) << 24);
}

enum class RiserKind { Empty, Wrap, Cabled, Error };

RiserKind riserKind(uint8_t id)
{
    int low = id & 3, high = id & 0xE0;
    if (low == 3) return high == 0 ? RiserKind::Empty : high == 0x80 || high == 0xA0 ? RiserKind::Wrap : RiserKind::Error;
    return high == 0x80 ? RiserKind::Cabled : RiserKind::Error;
}

// What a port sees at the end of its link.
struct Link {
    enum Kind { None, Dead, Switch, Adapter, Wrap } kind = None;
    const SwitchBoard* far = nullptr;   // Switch
    const Cec* cec = nullptr;           // Adapter
    int farChip = 0, farPort = 0;
    int delay = 0;
};

// A switch port's cabled end counts only if its own riser slot holds a
// cabled riser and the board and chip are there and powered.
bool switchEndAlive(SimState& st, const SwitchBoard& b, int chip, int port)
{
    if (!boardpower::on(st, b) || chip >= b.chips) return false;
    if (port >= 4) return true;
    return riserKind(fabricchanges::riserByte(st, b, riserSlot(chip, port))) == RiserKind::Cabled;
}

Link linkOf(SimState& st, const SwitchBoard& b, int chip, int port)
{
    const Fabric& f = st.fabric();
    Link l;
    if (port >= 4) {
        // fixed on-board wiring: chip a (0-3) port 4+k <-> chip 4+k port 4+a
        int fc = chip < 4 ? port : port - 4;
        int fp = chip < 4 ? chip + 4 : chip;
        if (fc >= b.chips) return l;
        l.kind = Link::Switch;
        l.far = &b;
        l.farChip = fc;
        l.farPort = fp;
        l.delay = 1;
        return l;
    }
    RiserKind rk = riserKind(fabricchanges::riserByte(st, b, riserSlot(chip, port)));
    if (rk == RiserKind::Wrap) {
        l.kind = Link::Wrap;
        l.far = &b;
        l.farChip = chip;
        l.farPort = port;
        return l;
    }
    if (rk != RiserKind::Cabled) return l;
    PortEnd self = PortEnd::onSwitch(b.frame, b.cage, chip, port);
    const PortEnd* e = fabricchanges::farEnd(st, self);
    if (!e) return l;
    l.delay = fabricchanges::cableDelay(st, self);
    l.kind = Link::Dead;
    l.farChip = e->chip;
    l.farPort = e->port;
    // A dead far end still shows in the neighbour registers what it
    // announced before it went (the chips keep the last value received).
    if (e->adapter) {
        l.cec = f.cecByName(e->cec);
        // An adapter the CEC does not have yet leaves its cable timing.
        for (const auto& a : l.cec->adapters)
            if (a.chip == e->chip && a.functional && cecmodel::present(cecmodel::run(st, *l.cec), a.chip))
                l.kind = Link::Adapter;
        return l;
    }
    l.far = f.switchAt(e->frame, e->cage);
    if (switchEndAlive(st, *l.far, e->chip, e->port)) l.kind = Link::Switch;
    return l;
}

// The 16 bits of one port in its pair register: operational bit 7, timing
// bits 8-14.
uint32_t rcvrBits(SimState& st, const SwitchBoard& b, int chip, int port)
{
    switch (linkOf(st, b, chip, port).kind) {
    case Link::Switch:
    case Link::Adapter:
    case Link::Wrap: return 0x0080;
    case Link::Dead: return 0x7F00;
    default: return 0;
    }
}

uint32_t derived(SimState& st, const SwitchBoard& b, int chip, uint32_t addr)
{
    const ChipDesc& cd = b.chip[size_t(chip)];
    if (addr >= 0x0B && addr <= 0x0E) {
        int p = int(addr - 0x0B) * 2;
        return (rcvrBits(st, b, chip, p) << 16) | rcvrBits(st, b, chip, p + 1);
    }
    if (addr == 0x34) return cd.locid ? *cd.locid : locWord(b.frame, b.cage, chip, b.type);
    if (addr == 0x36) return cd.bist ? *cd.bist : CHIP_BIST_GOOD;
    if (addr == 0x30) return cd.diag;
    if (addr == 0x9C) {
        uint32_t v = 0;
        for (int p = 0; p < 8; ++p) {
            Link l = linkOf(st, b, chip, p);
            if (l.kind != Link::None) v |= uint32_t(l.farPort & 0xF) << (28 - 4 * p);
        }
        return v;
    }
    if (addr >= 0x94 && addr <= 0x9B) {
        Link l = linkOf(st, b, chip, int(addr - 0x94));
        if (l.far) return switchmodel::read(st, *l.far, l.farChip, 0x34);
        // An adapter announces the network and plane it has from the
        // switch it is cabled to (this chip's location id).
        if (l.cec)
            return uint32_t(l.farChip & 0xF) | (uint32_t(l.cec->cage & 0xF) << 8) |
                   (uint32_t(l.cec->frame & 0xFFF) << 12) | (1u << 24) |
                   (switchmodel::read(st, b, chip, 0x34) & 0xF0000000u);
        return 0;
    }
    if (addr >= 0x84 && addr <= 0x8B) return uint32_t(linkOf(st, b, chip, int(addr - 0x84)).delay & 0x7F) << 17;
    if (addr >= 0xB0 && addr <= 0xBE && addr % 2 == 0) return VL_FREE_COUNT;
    if (addr == 0x44) return switchdiag::BCAST_DEFAULT_44;
    return 0;
}

int slotOf(const FabricLine& l) { return int(l.num("slot", 1, RISER_SLOTS)) - 1; }

SwitchBoard& boardOf(Fabric& f, const FabricLine& l)
{
    int fr = int(l.num("frame", 1, 4095)), cg = int(l.num("cage", 0, 254));
    SwitchBoard* b = f.switchAt(fr, cg);
    if (!b) l.fail(l.keyword + " names no switch board");
    return *b;
}

}  // namespace

// riser frame=F cage=C slot=1-16 [kind=ldc|fbc|opt|wrap|empty|error | id=0xNN] [bist=0x...]
void parseRiserLine(Fabric& f, const FabricLine& l)
{
    SwitchBoard& b = boardOf(f, l);
    RiserDesc& r = b.riser[size_t(slotOf(l))];
    if (l.has("kind") && l.has("id")) l.fail("riser takes kind= or id=, not both");
    if (l.has("kind")) {
        static const std::map<std::string, uint8_t> kinds = {{"ldc", 0x80}, {"fbc", 0x81}, {"opt", 0x82},
                                                             {"wrap", 0x83}, {"empty", 0x03}, {"error", 0xC3}};
        auto it = kinds.find(l.text("kind"));
        if (it == kinds.end()) l.fail("riser kind is ldc, fbc, opt, wrap, empty or error");
        r.id = it->second;
    }
    if (l.has("id")) r.id = uint8_t(l.num("id", 0, 255));
    if (l.has("bist")) r.bist = uint32_t(l.num("bist", 0, 0xFFFFFFFFL));
}

// chip frame=F cage=C chip=N|all [bist=0x...] [locid=0x...] [diag=0x...]
void parseChipLine(Fabric& f, const FabricLine& l)
{
    SwitchBoard& b = boardOf(f, l);
    std::string which = l.need("chip");
    int lo = 0, hi = b.chips - 1;
    if (which != "all") lo = hi = int(fabricNumber(l.no, "chip", which, 0, b.chips - 1));
    for (int c = lo; c <= hi; ++c) {
        ChipDesc& d = b.chip[size_t(c)];
        if (l.has("bist")) d.bist = uint32_t(l.num("bist", 0, 0xFFFFFFFFL));
        if (l.has("locid")) d.locid = uint32_t(l.num("locid", 0, 0xFFFFFFFFL));
        d.diag = uint32_t(l.num("diag", 0, 0xFFFFFFFFL, 0));
    }
}

namespace switchmodel {

namespace {

uint32_t plainRead(SimState& st, const SwitchBoard& b, int chip, uint32_t addr)
{
    const auto& w = regsOf(st).written;
    auto it = w.find(key(b, chip, addr));
    if (it != w.end()) return it->second;
    const auto& p = st.fabric().regPresets;
    auto pt = p.find(key(b, chip, addr));
    if (pt != p.end()) return pt->second;
    if (switcherrors::isCapture(addr)) return switcherrors::captured(st, b, chip, addr);
    uint32_t count = 0;
    if (switchcounters::read(st, b, chip, addr, count)) return count;
    return derived(st, b, chip, addr);
}

}  // namespace

uint32_t read(SimState& st, const SwitchBoard& b, int chip, uint32_t addr)
{
    return switchdiag::onRead(st, b, chip, addr, plainRead(st, b, chip, addr));
}

void write(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value)
{
    regsOf(st).written[key(b, chip, addr)] = value;
    switcherrors::written(st, b, chip, addr, value);
    // The error capture resets clear what was written to 0x03-0x0A.
    if (switchdiag::onWrite(st, b, chip, addr, value))
        for (uint32_t a = 0x03; a <= 0x0A; ++a) regsOf(st).written.erase(key(b, chip, a));
}

std::string written(SimState& st, const SwitchBoard& b, int chip)
{
    std::string r;
    char buf[32];
    for (const auto& [k, v] : regsOf(st).written)
        if (k[0] == uint32_t(b.frame) && k[1] == uint32_t(b.cage) && k[2] == uint32_t(chip)) {
            std::snprintf(buf, sizeof buf, "%s0x%02x=0x%08x", r.empty() ? "" : " ", k[3], v);
            r += buf;
        }
    return r;
}

uint8_t powerStatus(SimState& st, const SwitchBoard& b) { return boardpower::on(st, b) ? 0x91 : 0x10; }
uint8_t porProgress(SimState& st, const SwitchBoard& b) { return boardpower::on(st, b) ? 0x80 : 0x00; }

uint32_t riserBist(const SwitchBoard& b, int slot)
{
    const RiserDesc& r = b.riser[size_t(slot)];
    return r.bist ? *r.bist : RISER_BIST_GOOD;
}

// An optical riser shows light on a port whose cable is plugged: bits
// 0x80|0x08 of reg2 for the slot's first port, 0x1000|0x0001 for its second.
void riserI2c(const Fabric& f, const SwitchBoard& b, int slot, uint16_t& reg1, uint16_t& reg2)
{
    reg1 = 0;
    reg2 = 0;
    if (f.riserByte(b, slot) != 0x82) return;
    int chip = slotChip(slot), first = (slot % 2) ? 0 : 2;
    if (f.cableAt(PortEnd::onSwitch(b.frame, b.cage, chip, first))) reg2 |= 0x0088;
    if (f.cableAt(PortEnd::onSwitch(b.frame, b.cage, chip, first + 1))) reg2 |= 0x1001;
}

}  // namespace switchmodel

}  // namespace palsim
