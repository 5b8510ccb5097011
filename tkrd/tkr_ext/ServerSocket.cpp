/*
 * Opens and closes the server's listening TCP socket; openSocket closes the descriptor again when
 * binding or listening fails, so fd is -1 whenever there is nothing for the destructor to close.
 */
#include "ServerSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ExtTrace.h"

std::chrono::milliseconds ServerSocket::bindRetryDelay = std::chrono::seconds(10);

ServerSocket::ServerSocket() { std::memset(&addr, 0, sizeof addr); }

ServerSocket::~ServerSocket()
{
    if (fd != -1) closeSocket();
}

int ServerSocket::openSocket(int port)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        EXT_TRACE("%s Failed during socket() errno = %d", errno);
        fd = -1;
        return -1;
    }
    int one = 1;
    // A failure here is only traced, since the option just lets the port be bound again soon after
    // a restart; bind still decides.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        EXT_TRACE("%s Failed during setsockopt() errno = %d", errno);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    int attempt = 1;
    while (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        EXT_TRACE("%s Failed during bind() errno = %d, retry 5 times", errno);
        // The attempt is counted after it has failed, so the sixth failure returns without a wait:
        // six binds with five waits between them, 50 seconds in all at the default delay.
        if (attempt++ == BIND_ATTEMPTS) {
            ::close(fd);
            fd = -1;
            return -1;
        }
        std::this_thread::sleep_for(bindRetryDelay);
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || listen(fd, 20) != 0) {
        EXT_TRACE("%s Failed to set up the listen socket errno = %d", errno);
        ::close(fd);
        fd = -1;
        return -1;
    }
    EXT_TRACE("%s serverSocket opened port = %d, fd = %d", port, fd);
    return fd;
}

void ServerSocket::closeSocket()
{
    if (shutdown(fd, SHUT_RDWR) != 0) EXT_TRACE("%s shutdown() failed errno = %d", errno);
    if (::close(fd) != 0) EXT_TRACE("%s close() failed errno = %d", errno);
    fd = -1;
}
