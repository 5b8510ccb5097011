#ifndef EXTRIG_H
#define EXTRIG_H

// The external command server on its own thread and a raw client of it,
// for the server's tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ExtProto.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TestSupport.h"
#include "ExtClientRig.h"
#include "TkrExt.h"

namespace extrig {

// A TkrExt serving on a free port until the rig ends.
class Server {
public:
    Server()
    {
        port = lumotest::freePort();
        setenv("TKR_EXT_PORT", std::to_string(port).c_str(), 1);
        thread = std::thread([this] { rc = ext.startServer(); });
    }
    ~Server()
    {
        MSG* m = new MSG();
        m->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[EXT_MSGQ].PutMsg(m);
        thread.join();
        unsetenv("TKR_EXT_PORT");
    }
    TkrExt ext;
    int port = 0;
    int rc = -2;

private:
    std::thread thread;
};

// A connected pair of sockets for a connection record: fds[0] the server's
// end, non-blocking with a small send buffer so that writes back up soon;
// fds[1] the client's.
struct SocketPair {
    SocketPair()
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    int fds[2];
};

}  // namespace extrig

#endif
