/*
 * Runs the server loop that takes requests from consoles over TCP and returns the answers arriving
 * on queue EXT. Each pass does the housekeeping, polls, accepts and reads connections, then takes
 * at most one message from the queue. A request passes from readConnection through processHeader
 * and processPayload to processMsg, which picks its ExtServer handler. An answer that comes later
 * by queue goes through processQueued, and findClient matches it to its connection by handle.
 * Functions that read a connection do not erase it: they return -1, and the loop drops it.
 */
#include "TkrExt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BPA_MSGs.h"
#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "ExtProto.h"
#include "ExtTrace.h"
#include "LumoPath.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "Mutex.h"
#include "PktLib.h"
#include "TKR_Glob.h"
#include "SwitchStats.h"
#include "Tkr_MSG.h"

// Answers come back through this one; the handlers send through pktext.
PktLib pkt_ext(EXT_MSGQ);
PktLib pktext(EXT_MSGQ);

TkrExt::TkrExt() { io_watch.setTimeout(500); }

TkrExt::~TkrExt()
{
    // The connections end with the server.
    for (ConnectionRecord& c : connection_list) ::close(int(c.fd));
}

// Returns 1 when the listen socket cannot be opened, -1 when it cannot be watched, and 0 once the
// exit message has been handled. The settings come first because the idle limit and the statistics
// root are taken from them.
int TkrExt::startServer()
{
    settings = ExtSettings::read();
    switchStats::statsRoot = settings.statsRoot;
    server_fd = server_socket.openSocket(lumo::extPort());
    if (server_fd < 0) {
        EXT_TRACE("%s Failed to openSocket() errno = %d", errno);
        return 1;
    }
    if (io_watch.addReadFd(server_fd) < 0) {
        server_socket.closeSocket();
        return -1;
    }
    for (;;) {
        // Comes before the poll because it may shorten the wait: a request due for another look at
        // the database in 120 ms must not sleep the full 500.
        std::chrono::milliseconds wait = housekeeping(std::chrono::milliseconds(500));
        // Answers that came in a burst (a sample's seventeen reads) are
        // still taken one per pass, without a poll's wait between them.
        if (pkt_ext.MsgReady()) wait = std::chrono::milliseconds(0);
        // Connections with answers left over also wait for room to write;
        // those not read for now wait for errors only.
        for (ConnectionRecord& c : connection_list) {
            io_watch.setReadFd(int(c.fd), c.reading());
            io_watch.setWriteFd(int(c.fd), c.outPending());
        }
        io_watch.setTimeout(int(wait.count()));
        int n = io_watch.doSelect();
        // An interrupted poll starts the pass anew. Other failures are traced and the pass goes on
        // to the queue, so answers are still taken.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            EXT_TRACE("%s Select failed errno = %d", errno);
            perror("svc.c: = Select failed");
            EXT_TRACE("%s Poll() error errno = %d", errno);
        } else if (n > 0) {
            if (io_watch.isReadFdSet(server_fd)) acceptNewConnection();
            for (Conn c = connection_list.begin(); c != connection_list.end();) {
                int fd = int(c->fd);
                bool keep = true;
                if (io_watch.isWriteFdSet(fd) && ext_server.flushOut(*c) < 0) keep = false;
                // A connection not being read still goes when it breaks.
                if (keep && !c->reading() && io_watch.isErrorSet(fd)) keep = false;
                if (keep && c->reading() && io_watch.isReadFdSet(fd) && readConnection(c) < 0)
                    keep = false;
                // Looked at after the flush and the read, so a mark set while a request was being
                // handled takes effect in this pass.
                if (c->failed) keep = false;
                if (keep) {
                    ++c;
                } else {
                    EXT_TRACE("%s The socket has closed");
                    c = dropConnection(c);
                }
            }
        }
        MSG* m = nullptr;
        // 50 microseconds: the waiting is left to the poll, so this look hardly delays the
        // sockets.
        timeval look{0, 50};
        if (pkt_ext.GetMsg(m, &look) != 0) continue;
        EXT_TRACE("%s Got a message %d, %s from message Q and rc = %d", int(m->hw.msgtype),
                  m->msgtypestr().c_str(), m->returncode);
        if (!processQueued(m)) return 0;
        // processQueued has deleted m by now. It does not erase connections either, so those
        // marked as failed are swept here, whichever client the answer was for.
        for (Conn c = connection_list.begin(); c != connection_list.end();)
            c = c->failed ? dropConnection(c) : std::next(c);
    }
}

