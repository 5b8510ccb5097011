/*
 * Holds the trace state the frame tools share and formats each record, showing it to the observer
 * before handing it to Traceit.
 */
#include "UcodeMain.h"

#include <cstdarg>
#include <cstdio>

Traceit trace;
std::string current_hostname;
std::string trace_mtms;
std::string trace_appl_name = "Frame_Ucode";
std::function<void(unsigned, int, const std::string&)> frameTraceObserver;

void frameTrace(const char* file, int line, unsigned level, int type, const std::string& entity,
                const void* data, int len, const char* format, ...)
{
    char msg[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    if (frameTraceObserver) frameTraceObserver(level, type, msg);
    timeval now{};
    gettimeofday(&now, nullptr);
    // msg is passed through "%s" so that a percent sign in it is not formatted a second time.
    trace.Trace(TraceLevel(level), TraceType(type), entity.c_str(), loc_id_t(), 0, trace_appl_name.c_str(), file,
                "1.1", line, current_hostname.c_str(), 0, now, 0, data, data ? len : 0, "%s", msg);
}
