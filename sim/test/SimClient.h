/*
 * Lets a test run the simulator in its own process and talk to it over loopback TCP, checking the
 * answers byte by byte. SimThread starts the server, and its port numbers are then passed to the
 * clients. RawClient builds a header, encodes it with a payload, sends it, and cuts the reply out
 * of a buffer that its receiving methods share. Log lines pass from the server's thread to the
 * test's under a mutex. A failed exchange shows as an exception from RawClient::ask, an empty
 * result from recv, or a word such as "timeout" from ControlClient::cmd.
 */
#ifndef PALSIM_TEST_SIMCLIENT_H
#define PALSIM_TEST_SIMCLIENT_H

// Test helpers: palsim running in-process on a thread, a raw protocol
// client and a control-channel client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Fabric.h"
#include "HwWire.h"
#include "MsgTypes.h"
#include "PalSim.h"

namespace simtest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Throws on text that parseIp refuses, so a mistyped address stops the test instead of being sent
// as 0.
inline uint32_t ip(const char* text)
{
    uint32_t v = 0;
    if (!palsim::parseIp(text, v)) throw std::runtime_error("bad ip");
    return v;
}

// The caller owns the returned descriptor. On failure it is closed here, because no object holds
// it yet.
inline int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// palsim on its own thread for the life of the object.
class SimThread {
public:
    // `timing`: palsim's stamp of each request read and reply written
    // (called on palsim's thread).
    explicit SimThread(const std::string& fabricText, decltype(palsim::Options::timing) timing = nullptr)
    {
        palsim::Options o;
        // Port 0 lets the system pick a free one, so tests running side by side do not collide;
        // port() and controlPort() tell which.
        o.port = 0;
        o.controlPort = 0;
        o.timing = std::move(timing);
        // Captures `this`, so the object must stay where it was built; the mutex member already
        // rules out copying and moving.
        o.log = [this](const std::string& l) {
            std::lock_guard<std::mutex> g(logLock);
            lines.push_back(l);
        };
        sim = std::make_unique<palsim::PalSim>(palsim::Fabric::parse(fabricText), o);
        // Started before the thread exists, so a failure throws in the test's own thread and the
        // ports are known once the constructor returns.
        if (!sim->start()) throw std::runtime_error("palsim did not start");
        thread = std::thread([this] { sim->run(); });
    }
    ~SimThread()
    {
        // The stop must come first: join() waits for run() to return. Without the join, destroying
        // a running thread object would terminate the process.
        sim->stop();
        thread.join();
    }
    int port() const { return sim->port(); }
    int controlPort() const { return sim->controlPort(); }
    // Calls the simulator directly on the test's thread, without the control socket; ControlClient
    // goes through the socket.
    std::string cmd(const std::string& line) { return sim->command(line); }
    // Searches everything logged since the start, so a text from an earlier step of the test
    // matches too.
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> g(logLock);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    palsim::PalSim& server() { return *sim; }

private:
    std::unique_ptr<palsim::PalSim> sim;
    std::thread thread;
    std::mutex logLock;
    std::vector<std::string> lines;
};

