#ifndef FRM_ENV_CLIENT_H
#define FRM_ENV_CLIENT_H

// The frame-tool client library: scanbench and powerwatch speak the
// hardware-server protocol to palund through it. One thread: everything
// runs from the event loop (session.h); nothing blocks but connecting, the
// socket write and the name look-ups.
//
// Records: one `session` per connection (socket session, the only watched
// descriptor besides the operator's command input), per BPA and per cage.
// The host program supplies the six callbacks in `host` and sets the
// globals it needs before opening a connection.
//
// Input from palund never ends the process except where the stream itself
// is corrupt (bad start marker, a length beyond the protocol's 4096 bytes,
// a fractional vport list, a failed BPA query): a reply for an unknown or
// inactive record is logged and dropped.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "HwWire.h"
#include "dca_msg.h"
#include "debug_log.h"

enum SessionTypes : unsigned { NO_SELECT = 0, SWITCH_SOCKET = 1, NODE_SOCKET = 2, FILE_READ = 3 };
enum SessionStates : unsigned { STARTING = 0, AVAILABLE = 1, DEFINED = 2, ACTIVE = 3, SUSPENDED = 4, INACTIVE = 5 };
enum DestTypes : unsigned { DEST_BPA = 1, DEST_DCA = 2, DEST_CSP = 3 };
enum ServerTypes : unsigned { ST_UNKNOWN = 1, ST_QUORREL = 2, ST_PALUND = 3 };
enum ResponseStates : unsigned {
    NO_RESPONSE_PENDING = 0,
    REGISTRATION_PENDING = 1,
    READ_PENDING = 2,
    WRITE_PENDING = 3,
    CONTROL_OP_PENDING = 4,
    SEND_DCA_PENDING = 5,
    BPC_PASSTHROUGH_PENDING = 6,
    HS_QUERY_PENDING = 7,
    ECHO_PENDING = 8,
};
enum AckStates : unsigned { NO_ACK_REQUIRED = 0, DCA_ACK_REQUIRED = 1, BPA_ACK_REQUIRED = 2 };
enum FabTypes : unsigned { FAB_STANDARD = 0, FAB_BRANNOX = 1 };
enum UserFlags { USER = 1, INTERNAL = 2 };

const char* session_state_name(unsigned s);
const char* response_state_name(unsigned s);
const char* dest_type_name(unsigned d);

constexpr int MAX_CLNT_CONN = 20;
constexpr int MAX_SESSIONS = 500;
constexpr size_t HS_HEADER_SIZE = 30;
constexpr size_t MAX_BPC_MSG = HS_HEADER_SIZE + HS_MAX_PAYLOAD;
constexpr uint32_t HS_BOP = 0xABABABAB;
constexpr size_t ASYNCH_KEEP = 130;

// The header as the tools see it: bytes 14-29 are their correlator.
struct HsHeader {
    uint32_t bop = HS_BOP;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t length = 0;
    uint32_t vport = 0;
    uint8_t cage_id = 0;
    uint8_t internal_use = 0;
    hs_corr corr = {};

    void encode(uint8_t* out) const;
    static HsHeader decode(const uint8_t* in);
};

struct session;
struct queue_element;

// Transmit queue: the anchor is the newest element, its chain the oldest.
struct fifo_q {
    queue_element* anchor = nullptr;
    int max_elements = 16;
};

struct perf_stat {
    unsigned response_ct = 0;
    timeval send_stamp[16] = {};
    timeval recv_stamp[16] = {};
    unsigned msgs_sent = 0, msgs_received = 0, bytes_sent = 0, bytes_received = 0;
};

enum ScanStates : unsigned { SCAN_IDLE = 0, GET_JTAG_ID, UPDATE_IR, DR_SHIFT_BYPASS_BITS, DR_GET_FIRST, DR_GET_NEXT };
struct scan_control {
    unsigned state = SCAN_IDLE;
    unsigned chip = 0;
    unsigned bits_total = 0;
    unsigned bits_left = 0;
    uint8_t* buffer = nullptr;
    size_t buffer_len = 0;
    size_t buffer_used = 0;
};

using read_cb = int (*)(session*);
using prompt_cb = void (*)(session*);
using timer_cb = void (*)(session*, long sec, long usec);
using response_cb = void (*)(session*, const uint8_t* resp, size_t len, int timed_out);
using barrier_cb = void (*)();

