#ifndef XFER_PEER_H
#define XFER_PEER_H

// A scripted hardware server for the transport tests: listens on a free
// port, takes one connection, reads every packet the daemon writes and
// answers it through `onPacket`; the test can also push raw bytes (events,
// broken headers) and close the connection. Everything it read is kept.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "HwWire.h"

struct PeerPacket {
    HW_HDR hdr;
    std::vector<uint8_t> payload;
};

// Bytes of one packet: the header (length taken from the payload) and the
// payload.
inline std::vector<uint8_t> packetBytes(HW_HDR h, const std::vector<uint8_t>& payload) {
    h.length = static_cast<uint16_t>(payload.size());
    std::vector<uint8_t> out(HW_HDR::SIZE + payload.size());
    h.encode(out.data());
    std::copy(payload.begin(), payload.end(), out.begin() + HW_HDR::SIZE);
    return out;
}

// The reply header a hardware server gives to request `req`: the same
// class, minor + 1, the correlator echoed.
inline HW_HDR replyHeader(const HW_HDR& req) {
    HW_HDR h = req;
    h.minor = static_cast<uint8_t>(req.minor + 1);
    return h;
}

class XferPeer {
public:
    using Handler = std::function<std::vector<uint8_t>(const PeerPacket&)>;

    XferPeer() {
        lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = 0;
        ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        portNo = ntohs(a.sin_port);
        ::listen(lfd, 4);
    }
    ~XferPeer() {
        stop = true;
        if (worker.joinable()) worker.join();
        if (cfd >= 0) ::close(cfd);
        ::close(lfd);
    }

    int port() const { return portNo; }

    // Starts serving; `h` returns the bytes to write for each packet read.
    void serve(Handler h) {
        handler = std::move(h);
        worker = std::thread([this] { run(); });
    }

    void send(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> g(wlock);
        if (cfd >= 0) writeAll(bytes);
        else pendingOut.insert(pendingOut.end(), bytes.begin(), bytes.end());
    }
    // Closes the connection (the daemon sees end of stream).
    // A hang-up asked for before the daemon's connection was accepted
    // happens right after the accept, so a loaded machine cannot lose it.
    void hangUp() {
        std::lock_guard<std::mutex> g(wlock);
        if (cfd >= 0) ::shutdown(cfd, SHUT_RDWR);
        else hangUpPending = true;
    }

    std::vector<PeerPacket> received() {
        std::lock_guard<std::mutex> g(rlock);
        return got;
    }
    size_t count() {
        std::lock_guard<std::mutex> g(rlock);
        return got.size();
    }
    bool closedByDaemon() const { return peerClosed; }

private:
    void writeAll(const std::vector<uint8_t>& b) {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(cfd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    bool readAll(uint8_t* p, size_t len) {
        size_t off = 0;
        while (off < len) {
            pollfd pf{cfd, POLLIN, 0};
            int r = ::poll(&pf, 1, 50);
            if (stop) return false;
            if (r <= 0) continue;
            ssize_t n = ::recv(cfd, p + off, len - off, 0);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    void run() {
        while (!stop) {
            pollfd pf{lfd, POLLIN, 0};
            if (::poll(&pf, 1, 50) > 0) break;
        }
        if (stop) return;
        int fd = ::accept(lfd, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> g(wlock);
            cfd = fd;
            if (!pendingOut.empty()) writeAll(pendingOut);
            pendingOut.clear();
            if (hangUpPending) ::shutdown(cfd, SHUT_RDWR);
        }
        for (;;) {
            uint8_t raw[HW_HDR::SIZE];
            if (!readAll(raw, sizeof raw)) break;
            PeerPacket p;
            p.hdr.decode(raw);
            p.payload.resize(p.hdr.length);
            if (p.hdr.length && !readAll(p.payload.data(), p.hdr.length)) break;
            {
                std::lock_guard<std::mutex> g(rlock);
                got.push_back(p);
            }
            std::vector<uint8_t> out = handler ? handler(p) : std::vector<uint8_t>{};
            if (!out.empty()) {
                std::lock_guard<std::mutex> g(wlock);
                writeAll(out);
            }
        }
        peerClosed = !stop;
    }

    int lfd = -1;
    int cfd = -1;
    int portNo = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> peerClosed{false};
    Handler handler;
    std::thread worker;
    std::mutex wlock, rlock;
    std::vector<uint8_t> pendingOut;
    bool hangUpPending = false;   // under wlock
    std::vector<PeerPacket> got;
};

#endif
