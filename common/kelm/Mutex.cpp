#include "Mutex.h"

#include <cerrno>
#include <ctime>

#include "TimeVal.h"

Mutex::Mutex()
{
    int err = pthread_mutex_init(&mutex, nullptr);
    if (err != 0) {
        errno = err;
        rc = -1;
        return;
    }
    init = 1;
}

Mutex::~Mutex()
{
    if (init)
        pthread_mutex_destroy(&mutex);
}

namespace {

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Locks here are held for a few microseconds (a log record, a queue
// change): spinning that long takes them without the sleep and wake-up of
// both threads that blocking costs (tens of microseconds). A holder that
// keeps its lock longer is likely not running: the caller sleeps then.
constexpr long SPIN_NS = 20000;
constexpr int TRIES_PER_LOOK = 32;   // about a microsecond between clock reads

long nsSince(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

bool spinAcquire(pthread_mutex_t* m)
{
    if (pthread_mutex_trylock(m) == 0)
        return true;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        for (int i = 0; i < TRIES_PER_LOOK; ++i) {
            cpuRelax();
            if (pthread_mutex_trylock(m) == 0)
                return true;
        }
    } while (nsSince(start) < SPIN_NS);
    return false;
}

}  // namespace

int Mutex::acquire()
{
    if (!init) {
        errno = EINVAL;
        return rc = -1;
    }
    if (spinAcquire(&mutex)) {
        locked = true;
        return rc = 0;
    }
    int err = pthread_mutex_lock(&mutex);
    if (err != 0) {
        errno = err;
        return rc = -1;
    }
    locked = true;
    return rc = 0;
}

bool Mutex::acquired() { return locked; }

int Mutex::release()
{
    if (!init) {
        errno = EINVAL;
        return rc = -1;
    }
    // The members are written while the lock is still held: after the
    // unlock another thread may already own them.
    locked = false;
    rc = 0;
    int err = pthread_mutex_unlock(&mutex);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int Mutex::remove()
{
    if (!init) {
        errno = EINVAL;
        return rc = -1;
    }
    locked = false;
    int err = pthread_mutex_destroy(&mutex);
    if (err != 0) {
        errno = err;
        return rc = -1;
    }
    init = 0;
    return rc = 0;
}

int Mutex::try_acquire()
{
    if (!init)
        return 0;
    if (pthread_mutex_trylock(&mutex) != 0)
        return 0;
    locked = true;
    return 1;
}

pthread_mutex_t* Mutex::get_mutex() { return &mutex; }

Guard::Guard(Mutex& m) : mutex(&m), owner(m.acquire()) {}

Guard::~Guard() { release(); }

int Guard::acquire() { return owner = mutex->acquire(); }

int Guard::release()
{
    if (owner == -1)
        return -1;
    owner = -1;
    return mutex->release();
}

int Guard::try_acquire()
{
    if (owner == -1)
        return -1;
    return mutex->try_acquire();
}

int Guard::remove()
{
    if (owner == -1)
        return -1;
    return mutex->remove();
}

Condition::Condition(Mutex& m) : mutex(m)
{
    int err = pthread_cond_init(&cond, nullptr);
    if (err != 0) {
        errno = err;
        rc = -1;
        return;
    }
    made = true;
}

Condition::~Condition()
{
    if (made)
        pthread_cond_destroy(&cond);
}

int Condition::wait(TimeVal* rel)
{
    ++count;
    int err;
    if (rel != nullptr) {
        timespec deadline = TimeVal::getCurTime() + *rel;
        err = pthread_cond_timedwait(&cond, mutex.get_mutex(), &deadline);
    } else {
        err = pthread_cond_wait(&cond, mutex.get_mutex());
    }
    --count;
    // This waiter took a wake-up sent, or left without one (a time-out):
    // either way one fewer is owed, and never more than the waiters left.
    if (woken > 0) --woken;
    if (woken > count) woken = count;
    if (err != 0) {
        errno = err;
        return rc = -1;
    }
    return rc = 0;
}

bool Condition::wakeOneNeeded()
{
    if (woken >= count) return false;
    ++woken;
    return true;
}

bool Condition::wakeAllNeeded()
{
    if (woken >= count) return false;
    woken = count;
    return true;
}

int Condition::signal()
{
    // Leaves `rc` alone: a waker need not hold the mutex.
    int err = pthread_cond_signal(&cond);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int Condition::broadcast()
{
    // Leaves `rc` alone: a waker need not hold the mutex.
    int err = pthread_cond_broadcast(&cond);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int Condition::remove()
{
    if (!made) {
        errno = EINVAL;
        return rc = -1;
    }
    int err = pthread_cond_destroy(&cond);
    if (err != 0) {
        errno = err;
        return rc = -1;
    }
    made = false;
    return rc = 0;
}
