#ifndef SWITCHERROR_H
#define SWITCHERROR_H

// A switch-chip error: one set bit of a switch-chip attention, looked up
// in the 46-row table, analysed against its hot window and policy, acted on
// over JTAG and written as serviceable events.
//
// The record keeps its own copy of the attention; each lookup takes the
// next set bit of the copy and clearErrorBit marks it handled, so the error
// store can work off an attention that reports several errors. All of it
// runs on the recovery thread; waits for replies return -99 when the
// daemon's exit message arrives.

#include <string>
#include <vector>

#include "DCA_MSGs.h"
#include "ErrError.h"

struct SwitchErr {
    const char* name;
    uint32_t FECmask;
    uint8_t SECmask;
    uint32_t logType;
    uint32_t logThresh;
    uint32_t logIntvl;
    uint32_t hotThresh;
    uint32_t hotIntvl;
    policy pol;
};

class SwitchError : public Error {
public:
    static constexpr unsigned TABLE_ROWS = 46;
    static const SwitchErr errTable[TABLE_ROWS];

    SwitchError();
    ~SwitchError() override;

    // The table row of the first error of the attention, or -1.
    int createSwitchError(MSG* m, timeval eventTime);
    int errorTableLookup() override;
    int analyzeError() override;
    void clearErrorBit() override;
    int logError() override;
    void printEvent() override;
    void printTitle() const override;
    void print() const override;

    SwChipAttn_MSG* getMsg() { return &swMsg; }
    void setMsg(SwChipAttn_MSG* m);
    void setMsgByte(unsigned i, uint8_t b) { swMsg.attn.b[i] = b; }
    uint8_t getChipMask() const { return chipMask; }
    static uint8_t getChipMask(lnk_id_t l) { return uint8_t(l.loc_id.chip < 8 ? 1u << l.loc_id.chip : 0); }
    void setChipMask(lnk_id_t l) { chipMask = getChipMask(l); }
    uint8_t getPortMask() const { return portMask; }
    void setPortMask(lnk_id_t l) { portMask = uint8_t(l.port < 8 ? 0x80u >> l.port : 0); }
    uint32_t getFEC() const { return FECreg; }
    void setFEC(uint32_t f) { FECreg = f; }
    uint32_t getSEC() const { return SECreg; }
    void setSEC(uint32_t s) { SECreg = s; }
    uint8_t getSECbyte() const { return SECbits; }
    void setSECbyte(uint8_t b) { SECbits = b; }
    unsigned getAttnByte() const { return attnByte; }
    void setAttnByte(unsigned a) { attnByte = a; }

    // Actions (SwErrActions.cpp): 0, -1, -99.
    int readRegister(std::vector<unsigned> regs, SwJtagRead_MSG*& reply, lnk_id_t loc);
    int writeRegister(std::vector<zrk_register_t> regs, lnk_id_t loc);
    int resetError();
    int getEnableRegister(zrk_register_t& reg, lnk_id_t loc);
    int disableErrorReporting(zrk_register_t& reg, lnk_id_t loc);
    int disableErrorReporting(std::vector<zrk_register_t> regs, lnk_id_t loc);
    int enableErrorReporting(std::vector<zrk_register_t> regs, lnk_id_t loc);
    int updateDeviceDB(zrk_register_t reg, lnk_id_t loc, status_t status);
    int processLinkDown();
    void processRoutingError();
    int processECRCerror();

    // Event records (SwErrRecords.cpp).
    int logSwitchError(std::string ext);
    int getExtHardwareData(std::string& out);
    int getExtSoftwareData(std::string& out);
    std::string getPrimaryDataBlock();
    std::string getSecondaryDataBlock();
    void printSwChipAttn_MSG(SwChipAttn_MSG* m);

    uint32_t FECreg = 0;
    uint32_t FECbits = 0;
    uint32_t SECreg = 0;
    uint8_t SECbits = 0;
    unsigned attnByte = 0;
    uint8_t portCount = 0;
    int namedCount = 0;     // of those, the bits that name a table row
    SwChipAttn_MSG swMsg;
    SwChipAttn_MSG* swPtr = nullptr;

private:
    // The values a read reply holds for the chip of loc.
    static std::vector<zrk_register_t> chipValues(SwJtagRead_MSG* reply, lnk_id_t loc);
    int jtagLoop(bool write, const std::vector<unsigned>& addrs,
                 const std::vector<zrk_register_t>& regs, SwJtagRead_MSG*& reply, lnk_id_t loc);
};

// The link and its neighbour leave linkUpList (hot errors on a switch port
// cabled to an adapter).
void leaveLinkUpList(const lnk_id_t& link);

#endif
