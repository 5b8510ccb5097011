// powerwatch: BPA asynchs to error records and system events.
#include "bpa.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "LumoPath.h"
#include "logger.h"
#include "session.h"

namespace {
constexpr const char* kUnit = "bpa";

// The fixed part is 12 bytes; after it come pairs of cage number and state. The longest accepted
// asynch thus carries (80 - 12) / 2 = 34 pairs.
constexpr size_t ASYNCH_MIN = 12;
constexpr size_t ASYNCH_MAX = 80;
// palund's largest extended-data answer: rc, seq and 1132 bytes.
constexpr size_t EXT_DATA_BOGUS = 1135;

// Looks for a live cage record on the same socket and vport as b. A zero first byte in mtms counts
// as not filled in yet.
bool has_mtms(session* b, unsigned cage)
{
    for (session* s = session_chain; s; s = s->chain)
        if (s->session_type == NO_SELECT && !s->gone && s->f_desc == b->f_desc && s->vport == b->vport &&
            s->cage == cage && s->mtms[0] != 0)
            return true;
    return false;
}

// The frame number is big-endian in bytes 3 and 4: 0x12 and 0x34 give 0x1234.
uint32_t frame_of(const uint8_t* a) { return (uint32_t(a[3]) << 8) | a[4]; }

// A stored length of 0 means that no asynch has been seen, which handle_bpc_asynch relies on.
void store_asynch(session* b, const uint8_t* a, size_t len)
{
    std::memcpy(b->last_asynch, a, len);
    b->last_asynch_len = uint16_t(len);
}

// Works from the stored asynch, so store_asynch must have run for the error being closed. Its byte
// 2 is the sequence number the acknowledgement names.
void log_without_ext_and_ack(session* b)
{
    log_bpa_error(b, b->last_asynch, nullptr, 0);
    ack_bpc_asynch(b, b->last_asynch[2]);
}

void ext_err_data_resp(session* b, const uint8_t* r, size_t len)
{
    // The record has to be idle before the acknowledgement goes out; while a response is pending,
    // send_bpc would queue it instead of writing it.
    b->response_state = NO_RESPONSE_PENDING;
    b->bpc_cmd_sent = 0;
    if (len >= EXT_DATA_BOGUS) {
        DLOG("Highly bogus extended error data length: %d", int(len));
        log_without_ext_and_ack(b);
        return;
    }
    // An empty reply is handled like a refusal, and the error is still logged and acknowledged.
    if (len < 1 || r[0] != 0) {
        DLOG("BPA NACKed extended error data read: 0x%02X", len ? r[0] : 0);
        log_without_ext_and_ack(b);
        return;
    }
    // The data starts after rc and seq: a 10-byte reply yields 8 bytes, a reply of 1 or 2 bytes
    // yields null and 0.
    log_bpa_error(b, b->last_asynch, len > 2 ? r + 2 : nullptr, len > 2 ? len - 2 : 0);
    ack_bpc_asynch(b, b->last_asynch[2]);
}

void asynch_ack_resp(session* b)
{
    b->response_state = NO_RESPONSE_PENDING;
    b->response_timeout = {};
    b->bpc_cmd_sent = 0;
}

// A request of the BPA record timed out. An error waiting for its extended
// data is logged with what the asynch told and acknowledged, so that it is
// neither lost nor left pending at the BPA.
void bpa_timeout(session* b, const uint8_t*, size_t, int timed_out)
{
    // read_ext_err_data leaves this callback set, so time-outs of later requests such as the 0x72
    // acknowledgement arrive here too. They have no error waiting and are dropped.
    if (!timed_out || b->bpc_cmd_sent != 0xEE) return;
    b->bpc_cmd_sent = 0;
    DLOG("Extended error data request timed out; logging the error without it");
    log_without_ext_and_ack(b);
}

void process_bpc_response(session* b, const uint8_t* r, size_t len, bool own)
{
    // Copies of other consoles' replies also arrive here.
    if (!own) return;
    // send_bpc recorded the first byte of the request, and that byte decides how the reply is
    // read. Replies to other commands, such as 0x9C, are ignored here.
    if (b->bpc_cmd_sent == 0x72)
        asynch_ack_resp(b);
    else if (b->bpc_cmd_sent == 0xEE)
        ext_err_data_resp(b, r, len);
}

void handle_dca_asynch(session*, const uint8_t*, size_t, const char*)
{
    DLOG("Unexpected entry to dca_asynch during powerwatch operation (bug)");
}
void print_IDs(session*, const JMessage*) { DLOG("Unexpected entry to print_IDs during bpa logging (bug)"); }
void print_interposers(session*, const JMessage*)
{
    DLOG("Unexpected entry to print_interposers during bpa logging (bug)");
}
void print_read_info(session*, const JMessage*) { DLOG("Unexpected entry to print_read_info during bpa logging (bug)"); }

// INTERNAL keeps send_bpc from holding the request back when another console is master. A BPA that
// is still busy gets it through the queue.
void send_exempt(session* b, const uint8_t* p, size_t len)
{
    HsHeader h;
    send_bpc(b, &h, p, len, INTERNAL);
}

}  // namespace

