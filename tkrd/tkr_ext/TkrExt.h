#ifndef TKREXT_H
#define TKREXT_H

#include <chrono>
#include <list>
#include <map>
#include <utility>

#include "ExtServer.h"
#include "IoWatch.h"
#include "ServerSocket.h"
#include "ExtSettings.h"

class MSG;

// The external command server: the listen socket on lumo::extPort()
// (PORT_NUMBER unless TKR_EXT_PORT says otherwise), admission, the
// per-connection reader, dispatch, and the writer of the answers that come
// back on queue EXT. Lives on the EXT thread's stack; nothing else touches
// it.
//
// Each pass of startServer closes connections idle past the limit, serves
// the requests whose wait for the device database is over, polls the
// sockets for up to 500 ms (less when such a wait ends sooner), accepts one
// connection, advances every readable connection, flushes answers that the
// sockets could not take at once, and then takes at most one message from
// queue EXT (waiting 50 us) and writes its answer. A request that needs the
// device database while it is not ready waits in its connection, not on
// the thread, so other clients go on being served.
class TkrExt {
public:
    static constexpr int PORT_NUMBER = 9293;
    using Conn = std::list<ConnectionRecord>::iterator;

    TkrExt();
    ~TkrExt();

    // 1 when the listen socket cannot be opened, -1 when it cannot be
    // watched, 0 after TK_TKREXIT.
    int startServer();
    int acceptNewConnection();
    // 1 for a client on this console or a registered console, else 0.
    int isConnectionAllowed(int fd);
    enum Peer { REFUSED, LOCAL, REGISTERED };
    Peer peerOf(int fd);
    // Advances a readable connection: 0 keeps it, -1 closes it.
    int readConnection(Conn c);
    int processHeader(Conn c);
    int processPayload(Conn c);
    int processMsg(Conn c);
    // Writes the answer a queued message carries and deletes it. False
    // when it was TK_TKREXIT, which ends the loop.
    bool processQueued(MSG* m);
    // Closes the connection's descriptor and forgets it.
    Conn dropConnection(Conn c);
    // Closes the connections quiet for settings.idleLimit; serves or
    // re-arms the requests waiting for the device database. The time to
    // the next database look, at most `most`.
    std::chrono::milliseconds housekeeping(std::chrono::milliseconds most);

    ExtSettings settings;
    std::list<ConnectionRecord> connection_list;
    IoWatch io_watch;
    ServerSocket server_socket;
    ExtServer ext_server;
    int server_fd = 0;
    // The readings of one environment request, collected until all five
    // are in.
    struct EnvReading {
        unsigned char powerEnv[22] = {};
        bool ReadVolt1 = false, ReadVolt3 = false, ReadCurrent1 = false, ReadCurrent3 = false,
             ReadEnv = false;
        bool complete() const
        {
            return ReadVolt1 && ReadVolt3 && ReadCurrent1 && ReadCurrent3 && ReadEnv;
        }
    };
    // By the request's client and number (clientfd, user1 of the replies):
    // requests in flight together each get their own answer.
    std::map<std::pair<int, int32_t>, EnvReading> powerEnv;

private:
    // The connection a queued answer's clientfd names; null (traced) when
    // it has gone, also when its descriptor now serves a later connection.
    ConnectionRecord* findClient(int handle);
    // The answer of a queued message to its client; false when there is
    // no such client any more.
    bool answer(MSG* m, uint16_t length, const std::vector<uint8_t>& body, const char* what);
    // Files a reading; true when its request's five are in and answered.
    void collectEnv(MSG* m);
};

#endif
