#ifndef TIMEVAL_H
#define TIMEVAL_H

#include <sys/time.h>
#include <time.h>

// Seconds and microseconds, used both for relative times (time-outs, timer
// delays) and for absolute ones (time of day, deadlines). Every constructor
// and set() normalises: microseconds are moved into the seconds when they
// reach a second, and one negative second's worth is borrowed once.
class TimeVal {
public:
    TimeVal(long sec = 0, long usec = 0);
    TimeVal(const timeval& tv);
    TimeVal(const TimeVal& other);
    TimeVal& operator=(const TimeVal& other);

    // The time of day.
    static TimeVal getCurTime();

    void set(long sec, long usec);
    void set(const timeval& tv);
    long sec() const { return static_cast<long>(t.tv_sec); }
    long usec() const { return static_cast<long>(t.tv_usec); }

    operator timeval() const;
    operator timespec() const;

    TimeVal operator+(const TimeVal& other) const;
    TimeVal operator-(const TimeVal& other) const;

    void normalize();

    timeval t;
};

#endif
