#ifndef EXTCLIENTRIG_H
#define EXTCLIENTRIG_H

// A raw client of the external command server, for the server's tests and
// the system tests: whole frames or single bytes, from any loopback address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ExtProto.h"
#include "TestSupport.h"

namespace extrig {

// One connection to the server, from 127.0.0.1 or another loopback address.
class Client {
public:
    explicit Client(int port, const char* from = nullptr)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (from != nullptr) {
            sockaddr_in s{};
            s.sin_family = AF_INET;
            inet_pton(AF_INET, from, &s.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The listener may still be coming up.
        connected = lumotest::waitFor(
            [&] { return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; });
    }
    ~Client() { ::close(fd); }

    static std::vector<uint8_t> request(uint8_t type, uint16_t length = 0, uint8_t id = 0)
    {
        XFER_MSG x;
        x.clear();
        x.hw.msgtype = type;
        x.hw.length = length;
        x.hw.id = id;
        std::vector<uint8_t> b(extproto::HEAD_SIZE + length, 0);
        x.encodeHead(b.data());
        return b;
    }
    bool send(const std::vector<uint8_t>& b)
    {
        return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }
    // Exactly n bytes within `ms`, else what came (shorter).
    std::vector<uint8_t> read(size_t n, int ms = 10000)
    {
        std::vector<uint8_t> b;
        uint8_t buf[4096];
        while (b.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) break;
            ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - b.size()));
            if (k <= 0) {
                closedByPeer = k == 0 || errno == ECONNRESET;
                break;
            }
            b.insert(b.end(), buf, buf + k);
        }
        return b;
    }
    // A reply head, decoded; false when 70 bytes did not come.
    bool head(XFER_HEAD& h, int ms = 10000)
    {
        std::vector<uint8_t> b = read(extproto::HEAD_SIZE, ms);
        if (b.size() != extproto::HEAD_SIZE) return false;
        h.decodeHead(b.data());
        return true;
    }

    int fd = -1;
    bool connected = false;
    bool closedByPeer = false;
};

}  // namespace extrig

#endif