long reexplore_delay_sec = 20;

void bpa_install()
{
    host.handle_bpc_asynch = handle_bpc_asynch;
    host.handle_dca_asynch = handle_dca_asynch;
    host.process_bpc_response = process_bpc_response;
    host.print_IDs = print_IDs;
    host.print_interposers = print_interposers;
    host.print_read_info = print_read_info;
}

void ack_bpc_asynch(session* b, uint8_t asynch_seq)
{
    b->ack_state = NO_ACK_REQUIRED;
    uint8_t p[3] = {0x72, 0x00, asynch_seq};
    send_exempt(b, p, 3);
}

void read_ext_err_data(session* b, uint8_t log_id)
{
    DLOG("Requesting extended error log data for ID 0x%02x", log_id);
    // Set before sending, so that a missing answer ends in bpa_timeout and the error is still
    // logged.
    b->alt_response_callback = bpa_timeout;
    uint8_t p[3] = {0xEE, 0x00, log_id};
    send_exempt(b, p, 3);
}

void BPAreexplore(session* b)
{
    DLOG("Configuration change detected, reexploring frame(BPAreexplore).");
    if (b->socket_ssnp) {
        // Counted before sending: send_bpc lets requests through while the count is nonzero, and
        // tick takes one off when the request times out. The count must not reach zero without a
        // barrier callback, as tick aborts then; a callback already set is kept.
        b->socket_ssnp->responses_expected++;
        if (!b->socket_ssnp->barrier_sync_callback) b->socket_ssnp->barrier_sync_callback = internal_reqs_complete;
    }
    uint8_t p[2] = {0x9C, 0x00};
    HsHeader h;
    send_bpc(b, &h, p, 2, INTERNAL);
}

void BPAtick(session* b, long sec, long usec)
{
    bool over = sec > b->BPAtimerDelay.tv_sec || (sec == b->BPAtimerDelay.tv_sec && usec >= b->BPAtimerDelay.tv_usec);
    if (!over) {
        DLOG("BPAtimer session %d interval not over. timer requests: %d", int(b->session_number), int(b->BPAtimer_count));
        return;
    }
    DLOG("BPAtimer session %d with %s", int(b->session_number), b->host_and_port);
    BPAreexplore(b);
    // Requests that came in while the timer ran are folded into one more pass. With a count of 3,
    // the first expiry re-explores and re-arms with a count of 1, and the second re-explores and
    // stops: two passes for three requests.
    if (b->BPAtimer_count == 1) {
        b->BPAtimerDelay = {};
        b->BPAtimer_count = 0;
        b->bpa_callback = nullptr;
    } else {
        b->BPAtimerDelay.tv_sec = sec + reexplore_delay_sec;
        b->BPAtimerDelay.tv_usec = usec;
        b->BPAtimer_count = 1;
    }
}

