#include "Scribed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "LumoPath.h"

bool MAKE_DAEMON = false;
std::deque<trace_rec_t> eventq;
pthread_mutex_t EventqMutex = PTHREAD_MUTEX_INITIALIZER;
QueueReady Qready = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int MAX_CLIENTS = 1024;
constexpr size_t REC_SIZE = sizeof(trace_rec_t);
// Each connection reads up to this many records at a time, so one busy
// sender cannot hold up the others for more than one bounded read.
constexpr size_t CLIENT_BUF = 8 * REC_SIZE;

void errnoLine(const char* text)
{
    int e = errno;
    std::fprintf(stderr, "%s%d - %s\n", text, e, std::strerror(e));
}

[[noreturn]] void exitErrno(const char* text)
{
    int e = errno;
    errnoLine(text);
    std::fflush(nullptr);
    std::_Exit(e);
}

void lockReport(pthread_mutex_t* m, const char* text)
{
    int rc = pthread_mutex_lock(m);
    if (rc != 0) {
        errno = rc;
        errnoLine(text);
    }
}

void unlockReport(pthread_mutex_t* m, const char* text)
{
    int rc = pthread_mutex_unlock(m);
    if (rc != 0) {
        errno = rc;
        errnoLine(text);
    }
}

void onTerm(int) { _exit(0); }

// The fixed output files live in a world-writable directory: never follow
// a link planted there, and create them 0644.
int openOutput(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
}

void redirectOutput()
{
    int out = openOutput(lumo::path("/tmp/scribed.stdout"));
    int err = out < 0 ? -1 : openOutput(lumo::path("/tmp/scribed.stderr"));
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        exitErrno("freopen of stdout or stderr failed, errno ");
    ::close(out);
    ::close(err);
    // Line-buffered so each diagnostic is in the file as soon as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::fputs("redirected stdout and stderr\n", stdout);
}

// Queues `n` whole records and wakes the writer when it was idle.
void enqueue(const unsigned char* recs, size_t n)
{
    lockReport(&EventqMutex, "Error in acquiring lock on event queue, errno = ");
    for (size_t i = 0; i < n; ++i) {
        eventq.emplace_back();
        std::memcpy(&eventq.back(), recs + i * REC_SIZE, REC_SIZE);
    }
    unlockReport(&EventqMutex, "Error in releasing lock on event queue, errno = ");

    lockReport(&Qready.mutex, "Error in acquiring lock on queue ready mutex, errno = ");
    bool wasIdle = Qready.nready == 0;
    Qready.nready += int32_t(n);
    unlockReport(&Qready.mutex, "Error in releasing lock on queue ready mutex, errno = ");
    if (wasIdle) pthread_cond_signal(&Qready.cond);
}

// One served connection and the part of a record that has arrived so far.
struct Client {
    int fd = -1;
    size_t fill = 0;
    std::unique_ptr<unsigned char[]> buf;
};

void closeClient(Client& c)
{
    ::close(c.fd);
    c.fd = -1;
    c.fill = 0;   // a partial record dies with its connection
    c.buf.reset();
}

// One bounded read; queues every whole record it completes. A connection
// that ends or fails is closed.
void serveClient(Client& c)
{
    ssize_t r = ::read(c.fd, c.buf.get() + c.fill, CLIENT_BUF - c.fill);
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
        closeClient(c);
        return;
    }
    c.fill += size_t(r);
    size_t whole = c.fill / REC_SIZE;
    if (whole == 0) return;
    enqueue(c.buf.get(), whole);
    size_t rest = c.fill - whole * REC_SIZE;
    std::memmove(c.buf.get(), c.buf.get() + whole * REC_SIZE, rest);
    c.fill = rest;
}

