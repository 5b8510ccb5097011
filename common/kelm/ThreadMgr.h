#ifndef THREADMGR_H
#define THREADMGR_H

#include <pthread.h>

#include <vector>

// Spawns threads through Thread::spawn and records their ids. The singleton
// is made on first use (thread-safe) and lives until exit; its record is
// guarded by a lock of its own, so threads may spawn concurrently.
class ThreadMgr {
public:
    static ThreadMgr* instance();
    ThreadMgr();
    // Requests cancellation of every recorded thread.
    ~ThreadMgr();
    ThreadMgr(const ThreadMgr&) = delete;
    ThreadMgr& operator=(const ThreadMgr&) = delete;

    // `tid` may be null. The spawn result.
    int spawn(void* (*func)(void*), void* args, long flags, unsigned long* tid = nullptr);
    // n threads one after the other; the last spawn's result.
    int spawn_n(int n, void* (*func)(void*), void* args, long flags);
    // Ends the calling thread when it is recorded (forgetting it); else returns.
    void exit(void* status);
    // Signals every recorded thread and forgets them all; the last result.
    int kill_all(int signum);
    // Signals and forgets `tid` when recorded; else 0 and nothing is sent.
    int kill(int signum, unsigned long tid);
    // Logs the recorded ids; their number.
    int print_all();

    std::vector<pthread_t> mythreads;
    static ThreadMgr* my_thd_mngr;

private:
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

#endif
