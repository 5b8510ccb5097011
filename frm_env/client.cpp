// The sending half of the frame-tool client library: globals, debug log,
// connecting, registering, sending and response time-outs.
#include "client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HwWire.h"
#include "LumoPath.h"
#include "session.h"

namespace {
constexpr const char* kUnit = "client";

void default_exit(int code) { std::exit(code); }

// Holes left in the table are reused before it grows. The last entry is never handed out: with
// MAX_SESSIONS at 8, slot 6 is the highest.
int free_slot()
{
    for (int i = 0; i < open_session_count; ++i)
        if (!open_session[i]) return i;
    return open_session_count < MAX_SESSIONS - 1 ? open_session_count : -1;
}

}  // namespace

FILE* debug_fd = nullptr;
const char* debug_file = nullptr;
const char* debug_old = nullptr;
int debug_lines = 0;

host_callbacks host;
long start_time = 0;
// Entries below open_session_count can be null, so loops over the table test each one.
session* open_session[MAX_SESSIONS];
int open_session_count = 0;
// Both are in host byte order. our_ip_addr is the address sent in registrations and may be
// replaced; our_real_ip_addr keeps the first address the lookup gave.
uint32_t our_ip_addr = 0, our_real_ip_addr = 0;
char our_hostname[80] = {};
// The value 1 lets this console's user requests out to the frames; otherwise send_bpc holds them
// back unless an exception applies.
int master = 0;
int write_ok = 0;
int close_on_last_response = 0;
int pending_read_ctr = 0, prompt_delay_limit = 0, prompt_delay_needed = 0;
int so_comm_hdr_index = 0;
// Replaceable, so callers still return a failure value after calling it, in case the replacement
// comes back.
void (*lib_exit)(int) = default_exit;

// Keeps the two name pointers without copying, so the strings must outlive all logging. An
// existing log is truncated.
void debug_open(const char* file, const char* old)
{
    debug_file = file;
    debug_old = old;
    debug_lines = 0;
    if (debug_fd) std::fclose(debug_fd);
    debug_fd = file ? std::fopen(file, "w") : nullptr;
    // With no usable file, output goes to the null device, which leaves the later writes a stream
    // to work with.
    if (!debug_fd) debug_fd = std::fopen("/dev/null", "w");
}

namespace {
void vlog(const char* unit, int line, const char* fmt, va_list ap)
{
    if (!debug_fd) return;
    // Counts messages, not text lines. After a fresh open, the 10000th message triggers the
    // rollover and becomes the first one in the new file.
    if (++debug_lines > 9999) {
        debug_lines = 0;
        std::fclose(debug_fd);
        // The file is closed first, then renamed over the old log. If either name is missing the
        // rename is skipped, and reopening with "w" discards the earlier messages.
        if (debug_file && debug_old) std::rename(debug_file, debug_old);
        debug_fd = debug_file ? std::fopen(debug_file, "w") : nullptr;
        if (!debug_fd) debug_fd = std::fopen("/dev/null", "w");
        if (!debug_fd) return;
    }
    std::fprintf(debug_fd, "%s - %d: ", unit, line);
    std::vfprintf(debug_fd, fmt, ap);
    size_t n = std::strlen(fmt);
    // The newline is decided by the format string, not by the expanded text, so a string argument
    // ending in a newline leaves an empty line.
    if (n == 0 || fmt[n - 1] != '\n') std::fputc('\n', debug_fd);
    // Flushed per message, so the last lines are in the file even if the process aborts.
    std::fflush(debug_fd);
}
}  // namespace

void debug_log(const char* unit, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(unit, line, fmt, ap);
    va_end(ap);
}

void debug_print(const char* unit, int line, const char* fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    // vprintf uses up ap, so the log needs its own copy of the arguments.
    va_copy(ap2, ap);
    std::vprintf(fmt, ap);
    std::fflush(stdout);
    vlog(unit, line, fmt, ap2);
    va_end(ap2);
    va_end(ap);
}

