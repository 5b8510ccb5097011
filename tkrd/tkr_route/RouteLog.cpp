#include "RouteLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "CSP_MSGs.h"
#include "LogFile.h"
#include "QjEventLog.h"
#include "Route_Task.h"

RouteLogging* logIt = nullptr;

RouteLogging& rtLog()
{
    if (logIt) return *logIt;
    // Before the loop starts (tests of the model, benchmarks) nothing is
    // written; the level test keeps such calls cheap.
    static RouteLogging quiet = [] {
        static std::ostringstream sink;
        RouteLogging r(&sink);
        r.routeLogOn = false;
        return r;
    }();
    return quiet;
}

namespace {

const int kMasks[5] = {0, 1, 3, 7, 15};

int maskOfEnv()
{
    const char* v = std::getenv("TKR_ROUTE_TRACE_MASK");
    if (!v) return 3;
    long n = std::strtol(v, nullptr, 10);
    return n >= 0 && n <= 4 ? kMasks[n] : 3;
}

// " nwk N plane P type T frame F cage C chip X "
void decoration(std::ostream& os, const loc_id_t& l)
{
    char b[96];
    std::snprintf(b, sizeof b, " nwk %u plane %u type %u frame %u cage %u chip %u ", unsigned(l.network),
                  unsigned(l.plane), unsigned(l.type), unsigned(l.frame), unsigned(l.uid), unsigned(l.chip));
    os << b;
}

// printf with the values in their order: integers as long long (the
// caller's %d takes the low bits), texts as pointers. Formats are the route
// manager's own, each with at most eight conversions.
int formatInto(char* buf, size_t n, const char* M, std::initializer_list<rtlog::Val> vals)
{
    // Split M at each conversion and format one piece per value, so that
    // every value is read with the width its conversion names.
    std::string out;
    const char* p = M;
    auto it = vals.begin();
    int rc = 0;
    while (*p) {
        const char* pc = p;
        while (*pc && !(pc[0] == '%' && pc[1] != '%')) pc += (pc[0] == '%' && pc[1] == '%') ? 2 : 1;
        if (!*pc || it == vals.end()) {
            // The rest has no conversion (or no value left for it); "%%"
            // stands for '%' as printf has it.
            std::string rest(p);
            for (size_t i = 0; (i = rest.find("%%", i)) != std::string::npos; ++i) rest.erase(i, 1);
            out += rest;
            break;
        }
        // The conversion: flags, width, precision, length, letter.
        const char* e = pc + 1;
        while (*e && std::strchr("-+ #0123456789.*", *e)) ++e;
        bool wide = false;
        while (*e && std::strchr("hlLqjzt", *e)) {
            if (*e == 'l' || *e == 'L' || *e == 'q' || *e == 'j' || *e == 'z') wide = true;
            ++e;
        }
        char conv = *e ? *e : 'd';
        std::string piece(p, size_t((e + (*e ? 1 : 0)) - p));
        std::vector<char> tmp(512);
        int r;
        const rtlog::Val& v = *it++;
        if (conv == 's') {
            r = std::snprintf(tmp.data(), tmp.size(), piece.c_str(), v.text ? v.s : "");
        } else if (v.text) {
            r = std::snprintf(tmp.data(), tmp.size(), "%s", v.s);
        } else if (std::strchr("eEfFgGaA", conv)) {
            r = std::snprintf(tmp.data(), tmp.size(), piece.c_str(), double((long long)v.n));
        } else if (conv == 'c') {
            r = std::snprintf(tmp.data(), tmp.size(), piece.c_str(), int(v.n));
        } else if (wide) {
            r = std::snprintf(tmp.data(), tmp.size(), piece.c_str(), v.n);
        } else if (conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
            r = std::snprintf(tmp.data(), tmp.size(), piece.c_str(), unsigned(v.n));
        } else {
            r = std::snprintf(tmp.data(), tmp.size(), piece.c_str(), int(v.n));
        }
        if (r < 0) rc = r;
        else out.append(tmp.data(), size_t(r) < tmp.size() ? size_t(r) : tmp.size() - 1);
        p = e + (*e ? 1 : 0);
        if (out.size() >= n) break;
    }
    std::snprintf(buf, n, "%s", out.c_str());
    return rc;
}

}  // namespace

