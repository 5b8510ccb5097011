#ifndef TKR_TASK_H
#define TKR_TASK_H

#include <sys/time.h>

#include <atomic>

#include "Event_Handler.h"
#include "PktLib.h"
#include "Task.h"
#include "TimeVal.h"

// A daemon task: a framework Task whose thread body is the derived class's
// svc(), with the request builder `pkt` bound to the task's own queue. Task
// objects live for the whole process and run at most one thread, started
// detached by open(); a task ends by returning from svc().
class TKR_Task : public Task {
public:
    explicit TKR_Task(int qid);
    ~TKR_Task() override;

    // Starts the thread (detached, system scope); 0, or -1 with errno.
    int open(void* args) override;
    int svc() override;
    // Not called by the daemon; task classes trace their name and call it.
    virtual int close(unsigned int flags);

    PktLib pkt;

protected:
    // Takes and deletes every message of the own queue until TK_TKREXIT or a
    // failed wait; 0. The body of the tasks that have no work of their own yet.
    int RunUntilExit();
};

// A reactor timer: first expiry `timeout` after Start, then every `interval`
// (zero: one-shot). It fires on the Input thread, the only reactor loop,
// and runs TimeoutFunc there. Start, Stop and Restart may be called from
// any thread; TimeoutFunc must not stop or restart its own timer.
class DelayTimer : public Event_Handler {
public:
    DelayTimer();
    DelayTimer(const TimeVal& timeout, const TimeVal& interval);
    ~DelayTimer() override;  // cancels a timer still active

    int handle_timeout(const TimeVal& now, const void* act) override;
    virtual int Start();
    virtual int Stop();
    virtual int Restart(timeval delay);
    // The action; the base only traces.
    virtual int TimeoutFunc(const void* act);

    TimeVal timeout;
    TimeVal interval;
    std::atomic<bool> active{false};
};

#endif
