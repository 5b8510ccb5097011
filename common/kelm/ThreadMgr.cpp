/*
 * Keeps a list of the ids of threads started through it, so that they can be signalled, counted or
 * ended later. Each operation holds the manager's lock while it uses the list, and calls Thread
 * for the actual work. Ids leave the list through exit, kill or kill_all; a thread whose start
 * function simply returns stays listed.
 */
#include "ThreadMgr.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "KelmLog.h"
#include "Thread.h"

ThreadMgr* ThreadMgr::my_thd_mngr = nullptr;

namespace {

// Separate from the manager's own lock, which does not exist until the singleton has been
// constructed.
std::mutex instanceLock;

std::string stamp() { return std::string(" [") + ThreadMgrtimeStamp() + "]"; }

// Holds the manager's own lock for one operation.
class Hold {
public:
    // The mutex is not recursive: a method holding it must not call another that takes it, which
    // is why spawn_n uses Thread::spawn directly.
    explicit Hold(pthread_mutex_t& m) : mu(m) { pthread_mutex_lock(&mu); }
    ~Hold() { pthread_mutex_unlock(&mu); }

private:
    pthread_mutex_t& mu;
};

}  // namespace

ThreadMgr* ThreadMgr::instance()
{
    std::lock_guard<std::mutex> hold(instanceLock);
    if (my_thd_mngr == nullptr) {
        // Lives until exit, like the threads it records.
        my_thd_mngr = new ThreadMgr;
        char addr[32];
        snprintf(addr, sizeof addr, "%lx", reinterpret_cast<unsigned long>(my_thd_mngr));
        kelmRecord(std::string("\nThreadMgr::instance - allocate ThreadMgr = ") + addr + "\n" +
                   stamp());
    }
    return my_thd_mngr;
}

ThreadMgr::ThreadMgr() {}

ThreadMgr::~ThreadMgr()
{
    for (pthread_t t : mythreads)
        pthread_cancel(t);
    pthread_mutex_destroy(&lock);
}

int ThreadMgr::spawn(void* (*func)(void*), void* args, long flags, unsigned long* tid)
{
    if (tid != nullptr)
        kelmRecord("");
    unsigned long local = 0;
    unsigned long* into = tid != nullptr ? tid : &local;
    // Held across both creation and recording, so a new thread that calls exit() at once waits
    // until its id is listed instead of finding itself unknown.
    Hold h(lock);
    int rc = Thread::spawn(func, args, flags, into);
    if (rc == 0)
        mythreads.push_back(static_cast<pthread_t>(*into));
    return rc;
}

int ThreadMgr::spawn_n(int n, void* (*func)(void*), void* args, long flags)
{
    kelmRecord("");
    int rc = 0;
    Hold h(lock);
    // A failed spawn does not stop the loop: if the second of three fails and the third succeeds,
    // the result is 0 with two ids recorded.
    for (int i = 0; i < n; ++i) {
        unsigned long id = 0;
        rc = Thread::spawn(func, args, flags, &id);
        if (rc == 0)
            mythreads.push_back(static_cast<pthread_t>(id));
    }
    return rc;
}

void ThreadMgr::exit(void* status)
{
    pthread_t me = pthread_self();
    bool found = false;
    {
        // The inner block releases the lock before pthread_exit, which does not return.
        Hold h(lock);
        for (auto i = mythreads.begin(); i != mythreads.end(); ++i) {
            if (pthread_equal(*i, me)) {
                mythreads.erase(i);
                found = true;
                break;
            }
        }
    }
    if (!found)
        return;
    char text[32];
    snprintf(text, sizeof text, "%p", status);
    kelmRecord(std::string("ThreadMgr::exit - status=") + text + stamp());
    pthread_exit(status);
}

int ThreadMgr::kill_all(int signum)
{
    Hold h(lock);
    int rc = 0;
    for (pthread_t t : mythreads) {
        unsigned long id = static_cast<unsigned long>(t);
        rc = Thread::kill(&id, signum);
    }
    // Ids are dropped even where the signal could not be sent.
    mythreads.clear();
    return rc;
}

int ThreadMgr::kill(int signum, unsigned long tid)
{
    Hold h(lock);
    for (auto i = mythreads.begin(); i != mythreads.end(); ++i) {
        if (pthread_equal(*i, static_cast<pthread_t>(tid))) {
            // tid is a by-value copy, so it remains usable after its entry is erased.
            mythreads.erase(i);
            return Thread::kill(&tid, signum);
        }
    }
    return 0;
}

int ThreadMgr::print_all()
{
    Hold h(lock);
    kelmRecord("ThreadMgr::print_all - " + stamp());
    std::ostringstream ids;
    for (pthread_t t : mythreads)
        ids << ' ' << static_cast<unsigned long>(t);
    kelmRecord(ids.str());
    return static_cast<int>(mythreads.size());
}
