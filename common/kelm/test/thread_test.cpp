/*
 * Tests the threading wrappers with real threads and real time: condition waits, guards and
 * mutexes, thread start-up, the thread manager and signal actions. Shared plain variables are
 * changed under the mutex or read only after a join; atomics cover the rest. Time limits have
 * slack on both sides, so a loaded machine does not fail them. The wake-up tests first poll the
 * condition's waiter count, because a wake-up means nothing until the other thread is really
 * waiting.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "Mutex.h"
#include "Sig_Action.h"
#include "Task.h"
#include "ThreadMgr.h"
#include "TimeVal.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(Condition, TimedWaitTimesOutWithEtimedout)
{
    Mutex m;
    Condition c(m);
    // The wait gives up the mutex and takes it again, so the caller has to hold it.
    Guard g(m);
    ASSERT_TRUE(g.locked());
    TimeVal rel(0, 300000);
    auto start = Clock::now();
    EXPECT_EQ(c.wait(&rel), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(msSince(start), 280);
    EXPECT_LT(msSince(start), 2000);
    // A waiter that timed out must no longer be counted.
    EXPECT_EQ(c.numwaiting(), 0u);
}

TEST(Condition, SignalEndsTheWait)
{
    Mutex m;
    Condition c(m);
    bool ready = false;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Guard g(m);
        // Set under the same mutex the waiter checks it with, so the signal cannot fall between
        // its check and its wait.
        ready = true;
        c.signal();
    });
    {
        Guard g(m);
        TimeVal rel(5, 0);
        // Checked in a loop: a wait may return without the state having changed, and if ready is
        // already set there is no wait at all.
        while (!ready)
            ASSERT_EQ(c.wait(&rel), 0);
    }
    t.join();
}

TEST(Condition, EveryWaitRestartsItsFullTimeout)
{
    // Wake-ups without the awaited state keep coming every 100 ms; a 300 ms
    // relative wait re-armed at each one never times out meanwhile.
    Mutex m;
    Condition c(m);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        // The signals come at about 100 to 600 ms. The last one re-arms the 300 ms, so the wait
        // ends near 900 ms; a single fixed deadline would end it at 300 ms after about two
        // wake-ups.
        for (int i = 0; i < 6 && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Guard g(m);
            c.signal();
        }
    });
    Guard g(m);
    TimeVal rel(0, 300000);
    auto start = Clock::now();
    int wakes = 0;
    while (c.wait(&rel) == 0)
        ++wakes;
    EXPECT_EQ(errno, ETIMEDOUT);
    stop = true;
    // The other thread may still need the mutex for its last signal, so joining it with the lock
    // held could hang.
    g.release();
    t.join();
    EXPECT_GE(wakes, 4);
    EXPECT_GE(msSince(start), 800);
}

// Waits, under `m`, until `c` counts `n` waiters (bounded).
bool waitersReach(Mutex& m, Condition& c, unsigned long n)
{
    auto start = Clock::now();
    while (msSince(start) < 5000) {
        {
            // Locked for one look at a time and free during the sleep, so the threads being waited
            // for can get in. A waiter seen here has already given up the mutex inside its wait.
            Guard g(m);
            if (c.numwaiting() == n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A wake-up is owed once per waiter until it runs: the waker skips the
// system call for a waiter already woken, and owes one again once the
// waiter has run (or left on its time-out without the wake-up).
TEST(Condition, AWakeUpIsOwedOncePerWaiterUntilItRuns)
{
    Mutex m;
    Condition c(m);
    int items = 0;
    auto taker = [&] {
        Guard g(m);
        TimeVal rel(5, 0);
        // Each wake-up may find that the other taker got the item first, so the count is checked
        // again before it is taken.
        while (items == 0)
            if (c.wait(&rel) != 0)
                return;
        --items;
    };
    std::thread a(taker), b(taker);
    ASSERT_TRUE(waitersReach(m, c, 2));
    {
        Guard g(m);
        ++items;
        // With two waiters the first two answers are yes and the third is no, since both wake-ups
        // are then spoken for.
        EXPECT_TRUE(c.wakeOneNeeded());
        ++items;
        EXPECT_TRUE(c.wakeOneNeeded());
        EXPECT_FALSE(c.wakeOneNeeded());   // both woken, neither has run
        EXPECT_FALSE(c.wakeAllNeeded());
    }
    // One signal for each yes above. Without them the takers would sleep until their 5 s time-out
    // and leave the items behind.
    c.signal();
    c.signal();
    a.join();
    b.join();
    EXPECT_EQ(items, 0);

    std::thread d(taker);
    ASSERT_TRUE(waitersReach(m, c, 1));
    {
        Guard g(m);
        ++items;
        // Claims every waiter at once, here just one, so nothing is left for wakeOneNeeded.
        EXPECT_TRUE(c.wakeAllNeeded());
        EXPECT_FALSE(c.wakeOneNeeded());
    }
    c.broadcast();
    d.join();
    EXPECT_EQ(items, 0);

    // A wake-up counted but never sent: the waiter's time-out clears it.
    {
        Guard g(m);
        EXPECT_FALSE(c.wakeOneNeeded());   // nobody waits
        std::thread claim([&] {
            // The mutex is held by the outer guard, so this thread gets its first look only once
            // the wait below has released it.
            ASSERT_TRUE(waitersReach(m, c, 1));
            Guard h(m);
            EXPECT_TRUE(c.wakeOneNeeded());
        });
        TimeVal rel(1, 0);
        EXPECT_EQ(c.wait(&rel), -1);
        claim.join();
        // If the claim were left standing, a later waiter would be taken for already woken and get
        // no signal.
        EXPECT_EQ(c.woken, 0u);
    }
}

TEST(Guard, OnAnUncreatedMutexHoldsNothing)
{
    Mutex m;
    m.remove();
    {
        Guard g(m);
        EXPECT_FALSE(g.locked());
        EXPECT_EQ(g.release(), -1);
    }
    EXPECT_EQ(m.acquire(), -1);
    // try_acquire returns 0 when the lock was not obtained, whether the mutex is held or not
    // created; acquire reports its failure as -1.
    EXPECT_EQ(m.try_acquire(), 0);
}

TEST(Mutex, TryAcquireSeesAHeldLock)
{
    Mutex m;
    Guard g(m);
    ASSERT_TRUE(m.acquired());
    int got = -1;
    // Tried from a second thread, because the question is what a thread that does not own the lock
    // sees. The join makes got readable.
    std::thread([&] { got = m.try_acquire(); }).join();
    EXPECT_EQ(got, 0);
}

// What a task thread finds about itself.
struct Probe : Task {
    std::atomic<bool> done{false};
    bool detached = false;
    // Each flag starts as the opposite of what the test expects, so a value svc never filled in
    // fails.
    bool intBlocked = false, quitBlocked = false, usr1Blocked = true;
    int open(void*) override { return activate(THR_DETACHED | THR_SCOPE_SYSTEM); }
    int svc() override
    {
        pthread_attr_t a;
        // Stays joinable if the attributes cannot be read, and the test then fails instead of
        // passing by chance.
        int state = PTHREAD_CREATE_JOINABLE;
        // Reads the attributes of the running thread itself, not those it was asked to have. This
        // is a non-portable extension.
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
            pthread_attr_getdetachstate(&a, &state);
            pthread_attr_destroy(&a);
        }
        detached = state == PTHREAD_CREATE_DETACHED;
        sigset_t now;
        // With no new set given, the call changes nothing and only reports the current mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        intBlocked = sigismember(&now, SIGINT) == 1;
        quitBlocked = sigismember(&now, SIGQUIT) == 1;
        usr1Blocked = sigismember(&now, SIGUSR1) == 1;
        // Stored last: the atomic write makes the plain fields above visible to the thread that
        // polls it.
        done = true;
        return 0;
    }
};

TEST(Task, DetachedThreadWithQuitSignalsBlocked)
{
    Probe task;
    {
        Sig_Set quit;
        quit.addset(SIGQUIT);
        quit.addset(SIGINT);
        // A new thread inherits the signal mask of its creator, so blocking the two signals around
        // open is enough to block them in the task.
        Sig_Guard hold(&quit);
        ASSERT_EQ(task.open(nullptr), 0);
    }
    auto start = Clock::now();
    // A detached thread cannot be joined, so the test polls, for at most 5 s.
    while (!task.done && msSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(task.done);
    EXPECT_TRUE(task.detached);
    EXPECT_TRUE(task.intBlocked);
    EXPECT_TRUE(task.quitBlocked);
    EXPECT_FALSE(task.usr1Blocked);
    // The spawning thread has its old mask back.
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGINT), 0);
    EXPECT_EQ(sigismember(&now, SIGQUIT), 0);
}

void* giveBack(void* arg) { return arg; }

TEST(Thread, JoinableSpawnAndManagerRecord)
{
    unsigned long tid = 0;
    int token = 5;
    ASSERT_EQ(Thread::spawn(giveBack, &token, 0, &tid), 0);
    void* status = nullptr;
    ASSERT_EQ(Thread::join(&tid, &status), 0);
    // The same address coming back shows that both the argument and the exit status were passed
    // through.
    EXPECT_EQ(status, &token);

    ThreadMgr* mgr = ThreadMgr::instance();
    EXPECT_EQ(mgr, ThreadMgr::instance());
    EXPECT_EQ(mgr->kill(SIGUSR1, 12345ul), 0);  // not recorded: nothing sent
    // The manager is one object for the whole process and may already hold records, so only the
    // difference is checked.
    int before = mgr->print_all();
    unsigned long id = 0;
    ASSERT_EQ(mgr->spawn(giveBack, nullptr, 0, &id), 0);
    EXPECT_EQ(mgr->print_all(), before + 1);
    ASSERT_EQ(Thread::join(&id, nullptr), 0);
}

int hits = 0;
void countHit(int) { ++hits; }

TEST(Sig_Action, InstallsAndHandsBackThePreviousAction)
{
    Sig_Action mine(countHit, nullptr, 0);
    Sig_Action old(nullptr, nullptr, 0);
    ASSERT_EQ(mine.register_action(SIGUSR2, &old), 0);
    // raise returns only after the handler has run in this thread, so hits can be checked at once.
    raise(SIGUSR2);
    EXPECT_EQ(hits, 1);
    ASSERT_EQ(old.register_action(SIGUSR2, nullptr), 0);
    // -1 is no signal number, so the system refuses it with EINVAL.
    EXPECT_EQ(mine.register_action(-1, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
