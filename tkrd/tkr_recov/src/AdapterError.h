#ifndef ADAPTERERROR_H
#define ADAPTERERROR_H

// An adapter error as a CEC's service processor reports it: the PRD
// signature (LEM macro << 16 | bit) selects one row of the 676-row table,
// the info byte gives cause and effect, and the analysis applies the
// recoverable, checkstop or microprocessor-fatal path. Recovery thread only.

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ErrError.h"
#include "MSG.h"

enum attnType : uint32_t { RECOVERABLE = 0, MP_FATAL = 1, CHECKSTOP = 2, ATTN = 3, RECOVERABLE_SA = 4, MASK = 5 };
enum alertType : uint32_t {
    SMA_TKR_ERROR = 2,
    SMA_CSP_ERROR = 3,
    CEC_RECOVERED = 16,
    SMA_CHECKSTOP = 17,
    CEC_CHECKSTOP = 18
};
enum extRefcode : uint32_t { NA_RC = 0, ADPCARD = 1, ADPCHP = 2, ADPRLNK = 3, CEC_CAGE = 4 };
enum endPointRefcode : uint32_t { NA_RCEP = 0, ALL_CEC_LINKS = 1, ALL_CHIP_LINKS = 2, LINK = 3 };
enum riserRefcode : uint32_t { NA_RCR = 0, ALL_CEC_RISERCARDS = 1, RISERCARD = 2 };
enum fruType : uint32_t {
    NA_FRU, ADAPTER, ADAPTER_CSP, ADAPTER_HIGH_CPU_LOW, ADAPTER_SERVER, CPU_ADAPTER, CPU_ADAPTER_SW,
    CSP_SSW_CPU_ADAPTER, TKR_FRU, LINK_FRU, LINK_ADAPTER, LINK_ADAPTER_TKR_CSP, LINK_HIGH_ADAPTER_LOW,
    uCODE_FRU, uCODE_ADAPTER_FRU, uCODE_SSW_FRU, NETWORK_FRU, NETWORK_ADAPTER, NETWORK_TKR_FRU,
    OTHER_ADAPTER, SERVER_ADAPTER, SSW_FRU, SSW_CSP_CPU_FRU, SSW_CPU_ADAPTER, SSW_uCODE_CSP_FRU, SW,
    SW_uCODE, UNKNOWN_FRU
};
enum mruType : uint32_t {
    NA_MRU, TESARIL, TESARIL_CSP, TESARIL_HIGH_CPU_LOW, TESARIL_SERVER, CPU_HIGH_TESARIL_LOW,
    CPU_HIGH_TESARIL_LOW_SSW_LOW, CSP_SSW_CPU_TESARIL, TKR_MRU, TKR_CSP, LINK_TESARIL,
    LINK_TESARIL_TKR_CSP, LINK_HIGH_TESARIL_LOW, LINK_MRU, uCODE_ADAPTER_MRU, uCODE_TESARIL, uCODE_MRU,
    uCODE_SSW_MRU, NETWORK_TESARIL, NETWORK_TKR_MRU, NETWORK_MRU, SRAM_TESARIL, SSW_TESARIL,
    SSW_CSP_TESARIL, SSW_CSP_CPU, SSW_CPU, SSW_CPU_TESARIL, SSW_MRU, SSW_uCODE_CSP_MRU, SUE_CS,
    UNKNOWN_MRU
};

struct captureRegs {
    uint16_t regID = 0;
    uint16_t length = 0;
    uint64_t value = 0;
};

struct AdaptErr {
    uint8_t errMacro;
    uint32_t bit;
    const char* name;
    uint32_t PRDsig;
    uint32_t logType;
    uint32_t eventID;
    uint32_t logThresh;
    uint32_t logIntvl;
    uint32_t hotThresh;
    uint32_t hotIntvl;
    attnType attn;
    policy pol;
    fruType f;
    mruType m;
    extRefcode refCode;
    endPointRefcode endPntRefCode;
    riserRefcode riserRefCode;
};

// The table's rows, built at their first use (so no static's start-up
// order can see them empty).
struct AdaptTable {
    const std::vector<AdaptErr>& rows() const;
    const AdaptErr& operator[](size_t i) const { return rows()[i]; }
    size_t size() const { return rows().size(); }
    std::vector<AdaptErr>::const_iterator begin() const { return rows().begin(); }
    std::vector<AdaptErr>::const_iterator end() const { return rows().end(); }
};

// Name and SCOM base of the LEM register block of a macro ("" and 0 for an
// unknown id).
const char* lemName(uint8_t macro);
uint32_t lemBase(uint8_t macro);
const char* attnTypeStr(attnType a);
// Cause or effect of one two-bit pair of the info byte; 00 keeps `prev`.
attnType infoPair(unsigned pair, attnType prev);
// The adapter chip number of a service processor's adapter id.
unsigned smaChipOf(uint32_t smaid);

class AdapterError : public Error {
public:
    static constexpr unsigned TABLE_ROWS = 676;
    static constexpr AdaptTable errTable{};

    AdapterError();
    ~AdapterError() override;

