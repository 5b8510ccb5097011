#ifndef FRM_ENV_TEST_SESSIONS_H
#define FRM_ENV_TEST_SESSIONS_H

// A socket record and one BPA record (vport 0x101) of the client library on
// a socket pair: the library writes to fds[0], a test reads fds[1].
#include <sys/socket.h>
#include <unistd.h>

#include "client.h"
#include "session.h"

struct TestSessions {
    int fds[2] = {-1, -1};
    session* sock = nullptr;
    session* bpa = nullptr;

    bool open()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
        sock = add_session(fds[0]);
        hs_session(sock, "127.0.0.1:1", 0);
        sock->session_type = SWITCH_SOCKET;
        sock->session_state = ACTIVE;
        sock->bpa_ssnp = sock->socket_ssnp = sock;
        bpa = add_session(fds[0]);
        hs_session(bpa, "127.0.0.1:1", 0);
        bpa->session_state = AVAILABLE;
        bpa->vport = 0x101;
        bpa->bpa_ssnp = bpa;
        bpa->socket_ssnp = sock;
        return true;
    }
    void close()
    {
        free_all_sessions();
        for (int& fd : fds)
            if (fd >= 0) ::close(fd), fd = -1;
    }
};

#endif
