#ifndef THREAD_H
#define THREAD_H

#include <pthread.h>
#include <signal.h>

// Spawn flags.
enum : long {
    THR_SCOPE_SYSTEM = 1,  // system contention scope (else process scope)
    THR_DETACHED = 8,      // detached (else joinable)
};

// Static wrappers over POSIX threads. Thread ids are pthread_t values held
// in an unsigned long. Results: 0, or -1 with errno (cancel: the POSIX
// result itself). A new thread inherits the spawning thread's signal mask.
class Thread {
public:
    static int spawn(void* (*func)(void*), void* arg, long flags, unsigned long* tid);
    static int join(unsigned long* tid, void** status);
    static int detach(unsigned long* tid);
    static int kill(unsigned long* tid, int signum);
    static unsigned long self();
    static int cancel(unsigned long tid);
    [[noreturn]] static void exit(void* status);
    static int sigsetmask(int how, const sigset_t* set, sigset_t* oset);
};

#endif
