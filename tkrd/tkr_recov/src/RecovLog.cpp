/*
 * Writes the recovery log and supplies the unit's time, sleeps and settings. Writers lock one
 * mutex around the log object and the capture buffer, so a captured piece has the same order as in
 * the log. Time and sleeps go through replaceable functions that this mutex does not cover, so a
 * replacement must be in place before other threads read the clock.
 */
#include "RecovLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "LogFile.h"
#include "LumoPath.h"
#include "TKR_Glob.h"

LogFile recovLog(lumo::path("/var/lumo/log/TKR_Recov.log").c_str());
thread_local char traceMSG[128];

namespace {
bool capturing = false;
std::string captured;
}  // namespace

unsigned RecovSettings::floodErrors = 100000;
unsigned RecovSettings::floodSeconds = 300;
unsigned RecovSettings::floodDisableSeconds = 60;
unsigned RecovSettings::timerSeconds = 300;
unsigned RecovSettings::msgWaitSeconds = 15;
unsigned RecovSettings::replyWaitSeconds = 30;
// The transport hands every request back, answered, refused or expired,
// within its life: 50 s for the slow service-processor requests, up to
// about 290 s with three busy resends. The bound only ends a wait whose
// request was lost, and lies past that, so that no answer still due comes
// after the wait gave up and is taken for the next request's.
unsigned RecovSettings::scomWaitSeconds = 300;

namespace {

std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

std::function<timeval()>& clockFn()
{
    static std::function<timeval()> f;
    return f;
}

std::function<void(unsigned)>& sleepFn()
{
    static std::function<void(unsigned)> f;
    return f;
}

}  // namespace

void recovText(const std::string& text)
{
    std::lock_guard<std::mutex> g(logMutex());
    recovLog << text;
    if (capturing) captured += text;
}

void recovf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Formatting needs no lock because the buffer belongs to the thread. A 200-character line
    // keeps its first 127 characters, so a newline at its end is lost with the rest.
    vsnprintf(traceMSG, sizeof traceMSG, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(logMutex());
    recovLog << traceMSG;
    if (capturing) captured += traceMSG;
}

void recovFlush()
{
    std::lock_guard<std::mutex> g(logMutex());
    recovLog.flush();
}

void recovCheckSize()
{
    std::lock_guard<std::mutex> g(logMutex());
    // Flush and size check share one lock hold, so no other thread's piece lands between them.
    recovLog.flush();
    recovLog.checkLogSize();
}

std::string timeStampText(timeval t)
{
    time_t s = t.tv_sec;
    struct tm tmv;
    localtime_r(&s, &tmv);
    char buf[40];
    // tm_mon counts from 0 and tm_year from 1900: values 0 and 124 print as month 01 and year
    // 2024.
    snprintf(buf, sizeof buf, "%02d/%02d/%4d %02d:%02d:%02d", tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

void timeStamp(timeval t) { recovText(timeStampText(t)); }

timeval recovNow()
{
    if (clockFn()) return clockFn()();
    timeval t;
    gettimeofday(&t, nullptr);
    return t;
}

void recovSleep(unsigned seconds)
{
    if (sleepFn()) {
        sleepFn()(seconds);
        return;
    }
    sleep(seconds);
}

void setRecovClock(std::function<timeval()> clock) { clockFn() = std::move(clock); }
void setRecovSleep(std::function<void(unsigned)> sleeper) { sleepFn() = std::move(sleeper); }

bool readRecovSettings(const std::string& path)
{
    TKR_Glob::Trace("bool readRecovSettings(const string&)");
    // Seeded with the current settings because the reader writes through int pointers: a key it
    // leaves untouched is copied back unchanged, so the assignments below need no test of ok.
    int errors = int(RecovSettings::floodErrors), seconds = int(RecovSettings::floodSeconds),
        disable = int(RecovSettings::floodDisableSeconds), timer = int(RecovSettings::timerSeconds);
    bool ok = TKR_Glob::ReadKavuKeys(path, {{"RECOV_FLOOD_ERRORS", &errors},
                                            {"RECOV_FLOOD_SECONDS", &seconds},
                                            {"RECOV_FLOOD_DISABLE_SECONDS", &disable},
                                            {"RECOV_TIMER_SECONDS", &timer}});
    RecovSettings::floodErrors = unsigned(errors);
    RecovSettings::floodSeconds = unsigned(seconds);
    RecovSettings::floodDisableSeconds = unsigned(disable);
    RecovSettings::timerSeconds = unsigned(timer);
    return ok;
}

void recovCaptureStart()
{
    std::lock_guard<std::mutex> g(logMutex());
    capturing = true;
    captured.clear();
}

std::string recovCaptured()
{
    std::lock_guard<std::mutex> g(logMutex());
    // The copy is made before the guard releases the mutex, so a concurrent writer cannot change
    // the text halfway.
    return captured;
}

void recovCaptureStop()
{
    std::lock_guard<std::mutex> g(logMutex());
    capturing = false;
    captured.clear();
}
