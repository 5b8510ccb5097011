/*
 * Runs a poll-driven TCP server that plays the hardware server to consoles, with an optional
 * line-based control port beside it. Bytes read from a client collect in its input buffer,
 * readClient cuts them into packets, and handlePacket counts each one, applies a matching fault,
 * and otherwise lets answer pick a handler by key. Replies go through deliver, at once or from the
 * delayed list, into the connection's output buffer, which flush writes as the socket allows. The
 * loop holds the lock whenever it works on connections and gives it up while polling, which is
 * when command gets its turn. Sending can close a connection, so code that goes on afterwards
 * looks it up again by id.
 */
#include "PalSim.h"

#include "CecModel.h"
#include "FrameBpc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "LumoPath.h"
#include "SimInternal.h"

namespace palsim {

using Clock = std::chrono::steady_clock;

// A client can stop reading; past this much unsent data it is dropped
// rather than letting the simulator grow without bound.
constexpr size_t MAX_PENDING_OUT = 16u << 20;

namespace {

// Returns a non-blocking listening socket, or -1 with nothing left open. Port 0 lets the kernel
// choose, and boundPort receives the port really in use; it is not touched on failure.
int listenOn(uint32_t addr, int port, int& boundPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a restarted simulator bind its port again while connections of the previous run are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, 64) < 0) {
        close(fd);
        return -1;
    }
    // Read back from the socket, since for port 0 the number is known only after bind.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort = ntohs(a.sin_port);
    return fd;
}

}  // namespace

PalSim::PalSim(Fabric fabric, Options o) : fab(std::move(fabric)), opts(std::move(o))
{
    installHandlers();
}

// Closes whatever is open, including what a start that failed halfway left behind, so start needs
// no cleanup of its own. The loop must have ended before this runs.
PalSim::~PalSim()
{
    for (auto& [id, c] : conns)
        if (c->fd >= 0) close(c->fd);
    if (listenFd >= 0) close(listenFd);
    if (ctlFd >= 0) close(ctlFd);
    for (int fd : wakePipe)
        if (fd >= 0) close(fd);
}

// The order matters: a later handler for a key replaces an earlier one, so the generic replies go
// in first and act as a fallback for keys no model claims.
void PalSim::installHandlers()
{
    installGenericReplies(*this);
    installHsHandlers(*this);
    installBpaHandlers(*this);
    installDcaHandlers(*this);
    installCspHandlers(*this);
    installVpdHandlers(*this);
    installCecHandlers(*this);
    installPowerHandlers(*this);
    installScanHandlers(*this);
    installConsoleHandlers(*this);
    // Last: the frame model answers the vports it describes and leaves the
    // others to the handlers above.
    installFrameBpcHandlers(*this);
}

