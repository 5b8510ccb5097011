#ifndef INITLOG_H
#define INITLOG_H

// The Init trace log "/var/lumo/log/TKR_Init.log": the narrative of the
// INIT controller and of the switch and service-processor bring-up. The CEC
// registry traces into it from whichever thread calls it (INIT, ROUTE,
// RECOV, EXT), so every write, flush and turn-over goes through the calls
// below, which hold one lock for the record.

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <string>

class LogFile;

extern LogFile initLog;

// Appends the text unchanged (no time stamp, no line end added).
void traceit(const char* text);
void traceit(const std::string& text);
// printf-style traceit; a line longer than 4 KiB is cut.
void tracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text tracef would write, appended to out: for a record of many lines.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The line vsnprintf writes into buf's `size` bytes (cut there; it ends at
// its first NUL); its length.
size_t vformatLine(char* buf, size_t size, const char* fmt, va_list ap);
// Appends v in hexadecimal digits, at least `width` of them (printf's
// "%0*x"): for trace lines built piece by piece.
void appendHex(std::string& out, unsigned v, unsigned width);
// Flush at once, and turn the file over at its byte limit, under the same
// lock.
void initLogFlush();
void initLogCheckSize();
// Once the flusher runs, every record reaches the file within 2 ms of its
// writing, from a thread of its own, and initLogFlushSoon() leaves the
// records to it; while it does not run, initLogFlushSoon() flushes at once.
// Start it in the process that writes (after a fork); it stops with a last
// flush when the process ends.
void initLogFlushSoon();
void initLogStartFlusher();
// "SYSEVENT: <text>\n" through traceit: a trace line, not an event-log entry.
void sysevent(const char* text);
// The local time as "mm/dd/yy hh:mm:ss " (19 characters and the NUL) into
// buf, which holds at least 20 bytes.
void tstamp(char* buf);
void tstamp(char* buf, time_t when);

// Tests: while set, every traced text is also appended here.
extern std::string* initTraceCapture;

#endif
