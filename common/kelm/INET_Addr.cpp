/*
 * Resolves a host name to an IPv4 address and stores it with the port, ready for a connect. The
 * constructor reports no error; callers can only see the zeroed address.
 */
#include "INET_Addr.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "KelmLog.h"

INET_Addr::INET_Addr(unsigned short port, const char* hostname)
{
    std::memset(&sock_addr, 0, sizeof sock_addr);
    kelmRecord(std::string("\n") + "INET_Addr::INET_Addr(short unsigned int, char*)" +
               "port = " + std::to_string(port) + " hostname = " + (hostname ? hostname : ""));
    if (hostname == nullptr)
        return;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostname, nullptr, &hints, &found) != 0 || found == nullptr)
        return;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            // Family and port are set only once an address is found; the first IPv4 result wins.
            sock_addr.sin_family = AF_INET;
            // Network byte order: 8877 (0x22AD) is stored as bytes 22 AD.
            sock_addr.sin_port = htons(port);
            sock_addr.sin_addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
            break;
        }
    }
    freeaddrinfo(found);
}
