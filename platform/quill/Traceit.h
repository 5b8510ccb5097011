#ifndef TRACEIT_H
#define TRACEIT_H

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "HwWire.h"
#include "trace_rec.h"

// The trace client: each Trace call fills one trace_rec_t and sends it to
// scribed on this host (127.0.0.1, lumo::scribedPort()).
//
// Trace never blocks and never fails its caller in a way it must handle.
// The connection is made on the first call and kept; while scribed cannot
// be reached, records are dropped and a new connection is tried at most
// once per `retryInterval`. Sending is non-blocking: a record that does not
// fit into the socket buffer is dropped whole. Should the kernel take only
// part of a record, the rest is sent before anything else, so the stream
// never carries half a record followed by another one.
//
// One object may be shared by any number of threads.
class Traceit {
public:
    static constexpr int TRACE_SERVER_PORT = 9318;

    explicit Traceit(std::chrono::milliseconds retryInterval = std::chrono::seconds(1));
    ~Traceit();
    Traceit(const Traceit&) = delete;
    Traceit& operator=(const Traceit&) = delete;

    // Texts are cut to their field sizes (always NUL-terminated), data to
    // 2048 bytes (a negative length counts as 0). `format` and its values
    // are formatted like printf into the 128-byte message field; pass
    // already formatted text as Trace(..., "%s", text). `loc` travels as its
    // 32-bit word. Returns 0 when the record went out, -1 when it was
    // dropped; callers may ignore it.
    int Trace(TraceLevel level, TraceType type, const char* entity, loc_id_t loc, int port,
              const char* appl, const char* file, const char* version, int line,
              const char* host, uint64_t tod, const timeval& appl_ts, uint64_t bpa_ts,
              const void* data, int data_len, const char* format, ...)
        __attribute__((format(printf, 17, 18)));

private:
    bool connected();
    bool flushPending();
    void dropConnection();

    std::mutex lock;
    int fd = -1;
    bool connecting = false;
    std::chrono::milliseconds retryInterval;
    std::chrono::steady_clock::time_point lastAttempt{};
    bool attempted = false;
    // Unsent tail of the last record the kernel took only in part.
    unsigned char pending[sizeof(trace_rec_t)];
    size_t pendingOff = 0, pendingLen = 0;
};

#endif