// Serves requests whose next look at the database is due, closes idle connections, and returns how
// long the poll may sleep. A connection waiting for the database is not tested for idleness.
std::chrono::milliseconds TkrExt::housekeeping(std::chrono::milliseconds most)
{
    auto now = ConnectionRecord::Clock::now();
    std::chrono::milliseconds wait = most;
    for (Conn c = connection_list.begin(); c != connection_list.end();) {
        if (c->waitingForDb && now >= c->dbNextLook) {
            c->waitingForDb = false;
            processMsg(c);
        }
        if (c->waitingForDb) {
            // The cast drops the fraction, so 1 ms is added: 7.9 ms left becomes 8, where 7 would
            // wake the loop before the look is due.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(c->dbNextLook - now) +
                std::chrono::milliseconds(1);
            if (left < wait) wait = left;
        } else if (now - c->lastActive > settings.idleLimit) {
            EXT_TRACE("%s fd %u idle for more than %lld s, closing it", c->fd,
                      static_cast<long long>(settings.idleLimit.count()));
            c->failed = true;
        }
        c = c->failed ? dropConnection(c) : std::next(c);
    }
    return wait;
}

// The iterator passed in is dead afterwards, so a caller walking the list goes on from the one
// returned. An answer still under way for this client later finds no matching handle and is
// dropped.
TkrExt::Conn TkrExt::dropConnection(Conn c)
{
    ::close(int(c->fd));
    io_watch.removeReadFd(int(c->fd));
    return connection_list.erase(c);
}

int TkrExt::acceptNewConnection()
{
    // One connection is taken per pass; others stay in the backlog and keep the listen socket
    // readable. That socket is non-blocking, so a client that has gone since the poll gives an
    // error here and not a hang.
    int fd = accept4(server_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        EXT_TRACE("%s Accept() failed errno = %d", errno);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        EXT_TRACE("%s Fcntl() failed errno = %d", errno);
        ::close(fd);
        return -1;
    }
    // Forwarded requests carry the descriptor in 16 bits beside the serial.
    if (unsigned(fd) > 0xFFFFu) {
        EXT_TRACE("%s descriptor %d too high to carry, closing it", fd);
        ::close(fd);
        return -1;
    }
    Peer peer = peerOf(fd);
    if (peer == REFUSED) {
        EXT_TRACE("%s this is a remote client, not going to add to watched fds");
        ::close(fd);
        return -1;
    }
    // Until the record exists nothing else would close fd, so each refusal closes it. The record
    // is added last, once the descriptor is watched.
    if (io_watch.addReadFd(fd) < 0) {
        ::close(fd);
        return -1;
    }
    connection_list.emplace_back(unsigned(fd));
    connection_list.back().local = peer == LOCAL;
    return 0;
}

int TkrExt::isConnectionAllowed(int fd) { return peerOf(fd) != REFUSED ? 1 : 0; }

// Equal addresses at both ends mean a client on this machine. Any other client has to be in the
// registration list, which is walked under its lock. An address that cannot be read or is not IPv4
// is refused.
TkrExt::Peer TkrExt::peerOf(int fd)
{
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    int rc = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    if (rc != 0 || local.sin_family != AF_INET) {
        EXT_TRACE("%s: getsockname() failed with rc %d and errno %d", rc, errno);
        return REFUSED;
    }
    len = sizeof peer;
    rc = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    if (rc != 0 || peer.sin_family != AF_INET) {
        EXT_TRACE("%s: getpeername() failed with rc %d and errno %d", rc, errno);
        return REFUSED;
    }
    uint32_t me = ntohl(local.sin_addr.s_addr), them = ntohl(peer.sin_addr.s_addr);
    if (me == them) {
        EXT_TRACE("%s: this is a locally attached client ");
        return LOCAL;
    }
    bool registered = false;
    {
        Guard g(TKR_Glob::lock);
        for (const HsRegisterItem& r : TKR_Glob::HsRegLst)
            if (r.ip == them) registered = true;
    }
    if (registered) EXT_TRACE("%s: this connection is allowed");
    return registered ? REGISTERED : REFUSED;
}

