#ifndef TEXTFMT_H
#define TEXTFMT_H

// Text written as printf writes it with "%s", "%d", "%u", "%0Nd", "%0Nx" and
// "%0NX", without a format to parse: the table dumps, the log records and
// the packet dumps write tens of thousands of numbers during a bring-up.
//
// The writers put their characters at p, in room the caller has (a line
// buffer of a known bound), and return the end of what they wrote:
//
//     char line[64];
//     char* p = textfmt::dec(textfmt::text(line, "port "), port);
//     out.append(line, p);

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace textfmt {

namespace detail {

template <unsigned BASE>
inline char* number(char* p, bool negative, unsigned long long v, int width, bool upper = false)
{
    const char* const DIGITS = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 1;
    for (unsigned long long rest = v / BASE; rest != 0; rest /= BASE) ++n;
    if (negative) *p++ = '-';
    for (int i = n + (negative ? 1 : 0); i < width; ++i) *p++ = '0';
    char* const end = p + n;
    p = end;
    do {
        *--p = DIGITS[v % BASE];
        v /= BASE;
    } while (v != 0);
    return end;
}

}  // namespace detail

// v in decimal, at least `width` characters with zeros after the sign, as
// "%0*d" (signed types) or "%0*u" (unsigned ones) give it.
template <class T>
char* dec(char* p, T v, int width = 0)
{
    static_assert(std::is_integral<T>::value, "an integer");
    unsigned long long u = static_cast<unsigned long long>(v);
    const bool negative = std::is_signed<T>::value && v < 0;
    if (negative) u = 0ull - u;
    return detail::number<10>(p, negative, u, width);
}

// v in hexadecimal, at least `width` digits padded with '0', as "%0*x" and
// "%0*llx" give it ("%0*X" with `upper`).
inline char* hex(char* p, unsigned long long v, int width = 0, bool upper = false)
{
    return detail::number<16>(p, false, v, width, upper);
}

// A text as it is.
inline char* text(char* p, const char* s)
{
    const size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    return p + n;
}

}  // namespace textfmt

#endif