void PalSim::log(const std::string& text)
{
    if (opts.log) {
        opts.log(text);
    } else {
        std::fprintf(stderr, "palsim: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

// Opens the sockets and the wake pipe without serving anything yet; run does that. A negative
// opts.port takes the default from lumo::palundPort, and a negative controlPort means no control
// listener at all.
bool PalSim::start()
{
    int port = opts.port < 0 ? lumo::palundPort() : opts.port;
    // All addresses: consoles in other network namespaces reach it through
    // their own interface addresses.
    listenFd = listenOn(INADDR_ANY, port, listenPort);
    if (listenFd < 0) {
        log("cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno));
        return false;
    }
    if (opts.controlPort >= 0) {
        // Bound to loopback, unlike the client port, so control commands come from this host's own
        // network namespace.
        ctlFd = listenOn(INADDR_LOOPBACK, opts.controlPort, ctlPort);
        if (ctlFd < 0) {
            log("cannot listen on control port " + std::to_string(opts.controlPort) + ": " +
                std::strerror(errno));
            return false;
        }
    }
    // Both ends are non-blocking: run drains the pipe until read fails, and a writer must not hang
    // when the pipe is full, as one unread byte is enough to wake poll.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        log(std::string("pipe: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// Sets the flag before writing the byte. With no delayed answers poll waits without limit, so the
// flag alone would go unnoticed until some socket became active.
void PalSim::stop()
{
    stopping = true;
    if (wakePipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(wakePipe[1], &b, 1);
        (void)r;
    }
}

// Null means the connection has been closed. Holding an id and asking here is the way to keep
// track of a connection across calls that may close it.
PalSim::Conn* PalSim::conn(int id)
{
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second.get();
}

// Serves until stop is called and then returns 0; a poll failure other than an interrupting signal
// returns 1. Each pass rebuilds the poll set, because connections and their pending output change
// between passes.
int PalSim::run()
{
    while (!stopping) {
        std::vector<pollfd>& fds = pollSet;
        std::vector<int>& ids = pollIds;   // connection id per entry, 0 for listeners
        fds.clear();
        ids.clear();
        fds.push_back({wakePipe[0], POLLIN, 0});
        ids.push_back(0);
        // The ids -1 and -2 mark the client and the control listener, so the dispatch below knows
        // which kind of connection to accept.
        fds.push_back({listenFd, POLLIN, 0});
        ids.push_back(-1);
        if (ctlFd >= 0) {
            fds.push_back({ctlFd, POLLIN, 0});
            ids.push_back(-2);
        }
        int timeout = -1;
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto& [id, c] : conns) {
                short ev = POLLIN;
                // POLLOUT is asked for only while output waits; an idle socket is nearly always
                // writable and would make poll return at once, over and over.
                if (!c->out.empty()) ev |= POLLOUT;
                fds.push_back({c->fd, ev, 0});
                ids.push_back(id);
            }
            // Finds the wait until the earliest delayed answer. The cast drops fractions, so one
            // millisecond is added: an answer due in 2.7 ms gives 2 and then 3, and poll does not
            // wake just before it is due. Overdue answers count as 0 and wait 1 ms at most.
            auto now = Clock::now();
            for (auto& d : delayed) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d->when - now).count();
                if (ms < 0) ms = 0;
                if (timeout < 0 || ms < timeout) timeout = int(ms) + 1;
            }
        }
        // Called without the lock, so command can run meanwhile and even close connections that
        // are in this poll set. The lookups by id below cope with that.
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        std::lock_guard<std::mutex> g(lock);
        if (fds[0].revents) {
            char buf[64];
            while (read(wakePipe[0], buf, sizeof buf) > 0) {}
        }
        // Starts at 1 because the wake pipe in entry 0 has been drained above.
        for (size_t i = 1; i < fds.size() && n > 0; ++i) {
            if (!fds[i].revents) continue;
            if (ids[i] == -1) {
                acceptClient(listenFd, false);
                continue;
            }
            if (ids[i] == -2) {
                acceptClient(ctlFd, true);
                continue;
            }
            Conn* c = conn(ids[i]);
            if (!c) continue;   // closed while handling an earlier entry
            if (fds[i].revents & POLLOUT) flush(*c);
            // Looked up again since flush closes the connection on a write error, which would
            // leave the pointer dangling.
            c = conn(ids[i]);
            if (c && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (c->control)
                    readControl(*c);
                else
                    readClient(*c);
            }
        }
        // Answers whose delay has run out, in the order they were due.
        auto now = Clock::now();
        // A stable sort keeps answers with the same due time in the order they were queued, which
        // holds a reply and its copies in sequence.
        std::stable_sort(delayed.begin(), delayed.end(),
                         [](const auto& a, const auto& b) { return a->when < b->when; });
        while (!delayed.empty() && delayed.front()->when <= now) {
            // Taken off the list before sending: sendBytes may close the connection, and closeConn
            // erases entries from this same list.
            auto d = std::move(delayed.front());
            delayed.erase(delayed.begin());
            if (Conn* c = conn(d->conn)) {
                // The header joins the unstamped ones only now, so that the time reported is that
                // of the real write and not of the queueing.
                if (d->timed) c->unstamped.push_back(d->hdr);
                sendBytes(*c, d->bytes);
            }
        }
    }
    return 0;
}

// Accepts until the non-blocking listener has no more, so a burst of connections is taken in one
// pass.
void PalSim::acceptClient(int lfd, bool control)
{
    for (;;) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        int one = 1;
        // Sends small replies at once; Nagle's algorithm could otherwise hold them back until
        // earlier data is acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Timed: each read says when its data reached the socket.
        if (opts.timing && !control) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->id = nextConnId++;
        c->fd = fd;
        c->control = control;
        c->peer = ipText(ntohl(a.sin_addr.s_addr)) + ":" + std::to_string(ntohs(a.sin_port));
        if (!control) log("connection " + std::to_string(c->id) + " from " + c->peer);
        conns[c->id] = std::move(c);
    }
}

