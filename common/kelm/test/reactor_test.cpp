/*
 * Runs a reactor one handle_events pass at a time and checks what woke it, which handlers were
 * called and what remains of the timers. Socket pairs supply the input: the test writes to one end
 * and a Reader watches the other. The same Reader type also counts timer firings, so one object
 * can serve both roles. The demultiplexing table is tested directly as well, for its capacity, its
 * order after a removal and the descriptor sets it builds.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Reactor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads what arrives on its descriptor; counts timer firings.
struct Reader : Event_Handler {
    // Stays -1 in a handler that is used for its timer alone.
    int fd = -1;
    std::atomic<int> inputs{0};
    std::atomic<int> timeouts{0};
    // What handle_input returns; a test sets -1 to play a failing handler.
    int result = 0;
    int get_handle() const override { return fd; }
    int handle_input(int h) override
    {
        char buf[256];
        if (::read(h, buf, sizeof buf) > 0)
            ++inputs;
        return result;
    }
    int handle_timeout(const TimeVal&, const void*) override
    {
        ++timeouts;
        return 0;
    }
};

struct Pair {
    int fd[2];
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

TEST(Reactor, WakesForInputBeforeTheTimer)
{
    Reactor r;
    Pair p;
    Reader h;
    h.fd = p.fd[0];
    ASSERT_EQ(r.register_handler(&h, READ_MASK), 0);
    // Far longer than the 100 ms before the write, so a pass that ignored the input would break
    // the 2 s limit below.
    ASSERT_EQ(r.schedule_timer(&h, nullptr, TimeVal(5, 0), TimeVal(5, 0)), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    });
    auto start = Clock::now();
    EXPECT_EQ(r.handle_events(), 0);
    auto took = Clock::now() - start;
    writer.join();
    EXPECT_EQ(h.inputs, 1);
    EXPECT_EQ(h.timeouts, 0);
    EXPECT_LT(took, std::chrono::seconds(2));
    // The wait was counted off the timer.
    ASSERT_EQ(r.timer_events.vec.size(), 1u);
    // About 4.9 s are left of the 5 s, so the seconds part reads 4. It would still read 5 if the
    // wait had not been subtracted.
    EXPECT_EQ(r.timer_events.vec[0].start_time.sec(), 4);
}

TEST(Reactor, PeriodicTimerFiresWithoutTraffic)
{
    Reactor r;
    Reader h;
    // Never registered for input, so only its timer can end a wait.
    h.fd = -1;
    r.schedule_timer(&h, nullptr, TimeVal(0, 50000), TimeVal(0, 50000));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.handle_events(), 0);  // a pass that fires a timer
    EXPECT_EQ(h.timeouts, 3);
    EXPECT_EQ(r.timer_events.vec.size(), 1u);
}

TEST(Reactor, TimersStillFireUnderSteadyInput)
{
    Reactor r;
    Pair p;
    Reader h, timer;
    h.fd = p.fd[0];
    r.register_handler(&h, READ_MASK);
    // A zero interval makes it one-shot, which is why the queue must be empty at the end.
    r.schedule_timer(&timer, nullptr, TimeVal(0, 200000), TimeVal(0, 0));
    std::atomic<bool> stop{false};
    // Input every 20 ms, well inside the timer's 200 ms.
    std::thread writer([&] {
        while (!stop) {
            if (::write(p.fd[1], "y", 1) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto start = Clock::now();
    // If each input started the timer's 200 ms anew, it would never fire; the 3 s limit then ends
    // the loop.
    while (timer.timeouts == 0 && Clock::now() - start < std::chrono::seconds(3))
        r.handle_events();
    stop = true;
    writer.join();
    EXPECT_EQ(timer.timeouts, 1);
    EXPECT_GT(h.inputs, 3);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(r.timer_events.isempty());
}

TEST(Reactor, HandlerErrorEndsThePass)
{
    Reactor r;
    Pair a, b;
    Reader first, second;
    first.fd = a.fd[0];
    first.result = -1;
    second.fd = b.fd[0];
    r.register_handler(&first, READ_MASK);
    r.register_handler(&second, READ_MASK);
    ASSERT_EQ(::write(a.fd[1], "1", 1), 1);
    // Both ends are readable before the pass starts, so the order of registration decides who is
    // called first.
    ASSERT_EQ(::write(b.fd[1], "2", 1), 1);
    EXPECT_EQ(r.handle_events(), -1);
    EXPECT_EQ(first.inputs, 1);
    EXPECT_EQ(second.inputs, 0);  // waits for the next pass
    first.result = 0;
    // The byte for the second handler is still in its socket, so this pass finds it without a new
    // write.
    EXPECT_EQ(r.handle_events(), 0);
    EXPECT_EQ(second.inputs, 1);
}

TEST(DemuxTable, FullTableAndOrderAfterRemoval)
{
    static Demux_Table t;  // 16 KiB: not on the stack
    t.demux_size = 0;
    // One handler more than the table holds. The vector gets its full size at once because Reader
    // contains atomics and cannot be copied or moved.
    std::vector<Reader> hs(Demux_Table::SETSIZE + 1);
    for (int i = 0; i < Demux_Table::SETSIZE; ++i)
        ASSERT_EQ(t.register_ev(&hs[i], READ_MASK), 0);
    EXPECT_EQ(t.register_ev(&hs[Demux_Table::SETSIZE], READ_MASK), -1);
    EXPECT_EQ(t.demux_size, Demux_Table::SETSIZE);

    t.demux_size = 0;
    for (int i = 0; i < 3; ++i)
        t.register_ev(&hs[i], i == 2 ? WRITE_MASK : READ_MASK);
    EXPECT_EQ(t.remove_ev(&hs[0], WRITE_MASK), 0);  // the mask does not matter
    ASSERT_EQ(t.demux_size, 2);
    // The later entries close the gap in their old order; the last one is not swapped into the
    // hole.
    EXPECT_EQ(t.event_table[0].event, &hs[1]);
    EXPECT_EQ(t.event_table[1].event, &hs[2]);
    EXPECT_EQ(t.remove_ev(&hs[0], READ_MASK), -1);

    hs[1].fd = 7;
    hs[2].fd = 9;
    fd_set rd, wr, ex;
    // The result is the highest descriptor itself, 9; select wants one more than that. The sets
    // are passed in uninitialised, so the call has to clear them too.
    EXPECT_EQ(t.convert_to_fdsets(&rd, &wr, &ex), 9);
    EXPECT_TRUE(FD_ISSET(7, &rd));
    EXPECT_TRUE(FD_ISSET(9, &wr));
    EXPECT_FALSE(FD_ISSET(9, &rd));
}

TEST(Reactor, InstanceIsOneObject)
{
    Reactor* a = Reactor::instance();
    Reactor* b = nullptr;
    // Asked from a second thread to show that the instance is not one per thread. The join comes
    // before b is read.
    std::thread t([&] { b = Reactor::instance(); });
    t.join();
    EXPECT_EQ(a, b);
}

}  // namespace
