/*
 * Builds a fixed-size trace record on the caller's stack and then, under one mutex, pushes it into
 * a non-blocking loopback TCP socket. Trace first asks connected() for a usable socket and then
 * flushPending() to empty the tail of an earlier record; only when both succeed does the new
 * record touch the stream. The descriptor, the connecting flag and the pending tail belong
 * together, and dropConnection() resets them as one. These helpers take no lock themselves, so
 * they must be called with it held.
 */
#include "Traceit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "LumoPath.h"

namespace {

// Needs a size of at least 1, since size - 1 would wrap for 0. A 24-byte field takes at most 23
// characters and then the NUL; a null source gives an empty text.
void boundedCopy(char* dst, size_t size, const char* src)
{
    if (src == nullptr) src = "";
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

Traceit::Traceit(std::chrono::milliseconds retry) : retryInterval(retry) {}

Traceit::~Traceit()
{
    if (fd >= 0) ::close(fd);
}

// Leaves lastAttempt alone, so the retry interval runs from the start of the last attempt, not
// from the loss.
void Traceit::dropConnection()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    connecting = false;
    // The tail belongs to the old stream; sent on a new connection it would shift the records
    // after it.
    pendingOff = pendingLen = 0;
}

// True when a connection is up. Makes at most one non-blocking attempt per
// retry interval; an attempt still in progress is looked at without waiting.
bool Traceit::connected()
{
    if (fd >= 0 && !connecting) return true;
    if (fd >= 0) {
        pollfd p{fd, POLLOUT, 0};
        // Zero means the handshake is still running. Readiness alone does not prove success, so
        // SO_ERROR is read for the outcome.
        if (::poll(&p, 1, 0) == 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            dropConnection();
            return false;
        }
        connecting = false;
        return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (attempted && now - lastAttempt < retryInterval) return false;
    attempted = true;
    lastAttempt = now;

    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(lumo::scribedPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno == EINPROGRESS) {
        connecting = true;
        return connected();
    }
    dropConnection();
    return false;
}

// Sends what is left of a partly sent record; true when nothing is left.
bool Traceit::flushPending()
{
    while (pendingLen > 0) {
        ssize_t n = ::send(fd, pending + pendingOff, pendingLen, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            pendingOff += size_t(n);
            pendingLen -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else {
            dropConnection();
            return false;
        }
    }
    return true;
}

int Traceit::Trace(TraceLevel level, TraceType type, const char* entity, loc_id_t loc, int port,
                   const char* appl, const char* file, const char* version, int line,
                   const char* host, uint64_t tod, const timeval& appl_ts, uint64_t bpa_ts,
                   const void* data, int data_len, const char* format, ...)
{
    trace_rec_t rec;
    // Clears padding and unused field bytes too, since the whole struct is sent as raw memory.
    std::memset(&rec, 0, sizeof rec);
    rec.trace_type = uint8_t(type);
    boundedCopy(rec.file_version, sizeof rec.file_version, version);
    rec.detail_level = uint32_t(level);
    boundedCopy(rec.entity_id, sizeof rec.entity_id, entity);
    rec.location_id = loc.word();
    boundedCopy(rec.file_name, sizeof rec.file_name, file);
    boundedCopy(rec.appl_name, sizeof rec.appl_name, appl);
    rec.line_number = uint32_t(line);
    boundedCopy(rec.hostname, sizeof rec.hostname, host);
    rec.TOD = tod;
    rec.appl_ts.tv_sec = int32_t(appl_ts.tv_sec);
    rec.appl_ts.tv_usec = int32_t(appl_ts.tv_usec);
    rec.BPA_ts = bpa_ts;
    size_t n = 0;
    // The sign is tested before the cast, which would turn -5 into a huge size.
    if (data != nullptr && data_len > 0)
        n = size_t(data_len) < sizeof rec.data ? size_t(data_len) : sizeof rec.data;
    if (n > 0) std::memcpy(rec.data, data, n);
    rec.data_len = uint32_t(n);
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(rec.trace_msg, sizeof rec.trace_msg, format, ap);
        va_end(ap);
    }
    rec.port_number = uint8_t(port);

    std::lock_guard<std::mutex> g(lock);
    if (!connected() || !flushPending()) return -1;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&rec);
    size_t sent = 0;
    for (;;) {
        ssize_t r = ::send(fd, bytes + sent, sizeof rec - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r > 0) {
            sent += size_t(r);
            if (sent == sizeof rec) return 0;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            dropConnection();
            return -1;
        }
    }
    if (sent == 0) return -1;  // nothing of it is on the stream: dropped whole
    // The kernel took a part: keep the tail so the stream stays aligned.
    pendingOff = 0;
    // With 1000 of 2504 bytes taken, 1504 are kept. No older tail is overwritten, because
    // flushPending() has just emptied it.
    pendingLen = sizeof rec - sent;
    std::memcpy(pending, bytes + sent, pendingLen);
    // Counts as sent although the tail is still held here; it is lost if the connection drops
    // first.
    return 0;
}
