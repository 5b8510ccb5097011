#ifndef CECSTATES_H
#define CECSTATES_H

// The CEC registry: each CEC's state, its download-window use count, its
// powered-off flag and adapter microcode levels. One process-wide table
// (the INIT unit's global `CS`) under one error-checking mutex; used by the
// INIT, ROUTE, RECOV and EXT threads. Found by frame and cage.

#include <pthread.h>

#include <list>
#include <string>
#include <vector>

#include "HwWire.h"

class CecStates {
public:
    enum cec_state_t {
        UNKNOWN = 0, INITIAL = 1, SMAS_CONFIGD = 2, WINDOW_WAIT = 3, DOWNLOAD = 4,
        TABLES_LOCKED = 5, IPL_READY = 6, PENDING_WINDOW_RESPONSE = 7, IPL_DOWNLOAD = 8,
    };
    struct CecState {
        loc_id_t locid;
        cec_state_t state = UNKNOWN;
        int windowUseCount = 0;
        bool poweredOff = false;
        std::string ucodeLevel;
        std::string pendingLevel;
    };

    CecStates();
    virtual ~CecStates() = default;

    // Registers the CEC (UNKNOWN, use count 0) unless it is registered.
    virtual void addCec(loc_id_t cec);
    // Index in the registry, or its size. Caller holds the lock.
    unsigned int getCecIndex(loc_id_t cec);
    // UNKNOWN when not registered.
    void getCecState(loc_id_t cec, cec_state_t& s);
    void changeCecState(loc_id_t cec, cec_state_t s);
    // A begin (111) or end (112) download reply; the window use count.
    int windowResponse(loc_id_t cec, unsigned int type, unsigned char status);
    void resetWindowUseCount(loc_id_t cec);
    // Remaining use count (0: window free), -98 not in use, -99 unknown CEC.
    int endWindow(loc_id_t cec);
    void setCecPowered(loc_id_t cec, int poweredOff);
    bool wasCecPoweredOff(loc_id_t cec);
    // Every registered CEC flagged powered off.
    bool allCecsOff();
    bool inCecMap(loc_id_t cec);
    void getCecList(std::list<loc_id_t>& out);
    std::string getUcodeLevel(loc_id_t cec);
    std::string getPendingLevel(loc_id_t cec);
    void changePendingLevel(loc_id_t cec, const std::string& level);
    // "" when not registered.
    const char* CecStateStr(loc_id_t cec);

    static std::vector<CecState> CecData;
    static pthread_mutex_t CecStatesMut;
};

#endif
