#ifndef PALSIM_FABRIC_H
#define PALSIM_FABRIC_H

// The fabric description: what the operator drew in a fabric file (frames,
// BPA vports, switch boards with their risers and chips, CECs with their
// service processors and adapters, cables, consoles and the registration
// order), and what follows from it alone (the far end of every cable).
// Nothing here changes while palsim runs: the run-time state (vports up or
// down, scratch records, LEDs, chip registers written by a console) lives in
// SimState.
//
// Fabric::parse reads the file format described in sim/README.md. Keywords
// are looked up in one table (Fabric.cpp); a model adds its keywords there
// with a parser of its own, and keeps what it reads either in the records
// below or in its own record under Fabric::model<T>(name).

#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace palsim {

// A parse error: "line N: text".
struct FabricError : std::runtime_error {
    explicit FabricError(const std::string& what) : std::runtime_error(what) {}
};

constexpr size_t SCRATCH_SIZE = 32;   // one DCA scratch record
constexpr int RISER_SLOTS = 16;

struct Bpa {
    uint32_t vport = 0;
    int frame = 0;
    uint32_t code = 0;        // power controller code level (FRU info at uid 0xFF)
};

// A FRU a BPA lists besides the switch boards' DCAs.
struct Fru {
    int frame = 0;
    int cage = 0;
    uint8_t id = 0;
    uint8_t type = 0;         // FRU type byte of its FRU information
    uint32_t code = 0;
};

// What a riser slot holds, when the description says more than "cabled or
// not" (the default: an LDC riser where a cable is drawn, empty otherwise).
struct RiserDesc {
    std::optional<uint8_t> id;      // the inventory byte
    std::optional<uint32_t> bist;   // word 1 of its BIST (good: 0x28279BE6)
};

// Faults of one switch chip.
struct ChipDesc {
    std::optional<uint32_t> bist;   // signature register (good: 0xD1C4F2EF)
    std::optional<uint32_t> locid;  // own location-id register at start
    uint32_t diag = 0;              // diagnostics status register
};

struct SwitchBoard {
    int frame = 0;
    int cage = 0;
    int chips = 8;
    uint8_t dcaFru = 0x90;    // the DCA FRU id in the frame's FRU list
    uint32_t code = 0;
    int type = 0;             // board type of its location ids: 0 node board, 2 intermediate
    std::optional<std::array<uint8_t, 16>> risers;   // explicit riser id bytes
    std::string ledCode;      // location code of its identify LED
    bool powered = true;      // power status 0x91/0x80 when on
    int level = 2;            // DCA interface level
    std::array<RiserDesc, RISER_SLOTS> riser{};
    std::array<ChipDesc, 8> chip{};
};

struct Adapter {
    int chip = 0;             // 0-7
    bool functional = true;
    bool present = true;      // false: configured only later (a late adapter)
};

struct Cec {
    std::string name;
    int frame = 0;
    int cage = 0;
    std::string mtms = "5310-410";
    std::string serial = "0000000";
    std::string locCode;      // "U<frame>.<n>-P1" unless given
    uint8_t sysInfo = 0;      // stateInfo of the system information reply at start
    bool refuseWindow = false;   // begin-download requests are refused
    int windowMax = 0;        // longest download window granted (s); 0: as asked
    std::string ucode;        // adapter microcode level text (table 8 bytes 8-15)
    bool autoBoot = false;    // a booting CEC ends its boot when the console ends the window
    std::vector<Adapter> adapters;
};

struct Csp {
    uint32_t vport = 0;
    std::string cec;          // name of its CEC
    std::string codeLevel = "SP000000";
};

// One end of a cable: a switch port (frame, cage, chip, port 0-7) or an
// adapter port (CEC name, chip, port 0-1).
struct PortEnd {
    bool adapter = false;
    int frame = 0, cage = 0;
    std::string cec;
    int chip = 0, port = 0;
    bool operator==(const PortEnd& o) const
    {
        return adapter == o.adapter && frame == o.frame && cage == o.cage && cec == o.cec &&
               chip == o.chip && port == o.port;
    }
    bool operator<(const PortEnd& o) const;
    std::string text() const;   // "F/C/chip/port" or "CEC:chip/port"
    static PortEnd onSwitch(int frame, int cage, int chip, int port)
    {
        PortEnd e;
        e.frame = frame;
        e.cage = cage;
        e.chip = chip;
        e.port = port;
        return e;
    }
};

struct PortEndHash {
    size_t operator()(const PortEnd& e) const;
};

struct Cable {
    PortEnd a, b;
    bool missing = false;     // drawn, but not plugged: no far end
    int delay = 2;            // cable delay the chips measure (0-127)
};

struct Console {
    uint32_t ip = 0;          // first octet most significant
    std::string name;
    int32_t sec = 0, usec = 0;
    std::string mtms = "7315-C03";   // the console's own type-model
    std::string serial = "0000000";
    // The BPA vports it reaches, in the hardware server's order; none
    // given: every BPA of the fabric.
    std::optional<std::vector<uint32_t>> bpas;
};

