// The client library's reception: arbitrary bytes from palund in arbitrary
// pieces. The first byte of each piece says how long the piece is.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "bpa.h"
#include "client.h"
#include "session.h"

namespace {
struct Exit {};
[[noreturn]] void fuzz_exit(int) { throw Exit{}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fds[2] = {-1, -1};
    if (fds[0] < 0) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    }
    static bool once = false;
    if (!once) {
        // powerwatch's asynch handling too; its event log cannot be written
        // under this root, so each record ends in a caught exception.
        setenv("LUMO_ROOT", "/nonexistent-frm-env-fuzz", 1);
        bpa_install();
        once = true;
    }
    lib_exit = fuzz_exit;
    session* sock = add_session(fds[0]);
    hs_session(sock, "127.0.0.1:1", 0);
    sock->session_type = SWITCH_SOCKET;
    sock->session_state = ACTIVE;
    sock->bpa_ssnp = sock->socket_ssnp = sock;
    sock->response_state = REGISTRATION_PENDING;
    // A session on vport 0x101 under the socket, of the BPA session `bpa`
    // (itself when null).
    auto vportSession = [&](unsigned cage, session* bpa) {
        session* v = add_session(fds[0]);
        hs_session(v, "127.0.0.1:1", cage);
        v->session_state = ACTIVE;
        v->vport = 0x101;
        v->bpa_ssnp = bpa ? bpa : v;
        v->socket_ssnp = sock;
        return v;
    };
    session* b = vportSession(0, nullptr);
    // A DCA request in flight with a fixed correlator, so answers to it are
    // decoded for the cage record.
    b->response_state = BPC_PASSTHROUGH_PENDING;
    b->bpc_cmd_sent = data && size ? (size % 2 ? 0x71 : 0x70) : 0x71;
    b->corr = {16, 1, 0, 0};
    vportSession(1, b);
    try {
        size_t i = 0;
        while (i < size) {
            size_t n = data[i++] % 64 + 1;
            if (n > size - i) n = size - i;
            hs_input(sock, data + i, n);
            free_gone_sessions();
            i += n;
        }
    } catch (const Exit&) {
    }
    free_all_sessions();
    // Whatever the library sent is thrown away.
    uint8_t sink[4096];
    while (recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
