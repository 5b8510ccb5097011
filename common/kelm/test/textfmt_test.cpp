/*
 * Formats the same values with textfmt and with snprintf and requires equal text, for decimal and
 * hexadecimal, signed and unsigned, 32 and 64 bits, padded and unpadded. The printf formats are
 * themselves built at run time from the width under test.
 */
#include "TextFmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

// Numbers as printf writes them, the widest values included.
TEST(TextFmt, NumbersAsPrintfWritesThem)
{
    auto printed = [](const char* fmt, auto v) {
        char b[64];
        std::snprintf(b, sizeof b, fmt, v);
        return std::string(b);
    };
    // The writer returns the position after its last character, and the string is built from that
    // range, so no terminating zero is needed.
    auto written = [](auto write) {
        char b[64];
        return std::string(b, write(b));
    };
    // INT_MIN is included because its negation does not fit an int; its 11 characters still get
    // padded at width 12.
    const long long signedValues[] = {0, 1, 9, 10, 99, 100, 4095, -1, -9, -10, -12345, INT_MAX, INT_MIN};
    for (long long v : signedValues) {
        const int i = int(v);
        for (int width : {0, 2, 4, 8, 12}) {
            char f[8];
            // Width 8 gives "%08d". The sign counts towards the width, so -9 at width 4 is "-009".
            // Width 0 is compared with plain "%d".
            std::snprintf(f, sizeof f, "%%0%dd", width);
            EXPECT_EQ(written([&](char* p) { return textfmt::dec(p, i, width); }), printed(width ? f : "%d", i))
                << v << " width " << width;
        }
    }
    const unsigned long long unsignedValues[] = {0, 1, 7, 15, 16, 255, 4095, 65535, 0x7FFFFFFF, 0xFFFFFFFF,
                                                 0x1000000000ull, ~0ull};
    for (unsigned long long v : unsignedValues) {
        // Keeps the low 32 bits, so 0x1000000000 becomes 0 here; the long long calls below get the
        // full value.
        const unsigned u = unsigned(v);
        for (int width : {0, 2, 8, 16}) {
            char fu[8], fx[8], fl[10];
            std::snprintf(fu, sizeof fu, "%%0%du", width);
            std::snprintf(fx, sizeof fx, "%%0%dx", width);
            // A precision also pads with zeros. Precision 0 would print nothing for the value 0,
            // so width 0 uses "%llx" instead.
            std::snprintf(fl, sizeof fl, "%%.%dllx", width);
            EXPECT_EQ(written([&](char* p) { return textfmt::dec(p, u, width); }), printed(width ? fu : "%u", u))
                << v << " width " << width;
            EXPECT_EQ(written([&](char* p) { return textfmt::hex(p, u, width); }), printed(width ? fx : "%x", u))
                << v << " width " << width;
            EXPECT_EQ(written([&](char* p) { return textfmt::hex(p, v, width); }), printed(width ? fl : "%llx", v))
                << v << " width " << width;
            char fX[8];
            std::snprintf(fX, sizeof fX, "%%0%dX", width);
            EXPECT_EQ(written([&](char* p) { return textfmt::hex(p, u, width, true); }), printed(width ? fX : "%X", u))
                << v << " width " << width;
        }
        EXPECT_EQ(written([&](char* p) { return textfmt::dec(p, v); }), printed("%llu", v));
    }
    // Each call returns where the next may write, which lets them nest; an empty text adds
    // nothing.
    EXPECT_EQ(written([](char* p) { return textfmt::text(textfmt::text(p, "a "), ""); }), "a ");
}