    int createAdaptError(MSG* msg, unsigned char& event, bool readFile, timeval eTime, bool chkCSP);
    using Error::errorTableLookup;
    int errorTableLookup(bool readSMAfile);
    int analyzeError() override;

    CSP_ASYNC_MSG* getMsg() { return &adptrMsg; }
    void setMsg(CSP_ASYNC_MSG* m);

    uint8_t getLEM() const { return errMacro; }
    void setLEM(uint8_t v) { errMacro = v; }
    uint32_t getBit() const { return errBit; }
    void setBit(uint32_t v) { errBit = v; }
    uint32_t getPRDsig() const { return PRDsig; }
    void setPRDsig(uint32_t v) { PRDsig = v; }
    attnType getCauseAttn() const { return cause; }
    void setCauseAttn(attnType v) { cause = v; }
    attnType getEffectAttn() const { return effect; }
    void setEffectAttn(attnType v) { effect = v; }
    bool getPrevReported() const { return causePrevReported; }
    void setPrevReported(bool v) { causePrevReported = v; }
    uint16_t getAlertType() const { return alert; }
    void setAlertType(unsigned v) { alert = uint16_t(v); }
    fruType getFRU() const { return fru; }
    void setFRU(fruType v) { fru = v; }
    mruType getMRU() const { return mru; }
    void setMRU(mruType v) { mru = v; }
    extRefcode getExtRefCode() const { return refCode; }
    void setExtRefCode(extRefcode v) { refCode = v; }
    endPointRefcode getEndPointRefCode() const { return endPointRefCode; }
    void setEndPointRefCode(endPointRefcode v) { endPointRefCode = v; }
    riserRefcode getRiserRefCode() const { return riserRefCode; }
    void setRiserRefCode(riserRefcode v) { riserRefCode = v; }
    attnType getAttnType() const { return attention; }
    void setAttnType(attnType v) { attention = v; }
    bool isChkCSPmode() const { return chkCSPmode; }
    bool isMPresetSuccessful() const { return mpresetSuccessful; }

    uint8_t errMacro = 0xFF;
    uint32_t errBit = 0;
    uint32_t PRDsig = 0;
    uint32_t fileID = 0;
    uint32_t fileSize = 0;
    // Set before any lookup so an info byte with a 00 pair never leaves
    // them undefined.
    attnType cause = RECOVERABLE;
    attnType effect = RECOVERABLE;
    uint16_t alert = 0;
    fruType fru = UNKNOWN_FRU;
    mruType mru = UNKNOWN_MRU;
    extRefcode refCode = NA_RC;
    endPointRefcode endPointRefCode = NA_RCEP;
    riserRefcode riserRefCode = NA_RCR;
    captureRegs regData[86];
    bool beenHere = false;
    bool causePrevReported = false;
    uint64_t ownTod = 0;
    uint8_t todArray[8] = {};
    MSG* rtgMsg = nullptr;
    attnType attention = MASK;
    bool chkCSPmode = false;
    bool mpresetSuccessful = false;
    CSP_ASYNC_MSG adptrMsg;
    CSP_ASYNC_MSG* adptrPtr = nullptr;

    // Actions (AdaptActions.cpp): 0, -1 (reply with a return code), -99
    // (daemon exit) or the queue wait's own failure.
    static int accessSCOMregister(MSG*& reply, unsigned char type);
    int openTable(unsigned int fileID, lnk_id_t loc, MSG*& reply);
    int getSMAfile(unsigned int fileID, unsigned int fileSize, lnk_id_t loc, CSP_ASYNC_MSG*& am);
    // Fills `am` and the capture registers from the file's bytes.
    void decodeSMAfile(const uint8_t* data, size_t len, lnk_id_t loc, CSP_ASYNC_MSG& am);
    int closeTable(unsigned int fileID, lnk_id_t loc);
    int closeOldFile(unsigned int fileID, lnk_id_t loc);
    void getRegister(sma_register_t& reg);
    int resetError(sma_register_t& reg);
    int disableErrorReporting(sma_register_t& reg);
    int updateDeviceDB(lnk_id_t loc);
    int processMSSlistChange(lnk_id_t loc);
    int processRoutingError();
    int processOscillatorError();
    // A link-down or noise error whose switch neighbour is powered off says
    // nothing about the adapter: true after the log lines under `fn`, and
    // the error is not filed.
    bool neighbourPoweredOff(const char* fn) const;
    // Reads register 0x6050: bit 60 set means the microprocessor is
    // available. rc takes the wait's result; a failed read gives false.
    // No path of the system calls it.
    bool isMPAvail(int& rc);

    // Event records (AdaptRecords.cpp).
    int logError() override;
    void printEvent() override;
    void printTitle() const override;
    void print() const override;
    std::string getPrimaryDataBlock();
    std::string getSecondaryDataBlock();
    void printSMAattn_MSG(CSP_ASYNC_MSG* m);

private:
    int recoverablePath();
    int hotPath();
    int checkstopPath();
    int mpFatalPath();
};

// Asynchronous messages the routing-error wait took while waiting for the
// route manager's copy; the recovery loop handles them next, in order.
extern std::deque<MSG*> deferredAsyncs;
// The most the wait keeps.
extern const size_t kMaxDeferredAsyncs;

#endif
