#ifndef ERRERROR_H
#define ERRERROR_H

// The base record of every analysed hardware error, shared by the switch
// and adapter kinds, with the FRU location of its serviceable events.
// Records and lists live on the recovery thread only.

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "DeviceDB.h"
#include "HwWire.h"

enum policy : uint32_t {
    IGNORE = 0,
    LOG_ONCE = 1,
    NOISE = 2,
    LINK_DOWN = 3,
    HARDWARE = 4,
    SOFTWARE = 5,
    uCODE = 6,
    LOGIC_ERROR = 7
};
extern const std::string policyStr[8];

enum errorType : uint32_t { SWITCH_ERROR = 0, ADAPTER_ERROR = 1 };

namespace ELA {
enum deviceType : uint32_t { ADAPTER = 2, SWITCH = 3, RISER = 4 };
enum cageType : uint32_t { SWITCH_CG = 0, CEC = 1, BPA = 2 };
}  // namespace ELA

// The 64-bit FRU location of a serviceable event; its low 40 bits (port to
// frame) are the extended reference code.
struct FRU_loc_id_t {
    uint64_t port : 4;
    uint64_t chip : 4;
    uint64_t card : 4;
    uint64_t type : 4;
    uint64_t cage_type : 4;
    uint64_t cage : 8;
    uint64_t frame : 12;
    uint64_t plane : 1;
    uint64_t network : 3;
    uint64_t unused : 20;

    FRU_loc_id_t() : port(0), chip(0), card(0), type(0), cage_type(0), cage(0), frame(0), plane(0), network(0), unused(0) {}
    uint64_t refCode() const
    {
        return uint64_t(port) | uint64_t(chip) << 4 | uint64_t(card) << 8 | uint64_t(type) << 12 |
               uint64_t(cage_type) << 16 | uint64_t(cage) << 20 | uint64_t(frame) << 28;
    }
};
static_assert(sizeof(FRU_loc_id_t) == 8, "FRU location is 64 bits");

// An adapter SCOM register as the flood control saves it.
struct sma_register_t {
    uint32_t addr = 0;
    uint64_t value = 0;
};

// Location tests shared by the recovery unit.
// Empty: zero, or an adapter location with nothing but its type.
bool locEmpty(const loc_id_t& l);
// A neighbour as getNeighbor gave it counts unless everything but an NSB or
// SMA type is zero.
bool nbrAvailable(const loc_id_t& n);
// An NSB chip 4-7 port 0-3: the switch end of an adapter cable.
bool isSwToAdapterPort(const loc_id_t& l, unsigned port);
bool sameLink(const lnk_id_t& a, const lnk_id_t& b);
// The neighbour of (loc, port) with `nbr` preset to 0; its result unused.
lnk_id_t neighborOf(const loc_id_t& loc, unsigned port);

class Error {
public:
    Error(std::string name, unsigned logThresh, unsigned logIntvl, unsigned hotThresh,
          unsigned hotIntvl, policy pol);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    virtual ~Error();

    virtual int errorTableLookup();
    virtual int analyzeError();
    virtual void clearErrorBit();
    virtual int logError();
    virtual int resetAdapter();
    virtual void printEvent();
    virtual void printTitle() const;
    virtual void print() const;

