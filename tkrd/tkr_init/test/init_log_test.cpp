#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>

#include "InitLog.h"
#include "SmaEvent.h"
#include "Switch.h"

namespace {

// What one tracef call wrote, against snprintf's text of the same call
// (the trace log's lines are cut at 4 KiB like snprintf's into 4 KiB).
#define EXPECT_TRACED_AS_PRINTF(...)                          \
    do {                                                      \
        std::string got;                                      \
        initTraceCapture = &got;                              \
        tracef(__VA_ARGS__);                                  \
        initTraceCapture = nullptr;                           \
        char want[4096];                                      \
        std::snprintf(want, sizeof want, __VA_ARGS__);        \
        EXPECT_EQ(got, std::string(want)) << #__VA_ARGS__;    \
    } while (0)

TEST(InitTrace, FormatsLikePrintf)
{
    // The conversions done without printf, at their edges.
    EXPECT_TRACED_AS_PRINTF("plain text, no conversion\n");
    EXPECT_TRACED_AS_PRINTF("%d %d %d %d %d\n", 0, -1, 7, INT_MIN, INT_MAX);
    EXPECT_TRACED_AS_PRINTF("%i|%2d|%2d|%02d|%04d|%04d|%3d\n", -42, 5, -5, 7, -5, 123456, 1000);
    EXPECT_TRACED_AS_PRINTF("%u %u %u\n", 0u, 1u, UINT_MAX);
    EXPECT_TRACED_AS_PRINTF("%x %x %02x %02x %08x %X %08X\n", 0u, 0xFFFFFFFFu, 5u, 0x1234u, 0xABCu, 0xBEEFu, 0x1Fu);
    EXPECT_TRACED_AS_PRINTF("%s:%s:%10s:%2s|\n", "TKR_Init::cleanSwitchList", "", "abc", "longer");
    EXPECT_TRACED_AS_PRINTF("%c%c %3c 100%%\n", 'f', '-', 'x');
    // A NUL ends the record, as it ended the C string it was.
    EXPECT_TRACED_AS_PRINTF("before%cafter %d\n", 0, 5);
    EXPECT_TRACED_AS_PRINTF("%s: f%d-%d state %d sw_init %x chip_err %x\n", "TKR_Init::cleanSwitchList", 1, 15, 5,
                            0xFFu, 0u);
    EXPECT_TRACED_AS_PRINTF("\n%s: CSP info pending for f%d-%d CEC state %s\n", "TKR_Init::allCSPInfoRcvd", 101, 8,
                            "IPL_DOWNLOAD");
    // An integer's precision and "l"/"ll", as the register dumps use them.
    EXPECT_TRACED_AS_PRINTF("%.16llx %.2d %.04x\n", 0x123456789ABCull, 3, 0x2Au);
    EXPECT_TRACED_AS_PRINTF("%.16llx|%.16llx|%.16llX|%.1llx\n", 0ull, ULLONG_MAX, 0xABCDEFull, 0ull);
    EXPECT_TRACED_AS_PRINTF("%.3d|%.3d|%5.3d|%-5.3d|%8.3x|%2.4u|%3.3d\n", -7, 12345, -7, 1, 0x1Fu, 9u, -12);
    EXPECT_TRACED_AS_PRINTF("%ld %ld %lu %lx %lld %lld %llu %08llx %lli\n", LONG_MIN, LONG_MAX, ULONG_MAX, 0xFFul,
                            LLONG_MIN, -1ll, ULLONG_MAX, 0x1ull, 5ll);
    // Left to printf: a precision of 0, precision on a text, other lengths and flags.
    EXPECT_TRACED_AS_PRINTF("%.0d|%.d|%.0x|%5.0u|\n", 0, 0, 0u, 0u);
    EXPECT_TRACED_AS_PRINTF("%.3s|%lc|%hd|%hhx\n", "abcdef", wint_t('y'), short(-3), static_cast<unsigned char>(0xAB));
    EXPECT_TRACED_AS_PRINTF("%-5d|%+d|% d|%#x|%ld|%zu\n", 3, 4, 5, 6u, -7L, size_t(8));
    EXPECT_TRACED_AS_PRINTF("%d then %5.1f after %s\n", 9, 2.25, "fast part");
    // Cut at the log's line limit, whichever does the line.
    const std::string big(5000, 'a');
    EXPECT_TRACED_AS_PRINTF("%s", big.c_str());
    EXPECT_TRACED_AS_PRINTF("%s%d%x\n", big.substr(0, 4090).c_str(), 123456, 0xABCDEFu);
    EXPECT_TRACED_AS_PRINTF("%s%08x", big.substr(0, 4090).c_str(), 1u);
    EXPECT_TRACED_AS_PRINTF("%s%.16llx|", big.substr(0, 4080).c_str(), 0xABCull);
}

// A system-event trace line is cut at 1 KiB, as its 1 KiB buffer cut it.
TEST(InitTrace, SysEventLinesLikePrintf)
{
    const std::string big(1500, 'b');
    const struct {
        std::string text;
        int value;
    } rows[] = {{"f1-3 chip 2", 5}, {big.substr(0, 1010), 123456}, {big.substr(0, 1021), 77}, {big, 1}};
    for (const auto& r : rows) {
        std::string got;
        initTraceCapture = &got;
        syseventf("%s: rc %d (%.16llx)", r.text.c_str(), r.value, 0xABCull);
        initTraceCapture = nullptr;
        char want[1024];
        std::snprintf(want, sizeof want, "%s: rc %d (%.16llx)", r.text.c_str(), r.value, 0xABCull);
        EXPECT_EQ(got, "SYSEVENT: " + std::string(want) + "\n") << r.text.size();
    }
}

TEST(InitTrace, HexDigitsAndAckListing)
{
    const struct {
        unsigned v, width;
        const char* text;
    } rows[] = {{0, 2, "00"}, {8, 2, "08"}, {0xff, 2, "ff"}, {0x20000, 2, "20000"}, {0xFFFFFFFFu, 2, "ffffffff"},
                {0x1f, 8, "0000001f"}, {0, 0, "0"}};
    for (const auto& r : rows) {
        std::string s = "x";
        appendHex(s, r.v, r.width);
        EXPECT_EQ(s, std::string("x") + r.text) << r.v;
    }

    // An adapter's listing: one line per non-empty list, in list order.
    struct Listed : SMAEvent {
        using SMAEvent::SMAEvent;
        void list() const { traceAckLists(); }
    } e;
    e.addACK(TBL_OPEN, 8);
    e.addACK(TBL_OPEN, 3);
    e.addACK(SCOM_READ, 0x20000);
    e.addACK(END_DLOAD, 0);
    std::string got;
    initTraceCapture = &got;
    e.list();
    initTraceCapture = nullptr;
    EXPECT_EQ(got, " TBL_OPEN: 08 03\n SCOM_READ: 20000\n END_DLOAD: 00\n");

    // A listing repeated at every step shows only what changed, even when
    // an acknowledgement came and went in between.
    EXPECT_TRUE(e.listingChanged("head"));
    EXPECT_FALSE(e.listingChanged("head"));
    e.addACK(GET_LINK, 6);
    e.removeACK(GET_LINK, 6);
    EXPECT_FALSE(e.listingChanged("head"));
    e.removeACK(TBL_OPEN, 3);
    EXPECT_TRUE(e.listingChanged("head"));
    EXPECT_FALSE(e.listingChanged("head"));
    EXPECT_TRUE(e.listingChanged("other head"));
    SMAEvent copy(e);
    EXPECT_FALSE(copy.listingChanged("other head"));
    copy.addACK(TBL_CLOSE, 3);
    EXPECT_TRUE(copy.listingChanged("other head"));
}

}  // namespace
