// The route log writer: levels and masks, location decoration, line length,
// route error records and the adapter trace dump.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "RouteLog.h"
#include "TestSupport.h"

namespace {

// Sets the mask variable for one scope, with null standing for an unset variable. The destructor
// removes the variable instead of restoring an earlier value, so later tests start from the
// default.
struct EnvMask {
    explicit EnvMask(const char* v)
    {
        if (v) setenv("TKR_ROUTE_TRACE_MASK", v, 1);
        else unsetenv("TKR_ROUTE_TRACE_MASK");
    }
    ~EnvMask() { unsetenv("TKR_ROUTE_TRACE_MASK"); }
};

TEST(RouteLog, MaskFromTheEnvironmentAndTraceWords)
{
    // Levels 0, 1, 3 and 4 give the masks 0, 1, 7 and 15, that is (1 << level) - 1. The
    // out-of-range "7" ends at 3 like an unset variable, while the non-numeric "x" counts as 0.
    struct Case {
        const char* env;
        int mask;
        bool w81, w82, w84, w88;
    } cases[] = {
        {nullptr, 3, true, true, false, false}, {"7", 3, true, true, false, false},
        {"4", 15, true, true, true, true},      {"0", 0, false, false, false, false},
        {"1", 1, true, false, false, false},    {"3", 7, true, true, true, false},
        {"x", 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Must come before the log, whose mask is already expected to reflect the variable right
        // after construction.
        EnvMask e(c.env);
        std::ostringstream os;
        RouteLogging log(&os);
        EXPECT_EQ(log.routeTraceMask, c.mask) << (c.env ? c.env : "unset");
        // The low four bits of each trace word pick the mask bit it needs: with mask 7, 0x84 is
        // written (bit 4 is set) and 0x88 is not.
        log.Trace("a", 0x81);
        log.Trace("b", 0x82);
        log.Trace("c", 0x84);
        log.Trace("d", 0x88);
        std::string want = std::string(c.w81 ? "a\n" : "") + (c.w82 ? "b\n" : "") + (c.w84 ? "c\n" : "") +
                           (c.w88 ? "d\n" : "");
        EXPECT_EQ(os.str(), want) << (c.env ? c.env : "unset");
    }
}

TEST(RouteLog, LevelsBothWays)
{
    std::ostringstream os;
    RouteLogging log(&os);
    // A rejected level leaves the mask as it was, here the default 3.
    EXPECT_EQ(log.setTraceLevel(5), -1);
    EXPECT_EQ(log.routeTraceMask, 3);
    EXPECT_EQ(log.setTraceLevel(3), 0);
    EXPECT_EQ(log.getTraceLevel(), 3);
    // 5 is binary 101, with a gap below its top bit, so no level corresponds to it.
    log.routeTraceMask = 5;
    EXPECT_EQ(log.getTraceLevel(), -1);
}

TEST(RouteLog, DecorationAndValuesByShape)
{
    std::ostringstream os;
    RouteLogging log(&os);
    loc_id_t l;
    l.network = 0;
    l.plane = 1;
    l.type = 1;
    l.frame = 12;
    l.uid = 3;
    l.chip = 2;
    const std::string deco = " nwk 0 plane 1 type 1 frame 12 cage 3 chip 2 ";
    // With 0x42 the location follows the text, with 0x22 it precedes it. Arguments beyond the
    // format's conversions are appended after the location, as "b" and "c" are for a lone "%s".
    // Some shapes get no location: four conversions, "%s %d" with 0x22, and plain text with 0x22.
    // The integer 1 given to "%5.2f" must come out as 1.00.
    struct Case {
        std::function<void()> call;
        std::string line;
    } cases[] = {
        {[&] { log.RouteTrace(l, "plain", 0x42); }, "plain" + deco},
        {[&] { log.RouteTrace(l, "v=%d", 0x42, 7); }, "v=7" + deco},
        {[&] { log.RouteTrace(l, "v=%d", 0x22, 7); }, deco + "v=7"},
        {[&] { log.RouteTrace(l, "s=%s", 0x22, "x"); }, deco + "s=x"},
        {[&] { log.RouteTrace(l, "%s", 0x42, "a", "b", "c"); }, "a" + deco + "   b       c"},
        {[&] { log.RouteTrace(l, "n=%d", 0x42, 4, 1234567890123LL); }, "n=4" + deco + "   1234567890123"},
        {[&] { log.RouteTrace(l, "%d %d", 0x42, 1, 2, 99LL); }, "1 2" + deco + "   2       99"},
        {[&] { log.RouteTrace(l, "%d %d %d %d", 0x42, 1, 2, 3, 4); }, "1 2 3 4"},
        {[&] { log.RouteTrace(l, "%s %d", 0x22, "t", 5); }, "t 5"},
        {[&] { log.RouteTrace(l, "none", 0x22); }, "none"},
        {[&] { log.RouteTrace(l, "%5.2f%%", 0x02, 1); }, " 1.00%"},
        {[&] { log.Trace("0x%.16llx", 0x02, 0x0451F00000000000ULL); }, "0x0451f00000000000"},
    };
    for (const Case& c : cases) {
        // All rows write to the same stream, so it is emptied before each one.
        os.str("");
        c.call();
        EXPECT_EQ(os.str(), c.line + "\n");
    }
}

TEST(RouteLog, LinesAreCutAt126Characters)
{
    std::ostringstream os;
    RouteLogging log(&os);
    std::string longText(200, 'q');
    log.Trace("%s", 0x81, longText.c_str());
    // The newline comes on top of the 126 characters kept.
    EXPECT_EQ(os.str(), std::string(126, 'q') + "\n");
}

TEST(RouteLog, RouteErrorRecordAndItsFailure)
{
    // Created before the error is logged, since the record is read back from beneath this root.
    lumotest::TempRoot root;
    std::ostringstream os;
    RouteLogging log(&os);
    log.RouteError(0, "Bad endpoint number");
    std::ifstream f(root.at("/var/lumo/log/notary.log"));
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("QjMicrocodeLog 1"), std::string::npos) << text;
    EXPECT_NE(text.find("TKR_Route"), std::string::npos) << text;
    EXPECT_NE(text.find("Bad endpoint number"), std::string::npos) << text;
}

TEST(RouteLog, AdapterTraceDump)
{
    std::ostringstream os;
    RouteLogging log(&os);
    log.setTraceLevel(0);  // written whatever the level
    uint8_t data[1400] = {};
    for (int i = 0; i < 1400; ++i) data[i] = uint8_t(i);
    // The first two bytes hold the size, high byte first. Of 96, 32 are not trace data, which
    // leaves 64 bytes, or 4 entries of 16.
    data[0] = 0;
    data[1] = 96;
    log.dumpHcaTrace(data, sizeof data, 1400);
    std::string want = "HCA Trace: data size 64, 4 trace entries\n\n";
    std::string line;
    for (int e = 0; e < 4; ++e) {
        for (int i = 0; i < 16; ++i) {
            char hx[3];
            // Entries start at byte 34, after the 2 size bytes and 32 more. The last byte expected
            // is 34 + 48 + 15 = 97, so two hex digits are enough.
            snprintf(hx, sizeof hx, "%02x", 34 + 16 * e + i);
            line += hx;
        }
        line += ' ';
    }
    want += line + "\n\n";
    EXPECT_EQ(os.str(), want);

    os.str("");
    // 2000 exceeds the packet length of 1400, so the error line is the whole output.
    data[0] = 2000 >> 8;
    data[1] = 2000 & 0xFF;
    log.dumpHcaTrace(data, sizeof data, 1400);
    EXPECT_EQ(os.str(), "dumpHcaTrace: ERROR Insane value 2000 for trace data size, packet length is 1400\n\n");

    // A size that the bytes held do not cover: only what is there.
    os.str("");
    data[0] = 0;
    data[1] = 160;
    // The header still announces 160 - 32 = 128 bytes and 8 entries, but only 100 bytes are held.
    // Four entries end at byte 98 and a fifth would need 114, so the same four are printed.
    log.dumpHcaTrace(data, 100, 1400);
    EXPECT_EQ(os.str(), "HCA Trace: data size 128, 8 trace entries\n\n" + line + "\n\n");
}

}  // namespace
