#include "LogFlusher.h"

LogFlusher::LogFlusher(FlushFn flush, std::chrono::milliseconds wait)
    : flushFn(flush), delay(wait) {}

LogFlusher::~LogFlusher() { stop(); }

void LogFlusher::start()
{
    std::lock_guard<std::mutex> g(m);
    if (worker.joinable())
        return;
    stopping = false;
    worker = std::thread([this] { run(); });
    active.store(true, std::memory_order_release);
}

void LogFlusher::stop()
{
    {
        std::lock_guard<std::mutex> g(m);
        if (!worker.joinable())
            return;
        // From here on writers flush themselves again.
        active.store(false, std::memory_order_release);
        stopping = true;
    }
    cv.notify_one();
    worker.join();
}

bool LogFlusher::poke()
{
    if (!running())
        return false;
    // Only the first record after a flush wakes the thread; the lock makes
    // sure it is either waiting already or sees `pending` before it waits.
    // Read before the exchange: most records find it set already, and a
    // plain read keeps the writers from passing the line between them.
    if (pending.load(std::memory_order_acquire))
        return true;
    if (!pending.exchange(true, std::memory_order_acq_rel)) {
        { std::lock_guard<std::mutex> g(m); }
        cv.notify_one();
    }
    return true;
}

void LogFlusher::run()
{
    std::unique_lock<std::mutex> l(m);
    for (;;) {
        cv.wait(l, [this] { return stopping || pending.load(std::memory_order_acquire); });
        // The records of the next moments go out with this one.
        if (!stopping)
            cv.wait_for(l, delay, [this] { return stopping; });
        pending.store(false, std::memory_order_release);
        bool last = stopping;
        l.unlock();
        flushFn();
        l.lock();
        if (last)
            return;
    }
}
