#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "TKR_Glob.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

loc_id_t makeLoc(unsigned frame, unsigned uid, unsigned chip = 0, unsigned type = 0,
                 unsigned plane = 0, unsigned network = 0)
{
    loc_id_t l{};
    l.frame = frame;
    l.uid = uid;
    l.chip = chip;
    l.type = type;
    l.plane = plane;
    l.network = network;
    return l;
}

// Owns every message a test makes, so that whatever the queues still hold
// at the end is freed once (the queues themselves never delete).
class Msgs {
public:
    MSG* make(unsigned char type, unsigned seq = 0, int tid = 0, loc_id_t loc = {})
    {
        owned.push_back(std::make_unique<MSG>());
        MSG* m = owned.back().get();
        m->hw.msgtype = type;
        m->hw.seqnum = seq;
        m->tid = tid;
        m->hw.loc = loc;
        return m;
    }

private:
    std::vector<std::unique_ptr<MSG>> owned;
};

timeval ms(long n) { return timeval{n / 1000, (n % 1000) * 1000}; }

long elapsedMs(Clock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// Types in queue order, front first.
std::vector<int> contents(MSGQ& q)
{
    std::vector<int> types;
    MSG* m;
    timeval zero{0, 0};
    while (q.GetMsg(m, &zero) == 0) types.push_back(m->hw.msgtype);
    return types;
}

// Records the daemon log written while it lives (the log writers copy every
// record to standard output when traceoption is set).
class LogCapture {
public:
    LogCapture() : old(TKR_Glob::traceoption)
    {
        TKR_Glob::traceoption = true;
        testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        if (!done) text();
        TKR_Glob::traceoption = old;
    }
    std::string text()
    {
        if (!done) {
            captured = testing::internal::GetCapturedStdout();
            done = true;
        }
        return captured;
    }

private:
    bool old;
    bool done = false;
    std::string captured;
};

TEST(MessageClasses, ReplyAndAsyncRanges)
{
    struct Case {
        int type;
        bool reply;
        bool async;
    } cases[] = {
        {0, false, false},   {1, true, false},    {4, true, false},    {5, false, false},
        {9, false, false},   {15, false, false},  {16, true, false},   {127, true, false},
        {128, false, true},  {160, false, true},  {167, false, true},  {168, true, true},
        {169, false, true},  {224, false, true},  {250, false, true},  {255, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MSGQ::isReply(c.type), c.reply) << "type " << c.type;
        EXPECT_EQ(MSGQ::isAsync(c.type), c.async) << "type " << c.type;
    }
}

// Each selective take on a fixed queue: what it takes and what stays, in order.
TEST(SelectiveTakes, TakeFirstMatchAndKeepOthersInOrder)
{
    enum Kind { ANY, TYPE, REPLY, ASYNC, RPC };
    struct Case {
        const char* name;
        std::vector<int> types;   // queued, front first; tid = index + 1
        Kind kind;
        int arg;
        int taken;                // type taken, -1 for none
        std::vector<int> left;
    } cases[] = {
        {"plain take is FIFO", {160, 183, 5}, ANY, 0, 160, {183, 5}},
        {"by type takes the first of two", {160, 183, 183}, TYPE, 183, 183, {160, 183}},
        {"by type with none queued", {160, 161}, TYPE, 183, -1, {160, 161}},
        {"reply skips internal and external", {160, 224, 20}, REPLY, 0, 20, {160, 224}},
        {"reply wakes on the exit message", {160, 224, 168}, REPLY, 0, 168, {160, 224}},
        {"reply ignores HS notifications", {5, 9}, REPLY, 0, -1, {5, 9}},
        {"async skips replies", {20, 1, 128}, ASYNC, 0, 128, {20, 1}},
        {"async takes the exit message", {20, 168, 224}, ASYNC, 0, 168, {20, 224}},
        {"async takes external types", {127, 250}, ASYNC, 0, 250, {127}},
        {"by transaction id", {20, 21, 22}, RPC, 2, 21, {20, 22}},
        {"by transaction id, none", {20, 21}, RPC, 7, -1, {20, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Msgs msgs;
        MSGQ q;
        for (size_t i = 0; i < c.types.size(); ++i)
            q.PutMsg(msgs.make(c.types[i], 0, static_cast<int>(i + 1)));
        MSG* m = reinterpret_cast<MSG*>(1);
        timeval t = ms(20);
        int rc = -1;
        switch (c.kind) {
        case ANY: rc = q.GetMsg(m, &t); break;
        case TYPE: rc = q.GetMsgType(m, static_cast<unsigned char>(c.arg), &t); break;
        case REPLY: rc = q.GetReply(m, &t); break;
        case ASYNC: rc = q.GetAsync(m, &t); break;
        case RPC: rc = q.GetRPC(m, c.arg, &t); break;
        }
        if (c.taken < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, ETIMEDOUT);
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_EQ(rc, 0);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->hw.msgtype, c.taken);
        }
        EXPECT_EQ(contents(q), c.left);
    }
}

TEST(SelectiveTakes, ReadinessTests)
{
    Msgs msgs;
    MSGQ q;
    EXPECT_FALSE(q.MsgReady());
    EXPECT_FALSE(q.ReplyReady());
    EXPECT_FALSE(q.AsyncReady());
    q.PutMsg(msgs.make(160));
    EXPECT_TRUE(q.MsgReady());
    EXPECT_FALSE(q.ReplyReady());
    EXPECT_TRUE(q.AsyncReady());
    q.PutMsg(msgs.make(30));
    EXPECT_TRUE(q.ReplyReady());
}

TEST(QueueOrder, InsertOvertakesQueuedMessages)
{
    Msgs msgs;
    MSGQ q;
    q.PutMsg(msgs.make(20));
    q.PutMsg(msgs.make(21));
    q.InsertMsg(msgs.make(168));
    EXPECT_EQ(contents(q), (std::vector<int>{168, 20, 21}));
}

TEST(WaitingTakes, EmptyQueueTimesOutSilently)
{
    MSGQ q;
    LogCapture log;
    MSG* m = nullptr;
    timeval t = ms(150);
    auto t0 = Clock::now();
    EXPECT_EQ(q.GetMsg(m, &t), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(elapsedMs(t0), 140);
    EXPECT_LT(elapsedMs(t0), 2000);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST(WaitingTakes, TakeWithoutLimitWaitsForPut)
{
    Msgs msgs;
    MSGQ q;
    MSG* sent = msgs.make(30);
    std::atomic<MSG*> got{nullptr};
    std::atomic<int> rc{99};
    std::thread taker([&] {
        MSG* m;
        rc = q.GetMsg(m, nullptr);
        got = m;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rc.load(), 99);   // still blocked
    q.PutMsg(sent);
    taker.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(got.load(), sent);
}

// Every selective take, blocked on another thread, is woken by the message
// it wants and not by the others.
TEST(WaitingTakes, BlockedTakeWakesOnItsMatch)
{
    enum Kind { TYPE, REPLY, ASYNC, RPC };
    struct Case {
        const char* name;
        Kind kind;
        int noise;        // type put first, must stay
        int match;        // type put second, must be taken
    } cases[] = {
        {"type", TYPE, 160, 183},
        {"reply", REPLY, 224, 40},
        {"async", ASYNC, 40, 145},
        {"transaction", RPC, 40, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Msgs msgs;
        MSGQ q;
        MSG* noise = msgs.make(c.noise, 0, 1);
        MSG* match = msgs.make(c.match, 0, 5);
        std::atomic<MSG*> got{nullptr};
        std::atomic<int> rc{99};
        std::thread taker([&] {
            MSG* m;
            timeval t = ms(5000);
            switch (c.kind) {
            case TYPE: rc = q.GetMsgType(m, 183, &t); break;
            case REPLY: rc = q.GetReply(m, &t); break;
            case ASYNC: rc = q.GetAsync(m, &t); break;
            case RPC: rc = q.GetRPC(m, 5, &t); break;
            }
            got = m;
        });
        q.PutMsg(noise);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(rc.load(), 99);
        q.PutMsg(match);
        taker.join();
        EXPECT_EQ(rc.load(), 0);
        EXPECT_EQ(got.load(), match);
        EXPECT_EQ(contents(q), (std::vector<int>{c.noise}));
    }
}

// A wake-up by a message the take does not want restarts the whole time-out:
// with a 400 ms time-out and an unwanted message every 50 ms for 300 ms, the
// take ends no earlier than 400 ms after the last one (not at 400 ms).
TEST(WaitingTakes, NonMatchingPutsRestartTheTimeout)
{
    Msgs msgs;
    MSGQ q;
    std::vector<MSG*> noise;
    for (int i = 0; i < 6; ++i) noise.push_back(msgs.make(160));
    auto t0 = Clock::now();
    std::atomic<long> lastPut{0};
    std::thread putter([&] {
        for (MSG* m : noise) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            q.PutMsg(m);
            lastPut = elapsedMs(t0);
        }
    });
    MSG* m = nullptr;
    timeval t = ms(400);
    int rc = q.GetReply(m, &t);
    long took = elapsedMs(t0);
    putter.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(lastPut.load(), 300);
    EXPECT_GE(took, lastPut.load() + 390);
    EXPECT_EQ(contents(q).size(), 6u);
}

TEST(NoWaitTakes, GetSeqFindsOrLogsTheMiss)
{
    Msgs msgs;
    MSGQ q;
    q.PutMsg(msgs.make(20, 0x1a));
    q.PutMsg(msgs.make(21, 0x2b));
    {
        LogCapture log;
        MSG* m = reinterpret_cast<MSG*>(1);
        EXPECT_EQ(q.GetSeq(m, 0x3c), -1);
        EXPECT_EQ(errno, ENOMSG);
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(log.text().find("GetSeq {1a}{2b} - seq# 3c not found"), std::string::npos)
            << log.text();
    }
    {
        LogCapture log;
        MSG* m = nullptr;
        ASSERT_EQ(q.GetSeq(m, 0x2b), 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hw.msgtype, 21);
        EXPECT_NE(log.text().find("GetSeq {1a}{2b} - found a MSG with seq#2b"), std::string::npos)
            << log.text();
    }
    EXPECT_EQ(contents(q), (std::vector<int>{20}));
}

TEST(NoWaitTakes, GetTidTakesTransactionMembersOneByOne)
{
    Msgs msgs;
    MSGQ q;
    MSG* a = msgs.make(20, 0, 0x41);
    a->tseq = 1;
    MSG* b = msgs.make(21, 0, 0x42);
    MSG* c = msgs.make(22, 0, 0x41);
    c->tseq = 2;
    q.PutMsg(a);
    q.PutMsg(b);
    q.PutMsg(c);
    LogCapture log;
    MSG* m;
    ASSERT_EQ(q.GetTid(m, 0x41), 0);
    EXPECT_EQ(m, a);
    ASSERT_EQ(q.GetTid(m, 0x41), 0);
    EXPECT_EQ(m, c);
    EXPECT_EQ(q.GetTid(m, 0x41), -1);
    EXPECT_EQ(errno, ENOMSG);
    EXPECT_EQ(m, nullptr);
    std::string text = log.text();
    EXPECT_NE(text.find("MSGQ::GetTid return TID 41 tseq 1"), std::string::npos) << text;
    EXPECT_NE(text.find("MSGQ::GetTid return TID 41 tseq 2"), std::string::npos) << text;
    EXPECT_EQ(contents(q), (std::vector<int>{21}));
}

// The expiry scan compares whole seconds, strictly, and never expires the
// exit message.
TEST(NoWaitTakes, GetTimeExpiry)
{
    const long now = 1000;
    struct Case {
        const char* name;
        int type;
        long lifeSec;
        long lifeUsec;
        bool taken;
    } cases[] = {
        {"life in the current second", 20, now, 0, false},
        {"microseconds are not compared", 20, now, 999999, false},
        {"one second earlier", 20, now - 1, 999999, true},
        {"long expired", 20, 0, 0, true},
        {"exit message never", 168, 0, 0, false},
        {"still in the future", 20, now + 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Msgs msgs;
        MSGQ q;
        MSG* msg = msgs.make(c.type, 7);
        msg->life = timeval{c.lifeSec, c.lifeUsec};
        q.PutMsg(msg);
        MSG* m = nullptr;
        int rc = q.GetTime(m, timeval{now, 500000});
        if (c.taken) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(m, msg);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, ENOMSG);
            EXPECT_EQ(m, nullptr);
            EXPECT_TRUE(q.MsgReady());
        }
    }
}

TEST(NoWaitTakes, GetTimeLogsBusyMessagesAndTakesTheFirstExpired)
{
    Msgs msgs;
    MSGQ q;
    MSG* busy = msgs.make(20, 0x11);
    busy->msgstate = MSG_REQBUSY;
    busy->life = timeval{2000, 0};
    MSG* old1 = msgs.make(21, 0x12);
    old1->life = timeval{10, 0};
    MSG* old2 = msgs.make(22, 0x13);
    old2->life = timeval{10, 0};
    q.PutMsg(busy);
    q.PutMsg(old1);
    q.PutMsg(old2);
    LogCapture log;
    MSG* m;
    ASSERT_EQ(q.GetTime(m, timeval{1000, 0}), 0);
    EXPECT_EQ(m, old1);
    std::string text = log.text();
    EXPECT_NE(text.find("MSGQ::GetTime Busy waiting re-send for seq#11 msgstate 10"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("MSGQ::GetTime Timeout for seq#12"), std::string::npos) << text;
    EXPECT_EQ(text.find("seq#13"), std::string::npos) << text;
}

// A message that counts its own deletion.
struct Counted : MSG {
    explicit Counted(int& deletions) : deletions(deletions) {}
    ~Counted() override { ++deletions; }
    int& deletions;
};

TEST(QueueOrder, EmptyDropsPointersOnlyDiscardDeletes)
{
    int deletions = 0;
    MSGQ q;
    auto a = std::make_unique<Counted>(deletions);
    auto b = std::make_unique<Counted>(deletions);
    q.PutMsg(a.get());
    q.PutMsg(b.get());
    q.EmptyMSGQ();
    EXPECT_FALSE(q.MsgReady());
    EXPECT_EQ(deletions, 0) << "EmptyMSGQ must leave the messages to their owners";

    q.PutMsg(a.release());
    q.PutMsg(b.release());
    q.DiscardAll();
    EXPECT_FALSE(q.MsgReady());
    EXPECT_EQ(deletions, 2);
}

// Several selective takers on one queue, each waiting for its own type while
// the others' messages arrive: every put must reach the taker it matches.
// With a single wake-up per put the wrong taker wakes, the right one sleeps on
// with its message queued and times out. First one message at a time (each
// must be taken before the next is put), then a burst from two threads.
TEST(WaitingTakes, SeveralSelectiveTakersEachGetTheirOwn)
{
    constexpr int kTakers = 4;
    constexpr int kOneByOne = 25;
    constexpr int kBurst = 200;
    constexpr int kEach = kOneByOne + kBurst;
    Msgs msgs;
    MSGQ q;
    std::atomic<int> got[kTakers] = {};
    std::atomic<int> taken{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> takers;
    for (int k = 0; k < kTakers; ++k) {
        takers.emplace_back([&, k] {
            for (int i = 0; i < kEach; ++i) {
                MSG* m = nullptr;
                timeval t = ms(2000);
                if (q.GetMsgType(m, static_cast<unsigned char>(180 + k), &t) != 0 ||
                    m->hw.msgtype != 180 + k) {
                    ++failures;
                    return;
                }
                ++got[k];
                ++taken;
            }
        });
    }
    for (int i = 0; i < kOneByOne && failures == 0; ++i) {
        for (int k = kTakers - 1; k >= 0 && failures == 0; --k) {
            int before = taken;
            q.PutMsg(msgs.make(static_cast<unsigned char>(180 + k)));
            lumotest::waitFor([&] { return taken > before || failures > 0; },
                              std::chrono::milliseconds(5000));
            EXPECT_EQ(failures.load(), 0) << "round " << i << " taker " << k;
        }
    }
    std::vector<MSG*> burst;
    for (int i = 0; i < kBurst; ++i)
        for (int k = 0; k < kTakers; ++k) burst.push_back(msgs.make(static_cast<unsigned char>(180 + k)));
    std::thread other([&] {
        for (size_t i = 1; i < burst.size(); i += 2) q.PutMsg(burst[i]);
    });
    for (size_t i = 0; i < burst.size(); i += 2) q.PutMsg(burst[i]);
    other.join();
    for (auto& t : takers) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int k = 0; k < kTakers; ++k) EXPECT_EQ(got[k].load(), kEach) << "taker " << k;
    EXPECT_FALSE(q.MsgReady());
}

TEST(Locations, SerialReadyComparesFrameAndCageOnly)
{
    struct Case {
        const char* name;
        loc_id_t queued;
        loc_id_t asked;
        bool sameLocation;
    } cases[] = {
        {"equal", makeLoc(1, 2), makeLoc(1, 2), true},
        {"chip differs", makeLoc(1, 2, 0), makeLoc(1, 2, 7), true},
        {"type differs", makeLoc(1, 2, 0, 0), makeLoc(1, 2, 0, 4), true},
        {"plane differs", makeLoc(1, 2, 0, 0, 0), makeLoc(1, 2, 0, 0, 1), true},
        {"network differs", makeLoc(1, 2, 0, 0, 0, 0), makeLoc(1, 2, 0, 0, 0, 5), true},
        {"cage differs", makeLoc(1, 2), makeLoc(1, 3), false},
        {"frame differs", makeLoc(1, 2), makeLoc(2, 2), false},
        {"high frame bits", makeLoc(0x801, 2), makeLoc(0x001, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Msgs msgs;
        MSGQ q;
        q.PutMsg(msgs.make(20, 0, 0, c.queued));
        EXPECT_EQ(q.SerialReady(msgs.make(21, 0, 0, c.asked)), !c.sameLocation);
        // CountLocation wants the whole location.
        bool whole = locWord(c.queued) == locWord(c.asked);
        EXPECT_EQ(q.CountLocation(c.asked), whole ? 1 : 0);
        q.EmptyMSGQ();
    }
}

TEST(QueueOrder, DumpWritesHeaderThenEachMessage)
{
    Msgs msgs;
    MSGQ q;
    std::ostringstream empty;
    q.Dump(empty);
    EXPECT_EQ(empty.str(), "-> MSGQ State <-\n");

    MSG* a = msgs.make(20);
    MSG* b = msgs.make(21);
    q.PutMsg(a);
    q.PutMsg(b);
    std::ostringstream expected, got;
    expected << "-> MSGQ State <-\n";
    a->dump(expected);
    b->dump(expected);
    q.Dump(got);
    EXPECT_EQ(got.str(), expected.str());
    q.EmptyMSGQ();
}

// ---------------------------------------------------------------------------
// Send selection on the process-wide table. The fixture uses the real
// OUTPUT and INPUT queues and empties them around each test.

class SendSelection : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        MSGtbl::msgtbl[OUTPUT_MSGQ].EmptyMSGQ();
        MSGtbl::msgtbl[INPUT_MSGQ].EmptyMSGQ();
    }
    MSGQ& out() { return MSGtbl::msgtbl[OUTPUT_MSGQ]; }
    MSGQ& in() { return MSGtbl::msgtbl[INPUT_MSGQ]; }

    // One step of the transmit loop: select, then park in queue 7 as the
    // transport does. The selected message, or null when nothing is sendable
    // within a short wait.
    MSG* sendNext()
    {
        MSG* m = nullptr;
        timeval t = ms(30);
        if (MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &t) != 0) return nullptr;
        in().PutMsg(m);
        return m;
    }
    // A reply arrives for `m`: it leaves queue 7 and the sender looks again.
    void answer(MSG* m)
    {
        MSG* got = nullptr;
        ASSERT_EQ(in().GetSeq(got, m->hw.seqnum), 0);
        ASSERT_EQ(got, m);
        MSGtbl::MoreSerial(OUTPUT_MSGQ);
    }

    Msgs msgs;
};

// OUTPUT = [A(1,2), B(1,2), C(3,0)] with a request to (1,2) already in flight.
TEST_F(SendSelection, OneInFlightPerFrameAndCage)
{
    MSG* R = msgs.make(40, 100, 0, makeLoc(1, 2, 3));
    MSG* A = msgs.make(41, 101, 0, makeLoc(1, 2, 0));
    MSG* B = msgs.make(42, 102, 0, makeLoc(1, 2, 5, 4));
    MSG* C = msgs.make(43, 103, 0, makeLoc(3, 0));
    in().PutMsg(R);
    out().PutMsg(A);
    out().PutMsg(B);
    out().PutMsg(C);

    struct Step {
        const char* name;
        MSG* answered;   // reply that arrives before the step, or null
        MSG* expected;   // what the step sends, null for nothing sendable
    } steps[] = {
        {"busy location does not block others", nullptr, C},
        {"both (1,2) requests wait for R", nullptr, nullptr},
        {"C's reply frees nothing queued", C, nullptr},
        {"R's reply lets A go", R, A},
        {"B waits for A", nullptr, nullptr},
        {"A's reply lets B go", A, B},
        {"nothing left", nullptr, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.answered) answer(s.answered);
        EXPECT_EQ(sendNext(), s.expected);
    }
}

TEST_F(SendSelection, BlockedSenderWakesWhenLocationIsFreed)
{
    MSG* R = msgs.make(40, 100, 0, makeLoc(1, 2));
    MSG* A = msgs.make(41, 101, 0, makeLoc(1, 2));
    in().PutMsg(R);
    out().PutMsg(A);
    std::atomic<MSG*> got{nullptr};
    std::atomic<int> rc{99};
    std::thread sender([&] {
        MSG* m;
        rc = MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr);
        got = m;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rc.load(), 99);
    answer(R);
    sender.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(got.load(), A);
}

TEST_F(SendSelection, NewRequestWakesBlockedSender)
{
    MSG* A = msgs.make(41, 101, 0, makeLoc(4, 1));
    std::atomic<MSG*> got{nullptr};
    std::thread sender([&] {
        MSG* m;
        timeval t = ms(5000);
        MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &t);
        got = m;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    out().PutMsg(A);
    sender.join();
    EXPECT_EQ(got.load(), A);
}

// Requests the blocked sender may not send yet are put without waking it;
// the one it may send, and the reply that frees a location with a request
// waiting, still wake it.
TEST_F(SendSelection, BlockedSenderWakesForWhatItMaySend)
{
    MSG* R = msgs.make(40, 100, 0, makeLoc(1, 2));
    MSG* A = msgs.make(41, 101, 0, makeLoc(1, 2));
    MSG* B = msgs.make(42, 102, 0, makeLoc(1, 2, 1));
    MSG* C = msgs.make(43, 103, 0, makeLoc(3, 0));
    in().PutMsg(R);
    auto blockedSend = [&](std::function<void()> meanwhile) {
        std::atomic<MSG*> got{nullptr};
        std::thread sender([&] {
            MSG* m = nullptr;
            timeval t = ms(5000);
            if (MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &t) == 0) got = m;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        meanwhile();
        sender.join();
        return got.load();
    };
    EXPECT_EQ(blockedSend([&] {
                  out().PutMsg(A);   // (1,2) is in flight
                  out().PutMsg(B);   // and A waits for it
                  std::this_thread::sleep_for(std::chrono::milliseconds(30));
                  out().PutMsg(C);
              }),
              C);
    // The reply to `r` takes it out of flight and tells the sender so.
    auto replyTo = [&](MSG* r) {
        return [&, r] {
            MSG* got = nullptr;
            ASSERT_EQ(in().GetSeq(got, r->hw.seqnum), 0);
            const loc_id_t freed = r->hw.loc;
            MSGtbl::MoreSerial(OUTPUT_MSGQ, &freed);
        };
    };
    EXPECT_EQ(blockedSend(replyTo(R)), A);
    in().PutMsg(A);
    EXPECT_EQ(blockedSend(replyTo(A)), B);
}

// The transmit loop had taken a request to (0,0) when TKRExit emptied the
// queues, and parked it afterwards: no reply will come for it.
TEST_F(SendSelection, ExitMessageDoesNotWaitForItsLocation)
{
    MSG* R = msgs.make(3, 100, 0, makeLoc(0, 0));
    MSG* A = msgs.make(41, 101, 0, makeLoc(0, 0));
    in().PutMsg(R);
    out().PutMsg(A);
    MSG* exitMsg = msgs.make(TK_TKREXIT, 0, 0, makeLoc(0, 0));
    out().InsertMsg(exitMsg);
    MSG* m = nullptr;
    timeval t = ms(2000);
    ASSERT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &t), 0);
    EXPECT_EQ(m, exitMsg);
    EXPECT_EQ(sendNext(), nullptr) << "the request behind it still waits for (0,0)";
}

TEST_F(SendSelection, LogLines)
{
    MSG* A = msgs.make(BPA_NOOP, 101, 0, makeLoc(17, 3));
    A->hw.id = INIT_MSGQ;
    out().PutMsg(A);
    out().PutMsg(msgs.make(20, 102, 0, makeLoc(17, 3)));
    LogCapture log;
    EXPECT_EQ(sendNext(), A);
    std::string text = log.text();
    EXPECT_NE(text.find("TRACE: static int MSGtbl::GetSerialMSG(MSG*&, int, int, timeval*)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("MSGQ:GetSerialMSG is waiting to transmit 2 MSGs "), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("MSGQ:GetSerialMSG SENDING ") + MSG_TYPE_STRINGS[BPA_NOOP] +
                        " for INIT_MSGQ to free location frame 17 cage 3"),
              std::string::npos)
        << text;
}

TEST_F(SendSelection, RefusesTheSameQueueTwice)
{
    MSG* m = nullptr;
    timeval t = ms(10);
    EXPECT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, OUTPUT_MSGQ, &t), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, 9, &t), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ---------------------------------------------------------------------------
// Remakeable messages behind PARK_AFTER others wait as their bytes and are
// made again when taken. Each kind is made twice from the same bytes; the
// one that waited must come out equal to its twin: class, header, payload,
// and what Decode and dump make of them.

struct Twins {
    std::unique_ptr<MSG> queued;
    std::unique_ptr<MSG> kept;
};

// A table write as the route download builds it; `i` varies every field,
// `frame` non-zero replaces its frame.
Twins tableWrite(unsigned i, unsigned frame = 0)
{
    TKR_Glob::setQMV(true);
    std::vector<unsigned char> data(1 + (i * 97) % 1400);
    for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 7 + i);
    data.back() = 0;   // trailing zeros of the data are payload too
    PktLib pkt(ROUTE_MSGQ);
    Twins t;
    for (std::unique_ptr<MSG>* slot : {&t.queued, &t.kept}) {
        pkt.WriteTableEntries(makeLoc(frame != 0 ? frame : 3 + i % 2, 1, i % 8), 5 + i % 2, 0x40 * i, unsigned(data.size()),
                              data.data(), uint8_t(i), uint8_t(i >> 8));
        slot->reset(pkt.mlist.front());
        pkt.mlist.clear();
        (*slot)->hw.seqnum = 0x100 + i;
        (*slot)->tid = int(i % 3);
    }
    TKR_Glob::setQMV(false);
    return t;
}

// The reply to one: the transport copies the reply's bytes over the
// request's, so the file id lives on beside them only.
Twins tableReply(unsigned i)
{
    Twins t = tableWrite(i);
    for (MSG* m : {t.queued.get(), t.kept.get()}) {
        std::memset(m->payload, 0xA5, 12);
        m->hw.length = 12;
        m->msgstate = MSG_REPLY;
    }
    return t;
}

// A switch-chip attention as the transport makes it from the wire.
Twins attention(unsigned i)
{
    Twins t;
    for (std::unique_ptr<MSG>* slot : {&t.queued, &t.kept}) {
        slot->reset(NewMSG(AD_SWITCHCHIPATTENTION));
        MSG* m = slot->get();
        m->hw.major = HS_ASYNC;
        m->hw.loc = makeLoc(5, 2 + i % 3, i % 8);
        m->hw.seqnum = 0x200 + i;
        m->hw.length = 64;
        for (unsigned k = 0; k < 60; ++k) m->payload[k] = uint8_t(k + i);
        m->remakeable = true;
    }
    return t;
}

std::string decodedText(MSG& m)
{
    m.Decode();
    std::ostringstream os;
    m.dump(os);
    return os.str() + " rc " + std::to_string(m.returncode);
}

void expectTwin(MSG* got, MSG& kept, const std::string& what)
{
    std::unique_ptr<MSG> own(got);
    ASSERT_NE(got, nullptr) << what;
    EXPECT_EQ(got->remakeable, kept.remakeable) << what;
    EXPECT_EQ(typeid(*got), typeid(kept)) << what;
    uint8_t a[XFER_HEAD::SIZE], b[XFER_HEAD::SIZE];
    got->encodeHead(a);
    kept.encodeHead(b);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << what;
    EXPECT_EQ(0, std::memcmp(got->payload, kept.payload, MSG::PAYLOAD_SIZE)) << what;
    if (auto* w = dynamic_cast<WriteTableEntries_MSG*>(&kept)) {
        EXPECT_EQ(dynamic_cast<WriteTableEntries_MSG*>(got)->fileid, w->fileid) << what;
    }
    EXPECT_EQ(decodedText(*got), decodedText(kept)) << what;
}

TEST(ParkedMessages, TakenEqualToTheirTwins)
{
    const struct {
        const char* name;
        Twins (*make)(unsigned);
    } kinds[] = {{"table write", [](unsigned i) { return tableWrite(i); }},
                 {"table write reply", tableReply},
                 {"attention", attention}};
    for (const auto& kind : kinds) {
        MSGQ q;
        std::vector<Twins> all;
        for (unsigned i = 0; i < MSGQ::PARK_AFTER * 2; ++i) {
            all.push_back(kind.make(i));
            q.PutMsg(all.back().queued.release());
        }
        // The selective and numbered takes see the parked headers.
        const unsigned last = MSGQ::PARK_AFTER * 2 - 1;
        MSG* m = nullptr;
        ASSERT_EQ(q.GetSeq(m, all[last].kept->hw.seqnum), 0) << kind.name;
        expectTwin(m, *all[last].kept, std::string(kind.name) + " by seq");
        timeval zero{0, 0};
        for (unsigned i = 0; i < last; ++i) {
            ASSERT_EQ(q.GetMsg(m, &zero), 0) << kind.name << " " << i;
            expectTwin(m, *all[i].kept, std::string(kind.name) + " " + std::to_string(i));
        }
        EXPECT_FALSE(q.MsgReady());
    }
}

// The send selection and the exit road with parked requests: the oldest of
// each frame and cage goes first, a transaction member is found by its id,
// and what is left is freed (the sanitizer build reports a leak).
TEST_F(SendSelection, ParkedRequestsAreSelectedAndDiscarded)
{
    // The first PARK_AFTER go to frames 3 and 4, the rest, parked, to 7;
    // one of those is the only member of transaction 99.
    std::vector<Twins> all;
    const unsigned member = MSGQ::PARK_AFTER + 5;
    for (unsigned i = 0; i < MSGQ::PARK_AFTER + 8; ++i) {
        all.push_back(tableWrite(i, i < MSGQ::PARK_AFTER ? 0 : 7));
        if (i == member) all.back().queued->tid = all.back().kept->tid = 99;
        out().PutMsg(all.back().queued.release());
    }
    MSG* sent[3];
    for (MSG*& m : sent) m = sendNext();
    EXPECT_EQ(sendNext(), nullptr);   // every frame busy
    in().EmptyMSGQ();
    expectTwin(sent[0], *all[0].kept, "first");
    expectTwin(sent[1], *all[1].kept, "second, the other frame");
    expectTwin(sent[2], *all[MSGQ::PARK_AFTER].kept, "the oldest for frame 7");
    MSG* m = nullptr;
    ASSERT_EQ(out().GetTid(m, 99), 0);
    expectTwin(m, *all[member].kept, "transaction 99");
    // Parked in flight before its write, a request stays the sender's object.
    std::vector<std::unique_ptr<MSG>> inFlight;
    for (unsigned i = 0; i < MSGQ::PARK_AFTER + 2; ++i) {
        inFlight.push_back(std::move(tableWrite(i).queued));
        in().PutMsg(inFlight.back().get(), true);
    }
    ASSERT_EQ(in().GetSeq(m, inFlight.back()->hw.seqnum), 0);
    EXPECT_EQ(m, inFlight.back().get());
    in().EmptyMSGQ();
    out().DiscardAll();
    EXPECT_FALSE(out().MsgReady());
}

}  // namespace
