/*
 * Turns the text of a fabric file into a Fabric and answers questions about the result. Each line
 * is split into a keyword and key=value attributes, and the keyword table picks the parser that
 * checks them and appends a record to the Fabric. Lines of late keywords wait until the rest are
 * in, and the cable index is built last because the port lookups read it rather than the cable
 * list. Errors leave as a FabricError carrying the line number, so a caller gets a complete Fabric
 * or none. The remaining functions convert between ports, riser slots, cage numbers and address
 * text.
 */
#include "Fabric.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace palsim {

namespace {

// Being noreturn, this lets callers use a looked-up pointer right after the null check that calls
// it, and lets a lambda that must return a value end in it.
[[noreturn]] void fail(int line, const std::string& what)
{
    throw FabricError("line " + std::to_string(line) + ": " + what);
}

// Expects a line with at least one word; parse skips blank ones first. Words are separated by
// whitespace, so a value cannot contain a space, and a trailing carriage return is dropped.
FabricLine split(int no, const std::string& raw)
{
    std::istringstream in(raw);
    std::string kw, tok;
    in >> kw;
    std::map<std::string, std::string> a;
    while (in >> tok) {
        // Only the first '=' separates, so a=b=c gives key a and value b=c. A word that starts
        // with '=' has no key and is refused.
        auto eq = tok.find('=');
        if (eq == std::string::npos || eq == 0) fail(no, "expected key=value, got '" + tok + "'");
        std::string k = tok.substr(0, eq);
        if (a.count(k)) fail(no, "attribute " + k + " given twice");
        a[k] = tok.substr(eq + 1);
    }
    return FabricLine(no, kw, a);
}

// The bpa, switch, fru and cec lines that call this are parsed in file order, so the frame line
// must stand above them.
void frameKnown(const Fabric& f, int line, int frame)
{
    if (!f.frameDeclared(frame)) fail(line, "frame " + std::to_string(frame) + " is not declared");
}

// BPAs and CSPs share one vport number space, and 0 is refused because the range starts at 1. As
// csp lines are late, a clash between the two kinds is reported at the csp line, wherever the bpa
// line stands.
uint32_t newVport(const Fabric& f, const FabricLine& l)
{
    uint32_t v = uint32_t(l.num("vport", 1, 0xFFFFFFFFL));
    if (f.bpaByVport(v) || f.cspByVport(v)) l.fail("vport " + l.text("vport") + " used twice");
    return v;
}

void parseFrame(Fabric& f, const FabricLine& l)
{
    int n = int(l.num("num", 1, 4095));
    if (f.frameDeclared(n)) l.fail("frame " + std::to_string(n) + " declared twice");
    f.frames.push_back(n);
}

void parseBpa(Fabric& f, const FabricLine& l)
{
    Bpa b;
    b.vport = newVport(f, l);
    b.frame = int(l.num("frame", 1, 4095));
    frameKnown(f, l.no, b.frame);
    b.code = uint32_t(l.num("code", 0, 0xFFFFFFFFL, 0));
    f.bpas.push_back(b);
}

void parseSwitch(Fabric& f, const FabricLine& l)
{
    SwitchBoard s;
    s.frame = int(l.num("frame", 1, 4095));
    frameKnown(f, l.no, s.frame);
    s.cage = int(l.num("cage", 1, 254));
    if (f.switchAt(s.frame, s.cage)) l.fail("switch board declared twice");
    s.chips = int(l.num("chips", 1, 8, 8));
    s.dcaFru = uint8_t(l.num("dcafru", 0x90, 0x96, 0x90));
    s.code = uint32_t(l.num("code", 0, 0xFFFFFFFFL, 0));
    std::string type = l.text("type", "nsb");
    if (type == "nsb") s.type = 0;
    else if (type == "isb") s.type = 2;
    else l.fail("type is nsb or isb");
    if (l.has("risers")) {
        auto b = fabricHex(l.no, "risers", l.text("risers"));
        // The copy below writes into a fixed array of 16, so the length must be settled here.
        if (b.size() != 16) l.fail("risers needs 16 bytes");
        std::array<uint8_t, 16> r{};
        std::copy(b.begin(), b.end(), r.begin());
        // Setting the optional makes riserByte take these bytes instead of deriving them from the
        // cables.
        s.risers = r;
    }
    std::string power = l.text("power", "on");
    if (power != "on" && power != "off") l.fail("power is on or off");
    s.powered = power == "on";
    s.level = int(l.num("level", 0, 0xFFFF, 2));
    // Without led= the code is built from the frame and the cage's number: frame 1, cage 3 gives
    // U1.5-P1.
    s.ledCode = l.text("led", "U" + std::to_string(s.frame) + "." + std::to_string(switchCageNumber(s.cage)) + "-P1");
    f.switches.push_back(s);
}

void parseFru(Fabric& f, const FabricLine& l)
{
    Fru r;
    r.frame = int(l.num("frame", 1, 4095));
    frameKnown(f, l.no, r.frame);
    r.cage = int(l.num("cage", 0, 255));   // 255: the BPA's own FRUs
    r.id = uint8_t(l.num("id", 0, 255));
    // The type falls back to the id just read, so id has to be parsed first.
    r.type = uint8_t(l.num("type", 0, 255, r.id));
    r.code = uint32_t(l.num("code", 0, 0xFFFFFFFFL, 0));
    f.frus.push_back(r);
}

void parseCec(Fabric& f, const FabricLine& l)
{
    Cec c;
    c.name = l.need("name");
    if (f.cecByName(c.name)) l.fail("cec " + c.name + " declared twice");
    c.frame = int(l.num("frame", 1, 4095));
    frameKnown(f, l.no, c.frame);
    // The range matches the 16 entries of cecCageNumber, so the default location code below finds
    // a number for each accepted cage: frame 3, cage 3 gives U3.5-P1.
    c.cage = int(l.num("cage", 0, 15));
    // Passing the field itself as the default keeps the value set in the struct when the attribute
    // is absent.
    c.mtms = l.text("mtms", c.mtms);
    if (c.mtms.size() > 8) l.fail("mtms is at most 8 characters");
    c.serial = l.text("serial", c.serial);
    if (c.serial.size() > 15) l.fail("serial is at most 15 characters");
    c.locCode = l.text("loc", "U" + std::to_string(c.frame) + "." + std::to_string(cecCageNumber(c.cage)) + "-P1");
    c.sysInfo = uint8_t(l.num("sysinfo", 0, 255, 0));
    std::string w = l.text("window", "grant");
    if (w == "refuse") c.refuseWindow = true;
    else if (w != "grant") l.fail("window is grant or refuse");
    c.windowMax = int(l.num("windowmax", 0, 0xFFFF, 0));
    c.ucode = l.text("ucode");
    if (c.ucode.size() > 8) l.fail("ucode is at most 8 characters");
    c.autoBoot = l.num("autoboot", 0, 1, 0) != 0;
    f.cecs.push_back(c);
}

void parseConsole(Fabric& f, const FabricLine& l)
{
    Console c;
    if (!parseIp(l.need("ip"), c.ip)) l.fail("bad ip '" + l.text("ip") + "'");
    for (const Console& other : f.consoles)
        if (other.ip == c.ip) l.fail("console " + ipText(c.ip) + " declared twice");
    c.name = l.text("name", ipText(c.ip));
    c.sec = int32_t(l.num("sec", 0, 0x7FFFFFFFL, 0));
    c.usec = int32_t(l.num("usec", 0, 999999, 0));
    c.mtms = l.text("mtms", c.mtms);
    if (c.mtms.size() != 8 || c.mtms[4] != '-') l.fail("mtms is TTTT-MMM");
    c.serial = l.text("serial", c.serial);
    if (c.serial.size() > 7) l.fail("serial is at most 7 characters");
    // A present but empty bpas= stores an empty list, so the console reaches no BPA. Leaving the
    // attribute out keeps the optional unset, which stands for all of them.
    if (l.has("bpas")) {
        std::vector<uint32_t> v;
        std::string list = l.text("bpas");
        size_t start = 0;
        // The <= lets the loop run once more after a trailing comma. The piece is then empty and
        // fabricNumber refuses it, so "1," is an error and not a list of one.
        while (start <= list.size() && !list.empty()) {
            size_t comma = list.find(',', start);
            std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            v.push_back(uint32_t(fabricNumber(l.no, "bpas", one, 0, 0xFFFFFFFFL)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        c.bpas = v;
    }
    f.consoles.push_back(c);
}

// A repeated registration line replaces the earlier choice. RegOrder::Fixed has no word here, so a
// file cannot select it.
void parseRegistration(Fabric& f, const FabricLine& l)
{
    std::string o = l.need("order");
    if (o == "first") f.order = RegOrder::First;
    else if (o == "last") f.order = RegOrder::Last;
    else if (o == "other") f.order = RegOrder::Other;
    else if (o == "noquorum") f.order = RegOrder::NoQuorum;
    else if (o == "empty") f.order = RegOrder::Empty;
    else l.fail("unknown registration order '" + o + "'");
}

void parseCsp(Fabric& f, const FabricLine& l)
{
    Csp c;
    c.vport = newVport(f, l);
    c.cec = l.need("cec");
    if (!f.cecByName(c.cec)) l.fail("unknown cec " + c.cec);
    c.codeLevel = l.text("code", c.codeLevel);
    f.csps.push_back(c);
}

void parseAdapter(Fabric& f, const FabricLine& l)
{
    // The adapter is stored inside its CEC, so this needs the writable lookup. The pointer refers
    // into f.cecs and holds only while that vector does not grow; cec lines are finished before
    // late ones start.
    Cec* c = f.cecByName(l.need("cec"));
    if (!c) l.fail("unknown cec " + l.text("cec"));
    Adapter a;
    a.chip = int(l.num("chip", 0, 7));
    a.functional = l.num("functional", 0, 1, 1) != 0;
    a.present = l.num("present", 0, 1, 1) != 0;
    for (const auto& o : c->adapters)
        if (o.chip == a.chip) l.fail("adapter declared twice");
    c->adapters.push_back(a);
}

// Checks both ends fully before storing the cable. Adapter and cable lines are both late and late
// lines keep their file order, so an adapter line must come before the cable that uses it.
void parseCable(Fabric& f, const FabricLine& l)
{
    Cable cb{fabricPortEnd(l.no, l.need("a")), fabricPortEnd(l.no, l.need("b"))};
    cb.missing = l.num("missing", 0, 1, 0) != 0;
    cb.delay = int(l.num("delay", 0, 127, cb.delay));
    for (const PortEnd* e : {&cb.a, &cb.b}) {
        if (e->adapter) {
            const Cec* c = f.cecByName(e->cec);
            if (!c) l.fail("unknown cec " + e->cec);
            bool found = false;
            for (const auto& a : c->adapters) found = found || a.chip == e->chip;
            if (!found) l.fail("cec " + e->cec + " has no adapter " + std::to_string(e->chip));
        } else {
            const SwitchBoard* s = f.switchAt(e->frame, e->cage);
            if (!s)
                l.fail("no switch board in frame " + std::to_string(e->frame) + " cage " + std::to_string(e->cage));
            // fabricPortEnd accepts chips 0-7 for any board; this narrows that to the board's own
            // count. With chips=4, chip 4 is refused.
            if (e->chip >= s->chips) l.fail("switch board has no chip " + std::to_string(e->chip));
        }
        // A port takes one cable, even one marked missing. indexCables depends on this, since it
        // keeps a single cable per port.
        for (const auto& o : f.cables)
            if (o.a == *e || o.b == *e) l.fail("port " + e->text() + " cabled twice");
    }
    // The new cable is not in f.cables yet, so the loop above cannot notice that both of its ends
    // are the same port.
    if (cb.a == cb.b) l.fail("port " + cb.a.text() + " cabled twice");
    f.cables.push_back(cb);
}

// Writes one preset per addressed chip. With chip=all on a board of 8 chips the loop stores chips
// 0 to 7; with chip=3 both bounds become 3. A later reg line for the same chip and address
// overwrites the earlier value.
void parseReg(Fabric& f, const FabricLine& l)
{
    int fr = int(l.num("frame", 1, 4095)), cg = int(l.num("cage", 0, 254));
    const SwitchBoard* s = f.switchAt(fr, cg);
    if (!s) l.fail("reg names no switch board");
    std::string chip = l.need("chip");
    uint32_t addr = uint32_t(l.num("addr", 0, 0xFFFF));
    uint32_t value = uint32_t(l.num("value", 0, 0xFFFFFFFFL));
    int lo = 0, hi = s->chips - 1;
    if (chip != "all") lo = hi = int(fabricNumber(l.no, "chip", chip, 0, s->chips - 1));
    for (int c = lo; c <= hi; ++c) f.regPresets[{uint32_t(fr), uint32_t(cg), uint32_t(c), addr}] = value;
}

// Every keyword of the file format. A model adds its lines here; `late`
// lines are handled once every other line is in.
const FabricKeyword keywords[] = {
    {"frame", false, parseFrame},
    {"bpa", false, parseBpa},
    {"switch", false, parseSwitch},
    {"fru", false, parseFru},
    {"cec", false, parseCec},
    {"console", false, parseConsole},
    {"registration", false, parseRegistration},
    {"csp", true, parseCsp},
    {"adapter", true, parseAdapter},
    {"cable", true, parseCable},
    {"reg", true, parseReg},
    {"riser", true, parseRiserLine},
    {"chip", true, parseChipLine},
    {"frameside", true, parseFrameSideLine},
    {"framefru", true, parseFrameFruLine},
    {"vpd", true, parseVpdLine},
};

// The result points into the constant table, so parse can keep it next to a deferred line.
const FabricKeyword* keyword(const std::string& name)
{
    for (const auto& k : keywords)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace

FabricLine::FabricLine(int no, std::string kw, std::map<std::string, std::string> a)
    : no(no), keyword(std::move(kw)), attrs(std::move(a))
{
}

// Looking an attribute up is what marks it as known for done(). has() does not mark it, so a
// parser that only tests for a key must still read it.
std::string FabricLine::text(const std::string& k, const std::string& dflt) const
{
    auto it = attrs.find(k);
    used.insert(k);
    return it == attrs.end() ? dflt : it->second;
}

// Tests presence only: a key written with nothing after the '=' passes and yields an empty string.
std::string FabricLine::need(const std::string& k) const
{
    if (!has(k)) fail(keyword + " needs " + k + "=");
    return text(k);
}

long FabricLine::num(const std::string& k, long lo, long hi) const { return fabricNumber(no, k, need(k), lo, hi); }

// The default is returned without a range check. A key that is present but empty does not get the
// default; fabricNumber refuses it.
long FabricLine::num(const std::string& k, long lo, long hi, long dflt) const
{
    if (!has(k)) {
        used.insert(k);
        return dflt;
    }
    return fabricNumber(no, k, text(k), lo, hi);
}

// Call this after the parser has read its attributes. What is left unread is reported by name, so
// a new attribute is accepted only once its parser looks it up.
void FabricLine::done() const
{
    for (const auto& [k, v] : attrs)
        if (!used.count(k)) fail("unknown attribute " + k + " for " + keyword);
}

// The qualified name is needed because inside the class the member fail hides the free function.
void FabricLine::fail(const std::string& what) const { palsim::fail(no, what); }

// A number in decimal or with a 0x prefix, within [lo, hi].
long fabricNumber(int line, const std::string& key, const std::string& text, long lo, long hi)
{
    // strtoll would read empty text as 0 and stop at the terminator, which passes the checks
    // below, so it is refused first.
    if (text.empty()) fail(line, key + " needs a value");
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // The end test refuses text with no digits, such as abc, and text with a tail, such as 12x.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) fail(line, "bad " + key + " '" + text + "'");
    return long(v);
}

// Takes an optional 0x prefix and either letter case: 0x0aFF gives the bytes 0x0A and 0xFF. Empty
// text gives an empty vector, so a caller that needs a certain length checks it.
std::vector<uint8_t> fabricHex(int line, const std::string& key, const std::string& text)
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
PortEnd fabricPortEnd(int line, const std::string& text)
{
    PortEnd e;
    auto colon = text.find(':');
    std::vector<std::string> parts;
    std::string rest = text;
    // The colon alone decides the form. "A:2/1" is chip 2, port 1 of CEC A, with frame and cage
    // left at 0; "1/3/2/5" is frame 1, cage 3, chip 2, port 5.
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
        e.chip = int(fabricNumber(line, "adapter chip", parts[0], 0, 7));
        e.port = int(fabricNumber(line, "adapter port", parts[1], 0, 1));
    } else {
        if (parts.size() != 4) fail(line, "bad switch port '" + text + "'");
        e.frame = int(fabricNumber(line, "frame", parts[0], 1, 4095));
        e.cage = int(fabricNumber(line, "cage", parts[1], 0, 255));
        e.chip = int(fabricNumber(line, "chip", parts[2], 0, 7));
        e.port = int(fabricNumber(line, "port", parts[3], 0, 7));
    }
    return e;
}

// Compares the same fields as operator==, so two ends are equivalent in this order exactly when
// they are equal. A field added to one belongs in the other.
bool PortEnd::operator<(const PortEnd& o) const
{
    if (adapter != o.adapter) return adapter < o.adapter;
    if (frame != o.frame) return frame < o.frame;
    if (cage != o.cage) return cage < o.cage;
    if (cec != o.cec) return cec < o.cec;
    if (chip != o.chip) return chip < o.chip;
    return port < o.port;
}

// Equal ends must hash equally, so only fields that operator== compares may enter. The CEC name is
// mixed in just for adapter ends, whose frame and cage stay 0 when parsed and would not tell CECs
// apart.
size_t PortEndHash::operator()(const PortEnd& e) const
{
    uint64_t v = (uint64_t(uint32_t(e.frame)) << 32) ^ (uint64_t(uint32_t(e.cage)) << 16) ^
                 (uint64_t(uint32_t(e.chip)) << 8) ^ (uint64_t(uint32_t(e.port)) << 1) ^ uint64_t(e.adapter);
    size_t h = std::hash<uint64_t>()(v);
    if (e.adapter) h ^= std::hash<std::string>()(e.cec) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

namespace {

// The frame fills the upper 32 bits and the cage the lower: frame 1, cage 3 gives 0x100000003.
// Going through uint32_t keeps a negative cage from spreading into the frame half.
uint64_t boardKey(int frame, int cage) { return (uint64_t(uint32_t(frame)) << 32) | uint32_t(cage); }

// A switch port's bit in its board's mask; none for a port no cable is drawn at.
uint64_t portBit(int chip, int port)
{
    // The range test keeps the shift between 0 and 63. Chip 2, port 3 is bit 19; chip 7, port 7 is
    // bit 63.
    return chip >= 0 && chip < 8 && port >= 0 && port < 8 ? uint64_t(1) << (chip * 8 + port) : 0;
}

}  // namespace

std::string PortEnd::text() const
{
    if (adapter) return cec + ":" + std::to_string(chip) + "/" + std::to_string(port);
    return std::to_string(frame) + "/" + std::to_string(cage) + "/" + std::to_string(chip) + "/" +
           std::to_string(port);
}

// The inverse of riserSlot, so the two tables must change together. A slot outside 0-15 gives -1,
// which portBit turns into an empty mask.
int slotChip(int slot)
{
    static const int chips[RISER_SLOTS] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};
    return slot >= 0 && slot < RISER_SLOTS ? chips[slot] : -1;
}

int riserSlot(int chip, int port)
{
    // riser numbers {10, 6, 14, 2, 16, 4, 12, 8} for ports 0-1, one less for 2-3
    static const int riser01[8] = {10, 6, 14, 2, 16, 4, 12, 8};
    if (chip < 0 || chip > 7 || port < 0 || port > 3) return -1;
    // Riser numbers count from 1 and slots from 0, hence the -1. Chip 3 has riser 2: ports 0-1
    // give slot 1, ports 2-3 give slot 0, and slotChip returns 3 for both.
    return riser01[chip] - 1 - (port >= 2 ? 1 : 0);
}

bool parseIp(const std::string& text, uint32_t& ip)
{
    uint32_t v = 0;
    int parts = 0;
    std::stringstream ss(text);
    std::string p;
    while (std::getline(ss, p, '.')) {
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        int n = std::atoi(p.c_str());
        if (n > 255) return false;
        v = (v << 8) | uint32_t(n);
        ++parts;
    }
    // getline yields no empty part after a final dot, so "1.2.3.4." also counts four parts and
    // needs its own test. The count is tested first, so back() is not called on empty text.
    if (parts != 4 || text.back() == '.') return false;
    // Written only on success; a failed parse leaves the caller's value as it was.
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

// Only odd cages 1 to 15 have a number, the same one cecCageNumber gives them. Other cages yield
// 0, which then appears in the default LED code.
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
    std::vector<std::pair<const FabricKeyword*, FabricLine>> late;
    while (std::getline(in, raw)) {
        // Blank and comment lines count too, so error messages match the line numbers of the file.
        ++no;
        // A '#' starts a comment wherever it stands, even inside a value.
        auto hash = raw.find('#');
        if (hash != std::string::npos) raw.erase(hash);
        if (raw.find_first_not_of(" \t\r") == std::string::npos) continue;
        FabricLine l = split(no, raw);
        const FabricKeyword* k = keyword(l.keyword);
        if (!k) fail(no, "unknown keyword '" + l.keyword + "'");
        if (k->late) {
            // The line is copied with its number, so an error found in the second pass still names
            // the right place.
            late.emplace_back(k, l);
            continue;
        }
        k->parse(f, l);
        l.done();
    }
    for (auto& [k, l] : late) {
        k->parse(f, l);
        l.done();
    }
    // Until this runs, cableAt, farEnd and portCabled find nothing, so keyword parsers cannot use
    // them. Code that changes cables later has to index again.
    f.indexCables();
    return f;
}

void Fabric::indexCables()
{
    cableIndex.clear();
    cabledPorts.clear();
    for (size_t i = 0; i < cables.size(); ++i) {
        for (const PortEnd* e : {&cables[i].a, &cables[i].b}) {
            // Stores a position rather than a pointer, so the index stays valid when the Fabric is
            // copied or moved.
            cableIndex[*e] = i;
            // Missing cables are entered as well: portCabled is true for such a port while cableAt
            // returns null.
            if (!e->adapter) cabledPorts[boardKey(e->frame, e->cage)] |= portBit(e->chip, e->port);
        }
    }
}

bool Fabric::frameDeclared(int frame) const
{
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

const Bpa* Fabric::bpaByVport(uint32_t vport) const
{
    for (const auto& b : bpas)
        if (b.vport == vport) return &b;
    return nullptr;
}

const Csp* Fabric::cspByVport(uint32_t vport) const
{
    for (const auto& c : csps)
        if (c.vport == vport) return &c;
    return nullptr;
}

const Cec* Fabric::cecByName(const std::string& name) const
{
    for (const auto& c : cecs)
        if (c.name == name) return &c;
    return nullptr;
}

Cec* Fabric::cecByName(const std::string& name)
{
    // Reuses the const search. Casting const away is sound because this overload is called only on
    // a non-const Fabric.
    return const_cast<Cec*>(static_cast<const Fabric*>(this)->cecByName(name));
}

const SwitchBoard* Fabric::switchAt(int frame, int cage) const
{
    for (const auto& s : switches)
        if (s.frame == frame && s.cage == cage) return &s;
    return nullptr;
}

SwitchBoard* Fabric::switchAt(int frame, int cage)
{
    return const_cast<SwitchBoard*>(static_cast<const Fabric*>(this)->switchAt(frame, cage));
}

const Cable* Fabric::cableAt(const PortEnd& end) const
{
    auto it = cableIndex.find(end);
    if (it == cableIndex.end() || cables[it->second].missing) return nullptr;
    return &cables[it->second];
}

const PortEnd* Fabric::farEnd(const PortEnd& end) const
{
    const Cable* c = cableAt(end);
    if (!c) return nullptr;
    // The two ends of a parsed cable differ, so if the port is not a it must be b.
    return c->a == end ? &c->b : &c->a;
}

uint64_t Fabric::cabledMask(int frame, int cage) const
{
    auto it = cabledPorts.find(boardKey(frame, cage));
    return it == cabledPorts.end() ? 0 : it->second;
}

bool Fabric::portCabled(int frame, int cage, int chip, int port) const
{
    return (cabledMask(frame, cage) & portBit(chip, port)) != 0;
}

std::array<uint8_t, 16> Fabric::riserBytes(const SwitchBoard& sw) const
{
    std::array<uint8_t, 16> r{};
    for (int i = 0; i < RISER_SLOTS; ++i) r[size_t(i)] = riserByte(sw, i);
    return r;
}

// The most specific source wins: the slot's own id, then the board's explicit bytes, then the
// drawn cables. A slot outside the range gives 0.
uint8_t Fabric::riserByte(const SwitchBoard& sw, int slot) const
{
    if (slot < 0 || slot >= RISER_SLOTS) return 0;
    if (sw.riser[size_t(slot)].id) return *sw.riser[size_t(slot)].id;
    if (sw.risers) return (*sw.risers)[size_t(slot)];
    int chip = slotChip(slot);
    int p0 = (slot % 2) ? 0 : 2;
    // One cable on either port is enough, plugged or not. Slot 12 serves chip 2, ports 2 and 3, so
    // it tests bits 18 and 19. Ports 4-7 have no influence here.
    return cabledMask(sw.frame, sw.cage) & (portBit(chip, p0) | portBit(chip, p0 + 1)) ? 0x80 : 0x03;
}

}  // namespace palsim
