/*
 * Turns each LED operation into one request/reply exchange with the hardware server over loopback
 * TCP. The public methods only choose codes and the kind of data expected; run does the work. It
 * checks the arguments, builds the packet, connects, sends, reads messages until one carries its
 * sequence number, and hands that body to decodeReply. A successful or device-refused exchange
 * prints the code and text, while a local failure goes through one lambda that prints "-1:"
 * instead.
 */
#include "LedCmd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "HwWire.h"
#include "LumoPath.h"
#include "MsgTypes.h"

namespace {

// DCA envelope inside the BPA request payload.
constexpr size_t DCA_CAGE = 2, DCA_MAJOR = 5, DCA_MINOR = 6, DCA_RING = 7, DCA_WORDCNT = 9,
                 DCA_DATA = 15, DCA_DATA_SIZE = 116;
// The BPA's reply puts its status where the request had the 0x71 command
// byte and drops it, so reply byte k stands for request byte k + 1: the DCA
// status is in bytes 10-13, the data starts at byte 14.
constexpr size_t REPLY_DCA_STATUS = DCA_STATUS_BYTE, REPLY_DATA = DCA_DATA - 1;
constexpr uint8_t DCA_LED_MAJOR = 6;
// The location code, its NUL and a fill byte must fit the data area after
// the two leading bytes.
constexpr size_t MAX_LOC_CODE = DCA_DATA_SIZE - 4;

// Owns one socket descriptor.
class Socket {
public:
    explicit Socket(int fd) : fd(fd) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

using Clock = std::chrono::steady_clock;

bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE could end the process.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Exactly n bytes before the deadline.
bool readAll(int fd, uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        // The time left is recomputed on each pass, so data trickling in cannot stretch the
        // deadline. The cast truncates, so less than 1 ms left already counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pf{fd, POLLIN, 0};
        int r = poll(&pf, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed the connection; a partly filled buffer is then a failure too.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Returns a connected descriptor that the caller must close, or -1 with errno telling why.
int connectServer()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(lumo::palundPort()));
    while (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINTR)
            continue;
        // close may change errno, and run puts it into its error message, so it is saved first.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

LedCmd::LedCmd(std::ostream& out, std::chrono::milliseconds replyLimit)
    : out(out), replyLimit(replyLimit)
{
}

int LedCmd::IsSystemAttentionSupported(unsigned long port, int cage)
{
    return run(port, cage, DCA_ATTNSUPPORT, 1, 0, 0, nullptr, Data::None);
}

int LedCmd::GetSystemAttentionList(unsigned long port, int cage)
{
    return run(port, cage, DCA_ATTNLIST, 2, 0, 0, nullptr, Data::Text);
}

int LedCmd::SetSystemAttentionState(unsigned long port, int cage, int state)
{
    return run(port, cage, DCA_ATTNSETSTATE, 3, 0, state, nullptr, Data::State);
}

int LedCmd::GetSystemAttentionState(unsigned long port, int cage)
{
    return run(port, cage, DCA_ATTNGETSTATE, 4, 0, 0, nullptr, Data::State);
}

int LedCmd::IsIdentifySupported(unsigned long port, int cage)
{
    return run(port, cage, DCA_LEDSUPPORT, 5, 0, 0, nullptr, Data::None);
}

// The only operation whose ring number reaches the packet; the others pass 0.
int LedCmd::GetIdentifyList(unsigned long port, int cage, int ring)
{
    return run(port, cage, DCA_LEDLIST, 6, ring, 0, nullptr, Data::Text);
}

int LedCmd::SetIdentifyState(unsigned long port, int cage, const std::string& loc_code, int state)
{
    return run(port, cage, DCA_LEDSETSTATE, 7, 0, state, &loc_code, Data::State);
}

int LedCmd::GetIdentifyState(unsigned long port, int cage, const std::string& loc_code)
{
    return run(port, cage, DCA_LEDGETSTATE, 8, 0, 0, &loc_code, Data::State);
}

int LedCmd::decodeReply(const HW_HDR& r, const uint8_t* body, size_t len, Data data,
                        std::string& text, const char*& why)
{
    text.clear();
    why = nullptr;
    if (r.major == HS_ERROR || r.minor == BPA_DATA_FAILURE) {
        why = "the hardware server refused the request";
        return -1;
    }
    if (r.major != HS_BPA_PASS_THROUGH || len < 1) {
        why = "malformed reply";
        return -1;
    }
    // The BPA's status first; when it is good, the first non-zero byte of
    // the DCA status.
    int rc = body[BPA_STATUS_BYTE];
    // Returning here, before the longer length check, lets a short reply that holds just a BPA
    // failure still report that status.
    if (rc != 0)
        return rc;
    if (len < REPLY_DATA) {
        why = "malformed reply";
        return -1;
    }
    // For example, status bytes 0, 0, 5, 7 give 5.
    for (size_t i = REPLY_DCA_STATUS; rc == 0 && i < REPLY_DATA; ++i)
        rc = body[i];
    if (rc != 0)
        return rc;
    if (data == Data::State) {
        // The state is the second data byte, index 15, so at least 16 bytes are needed.
        if (len < REPLY_DATA + 2) {
            why = "reply without a state";
            return -1;
        }
        text = std::to_string(body[REPLY_DATA + 1]);
    } else if (data == Data::Text) {
        // Text ends at the first NUL, at the end of the body or after 116 characters, whichever
        // comes first; an empty list is still a success.
        size_t end = std::min(len, REPLY_DATA + DCA_DATA_SIZE);
        for (size_t i = REPLY_DATA; i < end && body[i] != 0; ++i)
            text += static_cast<char>(body[i]);
    }
    return 0;
}

int LedCmd::run(unsigned long port, int cage, int msgtype, int minor, int ring, int state,
                const std::string* locCode, Data data)
{
    // Sends the reason to stderr but still prints a result line on out, so a reader of that stream
    // gets one for failures as well.
    auto fail = [this](const char* why) {
        std::cerr << "LedCmd: " << why << "\n";
        out << "-1:" << std::endl;
        return -1;
    };
    // The header's vport is cast to 32 bits; a larger value would be cut down to a different port.
    if (port > 0xFFFFFFFFul)
        return fail("port out of range");
    // 0xFF would address the BPA itself, not a DCA.
    if (cage < 0 || cage >= 0xFF)
        return fail("no valid cage given");
    if (locCode != nullptr && locCode->size() > MAX_LOC_CODE)
        return fail("location code too long");

    // Zero-filled, so the location code's NUL, its fill byte and all fields not set below need no
    // writes of their own.
    uint8_t pkt[HW_HDR::SIZE + DCA_DATA + DCA_DATA_SIZE] = {};
    uint8_t* p = pkt + HW_HDR::SIZE;
    p[0] = BPA_DCA_PASSTHRU;
    p[DCA_CAGE] = static_cast<uint8_t>(cage);
    p[DCA_MAJOR] = DCA_LED_MAJOR;
    p[DCA_MINOR] = static_cast<uint8_t>(minor);
    size_t length = DCA_DATA;
    if (msgtype == DCA_LEDLIST)
        p[DCA_RING] = static_cast<uint8_t>(ring);
    if (msgtype == DCA_ATTNSETSTATE) {
        p[DCA_WORDCNT] = 1;
        p[DCA_DATA + 1] = static_cast<uint8_t>(state);
        length = DCA_DATA + 2;
    }
    if (locCode != nullptr) {
        // Two leading bytes (0, state), the text, its NUL, and a fill byte
        // that keeps the data a whole number of 16-bit words.
        size_t L = locCode->size();
        // A 5-character code needs no fill: 2 + 5 + 1 = 8 bytes, 4 words. A 4-character code gets
        // one fill byte and also makes 4 words. The longest, 112, fills all 116 data bytes.
        size_t fill = (L + 1) % 2;
        p[DCA_WORDCNT] = static_cast<uint8_t>((2 + L + 1 + fill) / 2);
        p[DCA_DATA + 1] = msgtype == DCA_LEDSETSTATE ? static_cast<uint8_t>(state) : 0;
        std::memcpy(p + DCA_DATA + 2, locCode->data(), L);
        length = DCA_DATA + 2 + L + 1 + fill;
    }

    HW_HDR h;
    h.major = HS_BPA_PASS_THROUGH;
    h.minor = BPA_DATA_REQUEST;
    h.length = static_cast<uint16_t>(length);
    h.vport = static_cast<uint32_t>(port);
    h.cageid = static_cast<uint8_t>(cage);
    h.seqnum = ++seq;
    h.loc.type = DCA;
    h.loc.uid = static_cast<uint32_t>(cage);
    h.ip = INADDR_LOOPBACK;
    h.msgtype = static_cast<uint8_t>(msgtype);
    h.encode(pkt);

    int fd = connectServer();
    if (fd < 0)
        return fail(("cannot reach the hardware server on port " +
                     std::to_string(lumo::palundPort()) + ": " + std::strerror(errno))
                        .c_str());
    // Closes the connection on every return below.
    Socket sock(fd);
    if (!writeAll(fd, pkt, HW_HDR::SIZE + length))
        return fail("send to the hardware server failed");

    // Events and replies to other requests may come first; skip them.
    auto deadline = Clock::now() + replyLimit;
    std::vector<uint8_t> body;
    HW_HDR r;
    for (;;) {
        uint8_t head[HW_HDR::SIZE];
        if (!readAll(fd, head, sizeof head, deadline))
            return fail("no reply from the hardware server");
        // Checked before the decoded length is used to size and read the body.
        if (!HW_HDR::plausible(head))
            return fail("malformed reply header");
        r.decode(head);
        // The body is read even for a message that will be skipped, because the next header starts
        // right after it.
        body.assign(r.length, 0);
        if (r.length > 0 && !readAll(fd, body.data(), body.size(), deadline))
            return fail("short reply from the hardware server");
        // An event is skipped even if its sequence number happens to match.
        if (r.major != HS_ASYNC && r.seqnum == h.seqnum)
            break;
    }
    std::string text;
    const char* why = nullptr;
    int rc = decodeReply(r, body.data(), body.size(), data, text, why);
    // decodeReply sets why exactly when it returns a negative code, so fail gets a real text here.
    // A positive status is printed below with nothing after the colon.
    if (rc < 0)
        return fail(why);
    out << rc << ":" << text << std::endl;
    return rc;
}
