/*
 * Checks the table that times requests from sending to reply, with clock values passed in so that
 * no test has to wait. Tests drive a MSGTIMETBL through Start, Retry, Busy and Stop, then compare
 * the text it writes: Dump for the records, Summary for totals by type, WriteFile for the copy on
 * disk. A record is found by the message's sequence number, so Start must come before the other
 * calls. The output queue and msgsum are static and outlive a table, which matters when tests
 * share one process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "MSGTIMETBL.h"
#include "MsgTypes.h"
#include "TestSupport.h"
#include "TimeVal.h"

namespace {

// Owns one request; tables and queues get the raw pointer, so a Req must outlive its message's
// stay on a queue.
struct Req {
    std::unique_ptr<MSG> m = std::make_unique<MSG>();
    Req(unsigned seq, unsigned char type, unsigned frame = 1, unsigned uid = 2)
    {
        m->hw.seqnum = seq;
        m->hw.msgtype = type;
        m->hw.id = INIT_MSGQ;
        m->hw.loc.frame = frame;
        m->hw.loc.uid = uid;
    }
};

timeval at(long sec, long usec) { return timeval{sec, usec}; }

std::vector<std::string> lines(MSGTIMETBL& t)
{
    std::ostringstream os;
    t.Dump(os);
    std::vector<std::string> out;
    std::istringstream in(os.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string name(int type) { return MSG_TYPE_STRINGS[type]; }

TEST(TimingRecords, LineOfOneRequest)
{
    MSGQ& out = MSGtbl::msgtbl[OUTPUT_MSGQ];
    // The third message differs from the timed request in uid, so the expected Qlen of 02 counts
    // messages for the same location, not the whole queue.
    Req waiting1(0, 20, 0x12, 3), waiting2(0, 20, 0x12, 3), elsewhere(0, 20, 0x12, 4);
    out.PutMsg(waiting1.m.get());
    out.PutMsg(waiting2.m.get());
    out.PutMsg(elsewhere.m.get());

    MSGTIMETBL t;
    Req r(0x1a, BPA_NOOP, 0x12, 3);
    t.Start(r.m.get(), at(100, 900000));
    // Emptied after Start, yet the dump still shows 02: the length is taken when the request
    // starts. The queue must also let go of these messages before their Req owners free them.
    out.EmptyMSGQ();
    t.Retry(r.m.get());
    t.Retry(r.m.get());
    t.Busy(r.m.get());
    r.m->returncode = 2;
    t.Stop(r.m.get(), at(102, 100000));   // 1.2 s, a second borrowed

    std::vector<std::string> l = lines(t);
    ASSERT_EQ(l.size(), 3u);
    // 100000 - 900000 usec is -800000; the borrowed second makes it 200000, hence 01Sec 200ms.
    // Sequence number and frame print in hex.
    EXPECT_EQ(l[2], "Seq#001a took 01Sec 200ms  Qlen: 02 Retry: 2 Busy: 1 Error: 2 " +
                        name(BPA_NOOP) + " for INIT_MSGQ f12-3");
}

// The table's dump writes each record as its own << does, whatever the values.
TEST(TimingRecords, DumpLinesAreTheRecordsOwnText)
{
    // The rows pick edges: a sequence number wider than four hex digits, one with the top bit set,
    // a negative return code, type 255, latencies of minutes and hours, and two stops that lie
    // before their start.
    struct Row {
        unsigned seq;
        unsigned char type;
        unsigned frame, uid;
        unsigned char qid;
        timeval start, stop;
        int returncode;
    } rows[] = {
        {0x1a, 20, 0x12, 3, INIT_MSGQ, at(100, 900000), at(102, 100000), 0},
        {0x12345, 80, 0xfff, 0xff, ROUTE_MSGQ, at(10, 0), at(10, 999999), -7},
        {0x7fffffff, 255, 0, 0, 12, at(10, 0), at(250, 1000), 4},
        {0x80000001u, 1, 1, 1, EXT_MSGQ, at(10, 0), at(12345, 0), 0},
        {9, 20, 1, 2, INIT_MSGQ, at(20, 500000), at(10, 0), 1},   // the clock went back
        {10, 20, 1, 2, INIT_MSGQ, at(20, 0), at(19, 999000), 0},
    };
    MSGTIMETBL t;
    std::vector<std::string> expect;
    for (const Row& r : rows) {
        Req q(r.seq, r.type, r.frame, r.uid);
        q.m->hw.id = r.qid;
        q.m->returncode = r.returncode;
        t.Start(q.m.get(), r.start);
        t.Stop(q.m.get(), r.stop);
        MSGTIME rec(q.m.get());
        // Uses TimeVal subtraction for the expected record too, so the negative rows, such as 10 -
        // 20.5 s, are checked for agreement and not against a fixed text.
        rec.latency = static_cast<timeval>(TimeVal(r.stop) - TimeVal(r.start));
        rec.returncode = r.returncode;
        std::ostringstream os;
        os << rec;
        expect.push_back(os.str());
    }
    std::vector<std::string> l = lines(t);
    ASSERT_GE(l.size(), expect.size());
    // Counted back from the end, because the summary ahead of the records grows with the number of
    // types used.
    std::vector<std::string> got(l.end() - static_cast<long>(expect.size()), l.end());
    EXPECT_EQ(got, expect);
    // One fixed text anchors the comparison, which would otherwise pass if both sides were wrong
    // alike.
    EXPECT_EQ(got[0], "Seq#001a took 01Sec 200ms  Qlen: 00 Retry: 0 Busy: 0 Error: 0 " +
                          name(20) + " for INIT_MSGQ f12-3");
}

TEST(TimingRecords, StartOnceStopOnlyKnown)
{
    MSGTIMETBL t;
    Req a(5, 20);
    t.Start(a.m.get(), at(100, 0));
    t.Start(a.m.get(), at(105, 0));      // a resend keeps the first start
    t.Stop(a.m.get(), at(101, 500000));
    Req stray(6, 20);
    t.Stop(stray.m.get(), at(101, 0));   // no record: ignored
    t.Retry(stray.m.get());
    t.Busy(stray.m.get());
    EXPECT_EQ(t.size(), 1u);
    std::vector<std::string> l = lines(t);
    ASSERT_EQ(l.size(), 3u);
    // 101.5 - 100 s. Had the second Start replaced the first, the stop would lie before the start.
    EXPECT_EQ(l[2].substr(0, 25), "Seq#0005 took 01Sec 500ms");
}

TEST(TimingRecords, CountersWrapAtEightBits)
{
    MSGTIMETBL t;
    Req a(7, 20);
    t.Start(a.m.get(), at(1, 0));
    // 257 modulo 256 leaves 1.
    for (int i = 0; i < 257; ++i) t.Busy(a.m.get());
    EXPECT_NE(lines(t).back().find(" Busy: 1 "), std::string::npos);
}

TEST(TimingRecords, FullTableReplacesBySequenceNumber)
{
    MSGTIMETBL t;
    Req r(0, 20);
    // One message object is reused with a new number each time, so the table must keep its own
    // copy of the number.
    for (unsigned s = 0; s < MSGTIMETBL::MAX_RECORDS; ++s) {
        r.m->hw.seqnum = s;
        t.Start(r.m.get(), at(1, 0));
    }
    // 8200 is 8192 + 8 and prints as 2008 in hex; it must land in the place of record 8 and leave
    // its neighbours 7 and 9 alone.
    r.m->hw.seqnum = 8200;
    t.Start(r.m.get(), at(2, 0));
    EXPECT_EQ(t.size(), MSGTIMETBL::MAX_RECORDS);
    std::vector<std::string> l = lines(t);
    // Summary line and rule first, then the records in table order.
    ASSERT_EQ(l.size(), MSGTIMETBL::MAX_RECORDS + 2);
    EXPECT_EQ(l[2 + 7].substr(0, 8), "Seq#0007");
    EXPECT_EQ(l[2 + 8].substr(0, 8), "Seq#2008");
    EXPECT_EQ(l[2 + 9].substr(0, 8), "Seq#0009");
    // The replaced record's number is found no more.
    r.m->hw.seqnum = 8;
    t.Stop(r.m.get(), at(9, 0));
    EXPECT_EQ(lines(t)[2 + 8].substr(0, 25), "Seq#2008 took 00Sec 000ms");
    // The record that took its place is.
    r.m->hw.seqnum = 8200;
    t.Stop(r.m.get(), at(3, 0));
    EXPECT_EQ(lines(t)[2 + 8].substr(0, 25), "Seq#2008 took 01Sec 000ms");
}

TEST(TimingSummary, PerTypeLines)
{
    MSGTIMETBL t;
    std::vector<std::unique_ptr<Req>> reqs;
    auto add = [&](unsigned seq, unsigned char type, timeval start, timeval stop) {
        reqs.push_back(std::make_unique<Req>(seq, type));
        t.Start(reqs.back()->m.get(), start);
        t.Stop(reqs.back()->m.get(), stop);
    };
    add(1, 20, at(10, 0), at(11, 0));          // 1 s
    add(2, 20, at(10, 0), at(12, 0));          // 2 s
    add(3, 80, at(10, 0), at(10, 250000));     // 0.25 s
    add(4, 0, at(10, 0), at(15, 0));           // type 0 is never listed
    std::ostringstream os;
    t.Summary(os);
    // Type 20 took 1 s and 2 s: the average is 1.5 and the variance (0.25 + 0.25) / 2 = 0.25,
    // divided by the count and not by the count less one.
    EXPECT_EQ(os.str(), name(20) + " has 2 messages, took  3Sec 000ms - [AVG 1.500][VARIANCE 0.250]\n" +
                            name(80) + " has 1 messages, took  0Sec 250ms - [AVG 0.250][VARIANCE 0.000]\n" +
                            "------------------------------------------------------\n");
    // msgsum is static and other tests also time type 20, so exactly 2 requires counts that start
    // afresh. Type 0 is counted even though it gets no line.
    EXPECT_EQ(MSGTIMETBL::msgsum[20].count, 2);
    EXPECT_EQ(MSGTIMETBL::msgsum[0].count, 1);
    EXPECT_EQ(MSGTIMETBL::msgsum[21].count, 0);
    // The stream is left as it was found.
    os.str("");
    // A leftover fixed format, precision or hex base would change this text.
    os << 2.5 << " " << 10;
    EXPECT_EQ(os.str(), "2.5 10");
}

TEST(TimingFile, WrittenUnderTheRoot)
{
    lumotest::TempRoot root;
    MSGTIMETBL t;
    Req a(0x31, 20);
    t.Start(a.m.get(), at(1, 0));
    t.Stop(a.m.get(), at(1, 40000));
    std::string path = root.at("/var/lumo/log/comm_time.lst");
    // Written beforehand to show that WriteFile replaces the file and does not append to it.
    lumotest::writeFile(path, "old content\n");
    ASSERT_EQ(t.WriteFile(), 0);
    std::string text = lumotest::readFile(path);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_NE(text.find("Seq#0031 took 00Sec 040ms"), std::string::npos) << text;
    EXPECT_NE(text.find("------"), std::string::npos);
}

}  // namespace
