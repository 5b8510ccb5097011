/*
 * Wraps the pthread calls, converting ids between pthread_t and unsigned long and, except in
 * cancel, turning returned error numbers into -1 with errno. It keeps no record of the threads it
 * starts.
 */
#include "Thread.h"

#include <cerrno>
#include <string>

#include "KelmLog.h"

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "thread ids are kept in unsigned long");

namespace {

// pthread functions return the error number instead of setting errno, so it is stored here for
// callers that expect the -1 convention.
int fail(int err)
{
    errno = err;
    return -1;
}

}  // namespace

int Thread::spawn(void* (*func)(void*), void* arg, long flags, unsigned long* tid)
{
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
        return fail(err);
    // Flags are tested bit by bit: 8 alone gives a detached thread with process scope requested, 0
    // a joinable one.
    bool detached = (flags & THR_DETACHED) != 0;
    pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    // Linux has only system scope; asking for process scope fails there,
    // so a failure here leaves the default.
    pthread_attr_setscope(&attr, (flags & THR_SCOPE_SYSTEM) ? PTHREAD_SCOPE_SYSTEM
                                                           : PTHREAD_SCOPE_PROCESS);
    kelmRecord(std::string(detached ? "\nThread::spawn - flags DETACHED."
                                    : "\nThread::spawn - flags JOINABLE.") +
               " [" + ThreadtimeStamp() + "]");
    pthread_t id;
    err = pthread_create(&id, &attr, func, arg);
    // Destroying the attributes does not affect a thread already created from them.
    pthread_attr_destroy(&attr);
    if (err != 0)
        return fail(err);
    // The new thread may already be running before its id is stored here, so it should use self()
    // rather than read *tid.
    if (tid != nullptr)
        *tid = static_cast<unsigned long>(id);
    return 0;
}

int Thread::join(unsigned long* tid, void** status)
{
    int err = pthread_join(static_cast<pthread_t>(*tid), status);
    return err ? fail(err) : 0;
}

int Thread::detach(unsigned long* tid)
{
    int err = pthread_detach(static_cast<pthread_t>(*tid));
    return err ? fail(err) : 0;
}

int Thread::kill(unsigned long* tid, int signum)
{
    int err = pthread_kill(static_cast<pthread_t>(*tid), signum);
    return err ? fail(err) : 0;
}

unsigned long Thread::self()
{
    unsigned long id = static_cast<unsigned long>(pthread_self());
    kelmRecord("Thread::self - tid=" + std::to_string(id) + " [" + ThreadtimeStamp() + "]");
    return id;
}

int Thread::cancel(unsigned long tid) { return pthread_cancel(static_cast<pthread_t>(tid)); }

void Thread::exit(void* status) { pthread_exit(status); }

int Thread::sigsetmask(int how, const sigset_t* set, sigset_t* oset)
{
    int err = pthread_sigmask(how, set, oset);
    return err ? fail(err) : 0;
}