// Writes the 30 header bytes field by field in little-endian order, which keeps struct padding and
// host byte order off the wire. decode must mirror every offset.
void HsHeader::encode(uint8_t* out) const
{
    wire::put32le(out, bop);
    out[4] = major;
    out[5] = minor;
    wire::put16le(out + 6, length);
    wire::put32le(out + 8, vport);
    out[12] = cage_id;
    out[13] = internal_use;
    wire::put32le(out + 14, corr.Length);
    wire::put32le(out + 18, corr.Seq_no);
    wire::put32le(out + 22, corr.stamp_sec);
    wire::put32le(out + 26, corr.stamp_usec);
}

// Inverse of encode, with no length check: the caller must supply a full header. send_bpc uses it
// to recover the header of a queued block.
HsHeader HsHeader::decode(const uint8_t* in)
{
    HsHeader h;
    h.bop = wire::get32le(in);
    h.major = in[4];
    h.minor = in[5];
    h.length = wire::get16le(in + 6);
    h.vport = wire::get32le(in + 8);
    h.cage_id = in[12];
    h.internal_use = in[13];
    h.corr.Length = wire::get32le(in + 14);
    h.corr.Seq_no = wire::get32le(in + 18);
    h.corr.stamp_sec = wire::get32le(in + 22);
    h.corr.stamp_usec = wire::get32le(in + 26);
    return h;
}

// The table is indexed by the state's value, so its order and the bound must change together with
// the states. Values outside it print as "?".
const char* session_state_name(unsigned s)
{
    static const char* const n[] = {"STARTING", "AVAILABLE", "DEFINED", "ACTIVE", "SUSPENDED", "INACTIVE"};
    return s < 6 ? n[s] : "?";
}

const char* response_state_name(unsigned s)
{
    static const char* const n[] = {"NO_RESPONSE_PENDING", "REGISTRATION_PENDING", "READ_PENDING",
                                    "WRITE_PENDING", "CONTROL_OP_PENDING", "SEND_DCA_PENDING",
                                    "BPC_PASSTHROUGH_PENDING", "HS_QUERY_PENDING", "ECHO_PENDING"};
    return s < 9 ? n[s] : "?";
}

const char* dest_type_name(unsigned d)
{
    static const char* const n[] = {"?", "BPA", "DCA", "CSP"};
    return d < 4 ? n[d] : "?";
}

// Writes at most cut bytes as hex with a space after each fourth: 01 02 03 04 05 becomes "01020304
// 05". The text in more is added if bytes were cut off and it still fits. out must have room for
// at least the terminator.
void hex_text(char* out, size_t outlen, const uint8_t* p, size_t len, size_t cut, const char* more)
{
    size_t o = 0;
    out[0] = 0;
    // The margin of 4 covers two digits, a space and the terminator.
    for (size_t i = 0; i < len && i < cut && o + 4 < outlen; ++i) {
        o += size_t(std::snprintf(out + o, outlen - o, "%02x", p[i]));
        if (i % 4 == 3 && o + 1 < outlen) out[o++] = ' ';
        out[o] = 0;
    }
    if (len > cut && o + std::strlen(more) + 1 < outlen) std::strcat(out + o, more);
}

timeval response_deadline(timeval now)
{
    // 22.4 s: long enough for a BPA that relays to a busy DCA.
    timeval t = now;
    // The carry keeps tv_usec below one million: 10 s and 700000 us become 33 s and 100000 us.
    t.tv_usec += 400000;
    if (t.tv_usec >= 1000000) {
        t.tv_usec -= 1000000;
        t.tv_sec += 23;
    } else {
        t.tv_sec += 22;
    }
    return t;
}

namespace {
void arm_timeout(session* s)
{
    timeval now;
    gettimeofday(&now, nullptr);
    s->response_timeout = response_deadline(now);
}
}  // namespace