// Carries on where the last call stopped. START only sets up the count for a new header; in the
// other states index and bytes_remaining hold the progress of a part that came in pieces.
int TkrExt::readConnection(Conn c)
{
    if (c->state == START) {
        c->bytes_remaining = int(XFER_HEAD::SIZE);
        c->index = 0;
        c->state = HEADER;
    }
    return c->state == HEADER ? processHeader(c) : processPayload(c);
}

namespace {

// Texts of one read state's outcomes.
struct ReadTexts {
    // Both texts are formats given the reader's name and then errno, so they need a %s followed by
    // a %d.
    const char* interrupted;
    const char* failed;
};

// Reads what the current state still awaits into `dst` + index: 1 when it
// is complete, 0 to wait for more, -1 when the connection is finished.
int readPart(ExtServer& srv, ConnectionRecord& c, uint8_t* dst, const char* who,
                    const ReadTexts& t)
{
    // At least one byte is asked for each time, so a result of 0 can only mean the end of the
    // stream. A part of length 0 skips the loop and is complete at once.
    while (c.bytes_remaining > 0) {
        int k = srv.readn(int(c.fd), dst + c.index, c.bytes_remaining);
        if (k == 0) {
            extTrace(who, __FILE__, __LINE__, "%s the socket has closed", who);
            return -1;
        }
        if (k < 0) {
            // Copied before tracing, which could change errno.
            int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK) {
                extTrace(who, __FILE__, __LINE__, "%s all the bytes aren't here, throw Eagain",
                         who);
                return 0;
            }
            if (e == EINTR) {
                extTrace(who, __FILE__, __LINE__, t.interrupted, who, e);
                continue;
            }
            extTrace(who, __FILE__, __LINE__, t.failed, who, e);
            return -1;
        }
        // With 100 bytes awaited and 60 here, index becomes 60 and 40 remain; the next read finds
        // nothing and returns 0, and a later pass goes on at byte 60.
        c.index += k;
        c.bytes_remaining -= k;
    }
    return 1;
}

}  // namespace

int TkrExt::processHeader(Conn c)
{
    EXT_TRACE("%s msg_type: %d with length %d ", int(c->x.hw.msgtype), int(c->x.hw.length));
    int rc = readPart(ext_server, *c, c->head, "TkrExt::processHeader",
                      {"%s Interrupted, try read header again errno = %d",
                       "%s Some IO error has occured errno = %d"});
    if (rc <= 0) return rc;
    c->x.decodeHead(c->head);
    // The payload buffer holds 4096 bytes: a longer announcement cannot be
    // a request of this protocol and leaves the stream out of step.
    if (c->x.hw.length > extproto::MAX_PAYLOAD) {
        EXT_TRACE("%s payload length %d above %d, closing the connection", int(c->x.hw.length),
                  int(extproto::MAX_PAYLOAD));
        return -1;
    }
    c->index = 0;
    c->bytes_remaining = c->x.hw.length;
    c->state = PAYLOAD;
    // Called directly and not after another poll: the payload may already be here, and a request
    // with length 0 has no further bytes that would wake the poll.
    return processPayload(c);
}

int TkrExt::processPayload(Conn c)
{
    EXT_TRACE("%s msg_type: %d", int(c->x.hw.msgtype));
    int rc = readPart(ext_server, *c, c->x.payload, "TkrExt::processPayload",
                      {"%s Got a interrupted, read payload again (errno %d)",
                       "%s Got a IO error, errno = %d"});
    if (rc <= 0) return rc;
    return processMsg(c);
}

