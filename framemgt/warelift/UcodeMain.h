#ifndef UCODEMAIN_H
#define UCODEMAIN_H

// The process-wide trace objects of the frame tools and the one way every
// unit writes a trace record. Tracing never changes what a command does.

#include <functional>
#include <string>

#include "Traceit.h"

extern Traceit trace;
extern std::string current_hostname;   // set by main before any command
extern std::string trace_mtms;         // frame of the FRU operations
// "Frame_Ucode" for warelift; seatpart sets its own.
extern std::string trace_appl_name;

// Tests may watch the records: called with the level, the type and the
// formatted message of every record before it is sent.
extern std::function<void(unsigned level, int type, const std::string& msg)> frameTraceObserver;

// One record: application name, host and time stamp as the tools fill
// them, `entity` as the caller names it, `data` attached when not null.
void frameTrace(const char* file, int line, unsigned level, int type, const std::string& entity,
                const void* data, int len, const char* format, ...) __attribute__((format(printf, 8, 9)));

// A record of a FRU operation (entity trace_mtms) without and with data.
#define FRU_TRACE(level, ...) frameTrace(__FILE__, __LINE__, level, 1, trace_mtms, nullptr, 0, __VA_ARGS__)
#define FRU_TRACE_DATA(level, type, data, len, ...) \
    frameTrace(__FILE__, __LINE__, level, type, trace_mtms, data, len, __VA_ARGS__)

#endif