const char* our_host()
{
    // One byte more than gethostname is told about, so the name stays terminated even when it
    // fills the space.
    char name[66] = {};
    if (gethostname(name, 65) != 0) {
        std::printf("Can't get our hostname.  errno = %d\n", errno);
        lib_exit(137);
        return "";
    }
    std::snprintf(our_hostname, sizeof our_hostname, "%s", name);
    hostent* he = gethostbyname(name);
    if (!he) {
        DPRINT("gethostbyname( %s ) unexpected nameserver result. h_errno= %d\n", name, h_errno);
        // A failed lookup is not fatal: the placeholder name is returned and the address variables
        // keep their values.
        std::snprintf(our_hostname, sizeof our_hostname, "gethostbyname_failed");
        return our_hostname;
    }
    if (he->h_addrtype != AF_INET) {
        std::printf("our_hostentp->h_addrtype != AF_INET (we only handle IPv4)");
        lib_exit(137);
        return "";
    }
    in_addr a;
    std::memcpy(&a, he->h_addr_list[0], 4);
    our_real_ip_addr = our_ip_addr = ntohl(a.s_addr);
    // A host name that resolves to loopback is of little use to a remote server, so the second
    // address and first alias are taken when both exist. Otherwise loopback stays.
    if (our_ip_addr == 0x7F000001 && he->h_addr_list[1] && he->h_aliases && he->h_aliases[0]) {
        DLOG("gethostbyname returns a loopback addr for %s.", name);
        DLOG("Trying %s instead of the loopback addr.", he->h_aliases[0]);
        std::snprintf(our_hostname, sizeof our_hostname, "%s", he->h_aliases[0]);
        std::memcpy(&a, he->h_addr_list[1], 4);
        our_ip_addr = ntohl(a.s_addr);
    }
    return our_hostname;
}

void hs_session(session* s, const char* host_port, unsigned cage)
{
    std::snprintf(s->host_and_port, sizeof s->host_and_port, "%s", host_port);
    s->cage = cage;
    s->read_callback = socket_read;
    s->timer_callback = tick;
    s->response_timeout = {};
    s->response_state = NO_RESPONSE_PENDING;
    s->server_type = ST_PALUND;
    // Cage 0 is the BPA itself. Its record alone gets a transmit queue here, since send_bpc queues
    // on the BPA record on behalf of the cages behind it.
    if (cage != 0) {
        s->dest_type = DEST_DCA;
    } else {
        s->dest_type = DEST_BPA;
        init_msg_queue(&s->xmit_q);
    }
    int slot = free_slot();
    // Without a free slot the record stays out of open_session, so the loops that send to all
    // sessions do not reach it.
    if (slot < 0) {
        std::printf("Only %d open sessions to JTAG servers are supported.\n", MAX_SESSIONS);
        return;
    }
    s->session_number = unsigned(slot);
    open_session[slot] = s;
    // Filling a hole leaves the count alone; it grows when the slot lies at the end.
    if (slot == open_session_count) ++open_session_count;
}

// Connects and creates two records on one descriptor: a SWITCH_SOCKET record that owns connection,
// queue and pending state, and a second one for the given cage. The first is returned. Lookup and
// connect failures return null, so a caller can retry.
session* open_socket(const char* host_port, unsigned cage)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DPRINT("socket( AF_INET, SOCK_STREAM, 0 ) failed with errno: %d\n", errno);
        lib_exit(137);
        return nullptr;
    }
    DLOG("Socket number: %d", fd);
    char name[200] = {};
    // The host part ends at a colon or white space: "frame9:1" gives "frame9". The cap of 199
    // leaves the terminator in place.
    size_t n = std::strcspn(host_port, ": \t\n");
    if (n > 199) n = 199;
    std::memcpy(name, host_port, n);
    hostent* he = gethostbyname(name);
    if (!he) {
        const char* why = h_errno == HOST_NOT_FOUND ? "The specified host is unknown"
                          : h_errno == TRY_AGAIN    ? "Try again"
                          : h_errno == NO_RECOVERY  ? "A non-recoverable name server error occurred"
                          : h_errno == NO_DATA      ? "The name is valid but does not have an IP address"
                                                    : "Unknown error";
        DLOG("gethostbyname() failed for %s h_errno=> %s\n\n", name, why);
        std::printf("Can't find the IP address for %s h_errno=> %s\n", name, why);
        // Each failure path closes the descriptor, as callers may retry without end.
        close(fd);
        return nullptr;
    }
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    // Whatever follows the colon names the BPA, not the port.
    sa.sin_port = htons(uint16_t(lumo::palundPort()));
    std::memcpy(&sa.sin_addr, he->h_addr_list[0], 4);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        DPRINT("connect( ) to %s failed with errno: %d\n", name, errno);
        close(fd);
        return nullptr;
    }
    if (so_comm_hdr_index >= MAX_CLNT_CONN) {
        std::printf("so_comm_hdr_index: %d >= MAX_CLNT_CONN \n", so_comm_hdr_index);
        close(fd);
        return nullptr;
    }
    session* s = add_session(fd);
    hs_session(s, host_port, 0);
    // These assignments follow hs_session because it sets some of the same fields to its own
    // defaults.
    s->session_type = SWITCH_SOCKET;
    s->dest_type = DEST_BPA;
    s->session_state = ACTIVE;
    // The socket record is its own BPA and socket owner, so sends made through either pointer end
    // at this descriptor.
    s->bpa_ssnp = s->socket_ssnp = s;
    s->so_comm_hdr = so_comm_hdr_index++;
    session* c = add_session(fd);
    hs_session(c, host_port, cage);
    c->dest_type = cage ? DEST_DCA : DEST_BPA;
    c->session_state = DEFINED;
    // Pointing both links at s makes requests for this cage share the queue, pending state and
    // correlator of the socket record.
    c->bpa_ssnp = c->socket_ssnp = s;
    return s;
}

