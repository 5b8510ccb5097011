/*
 * Formats each trace text in a buffer on the caller's stack, cut to 255 characters, and hands it
 * to one Traceit object shared by all callers. The finished text is passed as the argument of
 * "%s", so a percent sign in it is not taken for a format.
 */
#include "ExtTrace.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Traceit.h"

namespace {

// Built on first use, so the client and the daemon's static objects can
// trace from their constructors.
Traceit& ExtTR_svc()
{
    static Traceit tr;
    return tr;
}

const char* host_name_svc()
{
    static char name[256];
    static std::once_flag once;
    std::call_once(once, [] {
        if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
        // gethostname need not end a name it had to cut.
        name[sizeof name - 1] = 0;
    });
    return name;
}

}  // namespace

void extTrace(const char* entity, const char* file, int line, const char* format, ...)
{
    char trace_msg[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(trace_msg, sizeof trace_msg, format, ap);
    va_end(ap);
    timeval now{};
    gettimeofday(&now, nullptr);
    ExtTR_svc().Trace(TraceLevel::TRACE_NOTIFY, TraceType::FORMATTED_MESG, entity, loc_id_t(), 0,
                      "TKR_Ext", file, "1.0", line, host_name_svc(), 0, now, 0, nullptr, 0,
                      "%s", trace_msg);
}
