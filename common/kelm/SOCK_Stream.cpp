/*
 * Moves whole buffers over an already connected socket, looping over send and recv until every
 * byte is through or the call fails. send_n goes straight to sendx; recv_n hands over to
 * recv_block when given a timeout and runs its own untimed loop otherwise. On a non-blocking
 * descriptor the loops wait in poll instead of spinning. Where a failure is logged, errno is set
 * again afterwards, since logging may overwrite it. Nothing is buffered between calls, so after a
 * failed receive the caller cannot tell how many bytes were already taken from the stream.
 */
#include "SOCK_Stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "KelmLog.h"
#include "TimeVal.h"

namespace {

std::string stamp() { return SockStreamTimeStamp(); }

// Waits until `fd` is ready for `events`; timeout in ms, -1 for no limit.
int waitFor(int fd, short events, int ms)
{
    // poll reports POLLERR and POLLHUP even when they are not requested, so a broken connection
    // also ends the wait, and the send or recv that follows returns the actual error.
    pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    return ::poll(&p, 1, ms);
}

}  // namespace

int SOCK_Stream::send_n(void* buf, unsigned int len, TimeVal*, int flags)
{
    return sendx(buf, len, flags);
}

int SOCK_Stream::sendx(void* buf, unsigned int len, int flags)
{
    kelmRecord("\nSOCK_Stream::sendx - length_of_packet = " + std::to_string(len) + "\t\t[" +
               stamp() + "]");
    const char* p = static_cast<const char*>(buf);
    unsigned int left = len;
    // With len 0 the loop is skipped and the result is 0 without touching the socket.
    while (left > 0) {
        // MSG_NOSIGNAL: a closed peer is reported as a failed send, not by
        // SIGPIPE ending the daemon.
        ssize_t n = ::send(sock, p, left, flags | MSG_NOSIGNAL);
        if (n < 0) {
            // An interrupted or full send goes on where it stopped: the peer
            // must never get a partial packet from us.
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitFor(sock, POLLOUT, -1) < 0 && errno != EINTR)
                    return -1;
                continue;
            }
            int err = errno;
            kelmRecord("\n___SOCK_Stream::sendx - ERROR in sending packet errno= " +
                       std::to_string(err) + "___" + "\t\t[" + stamp() + "]");
            errno = err;
            return -1;
        }
        if (n == 0) {
            // No progress on a non-empty send: a failed send, not a success.
            kelmRecord("\n___SOCK_Stream::sendx - ERROR in sending packet errno= " +
                       std::to_string(EIO) + "___" + "\t\t[" + stamp() + "]");
            errno = EIO;
            return -1;
        }
        // The kernel may take only part of the data: of 1000 bytes it accepts 600, p moves on by
        // 600 and the next send offers the remaining 400.
        p += n;
        left -= static_cast<unsigned int>(n);
    }
    return static_cast<int>(len);
}

int SOCK_Stream::recv_n(void* buf, unsigned int len, TimeVal* timeout, int flags)
{
    if (timeout != nullptr) {
        int rc = recv_block(buf, len, timeout, flags);
        int err = errno;
        kelmRecord("\tSOCK_Stream::recv_n timed bytes recieved = " + std::to_string(rc) + "\t[" +
                   stamp() + "]");
        errno = err;
        return rc;
    }
    char* p = static_cast<char*>(buf);
    unsigned int got = 0;
    while (got < len) {
        ssize_t n = ::recv(sock, p + got, len - got, flags);
        if (n > 0) {
            kelmRecord("\tSOCK_Stream::recv_n untimed bytes recieved = " + std::to_string(n) +
                       "\t[" + stamp() + "]");
            got += static_cast<unsigned int>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An interrupted recv is retried at once; only an empty non-blocking socket waits. The
            // wait's result is not needed, because recv runs again either way and reports any
            // error itself.
            if (errno != EINTR)
                waitFor(sock, POLLIN, -1);
            continue;
        }
        int err = errno;
        if (n == 0)
            kelmRecord("\t___SOCK_Stream::recv_n - socket closed - ERROR: " + std::to_string(err) +
                       "___" + "\t[" + stamp() + "]");
        else
            kelmRecord("\t___SOCK_Stream::recv_n error with data - ERROR: " +
                       std::to_string(err) + "___" + "\t[" + stamp() + "]");
        errno = err;
        return -1;
    }
    return static_cast<int>(len);
}

int SOCK_Stream::recv_block(void* buf, unsigned int len, TimeVal* timeout, int flags)
{
    // poll rather than select: the descriptor may lie above FD_SETSIZE.
    int ms = -1;
    // A null or zero timeout leaves ms at -1, which poll takes as no limit.
    if (timeout != nullptr && (timeout->sec() != 0 || timeout->usec() != 0)) {
        // Microseconds are rounded up, so a short timeout does not become a zero wait: 0 s 1 us
        // gives 1 ms, and 2 s 500 us gives 2001 ms.
        long long total = static_cast<long long>(timeout->sec()) * 1000 + (timeout->usec() + 999) / 1000;
        // poll takes an int, so long waits are capped at its maximum; a negative total becomes 0,
        // a single check without waiting.
        ms = total < 0 ? 0 : total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
    }
    int ready = waitFor(sock, POLLIN, ms);
    if (ready == 0) {
        errno = ETIME;
        kelmRecord("___SOCK_Stream::recv_block - socket timeout - ERROR: " + std::to_string(errno) +
                   "___" + " [" + stamp() + "]");
        errno = ETIME;
        return -1;
    }
    if (ready < 0)
        return -1;
    char* p = static_cast<char*>(buf);
    unsigned int got = 0;
    // From here on waits have no limit, so a peer that stalls halfway through the buffer holds the
    // caller.
    while (got < len) {
        ssize_t n = ::recv(sock, p + got, len - got, flags);
        if (n > 0) {
            got += static_cast<unsigned int>(n);
            continue;
        }
        if (n == 0) {
            // recv returning 0 sets no errno, so the closed connection gets a code of its own
            // here.
            errno = ECONNRESET;
            kelmRecord("___SOCK_Stream::recv_block - socket closed - ERROR: " +
                       std::to_string(errno) + "___" + " [" + stamp() + "]");
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (errno != EINTR)
                waitFor(sock, POLLIN, -1);
            continue;
        }
        int err = errno;
        kelmRecord("___SOCK_Stream::recv_block - ERROR: " + std::to_string(err) + "___" + " [" +
                   stamp() + "]");
        errno = err;
        return -1;
    }
    return static_cast<int>(len);
}
