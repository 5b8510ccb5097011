#ifndef EXTRIG_H
#define EXTRIG_H

// The external command server on its own thread and a raw client of it,
// for the server's tests.

#include <arpa/inet.h>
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

}  // namespace extrig

#endif
