#ifndef FRAME_H
#define FRAME_H

// One frame with its two BPAs (the two sides): the FRUs behind each side's
// BPC, the frame's level and status against the DCF files, the BPCs' minlic
// mode, the frame's power, and a whole-frame install in its fixed order
// (BPCs, other BPA FRUs, then the switch cages group by group). The outcome
// of an install is left in four info strings. Lives for one command; the
// client is borrowed. Every wait goes through the clock.

#include <cstdint>
#include <map>
#include <string>

#include "Dcf.h"
#include "FrameClock.h"
#include "Fru.h"

class HwServrComm;

enum EFRAME_BPC { EPRIMARY = 0, ESECONDARY = 1 };

struct FruMap {
    uint8_t cage_id;
    uint8_t fru_id;
    bool operator<(const FruMap& o) const
    {
        return cage_id != o.cage_id ? cage_id < o.cage_id : fru_id < o.fru_id;
    }
};

class Frame {
public:
    static constexpr uint32_t NO_VPORT = 0xffffffffu;
    static constexpr uint32_t NO_LEVEL = 0xffffffffu;
    static constexpr uint16_t NO_ID = 0xffff;

    Frame(uint32_t vport, const std::string& mtms, uint16_t id, HwServrComm* hws,
          FrameClock& clock = FrameClock::real());

    int addBpa(uint32_t vport);
    int explore();
    uint16_t getNumber();
    uint16_t getId() const { return frame_id; }
    uint32_t getUcodeLevel() const { return frame_ulevel; }
    uint32_t getVirtualPort(int side) const { return vport[side]; }
    const std::string& getMtms() const { return frame_mtms; }
    unsigned getNumFrus() const { return unsigned(frus[0].size() + frus[1].size()); }
    unsigned getNumFrus(int side) const { return unsigned(frus[side].size()); }
    Fru* getFru(int side, unsigned index);
    unsigned getMaxCageId() const;
    int getStatus();
    int queryPower();
    bool queryMinlicMode();
    int setMinlic(int side);
    int clearMinlic(int side);
    int install(int version, long* fault_src);
    int installFruType(DcfFru* dcf_fru, int type);
    void prepareInfoStrings(int* rc);

    const std::string& getInfoFailed() const { return info_failed; }
    const std::string& getInfoNotRedundant() const { return info_not_redundant; }
    const std::string& getInfoSkipped() const { return info_skipped; }
    const std::string& getInfoNeedInst() const { return info_need_inst; }
    bool getMinlic(int side) const { return minlic_mode[side]; }
    uint32_t getState(int side) const { return state[side]; }

private:
    // One BPC command to a side with cage 0xff; the reply stays in the client.
    int send(int side, const uint8_t* cmd, uint16_t len);
    void release();
    // The BPC {0xff, 0x80} of a side, null when not listed.
    Fru* bpcOf(int side);
    // An early end of the install that names one side's BPC.
    int bpcExit(std::string& info, int side, int rc);
    // Loads one FRU with its DCF record; a missing record fails it.
    int load(Fru& fru, Dcf& dcf, int side);
    void installCages(Dcf& dcf, int& last_rc, int& count);

    HwServrComm* hws;
    FrameClock* clock;
    std::string frame_mtms;
    uint16_t frame_id;
    uint32_t frame_ulevel = NO_LEVEL;
    uint32_t vport[2];
    uint32_t src[2] = {0, 0};
    uint32_t state[2] = {0, 0};
    bool minlic_mode[2] = {false, false};
    std::map<FruMap, Fru> frus[2];
    std::string info_failed;
    std::string info_not_redundant;
    std::string info_skipped;
    std::string info_need_inst;
};

// The info-string entry of a FRU: cage and type in hex, "ff:f6".
std::string fruEntry(unsigned cage, unsigned type);

#endif
