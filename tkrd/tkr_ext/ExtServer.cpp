// The socket transfers of the external command server, and the requests it
// answers from the daemon's own state or hands to another task.

#include "ExtServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <list>

#include "ExtProto.h"
#include "ExtTrace.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "Mutex.h"
#include "PktLib.h"
#include "QjEventLog.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"
#include "hardwareList.h"

extern PktLib pktext;

int ExtServer::MAX_RETRY_COUNT = 3;
std::chrono::milliseconds ExtServer::dbRetryDelay = std::chrono::seconds(2);
// Both caps count answer bytes the client has not yet taken: above readCap its requests are no
// longer read, above hardCap the connection is marked failed.
size_t ExtServer::readCap = 64 * 1024;
size_t ExtServer::hardCap = 8 * 1024 * 1024;

ConnectionRecord::ConnectionRecord(unsigned d) : fd(d)
{
    // Only the EXT thread admits connections.
    static uint32_t last = 0;
    // Runs from 1 to 32767 and then starts again at 1, so a serial is never 0.
    last = last % 0x7FFF + 1;
    serial = last;
    x.clear();
}

bool ConnectionRecord::reading() const
{
    // A client that does not take its answers is not read either, which keeps it from queueing
    // ever more of them. Exactly readCap bytes still allow reading.
    return !waitingForDb && outBytes() <= ExtServer::readCap;
}

namespace {

void traceTransfer(const char* who, const char* what, int fd, const void* buf, int n)
{
    extTrace(who, __FILE__, __LINE__, "%s: the data %s client, fd = %d, length = %d", who, what,
             fd, n);
    char dump[256];
    // 256 characters hold 113 bytes of the dump: 28 groups of nine characters and one more byte. A
    // longer transfer is traced only by its beginning, though the line above gives its full
    // length.
    extproto::hexDump(static_cast<const uint8_t*>(buf), n > 0 ? size_t(n) : 0, dump, sizeof dump);
    extTrace(who, __FILE__, __LINE__, "%s", dump);
}

}  // namespace

// Returns the bytes read, which may be fewer than n when the stream ends or the socket has no more
// for now. For n above 0, a result of 0 means the peer has closed; -1 with errno EAGAIN or
// EWOULDBLOCK means nothing has arrived yet.
int ExtServer::readn(int fd, void* buf, int n)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    int got = 0;
    while (got < n) {
        ssize_t k = ::read(fd, p + got, size_t(n - got));
        if (k > 0) {
            got += int(k);
            continue;
        }
        if (k == 0) break;
        if (errno == EINTR) {
            EXT_TRACE("%s: Got EINTR durling read from client, read again ");
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // These bytes have already left the socket, so they must be reported; returning -1
            // would lose them.
            if (got > 0) break;
            return -1;
        }
        // Kept aside because tracing may change errno, which the caller needs to tell the failures
        // apart.
        int e = errno;
        EXT_TRACE("%s: Failed to read from client, errno = %d", e);
        errno = e;
        return -1;
    }
    traceTransfer("ExtServer::readn", "read from", fd, buf, got);
    return got;
}

// Returns the bytes the socket took, fewer than n when it would block, or -1 on any other error,
// even if part has already gone out. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of a SIGPIPE that could end the daemon.
int ExtServer::writen(int fd, const void* buf, int n)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    int done = 0;
    while (done < n) {
        ssize_t k = ::send(fd, p + done, size_t(n - done), MSG_NOSIGNAL);
        if (k > 0) {
            done += int(k);
            continue;
        }
        if (k < 0 && errno == EINTR) {
            EXT_TRACE("%s: Got EINTR durling write to client, read again ");
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        EXT_TRACE("%s: Failed to write to  client, errno = %d", errno);
        return -1;
    }
    traceTransfer("ExtServer::writen", "write to", fd, buf, done);
    return done;
}