// Destroys the Conn, so references to it are invalid afterwards. An unknown id is ignored, which
// makes a second close harmless. Losing a registered console can change the registration list, and
// the remaining consoles are then told.
void PalSim::closeConn(int id, const std::string& why)
{
    auto it = conns.find(id);
    if (it == conns.end()) return;
    bool wasRegistered = it->second->registered;
    // Taken while the connection is still in the table; after the erase there would be nothing to
    // compare with.
    std::vector<HsRegisterItem> before = regList();
    if (!it->second->control) log("closing connection " + std::to_string(id) + ": " + why);
    close(it->second->fd);
    conns.erase(it);
    // Answers still waiting for this connection go with it.
    delayed.erase(std::remove_if(delayed.begin(), delayed.end(), [id](const auto& d) { return d->conn == id; }),
                  delayed.end());
    if (wasRegistered) regListChanged(before);
}

namespace {

// When the data of a read reached the socket, from its receive time stamp
// (the wall clock, turned to the steady one); without one, now.
Clock::time_point arrivalTime(msghdr& msg)
{
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(cm), sizeof ts);
        timespec real;
        clock_gettime(CLOCK_REALTIME, &real);
        // The nanosecond part may be negative and the sum still comes out right: stamped at 10.9 s
        // and read at 12.1 s gives 2 s minus 0.8 s, so 1.2 s ago.
        auto ago = std::chrono::seconds(real.tv_sec - ts.tv_sec) + std::chrono::nanoseconds(real.tv_nsec - ts.tv_nsec);
        auto now = Clock::now();
        // A wall clock set back since the data came gives a negative age, which would put the
        // arrival in the future.
        if (ago.count() < 0) return now;
        return now - std::chrono::duration_cast<Clock::duration>(ago);
    }
    return Clock::now();
}

}  // namespace

// Does one read per call; data left in the socket makes poll report it again. A bad start marker
// or an oversized length closes the connection, since the next packet boundary can no longer be
// found.
void PalSim::readClient(Conn& c)
{
    uint8_t buf[65536];
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t r = recvmsg(c.fd, &msg, 0);
    if (r == 0) {
        closeConn(c.id, "peer closed");
        return;
    }
    if (r < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closeConn(c.id, std::string("read failed: ") + std::strerror(errno));
        return;
    }
    const Clock::time_point arrived = opts.timing ? arrivalTime(msg) : Clock::time_point();
    c.in.insert(c.in.end(), buf, buf + r);
    int id = c.id;
    size_t pos = 0;
    // While this is set, sendBytes only queues, so the replies to all packets of one read go out
    // together. The guard below clears it and flushes on every way out, early returns included.
    holding = true;
    struct Release {
        PalSim& sim;
        ~Release()
        {
            sim.holding = false;
            sim.flushHeld();
        }
    } release{*this};
    // However the stream was split: take every whole packet, keep the rest.
    while (true) {
        // Handling the previous packet may have closed this connection, so c is not used from here
        // on.
        Conn* cc = conn(id);
        if (!cc) return;
        std::vector<uint8_t>& in = cc->in;
        if (in.size() - pos < HW_HDR::SIZE) break;
        const uint8_t* h = in.data() + pos;
        if (wire::get32le(h) != HW_START) {
            char b[16];
            std::snprintf(b, sizeof b, "0x%08X", wire::get32le(h));
            closeConn(id, std::string("bad start marker ") + b);
            return;
        }
        uint16_t len = HW_HDR::lengthOf(h);
        if (len > HS_MAX_PAYLOAD) {
            closeConn(id, "payload length " + std::to_string(len) + " above 4096");
            return;
        }
        // The payload is not complete yet; pos stays at the header, and the packet is parsed
        // afresh once more data has come.
        if (in.size() - pos < HW_HDR::SIZE + len) break;
        HW_HDR hdr;
        hdr.decode(h);
        // Copied out because h points into the input buffer, which disappears if handling the
        // packet closes the connection.
        std::vector<uint8_t> payload(h + HW_HDR::SIZE, h + HW_HDR::SIZE + len);
        pos += HW_HDR::SIZE + len;
        handlePacket(*cc, hdr, std::move(payload), arrived);
    }
    // The consumed bytes are removed once for the whole batch, which avoids shifting the buffer
    // after each packet.
    if (Conn* cc = conn(id)) cc->in.erase(cc->in.begin(), cc->in.begin() + long(pos));
}

