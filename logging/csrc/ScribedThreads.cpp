// The writer and configuration threads of scribed.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Scribed.h"
#include "ScribedConfig.h"
#include "TraceMgr.h"

namespace {

// The pthread calls return their error number instead of setting errno, so rc itself goes to
// strerror; 0 prints nothing.
void report(int rc, const char* text)
{
    if (rc != 0) std::fprintf(stderr, "%s%d - %s\n", text, rc, std::strerror(rc));
}

}  // namespace

void* trace_writer_thr(void* arg)
{
    Scribed* scribed = static_cast<Scribed*>(arg);
    TraceMgr mgr(scribed->timings().flushPeriod);
    std::vector<trace_rec_t> batch;
    for (;;) {
        // Takes every record queued so far at once: fewer wake-ups and lock
        // round trips when senders are busy.
        report(pthread_mutex_lock(&Qready.mutex),
               "Error in acquiring lock on queue ready mutex, errno = ");
        while (Qready.nready == 0) pthread_cond_wait(&Qready.cond, &Qready.mutex);
        // enqueue() appends to eventq before it raises nready, so at least n records are there to
        // take. Setting the count to 0 under the lock also makes the next enqueue() see an idle
        // writer and signal.
        size_t n = size_t(Qready.nready);
        Qready.nready = 0;
        report(pthread_mutex_unlock(&Qready.mutex),
               "Error in releasing lock on queue ready mutex, errno = ");

        report(pthread_mutex_lock(&EventqMutex),
               "Error in acquiring lock on event queue, errno = ");
        batch.assign(eventq.begin(), eventq.begin() + long(n));
        eventq.erase(eventq.begin(), eventq.begin() + long(n));
        report(pthread_mutex_unlock(&EventqMutex),
               "Error in releasing lock on event queue, errno = ");

        // The values are copied so that the mutex is free again before any file output, and one
        // set applies to the whole batch.
        pthread_mutex_lock(&mutex);
        std::string appl = scribed->getFilteredAppl();
        int32_t level = scribed->getFilteredLevel();
        int32_t limit = scribed->getByteLimit();
        pthread_mutex_unlock(&mutex);
        // The flush thread checks no file size until this has been called, so turnover starts with
        // the first batch.
        mgr.setByteLimit(limit);

        for (const trace_rec_t& rec : batch)
            if (passesFilter(rec, appl, level)) mgr.writeTrace(rec);
    }
    return nullptr;
}

void* config_check_thr(void* arg)
{
    Scribed* scribed = static_cast<Scribed*>(arg);
    ConfigWatcher watcher;
    for (;;) {
        ScribedConfig cfg = watcher.pass();
        // The file was read before the lock is taken, so slow I/O does not hold up the writer.
        // Setting all three under one lock keeps it from seeing a mix of old and new values.
        pthread_mutex_lock(&mutex);
        scribed->setFilteredLevel(cfg.level);
        scribed->setFilteredAppl(cfg.appl);
        scribed->setByteLimit(cfg.byteLimit);
        pthread_mutex_unlock(&mutex);
        std::this_thread::sleep_for(scribed->timings().configPeriod);
    }
    return nullptr;
}