// Who leads the registration list.
enum class RegOrder {
    First,      // consoles in the order they registered
    Last,       // the console that registered last leads
    Other,      // a console of the file that is not registered leads
    NoQuorum,   // the no-quorum entry 0xFFFFFFFF leads
    Empty,      // the list is empty
    Fixed,      // an explicit list set through the control channel
};

// One line of a fabric file as a keyword parser sees it. Every attribute
// must be looked at (text/need/num) before done(), else done() refuses the
// line: a typo is an error, not a silently ignored setting.
class FabricLine {
public:
    FabricLine(int no, std::string keyword, std::map<std::string, std::string> attrs);

    int no;
    std::string keyword;

    bool has(const std::string& k) const { return attrs.count(k) != 0; }
    std::string text(const std::string& k, const std::string& dflt = "") const;
    std::string need(const std::string& k) const;
    long num(const std::string& k, long lo, long hi) const;
    long num(const std::string& k, long lo, long hi, long dflt) const;
    void done() const;
    [[noreturn]] void fail(const std::string& what) const;

private:
    std::map<std::string, std::string> attrs;
    mutable std::set<std::string> used;
};

class Fabric;

// A keyword of the file format. Lines of `late` keywords are handled after
// every other line, so they may name anything declared anywhere.
struct FabricKeyword {
    const char* name;
    bool late;
    void (*parse)(Fabric&, const FabricLine&);
};

class Fabric {
public:
    // Reads a fabric description. Throws FabricError naming the line.
    static Fabric parse(const std::string& text);
    static Fabric load(const std::string& path);

    std::vector<int> frames;
    std::vector<Bpa> bpas;
    std::vector<Fru> frus;
    std::vector<SwitchBoard> switches;
    std::vector<Cec> cecs;
    std::vector<Csp> csps;
    std::vector<Cable> cables;
    std::vector<Console> consoles;
    RegOrder order = RegOrder::First;
    // per-chip register presets: key (frame, cage, chip, addr)
    std::map<std::array<uint32_t, 4>, uint32_t> regPresets;

    const Bpa* bpaByVport(uint32_t vport) const;
    const Csp* cspByVport(uint32_t vport) const;
    const Cec* cecByName(const std::string& name) const;
    const SwitchBoard* switchAt(int frame, int cage) const;
    SwitchBoard* switchAt(int frame, int cage);
    Cec* cecByName(const std::string& name);
    bool frameDeclared(int frame) const;

    // The cable plugged into a port, or null (none drawn, or drawn missing).
    const Cable* cableAt(const PortEnd& end) const;
    // The far end of the cable in a port, or null.
    const PortEnd* farEnd(const PortEnd& end) const;
    // Whether a cable is drawn at the port, plugged or not.
    bool portCabled(int frame, int cage, int chip, int port) const;

    // The 16 riser id bytes of a board: explicit, or from its cables (slot i
    // serves two ports of one chip; 0x80 cabled, 0x03 empty).
    std::array<uint8_t, 16> riserBytes(const SwitchBoard& sw) const;
    // The byte of one slot (0-15) of those.
    uint8_t riserByte(const SwitchBoard& sw, int slot) const;

    // A model's own description record, made empty on first use.
    template <class T>
    T& model(const std::string& name)
    {
        std::any& a = models[name];
        if (!a.has_value()) a = T{};
        return std::any_cast<T&>(a);
    }
    template <class T>
    const T* model(const std::string& name) const
    {
        auto it = models.find(name);
        return it == models.end() ? nullptr : std::any_cast<T>(&it->second);
    }

private:
    void indexCables();
    uint64_t cabledMask(int frame, int cage) const;
    std::map<std::string, std::any> models;
    // Both ends of every drawn cable, and per board (boardKey) the switch
    // ports a cable is drawn at (bit chip * 8 + port): the chip model asks
    // for them on every register read.
    std::unordered_map<PortEnd, size_t, PortEndHash> cableIndex;
    std::unordered_map<uint64_t, uint64_t> cabledPorts;
};

// Helpers for keyword parsers.
long fabricNumber(int line, const std::string& key, const std::string& text, long lo, long hi);
std::vector<uint8_t> fabricHex(int line, const std::string& key, const std::string& text);
PortEnd fabricPortEnd(int line, const std::string& text);

// Riser slot i serves chip slotChip(i): an odd slot its ports 0-1, an even
// slot ports 2-3. riserSlot gives the slot of a chip's port 0-3.
int slotChip(int slot);
int riserSlot(int chip, int port);

// The keywords of the switch-chip model (SwitchModel.cpp).
void parseRiserLine(Fabric& f, const FabricLine& l);
void parseChipLine(Fabric& f, const FabricLine& l);
// The keywords of the frame model (FrameModel.cpp).
void parseFrameSideLine(Fabric& f, const FabricLine& l);
void parseFrameFruLine(Fabric& f, const FabricLine& l);
// The VPD of adapters and FRUs (VpdModel.cpp).
void parseVpdLine(Fabric& f, const FabricLine& l);

// "10.1.2.3" <-> 0x0A010203. parseIp returns false on a malformed address.
bool parseIp(const std::string& text, uint32_t& ip);
std::string ipText(uint32_t ip);

// The location-code number of a CEC cage and of a switch board cage.
int cecCageNumber(int cage);
int switchCageNumber(int cage);

}  // namespace palsim

#endif