// Reads text commands, one per line, and answers each with the output of execute and a newline. A
// partial line stays buffered for the next read, and a trailing carriage return is dropped.
void PalSim::readControl(Conn& c)
{
    char buf[4096];
    ssize_t r = recv(c.fd, buf, sizeof buf, 0);
    if (r == 0) {
        closeConn(c.id, "control peer closed");
        return;
    }
    if (r < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeConn(c.id, "control read failed");
        return;
    }
    c.in.insert(c.in.end(), buf, buf + r);
    int id = c.id;
    for (;;) {
        Conn* cc = conn(id);
        if (!cc) return;
        auto nl = std::find(cc->in.begin(), cc->in.end(), uint8_t('\n'));
        if (nl == cc->in.end()) {
            // Checked only when no newline is left, so many short lines in one buffer are fine
            // while a single endless one is cut off.
            if (cc->in.size() > 65536) closeConn(id, "control line too long");
            return;
        }
        std::string line(cc->in.begin(), nl);
        cc->in.erase(cc->in.begin(), nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = execute(line) + "\n";
        // The command may have closed the very connection it came from, hence the new lookup.
        if (Conn* c2 = conn(id)) sendBytes(*c2, std::vector<uint8_t>(reply.begin(), reply.end()));
    }
}

// A packet's bytes. A reply longer than a console can hold (a fabric with
// a huge FRU list) is cut to 4096 bytes rather than sent with a length
// that wraps and throws the console's stream out of step.
static std::vector<uint8_t> packetBytes(PalSim& sim, const Packet& p)
{
    size_t n = p.payload.size();
    if (n > HS_MAX_PAYLOAD) {
        sim.log("reply of " + std::to_string(n) + " bytes cut to 4096");
        n = HS_MAX_PAYLOAD;
    }
    std::vector<uint8_t> bytes(HW_HDR::SIZE + n);
    HW_HDR h = p.hdr;
    // The length is set from the bytes really sent, so handlers can change the payload without
    // touching the header.
    h.length = uint16_t(n);
    h.encode(bytes.data());
    std::copy(p.payload.begin(), p.payload.begin() + long(n), bytes.begin() + HW_HDR::SIZE);
    return bytes;
}

void PalSim::send(Conn& c, const Packet& p)
{
    // Recorded before sendBytes, which may write the packet at once or close c. Async events
    // answer no request and are not timed.
    if (opts.timing && p.hdr.major != HS_ASYNC) c.unstamped.push_back(p.hdr);
    sendBytes(c, packetBytes(*this, p));
}

// Queues the bytes and, unless replies are being held, tries to write them. The connection may be
// gone on return, either from the size limit or from a write error in flush.
void PalSim::sendBytes(Conn& c, const std::vector<uint8_t>& bytes)
{
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    if (c.out.size() > MAX_PENDING_OUT) {
        closeConn(c.id, "client does not read its replies");
        return;
    }
    if (!holding) flush(c);
}

void PalSim::flush(Conn& c)
{
    // A reply counts as written when the write that ends it starts: on the
    // loopback the console may read it, and answer, before send returns.
    Clock::time_point started{};
    while (!c.out.empty()) {
        if (!c.unstamped.empty()) started = Clock::now();
        ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            // The socket is full. The rest stays in the buffer, which makes run ask for POLLOUT
            // and come back here.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            closeConn(c.id, std::string("write failed: ") + std::strerror(errno));
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + w);
    }
    // Reached only with the buffer empty, so a reply written in pieces is reported once, after its
    // last piece. Replies that leave together share one time.
    if (!c.unstamped.empty()) {
        for (const HW_HDR& h : c.unstamped) opts.timing('R', h, started);
        c.unstamped.clear();
    }
}

// Gathers the ids first, because flush can erase a connection from the map while it is being
// walked.
void PalSim::flushHeld()
{
    std::vector<int> ids;
    for (auto& [id, c] : conns)
        if (!c->out.empty()) ids.push_back(id);
    for (int id : ids)
        if (Conn* c = conn(id)) flush(*c);
}

// Sends p now if it is due, or keeps it for run. Nothing holds later replies back, so an undelayed
// one overtakes a delayed one on the same connection.
void PalSim::deliver(int id, const Packet& p, Clock::time_point when)
{
    Conn* c = conn(id);
    if (!c) return;
    if (when <= Clock::now()) {
        send(*c, p);
        return;
    }
    auto d = std::make_unique<Delayed>();
    d->when = when;
    d->conn = id;
    // Encoded now, so the delayed answer shows the state at the time of the request.
    d->bytes = packetBytes(*this, p);
    d->timed = opts.timing && p.hdr.major != HS_ASYNC;
    d->hdr = p.hdr;
    delayed.push_back(std::move(d));
}