// Reached from processPayload for a new request and from housekeeping for one that waited. A
// refused or unknown request does not end the connection, so the result is 0 throughout.
int TkrExt::processMsg(Conn c)
{
    ConnectionRecord& r = *c;
    EXT_TRACE("%s msg_type: %d", int(r.x.hw.msgtype));
    r.lastActive = ConnectionRecord::Clock::now();
    unsigned type = r.x.hw.msgtype;
    if (ExtServer::localOnly(type) && !r.local) {
        EXT_TRACE("%s msg_type %u changes the machine and comes from another console, refused "
                  "with %d",
                  type, int(extproto::RC_REFUSED));
        ext_server.refuse(r, extproto::RC_REFUSED);
        r.state = START;
        return 0;
    }
    // The looks at the device database that come before the refusal are
    // made from the server loop, dbRetryDelay apart; the handler's own
    // check is the last look.
    if (ExtServer::needsDbReady(r.x.hw.msgtype) && !DeviceDB::db_ready &&
        r.dbLooks < ExtServer::MAX_RETRY_COUNT) {
        // The request stays in r.x and the state is not reset, so housekeeping can call again with
        // the same request. After MAX_RETRY_COUNT waits the handler is called whether or not the
        // database is ready.
        ++r.dbLooks;
        r.waitingForDb = true;
        r.dbNextLook = r.lastActive + ExtServer::dbRetryDelay;
        return 0;
    }
    // The next request on this connection gets its full number of looks again.
    r.dbLooks = 0;
    switch (type) {
    case DCA_ATTNSUPPORT:
    case DCA_ATTNLIST:
    case DCA_ATTNSETSTATE:
    case DCA_ATTNGETSTATE:
    case DCA_LEDSUPPORT:
    case DCA_LEDLIST:
    case DCA_LEDSETSTATE:
    case DCA_LEDGETSTATE: ext_server.ledCommands(r); break;
    case TK_INTERNAL: ext_server.tkrInternal(r); break;
    case TK_SYS_SCRIPT: ext_server.tkrScript(r); break;
    case TK_MLT_STATUS: ext_server.dumpMulticastTableStatus(r); break;
    case TK_CHECKTHREADS: ext_server.checkThreads(r); break;
    case EXT_TKR_EXIT: ext_server.tkrExit(r); break;
    case EXT_POWER_ON: ext_server.powerOnSwitch(r); break;
    case EXT_POWER_OFF: ext_server.powerOffSwitch(r); break;
    case EXT_POWER_ENV: ext_server.powerEnvironment(r); break;
    case EXT_LINK_TEST: ext_server.verifyLinkTest(r); break;
    case EXT_LINE_TEST: ext_server.lineTest(r); break;
    case EXT_TOOL_TEST:
    case EXT_CABLE_TEST:
    case EXT_ADAPTER_TEST:
    case EXT_RISER_TEST:
    case EXT_START_WRAP:
    case EXT_CANCEL_WRAP: ext_server.wrapTest(r); break;
    case EXT_CHANGE_UCODE: ext_server.changeAdapterUcode(r); break;
    case EXT_RESET_ERROR: ext_server.resetErrors(r); break;
    case EXT_PATH_TABLE_STATUS: ext_server.dumpPathTableStatus(r); break;
    case EXT_SWITCH_STATISTICS: ext_server.switchStatsCommands(r); break;
    case EXT_DEVICE_TABLE: ext_server.dumpDeviceTable(r); break;
    case EXT_LINK_TABLE: ext_server.dumpLinkTable(r); break;
    case EXT_NETWORK_TABLE: ext_server.dumpNetworkTable(r); break;
    case EXT_LIST_KAVU: ext_server.dumpListKavu(r); break;
    case EXT_RPM_VERSION: ext_server.getRPMname(r); break;
    case EXT_LIST_UCODE: ext_server.dumpUcodeLevel(r); break;
    case EXT_VERIFY_MODE: ext_server.checkVerifyMode(r); break;
    case EXT_GET_COMP: ext_server.getComp(r); break;
    case EXT_ROUTE_TABLE_STATUS: ext_server.dumpRouteTableStatus(r); break;
    default: ext_server.notServed(r); break;
    }
    // From here the next header may overwrite r.x, so a handler must not leave work behind that
    // still reads it.
    r.state = START;
    return 0;
}

// A handle holds the serial above the 16 descriptor bits: serial 3 on descriptor 12 is 3 * 65536 +
// 12 = 196620. If descriptor 12 now serves serial 4, the answer belongs to a client that has gone
// and must not reach the new one.
ConnectionRecord* TkrExt::findClient(int handle)
{
    for (ConnectionRecord& c : connection_list) {
        if (c.fd != ConnectionRecord::fdOfHandle(handle)) continue;
        if (c.handle() == handle) return &c;
        EXT_TRACE("%s answer for serial %d of fd %u, which now serves serial %u: dropped",
                  handle >> 16, c.fd, c.serial);
        return nullptr;
    }
    return nullptr;
}