// Writes at once only when nothing is queued, since new bytes must not overtake older ones. What
// the socket does not take is queued for flushOut, so 0 means sent or queued, not received.
int ExtServer::reply(ConnectionRecord& c, const std::vector<uint8_t>& bytes)
{
    if (c.failed) return -1;
    size_t k = 0;
    if (!c.outPending()) {
        int n = writen(int(c.fd), bytes.data(), int(bytes.size()));
        if (n < 0) {
            EXT_TRACE("%s Wrote error errno = %d", errno);
            return -1;
        }
        k = size_t(n);
        if (k > 0) c.lastActive = ConnectionRecord::Clock::now();
        if (k == bytes.size()) return 0;
    }
    // Only the unsent rest counts, not the k bytes just written. Part of this answer may already
    // be out, so the stream cannot go on at a frame boundary; failed makes every later reply
    // return -1 at once.
    if (c.outBytes() + (bytes.size() - k) > hardCap) {
        EXT_TRACE("%s fd %u has %zu bytes of answers unread, above %zu: closing it", c.fd,
                  c.outBytes() + (bytes.size() - k), hardCap);
        c.failed = true;
        return -1;
    }
    if (c.outSent > 0 && c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
    }
    // Compared before and after the insert, so the trace appears only when the cap is crossed, not
    // for each further answer.
    bool wasReading = c.outBytes() <= readCap;
    c.out.insert(c.out.end(), bytes.begin() + long(k), bytes.end());
    if (wasReading && c.outBytes() > readCap)
        EXT_TRACE("%s fd %u has %zu bytes of answers unread, not reading it until they go", c.fd,
                  c.outBytes());
    return 0;
}

// Continues at outSent, the first byte not yet sent. A socket that takes nothing is no error: 0 is
// returned and the rest stays queued for the next call.
int ExtServer::flushOut(ConnectionRecord& c)
{
    if (!c.outPending()) return 0;
    int k = writen(int(c.fd), c.out.data() + c.outSent, int(c.out.size() - c.outSent));
    if (k < 0) {
        EXT_TRACE("%s Wrote error errno = %d", errno);
        return -1;
    }
    c.outSent += size_t(k);
    if (k > 0) c.lastActive = ConnectionRecord::Clock::now();
    if (!c.outPending()) {
        c.out.clear();
        c.outSent = 0;
    }
    return 0;
}

// Answers with the connection's own request head, so fields not changed by the handler go back as
// they came. The length is passed separately because it is not the body size in every answer:
// getComp puts a record count there.
int ExtServer::replyDirect(ConnectionRecord& c, uint16_t length, const std::vector<uint8_t>& body)
{
    c.x.hw.length = length;
    std::vector<uint8_t> bytes;
    bytes.reserve(extproto::HEAD_SIZE + body.size());
    extproto::putHead(bytes, c.x);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return reply(c, bytes);
}

void ExtServer::dumpListKavu(ConnectionRecord& c)
{
    std::vector<HsRegisterItem> list;
    {
        // Copied under the lock so that encoding and the socket write run without it.
        Guard g(TKR_Glob::lock);
        list = TKR_Glob::ext_HsRegLst;
    }
    std::vector<uint8_t> body;
    extproto::putRecords(body, list);
    replyDirect(c, uint16_t(body.size()), body);
}

void ExtServer::getRPMname(ConnectionRecord& c)
{
    constexpr size_t LEN = 30;
    char text[LEN] = {};
    if (FILE* f = std::fopen(lumo::path("/opt/lumo/data/QMV_RPM").c_str(), "r")) {
        // Takes at most 29 characters, a newline included if it fits. The body is 30 bytes in any
        // case, all zero when the file cannot be opened.
        if (std::fgets(text, LEN, f) == nullptr) text[0] = 0;
        std::fclose(f);
    }
    std::vector<uint8_t> body(text, text + LEN);
    replyDirect(c, LEN, body);
}

void ExtServer::checkVerifyMode(ConnectionRecord& c)
{
    int32_t mode = TKR_Glob::verifyMode ? 1 : 0;
    EXT_TRACE("%s writing message back to client, verify mode %d", mode);
    std::vector<uint8_t> body;
    extproto::putInt(body, mode);
    replyDirect(c, 4, body);
}