namespace {

// The families of request keys, in the top byte of a key code.
enum KeyFamily : uint64_t { KEY_ALL, KEY_TYPE, KEY_DCA, KEY_BPA, KEY_CSP, KEY_CSP_FILE, KEY_HS, KEY_MAJOR };

// Puts the family in bits 56 to 63 and the value below, so equal values of different families stay
// apart: KEY_DCA, which is 2, with 0x1234 gives 0x0200000000001234.
uint64_t keyCode(KeyFamily fam, uint64_t value) { return uint64_t(fam) << 56 | value; }

}  // namespace

// Gives each request two or three keys, from its message type to the most specific one, which
// comes last and names the request in the log. Payloads too short for the command bytes fall back
// to a coarser key instead of being read past their end.
PalSim::Keys PalSim::requestKeys(const HW_HDR& hdr, const std::vector<uint8_t>& p)
{
    Keys k;
    k.code[k.n++] = keyCode(KEY_TYPE, hdr.msgtype);
    if (hdr.major == HS_BPA_PASS_THROUGH && !p.empty()) {
        if (p[0] == BPA_DCA_PASSTHRU && p.size() >= 7)
            k.code[k.n++] = keyCode(KEY_DCA, uint64_t(p[5]) << 8 | p[6]);
        else
            k.code[k.n++] = keyCode(KEY_BPA, p[0]);
    } else if (hdr.major == HS_CSP_PASS_THROUGH && p.size() >= 8) {
        // Bytes 5 to 7 of 1, 8, 0x28 give 0x010828. These 24 bits, shifted up by 32 for the file
        // key, end just below the family byte.
        const uint64_t cmd = uint64_t(p[5]) << 16 | uint64_t(p[6]) << 8 | p[7];
        k.code[k.n++] = keyCode(KEY_CSP, cmd);
        // Table commands also by their file id (big-endian at 8).
        if (p[6] == 8 && p.size() >= 12) k.code[k.n++] = keyCode(KEY_CSP_FILE, cmd << 32 | wire::get32be(&p[8]));
    } else if (hdr.major == HS_QUERY || hdr.major == HS_REGISTER) {
        k.code[k.n++] = keyCode(KEY_HS, uint64_t(hdr.major) << 8 | hdr.minor);
    } else {
        k.code[k.n++] = keyCode(KEY_MAJOR, hdr.major);
    }
    return k;
}

// Turns a code back into the text that faults are matched by. KEY_CSP with 0x010828 becomes
// csp:01/08/28, and the table key with file id 0x30 becomes csp:01/08/28/30. The type is printed
// in decimal, the others in hex.
std::string PalSim::keyText(uint64_t code)
{
    const uint64_t v = code & ((uint64_t(1) << 56) - 1);
    const auto b = [&](int shift) { return unsigned(v >> shift & 0xFF); };
    char t[48];
    switch (KeyFamily(code >> 56)) {
    case KEY_ALL: return "all";
    case KEY_TYPE: return "type:" + std::to_string(v);
    case KEY_DCA: std::snprintf(t, sizeof t, "dca:%02x/%02x", b(8), b(0)); break;
    case KEY_BPA: std::snprintf(t, sizeof t, "bpa:%02x", b(0)); break;
    case KEY_CSP: std::snprintf(t, sizeof t, "csp:%02x/%02x/%02x", b(16), b(8), b(0)); break;
    case KEY_CSP_FILE:
        std::snprintf(t, sizeof t, "csp:%02x/%02x/%02x/%02x", b(48), b(40), b(32), unsigned(v & 0xFFFFFFFFu));
        break;
    case KEY_HS: std::snprintf(t, sizeof t, "hs:%02x/%02x", b(8), b(0)); break;
    default: std::snprintf(t, sizeof t, "major:%02x", b(0)); break;
    }
    return t;
}

// Counting uses the numeric codes, which are cheap per packet; the texts are made only when
// somebody asks.
std::map<std::string, long> PalSim::countsByKey() const
{
    std::map<std::string, long> byKey;
    for (const auto& [code, n] : counts) byKey[keyText(code)] = n;
    return byKey;
}

