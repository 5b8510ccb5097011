// The receiving half of the frame-tool client library: reading, reassembly,
// routing, response matching and the start-up discovery.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HwWire.h"
#include "client.h"
#include "session.h"

namespace {
constexpr const char* kUnit = "client";

void bpc_response(session* b, const HsHeader& h, const uint8_t* resp, size_t len);

// All four fields must agree, so a late answer to an earlier request of the same record does not
// pass for the current one.
bool same_corr(const hs_corr& a, const hs_corr& b)
{
    return a.Length == b.Length && a.Seq_no == b.Seq_no && a.stamp_sec == b.stamp_sec && a.stamp_usec == b.stamp_usec;
}

void make_dump(char* out, size_t n, const uint8_t* p, size_t len)
{
    char hex[128];
    // At most 22 bytes are shown: 44 digits, 5 blanks and the 4 characters of " ..." make 53, well
    // inside the 128 of `hex`.
    hex_text(hex, sizeof hex, p, len, 22, " ...");
    time_t t = time(nullptr);
    char tm[64];
    std::strftime(tm, sizeof tm, "%c", std::localtime(&t));
    std::snprintf(out, n, "%s - %s", hex, tm);
}

void host_part(const char* hp, char* out, size_t n)
{
    // Without a colon the whole string is the host. A longer name is cut to n - 1 characters so
    // the terminator fits, and n must be at least 1.
    size_t k = std::strcspn(hp, ":");
    if (k >= n) k = n - 1;
    std::memcpy(out, hp, k);
    out[k] = 0;
}

// Second step of the start-up, sent once our own registration is answered. The reply arrives as
// major 0x10 and ends in query_bpas_resp, which accepts it only while this request is pending.
void send_hs_query(session* s)
{
    HsHeader h;
    h.major = 0x10;
    h.minor = 0x1A;
    set_correlator(s, &h.corr);
    s->response_state = HS_QUERY_PENDING;
    timeval now;
    gettimeofday(&now, nullptr);
    s->response_timeout = response_deadline(now);
    hs_send(s, &h, nullptr, 0);
}

// Sends a two-byte command, the second byte zero, on behalf of the library. The caller raises
// responses_expected on the socket session first, because bpc_response takes an answer as internal
// only while that count is above zero.
void internal_bpc(session* b, uint8_t cmd)
{
    uint8_t p[2] = {cmd, 0};
    HsHeader h;
    send_bpc(b, &h, p, 2, INTERNAL);
}

// The payload is a list of 12-byte entries, each client one entry, and the client in the first
// entry leads. Only that entry's first four bytes, a little-endian address, are compared with
// ours. A list shorter than one entry leaves `master` as it was; trailing bytes are ignored, so 30
// bytes count as 2 clients.
void check_master(const uint8_t* payload, size_t len, bool list_change)
{
    int n = int(len / 12);
    if (n == 0) return;
    uint32_t first = wire::get32le(payload);
    if (first == our_ip_addr) {
        if (list_change)
            DLOG("This instance is now master");
        else
            DLOG("Registration response shows this instance is master");
        master = 1;
    } else {
        if (list_change)
            DLOG("Got a registration list change asynch msg but one of %d other users is master.", n);
        else
            DLOG("Registration response shows one of %d other users is master.", n);
        // Another console leads now: stop acting as master.
        master = 0;
    }
}

void hs_registration_response(session* s, const HsHeader& h, const uint8_t* payload, size_t len)
{
    DLOG("Got a palund registration response with a client count of %d", int(len / 12));
    if (len < 12) {
        std::printf("Got a registration response with no entries for registered clients (H.S. shutdown)\n");
        return;
    }
    // The client list is evaluated before the correlator is checked, so it updates `master` even
    // when the reply does not match our request. Only a matching reply goes on to the BPA query,
    // which keeps discovery from being started by a stray one.
    check_master(payload, len, false);
    if (validate_resp(s, h.corr)) send_hs_query(s);
}

// Makes the cage 0 record that stands for a BPA. Pointing bpa_ssnp at the record itself is what
// marks it as a BPA: the query loop in query_bpas_resp picks records by that test.
void new_bpa_session(session* sock, const char* name, uint32_t vport)
{
    session* b = add_session(sock->f_desc);
    hs_session(b, name, 0);
    b->session_state = AVAILABLE;
    b->bpa_ssnp = b;
    b->socket_ssnp = sock;
    b->vport = vport;
}

// Turns the list of 4-byte vports into BPA records, then starts two internal queries on each BPA.
// A vport is tied to its record by position: the first is named "host:1", the second "host:2". The
// operator may have named these records beforehand, so a match is updated and made ACTIVE, while
// an unknown one is added as AVAILABLE.
void query_bpas_resp(session* sock, const HsHeader& h, const uint8_t* p, size_t len)
{
    if (!validate_resp(sock, h.corr)) {
        DLOG("QUERY_BPAS response to another request ignored");
        return;
    }
    if (len < 4) {
        std::printf("QUERY_BPAS didn't find any vports (no BPAs connected to the palund).\n");
        sock->response_state = NO_RESPONSE_PENDING;
        sock->response_timeout = {};
        return;
    }
    if (len % 4) {
        std::printf("QUERY_BPAS returned a weird fractional vport\n");
        lib_exit(137);
        return;
    }
    char hostp[80];
    host_part(sock->host_and_port, hostp, sizeof hostp);
    for (size_t i = 0; i < len / 4; ++i) {
        uint32_t vport = wire::get32le(p + 4 * i);
        DLOG("QUERY_BPAS returned vport 0x%08x", vport);
        char name[100];
        std::snprintf(name, sizeof name, "%s:%d", hostp, int(i + 1));
        session* found = nullptr;
        // Only live cage 0 records on this connection qualify. The walk does not stop at a hit, so
        // with duplicates the one furthest down the chain is used.
        for (session* s = session_chain; s; s = s->chain)
            if (s->session_type == NO_SELECT && s->cage == 0 && !s->gone && s->f_desc == sock->f_desc &&
                std::strncmp(s->host_and_port, name, sizeof s->host_and_port) == 0)
                found = s;
        if (found) {
            found->session_state = ACTIVE;
            found->bpa_ssnp = found;
            found->socket_ssnp = sock;
            found->dest_type = DEST_BPA;
            found->vport = vport;
        } else {
            new_bpa_session(sock, name, vport);
        }
        // Cage records set up under the same name get the vport as well; replies are looked up by
        // descriptor, vport and cage, so they could not be matched without it.
        for (session* s = session_chain; s; s = s->chain)
            if (s->session_type == NO_SELECT && s->cage != 0 && s->f_desc == sock->f_desc &&
                std::strncmp(s->host_and_port, name, sizeof s->host_and_port) == 0)
                s->vport = vport;
    }
    sock->response_state = NO_RESPONSE_PENDING;
    sock->response_timeout = {};
    // The callback has to be in place before the first query goes out, since bpc_response treats a
    // count that reaches zero without one as fatal.
    sock->barrier_sync_callback = internal_reqs_complete;
    unsigned sent = 0;
    for (session* s = session_chain; s; s = s->chain) {
        if (s->session_type != NO_SELECT || s->bpa_ssnp != s || s->cage != 0 || s->gone) continue;
        if (s->f_desc != sock->f_desc || s->session_state == INACTIVE) continue;
        // The count is kept on the socket session and covers all its BPAs: three BPAs give 6
        // expected answers. It goes up before the sends so that it cannot reach zero while queries
        // are still to be issued.
        sock->responses_expected += 2;
        sent += 2;
        internal_bpc(s, 0x9C);
        internal_bpc(s, 0x97);
    }
    // With no BPA queried, no answer would ever bring the count to zero, so the completion step is
    // run directly.
    if (!sent) internal_reqs_complete();
}

// Byte 0 is the return code and byte 2 the status flags. A bad return code is only reported; the
// location is still taken from the flags. An empty answer counts as return code 0xFF, and one
// shorter than 3 bytes as no flags, which gives location 0. Bit 0 is tested first, so status 3
// yields 0x0A.
void query_bpa_power_response(session* b, const uint8_t* r, size_t len)
{
    uint8_t rc = len > 0 ? r[0] : 0xFF;
    uint8_t st = len > 2 ? r[2] : 0;
    if (rc != 0) std::printf("Bad return code (0x%02x,0x%02x) to BPC_QUERY_BPA_POWER from %s\n", rc, st, b->host_and_port);
    if (st & 1)
        b->bpa_location = 0x0A;
    else if (st & 2)
        b->bpa_location = 0x0B;
    else {
        std::printf("BPC_QUERY_BPA_POWER shows a system_status with neither the A nor B flag set: %02x\n", st);
        b->bpa_location = 0;
    }
    DLOG("BPC_QUERY_BPA_POWER shows we are connected to the %02X BPA", b->bpa_location);
}

// The 16 bytes on the wire carry no terminator, so `out` needs room for 17.
void mtms_text(char* out, const uint8_t* m)
{
    for (int i = 0; i < 16; ++i) out[i] = char(m[i]);
    out[16] = 0;
}

// After two return-code bytes the answer holds 19-byte entries: a type byte, 16 bytes of MTMS and
// two bytes not read here. Entry 0 describes the BPA and the rest its cages, so 59 bytes are 57 /
// 19 = 3 entries, the BPA and two cages. Cage records are updated or created from them.
void query_mtms_response(session* b, const uint8_t* r, size_t len)
{
    if (len < 2 || r[0] != 0) {
        std::printf("Bad return code (0x%02x,0x%02x) to BPC_QUERY_MTMS from %s\n", len ? r[0] : 0, len > 1 ? r[1] : 0,
                    b->host_and_port);
        return;
    }
    // The subtraction cannot wrap, because lengths below 2 have already returned. At least the
    // BPA's own entry must be there, and no partial entry is accepted.
    if (len - 2 < 19 || (len - 2) % 19) {
        std::printf("Unexpected message length: %d for BPC_QUERY_MTMS\n", int(len));
        return;
    }
    const uint8_t* e0 = r + 2;
    if (e0[0] >= 3) {
        std::printf("BPC_QUERY_MTMS cage 0 (the BPA) should be installed but cage_type = 0x%02x\n", e0[0]);
        return;
    }
    std::memcpy(b->mtms, e0 + 1, 16);
    // A BPA entry of type 1 moves the cage numbers down by one: entry 1 is then cage 0 and entry 2
    // cage 1. Otherwise the entry index is the cage number.
    bool shifted = e0[0] == 1;
    b->cage_type = 0;
    if (e0[0] == 2) b->fab_type = FAB_BRANNOX;
    session* sock = b->socket_ssnp;
    size_t n = (len - 2) / 19;
    // Counted afresh for each answer, so a repeated query does not add to the old total.
    b->CEC_ctr = 0;
    for (size_t i = 1; i < n; ++i) {
        const uint8_t* e = r + 2 + 19 * i;
        uint8_t type = e[0];
        // An entry of 0xFF is passed over but still uses up its index, so the cages behind it keep
        // their numbers.
        if (type == 0xFF) continue;
        unsigned c = unsigned(shifted ? i - 1 : i);
        char mt[17];
        mtms_text(mt, e + 1);
        session* found = nullptr;
        // The `s != b` test matters when numbering is shifted: entry 1 is then cage 0, the same
        // number as the BPA's own record.
        for (session* s = session_chain; s; s = s->chain)
            if (s != b && s->f_desc == b->f_desc && s->vport == b->vport && s->cage == c && !s->gone &&
                s->session_type == NO_SELECT)
                found = s;
        if (found) {
            std::memcpy(found->mtms, e + 1, 16);
            found->cage_type = type;
            found->bpa_ssnp = b;
            // A switch cage that already had a record becomes ACTIVE at once, whereas one
            // discovered here is only AVAILABLE.
            if (type == 0x30) {
                found->session_state = ACTIVE;
                found->server_type = sock ? sock->server_type : ST_PALUND;
                DLOG("Got the MTMS (%s) for switch cage %d.  Setting it ACTIVE", mt, int(c));
            } else {
                found->session_state = INACTIVE;
                DLOG("Found a DEFINED session for a non-switch cage: %d (cage type: 0x%02x)", int(c), type);
                if (type == 0x10) b->CEC_ctr++;
            }
        } else if (type == 0x30 || type == 0x10 || type == 0x11) {
            session* s = add_session(b->f_desc);
            hs_session(s, b->host_and_port, c);
            std::memcpy(s->mtms, e + 1, 16);
            s->vport = b->vport;
            s->bpa_ssnp = b;
            s->socket_ssnp = sock;
            if (type == 0x30) {
                s->cage_type = 0x30;
                s->session_state = AVAILABLE;
                DLOG("Got the MTMS (%s) for switch cage %d.  Setting it AVAILABLE", mt, int(c));
            } else {
                // Both CEC types are stored as 0x10; what told 0x11 apart is kept in fab_type.
                s->cage_type = 0x10;
                s->dest_type = DEST_CSP;
                s->fab_type = type == 0x11 ? FAB_BRANNOX : FAB_STANDARD;
                s->session_state = INACTIVE;
                b->CEC_ctr++;
                DLOG("Got the MTMS (%s) for CEC cage %d.  Setting it INACTIVE", mt, int(c));
            }
        }
    }
}

// Reports a decoded cage answer. The correlator comes back with the time the request was sent, so
// the response time needs no look-up.
void sw_response(session* c, JMessage* m)
{
    timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and still adds up: sent at 10.9 s and answered at 12.1
    // s gives 2 + (-0.8) = 1.2 s.
    double rt = double(now.tv_sec - long(m->corr.stamp_sec)) + double(now.tv_usec - long(m->corr.stamp_usec)) / 1e6;
    if (m->DCA_return_code) {
        DLOG("Got a DCA return code: 0x%08X", m->DCA_return_code);
        // "Bit zero" in the message is the most significant bit, counted from the left. When it is
        // set the code is also printed as a negative decimal.
        if (m->DCA_return_code & 0x80000000u)
            std::printf("Got a DCA return code: 0x%08X, (%d)\n", m->DCA_return_code, int(m->DCA_return_code));
        else
            std::printf("Got a DCA return code: 0x%08X\nBit zero off: this code is for engineering use only.\n",
                        m->DCA_return_code);
    }
    if (m->comm_opcode > 17) {
        std::printf("Got a bizarre jmsgp->comm_opcode: 0x%02x\n", m->comm_opcode);
        std::abort();
    }
    DLOG("Got a %s. Response time: %13.9f seconds.", jrequest_name(m->comm_opcode), rt);
    switch (m->comm_opcode) {
    case WRITE_SUP_RESP:
    case WRITE_D_RESP:
        if (write_ok) std::printf("OK\n");
        break;
    case READ_SUP_RESP:
        if (host.print_read_info) host.print_read_info(c, m);
        break;
    case ZRK_SW_MGMT_RESP:
        if (m->u.sm_resp.zrk_mgmt_cmd == ZRKMC_GET_RISER_IDS && host.print_interposers) host.print_interposers(c, m);
        if (m->u.sm_resp.zrk_mgmt_cmd == ZRKMC_GET_JTAG_ID && host.print_IDs) host.print_IDs(c, m);
        break;
    default: break;
    }
}

// Splits BPA answers three ways: internal start-up queries are consumed here, cage power answers
// are passed to the cage record, and the rest goes to the host program. The answer does not name
// its command, so bpc_cmd_sent of the BPA record decides how it is decoded.
void bpc_response(session* b, const HsHeader& h, const uint8_t* resp, size_t len)
{
    // Must come first and only once: a match ends the pending request, so a second call with the
    // same correlator would return 0.
    bool own = validate_resp(b, h.corr) != 0;
    session* sock = b->socket_ssnp;
    b->perf.msgs_received++;
    b->perf.bytes_received += unsigned(len);
    // The outstanding count separates the library's own queries from the same commands sent later
    // by the operator, whose answers go on to the host callback.
    if (own && (b->bpc_cmd_sent == 0x97 || b->bpc_cmd_sent == 0x9C) && sock && sock->responses_expected) {
        if (b->bpc_cmd_sent == 0x97)
            query_bpa_power_response(b, resp, len);
        else
            query_mtms_response(b, resp, len);
        b->bpc_cmd_sent = 0;
        // The answers of all BPAs on the connection count down together: with two BPAs the fourth
        // answer runs the callback, whichever BPA sends it.
        if (--sock->responses_expected == 0) {
            if (!sock->barrier_sync_callback) {
                std::printf("responses_expected = 0 but no barrier_sync_callback defined (bug)");
                lib_exit(137);
                return;
            }
            sock->barrier_sync_callback();
        }
        return;
    }
    uint8_t sent = b->bpc_cmd_sent;
    // Cage power answers go to the cage record too, so its request ends.
    bool dca = sent == 0x70 || sent == 0x71 || sent == 0x84 || sent == 0x85;
    if (dca && h.cage_id != 0) {
        // An answer that does not match the pending request cannot be decoded, since `sent` may
        // already belong to a newer command.
        if (!own) return;
        if (len > 0 && resp[0] != 0) DLOG("Got a bad BPC return code 0x%02x to a 0x%02x request", resp[0], sent);
        session* c = find_session_soft(b->f_desc, h.vport, h.cage_id);
        if (!c) return;   // the cage went away meanwhile
        c->perf.msgs_received++;
        c->perf.bytes_received += unsigned(len);
        // validate_resp cleared the BPA record only; the cage record carries its own pending state
        // and deadline, which would otherwise run into the time-out.
        c->response_state = NO_RESPONSE_PENDING;
        c->response_timeout = {};
        uint8_t minor = len > 5 ? resp[5] : 0;
        DLOG("Got a DCA response: cmd_minor=0x%02x ('%c')", minor, minor >= 0x20 && minor < 0x7F ? minor : '.');
        // For these two commands a minor of 0x41 ends here: the request is closed, but no callback
        // runs and nothing is printed.
        if (minor == 0x41 && (sent == 0x71 || sent == 0x70)) return;
        // A scan callback takes precedence over the alternative one, and either replaces the
        // normal decoding and printing. Both get the raw bytes with timed_out 0.
        if (c->scan_callback) {
            c->scan_callback(c, resp, len, 0);
            return;
        }
        if (c->alt_response_callback) {
            c->alt_response_callback(c, resp, len, 0);
            return;
        }
        JMessage m;
        std::memset(&m, 0, sizeof m);
        // Decoded by the command in flight on the BPA: the cage record may
        // already have queued others.
        size_t n = dca2scanbench(resp, len, sent, &m);
        if (!n) return;
        // sw_response computes the response time from m.corr, so the header's correlator has to be
        // copied in before the call.
        m.corr = h.corr;
        m.slot_id = c->cage;
        sw_response(c, &m);
        return;
    }
    // Unmatched answers are handed over too; `own` tells the host program which they are.
    if (host.process_bpc_response) host.process_bpc_response(b, resp, len, own);
}

// Minor 0x73 reports a BPA as down, any other minor passed in as up. Going down retires the BPA's
// record and those of its cages, as they share its vport; coming up adds a BPA record and repeats
// the two discovery queries for it.
void BPA_status_change(session* sock, const HsHeader& h, size_t len, const char* dump)
{
    if (len) DLOG("Unexpected BPA_status_change message format: %s", dump);
    if (h.minor == 0x73) {
        std::printf("Got a BPA_DOWN for vport 0x%08x\n", h.vport);
        bool any = false;
        for (session* s = session_chain; s; s = s->chain) {
            if (s->vport != h.vport || s->session_type != NO_SELECT || s->f_desc != sock->f_desc || s->gone) continue;
            if (s->session_state != INACTIVE) DLOG("Lost contact to %s, cage %d", s->host_and_port, int(s->cage));
            s->session_state = INACTIVE;
            // Freed on the loop's next pass: the BPA's records come back
            // anew with its BPA_UP.
            s->gone = true;
            any = true;
        }
        if (!any) DLOG("Lost contact to a vport (%08x) that we never knew about (probable bug)", h.vport);
        return;
    }
    std::printf("Got a BPA_UP for vport 0x%08x\n", h.vport);
    DLOG("Adding a connection to a BPA on vport: %08x", h.vport);
    // Unlike the start-up list there is no position to number by, so the record takes the name of
    // the socket session unchanged.
    new_bpa_session(sock, sock->host_and_port, h.vport);
    // Relies on the record just added being at the head of the chain; no other record may be added
    // between these two lines.
    session* b = session_chain;
    // Adds to whatever is still outstanding. A BPA that comes up while 3 answers are missing makes
    // it 5, and the completion step waits for them all.
    sock->responses_expected += 2;
    if (!sock->barrier_sync_callback) sock->barrier_sync_callback = internal_reqs_complete;
    internal_bpc(b, 0x9C);
    internal_bpc(b, 0x97);
}

}  // namespace