inline bool waitForLog(SimThread& sim, const std::string& text, std::chrono::milliseconds limit = 3000ms)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Looks before checking the time, so a line already logged succeeds even with a limit of zero.
    while (!sim.logged(text)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A console or tool speaking the wire protocol.
class RawClient {
public:
    explicit RawClient(int port) : fd(connectTo(port)) {}
    ~RawClient()
    {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    uint32_t consoleIp = ip("10.0.0.1");
    uint32_t nextSeq = 1;

    void sendRaw(const Bytes& b)
    {
        size_t off = 0;
        while (off < b.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error that is thrown here, where SIGPIPE would end the test program.
            ssize_t w = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (w <= 0) throw std::runtime_error("send failed");
            off += size_t(w);
        }
    }
    static Bytes encode(const HW_HDR& h0, const Bytes& payload)
    {
        HW_HDR h = h0;
        // Overwrites whatever length the caller set, and holds 16 bits, so a payload may have at
        // most 65535 bytes. A packet with a deliberately wrong length has to go through sendRaw.
        h.length = uint16_t(payload.size());
        // Sized once: growing a 30-byte vector by insert trips a false
        // -Warray-bounds in optimised builds.
        Bytes b(HW_HDR::SIZE + payload.size());
        h.encode(b.data());
        std::copy(payload.begin(), payload.end(), b.begin() + HW_HDR::SIZE);
        return b;
    }
    // A header as the daemon fills it: own address, next sequence number.
    HW_HDR header(uint8_t major, uint8_t minor, uint32_t vport, uint8_t cage, uint8_t msgtype)
    {
        HW_HDR h;
        h.major = major;
        h.minor = minor;
        h.vport = vport;
        h.cageid = cage;
        // Each call uses up a number, even if the header is never sent.
        h.seqnum = nextSeq++;
        h.ip = consoleIp;
        h.msgtype = msgtype;
        h.id = 8;
        return h;
    }
    void send(const HW_HDR& h, const Bytes& payload) { sendRaw(encode(h, payload)); }

    // The next whole packet, or nothing within `limit`.
    std::optional<palsim::Packet> recv(std::chrono::milliseconds limit = 3000ms)
    {
        // One deadline covers the whole packet, so bytes that trickle in do not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The buffer is tried before the socket, because one read can bring several packets or
            // part of one. With a length of 12, SIZE + 12 bytes are cut off and anything behind
            // them waits for the next call.
            if (buf.size() >= HW_HDR::SIZE) {
                size_t len = HW_HDR::lengthOf(buf.data());
                if (buf.size() >= HW_HDR::SIZE + len) {
                    palsim::Packet p;
                    p.hdr.decode(buf.data());
                    p.payload.assign(buf.begin() + HW_HDR::SIZE, buf.begin() + long(HW_HDR::SIZE + len));
                    buf.erase(buf.begin(), buf.begin() + long(HW_HDR::SIZE + len));
                    return p;
                }
            }
            // Empty both on timeout and when the peer has closed; a partial packet stays buffered.
            if (!readSome(deadline)) return std::nullopt;
        }
    }
    // A request/reply exchange.
    palsim::Packet ask(const HW_HDR& h, const Bytes& payload)
    {
        send(h, payload);
        // Takes the next packet whatever it is, without comparing sequence numbers. Where an
        // asynchronous event may come before the reply, use send() and recv() separately.
        auto r = recv();
        if (!r) throw std::runtime_error("no reply");
        return *r;
    }
    // True when the peer closes the connection within `limit`.
    bool closedWithin(std::chrono::milliseconds limit = 3000ms)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Data arriving meanwhile is kept in the buffer and does not count against the close.
        while (readSome(deadline)) {}
        return eof;
    }
    bool silentFor(std::chrono::milliseconds quiet)
    {
        // A packet that does arrive is consumed and lost to later calls. A closed connection also
        // counts as silent.
        return !recv(quiet).has_value();
    }

    // Requests of the three pass-through families.
    palsim::Packet bpa(uint32_t vport, uint8_t msgtype, const Bytes& p)
    {
        return ask(header(HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, vport, HS_BPA_CAGEID, msgtype), p);
    }
    // DCA envelope: [0x71, 0, cage, 0, 0, major, minor, ring, mask, wordcnt,
    // regcnt, 0 x4, data].
    static Bytes dcaReq(uint8_t cage, uint8_t maj, uint8_t min, uint8_t ring = 0, uint8_t mask = 0,
                        uint8_t wordcnt = 0, uint8_t regcnt = 0, const Bytes& data = {})
    {
        // The counts go out as given and are not derived from `data`, so a test can make them
        // disagree.
        Bytes b{0x71, 0, cage, 0, 0, maj, min, ring, mask, wordcnt, regcnt, 0, 0, 0, 0};
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    palsim::Packet dca(uint32_t vport, uint8_t cage, uint8_t msgtype, const Bytes& p)
    {
        return ask(header(HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, vport, cage, msgtype), p);
    }
    static Bytes cspReq(uint8_t cmd, uint8_t res, uint8_t op, const Bytes& data = {})
    {
        // The data starts at byte 8: cspReq(1, 7, 0x52) gives 80 00 00 00 00 01 07 52.
        Bytes b{0x80, 0, 0, 0, 0, cmd, res, op};
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    palsim::Packet csp(uint32_t vport, uint8_t cage, uint8_t msgtype, const Bytes& p)
    {
        return ask(header(HS_CSP_PASS_THROUGH, CSP_REQUEST, vport, cage, msgtype), p);
    }
    palsim::Packet registerAs(uint32_t addr, int32_t sec = 100, int32_t usec = 5)
    {
        // Set before header() is called, so this request and the later ones carry the registered
        // address.
        consoleIp = addr;
        HsRegistration r;
        r.self.ip = addr;
        r.self.start.tv_sec = sec;
        r.self.start.tv_usec = usec;
        Bytes p(HsRegistration::SIZE);
        r.encode(p.data());
        return ask(header(HS_REGISTER, REG_MASK_REQUEST, 0, 0, HS_REGISTRATION), p);
    }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time from reaching poll(), which would take it as waiting forever.
        if (left.count() <= 0 || eof) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) return false;
        uint8_t tmp[8192];
        ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
        if (r <= 0) {
            // Set on an orderly close and on a receive error alike, and never cleared; a timeout
            // leaves it alone.
            eof = true;
            return false;
        }
        buf.insert(buf.end(), tmp, tmp + r);
        return true;
    }

    int fd;
    Bytes buf;
    bool eof = false;
};

// A line client of the control channel.
class ControlClient {
public:
    explicit ControlClient(int port) : fd(connectTo(port)) {}
    ~ControlClient() { close(fd); }
    std::string cmd(const std::string& line)
    {
        std::string l = line + "\n";
        if (::send(fd, l.data(), l.size(), MSG_NOSIGNAL) != ssize_t(l.size())) return "send failed";
        // Replies are matched to commands by order alone, and bytes past the newline are kept for
        // the next call.
        for (;;) {
            auto nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string r = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return r;
            }
            pollfd p{fd, POLLIN, 0};
            // The three seconds begin anew with each piece received, unlike RawClient's single
            // deadline.
            if (poll(&p, 1, 3000) <= 0) return "timeout";
            char tmp[4096];
            ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
            if (r <= 0) return "closed";
            buf.append(tmp, size_t(r));
        }
    }

private:
    int fd;
    std::string buf;
};

// None of these three checks the size: the caller must make sure that the bytes from `at` on
// exist.
inline uint32_t be32(const Bytes& b, size_t at) { return wire::get32be(b.data() + at); }
inline uint16_t be16(const Bytes& b, size_t at) { return wire::get16be(b.data() + at); }
inline uint32_t le32(const Bytes& b, size_t at) { return wire::get32le(b.data() + at); }

// The sample fabric sim/fabrics/two-frames.fab, read from the source tree.
inline std::string sampleFabric()
{
    // LUMO_SOURCE_DIR must be defined by the build as a string, which makes the path independent
    // of the directory the test runs in.
    std::string path = std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/two-frames.fab";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) throw std::runtime_error("cannot read " + path);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace simtest

#endif
