/*
 * Gathers network data from two live sources. getkavumtms asks the hardware server for consoles,
 * then for the BPAs and MTMS of each, and the power controllers for each BPA's frame; it builds
 * the global kavu list in passes that each rely on the one before. getSwitchList runs an external
 * program, collects its output through a pipe and passes the text to switchesFromListing, which
 * fills two parallel arrays where 0 marks an unused entry.
 */
#include "NetVpd.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "BpcCmd.h"
#include "HwServrComm.h"
#include "LumoPath.h"
#include "Tagsift.h"

std::vector<kavu_info_t> kavu;
std::string netpokeProgram = "/opt/lumo/bin/netpoke";

namespace {

constexpr int NETPOKE_EMPTY_TABLE = 56;

// The console queries of the hardware server: request, response, failure.
constexpr uint8_t QUERY_GLOBAL_IPS_REQUEST = 38, QUERY_GLOBAL_IPS_RESPONSE = 39,
                  QUERY_GLOBAL_IPS_FAILURE = 40;
constexpr uint8_t QUERY_REMOTE_BPAS_REQUEST = 44, QUERY_REMOTE_BPAS_RESPONSE = 45,
                  QUERY_REMOTE_BPAS_FAILURE = 46;
constexpr uint8_t QUERY_KAVU_MTMS_REQUEST = 47, QUERY_KAVU_MTMS_RESPONSE = 48,
                  QUERY_KAVU_MTMS_FAILURE = 49;

// The last reply of the client as bytes; empty when there was none.
std::string lastReply(HwServrComm& hs, const unsigned char* p)
{
    // The bytes are copied because the callers free the payload straight after. payload_length
    // belongs to the latest query, so this has to run before the next one.
    if (!p)
        return {};
    return std::string(reinterpret_cast<const char*>(p), hs.payload_length);
}

}  // namespace

// Appends to kavu without clearing it, so a second call would list every console again.
int getkavumtms()
{
    std::unique_ptr<HwServrComm> hs;
    try {
        hs = std::make_unique<HwServrComm>();
    } catch (int) {
        throw 3548;
    }
    std::unique_ptr<BpcCmd> bpc;
    try {
        bpc = std::make_unique<BpcCmd>();
    } catch (int) {
        throw 3549;
    }
    int rc = 0;
    std::string consoles = lastReply(
        *hs, hs->retriveHSQuery(&rc, QUERY_GLOBAL_IPS_REQUEST, QUERY_GLOBAL_IPS_RESPONSE,
                                QUERY_GLOBAL_IPS_FAILURE, nullptr, 0));
    hs->deletePayload();
    // Each address takes four bytes. A trailing fragment is ignored: a reply of 10 bytes gives two
    // consoles.
    for (std::size_t i = 0; i + 4 <= consoles.size(); i += 4) {
        kavu_info_t k;
        std::memcpy(k.ip, consoles.data() + i, 4);
        kavu.push_back(k);
    }
    // Runs only after the console list is complete, since the loop holds references into the
    // vector and growing it could invalidate them.
    for (kavu_info_t& k : kavu) {
        std::string vports = lastReply(
            *hs, hs->retriveHSQuery(&rc, QUERY_REMOTE_BPAS_REQUEST, QUERY_REMOTE_BPAS_RESPONSE,
                                    QUERY_REMOTE_BPAS_FAILURE, k.ip, 4));
        hs->deletePayload();
        for (std::size_t i = 0; i + 4 <= vports.size(); i += 4) {
            bpa_info_t b;
            b.vport = wire::get32le(reinterpret_cast<const uint8_t*>(vports.data()) + i);
            k.bpa.push_back(b);
        }
    }
    for (kavu_info_t& k : kavu) {
        std::string m = lastReply(
            *hs, hs->retriveHSQuery(&rc, QUERY_KAVU_MTMS_REQUEST, QUERY_KAVU_MTMS_RESPONSE,
                                    QUERY_KAVU_MTMS_FAILURE, k.ip, 4));
        hs->deletePayload();
        // type 4, model 3, one unused byte, serial 7; a shorter reply leaves
        // the console's MTMS empty.
        if (m.size() >= 15) {
            // The dash is not in the reply: "5310" and "A2K" become "5310-A2K", the
            // eight-character form used for type-models elsewhere.
            std::string tm = m.substr(0, 4) + "-" + m.substr(4, 3);
            k.kavumtms.setTM(tm.c_str(), 8);
            k.kavumtms.setSE(m.c_str() + 8, 7);
        }
    }
    for (kavu_info_t& k : kavu)
        for (bpa_info_t& b : k.bpa) {
            std::string text;
            bpc->getBpaMtms(b.vport, text);
            // Eight characters of type-model, one separator and seven of serial make 16. A shorter
            // answer leaves the BPA's MTMS as constructed.
            if (text.size() >= 16) {
                b.bpamtms.setTM(text.c_str(), 8);
                b.bpamtms.setSE(text.c_str() + 9, 7);
            }
        }
    return 0;
}

