#ifndef PALSIM_FABRIC_H
#define PALSIM_FABRIC_H

// The simulated fabric: what a fabric description file names (frames, BPA
// vports, switch boards, CECs with their service processors and adapters,
// cables, consoles and the registration order) and the state the simulator
// keeps for it at run time (vports up or down, scratch records, LEDs, chip
// registers, async registrations).
//
// Fabric::parse reads the file format described in sim/README.md. It is
// used from one thread at a time; the server owns one Fabric.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace palsim {

// A parse error: "line N: text".
struct FabricError : std::runtime_error {
    explicit FabricError(const std::string& what) : std::runtime_error(what) {}
};

constexpr size_t SCRATCH_SIZE = 32;   // one DCA scratch record

struct Bpa {
    uint32_t vport = 0;
    int frame = 0;
    uint32_t code = 0;        // power controller code level (FRU info at uid 0xFF)
    bool up = true;
};

// A FRU a BPA lists besides the switch boards' DCAs.
struct Fru {
    int frame = 0;
    int cage = 0;
    uint8_t id = 0;
    uint8_t type = 0;         // FRU type byte of its FRU information
    uint32_t code = 0;
};

struct SwitchBoard {
    int frame = 0;
    int cage = 0;
    int chips = 8;
    uint8_t dcaFru = 0x90;    // the DCA FRU id in the frame's FRU list
    uint32_t code = 0;
    std::optional<std::array<uint8_t, 16>> risers;   // explicit riser id bytes
    std::string ledCode;      // location code of its identify LED
    // run-time state
    std::array<uint8_t, SCRATCH_SIZE> scratch{};
    uint8_t attnState = 0;
    std::map<std::string, uint8_t> leds;   // location code -> state
};

struct Adapter {
    int chip = 0;             // 0-7
    bool functional = true;
};

struct Cec {
    std::string name;
    int frame = 0;
    int cage = 0;
    std::string mtms = "5310-410";
    std::string serial = "0000000";
    std::string locCode;      // "U<frame>.<n>-P1" unless given
    uint8_t sysInfo = 0;      // stateInfo of the system information reply
    std::vector<Adapter> adapters;
};

struct Csp {
    uint32_t vport = 0;
    std::string cec;          // name of its CEC
    std::string codeLevel = "SP000000";
    bool up = true;
    // run-time state
    uint32_t eventNote = 0, eventMask = 0;          // EventNoteSettings
    std::map<uint32_t, uint32_t> tkrEvents;         // console ip -> registered note
    uint8_t iplDelay = 0;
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
};

struct Cable {
    PortEnd a, b;
};

struct Console {
    uint32_t ip = 0;          // first octet most significant
    std::string name;
    int32_t sec = 0, usec = 0;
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
    // per-chip register presets and writes: key (frame, cage, chip, addr)
    std::map<std::array<uint32_t, 4>, uint32_t> regs;

    Bpa* bpaByVport(uint32_t vport);
    Csp* cspByVport(uint32_t vport);
    Cec* cecByName(const std::string& name);
    SwitchBoard* switchAt(int frame, int cage);
    // The first BPA vport of the frame that is up (events of its DCAs come
    // from there), or 0.
    uint32_t bpaVportOfFrame(int frame) const;

    uint32_t reg(int frame, int cage, int chip, uint32_t addr) const;
    void setReg(int frame, int cage, int chip, uint32_t addr, uint32_t value);

    // The 16 riser id bytes of a board: explicit, or from its cables (slot i
    // serves two ports of one chip; 0x80 cabled, 0x03 empty).
    std::array<uint8_t, 16> riserBytes(const SwitchBoard& sw) const;
    bool portCabled(int frame, int cage, int chip, int port) const;
};

// "10.1.2.3" <-> 0x0A010203. parseIp returns false on a malformed address.
bool parseIp(const std::string& text, uint32_t& ip);
std::string ipText(uint32_t ip);

// The location-code number of a CEC cage and of a switch board cage.
int cecCageNumber(int cage);
int switchCageNumber(int cage);

}  // namespace palsim

#endif
