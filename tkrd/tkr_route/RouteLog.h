#ifndef ROUTE_LOG_H
#define ROUTE_LOG_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>

#include "HwWire.h"

class GetTraceLog_MSG;

// Trace words: the level bits select the line by the mask; 0x20 writes the
// location before the text, 0x40 after it. Many calls carry 0x80 as well,
// which has no effect.
enum RouteTraceBits : unsigned {
    RT_L1 = 0x81,        // errors and milestones
    RT_L2 = 0x82,        // normal flow
    RT_L3 = 0x84,        // details
    RT_L4 = 0x88,        // data dumps
    RT_LOC_BEFORE = 0x20,
    RT_LOC_AFTER = 0x40,
};

namespace rtlog {

// What the values of a trace call look like; it decides where the location
// goes and which values are written after it.
enum class Shape {
    None,        // M unformatted; location after
    One,         // one integer or one text, or two texts: before or after
    ThreeTexts,  // after, then "   " text 2 "       " text 3
    IntWide,     // two integers: after, then "   " the second
    TwoIntWide,  // three integers: after, then "   " second "       " third
    Plain,       // anything else: no location
};

template <class T>
constexpr bool isText()
{
    using D = std::decay_t<T>;
    return std::is_same<D, const char*>::value || std::is_same<D, char*>::value ||
           std::is_same<D, std::string>::value;
}

template <class... V>
constexpr Shape shapeOf()
{
    constexpr int n = sizeof...(V);
    constexpr bool t[] = {false, isText<V>()...};
    int texts = 0;
    for (int i = 1; i <= n; ++i) texts += t[i] ? 1 : 0;
    if (n == 0) return Shape::None;
    if (n == 1 || (n == 2 && texts == 2)) return Shape::One;
    if (n == 3 && texts == 3) return Shape::ThreeTexts;
    if (texts == 0 && n == 2) return Shape::IntWide;
    if (texts == 0 && n == 3) return Shape::TwoIntWide;
    return Shape::Plain;
}

// One value of a trace call.
struct Val {
    bool text;
    unsigned long long n;
    const char* s;
    template <class T, std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value, int> = 0>
    Val(const T& v) : text(false), n((unsigned long long)(long long)(v)), s(nullptr) {}
    Val(const char* v) : text(true), n(0), s(v ? v : "") {}
    Val(const std::string& v) : text(true), n(0), s(v.c_str()) {}
};

}  // namespace rtlog

// The route manager's log writer: filters lines by trace level, formats them
// into at most 126 characters, decorates them with a location and appends
// them to the route log; writes route error records to the event log.
// One object, `logIt`, created when the route loop starts; ROUTE thread only.
class RouteLogging {
public:
    // Reads "TKR_ROUTE_LOG" (announced on standard output only) and
    // "TKR_ROUTE_TRACE_MASK" (levels 0-4; any other number level 2). `out`
    // null writes to routeLog.
    explicit RouteLogging(std::ostream* out = nullptr);

    bool wants(unsigned trace) const { return routeLogOn && (trace & unsigned(routeTraceMask)) != 0; }

    // One line. The values are integers (formatted as the caller's format
    // says: %d, %u, %x take the low 32 bits, %ll* all 64) or texts. The
    // level test comes first, so a filtered line costs no formatting.
    template <class... V>
    void RouteTrace(const loc_id_t& loc, const char* M, unsigned trace, const V&... v)
    {
        if (!wants(trace)) return;
        write(loc, M, trace, rtlog::shapeOf<V...>(), {rtlog::Val(v)...});
    }
    // The same without a location.
    template <class... V>
    void Trace(const char* M, unsigned trace, const V&... v)
    {
        if (!wants(trace)) return;
        write(loc_id_t(), M, trace & ~unsigned(RT_LOC_BEFORE | RT_LOC_AFTER), rtlog::shapeOf<V...>(),
              {rtlog::Val(v)...});
    }

    // One route error record of "TKR_Route"; a failing record is reported
    // on standard output and the caller goes on.
    void RouteError(uint64_t refcodeExt, const char* detail_data);
    // 0-4, or -1 for a mask of no level.
    int getTraceLevel() const;
    // 0 and the level's mask; -1 and no change for a level outside 0-4.
    int setTraceLevel(int level);
    // The adapter trace log of a CSP_GETTRACELOG reply, whatever the level.
    void dumpHcaTrace(const GetTraceLog_MSG* m);
    // The same from the reply's CSP data bytes (avail of them held) and
    // the reply's payload length.
    void dumpHcaTrace(const uint8_t* data, size_t avail, unsigned length);

    bool routeLogOn = true;
    int routeTraceMask = 3;

private:
    void write(const loc_id_t& loc, const char* M, unsigned trace, rtlog::Shape shape,
               std::initializer_list<rtlog::Val> vals);
    std::ostream& out();
    std::ostream* os;
};

// The process-wide writer; null until the route loop starts. Code that may
// run before (or without) the loop traces through rtLog(), which falls back
// to a writer that writes nothing.
extern RouteLogging* logIt;
RouteLogging& rtLog();

#endif
