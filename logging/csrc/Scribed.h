#ifndef SCRIBED_H
#define SCRIBED_H

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "trace_rec.h"

// The waits of the daemon. The defaults are the daemon's own; tests pass
// shorter ones so that a re-read or a flush can be observed quickly.
struct ScribedTimings {
    std::chrono::milliseconds configPeriod = std::chrono::seconds(100);  // config re-read
    std::chrono::milliseconds flushPeriod = std::chrono::seconds(5);     // flush and size check
    std::chrono::milliseconds bindRetryWait = std::chrono::seconds(30);  // between binds
};

// The trace log daemon: one instance, owned by main for the life of the
// process. The filter values are published by the configuration thread and
// read by the writer thread; callers hold `mutex` around the accessors.
class Scribed {
public:
    explicit Scribed(const ScribedTimings& t = ScribedTimings());

    std::string getFilteredAppl() const { return filtered_appl; }
    void setFilteredAppl(const std::string& a) { filtered_appl = a; }
    int32_t getFilteredLevel() const { return filtered_level; }
    void setFilteredLevel(int32_t l) { filtered_level = l; }
    int32_t getByteLimit() const { return byte_limit; }
    void setByteLimit(int32_t b) { byte_limit = b; }
    const ScribedTimings& timings() const { return waits; }

    // Detaches from the terminal; returns in the detached child (the parent
    // exits 0). Exits with errno when a step of the detaching fails.
    void DaemonInit();
    // Redirects the output, binds, starts the writer and configuration
    // threads and serves; returns only on failure: -2 no socket, -3 no
    // bind, -5 the wait failed, -6 no thread.
    int DaemonMain();
    [[noreturn]] void DaemonExit(int signal, int ret);

    // Only peers on this host: the peer's IPv4 address must equal the
    // connection's own address.
    static bool isConnectionAllowed(int sockfd);
    // Reads until `n` bytes have arrived or the peer closed; waits when the
    // descriptor is non-blocking and empty. The count read, -7 on an error.
    static int readn(int fd, void* buf, int n);

private:
    int serve(int listenFd);

    int32_t filtered_level = 1;
    std::string filtered_appl = "TKR";
    int32_t byte_limit = 6000000;
    ScribedTimings waits;
};

// Process-wide state shared by the listener and the writer. The listener is
// the only producer, the writer the only consumer; nobody holds two of
// these mutexes (or `mutex`) at once.
extern bool MAKE_DAEMON;
extern std::deque<trace_rec_t> eventq;
extern pthread_mutex_t EventqMutex;
struct QueueReady {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t nready;   // records queued and not yet taken
};
extern QueueReady Qready;
extern pthread_mutex_t mutex;   // guards the three Scribed filter values

// Thread bodies, each given the Scribed object.
void* trace_writer_thr(void* scribed);
void* config_check_thr(void* scribed);

#endif
