#ifndef FRAMECLOCK_H
#define FRAMECLOCK_H

// The one clock-and-sleep seam of the frame tools' engine. The programs use
// real(): the time of day and real sleeps, so every wait of a load lasts
// as long as the hardware needs. Tests pass a clock of their own that
// moves a virtual time instead of sleeping.

#include <sys/time.h>

class FrameClock {
public:
    virtual ~FrameClock() = default;
    // The current time; false when it cannot be read.
    virtual bool now(timeval& tv);
    // Waits `ms` milliseconds (nothing for 0 or less).
    virtual void sleepMs(long ms);

    static FrameClock& real();
};

#endif