// Sends the head of m, with length put in, followed by body. length is what the head announces and
// is not compared with the size of body. The message stays the caller's to delete.
bool TkrExt::answer(MSG* m, uint16_t length, const std::vector<uint8_t>& body, const char* what)
{
    // Only a connection still open gets the answer: a descriptor of a
    // client that has gone may already belong to something else.
    ConnectionRecord* c = findClient(m->clientfd);
    if (c == nullptr) {
        EXT_TRACE("%s wrote error for %s in message %s", what, m->msgtypestr().c_str());
        return false;
    }
    m->hw.length = length;
    std::vector<uint8_t> bytes;
    extproto::putHead(bytes, *m);
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (ext_server.reply(*c, bytes) < 0) {
        EXT_TRACE("%s wrote error durling process msgQ for message %s", m->msgtypestr().c_str());
        return false;
    }
    return true;
}

// Gathers the replies of one power request until complete() accepts them, then sends them as one
// answer. Each reply fills its own range of powerEnv and sets its own flag, so the order in which
// they come does not matter.
void TkrExt::collectEnv(MSG* m)
{
    BPA_MSG* b = dynamic_cast<BPA_MSG*>(m);
    if (b == nullptr) return;
    // The client's handle is part of the key, so readings asked for by two clients at the same
    // time are not mixed.
    auto key = std::make_pair(m->clientfd, m->user1);
    const uint8_t* data = b->bpa.b;
    size_t at = 0, n = 4;
    bool EnvReading::*flag = nullptr;
    if (m->hw.msgtype == BPA_GETENVIRONMENTAL) {
        at = extproto::ENV_TEMP;
        n = 6;
        flag = &EnvReading::ReadEnv;
    } else if (m->hw.user1 == 2) {
        bool cur = m->hw.msgtype == BPA_READVOLTAGECURRENT;
        at = cur ? extproto::ENV_CUR_G2 : extproto::ENV_VOL_G2;
        flag = cur ? &EnvReading::ReadCurrent1 : &EnvReading::ReadVolt1;
    } else if (m->hw.user1 == 1) {
        bool cur = m->hw.msgtype == BPA_READVOLTAGECURRENT;
        at = cur ? extproto::ENV_CUR_G1 : extproto::ENV_VOL_G1;
        flag = cur ? &EnvReading::ReadCurrent3 : &EnvReading::ReadVolt3;
    } else {
        return;
    }
    // The first reply under a key creates the entry.
    EnvReading& r = powerEnv[key];
    std::memcpy(r.powerEnv + at, data, n);
    r.*flag = true;
    if (!r.complete()) return;
    std::vector<uint8_t> env(r.powerEnv, r.powerEnv + sizeof r.powerEnv);
    // The bytes were copied out first because r refers into this entry. Erasing it lets the next
    // request under the same key start with no flags set.
    powerEnv.erase(key);
    answer(m, uint16_t(env.size()), env, "power environment");
}

