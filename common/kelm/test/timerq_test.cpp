/*
 * Checks the timer queue without waiting for real time: each test schedules Probe handlers, passes
 * a made-up elapsed span to expire or countdown, and looks at who fired and what is left. Times
 * are written in milliseconds through ms and read back through leftMs. The tests use a single
 * thread, so they read the queue's vector directly without its lock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Event_Handler.h"
#include "TimerQ.h"

namespace {

// Records its firings; optionally cancels its own timer while it runs.
struct Probe : Event_Handler {
    TimerQ* q = nullptr;
    bool cancelSelf = false;
    // Shared by several probes to record who fired before whom; null when the order is of no
    // interest.
    std::vector<int>* order = nullptr;
    int id = 0;
    int fired = 0;
    int handle_timeout(const TimeVal&, const void*) override
    {
        ++fired;
        if (order)
            order->push_back(id);
        if (cancelSelf) {
            // Runs in the middle of expire and takes the queue's lock itself, so it would hang if
            // expire still held it.
            q->cancel(this);
            return 1;
        }
        return 0;
    }
};

// Splits into seconds and microseconds: 2500 becomes 2 s and 500000 us.
TimeVal ms(long n) { return TimeVal(n / 1000, (n % 1000) * 1000); }

long leftMs(const TimerQ& q, size_t i) { return q.vec[i].start_time.sec() * 1000 + q.vec[i].start_time.usec() / 1000; }

TEST(TimerQ, EarliestTimeIsTheSmallestTimeLeft)
{
    TimerQ q;
    Probe a, b, c;
    TimeVal e;
    ASSERT_EQ(q.earliest_time(e), 0);
    EXPECT_EQ(e.sec(), 0);
    q.schedule(&a, nullptr, ms(3000), ms(0));
    // The smallest time is neither first nor last, so an answer taken from either end of the
    // vector would be wrong.
    q.schedule(&b, nullptr, ms(700), ms(0));
    q.schedule(&c, nullptr, ms(1500), ms(0));
    ASSERT_EQ(q.earliest_time(e), 0);
    EXPECT_EQ(e.sec(), 0);
    EXPECT_EQ(e.usec(), 700000);
}

TEST(TimerQ, ScheduleTwiceAndCancelUnknownChangeNothing)
{
    TimerQ q;
    Probe a, b, other;
    q.schedule(&a, nullptr, ms(1000), ms(1000));
    q.schedule(&b, nullptr, ms(2000), ms(0));
    // The 50 ms would show up in leftMs if the second call replaced the entry.
    EXPECT_EQ(q.schedule(&a, nullptr, ms(50), ms(0)), 0);  // first entry
    EXPECT_EQ(q.schedule(&b, nullptr, ms(50), ms(0)), 0);  // a later one
    ASSERT_EQ(q.vec.size(), 2u);
    EXPECT_EQ(leftMs(q, 0), 1000);
    EXPECT_EQ(leftMs(q, 1), 2000);
    EXPECT_EQ(q.cancel(&other), 0);
    EXPECT_EQ(q.vec.size(), 2u);
    EXPECT_EQ(q.cancel(&a), 0);
    ASSERT_EQ(q.vec.size(), 1u);
    EXPECT_EQ(q.vec[0].ev, &b);
}

TEST(TimerQ, ExpireFiresDueTimersInOrderAndCountsDownTheRest)
{
    TimerQ q;
    std::vector<int> order;
    Probe oneShot, periodic, later;
    oneShot.order = periodic.order = later.order = &order;
    oneShot.id = 1;
    periodic.id = 2;
    later.id = 3;
    q.schedule(&oneShot, nullptr, ms(1000), ms(0));
    q.schedule(&periodic, nullptr, ms(1000), ms(1000));
    q.schedule(&later, nullptr, ms(2500), ms(0));
    ASSERT_EQ(q.expire(ms(1000)), 0);
    // Both are due at the same moment, and the one scheduled first fires first.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(q.vec.size(), 2u);  // the one-shot is gone
    EXPECT_EQ(q.vec[0].ev, &periodic);
    EXPECT_EQ(leftMs(q, 0), 1000);  // a full period again
    // 2500 ms less the 1000 ms elapsed, although an entry before it was erased in the same pass.
    EXPECT_EQ(leftMs(q, 1), 1500);
}

TEST(TimerQ, HandlerCancellingItselfDoesNotHideTheNext)
{
    TimerQ q;
    Probe self, next;
    self.q = &q;
    self.cancelSelf = true;
    q.schedule(&self, nullptr, ms(100), ms(100));
    // Stands at index 1 until the first handler cancels itself, then moves to index 0; a loop that
    // simply stepped on would miss it.
    q.schedule(&next, nullptr, ms(100), ms(0));
    q.expire(ms(100));
    EXPECT_EQ(self.fired, 1);
    EXPECT_EQ(next.fired, 1);
    EXPECT_TRUE(q.isempty());
}

TEST(TimerQ, CountdownStopsAtZeroAndZeroFiresNext)
{
    TimerQ q;
    Probe a, b;
    q.schedule(&a, nullptr, ms(1500), ms(0));
    q.schedule(&b, nullptr, ms(3000), ms(0));
    q.countdown(ms(2000));
    EXPECT_EQ(leftMs(q, 0), 0);
    EXPECT_EQ(leftMs(q, 1), 1000);
    EXPECT_EQ(a.fired, 0);
    TimeVal e;
    q.earliest_time(e);
    EXPECT_EQ(e.sec() * 1000000 + e.usec(), 0);
    // The elapsed time is zero: a has 0 ms left and is due, while b keeps its 1000 ms.
    q.expire(e);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(b.fired, 0);
}

}  // namespace
