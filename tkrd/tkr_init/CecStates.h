#ifndef CECSTATES_H
#define CECSTATES_H

// The CEC registry: each CEC's state, its download-window state and use
// count, its powered-off flag and adapter microcode levels. One
// process-wide table under one error-checking mutex; every thread (INIT,
// ROUTE, RECOV, EXT) works on it through a handle that holds nothing of its
// own (the INIT unit's global `CS`, `CecSummary`, local handles). Found by
// frame and cage.

#include <pthread.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "CspUcodeUpdate.h"
#include "HwWire.h"

class CecStates {
public:
    enum cec_state_t {
        UNKNOWN = 0, INITIAL = 1, SMAS_CONFIGD = 2, WINDOW_WAIT = 3, DOWNLOAD = 4,
        TABLES_LOCKED = 5, IPL_READY = 6, PENDING_WINDOW_RESPONSE = 7, IPL_DOWNLOAD = 8,
    };
    enum window_state_t { WUNKNOWN = 0, WINDOW_OPEN = 1, WINDOW_CLOSED = 2 };
    struct CecState {
        loc_id_t locid;
        cec_state_t state = UNKNOWN;
        int use_count = 0;
        window_state_t window_state = WUNKNOWN;
        std::string SMAucodeLevel;
        std::string PendingSMAucodeLevel;
        bool PoweredOff = false;
        // End-download replies that failed since the last good one.
        int failedEnds = 0;
        // The bring-up waits for this CEC to leave its window (a late
        // adapter to bring in): the task that ends it tells the bring-up.
        bool readyWake = false;
        // Bumped whenever the use count is dropped (reset, refusal, the
        // exit road): a use taken in an earlier generation is not given
        // back, or it would take the use of a later holder.
        unsigned gen = 1;
        // Uses taken for another task and handed over in its message; a
        // drop of the count drops these too.
        int handedOver = 0;
    };
    // Results of the int operations.
    static constexpr int NOT_REGISTERED = -99;
    static constexpr int NO_USER = -98;

    CecStates();
    virtual ~CecStates() = default;

    // Registers the CEC (UNKNOWN, use count 0) unless it is registered.
    virtual void addCec(loc_id_t cec);
    // Index in the registry, or its size. Takes no lock: callers hold it,
    // or run on the INIT thread, the only one that adds CECs.
    unsigned int getCecIndex(loc_id_t cec);
    bool inCecMap(loc_id_t cec);
    // "" when not registered.
    const char* CecStateStr(loc_id_t cec);
    static const char* stateName(cec_state_t s);
    // Always 0; UNKNOWN when not registered.
    int getCecState(loc_id_t cec, cec_state_t& s);
    // The state, as getCecState gives it (UNKNOWN for a CEC not
    // registered); unless it is IPL_READY, the bring-up is to be woken when
    // the CEC is IPL_READY again. Read and marked under one lock, so that a
    // window ended in between is not missed.
    cec_state_t askReadyWake(loc_id_t cec);
    // True once for a CEC whose wake-up was asked.
    bool takeReadyWake(loc_id_t cec);
    void changeCecState(loc_id_t cec, cec_state_t s);
    // One more user of the window: the new use count. `gen` (if given)
    // gets the window generation the use belongs to.
    int beginWindow(loc_id_t cec, unsigned* gen = nullptr);
    // One use given back: the remaining count (0: send the end request),
    // -98 when nobody used it.
    int endWindow(loc_id_t cec);
    // A use of generation `gen` given back: as endWindow, but a use the
    // count was dropped since (an older generation) changes nothing and
    // gives -98.
    int endWindow(loc_id_t cec, unsigned gen);
    // A use taken for the receiver of a message (beginWindow), marked as
    // handed over.
    int handOverWindow(loc_id_t cec);
    // The receiver's side: true, with the use's generation, when a use
    // handed over is still counted; false when a drop of the count took it.
    bool takeHandedOver(loc_id_t cec, unsigned& gen);
    // A begin (111) or end (112) download reply with the service
    // processor's status byte.
    int windowResponse(loc_id_t cec, unsigned int type, unsigned char status);
    // The status a reply gives windowResponse: a request that failed on the
    // way (time-out, hardware server) carries no service-processor status,
    // and its 0 would read as granted.
    static unsigned char replyStatus(int returncode, unsigned char status)
    {
        return returncode != 0 && status == 0 ? 0xFF : status;
    }
    int getWindowUseCount(loc_id_t cec);
    // A failed end-download reply: how many in a row, -99 when not
    // registered. A good one starts the count again.
    int endFailed(loc_id_t cec);
    void endAnswered(loc_id_t cec);
    // The CECs whose window this daemon holds (a use counted or the window
    // granted), each then counted as given back: the exit road ends them.
    // Logs, for each, the adapters left without their tables.
    static void takeOpenWindows(std::vector<loc_id_t>& out);
    // " 0 3 5": the CEC's adapters whose route or path table is not in
    // place, "" when none.
    static std::string adaptersWithoutTables(const loc_id_t& cec);
    static std::vector<unsigned> chipsWithoutTables(const loc_id_t& cec);
    // `vportDown`: the reset the bring-up does for a service processor's
    // vport down (counted for vportDownEndWindow).
    void resetWindowUseCount(loc_id_t cec, bool vportDown = false);
    // The route manager's give-back for its `seen`-th vport down of the CEC:
    // one use, unless the bring-up's reset for that down came first (its
    // uses went with it; those left belong to later holders). `before`
    // gets the count as it was. The count after, as endWindow gives it.
    int vportDownEndWindow(loc_id_t cec, unsigned seen, int& before);
    void changePendingLevel(loc_id_t cec, const std::string& level);
    void changeUcodeLevel(loc_id_t cec, const std::string& level);
    // The pending level has been installed.
    void changeUcodeLevel(loc_id_t cec);
    std::string getPendingLevel(loc_id_t cec);
    std::string getUcodeLevel(loc_id_t cec);
    int setCecPowered(loc_id_t cec, bool poweredOff);
    bool wasCecPoweredOff(loc_id_t cec);
    // Every registered CEC flagged powered off (true with none).
    bool allCecsOff();
    void getCecList(std::list<loc_id_t>& out);
    // {frame, cage, installed level} of every CEC in IPL_READY.
    int listUcodeLevel(std::list<ucodeInfo>& out);

    static std::vector<CecState> CecData;
    // Service-processor vport downs whose reset the bring-up has done, per
    // frame and cage, registered or not (under CecStatesMut).
    static std::map<std::pair<unsigned, unsigned>, unsigned> VportDownResets;
    // Every CEC and count forgotten (for the tests).
    static void clearAll();
    // Statically initialised: ready before any thread runs, never
    // initialised again by a later handle.
    static pthread_mutex_t CecStatesMut;

private:
    static int take(CecState& c, loc_id_t cec, unsigned* gen);
    static int give(CecState& c, loc_id_t cec);
    static void dropUses(CecState& c);
};

// A holder's uses of one CEC's window and their generation. A use of a
// later generation voids those held before (their window was reset).
struct WindowUses {
    int uses = 0;
    unsigned gen = 0;
    void add(unsigned g)
    {
        if (uses > 0 && g != gen) {
            if (g < gen) return;
            uses = 0;
        }
        gen = g;
        ++uses;
    }
};

#endif