void PalSim::handlePacket(Conn& c, const HW_HDR& hdr, std::vector<uint8_t> payload, Clock::time_point arrived)
{
    // Until the console registers, its address is taken from the latest header that carries one;
    // afterwards the registered address stands.
    if (!c.registered && hdr.ip != 0) c.consoleIp = hdr.ip;
    Request rq;
    rq.conn = c.id;
    rq.consoleIp = c.consoleIp;
    rq.hdr = hdr;
    rq.payload = std::move(payload);

    if (opts.timing) opts.timing('Q', hdr, arrived);
    const Keys keys = requestKeys(hdr, rq.payload);
    // Counted before the faults are looked at, so dropped requests are included.
    counts[keyCode(KEY_ALL, 0)]++;
    for (size_t i = 0; i < keys.n; ++i) counts[keys.code[i]]++;

    Fault applied;
    // Key texts are built only when faults are set. The first fault that matches both key and
    // scope is the one applied.
    if (!faults.empty()) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < keys.n; ++i) texts.push_back(keyText(keys.code[i]));
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            Fault& f = **it;
            if (std::find(texts.begin(), texts.end(), f.key) == texts.end()) continue;
            if (!f.scope.matches(hdr, rq.payload)) continue;
            // Copied because the erase below destroys the original. A count of 2 serves two
            // requests and then goes; a fault whose count is 0 from the start is never used up
            // here.
            applied = f;
            if (f.count > 0 && --f.count == 0) faults.erase(it);
            break;
        }
    }

    Packet reply;
    reply.hdr = hdr;   // keeps the correlator, vport and cage
    // A normal reply carries the request's minor plus 1; failures inside answer change it to plus
    // 2.
    reply.hdr.minor = uint8_t(hdr.minor + 1);
    switch (applied.kind) {
    case FaultKind::Drop:
        log("no answer to " + keyText(keys.code[keys.n - 1]) + " seq " + std::to_string(hdr.seqnum) + " (fault)");
        return;
    case FaultKind::Answer:
        if (!answer(rq, reply)) return;
        break;
    case FaultKind::Reply:   // the normal reply header, a payload of the test's
        reply.payload = applied.data;
        break;
    default:
        faultReply(rq, applied.kind, applied.status, reply);
        break;
    }
    // The delay starts after the handler has run: changes it makes to the simulated state take
    // effect at once, and only the reply is late.
    auto when = Clock::now() + std::chrono::milliseconds(applied.delayMs);
    deliver(c.id, reply, when);
    // Delivering may have closed the sender. The copies share the reply's due time.
    if (Conn* from = conn(rq.conn)) copyToOthers(*from, rq, reply, when);
}

// Replies to pass-through commands and registrations go to the other
// consoles as well, as the hardware server does: the daemons keep their
// views of the shared hardware (and of the registration list) current from
// them. Only requests that carry their console's address in the header are
// copied; the frame tools put a time stamp there, and a copy of their
// replies would look like a daemon's own.
void PalSim::copyToOthers(const Conn& from, const Request& rq, const Packet& reply, Clock::time_point when)
{
    uint8_t major = rq.hdr.major;
    if (major != HS_BPA_PASS_THROUGH && major != HS_CSP_PASS_THROUGH && major != HS_REGISTER) return;
    if (from.consoleIp == 0 || rq.hdr.ip != from.consoleIp) return;
    // Ids are collected first since deliver may close connections and alter the map. A second
    // connection of the same console address gets no copy.
    std::vector<int> targets;
    for (auto& [id, c] : conns)
        if (id != from.id && !c->control && c->registered && c->consoleIp != from.consoleIp) targets.push_back(id);
    for (int id : targets) deliver(id, reply, when);
}