void log_bpa_error(session* b, const uint8_t* a, const uint8_t* ext, size_t extlen)
{
    // Cage 0xFF stands for the BPA itself, like cage 0, and is logged with the BPA's own record.
    unsigned cage = a[7] == 0xFF ? 0 : a[7];
    session* found = nullptr;
    if (cage == 0) {
        found = b;
    } else {
        for (session* s = session_chain; s; s = s->chain)
            if (s->session_type == NO_SELECT && !s->gone && s->f_desc == b->f_desc && s->vport == b->vport &&
                s->cage == cage && std::strncmp(s->host_and_port, b->host_and_port, sizeof s->host_and_port) == 0)
                found = s;
    }
    // These defaults hold when no cage record matches: type 0 and the MTMS of the BPA.
    uint8_t type = 0;
    const uint8_t* mtms = b->mtms;
    if (found) {
        type = found->cage_type;
        mtms = found->mtms;
    } else {
        DLOG("No session block for cage: %d.  Will log error with BPA MTMS.", int(a[7]));
    }
    uint32_t W = power_refcode(a, type, b->bpa_location, b->CEC_ctr);
    uint32_t E = power_extension(a);
    // W forms the upper half of the logged number and E the lower: 0x12345678 and 0x9 print as
    // 0x1234567800000009.
    DLOG("Logging 0x%016llx", (static_cast<unsigned long long>(W) << 32) | E);
    log_error(E, W, type, mtms, ext, extlen);
}

// Compares each asynch with the one stored before it to tell repeats, new errors and cage changes
// apart. New errors are acknowledged after their extended data arrives or times out.
void handle_bpc_asynch(session* b, const uint8_t* p, size_t len, const char* dump)
{
    if (len < ASYNCH_MIN || len > ASYNCH_MAX) {
        DLOG("BPC asynch msglen: %d is invalid", int(len));
        return;
    }
    DLOG("BPA asynch %s", dump);
    uint8_t a[ASYNCH_MAX];
    std::memcpy(a, p, len);
    // Byte 1 is left out of the comparison by zeroing it in the copy that is compared and stored.
    a[1] = 0;
    uint8_t prev[ASYNCH_KEEP] = {};
    size_t prevlen = b->last_asynch_len;
    bool first = prevlen == 0;
    if (first) {
        prevlen = len;
        // Since a[1] is 0, this 1 makes the first asynch differ from the empty predecessor, even
        // if all its bytes are zero.
        prev[1] = 1;
    } else {
        std::memcpy(prev, b->last_asynch, prevlen);
    }
    bool no_src = a[8] == 0 && a[9] == 0;
    // A repeated sequence number is acknowledged again, and an asynch without a source code has
    // nothing to wait for. This must precede the return for exact repeats, or the BPA would get no
    // answer to them.
    if (a[2] == prev[2] || no_src) ack_bpc_asynch(b, a[2]);
    if (len == prevlen && std::memcmp(a, prev, len) == 0) return;
    // The cage and both code bytes identify an error: the same code from cage 4 after cage 3 is a
    // new one.
    bool new_error = !no_src && (a[7] != prev[7] || a[8] != prev[8] || a[9] != prev[9]);
    if (new_error) {
        // Stored before the request, because the reply and time-out handlers log from last_asynch.
        store_asynch(b, a, len);
        read_ext_err_data(b, a[10]);
    } else if (!(a[5] & 0x80)) {
        // No new error and bit 0x80 of byte 5 clear: the asynch is logged as it stands and its
        // cage list is not compared.
        store_asynch(b, a, len);
        log_bpa_error(b, a, nullptr, 0);
        ack_bpc_asynch(b, a[2]);
        return;
    }
    bool reexplore = false;
    uint32_t frame = frame_of(a);
    // A trailing odd byte is ignored: length 17 gives 5 / 2 = 2 pairs.
    size_t n = (len - 12) / 2;
    size_t pn = prevlen > 12 ? (prevlen - 12) / 2 : 0;
    if (n < 1) DLOG("Asynch msglen %d too small for any cage status.  Strange.", int(len));
    for (size_t i = 0; i < n; ++i) {
        unsigned c = a[12 + 2 * i];
        uint8_t f = a[13 + 2 * i];
        if (first && f >= 0xE0 && !has_mtms(b, c)) {
            DLOG("No mtms for cage = %d, reexploring the frame.", int(c));
            reexplore = true;
        }
        if (first) continue;   // the previous list is empty: nothing to compare
        const uint8_t* old = nullptr;
        // Pairs are matched by cage number, so a changed order is no event; if a cage is listed
        // twice, its last entry counts.
        for (size_t k = 0; k < pn; ++k)
            if (prev[12 + 2 * k] == c) old = prev + 12 + 2 * k;
        if (old) {
            if (old[1] != f) {
                DLOG("BPA shows a new cage state 0x%02X (vs old 0x%02X) for cage %d", f, old[1], int(c));
                log_cage_state(f, old[1], c, frame);
                if (f >= 0xE0 && !has_mtms(b, c)) {
                    DLOG("No mtms for cage = %d, reexploring the frame.", int(c));
                    reexplore = true;
                }
            }
        } else {
            DLOG("BPA shows cage %d with state 0x%02x", int(c), f);
            log_cage_added(c, frame, f);
            if (f >= 0xE0) {
                DLOG("Found a new cage, standby power is on.");
                if (!has_mtms(b, c)) {
                    DLOG("Found a new cage = %d, trying to reexplore the frame.", int(c));
                    reexplore = true;
                }
            }
        }
    }
    // prev is a separate copy, so the comparison above was not disturbed by an earlier store. This
    // one sets the base for the next asynch.
    store_asynch(b, a, len);
    if (!reexplore) return;
    // Zero seconds means no timer is running. Later requests raise the count without moving the
    // deadline: requests at 100 s and 110 s lead to passes at about 120 s and 140 s.
    if (!b->BPAtimerDelay.tv_sec) {
        timeval now;
        gettimeofday(&now, nullptr);
        b->bpa_callback = BPAtick;
        b->BPAtimerDelay.tv_sec = now.tv_sec + reexplore_delay_sec;
        b->BPAtimerDelay.tv_usec = now.tv_usec;
        b->BPAtimer_count = 1;
    } else {
        b->BPAtimer_count++;
    }
}

