#include "XferLib.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "INET_Addr.h"
#include "LogFile.h"
#include "LogFlusher.h"
#include "LogText.h"
#include "LumoPath.h"
#include "MSG.h"
#include "MSGQ.h"
#include "PktLib.h"
#include "SOCK_Connect.h"
#include "TKR_Glob.h"

SOCK_Stream XferLib::client;
Mutex XferLib::xferlock;
std::vector<uint32_t> XferLib::unrecorded;
Condition XferLib::recorded(XferLib::xferlock);
Mutex XferLib::readlock;
int XferLib::XFER_TIMEOUT = 20;
int XferLib::BUSY_DELAY = 30;
int XferLib::seqnum = 0;
int XferLib::xferdumpnum = 256;
bool XferLib::GetRequestLoopActive = false;
int XferLib::PACKET_REST_MS = 5000;
VPortTbl XferLib::vt;
MSGTIMETBL XferLib::measure;

namespace {

// The statistics file is rewritten from a thread of its own while the
// daemon runs: its ~1000 lines took the transmit loop up to a millisecond
// or more, with nothing sent meanwhile. Built after `measure`, so ended
// (with a last write) before it.
LogFlusher statsWriter([] { XferLib::measure.WriteFile(); }, std::chrono::milliseconds(0));

}  // namespace

void XferLib::StartStatsWriter() { statsWriter.start(); }

