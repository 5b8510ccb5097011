// Load program: records per second that scribed writes from four local
// senders, next to the rate of the same records through a loopback socket
// straight into a file, measured in the same run.
//
//   scribed_load [records per sender]   (default 100000)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Scribed.h"

namespace {

constexpr int SENDERS = 4;
constexpr size_t REC = sizeof(trace_rec_t);
using Clock = std::chrono::steady_clock;

// strncpy copies at most size - 1 characters, so the last byte keeps the zero that record() put
// there and the field stays terminated even when the text is cut.
void putText(char* f, size_t size, const char* t) { std::strncpy(f, t, size - 1); }

// A typical trace: a formatted message and a short hardware reply as data.
trace_rec_t record(int sender, int i)
{
    trace_rec_t r;
    // The record goes over the socket as raw bytes, so unset fields, the unused rest of `data` and
    // any padding must have a defined value.
    std::memset(&r, 0, sizeof r);
    r.trace_type = 3;
    putText(r.file_version, sizeof r.file_version, "1.3");
    r.detail_level = 8;
    putText(r.entity_id, sizeof r.entity_id, "ExtClnt::readn");
    r.location_id = 0x12345;
    putText(r.file_name, sizeof r.file_name, "tkrd/tkr_ext/ExtClnt.cpp");
    putText(r.appl_name, sizeof r.appl_name, "TKR_Ext");
    r.line_number = 321;
    putText(r.hostname, sizeof r.hostname, "hmc1");
    r.appl_ts = {1700000000, 123456};
    r.data_len = 32;
    for (int k = 0; k < 32; ++k) r.data[k] = uint8_t(k + 1);
    std::snprintf(r.trace_msg, sizeof r.trace_msg, "sender %d record %d of the load run", sender, i);
    return r;
}

// With port 0 the kernel chooses the port. The zeroed address is the wildcard one, so connections
// to loopback reach it. Any failure to bind or listen ends the program.
int listenOn(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 15) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return s;
}

