#include "Fabric.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace palsim {

namespace {

using Attrs = std::map<std::string, std::string>;

[[noreturn]] void fail(int line, const std::string& what)
{
    throw FabricError("line " + std::to_string(line) + ": " + what);
}

// A number in decimal or with a 0x prefix, within [lo, hi].
long number(int line, const std::string& key, const std::string& text, long lo, long hi)
{
    if (text.empty()) fail(line, key + " needs a value");
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        fail(line, "bad " + key + " '" + text + "'");
    return long(v);
}

class Line {
public:
    Line(int no, std::string kw, Attrs a) : no(no), keyword(std::move(kw)), attrs(std::move(a)) {}

    int no;
    std::string keyword;

    bool has(const std::string& k) const { return attrs.count(k) != 0; }
    std::string text(const std::string& k, const std::string& dflt = "") const
    {
        auto it = attrs.find(k);
        used.insert(k);
        return it == attrs.end() ? dflt : it->second;
    }
    std::string need(const std::string& k) const
    {
        if (!has(k)) fail(no, keyword + " needs " + k + "=");
        return text(k);
    }
    long num(const std::string& k, long lo, long hi) const { return number(no, k, need(k), lo, hi); }
    long num(const std::string& k, long lo, long hi, long dflt) const
    {
        return has(k) ? number(no, k, text(k), lo, hi) : (used.insert(k), dflt);
    }
    // Every attribute must have been looked at: a typo is an error, not a
    // silently ignored setting.
    void done() const
    {
        for (const auto& [k, v] : attrs)
            if (!used.count(k)) fail(no, "unknown attribute " + k + " for " + keyword);
    }

private:
    Attrs attrs;
    mutable std::set<std::string> used;
};

Line split(int no, const std::string& raw)
{
    std::istringstream in(raw);
    std::string kw, tok;
    in >> kw;
    Attrs a;
    while (in >> tok) {
        auto eq = tok.find('=');
        if (eq == std::string::npos || eq == 0) fail(no, "expected key=value, got '" + tok + "'");
        std::string k = tok.substr(0, eq);
        if (a.count(k)) fail(no, "attribute " + k + " given twice");
        a[k] = tok.substr(eq + 1);
    }
    return Line(no, kw, a);
}

std::vector<uint8_t> hexBytes(int line, const std::string& key, const std::string& text)
{
    std::string t = text;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.size() % 2) fail(line, key + " needs an even number of hex digits");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < t.size(); i += 2) {
        auto d = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            fail(line, "bad hex digit in " + key);
        };
        out.push_back(uint8_t(d(t[i]) * 16 + d(t[i + 1])));
    }
    return out;
}

// "F/C/chip/port" for a switch port, "CEC:chip/port" for an adapter port.
PortEnd portEnd(int line, const std::string& text)
{
    PortEnd e;
    auto colon = text.find(':');
    std::vector<std::string> parts;
    std::string rest = text;
    if (colon != std::string::npos) {
        e.adapter = true;
        e.cec = text.substr(0, colon);
        rest = text.substr(colon + 1);
    }
    std::stringstream ss(rest);
    std::string p;
    while (std::getline(ss, p, '/')) parts.push_back(p);
    if (e.adapter) {
        if (parts.size() != 2 || e.cec.empty()) fail(line, "bad adapter port '" + text + "'");
        e.chip = int(number(line, "adapter chip", parts[0], 0, 7));
        e.port = int(number(line, "adapter port", parts[1], 0, 1));
    } else {
        if (parts.size() != 4) fail(line, "bad switch port '" + text + "'");
        e.frame = int(number(line, "frame", parts[0], 1, 4095));
        e.cage = int(number(line, "cage", parts[1], 0, 255));
        e.chip = int(number(line, "chip", parts[2], 0, 7));
        e.port = int(number(line, "port", parts[3], 0, 7));
    }
    return e;
}

}  // namespace