int powerwatch_main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: powerwatch [-A <client address>]\n"
                    "Logs the power events of every frame reachable through the hardware server "
                    "(PALUND_PORT) into $LUMO_ROOT/var/lumo/log/powerwatch.log and notary.log.\n"
                    "It reads no input: it runs until the hardware server closes the connection "
                    "or a signal stops it.\n");
        return 0;
    }
    // Static because debug_open keeps the pointers and vlog uses them again at each rollover.
    static std::string logf = lumo::path("/var/lumo/log/powerwatch.log");
    static std::string oldf = lumo::path("/var/lumo/log/powerwatch.old");
    debug_open(logf.c_str(), oldf.c_str());
    start_time = long(time(nullptr));
    DLOG(" - powerwatch - Compiled: %s", __DATE__);
    // our_host sets our_ip_addr, so it has to run before -A overrides it, and both before
    // send_registration puts the address on the wire.
    const char* h = our_host();
    in_addr ia;
    ia.s_addr = htonl(our_ip_addr);
    DLOG("Started on host: %s - %s\n", h, inet_ntoa(ia));
    if (argc > 1) {
        if (std::strcmp(argv[1], "-A") == 0 && argc > 2) {
            // Read as one plain decimal number in host byte order: 16909060 becomes 0x01020304.
            our_ip_addr = uint32_t(std::strtoul(argv[2], nullptr, 10));
            DLOG("Changed our_ip_addr to %08x to fake out the Hardware Server (scaffold)", our_ip_addr);
        } else {
            std::printf("No command line parms.  powerwatch runs as a daemon collecting and logging BPA error info\n");
        }
    }
    // The callbacks are in place before a connection exists that could deliver an asynch.
    bpa_install();
    session* s = nullptr;
    bool told = false;
    while (!(s = open_socket("127.0.0.1:1", 1))) {
        if (!told) DPRINT("Socket open to palund failed.  Retrying every 30 seconds indefinitely.\n");
        told = true;
        sleep(30);
    }
    send_registration(s, 0);
    session_select(false);
    return 0;
}
