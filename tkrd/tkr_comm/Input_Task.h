#ifndef INPUT_TASK_H
#define INPUT_TASK_H

#include <sys/time.h>

#include <chrono>

#include "TKR_Task.h"
#include "XferLib.h"

// The Input task: the only reader of the hardware-server socket and the only
// reactor loop, so every reactor timer of the daemon fires on its thread
// (its own 1 s purge of expired requests among them). Between passes it
// looks for TK_TKREXIT on INPUT_MSGQ and for the quit flag.
//
// A failed read (closed stream, broken header) starts the exit road once
// (PktLib::TKRExit); the loop then only waits for its exit message.
class Input_Task : public TKR_Task {
public:
    Input_Task();
    ~Input_Task() override;

    int get_handle() const override;      // the hardware-server socket
    int handle_close(int handle, unsigned int mask) override;
    int handle_input(int fd) override;    // reads and routes the packets there
    int handle_timeout(const TimeVal& now, const void* act) override;   // purge
    int svc() override;
    int close(unsigned int flags) override;

    XferLib xfer;   // this thread's receive buffer
    // The purge timer's last run. A gap of a whole communication-timer period
    // means the process was stopped: the reactor's timers count only the time
    // its loop waited, so the communication task's checks are asked for at
    // once (a master resumed after a stop must learn whether it still holds
    // the boards before it drives them on).
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();

private:
    void exitOnce();

    bool exitCalled = false;
    bool streamDead = false;
};

#endif