void set_correlator(session* s, hs_corr* corr)
{
    timeval now;
    gettimeofday(&now, nullptr);
    corr->Length = 16;
    // The number is one above the last stored in the record, and storing it is left to hs_send or
    // the held-back branch of send_bpc. Two calls without a send between them give the same
    // number.
    corr->Seq_no = s->corr.Seq_no + 1;
    corr->stamp_sec = uint32_t(now.tv_sec);
    corr->stamp_usec = uint32_t(now.tv_usec);
}

// Completes the header and writes it with the payload. The caller must have set major, minor, the
// cage and the correlator. Returns 0, or -1 after a failed or short write.
int hs_send(session* s, HsHeader* h, const uint8_t* payload, size_t len)
{
    h->bop = HS_BOP;
    h->length = uint16_t(len);
    h->vport = s->vport;
    // Remembered before the write, so the sequence number moves on even when the write fails.
    s->corr = h->corr;
    uint8_t head[HS_HEADER_SIZE];
    h->encode(head);
    iovec v[2] = {{head, HS_HEADER_SIZE}, {const_cast<uint8_t*>(payload), len}};
    int fd = s->socket_ssnp ? s->socket_ssnp->f_desc : s->f_desc;
    // One gathered write; a peer that went away is an error, not a signal.
    msghdr mh = {};
    mh.msg_iov = v;
    mh.msg_iovlen = len ? 2 : 1;
    ssize_t r = sendmsg(fd, &mh, MSG_NOSIGNAL);
    // A short write counts as failure too, because the stream would then end in the middle of a
    // message.
    if (r != ssize_t(HS_HEADER_SIZE + len)) {
        if (r == -1)
            DLOG("writev( ssnp->f_desc, &sendp[0], 2 ) failed, return code: %d errno %d", int(r), errno);
        else
            DLOG("writev( ssnp->f_desc, &sendp[0], 2 ) failed, return code: %d", int(r));
        std::printf("writev to palund socket failed.\n");
        return -1;
    }
    return 0;
}

void send_registration(session* s, int reg_cmd)
{
    DLOG("send_registration entered %d seconds after start.", int(time(nullptr) - start_time));
    HsHeader h;
    h.major = 0x20;
    set_correlator(s, &h.corr);
    uint8_t p[16];
    wire::put32le(p, our_ip_addr);
    wire::put32le(p + 4, h.corr.stamp_sec);
    wire::put32le(p + 8, h.corr.stamp_usec);
    size_t len = 12;
    // Registration 1 adds a fourth word, so its payload is 16 bytes instead of 12.
    if (reg_cmd == 1) {
        h.minor = 0x40;
        wire::put32le(p + 12, 21);   // HS_SWITCH + HS_BPA + HS_SERVER
        len = 16;
    } else {
        h.minor = 0x37;
    }
    // State and time-out are set before the write, whose result is not checked: a failed
    // registration ends by time-out. Until then, requests through this record are queued.
    s->response_state = REGISTRATION_PENDING;
    arm_timeout(s);
    s->perf.msgs_sent++;
    s->perf.bytes_sent += 36;
    suspend_stdin();
    hs_send(s, &h, p, len);
}

