#ifndef TKR_COMM_H
#define TKR_COMM_H

// The main thread's controller: start-up (options, connection, exploration,
// registration, threads), then the transmit loop and the shutdown. One object,
// local to main, for the life of the process.
//
// Two files implement it: TKR_Main.cpp the start-up steps (GetOptions, Setup,
// VPortMapping, Register, ThreadStartup, the two script writers) and
// TKR_Comm.cpp the transmit loop and the shutdown (OutputProcess, Shutdown,
// CspDeregister). Add members here; do not declare the class anywhere else.
#include <functional>
#include <list>
#include <vector>

#include "HardwareTbl.h"
#include "HwWire.h"
#include "XferLib.h"

class PktLib;

class TKR_Comm {
public:
    int GetOptions(int argc, char** argv);
    int Setup();
    int VPortMapping();
    int Register();
    int ThreadStartup();
    void DumpHostScript();
    void DumpDefaultScript();

    // The transmit loop: sends every request of OUTPUT_MSGQ, one in flight
    // per frame and cage, until TK_TKREXIT; answers TK_CHECKTHREADS on
    // EXT_MSGQ. 0 on the exit message, -1 when the queue wait or a send
    // failed (a failed send also clears hwserver_up).
    int OutputProcess();
    // TK_TKREXIT to queues 1 to 8, `graceSeconds` for the tasks to end, the
    // de-registration when this is the only console, then the stream is
    // closed and the statistics written. Always 0. What the tasks queued
    // on their way out (INIT ending its download windows) is sent after the
    // grace; those exchanges and the de-registration together end within
    // kExitExchangeSeconds, whatever the hardware server does.
    int Shutdown(unsigned int graceSeconds = 5);
    static constexpr long kExitExchangeSeconds = 3;
    // Sends, one exchange each, the hardware requests left on OUTPUT_MSGQ;
    // stops at `giveUpAt`.
    void SendExitRequests(long giveUpAt);
    // Withdraws this console's event registration from every service
    // processor of the hardware table (master only). Each request is sent by
    // itself and its exchange ends with its lifetime.
    int CspDeregister(long giveUpAt = 0);
    int CspDeregister(const std::vector<loc_id_t>& csps, long giveUpAt = 0);
    // Ends every download window the daemon still holds (master only), the
    // same way: a window left open stays so for up to its 1800 s.
    int EndOpenWindows(long giveUpAt = 0);
    // One request per location, each built by `build` and exchanged alone
    // until `giveUpAt` (0: no bound); `what` is logged before each, `failed`
    // when one fails.
    void exchangeEach(const std::vector<loc_id_t>& locs, const char* what, const char* failed,
                      const std::function<void(PktLib&, const loc_id_t&)>& build, long giveUpAt = 0);

    // The start-up exploration (TKR_Explore.cpp): the BPA and then the CSP
    // vports, each ending in the synchronous pump. 0, or -1 when the vport
    // list exchange failed, the pump failed or a quit signal came.
    int bpaexplore();
    int cspexplore();
    // Sends every queued request at once and hands the replies to the
    // communication task's handlers until every vport is explored; each
    // read waits at most `readWaitMs`, so overdue requests expire even when
    // the hardware server stays silent.
    int CommLayerProcess(unsigned int readWaitMs = 1000);

    XferLib xfer;   // the main thread's transfer buffer
    // The process-wide hardware table: filled by the exploration, kept by
    // the communication task.
    static HardwareTbl hwtbl;
    std::list<unsigned> bpalst;   // vports of the last BPA vport list
    std::list<unsigned> csplst;   // vports of the last CSP vport list
    // Exploration requests the pump sent, and the replies (good or failed)
    // that came back for them.
    unsigned exploreSent = 0;
    unsigned exploreAnswered = 0;
};

#endif
