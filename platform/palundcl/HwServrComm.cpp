/*
 * Sends one request at a time over a loopback TCP connection and turns the matching reply into a
 * pointer, a length and a result code. The public request methods only fill in header fields;
 * exchange() does the sending, reads packets through readExact() and leaves the reading of the
 * payload to decodeReply(). Failures that lose the packet boundary close the socket and set fd to
 * -1. Nothing reconnects, so from then on the object answers HSC_NOT_CONNECTED and a new one is
 * needed.
 */
#include "HwServrComm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "LumoPath.h"

namespace {

// The BPC puts its status and a sequence byte ahead of the data.
constexpr size_t BPC_HEAD = 2;
// Zero bytes kept after the data, so that reading payload_length bytes from
// `payload` stays inside the buffer.
constexpr size_t SPARE = 2;

using Clock = std::chrono::steady_clock;

int connectLocal(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

HwServrComm::HwServrComm() : HwServrComm(lumo::palundPort(), 60000) {}

HwServrComm::HwServrComm(int port, int replyTimeoutMs) : timeoutMs(replyTimeoutMs)
{
    fd = connectLocal(port);
    // The destructor does not run after this throw, and has nothing to release: connectLocal()
    // closed its own socket.
    if (fd < 0) throw HSC_CONNECT_FAILED;
}

HwServrComm::~HwServrComm()
{
    if (fd >= 0) ::close(fd);
}

// `payload` points into `buf`, so pointer and length must be reset together with it.
void HwServrComm::deletePayload()
{
    buf.clear();
    payload = nullptr;
    payload_length = 0;
}

unsigned char* HwServrComm::retriveBpaList(int* rc)
{
    HW_HDR h;
    h.major = HS_QUERY;
    h.minor = QUERY_GLOBAL_BPAS_REQUEST;
    return exchange(rc, h, nullptr, 0, false, QUERY_GLOBAL_BPAS_RESPONSE, QUERY_GLOBAL_BPAS_FAILURE);
}

// Only the low 32 bits of `vport` go into the header.
unsigned char* HwServrComm::retriveBpaPassThruCmd(int* rc, unsigned long vport, unsigned char cage, bool,
                                                  unsigned char* data, unsigned short len)
{
    HW_HDR h;
    h.major = HS_BPA_PASS_THROUGH;
    h.minor = BPA_DATA_REQUEST;
    h.vport = uint32_t(vport);
    h.cageid = cage;
    return exchange(rc, h, data, len, true, BPA_DATA_RESPONSE, BPA_DATA_FAILURE);
}

unsigned char* HwServrComm::retriveHSQuery(int* rc, unsigned char req, unsigned char resp, unsigned char fail,
                                           void* data, unsigned short len)
{
    HW_HDR h;
    h.major = HS_QUERY;
    h.minor = req;
    return exchange(rc, h, data, len, false, resp, fail);
}

// Uses no connection state, so it can be called without a server. `p` must not point into `out`,
// which is cleared first. Example for a pass-through body {0, 0, 1, 2, 3}: `out` holds 7 bytes,
// `pl` points at index 2 and `length` is 5, so a caller reading all 5 ends exactly on the last
// spare byte.
int HwServrComm::decodeReply(const HW_HDR& h, const uint8_t* p, size_t n, bool passThru, uint8_t resp,
                             uint8_t fail, std::vector<uint8_t>& out, unsigned char*& pl,
                             unsigned short& length)
{
    out.clear();
    pl = nullptr;
    length = 0;
    // Tested before the minor, so an error packet is reported as such whatever its minor is.
    if (h.major == HS_ERROR) return HSC_ERROR_REPLY;
    if (h.minor == fail) return HSC_FAILURE_REPLY;
    if (h.minor != resp || n > HS_MAX_PAYLOAD) return HSC_BAD_REPLY;
    if (!passThru) {
        out.assign(p, p + n);
        // With n = 0 the spare bytes still give a non-null pointer, which sets an empty answer
        // apart from a failure.
        out.resize(n + SPARE, 0);
        pl = out.data();
        length = uint16_t(n);
        return 0;
    }
    // A BPC reply without its status byte cannot be read.
    if (n < BPC_HEAD) return HSC_BAD_REPLY;
    out.assign(p, p + n);
    out.resize(n + SPARE, 0);
    pl = out.data() + BPC_HEAD;
    length = uint16_t(n);
    // A non-zero status is returned with the payload still set, so a non-null pointer alone does
    // not mean success.
    return p[0];
}

// Reads exactly `n` bytes under one deadline for all of them; bytes trickling in do not extend it.
// `rc` is written only on failure.
bool HwServrComm::readExact(uint8_t* p, size_t n, int& rc)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A packet cut off in its middle leaves the stream out of step.
        if (left <= 0) {
            rc = got == 0 ? HSC_TIMEOUT : HSC_RECV_FAILED;
            return false;
        }
        pollfd pf{fd, POLLIN, 0};
        int r = ::poll(&pf, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            rc = got == 0 ? HSC_TIMEOUT : HSC_RECV_FAILED;
            return false;
        }
        // A failed poll() is folded into the recv() error path. Its errno cannot be EINTR here, so
        // it ends in HSC_RECV_FAILED, as does a 0 from recv(), the peer's close.
        ssize_t k = r > 0 ? ::recv(fd, p + got, n - got, 0) : -1;
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            rc = HSC_RECV_FAILED;
            return false;
        }
        got += size_t(k);
    }
    return true;
}