namespace {

constexpr unsigned kHdrLen = 30;
constexpr unsigned kMaxPayload = 4096;
// Largest service-processor reply accepted, and the most bytes of a failed
// reply handed back to its requester.
constexpr unsigned kCspLimit = 1400;
// The most packets, and about the most bytes, one write carries. Few
// packets: each request of a batch waits for the preparation of those after
// it (some microseconds each), and a burst of replies to a long batch comes
// back as one burst again; with 4 the replies come in smaller groups and a
// frame and cage waits less between reply and next request than with 16,
// while a write still carries several.
constexpr size_t kBatchPackets = 4;
constexpr size_t kBatchBytes = 16384;

bool isBpaType(unsigned t) { return t >= 16 && t <= 47; }
bool isDcaType(unsigned t) { return t >= 49 && t <= 77; }
bool isCspType(unsigned t) { return t >= 80 && t <= 121; }

// Service-processor requests whose answers take long: 30 s more lifetime.
bool isSlowCsp(unsigned t) {
    switch (t) {
    case 80: case 89: case 90: case 91: case 92: case 93:
    case 101: case 107: case 108: case 109: case 114:
        return true;
    default:
        return false;
    }
}

// `head` followed by the message's type name and queue suffix, built once:
// most records of a request carry them.
std::string typeQ(const MSG* m, std::string_view head = {}, std::string_view tail = {}) {
    const std::string& type = m->msgtypestr();
    const std::string& q = m->msgqidstr();
    std::string s;
    s.reserve(head.size() + type.size() + q.size() + tail.size());
    s.append(head.data(), head.size());
    s += type;
    s += q;
    s.append(tail.data(), tail.size());
    return s;
}

std::string hexText(unsigned long v) {
    std::string s;
    logtext::hex(s, v);
    return s;
}

timeval now() {
    timeval t;
    gettimeofday(&t, nullptr);
    return t;
}

int usecSince(const timeval& start) {
    timeval t = now();
    return static_cast<int>((t.tv_sec - start.tv_sec) * 1000000L + (t.tv_usec - start.tv_usec));
}

MSGQ& queue(int q) { return MSGtbl::msgtbl[q]; }

// Result of reading one block from the stream.
enum class ReadResult { Ok, Timeout, Closed, Broken, Error };

long long msSince(const timeval& start) {
    timeval t = now();
    return (t.tv_sec - start.tv_sec) * 1000LL + (t.tv_usec - start.tv_usec) / 1000;
}

// Bytes read from the stream ahead of the packet being taken: a wake-up
// reads whatever has arrived, and the packets in it are taken one by one.
// Class-wide, under readlock: whichever thread reads next (the Input task,
// or the main thread on the exit road) goes on where the last read stopped.
struct InBuf {
    static constexpr size_t SIZE = 65536;   // holds any packet whole
    uint8_t data[SIZE];
    size_t head = 0;   // first byte not yet taken
    size_t tail = 0;   // end of the bytes read
    size_t held() const { return tail - head; }
    // Room behind the bytes held; moves them to the front when needed.
    size_t room() {
        if (head == tail) head = tail = 0;
        if (SIZE - tail < SIZE / 4 && head > 0) {
            std::memmove(data, data + head, held());
            tail -= head;
            head = 0;
        }
        return SIZE - tail;
    }
};
InBuf inbuf;

// Bytes of a stream that has gone are never read as the next one's.
void dropBuffered() {
    Guard reading(XferLib::readlock);
    inbuf.head = inbuf.tail = 0;
}

// One read of what the stream holds now, at most `most` bytes, without
// waiting: the bytes read (0: nothing there yet), or the result that ends
// reading.
ReadResult readAvailable(size_t& got, size_t most) {
    got = 0;
    for (;;) {
        ssize_t n = ::recv(XferLib::client.get_handle(), inbuf.data + inbuf.tail,
                           std::min(most, inbuf.room()), MSG_DONTWAIT);
        if (n > 0) {
            inbuf.tail += static_cast<size_t>(n);
            got = static_cast<size_t>(n);
            return ReadResult::Ok;
        }
        if (n == 0) return ReadResult::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Ok;
        return ReadResult::Error;
    }
}

// Makes the buffer hold at least `len` bytes of the packet being read.
// Until the packet has begun (`begun` false, only for its header) the wait
// for its first byte is `wait` (null: no limit) and its passing is a
// Timeout. Once a byte of the packet is there, the rest must follow within
// PACKET_REST_MS: a peer that stops half-way would otherwise hold the
// reader, and with it every expiry and the quit, for ever. Past that the
// stream is Broken.
ReadResult need(size_t len, const timeval* wait, bool& begun, timeval& begunAt) {
    const timeval entered = now();
    for (;;) {
        if (!begun && inbuf.held() > 0) {
            begun = true;
            begunAt = now();
        }
        if (inbuf.held() >= len) return ReadResult::Ok;
        // Most reads find their bytes there already: read first, and wait
        // only when nothing has come. A packet's first read takes whatever
        // has arrived; the rest of a packet begun is read exactly, so that
        // reading ahead happens only where a packet starts.
        size_t got = 0;
        ReadResult r = readAvailable(got, inbuf.held() == 0 ? InBuf::SIZE : len - inbuf.held());
        if (r != ReadResult::Ok) return r;
        if (got > 0) continue;
        int ms = -1;
        if (begun) {
            long long left = XferLib::PACKET_REST_MS - msSince(begunAt);
            ms = left < 0 ? 0 : static_cast<int>(left);
        } else if (wait != nullptr) {
            long long total = static_cast<long long>(wait->tv_sec) * 1000 +
                              (wait->tv_usec + 999) / 1000 - msSince(entered);
            ms = total < 0 ? 0 : total > INT_MAX ? INT_MAX : static_cast<int>(total);
        }
        TKR_Glob::WriteHeldRecords();   // nothing held over a wait
        pollfd pf = {XferLib::client.get_handle(), POLLIN, 0};
        int ready = ::poll(&pf, 1, ms);
        if (ready < 0) {
            if (errno != EINTR) return ReadResult::Error;
            // A signal during the wait for a new packet hands control back
            // to a caller that watches the quit flag; inside a packet the
            // read goes on.
            if (!begun && wait != nullptr) return ReadResult::Timeout;
            continue;
        }
        if (ready == 0) return begun ? ReadResult::Broken : ReadResult::Timeout;
    }
}

// What ReceiveMsg returns for a read that did not complete, each case
// logged: 0 on a timeout, -1 when the socket closed or failed. `failText`
// names what a failed read could not get.
int readFailure(ReadResult r, const std::string& failText, XFER_MSG& x) {
    switch (r) {
    case ReadResult::Timeout:
        TKR_Glob::Err("XferLib::ReceiveMsg - Read timeout waiting for a response from the "
                      "Hardware Server.");
        return 0;
    case ReadResult::Closed:
        TKR_Glob::Err("XferLib::ReceiveMsg - Hardware Server's socket closed.");
        return -1;
    case ReadResult::Broken:
        // The peer stopped inside a packet: its place in the stream is lost.
        TKR_Glob::Err(failText + " The rest of the packet did not come within " +
                      std::to_string(XferLib::PACKET_REST_MS) + " ms.");
        TKR_Glob::LogXfer(x, false, 0);
        XferLib::Drop();
        return -1;
    default:
        TKR_Glob::Err(failText);
        TKR_Glob::LogXfer(x, false, 0);
        return -1;
    }
}

}  // namespace

XferLib::XferLib() { x.clear(); }

// ---- connection

