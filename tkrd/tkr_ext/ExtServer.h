#ifndef EXTSERVER_H
#define EXTSERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "ExtTrace.h"
#include "ExtProto.h"
#include "HwWire.h"
#include "hardwareList.h"

// One admitted client connection of the external command server.
enum ConnectionState_t { START = 0, HEADER = 1, PAYLOAD = 2 };

struct ConnectionRecord {
    using Clock = std::chrono::steady_clock;

    unsigned fd = 0;
    ConnectionState_t state = START;
    XFER_MSG x;                 // the request being read (head decoded, payload)
    int bytes_remaining = 0;    // still awaited in the current state
    int index = 0;              // already received in the current state
    uint8_t head[XFER_HEAD::SIZE] = {};   // the head's bytes as they arrive
    // Answer bytes the socket did not take yet; they go out, in order,
    // before anything written later.
    std::vector<uint8_t> out;
    size_t outSent = 0;
    // Tells this connection from an earlier one on the same descriptor:
    // 1 to 32767, taken in turn at admission.
    uint32_t serial = 0;
    // The last complete request or the last answer byte written; a
    // connection quiet (or stuck in a partial request) for the idle limit
    // is closed.
    Clock::time_point lastActive = Clock::now();
    // A request waiting for the device database: the looks already made
    // and when the next one is due. Nothing more is read meanwhile.
    int dbLooks = 0;
    Clock::time_point dbNextLook{};
    bool waitingForDb = false;
    // The peer runs on this console (not only a registered console).
    bool local = false;
    // Set when the connection must go (its unread answers passed the hard
    // cap); the server loop closes it.
    bool failed = false;

    explicit ConnectionRecord(unsigned d);
    bool outPending() const { return outSent < out.size(); }
    size_t outBytes() const { return out.size() - outSent; }
    // What forwarded requests carry in clientfd: the descriptor in the low
    // 16 bits, the serial above it, so an answer finds only the connection
    // that asked.
    int handle() const { return int((serial << 16) | (fd & 0xFFFFu)); }
    static unsigned fdOfHandle(int h) { return unsigned(h) & 0xFFFFu; }
    // Input is taken while no request waits for the database and the
    // client reads its answers.
    bool reading() const;
};

// The request handlers of the external command server and the socket
// transfers they share. No state of its own; every call runs on the EXT
// thread. A handler answers on the connection it is given (through
// `reply`, which never loses bytes to a full socket buffer) and never
// closes it.
class ExtServer {
public:
    // checkDBready looks at the database's flag this many times, waiting
    // dbRetryDelay after each miss.
    static int MAX_RETRY_COUNT;
    static std::chrono::milliseconds dbRetryDelay;
    // A connection whose unread answers pass readCap is not read until they
    // go below it; one that passes hardCap (a client that never reads while
    // queued answers keep coming) is closed. The largest single answer, a
    // full component table, stays below hardCap.
    static size_t readCap;
    static size_t hardCap;

    // Reads until n bytes, the end of the stream or a failure. The bytes
    // read (fewer after an end of stream, or when a read would block after
    // some arrived); -1 with errno (EAGAIN when nothing was there).
    int readn(int fd, void* buf, int n);
    // Writes until all n bytes are out or the socket takes no more. The
    // bytes written (fewer when the socket buffer is full), or -1 on an
    // error. Never raises SIGPIPE.
    int writen(int fd, const void* buf, int n);

    // Sends `bytes` on the connection after whatever it still has pending;
    // what the socket does not take now waits in c.out. 0, or -1 (traced)
    // when the connection failed; past hardCap also c.failed.
    int reply(ConnectionRecord& c, const std::vector<uint8_t>& bytes);
    // Writes what c.out still holds; -1 when the connection failed.
    int flushOut(ConnectionRecord& c);
    // The request's own head with hw.length (and returncode) set, then `body`.
    int replyDirect(ConnectionRecord& c, uint16_t length, const std::vector<uint8_t>& body);

    // The two checks: 0 to go on, or the refusal's code after writing it.
    // checkDBready looks once: the server loop has made the earlier looks,
    // MAX_RETRY_COUNT in all dbRetryDelay apart, without holding up other
    // clients (needsDbReady).
    static bool needsDbReady(unsigned type);
    int checkDBready(ConnectionRecord& c);
    int checkDBexists(ConnectionRecord& c);

    // Table and status requests, answered at once.
    void dumpDeviceTable(ConnectionRecord& c);
    void dumpLinkTable(ConnectionRecord& c);
    void dumpNetworkTable(ConnectionRecord& c);
    void dumpListKavu(ConnectionRecord& c);
    void getRPMname(ConnectionRecord& c);
    void dumpUcodeLevel(ConnectionRecord& c);
    void checkVerifyMode(ConnectionRecord& c);
    void getComp(ConnectionRecord& c);
    // The component table's records, cut to what hw.length can count.
    static std::vector<extproto::ComponentRecord> componentRecords(std::list<ComponentInfo> comps);
    void dumpRouteTableStatus(ConnectionRecord& c);

    // The refusal form: the request's head with hw.length 4 and
    // returncode `code`, then the code as 4 bytes. Returns `code`.
    int refuse(ConnectionRecord& c, int32_t code);
    // Types that change the machine or the daemon: served to a client on
    // this console only.
    static bool localOnly(unsigned type);

    // Requests handed to the hardware server or to other tasks; the
    // answer comes back on queue EXT carrying c.handle() in clientfd.
    void ledCommands(ConnectionRecord& c);
    void powerOnSwitch(ConnectionRecord& c);
    void powerOffSwitch(ConnectionRecord& c);
    // Five BPA reads whose replies carry `request` in user1, so that the
    // server collects each environment request's readings apart.
    void powerEnvironment(ConnectionRecord& c);
    void verifyLinkTest(ConnectionRecord& c);
    void lineTest(ConnectionRecord& c);
    void wrapTest(ConnectionRecord& c);
    void dumpMulticastTableStatus(ConnectionRecord& c);
    void dumpPathTableStatus(ConnectionRecord& c);
    void checkThreads(ConnectionRecord& c);
    void tkrInternal(ConnectionRecord& c);
    void tkrScript(ConnectionRecord& c);
    void tkrExit(ConnectionRecord& c);
    void resetErrors(ConnectionRecord& c);
    void changeAdapterUcode(ConnectionRecord& c);
    // The switch statistics commands; the answer is the monitor's result.
    void switchStatsCommands(ConnectionRecord& c);
    // A type this daemon does not serve (yet): traced, no answer.
    void notServed(ConnectionRecord& c);
};

// Counts travel in the 16-bit hw.length: a longer table is cut to what
// the head can announce, so the stream stays in step.
template <class E>
void capEntries(std::list<E>& l, size_t perRecord, const char* who)
{
    size_t most = 65535 / perRecord;
    if (l.size() <= most) return;
    extTrace(who, __FILE__, __LINE__, "%s %zu entries, only the first %zu sent", who, l.size(),
             most);
    l.resize(most);
}

#endif