unsigned char* HwServrComm::exchange(int* rc, HW_HDR hdr, const void* data, size_t len, bool passThru,
                                     uint8_t resp, uint8_t fail)
{
    int dummy = 0;
    if (rc == nullptr) rc = &dummy;
    // Done before any check, so a failed call never leaves the previous reply visible. For the
    // same reason `data` must not point into that reply.
    deletePayload();
    if (fd < 0) {
        *rc = HSC_NOT_CONNECTED;
        return nullptr;
    }
    // Refused before anything is sent, so the connection stays usable.
    if (len > HS_MAX_PAYLOAD || (len > 0 && data == nullptr)) {
        *rc = HSC_BAD_REQUEST;
        return nullptr;
    }
    hdr.length = uint16_t(len);
    hdr.seqnum = nextSeq++;
    // The tools are no console: a time stamp in the address field keeps the
    // hardware server from copying their replies to the consoles.
    timeval now{};
    gettimeofday(&now, nullptr);
    hdr.ip = uint32_t(now.tv_sec);
    std::vector<uint8_t> out(HW_HDR::SIZE + len);
    hdr.encode(out.data());
    if (len > 0) std::memcpy(out.data() + HW_HDR::SIZE, data, len);
    size_t off = 0;
    while (off < out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t k = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            ::close(fd);
            fd = -1;
            *rc = HSC_SEND_FAILED;
            return nullptr;
        }
        off += size_t(k);
    }
    uint8_t head[HW_HDR::SIZE];
    std::vector<uint8_t> body;
    for (;;) {
        int err = 0;
        if (!readExact(head, sizeof head, err)) {
            *rc = err;
            // HSC_TIMEOUT here means that not one header byte came, so the stream is still at a
            // packet boundary. If the reply arrives late, the next call skips it by its older
            // sequence number.
            if (err != HSC_TIMEOUT) {
                ::close(fd);
                fd = -1;
            }
            return nullptr;
        }
        if (!HW_HDR::plausible(head)) {
            // Out of step with the stream: nothing after this can be trusted.
            ::close(fd);
            fd = -1;
            *rc = HSC_BAD_REPLY;
            return nullptr;
        }
        HW_HDR rh;
        rh.decode(head);
        body.assign(rh.length, 0);
        // The body is read even for a packet that is then skipped, to reach the next header. A
        // time-out here closes the connection, since the header is already consumed.
        if (rh.length > 0 && !readExact(body.data(), body.size(), err)) {
            ::close(fd);
            fd = -1;
            *rc = err;
            return nullptr;
        }
        // Events are skipped even if their sequence number happens to match.
        if (rh.major == HS_ASYNC || rh.seqnum != hdr.seqnum) continue;
        *rc = decodeReply(rh, body.data(), body.size(), passThru, resp, fail, buf, payload, payload_length);
        return payload;
    }
}
