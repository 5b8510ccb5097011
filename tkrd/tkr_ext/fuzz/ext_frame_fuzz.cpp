// The external command server's frame reader on arbitrary bytes in any
// split: the first input byte seeds the piece sizes, the rest is the
// stream a client sends. Whatever the bytes, the reader must never store
// past its buffers, and the connection either goes on or is closed.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ExtServer.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TkrExt.h"

namespace {

void drainPeer(int fd)
{
    uint8_t buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // No waiting on the database flag here.
    ExtServer::dbRetryDelay = std::chrono::milliseconds(0);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    {
        TkrExt ext;
        ext.connection_list.emplace_back(unsigned(fds[0]));
        unsigned seed = data[0];
        size_t at = 1;
        bool open = true;
        while (open && at < size) {
            seed = seed * 1103515245u + 12345u;
            size_t piece = 1 + (seed >> 16) % 97;
            if (piece > size - at) piece = size - at;
            if (::write(fds[1], data + at, piece) != ssize_t(piece)) break;
            at += piece;
            // Level-triggered, as the server's poll: read while bytes wait.
            pollfd p{fds[0], POLLIN, 0};
            while (open && poll(&p, 1, 0) > 0)
                open = ext.readConnection(ext.connection_list.begin()) == 0;
            ext.ext_server.flushOut(ext.connection_list.front());
            drainPeer(fds[1]);
        }
        ext.connection_list.clear();
    }
    ::close(fds[0]);
    ::close(fds[1]);
    // Requests handed to other tasks stay on their queues; nobody takes them.
    for (int q = 0; q < 9; ++q) MSGtbl::msgtbl[q].DiscardAll();
    return 0;
}