void switchesFromListing(const std::string& listing, int network, int* frames, int* cages)
{
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i)
        frames[i] = cages[i] = 0;
    int fill = 0;
    std::istringstream in(listing);
    std::string line;
    while (fill < SWITCH_LIST_SIZE && std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string w;
        while (fields >> w)
            f.push_back(w);
        // Fields 0, 1, 2 and 5 are used: frame, cage, device name and network. Shorter lines
        // cannot be judged and are skipped.
        if (f.size() < 6)
            continue;
        if (leadingNumber(f[5].c_str()) != network || f[2].compare(0, 7, "SW_CHIP") != 0)
            continue;
        int frame = static_cast<int>(leadingNumber(f[0].c_str()));
        int cage = static_cast<int>(leadingNumber(f[1].c_str()));
        bool seen = false;
        // A cage with several chips has several lines; only the first adds an entry. Two SW_CHIP
        // lines for frame 3, cage 5 give one pair.
        for (int i = 0; i < fill && !seen; ++i)
            seen = frames[i] == frame && cages[i] == cage;
        if (!seen) {
            frames[fill] = frame;
            cages[fill] = cage;
            ++fill;
        }
    }
}

int getSwitchList(int network, int* frames, int* cages)
{
    // Cleared before the program runs, because the empty-table return below never reaches the
    // parser.
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i)
        frames[i] = cages[i] = 0;
    // The fixed program with its own argument vector: no shell in between.
    std::string program = lumo::path(netpokeProgram);
    int fds[2];
    if (pipe(fds) != 0)
        throw TagsiftExit{4};
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw TagsiftExit{4};
    }
    if (pid == 0) {
        // The child's standard output becomes the pipe; both original descriptors are then
        // surplus.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        char* argv[] = {const_cast<char*>("netpoke"), const_cast<char*>("dump"),
                        const_cast<char*>("-d"), nullptr};
        execv(program.c_str(), argv);
        // Reached only when execv fails. _exit skips the parent's inherited exit handlers and
        // buffered output, and 127 tells the parent that the program did not start.
        _exit(127);
    }
    // The parent has to drop its write end, or read would never report end of file.
    close(fds[1]);
    std::string listing;
    char buf[4096];
    // The output is drained before waitpid; a child blocked on a full pipe would otherwise never
    // exit.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            listing.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported the same way as a failed start.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        std::cerr << "tagsift: cannot start " << program << "\n";
        throw TagsiftExit{4};
    }
    // 56: the daemon answered with an empty device table (a backup console,
    // a fabric not yet found), which is a network without switches.
    if (WEXITSTATUS(status) == NETPOKE_EMPTY_TABLE)
        return 0;
    if (WEXITSTATUS(status) != 0) {
        std::cerr << "tagsift: netpoke dump -d failed with exit code " << WEXITSTATUS(status)
                  << "; the daemon's device listing is not available\n";
        throw TagsiftExit{4};
    }
    switchesFromListing(listing, network, frames, cages);
    return 0;
}
