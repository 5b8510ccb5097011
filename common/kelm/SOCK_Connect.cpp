#include "SOCK_Connect.h"

#include <netinet/in.h>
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
    do {
        rc = ::connect(sock, addr.get_addr(), addr.get_size());
    } while (rc < 0 && errno == EINTR);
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
