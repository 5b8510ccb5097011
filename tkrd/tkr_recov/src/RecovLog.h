#ifndef RECOVLOG_H
#define RECOVLOG_H

// The recovery log "/var/lumo/log/TKR_Recov.log" (10000000 bytes), its line
// writer, the clock and the sleeps of the recovery unit, and its settings.
//
// Lines: recovf formats into the writing thread's own 128-byte `traceMSG`
// (at most 127 characters, longer ones are cut) and appends it under one
// mutex, so lines of the recovery thread and of the link-up timer on the
// reactor thread never mix. The lines carry no kind tag.
//
// Clock: every time the unit reads (windows, stamps, time-outs of the
// periodic work) comes from recovNow(); tests replace it, and the sleeps, so
// minute windows and 60 s disables run at once.

#include <sys/time.h>

#include <functional>
#include <string>

class LogFile;

extern LogFile recovLog;
extern thread_local char traceMSG[128];

void recovf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends text unchanged (a whole piece, under the log's mutex).
void recovText(const std::string& text);
void recovFlush();
// Tests: from recovCaptureStart every piece written is also kept;
// recovCaptured copies what was kept (safe while others write).
void recovCaptureStart();
std::string recovCaptured();
void recovCaptureStop();
// Flush and turn the log over when it has reached its byte limit.
void recovCheckSize();

// The local date and time of t, "%02d/%02d/%4d %02d:%02d:%02d"; timeStamp
// appends it to the log without a newline.
std::string timeStampText(timeval t);
void timeStamp(timeval t);

// The unit's clock and sleep; null restores the system's.
timeval recovNow();
void recovSleep(unsigned seconds);
void setRecovClock(std::function<timeval()> clock);
void setRecovSleep(std::function<void(unsigned)> sleeper);

// Settings of the recovery unit. The flood rule and the link-up timer are
// keys of "kavuconfig.def" (read by readRecovSettings); the waits are fixed
// for the daemon and shortened by tests only.
struct RecovSettings {
    static unsigned floodErrors;          // RECOV_FLOOD_ERRORS, 100000
    static unsigned floodSeconds;         // RECOV_FLOOD_SECONDS, 300
    static unsigned floodDisableSeconds;  // RECOV_FLOOD_DISABLE_SECONDS, 60
    static unsigned timerSeconds;         // RECOV_TIMER_SECONDS, 300
    static unsigned msgWaitSeconds;       // the loop's wait for a message, 15
    static unsigned replyWaitSeconds;     // one JTAG reply wait, 30
    static unsigned scomWaitSeconds;      // one service-processor reply wait, 300
};
// Reads the four keys of the file (values above 0 count); false when the
// file cannot be opened (the values then stay as they are).
bool readRecovSettings(const std::string& path);

#endif