// Matches an answer to the record's pending request and, on a hit, closes that request and returns
// 1. It works once per request: a duplicate answer finds nothing pending and returns 0 without
// touching the statistics.
int validate_resp(session* s, const hs_corr& corr)
{
    if (s->response_state == NO_RESPONSE_PENDING || !same_corr(corr, s->corr)) return 0;
    s->response_state = NO_RESPONSE_PENDING;
    s->timeout_count = 0;
    s->response_timeout = {};
    timeval now;
    gettimeofday(&now, nullptr);
    // The stamps form a ring of the last 16 responses: the 17th, with response_ct at 16,
    // overwrites slot 0.
    unsigned k = s->perf.response_ct % 16;
    s->perf.send_stamp[k] = {time_t(corr.stamp_sec), suseconds_t(corr.stamp_usec)};
    s->perf.recv_stamp[k] = now;
    s->perf.response_ct++;
    return 1;
}

// Runs when the last internal answer is in, or directly when there was no BPA to ask, so operator
// commands wait until the BPAs and cages are known.
void internal_reqs_complete()
{
    DLOG("Initial queries are complete. Resuming reads to stdin.");
    release_stdin();
}

// Handles one complete message, chosen by the header's major code. The result is 0 except for a
// refused registration, which gives 42; hs_input logs that and goes on with the stream. `p` is
// only valid during the call.
int route_hs_message(session* s, const HsHeader& h, const uint8_t* p, size_t len)
{
    char dump[256];
    make_dump(dump, sizeof dump, p, len);
    // Stays null unless a data answer ended the pending request of a BPA; only then may the next
    // queued request go out.
    session* answered = nullptr;
    switch (h.major) {
    case 0x10:
        if (h.minor != 0x1B) {
            std::printf("HS_QUERY failure.  Minor: 0x%02x Retcode: 0x%08x\n", h.minor, len >= 4 ? wire::get32le(p) : 0);
            lib_exit(137);
            return 0;
        }
        query_bpas_resp(s, h, p, len);
        break;
    case 0x20:
        if (h.minor != 0x41 && h.minor != 0x38) {
            std::printf("Registration failure.  Minor: 0x%02x Retcode: %d\n", h.minor, len >= 4 ? int(wire::get32le(p)) : 0);
            return 42;
        }
        hs_registration_response(s, h, p, len);
        break;
    case 0xA0:
        // The first payload byte tells who speaks: 0x7B is the BPA itself, looked up as cage 0,
        // and 0x7A a cage whose number is in byte 3. A 0x7A message of fewer than 4 bytes has no
        // cage number and is logged as unexpected.
        if (h.minor == 0x71 && len > 0 && p[0] == 0x7B) {
            session* b = find_session_soft(s->f_desc, h.vport, 0);
            if (b) {
                b->ack_state = BPA_ACK_REQUIRED;
                if (host.handle_bpc_asynch) host.handle_bpc_asynch(b, p, len, dump);
            } else {
                DLOG("BPA asynch from unexpected source: %s", dump);
            }
        } else if (h.minor == 0x71 && len > 0 && p[0] == 0x7A) {
            session* c = len > 3 ? find_session_soft(s->f_desc, h.vport, p[3]) : nullptr;
            if (c) {
                c->ack_state = DCA_ACK_REQUIRED;
                if (host.handle_dca_asynch) host.handle_dca_asynch(c, p, len, dump);
            } else {
                DLOG("DCA asynch from unexpected source: %s", dump);
            }
        } else if (h.minor == 0x71) {
            std::printf("Received a weird BPA_ASYNC message.  First two bytes: 0x%02x 0x%02x\n", len > 0 ? p[0] : 0,
                        len > 1 ? p[1] : 0);
        } else if (h.minor == 0x76 || h.minor == 0x77) {
            DLOG("Got a registration list change asynch at %s", dump);
            DLOG("Got a palund registration list change asynch with a client count of %d", int(len / 12));
            if (len < 12)
                std::printf("Got a registration list change asynch msg with no entries for registered clients (bug)\n");
            else
                check_master(p, len, true);
        } else if (h.minor == 0x72 || h.minor == 0x73) {
            DLOG("Got a BPA status change asynch at %s", dump);
            BPA_status_change(s, h, len, dump);
        } else if (h.minor == 0x74 || h.minor == 0x75) {
            DLOG("Got a CSP status change asynch at %s", dump);
        } else {
            std::printf("Received a weird HS_ASYNC message: hdrp->minor=0x%02x bpc_cmd=0x%02x\n", h.minor, len ? p[0] : 0);
        }
        break;
    case 0x80:
        if (h.minor != 0x55) {
            std::printf("Unexpected response: hdrp->minor=0x%02X bpc_cmd=0x%02x\n", h.minor, len ? p[0] : 0);
            break;
        }
        {
            // A reply for a record that is gone (its BPA went down) is
            // dropped: input from palund must not end the tool.
            session* b = find_session_soft(s->f_desc, h.vport, 0);
            if (!b || b->session_state == INACTIVE) {
                DLOG("BPA_DATA response for an unknown or inactive session dropped: %s", dump);
                break;
            }
            // Comparing the state before and after shows whether this answer ended a request. If a
            // callback inside bpc_response has already started another one, the state is pending
            // again and the queue is left alone here.
            unsigned before = b->response_state;
            bpc_response(b, h, p, len);
            if (before != NO_RESPONSE_PENDING && b->response_state == NO_RESPONSE_PENDING) answered = b;
        }
        break;
    case 0xB0:
        if (len >= 4)
            std::printf("Got an HS_ERROR from palund.  hdrp->minor=0x%02X return code: %d \n", h.minor, int(wire::get32le(p)));
        else
            std::printf("Got an HS_ERROR from palund.  hdrp->minor=0x%02X\n", h.minor);
        break;
    default:
        std::printf("Unexpected palund message: hdrp->major=0x%02X hdrp->minor=0x%02X\n", h.major, h.minor);
        break;
    }
    if (answered) {
        // The empty header and payload mean there is no new request to add, just the waiting queue
        // to move on. The session is closed only when that queue is empty, so requests still
        // waiting are not cut off.
        if (!queue_empty(&answered->xmit_q))
            send_bpc(answered, nullptr, nullptr, 0, USER);
        else if (close_on_last_response) {
            answered->session_state = INACTIVE;
            close_quiet_sockets();
        }
    }
    return 0;
}

