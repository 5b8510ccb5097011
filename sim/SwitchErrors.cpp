// Switch-chip error attentions: the "swerr" control command and the error
// capture registers the chips keep.
//
// An attention carries, after the event header, b[0] the attention status,
// b[1] the chip, b[2-5] the FEC register (first error capture), b[6-33] the
// seven SEC registers 0x004-0x00A (second error capture), b[34-41] the
// chip's time of day and b[42-45] its location id. SEC bytes b[6]-b[29]
// are link errors, one byte per error type and one bit per port (port 0 the
// most significant); b[30]-b[32] chip errors, one per bit.

#include <cstdio>
#include <sstream>

#include "PalSim.h"
#include "SimInternal.h"
#include "SwitchModel.h"

namespace palsim {

namespace {

// Per (frame, cage, chip): FEC and SEC 0x04-0x0A as captured.
struct Captures {
    std::map<std::array<int, 3>, std::array<uint32_t, 8>> regs;
    uint64_t tod = 0;
};

Captures& capturesOf(SimState& st) { return st.model<Captures>("switch-errors"); }

std::array<int, 3> key(const SwitchBoard& b, int chip) { return {b.frame, b.cage, chip}; }

// The FEC bit of the error group that a SEC byte and bit report.
uint32_t fecBit(unsigned byte)
{
    if (byte <= 29) return 0x80000000u >> (byte - 6);
    return byte == 30 ? 0x80 : byte == 31 ? 0x40 : 0x20;
}

// "R:P" (link error row 0-23 on port P) or "R" (chip error row 24-45) to
// an attention byte and bit.
bool rowBit(const std::string& item, unsigned& byte, uint8_t& bit)
{
    char* end = nullptr;
    long row = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || end == item.c_str() || row < 0 || row > 45) return false;
    if (row < 24) {
        if (*end != ':') return false;
        char* e2 = nullptr;
        long port = std::strtol(end + 1, &e2, 10);
        if (*e2 || port < 0 || port > 7) return false;
        byte = unsigned(6 + row);
        bit = uint8_t(0x80u >> port);
        return true;
    }
    if (*end) return false;
    if (row < 32) {
        byte = 30;
        bit = uint8_t(1u << (31 - row));
    } else if (row < 40) {
        byte = 31;
        bit = uint8_t(1u << (39 - row));
    } else {
        byte = 32;
        bit = uint8_t(1u << (47 - row));
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& d)
{
    std::string s;
    char b[3];
    for (uint8_t x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

}  // namespace

namespace switcherrors {

bool isCapture(uint32_t addr) { return addr >= 0x03 && addr <= 0x0A; }

uint32_t captured(SimState& st, const SwitchBoard& b, int chip, uint32_t addr)
{
    const auto& r = capturesOf(st).regs;
    auto it = r.find(key(b, chip));
    return it == r.end() ? 0 : it->second[addr - 3];
}

void written(SimState& st, const SwitchBoard& b, int chip, uint32_t addr, uint32_t value)
{
    if (addr < 0x40 || addr > 0x42 || value == 0) return;
    capturesOf(st).regs.erase(key(b, chip));
}

// swerr frame=F cage=C chip=N rows=R:P,R,... | bits=BYTE:HEX,...
//       [fec=X] [count=N] [conn=N]
std::string command(PalSim& sim, const std::vector<std::string>& toks)
{
    Args a = parseArgs(toks, 0);
    long f, cg, chip;
    if (!a.num("frame", f, 1, 4095) || !a.num("cage", cg, 0, 255) || !a.num("chip", chip, 0, 7))
        return "error " + a.error;
    const SwitchBoard* b = sim.fabric().switchAt(int(f), int(cg));
    if (!b) return "error no switch board at frame " + std::to_string(f) + " cage " + std::to_string(cg);
    std::vector<uint8_t> sec(46, 0);
    uint32_t fec = 0;
    auto items = [](const std::string& list) {
        std::vector<std::string> out;
        std::stringstream ss(list);
        std::string it;
        while (std::getline(ss, it, ',')) out.push_back(it);
        return out;
    };
    if (a.has("rows"))
        for (const std::string& it : items(a.kv["rows"])) {
            unsigned byte;
            uint8_t bit;
            if (!rowBit(it, byte, bit)) return "error bad rows entry '" + it + "' (R:P for rows 0-23, R for 24-45)";
            sec[byte] |= bit;
            fec |= fecBit(byte);
        }
    if (a.has("bits"))
        for (const std::string& it : items(a.kv["bits"])) {
            char* e1 = nullptr;
            char* e2 = nullptr;
            auto col = it.find(':');
            if (col == std::string::npos) return "error bad bits entry '" + it + "' (BYTE:HEX, byte 6-33)";
            const std::string byteText = it.substr(0, col), bitsText = it.substr(col + 1);
            long byte = std::strtol(byteText.c_str(), &e1, 10);
            long v = std::strtol(bitsText.c_str(), &e2, 16);
            if (byteText.empty() || bitsText.empty() || byte < 6 || byte > 33 || *e1 || *e2 || v < 0 || v > 255)
                return "error bad bits entry '" + it + "' (BYTE:HEX, byte 6-33)";
            sec[size_t(byte)] |= uint8_t(v);
        }
    if (!a.has("rows") && !a.has("bits")) return "error swerr needs rows= or bits=";
    fec = uint32_t(a.opt("fec", long(fec), 0, 0xFFFFFFFFL));
    const long count = a.opt("count", 1, 1, 1000000);
    const long conn = a.opt("conn", 0, 0, 0x7FFFFFFF);
    if (!a.error.empty()) return "error " + a.error;

    Captures& c = capturesOf(sim.state());
    std::array<uint32_t, 8>& regs = c.regs[key(*b, int(chip))];
    regs[0] |= fec;
    for (unsigned r = 0; r < 7; ++r)
        for (unsigned k = 0; k < 4; ++k) regs[r + 1] |= uint32_t(sec[6 + 4 * r + k]) << (24 - 8 * k);
    sec[1] = uint8_t(chip);
    wire::put32be(&sec[2], regs[0]);
    for (unsigned r = 0; r < 7; ++r) wire::put32be(&sec[6 + 4 * r], regs[r + 1]);
    wire::put32be(&sec[42], switchmodel::read(sim.state(), *b, int(chip), 0x34));
    std::string last;
    for (long i = 0; i < count; ++i) {
        wire::put32be(&sec[34], uint32_t(++c.tod >> 32));
        wire::put32be(&sec[38], uint32_t(c.tod));
        std::vector<std::string> args = {"dca", "frame=" + std::to_string(f), "cage=" + std::to_string(cg),
                                         "letter=A", "data=" + hex(sec)};
        if (conn) args.push_back("conn=" + std::to_string(conn));
        last = sim.asyncEvent(args);
        if (last.rfind("ok", 0) != 0) return last;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "ok %ld attention(s) fec=0x%08x", count, regs[0]);
    return buf;
}

}  // namespace switcherrors

}  // namespace palsim