// Sends or queues a request when payload is given; with a null payload it sends the next queued
// block, and h may be null. The second form does not check for a pending response, so the caller
// must have cleared that state, as tick does.
void send_bpc(session* s, HsHeader* h, const uint8_t* payload, size_t len, int user_flag)
{
    // Pending state, queue and time-out live in the BPA record, so one request at a time is
    // outstanding per BPA, whichever cage it is for.
    session* b = s->bpa_ssnp ? s->bpa_ssnp : s;
    uint8_t block[MAX_BPC_MSG];
    if (payload && b->response_state != NO_RESPONSE_PENDING) {
        if (len > HS_MAX_PAYLOAD) return;
        // The block keeps its user flag for the master rule at send time.
        HsHeader q = *h;
        q.internal_use = user_flag == INTERNAL ? uint8_t(INTERNAL) : 0;
        q.encode(block);
        std::memcpy(block + HS_HEADER_SIZE, payload, len);
        queue_msg(block, HS_HEADER_SIZE + len, &b->xmit_q);
        return;
    }
    HsHeader hh;
    const uint8_t* p = payload;
    if (!payload) {
        if (queue_empty(&b->xmit_q)) return;
        size_t blen = 0;
        dequeue_msg(&b->xmit_q, block, &blen);
        hh = HsHeader::decode(block);
        p = block + HS_HEADER_SIZE;
        // A queued block is header plus payload, so the payload length is what remains after the
        // header.
        len = blen - HS_HEADER_SIZE;
        h = &hh;
        // The user flag of a queued block is not kept: send it as the
        // queue's owner would have, under the master rule.
        user_flag = hh.internal_use == INTERNAL ? INTERNAL : USER;
        // The flag was stored there just for the queue and must not go out on the wire.
        hh.internal_use = 0;
    }
    if (len == 0) return;
    h->major = 0x80;
    h->minor = 0x54;
    b->response_state = BPC_PASSTHROUGH_PENDING;
    b->bpc_cmd_sent = p[0];
    arm_timeout(b);
    set_correlator(b, &h->corr);
    session* sock = b->socket_ssnp;
    // A request goes out if this console is master, if internal answers are being awaited on the
    // socket, or if it is marked INTERNAL. A request held back still occupies the record until its
    // time-out.
    b->held_back = !(master == 1 || (sock && sock->responses_expected) || user_flag == INTERNAL);
    if (!b->held_back) {
        hs_send(b, h, p, len);
        return;
    }
    b->corr = h->corr;   // ends by time-out; the correlator still moves on
    static bool said = false;
    if (!said)
        std::fprintf(stderr, "Another console is master: requests to the frames are not sent "
                             "(the command \"master\" makes this console act as master).\n");
    said = true;
}

// Returns true if a socket record is on the chain or a new local connection could be opened. True
// does not mean that the registration has been answered.
bool ensure_default_destination(unsigned cage)
{
    if (session_chain && open_session_count > 0) {
        for (session* s = session_chain; s; s = s->chain)
            if (s->session_type == SWITCH_SOCKET) return true;
    }
    DLOG("No destination defined.  Trying local: \"127.0.0.1:1:7\"\n\n");
    session* s = open_socket("127.0.0.1:1", cage);
    if (!s) {
        std::printf("No destination defined.  (Use \"dest\".)\n");
        return false;
    }
    send_registration(s, 1);
    return true;
}

namespace {

// An ACTIVE DCA record rides on BPA record `bpa`: the operator addressed
// that cage, so its BPA carries the commands meant for it.
bool carries_active_cage(const session* bpa)
{
    for (int i = 0; i < open_session_count; ++i) {
        const session* o = open_session[i];
        if (o && o != bpa && o->bpa_ssnp == bpa && o->dest_type == DEST_DCA && o->session_state == ACTIVE)
            return true;
    }
    return false;
}

}  // namespace

