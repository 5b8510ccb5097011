#ifndef FRM_ENV_DEBUG_LOG_H
#define FRM_ENV_DEBUG_LOG_H

// The debug log of the frame-environment tools. Every line is "unit - line: "
// and the text, flushed at once. After 9999 lines the file is moved to the
// old name and opened anew ("/dev/null" when that fails).

#include <cstdio>

extern FILE* debug_fd;
extern const char* debug_file;
extern const char* debug_old;
extern int debug_lines;

// Opens `file` for writing (a new log each run); "/dev/null" when it cannot.
void debug_open(const char* file, const char* old);
void debug_log(const char* unit, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Prints the text on standard output and writes it to the log as well.
void debug_print(const char* unit, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#define DLOG(...) debug_log(kUnit, __LINE__, __VA_ARGS__)
#define DPRINT(...) debug_print(kUnit, __LINE__, __VA_ARGS__)

#endif
