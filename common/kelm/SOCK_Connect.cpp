#include "SOCK_Connect.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "INET_Addr.h"
#include "KelmLog.h"
#include "SOCK_Stream.h"

namespace {

std::string stamp() { return std::string(" [") + SockConnTimeStamp() + "]"; }

}  // namespace

SOCK_Connect::SOCK_Connect() { kelmRecord(std::string("\n\t\t [") + SockConnTimeStamp() + "]"); }

int SOCK_Connect::connect(SOCK_Stream& stream, INET_Addr& addr, TimeVal*)
{
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        kelmRecord("\t___SOCK_Connect::connect - ERROR could not get socket___" + stamp());
        return -1;
    }
    int rc;
    if (addr.sock_addr.sin_family != AF_INET) {
        // An unresolved name leaves a zero address, and Linux takes a
        // connect to family 0 as a successful disconnect.
        errno = EADDRNOTAVAIL;
        rc = -1;
    } else {
        rc = ::connect(sock, addr.get_addr(), addr.get_size());
        if (rc < 0 && errno == EINTR) {
            // The connection goes on in the background; wait for its outcome
            // (connecting again would only give EALREADY).
            pollfd p = {sock, POLLOUT, 0};
            while ((rc = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
            }
            int err = 0;
            socklen_t len = sizeof err;
            if (rc > 0 && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                rc = 0;
            } else {
                errno = err != 0 ? err : errno;
                rc = -1;
            }
        }
    }
    if (rc < 0) {
        int err = errno;
        kelmRecord("\t___Sock_Connect::connect - ERROR could not connect___" + stamp());
        // Every failed attempt would otherwise keep a descriptor; the
        // start-up retries.
        ::close(sock);
        sock = -1;
        errno = err;
        return -1;
    }
    stream.set_handle(sock);
    kelmRecord(std::string("\n") + "int SOCK_Connect::connect(SOCK_Stream&, INET_Addr&, TimeVal*)");
    return 0;
}