// Sends one command to the eligible BPA records and returns how many took it, including requests
// that were queued or held back.
int send_all_bpc(const uint8_t* payload, size_t len, int user_flag)
{
    if (!ensure_default_destination(7)) return 0;
    char hex[512];
    hex_text(hex, sizeof hex, payload, len, 40, " ... ");
    DLOG("Sending: %s", hex);
    int n = 0;
    for (int i = 0; i < open_session_count; ++i) {
        session* s = open_session[i];
        if (!s || s->session_type != NO_SELECT || s->dest_type != DEST_BPA || s->cage != 0) continue;
        if (s->bpa_ssnp != s) continue;
        // ACTIVE BPAs qualify. Internal requests reach the other states except INACTIVE, and so
        // does a command for a BPA with an ACTIVE cage behind it.
        bool ok = s->session_state == ACTIVE || (user_flag == INTERNAL && s->session_state != INACTIVE) ||
                  (s->session_state != INACTIVE && carries_active_cage(s));
        if (!ok) continue;
        // A fresh header per BPA, since send_bpc writes type and correlator into it.
        HsHeader h;
        send_bpc(s, &h, payload, len, user_flag);
        ++n;
    }
    if (!n) std::printf("No messages sent.  No BPAs are \"ACTIVE\".\n");
    return n;
}

void send_DCA(session* s, const uint8_t* cmd, size_t len)
{
    s->perf.msgs_sent++;
    s->perf.bytes_sent += unsigned(len);
    // This marks the cage's own record, while send_bpc tests the BPA record. With separate records
    // the mark does not cause the request to be queued.
    s->response_state = SEND_DCA_PENDING;
    s->bpc_cmd_sent = cmd[0];
    HsHeader h;
    h.cage_id = uint8_t(s->cage);
    send_bpc(s, &h, cmd, len, USER);
}

void send_JTAG(JMessage* m, size_t, session* s)
{
    DLOG("send_JTAG called for %s", jrequest_name(m->comm_opcode));
    m->func_id = 0;
    m->node_id = 0;
    m->slot_id = s->cage;
    m->resource_type = 1;
    m->resource_opcode = 1;
    // The pending state records what kind of answer is due; opcodes not listed leave it unchanged.
    switch (m->comm_opcode) {
    case WRITE_SUP_REGS:
    case WRITE_DISTINCT: s->response_state = WRITE_PENDING; break;
    case READ_SUP_REGS: s->response_state = READ_PENDING; break;
    case POWER_CONTROL:
    case ZRK_SW_MGMT: s->response_state = CONTROL_OP_PENDING; break;
    default: break;
    }
    s->perf.msgs_sent++;
    uint8_t cmd[C71_CMD_SIZE];
    size_t n = scanbench2dca(m, cmd);
    // Zero means that no command could be built, and nothing is sent.
    if (n == 0) {
        std::printf("scanbench2dca failed to build a DCA_msg\n");
        return;
    }
    s->perf.bytes_sent += unsigned(n);
    s->bpc_cmd_sent = cmd[0];
    HsHeader h;
    h.cage_id = uint8_t(s->cage);
    send_bpc(s, &h, cmd, n, USER);
}

// Passes the message to each ACTIVE DCA record and returns the number of calls made. A record
// fresh from open_socket is DEFINED and is passed over.
int send_all_ACTIVE(JMessage* m, size_t len)
{
    if (!ensure_default_destination(7)) return 0;
    int n = 0;
    for (int i = 0; i < open_session_count; ++i) {
        session* s = open_session[i];
        if (!s || s->session_state != ACTIVE || s->dest_type != DEST_DCA) continue;
        send_JTAG(m, len, s);
        ++n;
    }
    if (!n) std::printf("No messages sent.  No DCAs are \"ACTIVE\".\n");
    return n;
}

int send_all_WRITER(JMessage* m, size_t len) { return send_all_ACTIVE(m, len); }

void send_echo(int count, int length, session* s)
{
    if (s->response_state != NO_RESPONSE_PENDING) {
        std::printf("Can't echo to %s because it's %s\n", s->host_and_port, response_state_name(s->response_state));
        return;
    }
    s->echo_count = count;
    // Lengths below 16 become 0 instead of wrapping or going negative: 100 gives 84, 10 gives 0.
    s->echo_length = length >= 16 ? length - 16 : 0;
    // The protocol has no echo message: nothing is written and the echo
    // ends by time-out.
    s->response_state = ECHO_PENDING;
    arm_timeout(s);
    s->perf.msgs_sent++;
}

// The forgiving lookup: a miss is logged and returns null. It skips records marked gone, whereas
// find_session skips INACTIVE ones and calls lib_exit on a miss.
session* find_session_soft(int fd, uint32_t vport, unsigned cage)
{
    for (session* s = session_chain; s; s = s->chain)
        if (s->f_desc == fd && s->vport == vport && s->cage == cage && !s->gone) return s;
    DLOG("Input cage %d or vport 0x%08x not found in the list of active sessions.\n", int(cage), vport);
    return nullptr;
}

