#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "Reactor.h"
#include "TKR_Glob.h"
#include "TKR_Task.h"
#include "TestSupport.h"

using std::chrono::milliseconds;

namespace {

// A reactor loop on its own thread, as the Input task runs it; a 10 ms
// ticker keeps its passes short so that new timers are seen at once.
class ReactorLoop {
public:
    ReactorLoop() {
        Reactor::instance()->schedule_timer(&ticker, nullptr, TimeVal(0, 10000), TimeVal(0, 10000));
        loop = std::thread([this] {
            while (!stop) Reactor::instance()->handle_events();
        });
    }
    ~ReactorLoop() {
        stop = true;
        loop.join();
        Reactor::instance()->cancel_timer(&ticker);
    }

private:
    Event_Handler ticker;
    std::atomic<bool> stop{false};
    std::thread loop;
};

class CountingTimer : public DelayTimer {
public:
    CountingTimer(long sec, long usec, long isec = 0, long iusec = 0)
        : DelayTimer(TimeVal(sec, usec), TimeVal(isec, iusec)) {}
    int TimeoutFunc(const void*) override {
        ++fired;
        if (then) then();
        return 0;
    }
    std::atomic<int> fired{0};
    std::function<void()> then;
};

// Counts the expiries of timers that may be gone by the time it is read.
class Witness : public DelayTimer {
public:
    Witness(std::atomic<int>& count, long sec, long usec, long isec = 0, long iusec = 0)
        : DelayTimer(TimeVal(sec, usec), TimeVal(isec, iusec)), count(count) {}
    int TimeoutFunc(const void*) override {
        ++count;
        return 0;
    }
    std::atomic<int>& count;
};

// Long enough that a timer which should not fire would have.
void settle() { std::this_thread::sleep_for(milliseconds(400)); }

TEST(DelayTimer, OneShotFiresOnceAndEndsInactive) {
    CountingTimer t(0, 100000);
    ReactorLoop loop;   // ends before the timer goes, so no expiry runs into its destructor
    EXPECT_FALSE(t.active);
    auto t0 = std::chrono::steady_clock::now();
    t.Start();
    EXPECT_TRUE(t.active);
    ASSERT_TRUE(lumotest::waitFor([&] { return t.fired == 1; }, milliseconds(5000)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(90));
    settle();
    EXPECT_EQ(t.fired, 1);
    EXPECT_FALSE(t.active);
    // A fired one-shot timer can be started again.
    t.Start();
    ASSERT_TRUE(lumotest::waitFor([&] { return t.fired == 2; }, milliseconds(5000)));
}

TEST(DelayTimer, StopBeforeExpiryAndOnAnInactiveTimer) {
    CountingTimer t(0, 200000);
    ReactorLoop loop;
    EXPECT_EQ(t.Stop(), 0);  // inactive: nothing to cancel
    t.Start();
    EXPECT_EQ(t.Stop(), 0);
    EXPECT_FALSE(t.active);
    settle();
    EXPECT_EQ(t.fired, 0);
}

TEST(DelayTimer, RestartReplacesThePendingExpiry) {
    CountingTimer t(30, 0);
    ReactorLoop loop;
    t.Start();
    auto t0 = std::chrono::steady_clock::now();
    t.Restart(timeval{0, 100000});
    ASSERT_TRUE(lumotest::waitFor([&] { return t.fired == 1; }, milliseconds(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(5000));
    settle();
    EXPECT_EQ(t.fired, 1);  // the 30 s expiry is gone
    EXPECT_EQ(t.timeout.sec(), 0);
    EXPECT_EQ(t.timeout.usec(), 100000);
}

// A periodic timer stays active between its expiries, so that Stop (and
// the destructor) can still take it out of the timer queue.
TEST(DelayTimer, PeriodicTimerKeepsFiringUntilStopped) {
    ReactorLoop loop;
    {
        CountingTimer t(0, 50000, 0, 50000);
        t.Start();
        ASSERT_TRUE(lumotest::waitFor([&] { return t.fired >= 3; }, milliseconds(5000)));
        EXPECT_TRUE(t.active);
        t.Stop();
        EXPECT_FALSE(t.active);
        int n = t.fired;
        settle();
        EXPECT_LE(t.fired, n + 1);
    }
    {
        // Destroyed between two expiries, while still scheduled: the
        // destructor must cancel it before the next one is due, which a
        // later timer shows (it is due after that next expiry).
        std::atomic<int> count{0};
        auto t = std::make_unique<Witness>(count, 0, 20000, 0, 300000);
        t->Start();
        ASSERT_TRUE(lumotest::waitFor([&] { return count >= 1; }, milliseconds(5000)));
        // Clear of the handler that just ran: the timer queue calls it
        // outside its lock, so a timer must not go while it runs.
        std::this_thread::sleep_for(milliseconds(50));
        int n = count;
        t.reset();
        CountingTimer later(0, 400000);
        later.Start();
        ASSERT_TRUE(lumotest::waitFor([&] { return later.fired == 1; }, milliseconds(5000)));
        EXPECT_EQ(count.load(), n) << "a destroyed periodic timer fired again";
        later.Stop();
    }
}

TEST(DelayTimer, TimeoutFuncMayStartAnotherTimer) {
    CountingTimer second(0, 50000);
    CountingTimer first(0, 50000);
    ReactorLoop loop;
    first.then = [&] { second.Start(); };
    first.Start();
    ASSERT_TRUE(lumotest::waitFor([&] { return second.fired == 1; }, milliseconds(5000)));
    EXPECT_EQ(first.fired, 1);
}

// The timer queue must not call a timer that has gone: a later timer fires,
// the destroyed one, due earlier, does not.
TEST(DelayTimer, DestroyingAnActiveTimerCancelsIt) {
    std::atomic<int> count{0};
    CountingTimer after(0, 300000);
    ReactorLoop loop;
    auto t = std::make_unique<Witness>(count, 0, 100000);
    t->Start();
    t.reset();
    after.Start();
    EXPECT_TRUE(lumotest::waitFor([&] { return after.fired == 1; }, milliseconds(5000)));
    EXPECT_EQ(count.load(), 0);
}

TEST(DelayTimer, StartRecord) {
    struct Case {
        long sec, usec;
        const char* text;
    } cases[] = {
        {5, 0, "DelayTimer::Start - delay value   5 Sec 0 ms"},
        {300, 250000, "DelayTimer::Start - delay value 300 Sec 250 ms"},
        {0, 100999, "DelayTimer::Start - delay value   0 Sec 100 ms"},
    };
    for (const auto& c : cases) {
        CountingTimer t(c.sec, c.usec);
        TKR_Glob::traceoption = true;
        testing::internal::CaptureStdout();
        t.Start();
        std::string out = testing::internal::GetCapturedStdout();
        TKR_Glob::traceoption = false;
        t.Stop();
        EXPECT_TRUE(lumotest::likeText(out, std::string("{*}LOG: {T}") + c.text + "\n{*}")) << out;
    }
}

// A task whose thread drains its queue until the exit message.
class ProbeTask : public TKR_Task {
public:
    ProbeTask() : TKR_Task(DIAGS_MSGQ) {}
    int svc() override {
        ran = true;
        RunUntilExit();
        done = true;
        return 0;
    }
    std::atomic<bool> ran{false};
    std::atomic<bool> done{false};
};

MSG* message(unsigned char type) {
    MSG* m = new MSG();
    m->hw.msgtype = type;
    m->hw.id = DIAGS_MSGQ;
    return m;
}

TEST(TkrTask, ThreadRunsUntilTheExitMessage) {
    static ProbeTask task;  // the detached thread may outlive the test body
    ASSERT_EQ(task.open(nullptr), 0);
    ASSERT_TRUE(lumotest::waitFor([&] { return task.ran.load(); }));
    MSGQ& q = MSGtbl::msgtbl[DIAGS_MSGQ];
    q.PutMsg(message(TK_SYS_SCRIPT));
    q.PutMsg(message(TK_SYS_SCRIPT));
    EXPECT_FALSE(lumotest::waitFor([&] { return task.done.load(); }, milliseconds(300)));
    q.PutMsg(message(TK_TKREXIT));
    ASSERT_TRUE(lumotest::waitFor([&] { return task.done.load(); }));
    EXPECT_FALSE(q.MsgReady());
}

}  // namespace
