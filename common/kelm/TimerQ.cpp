/*
 * Keeps one countdown per handler in a plain vector, in the order the timers were scheduled. There
 * is no clock in here: the caller measures how long it waited and passes that span to expire,
 * which fires what is due, or to countdown, which only subtracts. Each span must be handed in
 * once, to one of the two, or the times left drift from real time. earliest_time tells the caller
 * how long it may wait. The vector is shared under tq_mutex, which expire gives up around each
 * handler call.
 */
#include "TimerQ.h"

#include <cstdio>
#include <string>

#include "Event_Handler.h"
#include "KelmLog.h"

namespace {

// Zero counts as not positive, so a timer with exactly 1 s left is due once 1 s has elapsed.
bool notPositive(const TimeVal& t) { return t.sec() < 0 || (t.sec() == 0 && t.usec() <= 0); }

}  // namespace

std::string secMs(const TimeVal& t)
{
    char text[64];
    // The division cuts off: 5 s and 1999 us become "  5 Sec 1 ms".
    snprintf(text, sizeof text, "%3ld Sec %ld ms", t.sec(), t.usec() / 1000);
    return text;
}

TimerQ::TimerQ() : zero_time(0, 0)
{
    int rc = pthread_mutex_init(&tq_mutex, nullptr);
    kelmRecord("\n\tTimerQ::TimerQ - initialize mutex. rc=" + std::to_string(rc) + " [" +
               TimerQtimeStamp() + "]");
}

TimerQ::~TimerQ()
{
    int rc = pthread_mutex_destroy(&tq_mutex);
    // Entries hold plain pointers, so clearing them deletes no handler. No other thread may still
    // be using the queue here, since the mutex is already destroyed.
    vec.clear();
    kelmRecord("\n\tTimerQ::~TimerQ - destroy mutex, clear vector. rc=" + std::to_string(rc) +
               " [" + TimerQtimeStamp() + "]");
}

int TimerQ::schedule(Event_Handler* ev, const void* act, const TimeVal& future,
                     const TimeVal& interval)
{
    // The handler is dereferenced here, before the lock, so it must not be null. The handle serves
    // only the trace lines.
    std::string sock = std::to_string(ev->get_handle());
    int rc = pthread_mutex_lock(&tq_mutex);
    kelmRecord("\tTimerQ::schedule - sock=" + sock + " locked. rc=" + std::to_string(rc));
    if (rc != 0)
        return -1;
    bool known = false;
    for (const Timer& t : vec)
        if (t.ev == ev)
            known = true;
    // A duplicate also ends in 0, so the caller cannot tell it from a new timer. To change a
    // period, cancel first and schedule again.
    if (!known)
        vec.push_back(Timer{ev, act, 0, future, interval});
    pthread_mutex_unlock(&tq_mutex);
    kelmRecord("\tTimerQ::schedule - sock=" + sock + " unlocked.");
    return 0;
}

int TimerQ::cancel(Event_Handler* ev)
{
    std::string sock = std::to_string(ev->get_handle());
    int rc = pthread_mutex_lock(&tq_mutex);
    kelmRecord("\tTimerQ::cancel - sock=" + sock + " locked. rc=" + std::to_string(rc));
    if (rc != 0)
        return -1;
    for (auto i = vec.begin(); i != vec.end(); ++i) {
        if (i->ev == ev) {
            // Erasing moves the later entries down one place and keeps their order, which expire
            // counts on. The iterator is invalid afterwards, so the loop has to end here.
            vec.erase(i);
            break;
        }
    }
    rc = pthread_mutex_unlock(&tq_mutex);
    kelmRecord("\tTimerQ::cancel - sock=" + sock + " unlocked. rc=" + std::to_string(rc));
    return rc;
}

bool TimerQ::isempty() const
{
    if (pthread_mutex_lock(&tq_mutex) != 0)
        return vec.empty();
    // Copied while locked; another thread may change the queue as soon as the lock is gone.
    bool empty = vec.empty();
    pthread_mutex_unlock(&tq_mutex);
    return empty;
}

