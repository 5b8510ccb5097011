/*
 * Runs each of the four log calls inside a temporary root and compares the text they leave in the
 * log file, or the int they throw, with literal expectations. Cases sit in tables of closures,
 * because a call may run only once its root is in place. Successful records go through lineOf(),
 * which gives every row an empty log of its own; the failure tests share one root across their
 * rows. Rows use EXPECT checks labelled with the case name, so one bad row does not hide the rest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "QjEventLog.h"
#include "TestSupport.h"

namespace {

std::string notaryLog(const lumotest::TempRoot& root) {
    return root.at("/var/lumo/log/notary.log");
}

// The one line a single record adds to an empty log.
std::string lineOf(const std::function<void()>& write) {
    // The record calls take no path, so the root has to stand before write() runs and last until
    // the file has been read.
    lumotest::TempRoot root;
    write();
    auto lines = lumotest::readLines(notaryLog(root));
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do. The empty string below then stands in for a missing line.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines[0];
}

// After code and name, each value is a triple of type, size and pointer. Type 1 comes out as
// quoted text, type 3 as a decimal integer, and type 7 as escaped bytes behind its type number.
TEST(Notary, RecordLines) {
    // Eight characters plus the NUL make sizeof 9, yet the expected line ends after the trailing
    // blank: the NUL must not be printed.
    const char cmd[] = "tkrd -v ";
    int32_t n = -7, frame = 3;
    // The row passes size 3, so the 'd' must not show up; reading on for a NUL would run past the
    // array.
    const char noNul[4] = {'a', 'b', 'c', 'd'};
    const char tricky[] = "two\nlines \"q\" \\ \x01";
    // One byte of each kind: 0x00 and 0xff become \x escapes and 'A' stays as it is. The leading
    // zero also shows that raw blocks go by size and do not stop at a NUL.
    unsigned char blk[3] = {0x00, 'A', 0xff};
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string line;
    } cases[] = {
        {"event without values", [] { QjSystemEventLog(4023, "tkr.comm"); },
         "QjSystemEventLog 4023 tkr.comm"},
        {"text value, size counts the NUL",
         [&] { QjSystemEventLog(4021, "tkr.comm", 1, 1, int(sizeof cmd), cmd); },
         "QjSystemEventLog 4021 tkr.comm \"tkrd -v \""},
        {"integers",
         [&] { QjSystemEventLog(4035, "NumNsbIsb", 2, 3, 4, &n, 3, 4, &frame); },
         "QjSystemEventLog 4035 NumNsbIsb -7 3"},
        {"text without NUL ends at its size",
         [&] { QjSystemEventLog(4101, "Err Disabled", 1, 1, 3, noNul); },
         "QjSystemEventLog 4101 Err Disabled \"abc\""},
        {"control characters stay on the line",
         [&] { QjSystemEventLog(4022, "tkr.comm", 1, 1, int(sizeof tricky), tricky); },
         "QjSystemEventLog 4022 tkr.comm \"two\\nlines \\\"q\\\" \\\\ \\x01\""},
        {"other types as raw bytes",
         [&] { QjSystemEventLog(4011, "x", 1, 7, 3, blk); },
         "QjSystemEventLog 4011 x t7=\"\\x00A\\xff\""},
        {"switch error without data",
         [] { QjSwtHWErrLog(0x20, 0xF0FD, 0x100, 0x312345678ULL, "Non-timing link "); },
         "QjSwtHWErrLog 61693 comp=0x20 flags=0x100 ref=0x0000000312345678 "
         "text=\"Non-timing link \" data=\"\""},
        {"switch error with two extra blocks",
         [&] { QjSwtHWErrLog(0x10, 0x0608, 0, 1, "Switch Err", "prim", 4, 2, 2, 17, "hw", 3, 18, "sec"); },
         "QjSwtHWErrLog 1544 comp=0x10 flags=0x0 ref=0x0000000000000001 text=\"Switch Err\" "
         "data=\"prim\" block17=\"hw\" block18=\"sec\""},
        {"microcode record",
         [] { QjMicrocodeLog(16, 0xF0F6, 0x100, 0, "Reset warning from CSP", nullptr, 0); },
         "QjMicrocodeLog 61686 comp=0x10 flags=0x100 ref=0x0000000000000000 "
         "text=\"Reset warning from CSP\" data=\"\""},
        {"microcode record with a block",
         [&] { QjMicrocodeLog(2, 0xF102, 0x100, 0xabc, "Link Verify", "d", 1, 1, 3, 223, blk); },
         "QjMicrocodeLog 61698 comp=0x02 flags=0x100 ref=0x0000000000000abc "
         "text=\"Link Verify\" data=\"d\" block223=\"\\x00A\\xff\""},
        {"power error reads only `count` of the blocks passed",
         [&] {
             // After the data "p" come its length 1 and the block count 1, then size, number and
             // pointer per block. Block 81 lies beyond the count and must be missing from the
             // line. Code 0x66 is printed in decimal as 102, component 96 in hex as 0x60.
             QjHWErrLog(96, 0x66, 256, 0x11223344, 0x5, "BPA", "p", 1, 1, 1, 80, "a", 1, 81, "b");
         },
         "QjHWErrLog 102 comp=0x60 flags=0x100 ref=0x0000000000000005 text=\"BPA\" "
         "data=\"p\" word=0x11223344 block80=\"a\""},
    };
    for (const auto& c : cases) EXPECT_EQ(lineOf(c.write), c.line) << c.what;
}

TEST(Notary, RecordsAppendInOrder) {
    lumotest::TempRoot root;
    QjSystemEventLog(4021, "tkr.comm");
    QjSystemEventLog(4022, "tkr.comm");
    auto lines = lumotest::readLines(notaryLog(root));
    // ASSERT, because the indexing below needs both lines to exist.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QjSystemEventLog 4021 tkr.comm");
    EXPECT_EQ(lines[1], "QjSystemEventLog 4022 tkr.comm");
}

// Callers rely on an int being thrown when the record cannot be written
// (the daemon ends with its registration exit code on it).
TEST(Notary, ThrowsIntWhenTheLogCannotBeWritten) {
    lumotest::TempRoot root;
    // Opening a directory for writing fails for root too, whereas cleared permission bits would
    // not stop a test run as root.
    ASSERT_EQ(::mkdir(notaryLog(root).c_str(), 0755), 0);  // a directory cannot be opened
    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"system event", [] { QjSystemEventLog(4023, "tkr.comm"); }},
        {"system event with values",
         [] { QjSystemEventLog(4021, "tkr.comm", 1, 1, 2, "x"); }},
        {"switch error", [] { QjSwtHWErrLog(0x60, 0xF0FB, 0x100, 0, "Switch Powered Off"); }},
        {"microcode", [] { QjMicrocodeLog(4, 0xF0F5, 0x100, 0, "Failed to open VPD files"); }},
        {"power", [] { QjHWErrLog(96, 0, 256, 0, 0, "t", "", 0, 0); }},
    };
    for (const auto& c : cases) {
        bool threwInt = false;
        try {
            c.write();
        } catch (int e) {
            // An int of 0 counts as a miss, just like a normal return. Exceptions of another type
            // are not caught here and fail the test.
            threwInt = e != 0;
        }
        EXPECT_TRUE(threwInt) << c.what;
    }
}

TEST(Notary, RefusesUnusableArgumentsWithoutWriting) {
    lumotest::TempRoot root;
    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"null name", [] { QjSystemEventLog(1, nullptr); }},
        {"more than 7 values",
         [] { QjSystemEventLog(1, "n", 8, 3, 4, nullptr, 3, 4, nullptr, 3, 4, nullptr, 3, 4,
                               nullptr, 3, 4, nullptr, 3, 4, nullptr, 3, 4, nullptr, 3, 4, nullptr); }},
        {"null value", [] { QjSystemEventLog(1, "n", 1, 3, 4, nullptr); }},
        {"negative size", [] { QjSystemEventLog(1, "n", 1, 1, -1, "x"); }},
        {"null text", [] { QjSwtHWErrLog(0x10, 1, 0, 0, nullptr); }},
        {"null data with a length", [] { QjMicrocodeLog(2, 1, 0, 0, "t", nullptr, 5); }},
        {"more than 9 power blocks", [] { QjHWErrLog(96, 0, 256, 0, 0, "t", "", 0, 10); }},
    };
    for (const auto& c : cases) {
        // Stays 0 when nothing is thrown, which the comparison with EINVAL then reports.
        int code = 0;
        try {
            c.write();
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, EINVAL) << c.what;
    }
    // One check serves all rows, since they share the root: a single refused call that created the
    // file, even an empty one, would fail it.
    EXPECT_FALSE(lumotest::fileExists(notaryLog(root)));
}

}  // namespace
