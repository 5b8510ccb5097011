#ifndef MUTEX_H
#define MUTEX_H

#include <pthread.h>

class TimeVal;

// The lock family: a plain (not recursive, not error-checking) POSIX mutex,
// a scoped lock and a condition variable with relative time-outs.
// Results: 0, or -1 with errno set to the POSIX error number.

// Locking a Mutex again from the thread that holds it blocks that thread.
class Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual int acquire();
    virtual bool acquired();
    virtual int release();
    // Destroys the POSIX mutex; the object cannot be locked afterwards.
    virtual int remove();
    // 1 when the lock was taken, 0 when not (or the mutex was never made).
    virtual int try_acquire();
    virtual pthread_mutex_t* get_mutex();

    pthread_mutex_t mutex;
    int rc = 0;
    bool locked = false;
    int init = 0;
};

// Holds the Mutex from construction to destruction. Test locked() right
// after construction: when the lock could not be taken the guard holds
// nothing and its destructor does not unlock.
class Guard {
public:
    explicit Guard(Mutex& m);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    int acquire();
    int release();
    int try_acquire();
    int remove();
    bool locked() const { return owner != -1; }

    Mutex* mutex;
    int owner;
};

// Waits with the caller's Mutex held. Each wait takes its deadline afresh
// from the current time plus the relative value, so a loop on wait()
// restarts the full time-out at every wake-up. A time-out is -1 with
// errno ETIMEDOUT.
class Condition {
public:
    explicit Condition(Mutex& m);
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Without `rel`: waits without limit.
    int wait(TimeVal* rel = nullptr);
    // May be called without the mutex held (after the change they announce
    // was made under it).
    int signal();
    int broadcast();
    int remove();
    unsigned long numwaiting() const { return count; }
    // Under the mutex, before the signal() or broadcast() made once it is
    // let go: true when a waiter has not been woken yet, and the wake-up is
    // then counted as sent. A waiter woken but not yet running looks at the
    // state when it runs, so a further wake-up would only cost a system
    // call. For waiters that look again after every wake-up.
    bool wakeOneNeeded();
    bool wakeAllNeeded();

    Mutex& mutex;
    pthread_cond_t cond;
    unsigned long count = 0;
    unsigned long woken = 0;   // of `count`, sent a wake-up (never more)
    int rc = 0;

private:
    bool made = false;
};

#endif