session* find_session(int fd, uint32_t vport, unsigned cage)
{
    for (session* s = session_chain; s; s = s->chain)
        if (s->f_desc == fd && s->vport == vport && s->cage == cage && s->session_state != INACTIVE) return s;
    std::printf("Input cage %d or vport 0x%08x not found in the list of active sessions.\n", int(cage), vport);
    lib_exit(137);
    return nullptr;
}

void tick(session* s, long sec, long usec)
{
    // Zero seconds means that no time-out is armed.
    if (!s->response_timeout.tv_sec) return;
    bool past = sec > s->response_timeout.tv_sec ||
                (sec == s->response_timeout.tv_sec && usec > s->response_timeout.tv_usec);
    if (!past) return;
    // Saved because the record is cleared next, while the messages and the barrier count below
    // still need the old state.
    unsigned state = s->response_state;
    DLOG("Timeout on session %d with %s", int(s->session_number), response_state_name(state));
    // Cleared before the queue is served: the next request sets its own state and deadline, which
    // a later reset would wipe out.
    s->response_timeout = {};
    s->response_state = NO_RESPONSE_PENDING;
    s->timeout_count++;
    // Three time-outs are tolerated; the fourth breaks the session and leaves its queue unsent.
    if (s->timeout_count > 3) {
        std::printf("Too many timeouts from port %s:%d.  Breaking the session.\n", s->host_and_port, int(s->cage));
        s->session_state = INACTIVE;
    } else {
        if (master) std::printf("Timeout from host %s:%d.  Cancelling %s.\n", s->host_and_port, int(s->cage),
                                response_state_name(state));
        if (!queue_empty(&s->xmit_q)) send_bpc(s, nullptr, nullptr, 0, USER);
    }
    session* sock = s->socket_ssnp;
    if (state == BPC_PASSTHROUGH_PENDING && sock && sock->responses_expected) {
        DLOG("Timeout on internal request. Decrementing responses_expected = %d", int(sock->responses_expected));
        // A timed-out request must leave the count, or the barrier would wait for an answer that
        // is no longer expected. At zero the barrier callback runs.
        if (--sock->responses_expected == 0) {
            if (!sock->barrier_sync_callback) {
                std::printf("responses_expected = 0 but no barrier_sync_callback defined (bug)");
                std::abort();
            }
            sock->barrier_sync_callback();
        }
    }
    // One callback is told, scan_callback first if set. Null data, length 0 and a final 1 signal
    // the time-out, which bpa_timeout checks.
    if (s->scan_callback)
        s->scan_callback(s, nullptr, 0, 1);
    else if (s->alt_response_callback)
        s->alt_response_callback(s, nullptr, 0, 1);
}

namespace {
// Held back requests get no answer while another console is master.
bool quiet(const session* s)
{
    // Quiet means no answer pending and nothing queued, or a request held back while this console
    // is not master. Without the second case, closing would wait for its time-out.
    return (s->response_state == NO_RESPONSE_PENDING && queue_empty(&s->xmit_q)) ||
           (s->held_back && master != 1);
}
}  // namespace

// Marks records INACTIVE in two passes, first idle cage and BPA records, then the connections.
// Connections with work outstanding are left as they are, so a later call can finish them.
void close_quiet_sockets()
{
    for (session* s = session_chain; s; s = s->chain) {
        if (s->session_type != NO_SELECT) continue;
        if ((s->session_state == ACTIVE || s->session_state == AVAILABLE) && quiet(s)) s->session_state = INACTIVE;
    }
    // A connection closes once nothing on it awaits an answer, so the
    // answers still due are printed first.
    for (session* s = session_chain; s; s = s->chain) {
        if (s->session_type != SWITCH_SOCKET || s->session_state == INACTIVE || !quiet(s)) continue;
        bool busy = false;
        // Records sharing the descriptor depend on this connection, so one that still awaits an
        // answer keeps it open.
        for (session* o = session_chain; o; o = o->chain)
            if (o != s && o->f_desc == s->f_desc && o->session_state != INACTIVE && !quiet(o)) busy = true;
        if (!busy) s->session_state = INACTIVE;
    }
}
