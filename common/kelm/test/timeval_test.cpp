/*
 * Checks that TimeVal carries and borrows between seconds and microseconds, that it converts to
 * timeval and timespec, and that kelmStamp builds a zero-padded 24-hour stamp. The arithmetic is
 * table-driven: the results are computed while the table is built, then compared in one loop.
 */
#include <gtest/gtest.h>

#include "KelmLog.h"
#include "TimeVal.h"

#include <ctime>
#include <string>

namespace {

struct Case {
    const char* what;
    TimeVal got;
    long sec, usec;
};

TEST(TimeVal, NormalisesAddsAndSubtracts)
{
    const Case cases[] = {
        {"a full second of microseconds", TimeVal(0, 1000000), 1, 0},
        {"2.5 million microseconds added to 2 s", TimeVal(2, 0) + TimeVal(0, 2500000), 4, 500000},
        {"one microsecond short", TimeVal(5, -1), 4, 999999},
        {"3.2 s minus 1.7 s", TimeVal(3, 200000) - TimeVal(1, 700000), 1, 500000},
        {"1 s minus 2 s", TimeVal(1, 0) - TimeVal(2, 0), -1, 0},
        {"carry of a deadline", TimeVal(100, 500000) + TimeVal(0, 500000), 101, 0},
        {"from a timeval", TimeVal(timeval{7, 1250000}), 8, 250000},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; c.what names the
    // failing one.
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.sec(), c.sec) << c.what;
        EXPECT_EQ(c.got.usec(), c.usec) << c.what;
    }
}

TEST(TimeVal, ConvertsToTimevalAndTimespec)
{
    TimeVal v(3, 250000);
    timeval tv = v;
    timespec ts = v;
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(tv.tv_usec, 250000);
    EXPECT_EQ(ts.tv_sec, 3);
    EXPECT_EQ(ts.tv_nsec, 250000000);
}

// The 24-hour clock of the other logs: an afternoon stamp is not a
// morning one.
TEST(KelmStamp, TwentyFourHourClock)
{
    EXPECT_EQ(kelmStamp(15, 4, 5), "15:04:05");
    EXPECT_EQ(kelmStamp(13, 5, 9), "13:05:09");
    EXPECT_EQ(kelmStamp(12, 30, 0), "12:30:00");
    EXPECT_EQ(kelmStamp(0, 30, 0), "00:30:00");
    EXPECT_EQ(kelmStamp(23, 59, 59), "23:59:59");
    auto local = [] {
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        return kelmStamp(t.tm_hour, t.tm_min, t.tm_sec);
    };
    // The second may tick between the calls, so the stamp is bracketed by two readings. Zero
    // padding makes text order equal time order within a day.
    std::string before = local(), unit = ReactortimeStamp(), after = local();
    EXPECT_TRUE(unit == before || unit == after || (unit > before && unit < after)) << unit;
}

}  // namespace
