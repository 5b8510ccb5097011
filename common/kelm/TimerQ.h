#ifndef TIMERQ_H
#define TIMERQ_H

#include <pthread.h>

#include <string>
#include <vector>

#include "TimeVal.h"

class Event_Handler;

// A time as the timer traces show it: the seconds in at least three places,
// " Sec ", the whole milliseconds, " ms".
std::string secMs(const TimeVal& t);

// One timer. `ev` is also the timer's identity: a handler has at most one.
struct Timer {
    Event_Handler* ev;
    const void* act;
    int state;               // always 0
    TimeVal start_time;      // time left until expiry, counted down
    TimeVal interval_time;   // period; zero makes the timer one-shot
};

// The reactor's timers, each holding its time left (no absolute clock).
// Any thread may schedule and cancel; every operation runs under tq_mutex
// and returns -1 without a change when that lock cannot be taken.
class TimerQ {
public:
    TimerQ();
    virtual ~TimerQ();
    TimerQ(const TimerQ&) = delete;
    TimerQ& operator=(const TimerQ&) = delete;

    // First expiry after `future`, then every `interval`. A handler that
    // already has a timer keeps it unchanged. 0.
    virtual int schedule(Event_Handler* ev, const void* act, const TimeVal& future,
                         const TimeVal& interval);
    // Removes the handler's timer; no timer is not an error. 0.
    virtual int cancel(Event_Handler* ev);
    // Fires the timers due after `elapsed` (outside the lock, so a handler
    // may schedule or cancel) and counts the others down. 0.
    virtual int expire(const TimeVal& elapsed);
    // Counts every timer down by `elapsed` (not below zero) without firing. 0.
    virtual int countdown(const TimeVal& elapsed);

    bool isempty() const;
    // The smallest time left (0 s when there are no timers). 0.
    int earliest_time(TimeVal& t);

    std::vector<Timer> vec;
    TimeVal zero_time;
    mutable pthread_mutex_t tq_mutex;
};

#endif
