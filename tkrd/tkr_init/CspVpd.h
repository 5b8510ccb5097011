#ifndef CSPVPD_H
#define CSPVPD_H

// VPD collection of one device (VPDget, held in TKR_Init::VPDgetList) and
// the VPD record builder (the INIT unit's global `vb`). INIT thread only.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HwWire.h"
#include "VpdRecords.h"

class MSG;

// The FRU kinds of the frames' FRU lists.
class VPDinit {
public:
    static bool isBPCfru(unsigned char f) { return f == 128; }
    static bool isBPDfru(unsigned char f) { return f >= 129 && f <= 131; }
    static bool isBPRfru(unsigned char f) { return f >= 136 && f <= 138; }
    static bool isDCAfru(unsigned char f) { return f == 144 || f == 145; }
    static bool isCHASSISfru(unsigned char f) { return f == 1; }
    static bool isRiserfru(unsigned char f) { return f >= 160 && f <= 175; }
    static bool isSwitchBoardfru(unsigned char f) { return f == 232; }
};

class VPDget : public VPDinit {
public:
    explicit VPDget(loc_id_t& loc);

    int sendVPDreads();
    // One reply; -1 when it reports the frame down or a remote error.
    int handleVPDresp(MSG* m);
    // The FRU ids whose VPD is collected.
    static bool weCare(unsigned char fru);
    int riserCardPlugged(int riser, int event);
    void printIt() const;

    loc_id_t locid;
    std::vector<unsigned char> FRUids;
    unsigned char cec_mtms[16] = {};
    int BPAnum = 0;
    int ack_count = 0;
    bool reads_initiated = false;
    bool writesToVPD = false;
    bool readCECmtms = false;
};

class buildVPD {
public:
    // Codes of the adapter's two pieces of data in processData.
    static constexpr unsigned char CEC_MTMS_CODE = 10;
    static constexpr unsigned char SMA_VPD_CODE = 11;

    int initVPD(loc_id_t loc, int count);
    int processData(loc_id_t loc, char* data, unsigned char fru, int side);
    int updateLocid(loc_id_t loc);
    int addRiserVPD(loc_id_t loc, char* data, unsigned char fru_id);
    void initRiser(loc_id_t loc, int riser, chassisVPD& rec);

    // Parsers of the 256-byte VPD buffers: 0, -1 no VPD, -2 bad checksum.
    static int getMtms(const char* data, mtms& out);
    static int getCECMtms(const char* data, mtms& out);
    static int getSwitchFru(const char* data, fru_stanza& out);
    static int getPowerFru(const char* data, fru_stanza& out);

    // "%a %b %d %T %Z %Y", or without the zone where that would not fit
    // the record's 28 bytes with its terminator.
    static std::string timeStamp(time_t now);

    static std::map<uint32_t, smaVPD> smaMap;
    static std::map<uint32_t, bpaVPD> bpaMap;
    static std::map<uint32_t, chassisVPD> chassisMap;
    static std::map<uint32_t, int> msgCount;
};

// Bit (i % 8) of byte i / 8 set for each power-FRU byte i the checksum adds.
extern const std::array<uint8_t, 32> seeprom_chk_sum_mask;

#endif
