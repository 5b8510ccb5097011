/*
 * Exercises the daemon's global state and its log records: reading the configuration file,
 * converting decimal text, formatting and batching records, the master and quorum flags, and the
 * registration list. Record tests run their calls through recordsOf, which turns on the trace
 * option and captures standard output, then compare the text with a pattern in which {T} stands
 * for the time. TKR_Glob is shared by all the tests in the process, so a test that changes the
 * address, a flag or the trace option puts it back or switches it off before it ends. The
 * registration list is the exception: each call of SetHsRegLst replaces it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HwWire.h"
#include "MSG.h"
#include "MSGQ.h"
#include "TKR_Glob.h"
#include "TestSupport.h"

namespace {

using lumotest::likeText;

// The records a call writes, as they reach standard output with -t.
std::string recordsOf(const std::function<void()>& write) {
    // The old value is put back only after the capture has ended, so a callback may switch the
    // option off itself to keep its last records out of the captured text.
    bool old = TKR_Glob::traceoption;
    TKR_Glob::traceoption = true;
    testing::internal::CaptureStdout();
    write();
    std::string out = testing::internal::GetCapturedStdout();
    TKR_Glob::traceoption = old;
    return out;
}

TEST(TkrGlob, KavuConfigFile) {
    struct Case {
        const char* what;
        const char* text;
        // Values expected after the reading. Each case starts from 20 and 30, so those two numbers
        // mean that the file changed nothing.
        int xferTimeout;
        int busyDelay;
        const char* record;  // the one record the reading writes, or null
    } cases[] = {
        {"both keys", "KAVU_APP_TIMEOUT=45\nCSP_HDWR_BUSY_TIMEOUT=12\n", 45, 12, nullptr},
        {"comment line is skipped", "CSP_HDWR_BUSY_TIMEOUT=45\n#KAVU_APP_TIMEOUT=99\n", 20, 45, nullptr},
        {"blanks around the equals sign make another key", "KAVU_APP_TIMEOUT = 45\n", 20, 30,
         "ERROR: {T}kavuconfig.def: unknown key \"KAVU_APP_TIMEOUT \" ignored"},
        {"a blank after the equals sign gives no value", "KAVU_APP_TIMEOUT= 45\n", 20, 30,
         "ERROR: {T}kavuconfig.def: KAVU_APP_TIMEOUT value \"\" is not a number above 0, KAVU_APP_TIMEOUT = 20"},
        {"zero is not taken", "KAVU_APP_TIMEOUT=0\n", 20, 30,
         "ERROR: {T}kavuconfig.def: KAVU_APP_TIMEOUT value \"0\" is not a number above 0, KAVU_APP_TIMEOUT = 20"},
        {"negative is not taken", "CSP_HDWR_BUSY_TIMEOUT=-5\n", 20, 30,
         "ERROR: {T}kavuconfig.def: CSP_HDWR_BUSY_TIMEOUT value \"-5\" is not a number above 0, "
         "CSP_HDWR_BUSY_TIMEOUT = 30"},
        {"a letter first is not a number", "KAVU_APP_TIMEOUT=x5\n", 20, 30,
         "ERROR: {T}kavuconfig.def: KAVU_APP_TIMEOUT value \"x5\" is not a number above 0, KAVU_APP_TIMEOUT = 20"},
        {"a number beyond int is out of range", "KAVU_APP_TIMEOUT=99999999999\n", 20, 30,
         "ERROR: {T}kavuconfig.def: KAVU_APP_TIMEOUT value \"99999999999\" is not a number above 0, "
         "KAVU_APP_TIMEOUT = 20"},
        {"the value taken before a bad line stays", "KAVU_APP_TIMEOUT=40\nKAVU_APP_TIMEOUT=x\n", 40, 30,
         "ERROR: {T}kavuconfig.def: KAVU_APP_TIMEOUT value \"x\" is not a number above 0, KAVU_APP_TIMEOUT = 40"},
        {"the value ends at the first blank", "KAVU_APP_TIMEOUT=33 # seconds\n", 33, 30, nullptr},
        {"trailing text after the digits", "KAVU_APP_TIMEOUT=25s\n", 25, 30, nullptr},
        {"the later line wins", "KAVU_APP_TIMEOUT=40\n\nKAVU_APP_TIMEOUT=50\n", 50, 30, nullptr},
        {"a misspelt key is named", "KAVU_APP_TIMOUT=7\n", 20, 30,
         "ERROR: {T}kavuconfig.def: unknown key \"KAVU_APP_TIMOUT\" ignored"},
        {"lines without = are ignored", "junk\n", 20, 30, nullptr},
        {"last line without newline", "CSP_HDWR_BUSY_TIMEOUT=8", 20, 8, nullptr},
        {"empty file", "", 20, 30, nullptr},
    };
    lumotest::TempRoot root;
    std::string path = root.at("/opt/lumo/data/kavuconfig.def");
    // A bad line never fails the reading: the call returns true, writes one record and keeps the
    // value held so far, be it the default or one from an earlier line, as with 40 followed by x.
    // A number may be followed by other text, so 25s gives 25, but the value ends at the first
    // blank, so " 45" is empty.
    for (const auto& c : cases) {
        lumotest::writeFile(path, c.text);
        int xfer = 20, busy = 30;
        std::string out = recordsOf([&] { EXPECT_TRUE(TKR_Glob::ReadKavuConfig(path, xfer, busy)) << c.what; });
        EXPECT_EQ(xfer, c.xferTimeout) << c.what;
        EXPECT_EQ(busy, c.busyDelay) << c.what;
        std::vector<std::string> records;
        std::istringstream lines(out);
        // Trace records are left out, because the table lists only the complaint a line causes.
        for (std::string l; std::getline(lines, l);)
            if (l.compare(0, 6, "TRACE:") != 0) records.push_back(l);
        if (c.record == nullptr) {
            EXPECT_TRUE(records.empty()) << c.what << ": " << out;
        } else {
            ASSERT_EQ(records.size(), 1u) << c.what << ": " << out;
            EXPECT_TRUE(likeText(records[0], c.record)) << c.what << ": " << records[0];
        }
    }
    int xfer = 20, busy = 30;
    // Only a file that cannot be read makes the call return false, and both values then stay as
    // the caller set them; an empty file counts as read.
    EXPECT_FALSE(TKR_Glob::ReadKavuConfig(root.at("/opt/lumo/data/none.def"), xfer, busy));
    EXPECT_EQ(xfer, 20);
    EXPECT_EQ(busy, 30);
}

// Leading blanks and one sign are accepted, and the digits end at the first other character. Text
// without digits gives 0, and a number outside the range of int gives the nearest limit. The
// configuration reader is stricter: it refuses such a number instead of limiting it.
TEST(TkrGlob, DecStringToInt) {
    struct Case {
        const char* text;
        // The lowest int is written as -2147483647 - 1 because 2147483648, without its sign, does
        // not fit an int literal.
        int value;
    } cases[] = {
        {"45", 45},        {"  45", 45},      {"\t-12x", -12},  {"+7", 7},
        {"007", 7},        {"12 34", 12},     {"", 0},          {"abc", 0},
        {"-", 0},          {"+-3", 0},        {"- 3", 0},       {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},     {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DecStringToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(TkrGlob, RecordFormats) {
    // The text for ENOENT is taken from strerror, since its wording depends on the platform.
    errno = ENOENT;
    std::string fatalErrno = strerror(ENOENT);
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string pattern;
    } cases[] = {
        {"TRACE has no time", [] { TKR_Glob::Trace("int main(int, char**)"); },
         "TRACE: int main(int, char**)\n"},
        {"LOG", [] { TKR_Glob::Log("Connected to Hardware Sever."); },
         "LOG: {T}Connected to Hardware Sever.\n"},
        {"ERROR", [] { TKR_Glob::Err("Could not connect to the Hardware Server"); },
         "ERROR: {T}Could not connect to the Hardware Server\n"},
        {"FATAL carries the errno text",
         [] {
             // Set again right before the call, because the capture that recordsOf starts may
             // change errno in between.
             errno = ENOENT;
             TKR_Glob::Fatal("Error opening tkrd daemon lockfile. tkrd halted");
         },
         "FATAL: {T}errno = " + fatalErrno + ".  Error opening tkrd daemon lockfile. tkrd halted\n"},
    };
    // The second recordsOf call belongs to the failure message and runs only when the comparison
    // fails.
    for (const auto& c : cases)
        EXPECT_TRUE(likeText(recordsOf(c.write), c.pattern)) << c.what << ": " << recordsOf(c.write);
}

TEST(TkrGlob, XferRecordKinds) {
    uint32_t saved = TKR_Glob::myip;
    // A fixed own address makes the kinds predictable. A packet with this address is a request
    // packet whatever its major, as the 0x20 case shows. From another address, 0x40 is accepted,
    // 0x80 is accepted for id 8 but not for id 9, and 0x20 is rejected.
    TKR_Glob::myip = 0x0a000001;
    struct Case {
        const char* what;
        uint32_t ip;
        uint8_t major;
        uint8_t id;
        bool sent;
        std::string head;
    } cases[] = {
        {"own request sent", 0x0a000001, 0x80, 8, true, "Dump Request Packet Sent ====\n"},
        {"own reply received", 0x0a000001, 0x20, 3, false, "Dump Request Packet Received ====\n"},
        {"broadcast 0x80 to a queue", 0x0a000002, 0x80, 8, false,
         "Dump Broadcast Accepted Packet Received ====\n"},
        {"broadcast 0x40", 0x0a000002, 0x40, 0, false, "Dump Broadcast Accepted Packet Received ====\n"},
        {"broadcast to no queue", 0x0a000002, 0x80, 9, false,
         "Dump Broadcast Rejected Packet Received ====\n"},
        {"other major", 0x0a000002, 0x20, 1, false, "Dump Broadcast Rejected Packet Received ====\n"},
    };
    for (const auto& c : cases) {
        XFER_MSG x;
        x.hw.ip = c.ip;
        x.hw.major = c.major;
        x.hw.id = c.id;
        x.hw.length = 3;
        x.payload[0] = 0xab;
        // The expected body comes from the packet's own dump, so this test checks the heading, the
        // time and the duration around it, not the layout of the dump.
        std::ostringstream dump;
        x.dump(dump);
        std::string out = recordsOf([&] { TKR_Glob::LogXfer(x, c.sent, 1234); });
        EXPECT_TRUE(likeText(out, "XFER: 1234 usec ===== {T}" + c.head + dump.str() + "\n"))
            << c.what << ": " << out;
    }
    TKR_Glob::myip = saved;
}

TEST(TkrGlob, MsgRecordHoldsTheDump) {
    MSG m;
    m.hw.msgtype = TK_TKREXIT;
    m.hw.id = 3;
    std::ostringstream dump;
    m.dump(dump);
    // As with XFER records, the body is whatever the message's dump writes; unlike those, a MSG
    // record carries no time.
    EXPECT_EQ(recordsOf([&] { TKR_Glob::LogMsg(&m); }), "MSG: ***** " + dump.str() + "\n");
}

// A quit signal's record waits for the next writer and comes first.
TEST(TkrGlob, SignalRecordPrecedesTheNextRecord) {
    std::string out = recordsOf([] {
        TKR_Glob::LogFromSignal("TKR_Comm: quit handler called");
        TKR_Glob::Trace("next");
        TKR_Glob::Trace("after");
    });
    EXPECT_TRUE(likeText(out, "LOG: {T}TKR_Comm: quit handler called\nTRACE: next\nTRACE: after\n"))
        << out;
}

// Records held by a batch come out whole and in their order: when the
// outermost batch ends, with an ERROR record, and before a message is handed
// to another thread through a queue.
TEST(TkrGlob, HeldRecordsKeepTheirOrder) {
    // The option is set by hand here, since recordsOf makes a single capture and this case needs
    // two: one while the batch is open and one across its end.
    TKR_Glob::traceoption = true;
    testing::internal::CaptureStdout();
    // Held by pointer so that reset() can end the batch between two steps of the test.
    auto outer = std::make_unique<TKR_Glob::RecordBatch>();
    TKR_Glob::Trace("one");
    {
        // The end of this inner batch must write nothing, because the outer one is still open;
        // "two" stays behind "one" until that ends too.
        TKR_Glob::RecordBatch inner;
        TKR_Glob::Log("two");
    }
    std::string held = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    TKR_Glob::Trace("three");
    outer.reset();
    std::string atEnd = testing::internal::GetCapturedStdout();
    TKR_Glob::traceoption = false;
    EXPECT_EQ(held, "");
    EXPECT_TRUE(likeText(atEnd, "TRACE: one\nLOG: {T}two\nTRACE: three\n")) << atEnd;

    // The ERROR record pushes out itself and what was held before it. With the option off before
    // the batch ends, "after" does not reach standard output, so the captured text is only what
    // Err wrote.
    std::string withError = recordsOf([] {
        TKR_Glob::RecordBatch batch;
        TKR_Glob::Trace("before");
        TKR_Glob::Err("failed");
        TKR_Glob::Trace("after");
        TKR_Glob::traceoption = false;   // the last one is left in the batch
    });
    TKR_Glob::traceoption = false;
    EXPECT_TRUE(likeText(withError, "TRACE: before\nERROR: {T}failed\n")) << withError;

    MSGQ q;
    MSG m;
    std::string handedOn = recordsOf([&] {
        TKR_Glob::RecordBatch batch;
        TKR_Glob::Trace("about m");
        // PutMsg must write this record before another thread can take the message and log about
        // it, or the two records could come out in the wrong order.
        q.PutMsg(&m);
        // Without this the end of the batch would print the record as well, and the test could not
        // tell whether PutMsg had written it.
        TKR_Glob::traceoption = false;
    });
    TKR_Glob::traceoption = false;
    EXPECT_EQ(handedOn, "TRACE: about m\n");
    q.EmptyMSGQ();

    // What the crash handler writes for the crashing thread.
    EXPECT_TRUE(TKR_Glob::HeldRecordsForSignal().empty());
    {
        TKR_Glob::RecordBatch batch;
        TKR_Glob::Trace("last words");
        // The held text is read while the batch is still open, as it would be in a crash. Outside
        // a batch there is nothing to return, which the checks before and after confirm.
        EXPECT_EQ(TKR_Glob::HeldRecordsForSignal(), "TRACE: last words\n");
    }
    EXPECT_TRUE(TKR_Glob::HeldRecordsForSignal().empty());
}

TEST(TkrGlob, MasterAndQuorumFlags) {
    TKR_Glob::setQMV(true);
    EXPECT_TRUE(TKR_Glob::isaQMV());
    // Each flag is left false, because later tests see the same static state.
    TKR_Glob::setQMV(false);
    EXPECT_FALSE(TKR_Glob::isaQMV());
    TKR_Glob::setNoQuorum(true);
    EXPECT_TRUE(TKR_Glob::isNoQuorum());
    TKR_Glob::setNoQuorum(false);
    EXPECT_FALSE(TKR_Glob::isNoQuorum());
    uint32_t saved = TKR_Glob::myip;
    TKR_Glob::myip = 0xc0a80105;
    // The whole address is compared: two that differ only in their last byte are not the same.
    EXPECT_TRUE(TKR_Glob::isMyIp(0xc0a80105));
    EXPECT_FALSE(TKR_Glob::isMyIp(0xc0a80106));
    TKR_Glob::myip = saved;
}

TEST(TkrGlob, SetHsRegLst) {
    // An entry takes 12 bytes, so 30 bytes hold two and leave six over, and 11 hold none. 40 * 12
    // = 480 bytes would make 40 entries, and 0xffff even 5461; both are cut to 32.
    struct Case {
        const char* what;
        uint16_t length;
        size_t entries;
    } cases[] = {
        {"two whole entries", 24, 2},
        {"bytes beyond the last whole entry are ignored", 30, 2},
        {"no entry", 0, 0},
        {"less than one entry", 11, 0},
        {"at most 32 entries", 40 * 12, 32},
        {"a length beyond the payload area", 0xffff, 32},
    };
    for (const auto& c : cases) {
        HW_MSG h;
        h.hw.length = c.length;
        // All 40 entries are filled in whatever the length says, so entries taken beyond the
        // stated length would show up in the list's size.
        for (size_t i = 0; i < 40; ++i) {
            HsRegisterItem e;
            e.ip = 0x0a000000u + static_cast<uint32_t>(i);
            e.start.tv_sec = 1000 + static_cast<long>(i);
            e.start.tv_usec = 7;
            e.encode(h.payload + i * 12);
        }
        // The lists are not cleared between cases. An empty result after a case with two entries
        // therefore also shows that the call replaces the list instead of adding to it.
        TKR_Glob::SetHsRegLst(&h);
        ASSERT_EQ(TKR_Glob::HsRegLst.size(), c.entries) << c.what;
        ASSERT_EQ(TKR_Glob::ext_HsRegLst.size(), c.entries) << c.what;
        for (size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(TKR_Glob::HsRegLst[i].ip, 0x0a000000u + i) << c.what;
            EXPECT_EQ(TKR_Glob::HsRegLst[i].start.tv_sec, static_cast<long>(1000 + i)) << c.what;
            EXPECT_EQ(TKR_Glob::ext_HsRegLst[i].ip, 0x0a000000u + i) << c.what;
        }
    }
}

TEST(TkrGlob, DumpListsTheRegistration) {
    HW_MSG h;
    // Two entries of 12 bytes each; the second is encoded right behind the first.
    h.hw.length = 24;
    HsRegisterItem a, b;
    a.ip = 167772161;  // 10.0.0.1
    a.start = {100, 5};
    // The highest address checks that the dump prints addresses as unsigned decimals: 4294967295,
    // not -1.
    b.ip = 0xffffffff;
    b.start = {200, 6};
    a.encode(h.payload);
    b.encode(h.payload + 12);
    TKR_Glob::SetHsRegLst(&h);
    uint32_t saved = TKR_Glob::myip;
    TKR_Glob::myip = 42;
    TKR_Glob::setQMV(true);
    std::ostringstream os;
    TKR_Glob::Dump(os);
    TKR_Glob::setQMV(false);
    TKR_Glob::myip = saved;
    // The host name is read from TKR_Glob because it differs between machines; the rest of the
    // text is fixed by the values set above.
    EXPECT_EQ(os.str(), std::string("TKR_Glob - IP Addr 42, host ") + TKR_Glob::hostname +
                            " is QMV 1\n"
                            "REGLIST: -> Registration List <-\n"
                            "\tTKR 0: ip 167772161, start secs 100 usecs 5\n"
                            "\tTKR 1: ip 4294967295, start secs 200 usecs 6\n");
}

}  // namespace
