#ifndef INITLOG_H
#define INITLOG_H

// The Init trace log "/var/lumo/log/TKR_Init.log": the narrative of the
// INIT controller and of the switch and service-processor bring-up. Written
// by the INIT thread only (no lock).

#include <ctime>
#include <string>

class LogFile;

extern LogFile initLog;

// Appends the text unchanged (no time stamp, no line end added).
void traceit(const char* text);
void traceit(const std::string& text);
// printf-style traceit; a line longer than 4 KiB is cut.
void tracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "SYSEVENT: <text>\n" through traceit: a trace line, not an event-log entry.
void sysevent(const char* text);
// The local time as "mm/dd/yy hh:mm:ss " (19 characters and the NUL) into
// buf, which holds at least 20 bytes.
void tstamp(char* buf);
void tstamp(char* buf, time_t when);

// Tests: while set, every traced text is also appended here.
extern std::string* initTraceCapture;

#endif