bool parseIp(const std::string& text, uint32_t& ip)
{
    uint32_t v = 0;
    int parts = 0;
    std::stringstream ss(text);
    std::string p;
    while (std::getline(ss, p, '.')) {
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        int n = std::atoi(p.c_str());
        if (n > 255) return false;
        v = (v << 8) | uint32_t(n);
        ++parts;
    }
    if (parts != 4 || text.back() == '.') return false;
    ip = v;
    return true;
}

std::string ipText(uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

int cecCageNumber(int cage)
{
    static const int nums[16] = {18, 1, 2, 5, 6, 9, 10, 13, 14, 19, 20, 23, 24, 27, 28, 31};
    return cage >= 0 && cage < 16 ? nums[cage] : 0;
}

int switchCageNumber(int cage)
{
    switch (cage) {
    case 1: return 1;
    case 3: return 5;
    case 5: return 9;
    case 7: return 13;
    case 9: return 19;
    case 11: return 23;
    case 13: return 27;
    case 15: return 31;
    default: return 0;
    }
}

Fabric Fabric::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw FabricError("cannot open fabric file " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

Fabric Fabric::parse(const std::string& text)
{
    Fabric f;
    std::istringstream in(text);
    std::string raw;
    int no = 0;
    std::set<uint32_t> vports;
    std::vector<std::pair<int, Line>> deferred;   // lines that refer to others

    auto frameKnown = [&](int line, int frame) {
        if (std::find(f.frames.begin(), f.frames.end(), frame) == f.frames.end())
            fail(line, "frame " + std::to_string(frame) + " is not declared");
    };
    auto newVport = [&](const Line& l) {
        uint32_t v = uint32_t(l.num("vport", 1, 0xFFFFFFFFL));
        if (!vports.insert(v).second) fail(l.no, "vport " + l.text("vport") + " used twice");
        return v;
    };

    while (std::getline(in, raw)) {
        ++no;
        auto hash = raw.find('#');
        if (hash != std::string::npos) raw.erase(hash);
        if (raw.find_first_not_of(" \t\r") == std::string::npos) continue;
        Line l = split(no, raw);
        const std::string& kw = l.keyword;
        if (kw == "frame") {
            int n = int(l.num("num", 1, 4095));
            if (std::find(f.frames.begin(), f.frames.end(), n) != f.frames.end())
                fail(no, "frame " + std::to_string(n) + " declared twice");
            f.frames.push_back(n);
        } else if (kw == "bpa") {
            Bpa b;
            b.vport = newVport(l);
            b.frame = int(l.num("frame", 1, 4095));
            frameKnown(no, b.frame);
            b.code = uint32_t(l.num("code", 0, 0xFFFFFFFFL, 0));
            f.bpas.push_back(b);
        } else if (kw == "switch") {
            SwitchBoard s;
            s.frame = int(l.num("frame", 1, 4095));
            frameKnown(no, s.frame);
            s.cage = int(l.num("cage", 1, 254));
            if (f.switchAt(s.frame, s.cage)) fail(no, "switch board declared twice");
            s.chips = int(l.num("chips", 1, 8, 8));
            s.dcaFru = uint8_t(l.num("dcafru", 0x90, 0x96, 0x90));
            s.code = uint32_t(l.num("code", 0, 0xFFFFFFFFL, 0));
            if (l.has("risers")) {
                auto b = hexBytes(no, "risers", l.text("risers"));
                if (b.size() != 16) fail(no, "risers needs 16 bytes");
                std::array<uint8_t, 16> r{};
                std::copy(b.begin(), b.end(), r.begin());
                s.risers = r;
            }
            s.ledCode = l.text("led", "U" + std::to_string(s.frame) + "." +
                                          std::to_string(switchCageNumber(s.cage)) + "-P1");
            f.switches.push_back(s);
        } else if (kw == "fru") {
            Fru r;
            r.frame = int(l.num("frame", 1, 4095));
            frameKnown(no, r.frame);
            r.cage = int(l.num("cage", 0, 254));
            r.id = uint8_t(l.num("id", 0, 255));
            r.type = uint8_t(l.num("type", 0, 255, r.id));
            r.code = uint32_t(l.num("code", 0, 0xFFFFFFFFL, 0));
            f.frus.push_back(r);
        } else if (kw == "cec") {
            Cec c;
            c.name = l.need("name");
            if (f.cecByName(c.name)) fail(no, "cec " + c.name + " declared twice");
            c.frame = int(l.num("frame", 1, 4095));
            frameKnown(no, c.frame);
            c.cage = int(l.num("cage", 0, 15));
            c.mtms = l.text("mtms", c.mtms);
            if (c.mtms.size() > 8) fail(no, "mtms is at most 8 characters");
            c.serial = l.text("serial", c.serial);
            if (c.serial.size() > 15) fail(no, "serial is at most 15 characters");
            c.locCode = l.text("loc", "U" + std::to_string(c.frame) + "." +
                                          std::to_string(cecCageNumber(c.cage)) + "-P1");
            c.sysInfo = uint8_t(l.num("sysinfo", 0, 255, 0));
            f.cecs.push_back(c);
        } else if (kw == "csp" || kw == "adapter" || kw == "cable" || kw == "reg") {
            deferred.emplace_back(no, l);
            // attributes are checked when the line is handled below
            continue;
        } else if (kw == "console") {
            Console c;
            if (!parseIp(l.need("ip"), c.ip)) fail(no, "bad ip '" + l.text("ip") + "'");
            c.name = l.text("name", ipText(c.ip));
            c.sec = int32_t(l.num("sec", 0, 0x7FFFFFFFL, 0));
            c.usec = int32_t(l.num("usec", 0, 999999, 0));
            f.consoles.push_back(c);
        } else if (kw == "registration") {
            std::string o = l.need("order");
            if (o == "first") f.order = RegOrder::First;
            else if (o == "last") f.order = RegOrder::Last;
            else if (o == "other") f.order = RegOrder::Other;
            else if (o == "noquorum") f.order = RegOrder::NoQuorum;
            else if (o == "empty") f.order = RegOrder::Empty;
            else fail(no, "unknown registration order '" + o + "'");
        } else {
            fail(no, "unknown keyword '" + kw + "'");
        }
        l.done();
    }

    // Lines that name other objects, once everything is declared.
    std::set<std::string> usedEnds;
    for (auto& [lno, l] : deferred) {
        if (l.keyword == "csp") {
            Csp c;
            c.vport = newVport(l);
            c.cec = l.need("cec");
            if (!f.cecByName(c.cec)) fail(lno, "unknown cec " + c.cec);
            c.codeLevel = l.text("code", c.codeLevel);
            f.csps.push_back(c);
        } else if (l.keyword == "adapter") {
            Cec* c = f.cecByName(l.need("cec"));
            if (!c) fail(lno, "unknown cec " + l.text("cec"));
            Adapter a;
            a.chip = int(l.num("chip", 0, 7));
            a.functional = l.num("functional", 0, 1, 1) != 0;
            for (const auto& o : c->adapters)
                if (o.chip == a.chip) fail(lno, "adapter declared twice");
            c->adapters.push_back(a);
        } else if (l.keyword == "cable") {
            Cable cb{portEnd(lno, l.need("a")), portEnd(lno, l.need("b"))};
            for (const PortEnd* e : {&cb.a, &cb.b}) {
                if (e->adapter) {
                    Cec* c = f.cecByName(e->cec);
                    if (!c) fail(lno, "unknown cec " + e->cec);
                    bool found = false;
                    for (const auto& a : c->adapters) found = found || a.chip == e->chip;
                    if (!found) fail(lno, "cec " + e->cec + " has no adapter " + std::to_string(e->chip));
                } else {
                    SwitchBoard* s = f.switchAt(e->frame, e->cage);
                    if (!s) fail(lno, "no switch board in frame " + std::to_string(e->frame) + " cage " +
                                          std::to_string(e->cage));
                    if (e->chip >= s->chips) fail(lno, "switch board has no chip " + std::to_string(e->chip));
                }
                std::string key = e->adapter ? e->cec + ":" + std::to_string(e->chip) + "/" +
                                                   std::to_string(e->port)
                                             : std::to_string(e->frame) + "/" + std::to_string(e->cage) +
                                                   "/" + std::to_string(e->chip) + "/" + std::to_string(e->port);
                if (!usedEnds.insert(key).second) fail(lno, "port " + key + " cabled twice");
            }
            f.cables.push_back(cb);
        } else {   // reg
            int fr = int(l.num("frame", 1, 4095)), cg = int(l.num("cage", 0, 254));
            SwitchBoard* s = f.switchAt(fr, cg);
            if (!s) fail(lno, "reg names no switch board");
            std::string chip = l.need("chip");
            uint32_t addr = uint32_t(l.num("addr", 0, 0xFFFF));
            uint32_t value = uint32_t(l.num("value", 0, 0xFFFFFFFFL));
            if (chip == "all") {
                for (int c = 0; c < s->chips; ++c) f.setReg(fr, cg, c, addr, value);
            } else {
                f.setReg(fr, cg, int(number(lno, "chip", chip, 0, s->chips - 1)), addr, value);
            }
        }
        l.done();
    }
    return f;
}

Bpa* Fabric::bpaByVport(uint32_t vport)
{
    for (auto& b : bpas)
        if (b.vport == vport) return &b;
    return nullptr;
}

Csp* Fabric::cspByVport(uint32_t vport)
{
    for (auto& c : csps)
        if (c.vport == vport) return &c;
    return nullptr;
}

Cec* Fabric::cecByName(const std::string& name)
{
    for (auto& c : cecs)
        if (c.name == name) return &c;
    return nullptr;
}

SwitchBoard* Fabric::switchAt(int frame, int cage)
{
    for (auto& s : switches)
        if (s.frame == frame && s.cage == cage) return &s;
    return nullptr;
}

uint32_t Fabric::bpaVportOfFrame(int frame) const
{
    for (const auto& b : bpas)
        if (b.frame == frame && b.up) return b.vport;
    return 0;
}

uint32_t Fabric::reg(int frame, int cage, int chip, uint32_t addr) const
{
    auto it = regs.find({uint32_t(frame), uint32_t(cage), uint32_t(chip), addr});
    return it == regs.end() ? 0 : it->second;
}

void Fabric::setReg(int frame, int cage, int chip, uint32_t addr, uint32_t value)
{
    regs[{uint32_t(frame), uint32_t(cage), uint32_t(chip), addr}] = value;
}

bool Fabric::portCabled(int frame, int cage, int chip, int port) const
{
    for (const auto& c : cables)
        for (const PortEnd* e : {&c.a, &c.b})
            if (!e->adapter && e->frame == frame && e->cage == cage && e->chip == chip && e->port == port)
                return true;
    return false;
}

std::array<uint8_t, 16> Fabric::riserBytes(const SwitchBoard& sw) const
{
    if (sw.risers) return *sw.risers;
    // Slot i carries chip slotChip[i]; an odd slot its ports 0-1, an even
    // slot its ports 2-3.
    static const int slotChip[16] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};
    std::array<uint8_t, 16> r{};
    for (int i = 0; i < 16; ++i) {
        int chip = slotChip[i];
        int p0 = (i % 2) ? 0 : 2;
        bool cabled = portCabled(sw.frame, sw.cage, chip, p0) || portCabled(sw.frame, sw.cage, chip, p0 + 1);
        r[i] = cabled ? 0x80 : 0x03;
    }
    return r;
}

}  // namespace palsim
