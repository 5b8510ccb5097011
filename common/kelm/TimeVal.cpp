/*
 * Keeps a timeval whose microseconds are carried into or borrowed from the seconds whenever it is
 * set, copied or computed. Arithmetic builds its result through the constructor, so it passes
 * through normalize as well.
 */
#include "TimeVal.h"

TimeVal::TimeVal(long sec, long usec) { set(sec, usec); }

TimeVal::TimeVal(const timeval& tv) { set(tv); }

// t is public and may have been changed directly, so copies are normalised again.
TimeVal::TimeVal(const TimeVal& other) : t(other.t) { normalize(); }

TimeVal& TimeVal::operator=(const TimeVal& other)
{
    t = other.t;
    normalize();
    return *this;
}

TimeVal TimeVal::getCurTime()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return TimeVal(now);
}

void TimeVal::set(long sec, long usec)
{
    t.tv_sec = sec;
    t.tv_usec = usec;
    normalize();
}

void TimeVal::set(const timeval& tv) { set(static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec)); }

TimeVal::operator timeval() const { return t; }

TimeVal::operator timespec() const
{
    timespec ts;
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = static_cast<long>(t.tv_usec) * 1000;
    return ts;
}

TimeVal TimeVal::operator+(const TimeVal& other) const
{
    return TimeVal(sec() + other.sec(), usec() + other.usec());
}

TimeVal TimeVal::operator-(const TimeVal& other) const
{
    long s = sec() - other.sec();
    long u;
    // Borrows a second: 5 s 200000 us minus 3 s 700000 us gives 1 s 500000 us.
    if (usec() < other.usec()) {
        u = usec() + 1000000 - other.usec();
        --s;
    } else {
        u = usec() - other.usec();
    }
    return TimeVal(s, u);
}

void TimeVal::normalize()
{
    if (t.tv_usec >= 1000000) {
        t.tv_sec += t.tv_usec / 1000000;
        t.tv_usec %= 1000000;
    } else if (t.tv_usec < 0) {
        // -1 us becomes -1 s 999999 us: the sign is carried by the seconds alone.
        t.tv_usec += 1000000;
        t.tv_sec -= 1;
    }
}
