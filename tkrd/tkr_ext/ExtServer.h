#ifndef EXTSERVER_H
#define EXTSERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HwWire.h"

// One admitted client connection of the external command server.
enum ConnectionState_t { START = 0, HEADER = 1, PAYLOAD = 2 };

struct ConnectionRecord {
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

    explicit ConnectionRecord(unsigned d) : fd(d) { x.clear(); }
    bool outPending() const { return outSent < out.size(); }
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
    // when the connection failed.
    int reply(ConnectionRecord& c, const std::vector<uint8_t>& bytes);
    // Writes what c.out still holds; -1 when the connection failed.
    int flushOut(ConnectionRecord& c);
    // The request's own head with hw.length (and returncode) set, then `body`.
    int replyDirect(ConnectionRecord& c, uint16_t length, const std::vector<uint8_t>& body);

    // The two checks: 0 to go on, or the refusal's code after writing it.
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
    void dumpRouteTableStatus(ConnectionRecord& c);

    // Requests handed to other tasks.
    void checkThreads(ConnectionRecord& c);
    void tkrInternal(ConnectionRecord& c);
    // A type this daemon does not serve (yet): traced, no answer.
    void notServed(ConnectionRecord& c);
};

#endif
