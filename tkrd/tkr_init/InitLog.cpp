#include "InitLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "LogFile.h"
#include "LogFlusher.h"

LogFile initLog("/var/lumo/log/TKR_Init.log");
std::string* initTraceCapture = nullptr;

namespace {
std::mutex initLogLock;
// The flusher was asked for the records since its last flush (under the lock).
bool flushAsked = false;

// Built after the log, so ended (with a last flush) before it.
LogFlusher initLogFlusher(
    [] {
        std::lock_guard<std::mutex> g(initLogLock);
        flushAsked = false;
        initLog.flush();
    },
    std::chrono::milliseconds(10));
}  // namespace

void traceit(const char* text)
{
    std::lock_guard<std::mutex> g(initLogLock);
    initLog << text;
    if (initTraceCapture) *initTraceCapture += text;
    // Whichever thread wrote it, the record reaches the file soon.
    if (!flushAsked) flushAsked = initLogFlusher.poke();
}

void initLogFlush()
{
    std::lock_guard<std::mutex> g(initLogLock);
    initLog.flush();
}

void initLogFlushSoon()
{
    if (!initLogFlusher.running()) initLogFlush();
}

void initLogStartFlusher() { initLogFlusher.start(); }

void initLogCheckSize()
{
    std::lock_guard<std::mutex> g(initLogLock);
    initLog.checkLogSize();
}

void traceit(const std::string& text) { traceit(text.c_str()); }

void tracef(const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    traceit(buf);
}

void sysevent(const char* text)
{
    tracef("SYSEVENT: %s\n", text);
}

void tstamp(char* buf)
{
    // Formatted once a second per thread: the loop stamps every message.
    thread_local time_t shown = -1;
    thread_local char text[20];
    time_t now = time(nullptr);
    if (now != shown) {
        tstamp(text, now);
        shown = now;
    }
    std::memcpy(buf, text, sizeof text);
}

void tstamp(char* buf, time_t when)
{
    struct tm t;
    localtime_r(&when, &t);
    // Two digits each (the fields' ranges), so the 20 bytes always hold it.
    std::snprintf(buf, 20, "%02u/%02u/%02u %02u:%02u:%02u ", unsigned(t.tm_mon + 1) % 100u, unsigned(t.tm_mday) % 100u,
                  unsigned(t.tm_year) % 100u, unsigned(t.tm_hour) % 100u, unsigned(t.tm_min) % 100u,
                  unsigned(t.tm_sec) % 100u);
}
