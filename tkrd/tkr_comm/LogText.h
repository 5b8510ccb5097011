#ifndef LOGTEXT_H
#define LOGTEXT_H

// Number and byte formatting for log records and dumps, appended to a
// string: the digits printf's %x, %0Nx, %d and %u make, without a format to
// parse or a stream to set up. Every packet and message writes dozens of
// numbers on the request path.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

#include "TextFmt.h"

namespace logtext {

constexpr const char* LOWER_DIGITS = "0123456789abcdef";

// v in lower-case hexadecimal, at least `width` digits padded with '0'.
// A signed value is given as the unsigned value of its own width (as a
// stream in hexadecimal prints it).
inline void hex(std::string& out, uint64_t v, int width = 0)
{
    char d[16];
    char* end = textfmt::hex(d, v);
    if (end - d < width) out.append(size_t(width - (end - d)), '0');
    out.append(d, end);
}

// v in decimal, at least `width` characters: `fill` goes in front of the
// sign and digits, as a stream's right-adjusted field pads.
template <class T>
void dec(std::string& out, T v, int width = 0, char fill = ' ')
{
    char d[24];
    char* end = textfmt::dec(d, v);
    if (end - d < width) out.append(size_t(width - (end - d)), fill);
    out.append(d, end);
}

// Each byte as "[xx]", a byte below 0x10 with `fill` for its first digit,
// and "\n\t" after every 25th byte.
inline void bytes(std::string& out, const uint8_t* p, size_t len, char fill,
                  const char* digits = LOWER_DIGITS)
{
    size_t at = out.size();
    out.resize(at + len * 4 + len / 25 * 2);
    char* o = &out[at];
    for (size_t i = 0; i < len; ++i) {
        *o++ = '[';
        *o++ = p[i] < 0x10 ? fill : digits[p[i] >> 4];
        *o++ = digits[p[i] & 0xF];
        *o++ = ']';
        if ((i + 1) % 25 == 0) {
            *o++ = '\n';
            *o++ = '\t';
        }
    }
}

// "hh:mm:ss " of `t` in local time ("" when it cannot be converted). The
// text of the last value asked is kept per thread: the deadlines and stamps
// of one second's records share it.
inline const char* clockText(time_t t)
{
    thread_local bool known = false;
    thread_local time_t shown = 0;
    thread_local char buf[32];
    if (!known || t != shown) {
        struct tm tmv;
        if (localtime_r(&t, &tmv) == nullptr || strftime(buf, sizeof buf, "%T ", &tmv) == 0) buf[0] = 0;
        shown = t;
        known = true;
    }
    return buf;
}

}  // namespace logtext

#endif
