// palsim: the hardware-server simulator. See sim/README.md.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PalSim.h"

namespace {

// Null except while main is between a successful start() and the return of run(). A signal handler
// takes no argument of its own, so this is how onSignal reaches the simulator.
palsim::PalSim* running = nullptr;

// Makes SIGINT and SIGTERM an orderly end: run() returns and main goes on to close the log and
// write the timing stamps, which until then exist only in memory.
void onSignal(int)
{
    if (running) running->stop();
}

void usage()
{
    std::fprintf(stderr,
                 "usage: palsim --fabric FILE [--port N] [--control-port N] [--ready-file PATH] [--log FILE] [--timing FILE [--timing-requester]]\n");
}

// Takes the whole text as a decimal number or refuses it, leaving `out` as it was. "80x" fails
// because `end` stops at the x, empty text fails on the first test, and a number too big for long
// comes back as its limit, which the range check refuses. 0 is accepted.
bool portArg(const char* text, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) return false;
    out = int(v);
    return true;
}

// The fabric file's text, or why it cannot be a fabric: a directory reads as
// nothing, and a simulator without any hardware would only answer with
// empty lists, which looks like a working start.
const char* readFabricText(const std::string& path, std::string& text)
{
    struct stat st {};
    // A null return means success. The strerror text may be overwritten by a later call, so the
    // caller prints it at once.
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory, not a fabric file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    std::ifstream in(path);
    if (!in) return "cannot be read";
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // One line that is neither blank nor a comment is enough; whether it makes sense is left
        // to Fabric::parse. An indented "  # x" still counts as a comment.
        size_t at = line.find_first_not_of(" \t\r");
        if (at != std::string::npos && line[at] != '#') return nullptr;
    }
    return "holds no objects (only blank lines and comments)";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string fabricPath, readyFile, logPath, timingPath;
    bool requester = false;
    palsim::Options opts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        // Tested before the check for a value, since this option takes none and may stand last.
        if (a == "--timing-requester") {
            requester = true;
            continue;
        }
        // Every option from here on needs a value, so an unknown word at the very end also gets
        // the usage text.
        if (!v) {
            usage();
            return 2;
        }
        ++i;
        if (a == "--fabric") {
            fabricPath = v;
        } else if (a == "--port" || a == "--control-port") {
            if (!portArg(v, a == "--port" ? opts.port : opts.controlPort)) {
                std::fprintf(stderr, "palsim: bad %s '%s': a port number from 0 to 65535\n",
                             a.c_str(), v);
                return 2;
            }
        } else if (a == "--ready-file") {
            readyFile = v;
        } else if (a == "--log") {
            logPath = v;
        } else if (a == "--timing") {
            timingPath = v;
        } else {
            usage();
            return 2;
        }
    }
    if (fabricPath.empty()) {
        usage();
        return 2;
    }

    FILE* logFile = nullptr;
    if (!logPath.empty()) {
        logFile = std::fopen(logPath.c_str(), "a");
        if (!logFile) {
            std::fprintf(stderr, "palsim: cannot open log %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
        // Flushed per line, so the log can be followed while palsim runs and keeps its last lines
        // if the process is killed.
        opts.log = [logFile](const std::string& line) {
            std::fprintf(logFile, "palsim: %s\n", line.c_str());
            std::fflush(logFile);
        };
    }

    // One line per request read and reply written: "Q|R seconds frame cage
    // seq", monotonic seconds with microseconds; with --timing-requester
    // also the header's id (the requester's queue) and user1, which tell one
    // task's requests from another's. Kept as numbers and written when
    // palsim ends: no formatting while it answers.
    FILE* timingFile = nullptr;
    struct Stamp {
        char kind;
        long long us;
        unsigned frame, cage, seq;
        unsigned char id, user1;
    };
    std::vector<Stamp> stamps;
    if (!timingPath.empty()) {
        timingFile = std::fopen(timingPath.c_str(), "w");
        if (!timingFile) {
            std::fprintf(stderr, "palsim: cannot open %s: %s\n", timingPath.c_str(), std::strerror(errno));
            return 1;
        }
        stamps.reserve(1 << 16);
        // Holds a reference to `stamps`, which is therefore declared before `sim` and outlives it.
        opts.timing = [&stamps](char kind, const HW_HDR& h, std::chrono::steady_clock::time_point when) {
            long long us =
                std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
            stamps.push_back({kind, us, unsigned(h.loc.frame), unsigned(h.loc.uid), unsigned(h.seqnum), h.id,
                              h.user1});
        };
    }

    std::string text;
    if (const char* why = readFabricText(fabricPath, text)) {
        std::fprintf(stderr, "palsim: %s: %s\n", fabricPath.c_str(), why);
        return 1;
    }
    palsim::Fabric fabric;
    try {
        fabric = palsim::Fabric::parse(text);
    } catch (const palsim::FabricError& e) {
        std::fprintf(stderr, "palsim: %s: %s\n", fabricPath.c_str(), e.what());
        return 1;
    }

    palsim::PalSim sim(std::move(fabric), opts);
    if (!sim.start()) return 1;
    // Set before the handlers are installed, so that a signal they catch finds the simulator to
    // stop.
    running = &sim;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A peer that has closed its connection then causes a write error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    std::string ready = "palsim ready port=" + std::to_string(sim.port()) +
                        " control=" + std::to_string(sim.controlPort());
    std::printf("%s\n", ready.c_str());
    // run() blocks, and stdout into a pipe is buffered, so without the flush a waiting script
    // would not see the line.
    std::fflush(stdout);
    if (!readyFile.empty()) {
        // written whole, then renamed, so a waiting test never reads half a line
        std::string tmp = readyFile + ".tmp";
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before the rename.
        std::ofstream(tmp) << ready << "\n";
        if (std::rename(tmp.c_str(), readyFile.c_str()) != 0) {
            std::fprintf(stderr, "palsim: cannot write %s\n", readyFile.c_str());
            return 1;
        }
    }
    int rc = sim.run();
    running = nullptr;
    if (logFile) std::fclose(logFile);
    if (timingFile) {
        for (const Stamp& t : stamps) {
            // Microseconds are padded to six digits: 5000042 prints as 5.000042, not 5.42.
            std::fprintf(timingFile, "%c %lld.%06lld %u %u %u", t.kind, t.us / 1000000, t.us % 1000000, t.frame,
                         t.cage, t.seq);
            if (requester) std::fprintf(timingFile, " %u %u", unsigned(t.id), unsigned(t.user1));
            std::fputc('\n', timingFile);
        }
        std::fclose(timingFile);
    }
    return rc;
}
