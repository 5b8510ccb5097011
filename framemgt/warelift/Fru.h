#ifndef FRU_H
#define FRU_H

// One field-replaceable unit behind a BPA's power controller: the BPC, a
// BPR, the BPA's MDA, or a DCA or MDA of a switch cage. It reads the FRU's
// level, judges its redundancy and loads new microcode into it through the
// BPC pass-through commands.
//
// The FRU borrows the tool's HwServrComm and a clock; every wait of a load
// (hundreds of milliseconds to minutes) goes through the clock, which is the
// real one unless a test gives its own. Single-threaded: every step waits
// for its reply before the next. Nothing is printed; every message is a
// trace record.

#include <sys/time.h>

#include <cstdint>

#include "DcfFru.h"
#include "FrameClock.h"

class HwServrComm;
class UcodeFile;

enum EFRU_INSTALL_ORDER {
    ENO_DOWNLOAD_NEEDED = 0,
    EDOWNLOAD_CORRUPT = 1,
    EDOWNLOAD_MISMATCH = 2,
    ENOT_REDUNDANT = 3,
    ESKIP_DOWNLOAD = 4,
};

class Fru {
public:
    static constexpr uint32_t NO_PORT = 0xffffffffu;
    static constexpr uint8_t BPA_CAGE = 0xff;
    // Sub-types by FRU id; ids outside the table get NO_SUB_TYPE.
    static constexpr int SUB_BPC = 0, SUB_BPR = 1, SUB_MDA_BR = 2, SUB_CAGE = 3, NO_SUB_TYPE = -1;

    Fru(uint8_t cage, uint8_t fru_id, uint32_t vport, uint32_t other_vport, HwServrComm* comm,
        FrameClock& clock = FrameClock::real());

    // FRU information, redundancy
    int retriveUcodeLevel();
    int retriveRedundancy();
    int checkRedundancy();
    bool isDownloadNow(int type, int order);
    bool isDownloadNow(uint8_t cage, uint8_t lowId, uint8_t highId, int order);

    // The load (install_rc), its steps, and the DSP loads
    int downloadUcode(DcfFru* dcf, long src);
    int testFepromSector(DcfFru* dcf, bool first, int packet_id);
    int testCodeLevel(uint32_t reg, uint16_t level);
    int checkSDES(uint32_t reg, uint16_t size);
    int waitForResetAck(long timeout, long interval);
    int waitForSdesAck(long timeout, long interval, uint32_t reg, uint16_t size);
    void clearSectorBuffer(uint32_t reg, uint16_t mask, uint32_t addr);
    int finishDualFepromLoad(DcfFru* dcf);
    int downloadDspW196(DcfFru* dcf, UcodeFile* file);
    int downloadMdaDspFeprom();
    int testMdaFullFunction();

    // Register operations of the BPC command set
    int bytesToFromRegister(uint8_t sub, uint32_t addr, uint8_t* data, uint16_t len);
    int bitToRegister(uint8_t sub, uint32_t addr, uint8_t mask, bool* result);
    int writeToRegister(uint8_t sub, uint32_t addr, const uint8_t* data, uint16_t len);
    int writeToDspRegister(const uint8_t* data, uint16_t len);
    bool waitForBitToClear(uint32_t addr, uint8_t mask, long timeout, long interval);
    bool isTimeout(const timeval& start, long timeout);
    long dNow(const timeval& start);

    uint8_t getCageId() const { return cage_id; }
    uint8_t getFruId() const { return fru_id; }
    uint8_t getFruType() const { return fru_type; }
    uint8_t getFruPortAddr() const { return fru_port_addr; }
    uint32_t getUcodeLevel() const { return ucode_level; }
    EFRU_INSTALL_ORDER getOrder() const { return order; }
    int32_t getFaultSrc() const { return fault_src; }
    int getInstallRc() const { return install_rc; }
    int getSubType() const { return sub_type; }
    void setInstallRc(int rc) { install_rc = rc; }
    void installed() { order = ENO_DOWNLOAD_NEEDED; }
    void corrupted() { order = EDOWNLOAD_CORRUPT; }
    void mismatch() { order = EDOWNLOAD_MISMATCH; }
    void notRedundant() { order = ENOT_REDUNDANT; }
    void skip() { order = ESKIP_DOWNLOAD; }
    void forceBootMode() { force_boot_mode = true; }
    void setFaultSrc()
    {
        if (sub_type == SUB_BPC) fault_src = src;
    }

    // One BPC command: sends, returns the status; the reply stays in the
    // client until release(). A null reply with status 0 is reported as a
    // client failure.
    int send(uint32_t vport, uint8_t cage, const uint8_t* cmd, uint16_t len);
    void release();
    // The data bytes of the reply now held (payload_length - 2, never below 0).
    int replyData() const;
    const uint8_t* reply() const;

private:
    // Up to three tries, 600 ms after each failed one; the reply of the last
    // try is kept for the caller.
    int sendWithRetries(uint8_t cage, const uint8_t* cmd, uint16_t len);
    void sleepMs(long ms) { clock->sleepMs(ms); }
    bool isBpcLoadFault(int rc) const { return sub_type == SUB_BPC && rc >= 0x51 && rc <= 0x5a; }
    int sectorLoop(DcfFru* dcf, UcodeFile* file, int retry);
    int dspFail(DcfFru* dcf, int rc);

    uint8_t cage_id;
    uint8_t fru_id;
    uint8_t fru_type = 0;
    int sub_type;
    uint32_t ucode_level = 0;
    uint8_t fru_port_addr = 0;
    uint32_t bpa_port;
    uint32_t bpa_sec_port;
    EFRU_INSTALL_ORDER order = ENO_DOWNLOAD_NEEDED;
    int32_t src = 0;
    int32_t fault_src = 0;
    bool force_boot_mode = false;
    int install_rc = 0;
    HwServrComm* hwsrvr_comm;
    FrameClock* clock;
};

#endif
