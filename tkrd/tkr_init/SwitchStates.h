#ifndef SWITCHSTATES_H
#define SWITCHSTATES_H

// Per-switch-board flags that outlive the board's bring-up objects, and the
// switch port updates made on behalf of CECs. Part of the INIT controller.

#include <pthread.h>

#include <vector>

#include "HwWire.h"

// One switch board (frame and cage identify it).
struct SwitchState {
    loc_id_t locid;            // as first added
    bool ErrorsReset = false;  // error registers reset: RECOV may analyse
    bool InitialEnable = true; // send enables still the initial ones
    bool UpdateLocid = false;  // chips' location ids must be rewritten
};

// The flags of every board, one process-wide table (the INIT unit's global
// `SS`). Every operation takes SwitchStatesMut for its whole run; no other
// lock is taken under it. INIT writes, RECOV reads handleErrors.
class SwitchStates {
public:
    SwitchStates();
    virtual ~SwitchStates() = default;

    // Unless the frame and cage are present.
    virtual void addSwitch(loc_id_t loc);
    // Setters of an unknown board change nothing; getters give false.
    void setErrorHandling(loc_id_t loc, bool v);
    bool handleErrors(loc_id_t loc);
    void setInitialEnable(loc_id_t loc, bool v);
    bool IsInitialEnable(loc_id_t loc);
    void setUpdatelocids(loc_id_t loc, bool v);
    // Appends the boards whose UpdateLocid is set / every board.
    void getListUpdateLocids(std::vector<loc_id_t>& out);
    void getSwitchList(std::vector<loc_id_t>& out);
    // Index of the board, or the number of boards. Caller holds the lock.
    unsigned int getSwitchIndex(loc_id_t loc);

    // Empties the table (tests).
    static void clearForTest();

    static std::vector<SwitchState> SwitchData;
    static pthread_mutex_t SwitchStatesMut;  // error-checking
    bool init_done = false;                  // the mutex is ready
};

// Scoped holder of SwitchStates::SwitchStatesMut.
class SwitchStateMut {
public:
    SwitchStateMut();
    ~SwitchStateMut();
    SwitchStateMut(const SwitchStateMut&) = delete;
    SwitchStateMut& operator=(const SwitchStateMut&) = delete;
};

// Work on one switch chip's ports for some CECs.
struct swUpdate {
    std::vector<loc_id_t> CecLocs;  // one per frame and cage
    loc_id_t loc;                   // the switch chip
    unsigned char portMask = 0;     // 0x80 >> port, ports 0-3

    // Index of the CEC's frame and cage in CecLocs, or its size.
    unsigned int locateCec(loc_id_t cec) const;
    void addCecLoc(loc_id_t cec);
};

// At most one entry per switch chip.
struct swUpdateList {
    std::vector<swUpdate> swList;

    // Index of the chip's entry (frame, cage, chip), or the size.
    unsigned int locateSw(loc_id_t loc) const;
    // ORs the mask into the chip's entry (its CEC list unchanged), or
    // appends a copy; the entry's index.
    unsigned int includeUpdate(const swUpdate& u);
};

#endif
