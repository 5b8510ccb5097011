#ifndef LOGFLUSHER_H
#define LOGFLUSHER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Writes a log's buffered records out from a thread of its own, within
// `delay` of the first record that asked for it, so that the threads that
// write records never wait on the file.
//
// `flush` writes the log's buffer under the log's own lock. It is called from
// the flusher thread only, never while the flusher's own lock is held, so a
// writer may call poke() while it holds the log's lock.
//
// Until start() (and after stop()) poke() returns false and the writer
// flushes itself. Start it only in the process that will write: threads do
// not survive a fork.
class LogFlusher {
public:
    using FlushFn = void (*)();

    LogFlusher(FlushFn flush, std::chrono::milliseconds delay);
    ~LogFlusher();   // stop()
    LogFlusher(const LogFlusher&) = delete;
    LogFlusher& operator=(const LogFlusher&) = delete;

    void start();
    // Ends the thread after a last flush; the caller flushes whatever is
    // written after it.
    void stop();
    bool running() const { return active.load(std::memory_order_acquire); }
    // Records wait in the buffer. True when the flusher will write them.
    bool poke();

private:
    void run();

    FlushFn flushFn;
    std::chrono::milliseconds delay;
    std::atomic<bool> active{false};
    std::atomic<bool> pending{false};
    bool stopping = false;   // under m
    std::mutex m;
    std::condition_variable cv;
    std::thread worker;
};

#endif
