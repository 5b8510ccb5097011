#ifndef TRACEMGR_H
#define TRACEMGR_H

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "trace_rec.h"

// One trace line for `rec`, newline included, appended to `out`; `now` is
// the writer's time of day at formatting.
void formatTraceLine(const trace_rec_t& rec, const timeval& now, std::string& out);

// The two header lines at the top of every trace file.
extern const char TRACE_HEADER[];

// Owner of "/var/lumo/log/tkrtrace.txt": appends lines, flushes every
// `flushPeriod` from its own thread and, once a byte limit is set, moves
// the file to ".old" when it has reached the limit (a file that cannot be
// moved is started afresh in place, reported once). Diagnostics go to
// standard error. writeTrace is for one thread (the writer); the flush
// thread shares the stream under `iomutex`.
class TraceMgr {
public:
    explicit TraceMgr(std::chrono::milliseconds flushPeriod = std::chrono::seconds(5));
    ~TraceMgr();
    TraceMgr(const TraceMgr&) = delete;
    TraceMgr& operator=(const TraceMgr&) = delete;

    void writeTrace(const trace_rec_t& rec);
    void setByteLimit(int32_t limit);
    // Both are called with iomutex held (the flush thread does so).
    int flushTrace();   // -1 when the stream is not good, else 0
    int checkLog();     // 0 nothing to do or moved, -1 on a failure

private:
    void openTraceFile();
    void printHeader();
    bool good() const { return outfile != nullptr && !std::ferror(outfile); }
    void watchForTimeout();

    // Set by the writer, read by the flush thread.
    std::atomic<bool> isByteLimitSet{false};
    std::string traceFile;
    std::string oldTraceFile;
    std::atomic<int32_t> byte_limit{0};
    std::FILE* outfile = nullptr;
    bool turnoverFailed = false;   // the last move to ".old" failed (reported)
    std::string line;   // reused buffer of writeTrace

    std::chrono::milliseconds flushPeriod;
    std::mutex stopLock;
    std::condition_variable stopCond;
    bool stopping = false;
    std::thread flusher;
};

#endif
