// warelift's words, help and answers.
#include "WareliftCli.h"

#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "Dcf.h"
#include "Frame.h"
#include "FrameErrors.h"
#include "UCode.h"
#include "UcodeMain.h"

namespace {

// Printed by displaydcf, modifylastinstall, listfrus and installfru once their words have parsed,
// ahead of the answer.
const char* const MARKER = "Non-Documented option for 10/02.";
// Words that do not parse exit with 255, which sets them apart from a command that ran and failed.
constexpr int USAGE_EXIT = 255;
constexpr int FAILED_EXIT = 1;   // the command ran and its answer is an error number
constexpr size_t FRAME_MTMS_LEN = 15;

// The frame's MTMS field holds 15 characters: a full 16-character MTMS
// (type-model, "*", 7-digit serial) names the frame by its first 15.
std::string frameMtms(const std::string& m) { return m.substr(0, FRAME_MTMS_LEN); }

// Digits only: a sign or space, which strtoull would accept, is refused. Ten digits cannot
// overflow 64 bits, so the range test is exact: 4294967295 passes and 4294967296 does not. v is
// left alone on failure.
bool parseDec32(const std::string& s, uint32_t& v)
{
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long x = strtoull(s.c_str(), nullptr, 10);
    if (x > 0xffffffffull) return false;
    v = uint32_t(x);
    return true;
}

int usage(std::ostream& out, const std::string& word)
{
    printUsage(out, word);
    return USAGE_EXIT;
}

}  // namespace

// Takes an optional 0x prefix, so 1f and 0x1F both give 31, while 0x alone leaves no digits and is
// refused. Eight hex digits always fit 32 bits, so no range test is needed. v keeps its old value
// on failure.
bool parseHex32(const std::string& s, uint32_t& v)
{
    std::string d = s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0 ? s.substr(2) : s;
    if (d.empty() || d.size() > 8 || d.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    v = uint32_t(strtoul(d.c_str(), nullptr, 16));
    return true;
}

// Resolves the name localhost, not the machine's own host name, and returns the resolver's
// canonical form. A failed lookup returns a fixed text instead of an error, so tracing goes on
// with that as the host.
std::string officialLocalhostName()
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) return "failed retriving";
    std::string name = res->ai_canonname ? res->ai_canonname : "failed retriving";
    freeaddrinfo(res);
    return name;
}

// Help for one command word; "all", an unknown word, or modifylastinstall, which has no branch of
// its own, gets the general summary.
void printUsage(std::ostream& out, const std::string& w)
{
    auto l = [&](const char* a, const char* b = "") { out << a << b << "\n"; };
    if (w == "listframes") {
        l("Usage: warelift listframes");
        l("\t\tquery system for frame list with their respective",
          " ucode level and status. Return error message on failure.");
    } else if (w == "querylevel") {
        l("Usage: warelift querylevel -m <frame MTMS>");
        l("\t\tquery requested frame for its ucode level.", " Return error message on failure.");
    } else if (w == "installframe") {
        l("Usage: warelift installframe <install-version(hex)>", " ( -m <frame MTMS> ] )");
        l("\t\tinstall requested frame using requested DCF.", " Return error message on failure.");
    } else if (w == "listfrus") {
        l("Usage: warelift listfrus -m <frame-mtms> | -p <frame-port-number>",
          " [-e <expected-version>] (not part of CLI)");
        l("\t\tlist existing frus that the requested bpa is attached to",
          " (by frame MTMS or by hardware server virtual port number)");
        l("\t\toption -e to use a different expected version than what", " is corrently installed on the BPC.");
    } else if (w == "installfru") {
        l("Usage: warelift installfru ( <install-version(hex)> | default )",
          " <fru-type(hex)> -p port [-p <redundent port>] (not part of CLI)");
        l("\t\tinstall requested FRU (by type in hex) with requested", " version.");
        l("\t\toption -f to skip testing ucode level mismatch");
    } else if (w == "displaydcf") {
        l("Usage: warelift displaydcf ( <install-version(hex)> | default ) (not part of CLI)");
        l("\t\tdisplay content of requested DCF.", " Return error message on failure.");
    } else if (w == "displaylastinstall") {
        l("Usage: warelift displaylastinstall <install-version(hex)> (not part of CLI)");
        l("\t\tdisplay (if found) entry of <install-version> from",
          " last_install file. Display a newly prepared entry.");
    } else {
        l("Usage: warelift <option> [ <parameters> ]");
        l("\tOptions: [ help* | listframes | installframe | querylevel",
          " | displaydcf* | modifylastinstall* | installfru* | listfrus* ]");
        l("");
        l("\t * - not part of CLI.");
        l("");
        l("\t1. help [ all | <option>] - this message or option specific", " help");
        l("\t2. listframes - query system for frame list with their", " respective");
        l("\t\t\tucode level and status. Return error message on failure.");
        l("\t3. installframe <install-version> -m <frame MTMS> - ");
        l("\t\t\tinstall requested frame using requested DCF. Return error");
        l("\t\t\tmessage on failure.");
        l("\t4. querylevel -m <frame MTMS> - query requested frame for its");
        l("\t\t\tucode level. Return error message on failure.");
        l("\t5. displaydcf ( <DCF filename> | default ) - display content");
        l("\t\t\tof requested DCF. Return error message on failure.");
        l("\t6. modifylastinstall <install-version> - modify current", " entry of requested version.");
        l("\t7. installfru <install-version> <fru-type>", " -p <frame port number> [ -p <redundant port number> ]");
        l("\t\t\t- install specific fru-type (hex value) with the", " requested version");
        l("\t8. listfrus -m <frame MTMS> | -p <frame port number> [-e <expected-version>]");
        l("\t\t\toption -e to use a different expected version than what", " is corrently installed on the BPC");
    }
}

