#ifndef TKR_RECOV_H
#define TKR_RECOV_H

// The recovery controller: built on the recovery thread's stack by
// Recov_Task::svc, it runs the message loop until the daemon stops.
//
// main waits for the device database, then takes one message at a time
// (at most RecovSettings::msgWaitSeconds, 15 s), handles it and runs the
// periodic work (stale purge, re-enabling of flooded boards). Every
// operation that waits for a reply returns -99 when TK_TKREXIT arrives;
// the loop then ends with 0.

#include <sys/time.h>

#include <vector>

#include "FloodWorkArea.h"
#include "HwWire.h"

class MSG;

class TKR_Recov {
public:
    TKR_Recov();
    ~TKR_Recov();

    int main();
    int getSMAerrorsFromFile();
    lnk_id_t getLocation() const { return loc; }
    void setLocation(lnk_id_t l) { loc = l; }
    // Unlinks (does not free) the first timer on the link end. The caller
    // holds recovListLock.
    static void removeTimer(lnk_id_t link);
    // The adapter path of the loop for one message, with a tracker of its
    // own and chkCSP passed through: seq and event take the attention's;
    // the filing result, else the build result. No path calls it.
    int processAdapterError(MSG* m, unsigned short& seq, unsigned char& event, class AsyncTracker tracker, timeval t,
                            bool chkCSP);

    WorkArea wa;
    timeval now{0, 0};
    lnk_id_t loc;
    MSG* msg = nullptr;
    std::vector<MSG*> cspErrMsg;
    std::vector<unsigned> CSPasyncs;
    std::vector<unsigned> DCAasyncs;

private:
    // Each handler returns -99 when the task must end, else 0.
    int waitForDatabase(class AsyncTracker& dca);
    int handleSwitchError(class AsyncTracker& dca);
    int handleAdapterError(class AsyncTracker& csp);
    int handleCspErrorFiles(class AsyncTracker& csp);
    void handleLinkUp();
    void handlePowerOff();
    void handleCheckThreads();
    // -99 when the task must end, else 0.
    int periodicWork();
    void exitLine(bool lead);
    long nextPurge = 0;   // seconds; the next stale sweep is due then
};

// Test injector: after five ticks of the unit's clock, one AC_SMATKRERROR
// of adapter 3 in frame 2, cage 1 (network 1, plane 1) on the RECOV queue,
// which owns it. No path calls it.
void injectMsgs();

#endif
