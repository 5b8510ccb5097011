#ifndef SERVERSOCKET_H
#define SERVERSOCKET_H

#include <netinet/in.h>

#include <chrono>

// The listen socket of the external command server. Owns its descriptor:
// the destructor closes it.
class ServerSocket {
public:
    // A failed bind is tried again after this wait, six attempts in all.
    static std::chrono::milliseconds bindRetryDelay;
    static constexpr int BIND_ATTEMPTS = 6;

    ServerSocket();
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Non-blocking, SO_REUSEADDR, INADDR_ANY, backlog 20; the descriptor
    // or -1.
    int openSocket(int port);
    void closeSocket();
    int getFd() const { return fd; }

private:
    int fd = -1;
    sockaddr_in addr;
};

#endif
