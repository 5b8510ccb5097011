#ifndef INET_ADDR_H
#define INET_ADDR_H

#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 socket address. When the host name does not resolve, the whole
// address stays zero (family included), so a connect to it fails.
class INET_Addr {
public:
    INET_Addr(unsigned short port, const char* hostname);

    sockaddr* get_addr() { return reinterpret_cast<sockaddr*>(&sock_addr); }
    socklen_t get_size() const { return sizeof sock_addr; }

    sockaddr_in sock_addr;
};

#endif
