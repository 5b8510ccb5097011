#include "InitLog.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "LogFile.h"
#include "LogFlusher.h"
#include "TextFmt.h"

LogFile initLog("/var/lumo/log/TKR_Init.log");
std::string* initTraceCapture = nullptr;

namespace {
std::mutex initLogLock;
// A trace line is cut to this, its NUL included.
constexpr size_t kTraceLine = 4096;
// The flusher was asked for the records since its last flush (under the lock).
bool flushAsked = false;

// Built after the log, so ended (with a last flush) before it. Flushed
// often: the writers then reuse the same few pages of its two buffers
// instead of touching fresh ones, which costs more than the writes.
LogFlusher initLogFlusher(
    [] {
        // The file is written after the lock is let go: the writers go on
        // in the log's second buffer meanwhile.
        bool taken;
        {
            std::lock_guard<std::mutex> g(initLogLock);
            flushAsked = false;
            taken = initLog.detach();
        }
        if (taken) initLog.writeDetached();
    },
    std::chrono::milliseconds(2));

// Large enough for what a bring-up writes between two flushes, so that
// the writers never write the file themselves.
constexpr size_t kInitLogBuffer = 1 << 20;

// The record's bytes straight to the file's buffer: the stream's sentry
// and a second strlen cost more than the copy.
void traceText(const char* text, size_t n)
{
    std::lock_guard<std::mutex> g(initLogLock);
    initLog.rdbuf()->sputn(text, std::streamsize(n));
    if (initTraceCapture) initTraceCapture->append(text, n);
    // Whichever thread wrote it, the record reaches the file soon.
    if (!flushAsked) flushAsked = initLogFlusher.poke();
}

// The trace lines use few conversions: %d, %u, %x, %X, %c, %s and %% with
// an optional '0' flag and width (the integers also with a precision and
// "l" or "ll") are done here, the rest by vsnprintf.
// Same bytes as vsnprintf; -1 when vsnprintf must do the line.
int formatTraceFast(char* buf, size_t size, const char* fmt, va_list ap)
{
    char* o = buf;
    char* const last = buf + size - 1;  // room for the NUL
    auto put = [&](const char* p, size_t n) {
        if (n > size_t(last - o)) return false;
        std::memcpy(o, p, n);
        o += n;
        return true;
    };
    auto pad = [&](char c, int n) {
        if (n <= 0) return true;
        if (size_t(n) > size_t(last - o)) return false;
        std::memset(o, c, size_t(n));
        o += n;
        return true;
    };
    for (const char* f = fmt;;) {
        // The text between conversions is short: copied as it is read.
        while (*f != '%' && *f != '\0') {
            if (o == last) return -1;
            *o++ = *f++;
        }
        if (*f++ == '\0') break;
        bool zero = false;
        if (*f == '0') {
            zero = true;
            ++f;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + (*f++ - '0');
            if (width > 64) return -1;
        }
        // A precision of 0 prints no digit for a 0: left to vsnprintf.
        int prec = -1;
        if (*f == '.') {
            prec = 0;
            while (*++f >= '0' && *f <= '9') {
                prec = prec * 10 + (*f - '0');
                if (prec > 64) return -1;
            }
            if (prec == 0) return -1;
        }
        int longs = 0;
        while (*f == 'l' && longs < 2) {
            ++longs;
            ++f;
        }
        // An integer as printf places it: at least `prec` digits, the width
        // filled with spaces, or with zeros after the sign for the '0' flag
        // without a precision.
        auto putInt = [&](bool negative, const char* digits, int n) {
            const int shown = std::max(n, prec);
            const int len = shown + (negative ? 1 : 0);
            const bool zeroFill = zero && prec < 0;
            if (!zeroFill && !pad(' ', width - len)) return false;
            if (negative && !put("-", 1)) return false;
            if (zeroFill && !pad('0', width - len)) return false;
            return pad('0', shown - n) && put(digits, size_t(n));
        };
        char num[24];
        const char conv = *f++;
        if ((prec >= 0 || longs != 0) && (conv == '%' || conv == 'c' || conv == 's')) return -1;
        switch (conv) {
        case '%':
            if (zero || width != 0 || !put("%", 1)) return -1;
            break;
        case 'c': {
            if (zero) return -1;
            const char c = char(va_arg(ap, int));
            if (c == '\0' || !pad(' ', width - 1) || !put(&c, 1)) return -1;
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (zero || s == nullptr) return -1;
            const size_t n = std::strlen(s);
            if (!pad(' ', width - int(n)) || !put(s, n)) return -1;
            break;
        }
        case 'd':
        case 'i': {
            const long long v = longs == 0 ? va_arg(ap, int) : longs == 1 ? va_arg(ap, long) : va_arg(ap, long long);
            const unsigned long long mag = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            char* const e = textfmt::dec(num, mag);
            if (!putInt(v < 0, num, int(e - num))) return -1;
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            const unsigned long long v = longs == 0   ? va_arg(ap, unsigned)
                                         : longs == 1 ? va_arg(ap, unsigned long)
                                                      : va_arg(ap, unsigned long long);
            char* const e = conv == 'u' ? textfmt::dec(num, v) : textfmt::hex(num, v, 0, conv == 'X');
            if (!putInt(false, num, int(e - num))) return -1;
            break;
        }
        default: return -1;
        }
    }
    *o = '\0';
    return int(o - buf);
}

}  // namespace

size_t vformatLine(char* buf, size_t size, const char* fmt, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    int n = formatTraceFast(buf, size, fmt, ap);
    if (n < 0) {
        // The record ends at the first NUL, as a C string does.
        if (std::vsnprintf(buf, size, fmt, again) < 0) buf[0] = '\0';
        n = int(std::strlen(buf));
    }
    va_end(again);
    return size_t(n);
}

void traceit(const char* text) { traceText(text, std::strlen(text)); }

void appendHex(std::string& out, unsigned v, unsigned width)
{
    char num[24];
    char* const e = textfmt::hex(num, v);
    if (unsigned(e - num) < width) out.append(std::min<size_t>(width, 64) - size_t(e - num), '0');
    out.append(num, e);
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

void initLogStartFlusher()
{
    {
        std::lock_guard<std::mutex> g(initLogLock);
        initLog.setBufferSize(kInitLogBuffer);
    }
    initLogFlusher.start();
}

void initLogCheckSize()
{
    std::lock_guard<std::mutex> g(initLogLock);
    initLog.checkLogSize();
}

void traceit(const std::string& text) { traceit(text.c_str()); }

void tracef(const char* fmt, ...)
{
    char buf[kTraceLine];
    va_list ap;
    va_start(ap, fmt);
    size_t n = vformatLine(buf, sizeof buf, fmt, ap);
    va_end(ap);
    traceText(buf, n);
}

void appendf(std::string& out, const char* fmt, ...)
{
    char buf[kTraceLine];
    va_list ap;
    va_start(ap, fmt);
    size_t n = vformatLine(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out.append(buf, n);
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