int XferLib::Init() {
    TKR_Glob::Trace("static int XferLib::Init()");
    INET_Addr addr(static_cast<unsigned short>(lumo::palundPort()), TKR_Glob::hostname);
    SOCK_Connect con;
    dropBuffered();
    if (con.connect(client, addr, nullptr) != 0) return -1;
    // A request must not wait in the socket for the acknowledgement of an
    // earlier one to another frame and cage: each location's chain waits
    // only on its own reply.
    int one = 1;
    ::setsockopt(client.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return 0;
}

void XferLib::Drop() {
    int fd = client.get_handle();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int XferLib::Close() {
    int fd = client.get_handle();
    if (fd < 0) return -1;
    client.set_handle(-1);
    dropBuffered();
    return ::close(fd) == 0 ? 0 : -1;
}

unsigned int XferLib::getipaddr() {
    if (TKR_Glob::myip != 0) return TKR_Glob::myip;
    // The interface list comes from the connected stream when there is one;
    // any socket of the host lists the same interfaces.
    int fd = client.get_handle();
    int own = -1;
    if (fd < 0) fd = own = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for eight interface entries, whatever an entry's size on this
    // build (32 bytes on a 32-bit one, 40 on a 64-bit one).
    constexpr unsigned kEntries = 8;
    alignas(struct ifreq) char buffer[kEntries * sizeof(struct ifreq)];
    struct ifconf ifc;
    ifc.ifc_len = sizeof buffer;
    ifc.ifc_buf = buffer;
    unsigned int found = 0;
    if (::ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
        // Records, not errors: the caller looks again at its next request.
        if (errno == EINVAL)
            TKR_Glob::Log("XferLib::getipaddr(), ioctl failed addr_buffer_len = " +
                          std::to_string(sizeof buffer) + ", ifc_len = " +
                          std::to_string(ifc.ifc_len));
        else
            TKR_Glob::Log("XferLib::getipaddr(), ioctl failed with errno = " +
                          std::to_string(errno));
    } else {
        int count = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
        for (int i = 0; i < count; ++i) {
            struct ifreq req;
            std::memcpy(&req, buffer + i * sizeof(struct ifreq), sizeof req);
            if (req.ifr_addr.sa_family != AF_INET) continue;
            struct sockaddr_in sin;
            std::memcpy(&sin, &req.ifr_addr, sizeof sin);
            char dotted[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &sin.sin_addr, dotted, sizeof dotted);
            TKR_Glob::Log("Xferlib::getipaddr(), local ip address " + std::to_string(i + 1) +
                          " : " + dotted);
            if (found == 0 && std::strcmp(dotted, "127.0.0.1") != 0) {
                found = ntohl(sin.sin_addr.s_addr);
                TKR_Glob::myip = found;
                TKR_Glob::Log(std::string("Xferlib::getipaddr(), Using ") + dotted +
                              " as the HS_REGISTRATION IP address.");
            }
        }
    }
    if (own >= 0) ::close(own);
    return found;
}

// ---- lifetimes and statistics

void XferLib::GetTimeout(MSG* m, timeval* t, int qlen, bool addnow) {
    timeval base = {0, 0};
    if (addnow) base = now();
    t->tv_sec = base.tv_sec + static_cast<long>(qlen) * XFER_TIMEOUT;
    t->tv_usec = base.tv_usec;
    if (isSlowCsp(m->hw.msgtype)) t->tv_sec += 30;
    if (addnow)
        TKR_Glob::Log(typeQ(m, "XferLib::GetTimeout - ", " - has a lifetime of ") +
                      logtext::clockText(t->tv_sec));
}

void XferLib::DumpStats(int num) {
    if (num > 4096) return;
    // The last one (num 0) is written here, after the writer's own last.
    if (num != 0 && statsWriter.poke()) return;
    statsWriter.stop();
    measure.WriteFile();
}

// ---- sending

int XferLib::NeedsVPort(MSG* m) {
    if (m->hw.major != HS_CSP_PASS_THROUGH && m->hw.major != HS_BPA_PASS_THROUGH) return 0;
    switch (m->hw.msgtype) {
    case 46: case 47: case 93: case 94: case 101: case 102:
        return 0;
    case 4: case 30: case 45: case 80: case 95: case 105: case 115: case 116: case 118:
        return 1;
    default:
        return 2;
    }
}

bool XferLib::ForBpa(MSG* m) { return m->hw.major == HS_BPA_PASS_THROUGH; }
bool XferLib::ForMOPS(MSG* m) { return m->hw.major == HS_CSP_PASS_THROUGH; }

int XferLib::AddXfer(MSG* m) {
    timeval life;
    GetTimeout(m, &life, 1, true);
    m->life = life;
    m->returncode = 0;
    if (m->hw.seqnum == 0) {
        // 0 marks a request never sent, so the counter skips it on wrapping.
        seqnum = (seqnum == INT_MAX) ? 1 : seqnum + 1;
        m->hw.seqnum = static_cast<uint32_t>(seqnum);
        if (seqnum == xferdumpnum) {
            DumpStats(seqnum);
            xferdumpnum += (xferdumpnum <= 1023) ? 256 : 1024;
        }
    }
    int need = NeedsVPort(m);
    if (need == 0 || (need == 1 && m->hw.vport != 0)) {
        TKR_Glob::Log("No Frame - Vport mapping needed.");
        return 0;
    }
    unsigned frame = m->hw.loc.frame;
    unsigned cage = ForBpa(m) ? 255u : static_cast<unsigned>(m->hw.loc.uid);
    int v = vt.GetVPort(frame, cage);
    if (v != -1) {
        m->hw.vport = static_cast<uint32_t>(v);
        return 0;
    }
    if (ForBpa(m))
        TKR_Glob::Err("VPortMap has no BPA entry for frame " + hexText(frame) + " cage ff");
    else
        TKR_Glob::Err("VPortMap has no CSP entry for frame " + hexText(frame) + " cage " +
                      hexText(cage));
    TKR_Glob::WriteHeldRecords();   // the table follows this thread's records
    {
        Guard g(TKR_Glob::lock);
        vt.Dump(TKR_Glob::logfile);
    }
    return -1;
}

int XferLib::SendMsg(MSG* m) {
    int rc = PrepareMsg(m);
    if (rc != 1) return rc;
    std::vector<MSG*> unsent;
    rc = SendPrepared(unsent);
    // A request whose send failed stays with the caller, as it always did.
    for (MSG* u : unsent)
        if (u != m) delete u;
    return rc;
}

int XferLib::PrepareMsg(MSG* m) {
    timeval start = now();
    // The request's records are written together (at the latest when it is
    // parked).
    TKR_Glob::RecordBatch batch;
    TKR_Glob::Trace("int XferLib::SendMsg(MSG*)");
    // Only this thread sends and numbers requests: the preparation needs no
    // lock. No reply can come before the write, and SendPrepared keeps the
    // replies to its requests waiting until their records are written.
    lastHandedBack = false;
    if (m->hw.length > kMaxPayload) {
        // The peer would read the next packet from inside this one.
        TKR_Glob::Err("XferLib::SendMsg - request longer than a packet holds, not sent " +
                      typeQ(m));
        m->returncode = MSG_PKTLIB_ERR;
        lastHandedBack = true;
        lastSeq = m->hw.seqnum;
        int rc = EnQueueMsg(m);
        MSGtbl::MoreSerial(OUTPUT_MSGQ);
        return rc;
    }
    if (AddXfer(m) == -1) {
        lastHandedBack = true;
        lastSeq = m->hw.seqnum;
        return ReQueueNoDest(m);
    }
    TKR_Glob::Log(typeQ(m, "XferLib::SendMsg has message "));
    x.clear();
    x.hw = m->hw;
    x.life = m->life;
    unsigned len = m->hw.length;
    std::memcpy(x.payload, m->payload, len);
    measure.Start(m);

    // Header and payload go into the batch together: one write carries the
    // whole batch.
    size_t at = outbuf.size();
    outbuf.resize(at + kHdrLen + len);
    x.hw.encode(outbuf.data() + at);
    std::memcpy(outbuf.data() + at + kHdrLen, x.payload, len);
    Prepared p;
    p.seq = m->hw.seqnum;
    p.head = x;
    p.dump = TKR_Glob::XferDump(x);
    p.start = start;
    lastSeq = m->hw.seqnum;
    lastLife = m->life.tv_sec;
    prepared.push_back(std::move(p));
    // Parked at once, so that the send selection sees its frame and cage
    // busy while the batch grows; no reply can come before the write, and
    // the write's records (these among them) go out before any reply is
    // routed. From here `m` is the queue's.
    PutMsg(INPUT_MSGQ, m, true);
    return 1;
}

bool XferLib::MoreToRead() {
    Guard reading(readlock);
    if (inbuf.held() > 0) return true;
    size_t got = 0;
    // A closed or failed stream counts too: the next ReceiveMsg reports it.
    return readAvailable(got, InBuf::SIZE) != ReadResult::Ok || got > 0;
}

bool XferLib::ReadAhead() {
    Guard reading(readlock);
    return inbuf.held() > 0;
}

bool XferLib::BatchFull() const {
    return prepared.size() >= kBatchPackets || outbuf.size() >= kBatchBytes;
}

int XferLib::SendPrepared(std::vector<MSG*>& unsent) {
    if (prepared.empty()) return 0;
    std::vector<Prepared> batch;
    batch.swap(prepared);
    std::vector<uint8_t> bytes;
    bytes.swap(outbuf);
    // A reply to one of these is looked at only once its request's XFER
    // record is written; replies to earlier requests are routed meanwhile.
    {
        Guard g(xferlock);
        for (const Prepared& p : batch) unrecorded.push_back(p.seq);
    }
    struct RecordedAtEnd {
        // The records, also those an outer batch of the caller holds, are
        // written before the replies waiting for them are let go.
        TKR_Glob::RecordBatch held;
        ~RecordedAtEnd() {
            TKR_Glob::WriteHeldRecords();
            bool waiting;
            {
                Guard g(xferlock);
                unrecorded.clear();
                waiting = recorded.numwaiting() != 0;
            }
            if (waiting) recorded.broadcast();
        }
    } records;
    int n = client.send_n(bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0);
    if (n != static_cast<int>(bytes.size())) {
        if (n == 0)
            TKR_Glob::Err("XferLib::SendMsg - Hardware Server's socket closed.");
        else
            TKR_Glob::Err("XferLib::SendMsg - could not send a full packet to the Hardware Server.");
        // Taken back: neither parked nor returned.
        for (Prepared& p : batch) {
            if (n != 0) TKR_Glob::LogXfer(p.head, true, 0, p.dump);
            MSG* back = nullptr;
            if (queue(INPUT_MSGQ).GetSeq(back, p.seq) == 0) unsent.push_back(back);
        }
        return -1;
    }
    for (Prepared& p : batch) TKR_Glob::LogXfer(p.head, true, usecSince(p.start), p.dump);
    return 0;
}

// ---- receiving

int XferLib::ReceiveMsg(MSG*& m, timeval* wait) {
    timeval start = now();
    TKR_Glob::Trace("int XferLib::ReceiveMsg(MSG*&, timeval*)");
    // The packet is read under readlock only, so a send is never held up
    // by a read; xferlock is taken for the look-up (see
    // SendPrepared). (Two readers meet only on the exit road, when the main
    // thread reads while the Input task ends.)
    Guard reading(readlock);
    x.clear();
    m = nullptr;

    bool begun = false;
    timeval begunAt = {0, 0};
    ReadResult r = need(kHdrLen, wait, begun, begunAt);
    if (r != ReadResult::Ok)
        return readFailure(r,
                           "XferLib::ReceiveMsg - Did not read a valid header from the Hardware "
                           "Server.",
                           x);

    const uint8_t* raw = inbuf.data + inbuf.head;
    x.hw.decode(raw);
    // A header without the start marker, or announcing more than a payload
    // buffer holds, means the stream is out of step: nothing after it can be
    // trusted, so the connection is dropped and the daemon takes its exit.
    if (!HW_HDR::plausible(raw)) {
        inbuf.head += kHdrLen;
        TKR_Glob::Err("XferLib::ReceiveMsg - Did not read a valid header from the Hardware "
                      "Server. start " + hexText(x.hw.start) + " length " +
                      std::to_string(x.hw.length));
        x.hw.length = 0;   // the record shows no payload that was never read
        TKR_Glob::LogXfer(x, false, 0);
        Drop();
        return -1;
    }

    if (x.hw.length != 0) {
        // Once a header has arrived its payload follows; it is read whole so
        // that the reader never loses its place in the stream.
        r = need(kHdrLen + x.hw.length, nullptr, begun, begunAt);
        if (r != ReadResult::Ok) {
            inbuf.head = inbuf.tail;   // the stream is given up
            return readFailure(
                r, "XferLib::ReceiveMsg - Did not read payload from the Hardware Server.", x);
        }
        std::memcpy(x.payload, inbuf.data + inbuf.head + kHdrLen, x.hw.length);
    }
    inbuf.head += kHdrLen + x.hw.length;
    routeReceived(m);
    TKR_Glob::LogXfer(x, false, usecSince(start));
    return 0;
}

void XferLib::routeReceived(MSG*& m) {
    Guard g(xferlock);
    // A reply faster than its request's records waits for them.
    while (g.locked() && std::find(unrecorded.begin(), unrecorded.end(), x.hw.seqnum) != unrecorded.end())
        if (recorded.wait() != 0) break;
    // The reply's records are written together, at the latest when its
    // message is handed on.
    TKR_Glob::RecordBatch batch;
    // The lock orders the look-up after the request's records; the message
    // found is this thread's alone, and is handed on without the lock, which
    // the transmit loop needs for every write.
    const bool async = x.hw.major == HS_ASYNC;
    const bool broadcast = !async && x.hw.ip != getipaddr();
    const int found = async || broadcast ? 0 : queue(INPUT_MSGQ).GetSeq(m, x.hw.seqnum);
    g.release();
    if (async) {
        m = NewAsync();
        if (m != nullptr) {
            unsigned char type = m->hw.msgtype;
            RouteAsync(m);
            int q = CopyNeeded(type);
            if (q != 0) {
                MSG* copy = NewAsync();
                if (copy != nullptr) PutMsg(q, copy);
            }
        }
    } else if (broadcast) {
        m = NewBroadcast();
        if (m != nullptr) EnQueueMsg(m);
    } else if (found != 0) {
        m = nullptr;
        TKR_Glob::Err("XferLib:ReceiveMsg - Invalid packet arrived");
    } else {
        TKR_Glob::Log(typeQ(m, "XferLib::ReceiveMsg has valid reply packet "));
        if (HasNoErrors(m))
            ReQueueReply(m);
        else if (BusyReturn(m))
            MarkBusyWait(m);
        else if (CanRetry(m))
            ReSend(m);
        else
            ReQueueError(m);
    }
}

bool XferLib::HasNoErrors(MSG* m) {
    unsigned t = m->hw.msgtype;
    if (x.hw.major == HS_ERROR || x.hw.minor == CSP_FAILURE || x.hw.minor == BPA_DATA_FAILURE ||
        isServerFailureMinor(x.hw.major, x.hw.minor)) {
        m->returncode = MSG_HS_ERR;
        return false;
    }
    if ((isBpaType(t) || isDcaType(t)) && x.payload[0] != 0) {
        m->returncode = MSG_REMOTE_ERR_BPA;
        return false;
    }
    if (isDcaType(t) && x.payload[10] != 0) {
        m->returncode = MSG_REMOTE_ERR_DCA;
        return false;
    }
    if (isCspType(t) && x.payload[4] != 0) {
        m->returncode = MSG_REMOTE_ERR_CSP;
        return false;
    }
    if (isCspType(t) && x.hw.length > kCspLimit) {
        m->returncode = MSG_PKTLIB_ERR;
        return false;
    }
    return true;
}

bool XferLib::BusyReturn(MSG* m) {
    if (GetRequestLoopActive || m->busytry <= 0) return false;
    unsigned t = m->hw.msgtype;
    if ((isBpaType(t) || isDcaType(t)) && x.payload[0] == 0x58) return true;
    if (isCspType(t) && (x.payload[4] == 0xFF || x.payload[4] == 0x0D)) return true;
    return false;
}

// Copies the reply in `x` into `m`; a DCA reply keeps the 0x71 of its
// request in front, so it is laid out like the request. Never more than
// `limit` packet bytes, nor more than the message's payload area holds.
void XferLib::copyReplyPayload(MSG* m, unsigned int limit) {
    unsigned len = std::min<unsigned>(x.hw.length, limit);
    if (isDcaType(m->hw.msgtype)) {
        m->payload[0] = 0x71;
        std::memcpy(m->payload + 1, x.payload, std::min(len, kMaxPayload - 1));
    } else {
        std::memcpy(m->payload, x.payload, std::min(len, kMaxPayload));
    }
}

void XferLib::ReQueueReply(MSG* m) {
    TKR_Glob::Trace(typeQ(m, "void XferLib::ReQueueReply(MSG*)"));
    if (m->msgstate == MSG_TRAN)
        m->msgstate = MSG_COMMIT;
    else if (m->msgstate == MSG_REQUEST)
        m->msgstate = MSG_REPLY;
    x.life = m->life;
    m->hw.length = x.hw.length;
    m->hw.major = x.hw.major;
    m->hw.minor = x.hw.minor;
    m->returncode = 0;
    copyReplyPayload(m, kMaxPayload);
    TKR_Glob::Log(typeQ(m, "XferLib placed a good "));
    measure.Stop(m);
    const loc_id_t freed = m->hw.loc;   // m is its requester's once queued
    EnQueueMsg(m);
    MSGtbl::MoreSerial(OUTPUT_MSGQ, &freed);
}

void XferLib::ReQueueError(MSG* m) {
    TKR_Glob::Trace(typeQ(m, "void XferLib::ReQueueError(MSG*)"));
    m->hw.length = x.hw.length;
    m->hw.major = x.hw.major;
    m->hw.minor = x.hw.minor;
    x.life = m->life;
    copyReplyPayload(m, kCspLimit);
    std::string rcText, devText;
    MSG_Err_String(m->returncode, rcText);
    if (m->returncode == MSG_REMOTE_ERR_BPA)
        BPA_Err_String(m->payload[0], devText);
    else if (m->returncode == MSG_REMOTE_ERR_CSP)
        CSP_Err_String(m->payload[4], devText);
    else if (m->returncode == MSG_REMOTE_ERR_DCA)
        DCA_Err_String(m->payload[11], devText);
    TKR_Glob::Log("XferLib placed an error " + typeQ(m) + rcText + devText);
    AbortTransaction(m);
    measure.Stop(m);
    const loc_id_t freed = m->hw.loc;
    EnQueueMsg(m);
    MSGtbl::MoreSerial(OUTPUT_MSGQ, &freed);
}

int XferLib::ReQueueNoDest(MSG* m) {
    TKR_Glob::Trace("int XferLib::ReQueueNoDest(MSG*)");
    m->returncode = MSG_FRAMEDOWN_ERR;
    std::string rcText;
    MSG_Err_String(MSG_FRAMEDOWN_ERR, rcText);
    TKR_Glob::Err("XferLib placed an destination down error " + typeQ(m) + rcText);
    TKR_Glob::LogMsg(m);
    int rc = EnQueueMsg(m);
    MSGtbl::MoreSerial(OUTPUT_MSGQ);
    return rc;
}

bool XferLib::CanRetry(MSG* m) {
    if (m->retry > 0) {
        --m->retry;
        return true;
    }
    return false;
}

bool XferLib::CanRetryBusy(MSG* m) {
    if (m->busytry > 0) {
        --m->busytry;
        return true;
    }
    return false;
}

void XferLib::ReSend(MSG* m) {
    TKR_Glob::Log("XferLib will resend a " + m->msgtypestr() + " request, seq# " +
                  hexText(m->hw.seqnum));
    if (m->msgstate == MSG_TRANBUSY)
        m->msgstate = MSG_TRAN;
    else if (m->msgstate == MSG_REQBUSY)
        m->msgstate = MSG_REQUEST;
    measure.Retry(m);
    queue(OUTPUT_MSGQ).InsertMsg(m);
}

void XferLib::MarkBusyWait(MSG* m) {
    TKR_Glob::Trace("void XferLib::MarkBusyWait(MSG*)");
    if (m->msgstate == MSG_TRAN)
        m->msgstate = MSG_TRANBUSY;
    else if (m->msgstate == MSG_REQUEST)
        m->msgstate = MSG_REQBUSY;
    timeval t = now();
    t.tv_sec += isCspType(m->hw.msgtype) ? BUSY_DELAY : 2;
    m->life = t;
    measure.Busy(m);
    PutMsg(INPUT_MSGQ, m);
}

void XferLib::PurgeTimeouts() {
    timeval t = now();
    // Returned only once the scan is over: one addressed to INPUT_MSGQ
    // itself would otherwise be found again at once, for ever.
    std::vector<MSG*> expired;
    for (;;) {
        Guard g(xferlock);
        MSG* m = nullptr;
        if (queue(INPUT_MSGQ).GetTime(m, t) != 0) break;
        m->returncode = MSG_TIMEDOUT_ERR;
        if (m->msgstate == MSG_REQBUSY || m->msgstate == MSG_TRANBUSY) {
            TKR_Glob::Err("XferLib::PurgeTimeouts Busy resend MSG#" + hexText(m->hw.seqnum));
            if (CanRetryBusy(m)) {
                ReSend(m);
                continue;
            }
        } else {
            TKR_Glob::Err("XferLib::PurgeTimeouts Timed out MSG# " + hexText(m->hw.seqnum));
            if (CanRetry(m)) {
                ReSend(m);
                continue;
            }
        }
        AbortTransaction(m);
        expired.push_back(m);
    }
    for (MSG* m : expired) {
        const loc_id_t freed = m->hw.loc;
        EnQueueMsg(m);
        MSGtbl::MoreSerial(OUTPUT_MSGQ, &freed);
    }
}

void XferLib::AbortTransaction(MSG* m) {
    if (m->msgstate != MSG_TRAN || m->tid == 0) return;
    PktLib aborter(OUTPUT_MSGQ);
    aborter.AbortTransaction(m->tid);
}

// ---- delivery

int XferLib::PutMsg(int q, MSG* m, bool keepHeld) {
    TKR_Glob::Trace(typeQ(m, "static int XferLib::PutMsg(int, MSG*)"));
    return queue(q).PutMsg(m, keepHeld);
}

int XferLib::EnQueueMsg(MSG* m) {
    unsigned id = m->hw.id;
    if (id > 8) {
        TKR_Glob::Err("XferLib::EnQueueMsg had a message destined to an illegal queue.");
        delete m;
        return 0;
    }
    return PutMsg(static_cast<int>(id), m);
}

MSG* XferLib::NewBroadcast() {
    MSG* m = nullptr;
    switch (x.hw.major) {
    case HS_REGISTER:
        m = NewMSG(HS_REGISTRATION);
        if (m == nullptr) break;
        m->hw = x.hw;
        m->hw.msgtype = HS_REGISTRATION;
        m->hw.id = COMM_MSGQ;
        std::memcpy(m->payload, x.payload, std::min<unsigned>(x.hw.length, kMaxPayload));
        break;
    case HS_CSP_PASS_THROUGH:
    case HS_BPA_PASS_THROUGH:
        if (x.hw.id < 1 || x.hw.id > 8) {
            TKR_Glob::Err("NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no "
                          "message made!");
            return nullptr;
        }
        m = NewMSG(x.hw.msgtype);
        if (m == nullptr) break;
        m->hw = x.hw;
        copyReplyPayload(m, kMaxPayload);
        if (!HasNoErrors(m)) {
            TKR_Glob::Err("NewBroadcast: Broadcast packet received with errrors - message "
                          "deleted!");
            delete m;
            return nullptr;
        }
        break;
    default:
        TKR_Glob::Err("NewBroadcast: Unknown Broadcast received - no message made!");
        return nullptr;
    }
    if (m == nullptr) {
        TKR_Glob::Err("NewBroadcast: Unknown Broadcast received - no message made!");
        return nullptr;
    }
    TKR_Glob::Trace("MSG* XferLib::NewBroadcast()" + m->msgtypestr() + " BROADCAST made for " +
                    m->msgqidstr());
    return m;
}

int XferLib::GetMsg(MSG*& m) {
    // The selection's records and this one are written together (those
    // before a wait, before it).
    TKR_Glob::RecordBatch batch;
    int rc = MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr);
    if (rc == 0) TKR_Glob::Trace(typeQ(m, "\nint XferLib::GetMsg(MSG*&)"));
    return rc;
}

// ---- start-up exchanges

int XferLib::GetRequestLoop(const std::atomic<bool>* quit) {
    GetRequestLoopActive = true;
    MSG* m = nullptr;
    if (GetMsg(m) != 0) {
        TKR_Glob::Fatal("GetMsg had mutex or queue failed while waiting");
        GetRequestLoopActive = false;
        return -1;
    }
    return Exchange(m, nullptr, quit);
}

int XferLib::Exchange(MSG* m, uint32_t* seqOut, const std::atomic<bool>* quit, long giveUpAt) {
    struct Active {
        Active() { GetRequestLoopActive = true; }
        ~Active() { GetRequestLoopActive = false; }
    } active;

    timeval wait;
    GetTimeout(m, &wait, 1, false);
    m->retry = 0;
    m->returncode = 0;
    if (SendMsg(m) != 0) {
        TKR_Glob::Fatal("XferLib::GetRequestLoop call to SendMsg had a failure");
        delete m;
        return -1;
    }
    // The request now belongs to the queues; only what SendMsg noted is read.
    const uint32_t seq = lastSeq;
    if (seqOut != nullptr) *seqOut = seq;
    if (lastHandedBack) return 0;
    const long deadline = lastLife + 1;
    const bool bounded = giveUpAt > 0 && giveUpAt < deadline;

    for (;;) {
        // Each read waits no longer than the exchange has left.
        timeval left = {std::max<long>(1, (bounded ? giveUpAt : deadline + 1) - now().tv_sec), 0};
        timeval w = (left.tv_sec < wait.tv_sec) ? left : wait;
        // Watching a quit flag: reads of at most a second, so that a signal
        // that came just before a read is seen soon all the same.
        if (quit != nullptr && w.tv_sec > 1) w = {1, 0};
        if (quit != nullptr && *quit) {
            TKR_Glob::Log("XferLib::GetRequestLoop - quit signal, the exchange is given up.");
            return -1;
        }
        MSG* r = nullptr;
        if (ReceiveMsg(r, &w) != 0) {
            TKR_Glob::Fatal("XferLib::GetRequestLoop call to ReciveMsg had a failure");
            return -1;
        }
        if (r == nullptr)
            TKR_Glob::Log("XferLib::GetRequestLoop - no valid packet received this pass.");
        // Ended when this request's own reply has been matched and handed on.
        if (r != nullptr && r == m && x.hw.seqnum == seq && x.hw.major != HS_ASYNC) return 0;
        if (bounded && now().tv_sec >= giveUpAt) {
            TKR_Glob::Err("XferLib::GetRequestLoop gave up waiting for a message.");
            return -1;
        }
        if (now().tv_sec > deadline) {
            TKR_Glob::Err("XferLib::GetRequestLoop timed out waiting for a message.");
            PurgeTimeouts();
            return 0;
        }
    }
}