// Takes over m and deletes it at the end, so a case must leave by break and not by return. The
// result is false for TK_TKREXIT alone, which ends the server loop.
bool TkrExt::processQueued(MSG* m)
{
    using extproto::putInt;
    std::vector<uint8_t> body;
    putInt(body, m->returncode);
    bool more = true;
    switch (m->hw.msgtype) {
    case BPA_READVOLTAGECURRENT:
    case BPA_READVOLTAGEVOLTS:
    case BPA_GETENVIRONMENTAL:
        collectEnv(m);
        break;
    case BPA_POWEROFFBOUNDRY:
        if (m->returncode != 0) EXT_TRACE("%s Bad return code from BPA_POWEROFFBOUNDRY");
        answer(m, 4, body, "returncode");
        break;
    case BPA_POWERONBOUNDRY:
    case TK_CHECKTHREADS:
        answer(m, 4, body, "returncode");
        break;
    case DCA_ATTNSUPPORT:
    case DCA_ATTNLIST:
    case DCA_LEDSUPPORT:
    case DCA_ATTNSETSTATE:
    case DCA_ATTNGETSTATE:
    case DCA_LEDSETSTATE:
    case DCA_LEDGETSTATE:
    case DCA_LEDLIST: {
        DCA_MSG* d = dynamic_cast<DCA_MSG*>(m);
        uint8_t status[4] = {};
        if (d != nullptr) std::memcpy(status, d->dca.status, 4);
        body.insert(body.end(), status, status + 4);
        // Return code and status make 8 bytes, a state byte makes 9, and the list answer has 116
        // bytes of text instead: 8 + 116 = 124. The status stays zero when the message is not a
        // DCA_MSG.
        uint16_t length = 8;
        uint8_t state = 0;
        if (auto* s = dynamic_cast<AttnSetState_MSG*>(m)) state = s->state, length = 9;
        if (auto* s = dynamic_cast<AttnGetState_MSG*>(m)) state = s->state, length = 9;
        if (auto* s = dynamic_cast<LedSetState_MSG*>(m)) state = s->state, length = 9;
        if (auto* s = dynamic_cast<LedGetState_MSG*>(m)) state = s->state, length = 9;
        if (length == 9) body.push_back(state);
        if (auto* l = dynamic_cast<LedList_MSG*>(m)) {
            uint8_t text[116];
            extproto::putText(text, sizeof text, l->locations);
            body.insert(body.end(), text, text + sizeof text);
            length = 124;
        }
        answer(m, length, body, "returncode");
        break;
    }
    case DCA_SWJTAGREAD:
        if (auto* r = dynamic_cast<SwJtagRead_MSG*>(m))
            switchStatsMaster.readQuerySwitch(int(m->hw.loc.frame), int(m->hw.loc.uid), r);
        break;
    case DCA_SWJTAGWRITE:
        if (auto* w = dynamic_cast<SwJtagWrite_MSG*>(m))
            switchStatsMaster.readStartSwitch(int(m->hw.loc.frame), int(m->hw.loc.uid), w);
        break;
    case TK_TKREXIT:
        if (!answer(m, 4, body, "returncode"))
            EXT_TRACE("%s wrote error for TK_TKREXIT durling process msgQ");
        // Set even when the answer could not be sent, so a client that has gone does not keep the
        // server running.
        more = false;
        break;
    case TK_MLT_STATUS: {
        auto* s = dynamic_cast<EXT_MLT_STATUS_MSG*>(m);
        if (m->returncode == 0 && s != nullptr) {
            size_t n = s->status.size();
            // The shortest of the three lists sets the count, so the indexing below stays inside
            // each of them.
            if (s->expectedMLT.size() < n) n = s->expectedMLT.size();
            if (s->actualMLT.size() < n) n = s->actualMLT.size();
            std::vector<extproto::MLT_status> recs(n);
            for (size_t i = 0; i < n; ++i)
                recs[i] = {s->expectedMLT[i], s->actualMLT[i], s->status[i]};
            putInt(body, int32_t(n));
            extproto::putRecords(body, recs);
        }
        answer(m, 8, body, "returncode");
        break;
    }
    case TK_PATH_STATUS: {
        // Payload byte e holds the path status towards endpoint e; the
        // endpoint map gives the adapter of each endpoint.
        EP_map map;
        std::list<loc_id_t> locs;
        std::list<unsigned short> eps;
        map.getLocID_EP(locs, eps);
        std::vector<extproto::path_status> recs;
        auto l = locs.begin();
        // The two lists run in step, one adapter for each endpoint, and the shorter one ends the
        // walk. An endpoint beyond the payload gets status 0 instead of a read past its end.
        for (auto e = eps.begin(); e != eps.end() && l != locs.end(); ++e, ++l)
            recs.push_back({*l, *e, *e < MSG::PAYLOAD_SIZE ? int32_t(m->payload[*e]) : 0});
        putInt(body, int32_t(recs.size()));
        extproto::putRecords(body, recs);
        // The 8 bytes announced are the return code and the record count; the records follow them.
        answer(m, 8, body, "returncode");
        break;
    }
    default:
        // Works by number, so a type placed between these two gets a return code answer as well.
        // Other types are deleted without an answer.
        if (m->hw.msgtype >= EXT_LINK_TEST && m->hw.msgtype <= EXT_CANCEL_WRAP)
            answer(m, 4, body, "returncode");
        break;
    }
    delete m;
    return more;
}
