#include "TKR_Task.h"

#include <cstdio>
#include <string>

#include "MSG.h"
#include "MsgTypes.h"
#include "Reactor.h"
#include "TKR_Glob.h"

namespace {

// Detached, system contention scope.
const long kTaskFlags = 9;

}  // namespace

TKR_Task::TKR_Task(int qid) : pkt(qid) {}

TKR_Task::~TKR_Task() = default;

int TKR_Task::open(void*) {
    TKR_Glob::Trace("virtual int TKR_Task::open(void*)");
    return activate(kTaskFlags);
}

int TKR_Task::svc() { return 0; }

int TKR_Task::RunUntilExit() {
    TKR_Glob::Trace("int TKR_Task::RunUntilExit()");
    for (;;) {
        MSG* m = nullptr;
        if (pkt.GetMsg(m, nullptr) != 0) return 0;
        bool exit = m->hw.msgtype == TK_TKREXIT;
        delete m;
        if (exit) return 0;
    }
}

int TKR_Task::close(unsigned int) {
    TKR_Glob::Trace("virtual int TKR_Task::close(unsigned int)");
    return 0;
}

DelayTimer::DelayTimer() : timeout(0, 0), interval(0, 0) {}

DelayTimer::DelayTimer(const TimeVal& first, const TimeVal& period)
    : timeout(first), interval(period) {}

DelayTimer::~DelayTimer() {
    if (active) Reactor::instance()->cancel_timer(this);
}

int DelayTimer::Start() {
    TKR_Glob::Trace("virtual int DelayTimer::Start()");
    // Marked first: a timer that fires at once must not stay marked active.
    active = true;
    Reactor::instance()->schedule_timer(this, nullptr, timeout, interval);
    char text[96];
    snprintf(text, sizeof text, "DelayTimer::Start - delay value %3ld Sec %ld ms",
             static_cast<long>(timeout.sec()), static_cast<long>(timeout.usec() / 1000));
    TKR_Glob::Log(text);
    return 0;
}

int DelayTimer::Stop() {
    TKR_Glob::Trace("virtual int DelayTimer::Stop()");
    if (active) Reactor::instance()->cancel_timer(this);
    active = false;
    return 0;
}

int DelayTimer::Restart(timeval delay) {
    TKR_Glob::Trace("virtual int DelayTimer::Restart(timeval)");
    Stop();
    timeout.set(delay);
    Start();
    return 0;
}

int DelayTimer::TimeoutFunc(const void*) {
    TKR_Glob::Trace("virtual int DelayTimer::TimeoutFunc(const void*)");
    return 0;
}

int DelayTimer::handle_timeout(const TimeVal&, const void* act) {
    TKR_Glob::Trace("virtual int DelayTimer::handle_timeout(const TimeVal&, const void*)");
    TimeoutFunc(act);
    // A one-shot entry is removed by the timer queue itself. A periodic one
    // stays scheduled, so it stays active: Stop and the destructor must still
    // be able to cancel it.
    if (interval.sec() == 0 && interval.usec() == 0) {
        active = false;
        Stop();
    }
    return 0;
}