// Lets the kernel choose a port, reads the choice back with getsockname and closes the socket, so
// that the caller's own listener can bind that number.
int freePort()
{
    int s = listenOn(0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Retries for about 5 seconds (500 tries, 10 ms apart), because a daemon just forked may not be
// listening yet. Each try takes a new socket, as one whose connect failed can't portably be used
// again.
int connectTo(int port)
{
    for (int tries = 0; tries < 500; ++tries) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "cannot connect to %d\n", port);
    std::exit(1);
}

// Four threads, each on its own connection, sending `n` records.
void send4(int port, int n, const std::vector<std::vector<trace_rec_t>>& recs)
{
    std::vector<std::thread> t;
    for (int s = 0; s < SENDERS; ++s)
        t.emplace_back([&, s] {
            // `s` is captured by value because the loop changes it while threads start; the
            // references stay valid since every thread is joined before send4 returns.
            int fd = connectTo(port);
            for (int i = 0; i < n; ++i) {
                const char* p = reinterpret_cast<const char*>(&recs[size_t(s)][size_t(i)]);
                size_t left = REC;
                while (left > 0) {
                    // send may take only part of a record. If it takes 1000 bytes, `left` becomes
                    // REC - 1000 and the next call starts at byte 1000.
                    ssize_t w = send(fd, p + (REC - left), left, MSG_NOSIGNAL);
                    if (w <= 0) std::exit(1);
                    left -= size_t(w);
                }
            }
            close(fd);
        });
    for (auto& th : t) th.join();
}

// The raw path: one poll loop reading four connections into a file.
double rawRate(int n, const std::vector<std::vector<trace_rec_t>>& recs, const std::string& dir)
{
    int port = freePort();
    // Listening before the receiver thread exists lets the senders' connections queue until accept
    // picks them up.
    int l = listenOn(port);
    size_t want = size_t(SENDERS) * size_t(n) * REC;
    Clock::time_point start;
    std::thread receiver([&] {
        int out = open((dir + "/raw.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<pollfd> p;
        for (int s = 0; s < SENDERS; ++s) p.push_back({accept(l, nullptr, nullptr), POLLIN, 0});
        // Reads need not end at record boundaries: the loop counts bytes up to `want`, not
        // records.
        std::vector<char> buf(8 * REC);
        size_t got = 0;
        while (got < want) {
            poll(p.data(), p.size(), -1);
            for (pollfd& f : p) {
                if (!(f.revents & (POLLIN | POLLHUP))) continue;
                ssize_t r = read(f.fd, buf.data(), buf.size());
                if (r <= 0) {
                    close(f.fd);
                    // poll ignores a negative descriptor, so a finished sender no longer wakes the
                    // loop while the others continue.
                    f.fd = -1;
                    continue;
                }
                if (write(out, buf.data(), size_t(r)) != r) std::exit(1);
                got += size_t(r);
            }
        }
        close(out);
    });
    start = Clock::now();
    send4(port, n, recs);
    receiver.join();
    close(l);
    return SENDERS * double(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines in the file at `path` (counted incrementally from `off`).
size_t countNewLines(int fd, off_t& off)
{
    // `off` carries the position from one call to the next, so each call reads only what was
    // appended since. A partly written last line counts once its newline arrives.
    static char buf[1 << 16];
    size_t lines = 0;
    ssize_t r;
    while ((r = pread(fd, buf, sizeof buf, off)) > 0) {
        off += r;
        for (ssize_t i = 0; i < r; ++i) lines += buf[i] == '\n';
    }
    return lines;
}

double scribedRate(int n, const std::vector<std::vector<trace_rec_t>>& recs, const std::string& dir)
{
    int port = freePort();
    // Set before the fork so that the child inherits it.
    setenv("SCRIBED_PORT", std::to_string(port).c_str(), 1);
    // Forking comes before send4 starts any thread, so the child is a copy of a single-threaded
    // process.
    pid_t child = fork();
    if (child == 0) {
        ScribedTimings t;
        t.flushPeriod = std::chrono::milliseconds(10);   // lines reach the file promptly
        Scribed s(t);
        s.DaemonExit(0, s.DaemonMain());
    }
    int probe = connectTo(port);   // up and listening
    close(probe);
    std::string file = dir + "/var/lumo/log/tkrtrace.txt";
    size_t want = size_t(SENDERS) * size_t(n) + 2;   // and the header
    // Taken after the probe has connected, which leaves the daemon's start-up out of the rate.
    auto start = Clock::now();
    send4(port, n, recs);
    int fd = -1;
    while (fd < 0) fd = open(file.c_str(), O_RDONLY);
    off_t off = 0;
    size_t lines = 0;
    // The clock stops when the last line is visible in the file, not when it was sent, so the rate
    // includes formatting, the flush wait and up to 2 ms of this sleep. With 100000 records per
    // sender, `want` is 400002.
    while ((lines += countNewLines(fd, off)) < want)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double rate = SENDERS * double(n) / std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::printf("trace file: %lld bytes for %zu lines\n", (long long)off, lines);
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    char tmpl[] = "/tmp/scribed_load.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // mkdir creates one level at a time, so each parent stands before its children.
    for (const char* d : {"/var", "/var/lumo", "/var/lumo/log", "/opt", "/opt/lumo",
                          "/opt/lumo/data", "/tmp"})
        mkdir((dir + d).c_str(), 0755);
    // Must be set before scribedRate forks, as the child takes its environment from here.
    setenv("LUMO_ROOT", dir.c_str(), 1);
    // One trace file for the whole run, so that every line can be counted.
    FILE* cfg = std::fopen((dir + "/opt/lumo/data/scribed.config").c_str(), "w");
    // The limit still fits the int32_t that holds it, whose maximum is 2147483647.
    std::fputs("byte_limit=2000000000\n", cfg);
    std::fclose(cfg);

    // All records are built up front, so neither rate includes the cost of building them.
    std::vector<std::vector<trace_rec_t>> recs(SENDERS);
    for (int s = 0; s < SENDERS; ++s)
        for (int i = 0; i < n; ++i) recs[size_t(s)].push_back(record(s, i));

    double scribed = scribedRate(n, recs, dir);
    double raw = rawRate(n, recs, dir);
    std::printf("records: %d senders x %d\n", SENDERS, n);
    std::printf("scribed: %.0f records/s\n", scribed);
    std::printf("raw:     %.0f records/s (loopback socket into a file, no processing)\n", raw);
    // A ratio of 0.50 means scribed handles half as many records per second as the plain copy.
    std::printf("ratio:   %.2f\n", scribed / raw);
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
