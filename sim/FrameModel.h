#ifndef PALSIM_FRAMEMODEL_H
#define PALSIM_FRAMEMODEL_H

// The frames behind the BPA vports as the frame tools see them: per side
// (A/B, one BPA vport each) its frame number, MTMS, cages, mode and power
// bytes; per FRU its type, level, port address and register space, with
// the control bits the microcode download drives. Bits clear a delay after
// they are set, in the model's time: the real time since the model was made
// plus whatever advance() added, so a test in virtual time moves the
// frames with it. The register map is in sim/README.md ("Frame model").
//
// Not thread-safe by itself: the server calls it under its lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace palsim {

// One side of a frame: a BPA vport with its power controller.
struct FrameSideDesc {
    uint32_t vport = 0;
    char side = 'A';
    std::string mtms = "9458-100*0000000";   // up to 15 characters are sent
    std::vector<int> cages;                   // switch cages of the frame
    bool bootMode = false;                    // the BPC runs its boot code
    uint8_t kind = 0;                         // byte 0 of the MTMS reply (2 = PMU)
    uint8_t status = 0x80;                    // BPA status byte (0x90)
    uint8_t power = 0x91;                     // power byte (0x97 byte 1)
    bool minlic = false;
    bool minlicStuck = false;                 // a clear leaves minlic on
};

// Control bits of a FRU, in its control register.
enum FrameBit : uint8_t {
    BIT_STOP = 0x01, BIT_INIT = 0x02, BIT_RESET_SDES = 0x04, BIT_ERASE = 0x08,
    BIT_PGM = 0x10, BIT_SWAP = 0x20, BIT_COPY = 0x40,
};

struct FrameFruDesc {
    int frame = 0;
    char side = 0;            // 'A' or 'B': seen from that side only; 0: from both
    uint8_t cage = 0xff;
    uint8_t id = 0;
    uint8_t type = 0;
    uint32_t level = 0;
    uint8_t port = 0;
    enum class Feprom { Single, Dual, Dsp } feprom = Feprom::Dual;
    long delayMs = 200;       // a control bit clears this long after it was set
    long copyDelayMs = -1;    // the FEPROM or MDA DSP copy (-1: delayMs)
    uint8_t dspMax = 0xf0;    // largest DSP record the FRU takes
    uint32_t embedded = 0;    // a DCA: the level of the MDA DSP code it carries
    bool fullFunction = true; // an MDA: reported in the 0x93 bits
    // faults
    uint8_t refuse = 0;       // every register command answered with this status
    uint8_t busyBits = 0;     // control bits that never clear
    bool romBad = false;      // the ROM-bad bit stays set
    bool noResetAck = false;  // the reset acknowledgement never comes
    bool notRedundant = false;
    bool shortInfo = false;   // 0xa2 answered with the level only
    uint8_t dspRefuse = 0;    // DSP records answered with this status
};

// What the fabric file says of the frames ("frameside", "framefru"), kept
// under Fabric::model<FrameDesc>(FRAME_MODEL).
struct FrameDesc {
    std::vector<FrameSideDesc> sides;
    std::vector<FrameFruDesc> frus;
};
constexpr const char* FRAME_MODEL = "frames";

class FrameModel {
public:
    // FRU register map.
    static constexpr uint32_t CTRL = 0x0200, STAT = 0x0201, PRG_ADDR = 0x0204, THIS_LEVEL = 0x0208,
                              OTHER_LEVEL = 0x020a, SDES = 0x0210, SDES_SIZE = 8, SECTOR_BUFFER = 0x8000;
    static constexpr uint8_t STAT_COPYING = 0x01, STAT_ROM_BAD = 0x02;

    FrameModel();
    ~FrameModel();

    void addSide(const FrameSideDesc& d);
    void addFru(const FrameFruDesc& d);
    bool hasSide(uint32_t vport) const { return sides.count(vport) != 0; }
    // The side on `vport` as it is now; null when there is none. The power
    // model answers 0x97 and 0x9C for it from this.
    const FrameSideDesc* side(uint32_t vport) const
    {
        auto it = sides.find(vport);
        return it == sides.end() ? nullptr : &it->second.d;
    }

    // Answers BPC command `cmd` that came to `vport` (of frame `frame`)
    // with header cage `cage`: the reply payload [status, 0, data].
    std::vector<uint8_t> handle(int frame, uint32_t vport, uint8_t cage, const std::vector<uint8_t>& cmd);

    // Moves the model's time on.
    void advance(long ms) { offsetMs += ms; }
    long nowMs() const;
    // "level=0x.. other=0x.. rombad=N minlic=N" of one FRU, or "" when unknown.
    std::string queryFru(int frame, uint8_t cage, uint8_t id, char side = 0);
    // "minlic=N boot=N" of the side on `vport`, or "" when unknown.
    std::string querySide(uint32_t vport) const;

private:
    struct FruState;
    struct Side {
        FrameSideDesc d;
        bool bprOff[256] = {};
    };

    FruState* findFru(int frame, char side, uint8_t cage, uint8_t id);
    FruState* findPort(int frame, char side, uint8_t cage, uint8_t port);
    void tick(FruState& f);
    std::vector<uint8_t> reg(Side& s, int frame, uint8_t cage, const std::vector<uint8_t>& cmd);
    std::vector<uint8_t> dsp(Side& s, int frame, uint8_t cage, const std::vector<uint8_t>& cmd);
    void setBits(FruState& f, uint8_t bits);

    std::map<uint32_t, Side> sides;
    std::vector<std::unique_ptr<FruState>> frus;
    long startMs = 0;
    long offsetMs = 0;
};

class Fabric;
class FabricLine;
class SimState;

// The run-time record under SimState::model<FrameRun>(FRAME_MODEL).
struct FrameRun {
    std::shared_ptr<FrameModel> model;
};
// The frame model of a run, made from the description on first use.
FrameModel& frameModel(SimState& st);

}  // namespace palsim

#endif