struct session {
    char EyeCatcher[4] = {'S', 'S', 'N', 'B'};
    session* chain = nullptr;
    session* bpa_ssnp = nullptr;
    session* socket_ssnp = nullptr;
    unsigned session_type = NO_SELECT;
    unsigned session_state = STARTING;
    unsigned dest_type = 0;
    unsigned session_number = 0;
    char host_and_port[80] = {};
    unsigned cage = 0;
    int f_desc = -1;
    FILE* f_stream = nullptr;
    unsigned server_type = 0;
    int so_comm_hdr = 0;
    uint32_t vport = 0;
    uint8_t* hs_fragment = nullptr;
    int hs_fragment_len = 0;
    read_cb read_callback = nullptr;
    read_cb write_callback = nullptr;
    read_cb exception_callback = nullptr;
    prompt_cb prompt_callback = nullptr;
    timer_cb timer_callback = nullptr;
    timer_cb bpa_callback = nullptr;
    response_cb scan_callback = nullptr;
    response_cb alt_response_callback = nullptr;
    unsigned response_state = NO_RESPONSE_PENDING;
    unsigned responses_expected = 0;
    barrier_cb barrier_sync_callback = nullptr;
    unsigned ack_state = NO_ACK_REQUIRED;
    timeval response_timeout = {};
    timeval BPAtimerDelay = {};
    unsigned timeout_count = 0;
    unsigned BPAtimer_count = 0;
    hs_corr corr = {};
    timeval timeout = {};
    fifo_q xmit_q;
    perf_stat perf;
    int echo_count = 0, echo_length = 0;
    uint16_t last_asynch_len = 0;
    uint8_t last_asynch[ASYNCH_KEEP] = {};
    uint8_t bpc_cmd_sent = 0;
    uint8_t bpa_location = 0;
    uint8_t cage_type = 0;
    unsigned fab_type = FAB_STANDARD;
    uint8_t mtms[16] = {};
    unsigned CEC_ctr = 0;
    scan_control scan;
    // Set when the BPA behind the record went away: the loop frees the
    // record on its next pass, so a long-running tool keeps table room.
    bool gone = false;
    // The pending request was held back (another console is master): no
    // answer will come, so the end of input need not wait for one.
    bool held_back = false;
};

// The host program's callbacks (any may be null).
struct host_callbacks {
    void (*handle_bpc_asynch)(session*, const uint8_t*, size_t, const char* dump) = nullptr;
    void (*handle_dca_asynch)(session*, const uint8_t*, size_t, const char* dump) = nullptr;
    void (*process_bpc_response)(session*, const uint8_t*, size_t, bool own) = nullptr;
    void (*print_IDs)(session*, const JMessage*) = nullptr;
    void (*print_interposers)(session*, const JMessage*) = nullptr;
    void (*print_read_info)(session*, const JMessage*) = nullptr;
};
extern host_callbacks host;

// Globals.
extern long start_time;
extern session* open_session[MAX_SESSIONS];
extern int open_session_count;
extern uint32_t our_ip_addr, our_real_ip_addr;
extern char our_hostname[80];
extern int master;
extern int write_ok;
extern int close_on_last_response;
extern int pending_read_ctr, prompt_delay_limit, prompt_delay_needed;
extern int so_comm_hdr_index;

// The response time-out of 22.4 s from `now`, microseconds kept below 1000000.
timeval response_deadline(timeval now);

// The process exit of fatal errors; tests and the fuzz target replace it by
// one that does not return through the caller (it throws).
extern void (*lib_exit)(int code);

const char* our_host();
session* open_socket(const char* host_port, unsigned cage);
void send_registration(session* s, int reg_cmd);
void hs_session(session* s, const char* host_port, unsigned cage);
int hs_send(session* s, HsHeader* h, const uint8_t* payload, size_t len);
void set_correlator(session* s, hs_corr* corr);
void send_bpc(session* s, HsHeader* h, const uint8_t* payload, size_t len, int user_flag);
int send_all_bpc(const uint8_t* payload, size_t len, int user_flag);
void send_DCA(session* s, const uint8_t* cmd, size_t len);
void send_JTAG(JMessage* m, size_t len, session* s);
int send_all_ACTIVE(JMessage* m, size_t len);
int send_all_WRITER(JMessage* m, size_t len);
void send_echo(int count, int length, session* s);
session* find_session(int fd, uint32_t vport, unsigned cage);
session* find_session_soft(int fd, uint32_t vport, unsigned cage);
void tick(session* s, long sec, long usec);
void close_quiet_sockets();
// Opens the local default destination "127.0.0.1:1" with `cage` and
// registers (command 1) when no record exists yet; false when that fails.
bool ensure_default_destination(unsigned cage);

// Reception (client_recv.cpp).
int socket_read(session* s);
void hs_input(session* s, const uint8_t* bytes, size_t count);
int route_hs_message(session* s, const HsHeader& h, const uint8_t* payload, size_t len);
int validate_resp(session* s, const hs_corr& corr);
void internal_reqs_complete();

// Hex text of a payload: two digits a byte, a blank after every fourth,
// `cut` bytes at most followed by `more`.
void hex_text(char* out, size_t outlen, const uint8_t* p, size_t len, size_t cut, const char* more);

#endif
