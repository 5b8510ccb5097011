#include "KelmLog.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "LogFile.h"

namespace {

const char kKelmLogPath[] = "/var/lumo/log/TKR_Kelm.log";
const int kKelmLogLimit = 4194304;

// A static initialiser needs no constructor to have run first.
pthread_mutex_t kelmLock = PTHREAD_MUTEX_INITIALIZER;

const char* stampNow()
{
    // Formatted once a second per thread: the reactor stamps every pass.
    thread_local char text[40];
    thread_local time_t shown = -1;
    time_t now = time(nullptr);
    if (now != shown) {
        struct tm tmv;
        localtime_r(&now, &tmv);
        snprintf(text, sizeof text, "%s", kelmStamp(tmv.tm_hour, tmv.tm_min, tmv.tm_sec).c_str());
        shown = now;
    }
    return text;
}

// The log is never destroyed, so its buffer is written out at exit here.
// Another thread may still be writing a record: wait a little for it, but
// never hang the exit on the lock.
void flushAtExit()
{
    for (int i = 0; i < 1000; ++i) {
        if (pthread_mutex_trylock(&kelmLock) == 0) {
            kelmLog().flush();
            pthread_mutex_unlock(&kelmLock);
            return;
        }
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

// Built before main.
LogFile& builtEarly = kelmLog();

}  // namespace

LogFile& kelmLog()
{
    // Never destroyed: timers and threads may log while statics are torn down.
    static LogFile* log = [] {
        LogFile* f = new LogFile(kKelmLogPath);
        f->setByteLimit(kKelmLogLimit);
        atexit(flushAtExit);
        return f;
    }();
    return *log;
}

void kelmRecord(const std::string& text)
{
    LogFile& log = kelmLog();
    pthread_mutex_lock(&kelmLock);
    log << text << '\n';
    log.checkLogSize();
    pthread_mutex_unlock(&kelmLock);
}

void kelmCheckSize()
{
    LogFile& log = kelmLog();
    pthread_mutex_lock(&kelmLock);
    log.checkLogSize();
    pthread_mutex_unlock(&kelmLock);
}

std::string kelmStamp(int hour, int minute, int second)
{
    // The 24-hour clock of the other logs: a 12-hour one without AM/PM
    // leaves every afternoon record ambiguous.
    char text[40];
    snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}

const char* ReactortimeStamp() { return stampNow(); }
const char* TimerQtimeStamp() { return stampNow(); }
const char* SockConnTimeStamp() { return stampNow(); }
const char* SockStreamTimeStamp() { return stampNow(); }
const char* ThreadtimeStamp() { return stampNow(); }
const char* ThreadMgrtimeStamp() { return stampNow(); }