RouteLogging::RouteLogging(std::ostream* out) : os(out)
{
    if (std::getenv("TKR_ROUTE_LOG")) std::cout << "RouteLog Env variable is ON" << std::endl;
    routeLogOn = true;
    routeTraceMask = maskOfEnv();
}

std::ostream& RouteLogging::out() { return os ? *os : static_cast<std::ostream&>(routeLog); }

void RouteLogging::write(const loc_id_t& loc, const char* M, unsigned trace, rtlog::Shape shape,
                         std::initializer_list<rtlog::Val> vals)
{
    using rtlog::Shape;
    std::ostream& o = out();
    if (shape == Shape::None) {
        o << M;
        if (trace & RT_LOC_AFTER) decoration(o, loc);
        o << '\n';
        return;
    }
    // 128 bytes with a limit of 127: at most 126 characters of text.
    char text[128];
    if (formatInto(text, 127, M, vals) < 0) o << "ERROR - Message too long\n";
    const bool after = (trace & RT_LOC_AFTER) != 0 && shape != Shape::Plain;
    const bool before = !after && (trace & RT_LOC_BEFORE) != 0 && shape == Shape::One;
    if (after) {
        o << text;
        decoration(o, loc);
        auto v = vals.begin();
        if (shape == Shape::ThreeTexts) o << "   " << v[1].s << "       " << v[2].s;
        if (shape == Shape::IntWide) o << "   " << v[1].n;
        if (shape == Shape::TwoIntWide) o << "   " << (long long)(int(v[1].n)) << "       " << v[2].n;
    } else if (before) {
        decoration(o, loc);
        o << text;
    } else {
        o << text;
    }
    o << '\n';
}

void RouteLogging::RouteError(uint64_t refcodeExt, const char* detail_data)
{
    static const char kData[] = "RESOURCE Class:S\n:SRC";
    static_assert(sizeof kData - 1 == 21, "21-byte data text");
    const char* d = detail_data ? detail_data : "";
    try {
        QjMicrocodeLog rec(8, 1, 256, refcodeExt, "TKR_Route", kData, 21, 1, int(std::strlen(d)), 4, d);
        (void)rec;
    } catch (int) {
        std::cout << "Routing - RouteError exception" << std::endl;
    }
}

int RouteLogging::getTraceLevel() const
{
    for (int l = 0; l < 5; ++l)
        if (kMasks[l] == routeTraceMask) return l;
    return -1;
}

int RouteLogging::setTraceLevel(int level)
{
    if (level < 0 || level > 4) return -1;
    routeTraceMask = kMasks[level];
    return 0;
}

void RouteLogging::dumpHcaTrace(const GetTraceLog_MSG* m)
{
    if (!m) return;
    // The CSP data bytes follow the 8-byte CSP header; only what the reply
    // filled is read.
    size_t end = m->hw.length < MSG::PAYLOAD_SIZE ? m->hw.length : MSG::PAYLOAD_SIZE;
    size_t avail = end > 8 ? end - 8 : 0;
    dumpHcaTrace(m->payload + 8, avail, m->hw.length);
}

void RouteLogging::dumpHcaTrace(const uint8_t* data, size_t avail, unsigned length)
{
    std::ostream& o = out();
    if (avail < 2) return;
    unsigned size = (unsigned(data[0]) << 8) | data[1];
    char line[160];
    if (size > length) {
        std::snprintf(line, sizeof line,
                      "dumpHcaTrace: ERROR Insane value %d for trace data size, packet length is %d\n", int(size),
                      int(length));
        o << line << '\n';
        return;
    }
    unsigned bytes = size >= 32 ? size - 32 : 0;
    unsigned entries = bytes / 16;
    unsigned lines = entries / 4;
    std::snprintf(line, sizeof line, "HCA Trace: data size %d, %d trace entries\n", int(bytes), int(entries));
    o << line << '\n';
    const size_t first = 2 + 32;
    for (unsigned l = 0; l < lines; ++l) {
        size_t start = first + size_t(l) * 64;
        if (start + 64 > avail) break;
        std::string s;
        for (int e = 0; e < 4; ++e) {
            for (int i = 0; i < 16; ++i) {
                char hx[3];
                std::snprintf(hx, sizeof hx, "%02x", data[start + size_t(e) * 16 + size_t(i)]);
                s += hx;
            }
            s += ' ';
        }
        o << s << "\n" << '\n';
    }
}