// Takes every pending connection: a burst of senders must not overflow the
// short listen backlog while the loop serves one of them per pass. Returns
// false when the process is out of descriptors: the caller stops polling
// the listener until a connection closes, since a listener that stays
// readable with nothing acceptable would make the loop spin.
bool acceptAll(int listenFd, std::vector<Client>& clients, int& highest, bool& reported)
{
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The shortage is over only once every pending connection was
            // taken: one freed descriptor taken by the next of them is not.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                reported = false;
                return true;
            }
            if (errno == EINTR) continue;
            bool full = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            if (!reported) errnoLine("Scribed: accept failed, errno ");
            reported = true;
            return !full;
        }
        if (!Scribed::isConnectionAllowed(fd)) {
            ::close(fd);
            continue;
        }
        int slot = -1;
        for (int i = 0; i < MAX_CLIENTS; ++i)
            if (clients[size_t(i)].fd < 0) {
                slot = i;
                break;
            }
        if (slot < 0) {
            // Closed, not kept: an unserved connection would only hold a
            // descriptor and leave its sender waiting.
            std::fputs("Scribed: Too many clients\n", stdout);
            ::close(fd);
            continue;
        }
        clients[size_t(slot)].fd = fd;
        clients[size_t(slot)].fill = 0;
        clients[size_t(slot)].buf.reset(new unsigned char[CLIENT_BUF]);
        if (slot > highest) highest = slot;
    }
}

// The usual soft limit of 1024 descriptors runs out before the client table
// is full: raise it towards the hard limit, as far as the table needs.
void raiseDescriptorLimit()
{
    constexpr rlim_t wanted = MAX_CLIENTS + 64;   // the table, stdio, listener, files
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= wanted) return;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= wanted ? wanted : rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

Scribed::Scribed(const ScribedTimings& t) : waits(t) {}