int TimerQ::earliest_time(TimeVal& t)
{
    if (pthread_mutex_lock(&tq_mutex) != 0)
        return -1;
    // An empty queue gives the same 0 s as a timer that is already due; isempty tells the two
    // apart.
    if (vec.empty()) {
        t = zero_time;
    } else {
        t = vec[0].start_time;
        // The vector is not sorted by time, so every entry is looked at: 3000, 700 and 1500 ms
        // give 700 ms.
        for (const Timer& x : vec)
            if (notPositive(x.start_time - t))
                t = x.start_time;
    }
    pthread_mutex_unlock(&tq_mutex);
    return 0;
}

int TimerQ::expire(const TimeVal& elapsed)
{
    int rc = pthread_mutex_lock(&tq_mutex);
    kelmRecord("\tTimerQ::expire - tm=" + std::to_string(elapsed.sec()) + ":" +
               std::to_string(elapsed.usec()) + " locked. rc=" + std::to_string(rc));
    if (rc != 0)
        return -1;
    // By position, re-reading the size: handlers may add or remove timers
    // while the lock is released for them.
    for (size_t i = 0; i < vec.size();) {
        // With 1000 ms elapsed, an entry with 2500 ms left goes on with 1500 ms, while one with
        // 1000 ms left falls through and fires.
        if (!notPositive(vec[i].start_time - elapsed)) {
            kelmRecord("\tTimerQ::expire - update_timeout.");
            vec[i].start_time = vec[i].start_time - elapsed;
            ++i;
            continue;
        }
        // Copied out before the unlock: the handler may add or remove timers, which can move the
        // entries or reallocate the vector.
        Event_Handler* ev = vec[i].ev;
        const void* act = vec[i].act;
        // The mutex has default attributes and is not recursive, so a handler calling schedule or
        // cancel would block on it if it stayed locked.
        rc = pthread_mutex_unlock(&tq_mutex);
        kelmRecord("\tTimerQ::expire - unlock for handle_timeout. rc=" + std::to_string(rc));
        ev->handle_timeout(elapsed, act);
        rc = pthread_mutex_lock(&tq_mutex);
        kelmRecord("\tTimerQ::expire - locked after handle_timeout. rc=" + std::to_string(rc));
        if (rc != 0)
            return -1;
        // A handler that cancelled its own timer (it returns 1 then) has
        // moved the next timer into this place: look at it again. The
        // entry itself tells, so a wrong return value cannot make us skip
        // a timer or fire one forever.
        if (i >= vec.size() || vec[i].ev != ev)
            continue;
        if (notPositive(vec[i].interval_time)) {
            vec.erase(vec.begin() + static_cast<long>(i));
            continue;
        }
        // The period starts afresh and lateness is not carried over: 1000 ms left, 1300 ms elapsed
        // and a 1000 ms interval give 1000 ms, not 700.
        vec[i].start_time = vec[i].interval_time;
        ++i;
    }
    rc = pthread_mutex_unlock(&tq_mutex);
    kelmRecord("\tTimerQ::expire - unlocked. rc=" + std::to_string(rc));
    return rc;
}

int TimerQ::countdown(const TimeVal& elapsed)
{
    if (pthread_mutex_lock(&tq_mutex) != 0)
        return -1;
    kelmRecord("\tTimerQ::countdown - update_timeout.");
    const std::string minus = " Minus: " + secMs(elapsed);
    for (Timer& t : vec) {
        char addr[32];
        snprintf(addr, sizeof addr, "%p", static_cast<const void*>(&t));
        kelmRecord(std::string("\t\tVector [") + addr + "] Time Before: " + secMs(t.start_time) +
                   minus);
        TimeVal left = t.start_time - elapsed;
        // 1500 ms left minus 2000 ms is held at zero. The entry stays in the queue, and the next
        // expire fires it even for an elapsed time of zero.
        t.start_time = notPositive(left) ? zero_time : left;
        kelmRecord(std::string("\t\tVector [") + addr + "] New Time = " + secMs(t.start_time));
    }
    pthread_mutex_unlock(&tq_mutex);
    return 0;
}