std::vector<extproto::ComponentRecord> ExtServer::componentRecords(std::list<ComponentInfo> comps)
{
    capEntries(comps, 1, "ExtServer::getComp");
    std::vector<extproto::ComponentRecord> recs;
    for (const ComponentInfo& i : comps) {
        extproto::ComponentRecord r;
        r.frame = i.locid.frame;
        r.cage = i.locid.uid;
        // Bounded by the size of the array, so a name that fills its field without a zero byte is
        // not read past its end.
        r.type = extproto::getText(reinterpret_cast<const uint8_t*>(i.compType), sizeof i.compType);
        r.name = extproto::getText(reinterpret_cast<const uint8_t*>(i.compName), sizeof i.compName);
        r.lcode =
            extproto::getText(reinterpret_cast<const uint8_t*>(i.compLCode), sizeof i.compLCode);
        recs.push_back(r);
    }
    return recs;
}

void ExtServer::getComp(ConnectionRecord& c)
{
    std::list<ComponentInfo> comps;
    TKR_Glob::HWList.getSortedList(comps);
    std::vector<extproto::ComponentRecord> recs = componentRecords(std::move(comps));
    std::vector<uint8_t> body;
    extproto::putRecords(body, recs);
    // The length is the number of records, not bytes: three components give length 3 and a body of
    // 144 bytes.
    replyDirect(c, uint16_t(recs.size()), body);
}

void ExtServer::checkThreads(ConnectionRecord& c)
{
    unsigned q = c.x.hw.id;
    if (q > SYS_MSGQ) {
        EXT_TRACE("%s no thread behind queue %u, nothing asked", q);
        return;
    }
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = TK_CHECKTHREADS;
    m->hw.id = uint8_t(q);
    m->clientfd = c.handle();
    if (q == SYS_MSGQ) {
        EXT_TRACE("%s Log check threads to logging");
        try {
            QjSystemEventLog(4084, "checking thread");
        } catch (int e) {
            // A failed log entry is only traced; the check goes on and still gets its message
            // queued.
            EXT_TRACE("SYSEVENT:%s::System Event exception %d for CHECK_THREAD\n", e);
        }
        EXT_TRACE("%s Finish Log check threads to logging");
    }
    if (q >= EXT_MSGQ) {
        // The EXT thread answers for itself (and for the logging check).
        m->returncode = 0;
        // Queues from EXT_MSGQ up to SYS_MSGQ all go to the EXT queue, while hw.id in the message
        // keeps the number the client asked about.
        q = EXT_MSGQ;
    }
    pktext.ReQueueMsg(int(q), m);
    EXT_TRACE("%s sent the request to tkr_comm for TK_CHECKTHREADS");
}

void ExtServer::tkrInternal(ConnectionRecord& c)
{
    // Only the initialisation controller (test mode) and the route manager
    // (engineering menu) take TK_INTERNAL; on OUTPUT it would go to the
    // hardware server as a packet.
    unsigned q = c.x.hw.id;
    bool taken = q == INIT_MSGQ || q == ROUTE_MSGQ;
    c.x.returncode = taken ? 0 : extproto::RC_BAD_QUEUE;
    // The bare head is sent or queued before the message is handed on, so it precedes anything the
    // task may answer. If that fails, the task is not asked at all.
    if (replyDirect(c, 0, {}) < 0) return;
    if (!taken) {
        EXT_TRACE("%s queue %u does not take TK_INTERNAL, refused with %d", q,
                  int(extproto::RC_BAD_QUEUE));
        return;
    }
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = TK_INTERNAL;
    m->hw.loc = c.x.hw.loc;
    m->port = c.x.hw.user2;
    m->hw.user1 = c.x.hw.user1;
    m->hw.vport = c.x.hw.vport;
    m->clientfd = c.handle();
    pktext.ReQueueMsg(int(q), m);
    EXT_TRACE("%s sent the request to tkr_comm for TK_INTERNAL");
}

// The client gets no bytes back, not even a head with a returncode; the trace is the only sign of
// the request.
void ExtServer::notServed(ConnectionRecord& c)
{
    EXT_TRACE("%s msg_type %d is not served by this daemon, no answer", int(c.x.hw.msgtype));
}
