/*
 * Reads the time of day and sleeps out a requested span in full, resuming when a signal
 * interrupts.
 */
#include "FrameClock.h"

#include <cerrno>
#include <ctime>

bool FrameClock::now(timeval& tv) { return gettimeofday(&tv, nullptr) == 0; }

void FrameClock::sleepMs(long ms)
{
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep stores the unslept rest in left, so the loop continues rather than restarts the
    // wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

FrameClock& FrameClock::real()
{
    static FrameClock clock;
    return clock;
}