// Finds the objects the request is aimed at, then the handler for its key. Each path fills the
// reply and returns true; a handler that returns false has its request answered with the error
// form of that message family.
bool PalSim::answer(const Request& rqIn, Packet& reply)
{
    Request rq = rqIn;
    const HW_HDR& h = rq.hdr;
    auto failure = [&](uint32_t code) {
        reply.hdr.minor = uint8_t(h.minor + 2);
        reply.payload.assign(4, 0);
        wire::put32le(reply.payload.data(), code);
        return true;
    };
    auto hsError = [&](const std::string& why) {
        log("HS_ERROR for seq " + std::to_string(h.seqnum) + ": " + why);
        reply.hdr.major = HS_ERROR;
        reply.hdr.minor = h.minor;
        reply.payload.assign(4, 0);
        wire::put32le(reply.payload.data(), 1);
        return true;
    };

    switch (h.major) {
    case HS_QUERY:
    case HS_REGISTER: {
        auto it = hsHandlers.find((uint32_t(h.major) << 8) | h.minor);
        if (it == hsHandlers.end() || !it->second(*this, rq, reply)) return failure(1);
        return true;
    }
    case HS_BPA_PASS_THROUGH: {
        if (h.minor != BPA_DATA_REQUEST && h.minor != BPA_NO_DATA_REQUEST) return failure(1);
        rq.bpa = fab.bpaByVport(h.vport);
        // A vport that is down is answered like one that does not exist.
        if (!rq.bpa || !st.vportUp(h.vport)) return hsError("no BPA on vport " + std::to_string(h.vport));
        if (rq.payload.empty()) {
            reply.payload = {BPA_ERROR_IN_COMMAND, 0};
            return true;
        }
        if (rq.payload[0] == BPA_DCA_PASSTHRU) {
            // The length is checked before the cage and command bytes of the head are read.
            if (rq.payload.size() < DCA_HEAD) {
                reply.payload = {BPA_ERROR_IN_COMMAND, 0};
                return true;
            }
            rq.board = fab.switchAt(rq.bpa->frame, rq.payload[2]);
            if (!rq.board) {
                reply.payload = {BPA_CAGE_NOT_PRESENT, 0};
                return true;
            }
            rq.boardState = &st.board(rq.board->frame, rq.board->cage);
            auto it = dcaHandlers.find((uint32_t(rq.payload[5]) << 8) | rq.payload[6]);
            if (it == dcaHandlers.end() || !it->second(*this, rq, reply)) {
                // Replaces anything a failed handler may have put into the reply.
                reply.payload = dcaEcho(rq);
                setDcaStatus(reply.payload, DCA_ERROR);
            }
            return true;
        }
        auto it = bpaHandlers.find(rq.payload[0]);
        if (it == bpaHandlers.end() || !it->second(*this, rq, reply)) reply.payload = {BPA_ERROR_IN_COMMAND, 0};
        return true;
    }
    case HS_CSP_PASS_THROUGH: {
        if (h.minor != CSP_REQUEST) return failure(1);
        rq.csp = fab.cspByVport(h.vport);
        if (!rq.csp || !st.vportUp(h.vport)) return hsError("no CSP on vport " + std::to_string(h.vport));
        rq.cspState = &st.csp(h.vport);
        rq.cec = fab.cecByName(rq.csp->cec);
        // Even a request with a short head gets a full reply head, so the status byte has its
        // place.
        if (rq.payload.size() < CSP_HEAD) {
            reply.payload = cspHead(rq);
            reply.payload[CSP_STATUS_BYTE] = CSP_INVALID_DATA;
            return true;
        }
        uint32_t key = (uint32_t(rq.payload[5]) << 16) | (uint32_t(rq.payload[6]) << 8) | rq.payload[7];
        auto it = cspHandlers.find(key);
        if (it == cspHandlers.end() || !it->second(*this, rq, reply)) {
            reply.payload = cspHead(rq);
            reply.payload[CSP_STATUS_BYTE] = CSP_INVALID_COMMAND;
        }
        return true;
    }
    default:
        return hsError("unknown major " + std::to_string(h.major));
    }
}

// Registering again on the same connection updates address, start time and mask but keeps the
// console's place in the order, as regSeq is given out only the first time.
std::vector<HsRegisterItem> PalSim::registerConsole(int id, const HsRegisterItem& self, uint32_t mask)
{
    if (Conn* c = conn(id)) {
        if (!c->registered) c->regSeq = nextRegSeq++;
        c->registered = true;
        c->consoleIp = self.ip;
        c->regItem = self;
        c->mask = mask;
    }
    return regList();
}

