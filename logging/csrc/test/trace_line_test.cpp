/*
 * Checks how a trace record becomes one line of text and how TraceMgr gets such lines into its
 * file. The formatting tests change one field of a prepared record, run it through line() with a
 * fixed clock and compare the whole text. The file tests work below a temporary root: they queue
 * records with writeTrace and then either wait for the manager's flush thread or, when its period
 * is an hour, call flushTrace and checkLog themselves. Byte limits are computed from the length of
 * a formatted line, so they hold when the format changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "TraceMgr.h"
#include "TraceRecords.h"

using namespace scribedtest;
using std::chrono::milliseconds;

namespace {

// The clock is fixed at 1000 s and 20 µs, so the second column is the same 1000.000020 in every
// expected text; the first column comes from the record's own appl_ts.
std::string line(const trace_rec_t& r)
{
    timeval now{1000, 20};
    std::string out;
    formatTraceLine(r, now, out);
    return out;
}

// The columns between the level name and the message, as makeRecord fills them. The trailing blank
// is part of the text, so a case can append its message directly. A case that changes one of these
// columns has to spell them all out.
const std::string FIELDS = "putVPD 1 1 3 18 2 4 hmc1 7 TKR_VPD vpdDB/src/vpdDB.cpp 1.3 42 abcdef 0 ";

TEST(TraceLine, FormatsEachPieceOfTheLine)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each edits the
        // record in place before it is formatted.
        void (*change)(trace_rec_t&);
        std::string expected;
    };
    // Level 9 is 8 + 1 and prints the name of bit 1; 6 is 4 + 2 and prints the name of bit 2.
    // Levels 0 and 256 have no named bit, and the empty name leaves two blanks in a row.
    const Case cases[] = {
        {"all pieces", [](trace_rec_t&) {},
         "1.000005 1000.000020 trace_notify " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"lowest level bit names the level", [](trace_rec_t& r) { r.detail_level = 9; },
         "1.000005 1000.000020 trace_notify " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"status_report", [](trace_rec_t& r) { r.detail_level = 6; },
         "1.000005 1000.000020 status_report " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"hardware_error", [](trace_rec_t& r) { r.detail_level = 128; },
         "1.000005 1000.000020 hardware_error " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"level 0 has no name", [](trace_rec_t& r) { r.detail_level = 0; },
         "1.000005 1000.000020  " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"level 256 has no name", [](trace_rec_t& r) { r.detail_level = 256; },
         "1.000005 1000.000020  " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"empty message", [](trace_rec_t& r) { r.trace_msg[0] = 0; },
         "1.000005 1000.000020 trace_notify " + FIELDS + "(NULL) unknown_format 5 0x01020304 05\n"},
        {"hs packet bit", [](trace_rec_t& r) { r.trace_type = 5; },
         "1.000005 1000.000020 trace_notify " + FIELDS + "\"hi\" hs_packet 5 0x01020304 05\n"},
        {"raw data bit alone", [](trace_rec_t& r) { r.trace_type = 2; },
         "1.000005 1000.000020 trace_notify " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
        {"data starting with zero counts as none",
         [](trace_rec_t& r) {
             // The first byte decides: with it at zero the printed length is 0 although data_len
             // says 10, and the blank after (NULL) stays.
             r.data[0] = 0;
             r.data_len = 10;
         },
         "1.000005 1000.000020 trace_notify " + FIELDS + "\"hi\" unknown_format 0 (NULL) \n"},
        {"blank after every fourth byte",
         [](trace_rec_t& r) {
             // Eight bytes make two full groups, and the last one also gets its blank, whereas the
             // five-byte default ends in "05" with none.
             r.data_len = 8;
             for (int i = 0; i < 8; ++i) r.data[i] = uint8_t(0xa0 + i);
         },
         "1.000005 1000.000020 trace_notify " + FIELDS + "\"hi\" unknown_format 8 0xa0a1a2a3 a4a5a6a7 \n"},
        {"six-digit microseconds, 64-bit times in hex",
         [](trace_rec_t& r) {
             // 999999 fills all six digits of the fraction. The two 64-bit values print in hex
             // without prefix or padding, so 0x10 appears as 10.
             r.appl_ts = {1700000000, 999999};
             r.TOD = ~0ull;
             r.BPA_ts = 0x10;
         },
         "1700000000.999999 1000.000020 trace_notify putVPD 1 1 3 18 2 4 hmc1 7 TKR_VPD "
         "vpdDB/src/vpdDB.cpp 1.3 42 ffffffffffffffff 10 \"hi\" unknown_format 5 0x01020304 05\n"},
        // .098724 is not .98724: the leading zero is part of the fraction.
        {"microseconds keep their leading zeros",
         [](trace_rec_t& r) { r.appl_ts = {1700000000, 98724}; },
         "1700000000.098724 1000.000020 trace_notify " + FIELDS + "\"hi\" unknown_format 5 0x01020304 05\n"},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps one change from leaking into the next.
        trace_rec_t r = makeRecord("TKR_VPD", 1, "hi");
        c.change(r);
        EXPECT_EQ(line(r), c.expected) << c.name;
    }
}

TEST(TraceLine, TextsStopAtTheirFieldEvenWithoutNul)
{
    // Every character array is filled to its last byte, so only the array size can end the text; a
    // reader that looks for a NUL would run into the next field.
    trace_rec_t r = makeRecord("TKR", 1, "");
    std::memset(r.entity_id, 'E', sizeof r.entity_id);
    std::memset(r.hostname, 'H', sizeof r.hostname);
    std::memset(r.appl_name, 'A', sizeof r.appl_name);
    std::memset(r.file_name, 'F', sizeof r.file_name);
    std::memset(r.file_version, 'V', sizeof r.file_version);
    std::memset(r.trace_msg, 'M', sizeof r.trace_msg);
    // A zero location turns the six numbers between entity and host into zeros.
    r.location_id = 0;
    r.data[0] = 0;
    std::string expected = "1.000005 1000.000020 trace_notify " + std::string(32, 'E') + " 0 0 0 0 0 0 " +
                           std::string(64, 'H') + " 7 " + std::string(32, 'A') + " " +
                           std::string(128, 'F') + " " + std::string(24, 'V') +
                           " 42 abcdef 0 \"" + std::string(128, 'M') +
                           "\" unknown_format 0 (NULL) \n";
    EXPECT_EQ(line(r), expected);
}

TEST(TraceLine, DataIsCutAtTheFieldSize)
{
    trace_rec_t r = makeRecord("TKR", 1, "x");
    // The length column repeats the 100000 that was asked for, while the dump stops at the end of
    // the array.
    r.data_len = 100000;
    std::memset(r.data, 0xff, sizeof r.data);
    std::string l = line(r);
    std::string tail = "\"x\" unknown_format 100000 0x";
    size_t at = l.find(tail);
    ASSERT_NE(at, std::string::npos);
    std::string dump = l.substr(at + tail.size());
    // 2048 bytes: 512 groups of eight digits and a blank, then the newline.
    EXPECT_EQ(dump.size(), 512u * 9 + 1);
    EXPECT_EQ(dump.substr(0, 9), "ffffffff ");
}

class TraceFile : public ::testing::Test {
protected:
    // Declared first because path is initialised from it, and path in turn before old.
    lumotest::TempRoot root;
    std::string path = root.at("/var/lumo/log/tkrtrace.txt");
    std::string old = path + ".old";
};

TEST_F(TraceFile, HeaderFollowsEarlierContentAndLinesReachTheFileAtTheFlush)
{
    // Has to exist before the manager is created, so that the header has something to follow.
    lumotest::writeFile(path, "earlier run\n");
    TraceMgr mgr(milliseconds(20));
    trace_rec_t r = makeRecord("TKR", 1, "hello");
    mgr.writeTrace(r);
    ASSERT_TRUE(lumotest::waitForText(path, "\"hello\""));
    std::string text = lumotest::readFile(path);
    // rfind with position 0 matches only at the start, which makes it a prefix test.
    ASSERT_EQ(text.rfind(std::string("earlier run\n") + TRACE_HEADER, 0), 0u) << text;
    // 12 is the length of "earlier run" with its newline. What remains must hold a single newline,
    // at its end: one line.
    std::string rest = text.substr(12 + std::strlen(TRACE_HEADER));
    EXPECT_EQ(rest.find('\n'), rest.size() - 1);
    // No limit set yet: the file is never moved.
    EXPECT_FALSE(lumotest::fileExists(old));
}

TEST_F(TraceFile, MovesTheFileAsideAtTheLimitAndStartsANewOneWithTheHeader)
{
    // A file with the header and one line stays, one with two lines is moved.
    size_t lineLen = line(makeRecord("TKR", 1, "first1")).size();
    TraceMgr mgr(milliseconds(20));
    // One and a half lines above the header: with lines of 200 bytes the limit is header + 300, so
    // one line (200) stays below it and two (400) pass it. The messages have equal length to keep
    // this true.
    mgr.setByteLimit(int32_t(std::strlen(TRACE_HEADER) + lineLen * 3 / 2));
    mgr.writeTrace(makeRecord("TKR", 1, "first1"));
    mgr.writeTrace(makeRecord("TKR", 1, "first2"));
    ASSERT_TRUE(lumotest::waitFor([&] { return lumotest::fileExists(old); }));
    std::string moved = lumotest::readFile(old);
    EXPECT_EQ(moved.rfind(TRACE_HEADER, 0), 0u);
    EXPECT_NE(moved.find("\"first1\""), std::string::npos);
    EXPECT_NE(moved.find("\"first2\""), std::string::npos);
    mgr.writeTrace(makeRecord("TKR", 1, "second"));
    ASSERT_TRUE(lumotest::waitForText(path, "\"second\""));
    std::string now = lumotest::readFile(path);
    EXPECT_EQ(now.rfind(TRACE_HEADER, 0), 0u);
    EXPECT_EQ(now.find("first"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TraceFile, LimitZeroMovesEvenAHeaderOnlyFile)
{
    {
        // The inner scope ends the manager, and with it the flush thread, before the final reads.
        TraceMgr mgr(milliseconds(20));
        mgr.setByteLimit(0);
        // After two moves the old generation is a file that held only the header.
        ASSERT_TRUE(lumotest::waitFor([&] {
            return lumotest::fileExists(old) && lumotest::readFile(old) == TRACE_HEADER;
        }));
    }
    // Read once the flush thread has stopped: while it runs, the file is
    // moved every pass and is briefly missing or empty.
    EXPECT_EQ(lumotest::readFile(old), TRACE_HEADER);
    EXPECT_EQ(lumotest::readFile(path).rfind(TRACE_HEADER, 0), 0u);
}

// A file that cannot be moved aside: tracing goes on in the same file,
// started afresh each time it reaches the limit, and the failure is
// reported once. The flush thread makes only its first pass; the test then
// drives the checks itself.
TEST_F(TraceFile, FailedMoveStartsTheFileAfreshAndIsReportedOnce)
{
    // A plain file cannot be renamed onto a directory, so every move fails.
    lumotest::writeFile(old + "/keep", "x");   // ".old" is a directory
    size_t lineLen = line(makeRecord("TKR", 1, "round0a")).size();
    testing::internal::CaptureStderr();
    {
        TraceMgr mgr(std::chrono::hours(1));
        // The first pass has to be over before the limit is set; the next would come an hour
        // later.
        ASSERT_TRUE(lumotest::waitForText(path, "#__TRACELOG__"));
        mgr.setByteLimit(int32_t(std::strlen(TRACE_HEADER) + lineLen * 3 / 2));
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            std::string a = "round" + std::to_string(round) + "a";
            std::string b = "round" + std::to_string(round) + "b";
            mgr.writeTrace(makeRecord("TKR", 1, a.c_str()));
            mgr.writeTrace(makeRecord("TKR", 1, b.c_str()));
            ASSERT_EQ(mgr.flushTrace(), 0);
            EXPECT_NE(lumotest::readFile(path).find(b), std::string::npos);
            // checkLog reports success although the move failed, because the file was started
            // afresh.
            EXPECT_EQ(mgr.checkLog(), 0);
            // Brings the new header to disk so that it can be read.
            ASSERT_EQ(mgr.flushTrace(), 0);
            EXPECT_EQ(lumotest::readFile(path), TRACE_HEADER);
        }
        mgr.writeTrace(makeRecord("TKR", 1, "kept"));
        ASSERT_EQ(mgr.flushTrace(), 0);
        EXPECT_NE(lumotest::readFile(path).find("\"kept\""), std::string::npos);
    }
    std::string err = testing::internal::GetCapturedStderr();
    std::string report = "rename(" + path + ") to .old failed, errno: ";
    // Found at 0 and not again from 1 on: one report for three failed moves.
    EXPECT_EQ(err.find(report), 0u) << err;
    EXPECT_EQ(err.find(report, 1), std::string::npos) << err;
}

TEST_F(TraceFile, UnopenableFileIsReportedAndLinesAreLost)
{
    // A directory in the file's place makes opening it for writing fail with errno 21.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    {
        TraceMgr mgr(milliseconds(20));
        mgr.writeTrace(makeRecord("TKR", 1, "lost"));
        mgr.setByteLimit(10);
        std::this_thread::sleep_for(milliseconds(300));   // several flush periods
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Error opening log file " + path + ", errno 21 - " + std::strerror(21) +
                            "\ncaught exception opening trace file\n",
                        0),
              0u)
        << err;
    // Searched anywhere in the text, since the number of passes within the 300 ms is not fixed.
    EXPECT_NE(err.find("CheckLog: trace file is not good for i/o\n"
                       "Error checking the log file size or wrap it\n"
                       "Error flushing the trace file. \n"),
              std::string::npos)
        << err;
}

}  // namespace