void Scribed::DaemonInit()
{
    ::signal(SIGHUP, SIG_IGN);
    pid_t pid = ::fork();
    if (pid < 0) {
        errnoLine("main(): (parent) could not fork(), errno = ");
        return;
    }
    if (pid > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    struct sigaction term {};
    term.sa_handler = onTerm;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    if (sigaction(SIGTTOU, &ign, nullptr) != 0 || sigaction(SIGTTIN, &ign, nullptr) != 0 ||
        sigaction(SIGTSTP, &ign, nullptr) != 0 || sigaction(SIGTERM, &term, nullptr) != 0 ||
        sigaction(SIGBUS, &dfl, nullptr) != 0 || sigaction(SIGSEGV, &dfl, nullptr) != 0)
        exitErrno("main(): (child) failed to set up signal handlers, errno ");
    if (::setsid() < 0) exitErrno("main(): (child) setsid() failed, errno ");
    for (int fd = 3; fd <= 15; ++fd) {
        if (::close(fd) != 0 && errno != EBADF) {
            int e = errno;
            std::fprintf(stderr, "close of descriptor %d failed: errno %d - %s\n", fd, e,
                         std::strerror(e));
            std::fflush(nullptr);
            std::_Exit(e);
        }
    }
    if (::chdir("/") != 0) exitErrno("chdir to / failed: errno ");
    // Files the daemon creates are readable by all but writable only by it.
    ::umask(022);
}

int Scribed::DaemonMain()
{
    // The standard error the daemon was started with: the redirected one is
    // a file nobody watches, and a port in use must not pass in silence.
    int startErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    auto tell = [startErr](const std::string& text) {
        if (startErr >= 0 && ::write(startErr, text.data(), text.size()) < 0) {
        }
    };
    redirectOutput();
    raiseDescriptorLimit();
    // SIGTERM is the normal stop on both roads, in the foreground too.
    struct sigaction term {};
    term.sa_handler = onTerm;
    sigaction(SIGTERM, &term, nullptr);

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        errnoLine("Could not open socket, errno ");
        return -2;
    }
    // Lets a restarted daemon bind while connections of the previous one
    // linger in TIME_WAIT; a second listener is still refused.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(lumo::scribedPort()));
    const std::string port = std::to_string(lumo::scribedPort());
    for (int retried = 0;; ++retried) {
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        int e = errno;
        if (retried == 0)
            tell("scribed: cannot bind port " + port + ": " + std::strerror(e) +
                 "; trying 10 more times before giving up\n");
        if (retried == 10) {
            tell("scribed: port " + port + " stays taken; giving up\n");
            if (startErr >= 0) ::close(startErr);
            ::close(s);
            return -3;
        }
        std::this_thread::sleep_for(waits.bindRetryWait);
        std::fprintf(stderr, "Could not bind local address, errno %d - %s retried %d times\n", e,
                     std::strerror(e), retried);
    }
    if (startErr >= 0) ::close(startErr);
    ::listen(s, 15);
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    ::signal(SIGCHLD, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    if (pthread_create(&tid, &attr, trace_writer_thr, this) != 0) {
        std::perror("create thread handling trace calls");
        return -6;
    }
    if (pthread_create(&tid, &attr, config_check_thr, this) != 0) {
        std::perror("create thread handling checking configuration file");
        return -6;
    }
    pthread_attr_destroy(&attr);
    return serve(s);
}

// The listener. poll instead of select so that no descriptor number is out
// of reach; each connection has its own reassembly buffer, so a sender that
// stops in the middle of a record holds up nobody.
int Scribed::serve(int listenFd)
{
    std::vector<Client> clients(MAX_CLIENTS);
    std::vector<pollfd> pfds;
    std::vector<int> slotOf;   // pfds index -> client slot
    int highest = -1;
    bool accepting = true;     // false while out of descriptors
    bool reported = false;     // the last accept failure has been said
    for (;;) {
        pfds.clear();
        slotOf.clear();
        pfds.push_back({listenFd, short(accepting ? POLLIN : 0), 0});
        slotOf.push_back(-1);
        for (int i = 0; i <= highest; ++i) {
            if (clients[size_t(i)].fd < 0) continue;
            pfds.push_back({clients[size_t(i)].fd, POLLIN, 0});
            slotOf.push_back(i);
        }
        // Out of descriptors with no connection left to free one (the whole
        // system is short): look again once a second.
        int ready = ::poll(pfds.data(), nfds_t(pfds.size()), accepting ? -1 : 1000);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("select failure");
            return -5;
        }
        if (ready == 0) accepting = true;
        if (pfds[0].revents & POLLIN) {
            --ready;
            accepting = acceptAll(listenFd, clients, highest, reported);
        }
        for (size_t k = 1; k < pfds.size() && ready > 0; ++k) {
            if (pfds[k].revents == 0) continue;
            --ready;
            Client& c = clients[size_t(slotOf[k])];
            serveClient(c);
            if (c.fd < 0) accepting = true;   // a descriptor came free
        }
        while (highest >= 0 && clients[size_t(highest)].fd < 0) --highest;
    }
}

void Scribed::DaemonExit(int, int ret)
{
    // Other threads still run: leave without running static destructors
    // under them.
    std::fflush(nullptr);
    std::_Exit(ret);
}

bool Scribed::isConnectionAllowed(int sockfd)
{
    sockaddr_storage own{}, peer{};
    socklen_t ownLen = sizeof own, peerLen = sizeof peer;
    int rc = ::getsockname(sockfd, reinterpret_cast<sockaddr*>(&own), &ownLen);
    if (rc != 0) {
        std::fprintf(stderr, " getsockname() returned rc = %d , errno = %d\n", rc, errno);
        return false;
    }
    rc = ::getpeername(sockfd, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (rc != 0) {
        std::fprintf(stderr, " getpeername() returned rc = %d , errno = %d\n", rc, errno);
        return false;
    }
    if (own.ss_family != AF_INET || peer.ss_family != AF_INET) return false;
    return reinterpret_cast<sockaddr_in*>(&own)->sin_addr.s_addr ==
           reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr;
}

int Scribed::readn(int fd, void* buf, int n)
{
    int got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, static_cast<char*>(buf) + got, size_t(n - got));
        if (r > 0) {
            got += int(r);
        } else if (r == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
        } else {
            return -7;
        }
    }
    return got;
}
