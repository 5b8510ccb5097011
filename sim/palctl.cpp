// palctl: sends commands to palsim's control channel and prints each reply
// line. This machine has no nc; the channel is plain text, one command and
// one reply line each.
//
//   palctl PORT COMMAND WORDS...     one command from the arguments
//   palctl PORT                      one command per line of standard input
//   palctl --ready FILE ...          the port from palsim's ready line
//
// Exit status: 0 when every reply began with "ok", 1 when one did not,
// 2 on a usage or connection error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// A reply that does not come within this time is reported, so a script that
// calls palctl never hangs on a simulator that stopped.
constexpr int kReplyWaitMs = 10000;

int usage() {
    std::cerr << "usage: palctl PORT|--ready FILE [COMMAND WORDS...]\n"
                 "  without a command, one command per line of standard input\n";
    return 2;
}

bool portFrom(const std::string& text, int& port) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < 1 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}

// The control port from palsim's "palsim ready port=N control=M" line.
bool portFromReady(const std::string& path, int& port) {
    std::ifstream f(path);
    std::string line;
    if (!std::getline(f, line)) return false;
    size_t at = line.find("control=");
    if (at == std::string::npos) return false;
    std::string digits = line.substr(at + 8);
    digits = digits.substr(0, digits.find_first_not_of("0123456789"));
    return portFrom(digits, port);
}

bool writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One reply line; false when none came whole within the wait.
bool readLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int r = ::poll(&p, 1, kReplyWaitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    int port = 0;
    int first = 2;
    std::string a1 = argv[1];
    if (a1 == "-h" || a1 == "--help") {
        usage();
        return 0;
    }
    if (a1 == "--ready") {
        if (argc < 3) return usage();
        if (!portFromReady(argv[2], port)) {
            std::cerr << "palctl: no control port in " << argv[2] << "\n";
            return 2;
        }
        first = 3;
    } else if (!portFrom(a1, port)) {
        std::cerr << "palctl: bad port '" << a1 << "'\n";
        return 2;
    }

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::cerr << "palctl: cannot connect to 127.0.0.1:" << port << ": " << std::strerror(errno)
                  << "\n";
        if (fd >= 0) ::close(fd);
        return 2;
    }

    int status = 0;
    auto exchange = [&](const std::string& cmd) {
        std::string reply;
        if (!writeAll(fd, cmd + "\n") || !readLine(fd, reply)) {
            std::cerr << "palctl: no reply to '" << cmd << "'\n";
            status = 2;
            return false;
        }
        std::cout << reply << std::endl;
        if (reply.compare(0, 2, "ok") != 0 && status == 0) status = 1;
        return true;
    };

    if (first < argc) {
        std::string cmd;
        for (int i = first; i < argc; ++i) {
            if (i > first) cmd += ' ';
            cmd += argv[i];
        }
        exchange(cmd);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (!exchange(line)) break;
        }
    }
    ::close(fd);
    return status;
}