// Builds the list as the chosen order wants it, by default in order of registration with one entry
// per address. Fixed and Empty ignore the connections altogether.
std::vector<HsRegisterItem> PalSim::regList() const
{
    if (st.order == RegOrder::Fixed) return fixedList;
    if (st.order == RegOrder::Empty) return {};
    std::vector<const Conn*> reg;
    for (const auto& [id, c] : conns)
        if (c->registered) reg.push_back(c.get());
    std::sort(reg.begin(), reg.end(), [](const Conn* a, const Conn* b) { return a->regSeq < b->regSeq; });
    std::vector<HsRegisterItem> list;
    auto add = [&](const HsRegisterItem& it) {
        for (const auto& e : list)
            if (e.ip == it.ip) return;
        list.push_back(it);
    };
    if (st.order == RegOrder::NoQuorum) {
        HsRegisterItem nq;
        nq.ip = HS_NO_QUORUM;
        list.push_back(nq);
    }
    if (st.order == RegOrder::Other) {
        HsRegisterItem lead;
        lead.ip = OTHER_CONSOLE_IP;
        // The first described console that is not registered takes the lead; when all are
        // registered, the OTHER_CONSOLE_IP entry stays.
        for (const auto& con : fab.consoles) {
            bool isReg = false;
            for (const Conn* c : reg) isReg = isReg || c->consoleIp == con.ip;
            if (!isReg) {
                lead.ip = con.ip;
                lead.start.tv_sec = con.sec;
                lead.start.tv_usec = con.usec;
                break;
            }
        }
        list.push_back(lead);
    }
    // The newest registration goes first, and add then skips it in the loop below: consoles 1, 2,
    // 3 come out as 3, 1, 2.
    if (st.order == RegOrder::Last && !reg.empty()) add(reg.back()->regItem);
    for (const Conn* c : reg) add(c->regItem);
    if (list.size() > HS_MAX_REGLIST) list.resize(HS_MAX_REGLIST);
    return list;
}

// Lists the described consoles first, then registered ones not among them in order of
// registration, leaving out zero addresses and duplicates.
std::vector<uint32_t> PalSim::knownConsoles() const
{
    std::vector<uint32_t> ips;
    auto add = [&](uint32_t ip) {
        if (ip != 0 && std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(ip);
    };
    for (const auto& c : fab.consoles) add(c.ip);
    std::vector<const Conn*> reg;
    for (const auto& [id, c] : conns)
        if (c->registered) reg.push_back(c.get());
    std::sort(reg.begin(), reg.end(), [](const Conn* a, const Conn* b) { return a->regSeq < b->regSeq; });
    for (const Conn* c : reg) add(c->consoleIp);
    return ips;
}

std::vector<uint8_t> encodeRegList(const std::vector<HsRegisterItem>& list)
{
    std::vector<uint8_t> out(list.size() * HsRegisterItem::SIZE);
    for (size_t i = 0; i < list.size(); ++i) list[i].encode(out.data() + i * HsRegisterItem::SIZE);
    return out;
}

// Tells the consoles only if the encoded list really differs. With a fixed list, or when a later
// connection with an already listed address closes, nothing is sent.
void PalSim::regListChanged(const std::vector<HsRegisterItem>& before)
{
    auto a = encodeRegList(before), b = encodeRegList(regList());
    if (a == b) return;
    log("registration list changed, " + std::to_string(b.size() / HsRegisterItem::SIZE) + " entries");
    pushAsync(TKR_LIST_ASYNC, 0, b);
}

void PalSim::pushAsync(uint8_t minor, uint32_t vport, const std::vector<uint8_t>& payload, int only)
{
    pushAsync(minor, vport, 0, payload, only);
}

// A nonzero only names the single connection to send to, registered or not. Otherwise the event
// goes to the registered consoles, with control connections left out.
void PalSim::pushAsync(uint8_t minor, uint32_t vport, uint8_t cage, const std::vector<uint8_t>& payload, int only)
{
    Packet p;
    p.hdr.major = HS_ASYNC;
    p.hdr.minor = minor;
    p.hdr.vport = vport;
    p.hdr.cageid = cage;
    p.payload = payload;
    std::vector<int> targets;
    if (only) {
        targets.push_back(only);
    } else {
        for (auto& [id, c] : conns)
            if (!c->control && c->registered) targets.push_back(id);
        // Nobody registered yet: a bare test client still sees events.
        if (targets.empty())
            for (auto& [id, c] : conns)
                if (!c->control) targets.push_back(id);
    }
    for (int id : targets)
        if (Conn* c = conn(id)) send(*c, p);
}

// Runs a control command from outside the loop's thread. It takes the lock itself, so it must not
// be called from a handler, which already runs under it and would deadlock; readControl calls
// execute directly for that reason.
std::string PalSim::command(const std::string& line)
{
    std::string reply;
    {
        std::lock_guard<std::mutex> g(lock);
        reply = execute(line);
    }
    // The loop may have to watch for new output (a partly sent event).
    if (wakePipe[1] >= 0) {
        char b = 0;
        ssize_t r = write(wakePipe[1], &b, 1);
        (void)r;
    }
    return reply;
}

}  // namespace palsim