// Runs one command: args[0] is the program name, args[1] the command, the rest its words. Each
// command checks its words before it calls makeUCode, so a usage mistake never makes a UCode.
// Commands that yield an answer leave it in `answer` and set `failed`, and the shared end prints
// it and picks the exit status; the others return directly.
int wareliftMain(const std::vector<std::string>& args, std::ostream& out, const UCodeMaker& makeUCode)
{
    std::string answer;
    bool failed = false;
    const std::string cmd = args.size() > 1 ? args[1] : "";
    current_hostname = officialLocalhostName();
    if (cmd.empty()) {
        printUsage(out, "all");
        return 0;
    }
    // No underflow: a non-empty cmd means args holds at least two words.
    const size_t n = args.size() - 2;   // words after the command
    // at() does no bounds check, so each use must first be covered by a test of n.
    auto at = [&](size_t i) -> const std::string& { return args[2 + i]; };
    try {
        if (cmd == "help" || cmd == "HELP" || cmd == "Help" || cmd == "h" || cmd == "--help" ||
            cmd == "-h") {
            printUsage(out, n >= 1 ? at(0) : "all");
            return 0;
        } else if (cmd == "listframes") {
            answer = makeUCode()->listFrames();
        } else if (cmd == "querylevel") {
            if (n != 2 || at(0) != "-m") return usage(out, cmd);
            char b[32];
            uint32_t level = makeUCode()->queryLevel(frameMtms(at(1)));
            snprintf(b, sizeof b, "0x%x\n", level);
            answer = b;
            // The level is printed even when it is NO_LEVEL; only the exit status tells the
            // failure.
            failed = level == Frame::NO_LEVEL;
        } else if (cmd == "installframe") {
            uint32_t version = 0;
            if (n != 3 || at(1) != "-m" || !parseHex32(at(0), version)) return usage(out, cmd);
            answer = makeUCode()->updateFrame(int(version), frameMtms(at(2)));
            // atoi() reads the number the answer starts with, and gives 0 when it starts with
            // other text, so only a leading non-zero number counts as failure.
            failed = atoi(answer.c_str()) != 0;
        } else if (cmd == "displaydcf") {
            if (n != 1) return usage(out, cmd);
            out << MARKER << "\n";
            // display() is not handed `out`, so the marker is flushed first to keep it ahead of
            // what display() prints.
            out.flush();
            Dcf dcf(at(0));
            dcf.display();
            std::cout.flush();
            return 0;
        } else if (cmd == "modifylastinstall") {
            uint32_t version = 0;
            if (n != 1 || !parseHex32(at(0), version)) return usage(out, cmd);
            out << MARKER << "\n";
            UCode::modifyLastInstallDate(int(version), "\"test update file\"");
            return 0;
        } else if (cmd == "listfrus") {
            if (n < 2) return usage(out, cmd);
            std::string mtms;
            bool haveMtms = false, havePort = false;
            // Without -e, expected stays all ones and reaches listFrus() as -1.
            uint32_t vport = Frame::NO_VPORT, expected = 0xffffffffu;
            // Options come in pairs, so an odd word count ends in usage. A repeated -m or -e
            // replaces the earlier value; a second -p is refused.
            for (size_t i = 0; i < n; i += 2) {
                if (i + 1 >= n) return usage(out, cmd);
                const std::string& o = at(i);
                const std::string& v = at(i + 1);
                if (o == "-p") {
                    // The port is hex here, so -p 10 means port 16; installfru reads its ports as
                    // decimal.
                    if (havePort || !parseHex32(v, vport)) return usage(out, cmd);
                    havePort = true;
                } else if (o == "-m") {
                    mtms = frameMtms(v);
                    haveMtms = true;
                } else if (o == "-e") {
                    if (!parseHex32(v, expected)) return usage(out, cmd);
                } else {
                    return usage(out, cmd);
                }
            }
            if (!haveMtms && !havePort) return usage(out, cmd);
            out << MARKER << "\n";
            std::unique_ptr<UCode> u = makeUCode();
            // When both -m and -p are given, the MTMS decides and the port is ignored.
            answer = haveMtms ? u->listFrus(mtms, int(expected)) : u->listFrus(vport, int(expected));
            failed = haveMtms && answer.empty();   // no such frame
        } else if (cmd == "installfru") {
            uint32_t version = 0, type = 0;
            if (n < 2 || !parseHex32(at(0), version) || !parseHex32(at(1), type)) return usage(out, cmd);
            uint32_t port1 = Frame::NO_VPORT, port2 = Frame::NO_VPORT;
            bool first = true;
            // With -p 3 -p 7, port1 becomes 3 and port2 becomes 7; a single -p leaves port2 at
            // NO_VPORT, and no -p leaves both there.
            for (size_t i = 2; i < n; i += 2) {
                uint32_t p = 0;
                if (at(i) != "-p" || i + 1 >= n || !parseDec32(at(i + 1), p)) return usage(out, cmd);
                (first ? port1 : port2) = p;
                first = false;
            }
            out << MARKER << "\n";
            int rc = makeUCode()->updateFru(int(version), int(type), port1, port2);
            answer = std::to_string(rc) + "\n";
            failed = rc != 0;
        } else {
            out << "Wrong option: " << args[0] << ", " << cmd << "\n";
            return USAGE_EXIT;
        }
    } catch (int e) {
        // UCode throws plain int error numbers, for instance from its constructor; they are
        // printed in the same form as installfru's result and fail the command. Other exception
        // types pass through to the caller.
        answer = std::to_string(e) + "\n";
        failed = true;
    }
    out.flush();
    out << answer;
    out.flush();
    return failed ? FAILED_EXIT : 0;
}