// Cuts the byte stream into messages. A read may hold several messages or end inside one, so an
// unfinished tail is kept in hs_fragment until more arrives. With 40-byte messages, a read of 100
// bytes routes two and saves 20; the next call first adds 10 bytes to finish the header, then 10
// more of payload.
void hs_input(session* s, const uint8_t* bytes, size_t count)
{
    auto fatal_len = [&](size_t length) {
        if (length <= HS_MAX_PAYLOAD) return false;
        std::printf("sizeof( struct HsHeader ) + hdrp->length > MAX_BPC_MSG ... BUG\n");
        DLOG("MAX_BPC_MSG bug: a message of %d payload bytes", int(length));
        lib_exit(137);
        return true;
    };
    auto bad_bop = [&](const uint8_t* hdr) {
        uint32_t bop = wire::get32le(hdr);
        if (bop == HS_BOP) return false;
        std::printf("Got a bad header from hardware server: %08x\n", bop);
        lib_exit(137);
        return true;
    };
    while (count > 0) {
        if (s->hs_fragment_len > 0) {
            size_t have = size_t(s->hs_fragment_len);
            // The length can be decoded only from a whole header, so the header is completed
            // first. If the input runs out before that, the longer fragment waits for the next
            // call.
            if (have < HS_HEADER_SIZE) {
                size_t take = HS_HEADER_SIZE - have;
                if (take > count) take = count;
                DLOG("Adding %d additional bytes to complete %d byte palund header.", int(take), int(HS_HEADER_SIZE));
                std::memcpy(s->hs_fragment + have, bytes, take);
                have += take;
                bytes += take;
                count -= take;
                s->hs_fragment_len = int(have);
                if (have < HS_HEADER_SIZE) return;
                // Needed only when the header has just been completed; a fragment saved with a
                // full header had its start marker checked before it was stored.
                if (bad_bop(s->hs_fragment)) return;
            }
            HsHeader h = HsHeader::decode(s->hs_fragment);
            // Bounds the copies below: both the fragment buffer and `msg` hold one header plus
            // HS_MAX_PAYLOAD bytes and no more.
            if (fatal_len(h.length)) return;
            size_t total = HS_HEADER_SIZE + h.length;
            // May be 0 when the message has no payload. It is then routed at once, even if
            // completing the header used up the input.
            size_t take = total - have;
            if (take > count) {
                std::memcpy(s->hs_fragment + have, bytes, count);
                s->hs_fragment_len = int(have + count);
                DLOG("Saving additional %d bytes to packet assembly buffer. New length %d bytes.", int(count),
                     s->hs_fragment_len);
                return;
            }
            std::memcpy(s->hs_fragment + have, bytes, take);
            bytes += take;
            count -= take;
            DLOG("Adding final %d bytes to %d byte message in packet assembly buffer. char_count = %d bytes remain",
                 int(take), int(total), int(count));
            // Route from a copy: routing may run a nested loop that reads
            // this socket again.
            uint8_t msg[MAX_BPC_MSG];
            std::memcpy(msg, s->hs_fragment, total);
            delete[] s->hs_fragment;
            s->hs_fragment = nullptr;
            s->hs_fragment_len = 0;
            int rc = route_hs_message(s, h, msg + HS_HEADER_SIZE, h.length);
            if (rc) DLOG("route_hs_message failed to handle assembled message: rc=%d. Continue with char_count = %d", rc, int(count));
            continue;
        }
        if (count < HS_HEADER_SIZE) {
            // Allocated at full message size from the start, so later pieces can be appended
            // without growing it.
            s->hs_fragment = new uint8_t[MAX_BPC_MSG];
            std::memcpy(s->hs_fragment, bytes, count);
            s->hs_fragment_len = int(count);
            DLOG("Saving a %d byte palund message header fragment", int(count));
            return;
        }
        if (bad_bop(bytes)) return;
        HsHeader h = HsHeader::decode(bytes);
        if (fatal_len(h.length)) return;
        size_t total = HS_HEADER_SIZE + h.length;
        if (count < total) {
            s->hs_fragment = new uint8_t[MAX_BPC_MSG];
            std::memcpy(s->hs_fragment, bytes, count);
            s->hs_fragment_len = int(count);
            DLOG("Saving a %d byte palund message fragment", int(count));
            return;
        }
        // No copy is needed on this path: the bytes lie in the caller's buffer, and a nested
        // socket_read fills a buffer of its own.
        int rc = route_hs_message(s, h, bytes + HS_HEADER_SIZE, h.length);
        bytes += total;
        count -= total;
        if (rc) DLOG("route_hs_message failed to handle assembled message: rc=%d. Continue with char_count = %d", rc, int(count));
    }
}

// Does one read per call and leaves further data to the next pass of the event loop. A message
// with its header can be longer than the 4096-byte buffer; hs_input then joins the parts.
int socket_read(session* s)
{
    uint8_t buf[4096];
    ssize_t n;
    do {
        // A read interrupted by a signal is repeated; other errors are fatal.
        n = read(s->f_desc, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        std::printf("read( sockfd, msg, MAXMSG ) failed with errno: %d\n", errno);
        lib_exit(137);
        return 0;
    }
    if (n == 0) {
        DLOG("read( sockfd, msg, MAXMSG ) got 0 bytes. (host %s closed our socket)", s->host_and_port);
        std::printf("Host %s closed our socket.\n", s->host_and_port);
        std::fflush(stdout);
        int fd = s->f_desc;
        // The BPA and cage records share the socket's descriptor, so they all become INACTIVE
        // along with the socket session. The descriptor is not closed here.
        for (session* o = session_chain; o; o = o->chain)
            if (o->f_desc == fd && o->session_type != FILE_READ) {
                DLOG("Deleting session %d", int(o->session_number));
                o->session_state = INACTIVE;
            }
        return 0;
    }
    hs_input(s, buf, size_t(n));
    return 0;
}