    const std::string& getName() const { return name; }
    void setName(const std::string& n) { name = n; }
    unsigned getIndex() const { return index; }
    void setIndex(unsigned i) { index = i; }
    timeval getTime() const { return now; }
    long getlTime() const { return long(now.tv_sec); }
    void setTime(timeval t) { now = t; }
    unsigned getCount() const { return errorCount; }
    void incrementCount() { ++errorCount; }
    void setCount(unsigned c) { errorCount = c; }
    unsigned getHotCount() const { return hotCount; }
    void incrementHotCount() { ++hotCount; }
    void setHotCount(unsigned c) { hotCount = c; }
    unsigned getLogCount() const { return logCount; }
    void incrementLogCount() { ++logCount; }
    void setLogCount(unsigned c) { logCount = c; }
    unsigned getLogType() const { return logType; }
    void setLogType(unsigned t) { logType = t; }
    unsigned getLogThreshold() const { return logThresh; }
    void setLogThreshold(unsigned t) { logThresh = t; }
    unsigned getLogInterval() const { return logIntvl; }
    void setLogInterval(unsigned i) { logIntvl = i; }
    unsigned long getTimeLogIntervalExpires() const { return logTimeIntervalExpires; }
    void setTimeLogIntervalExpires(unsigned long t) { logTimeIntervalExpires = t; }
    // Opens a new logging window when the last one has expired (traced by
    // `fn`) and counts this occurrence in it.
    void openLogWindow(const char* fn);
    unsigned getHotThreshold() const { return hotThresh; }
    void setHotThreshold(unsigned t) { hotThresh = t; }
    unsigned getHotInterval() const { return hotIntvl; }
    void setHotInterval(unsigned i) { hotIntvl = i; }
    unsigned long getTimeHotIntervalExpires() const { return hotTimeIntervalExpires; }
    void setTimeHotIntervalExpires(unsigned long t) { hotTimeIntervalExpires = t; }
    bool isErrorHot() const { return errorHot; }
    void setErrorHot(bool b) { errorHot = b; }
    policy getPolicy() const { return pol; }
    void setPolicy(policy p) { pol = p; }
    lnk_id_t getLocation() const { return errLoc; }
    void setLocation(lnk_id_t l) { errLoc = l; }
    bool isLinkFlooded() const { return serialLinkFlooded; }
    void setLinkFlooded(bool b) { serialLinkFlooded = b; }
    errorType getErrorType() const { return err; }
    void setErrorType(errorType e) { err = e; }
    bool isErrorDisabled() const { return errorDisabled; }
    void setErrorDisabled(bool b) { errorDisabled = b; }
    uint64_t getTOD() const { return tod; }
    void setTOD(uint64_t t) { tod = t; }
    unsigned getEventID() const { return eventID; }
    void setEventID(unsigned id) { eventID = id; }
    bool isLogThreshReached() const { return logThreshReached; }
    void setLogThreshReached(bool b) { logThreshReached = b; }
    unsigned short getSequenceNum() const { return seqNum; }
    void setSequenceNum(unsigned short s) { seqNum = s; }
    bool isMultipleErrors() const { return multipleError; }
    void setMultipleErrors(bool b) { multipleError = b; }
    unsigned getState() const { return stateNum; }
    void setState(unsigned s) { stateNum = s; }
    status_t getPrevStatus() const { return prevStatus; }
    void setPrevStatus(status_t s) { prevStatus = s; }
    status_t getNewStatus() const { return currentStatus; }
    void setNewStatus(status_t s) { currentStatus = s; }
    status_t getPrevNeighborStatus() const { return prevNeighborStatus; }
    void setPrevNeighborStatus(status_t s) { prevNeighborStatus = s; }
    status_t getNewNeighborStatus() const { return currentNeighborStatus; }
    void setNewNeighborStatus(status_t s) { currentNeighborStatus = s; }
    bool isLinkSyncHandledByNeighbor() const { return neighborHandledLinkSync; }
    void setLinkSyncHandledByNeighbor(bool b) { neighborHandledLinkSync = b; }
    timeval getEventTime() const { return eventTime; }
    timeval getLogTime() const { return logTime; }

    std::string getPolicyString() const;
    unsigned long long getLongExtRefCode();
    unsigned long long getLongExtRefCode(FRU_loc_id_t f);
    FRU_loc_id_t getExtRefCodeLoc() const { return fruLocID; }
    FRU_loc_id_t getExtRefCodeLoc(lnk_id_t link, ELA::deviceType type);
    void setExtRefCodeLoc(lnk_id_t link, ELA::deviceType type);
    unsigned getRiser(unsigned long long chip, unsigned long long port);

protected:
    // The common frame of the summary line, up to the four statuses.
    void printEventFrame(const char* kind, const char* refFormat, const char* namePrefix = "");
    FRU_loc_id_t fruOf(lnk_id_t link, ELA::deviceType type);

public:
    std::string name;
    unsigned index = 0;
    unsigned errorCount = 1;
    unsigned logType = 0;
    unsigned logThresh = 1;
    unsigned logIntvl = 1;
    unsigned logCount = 0;
    unsigned long logTimeIntervalExpires = 0;
    bool logThreshReached = false;
    unsigned hotThresh = 1;
    unsigned hotIntvl = 1;
    unsigned hotCount = 0;
    unsigned long hotTimeIntervalExpires = 0;
    policy pol = IGNORE;
    timeval now{0, 0};
    timeval eventTime{0, 0};
    timeval logTime{0, 0};
    lnk_id_t errLoc;
    uint8_t chipMask = 0;
    uint8_t portMask = 0;
    bool errorHot = false;
    bool serialLinkFlooded = false;
    errorType err = SWITCH_ERROR;
    unsigned eventID = 0;
    FRU_loc_id_t fruLocID;
    uint64_t tod = 0;
    unsigned short seqNum = 0;
    bool multipleError = false;
    std::string refcodeEndpts;
    std::string refcodeRisers;
    bool errorDisabled = false;
    status_t prevStatus = UNKNOWN;
    status_t currentStatus = UNKNOWN;
    status_t prevNeighborStatus = UNKNOWN;
    status_t currentNeighborStatus = UNKNOWN;
    bool neighborHandledLinkSync = false;
    unsigned stateNum = 0;
};

#endif
