// netpoke: the operator's command line to the daemon's external command
// server. One sub-command per run; the exit status is its result.

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <thread>

#include "ExtTrace.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "ext_clnt.h"

namespace {

// A colon marks a letter that takes a value. All sub-commands share this one set, so a letter that
// belongs to another sub-command is accepted, stored and then not used. Here -h takes the chip
// number, which is why main handles a lone -h as a request for help before getopt sees it.
const char* const OPTIONS = "Aa:BC:c:D:dEe:f:gHh:Ii:kL:lMm:no:Pp:Qq:R:r:S:sT:t:UVv:w:x:Y:y:z:";

// A command that ends in 50 is run again this long after, three runs in all.
constexpr std::chrono::seconds RETRY_WAIT(2);
constexpr int RUNS = 3;

// -1 stands for "not given", because 0 is a valid frame, cage, chip or port. In processdump and
// processpwr 0 means that no action was chosen, but in processdiag it is the verify link test, so
// diag without -t runs that one. When two options set the same field, the later one wins: dump -d
// -l dumps the link table.
struct Args {
    int processdump = 0, processpwr = 0, processdiag = 0;
    int state = -1, frame = -1, cage = -1, chip = -1, port = -1;
    int network = -1, plane = -1, type = -1, ep_id = -1, component_id = -1, read_write = 0;
    int ring = -1, starttime = -1, stoptime = -1, interval = -1, filesize = -1, reset = -1;
    std::string led_command, location_code, fc_p, timestamp, filename, directory;
    // Tell an option given with an empty value from one left out; the strings alone could not.
    bool haveFc = false, haveTimestamp = false;
    // These can be combined, unlike the dump and power choices: processTkr looks at each of its
    // flags in turn. P belongs to adptucode.
    bool k = false, s = false, V = false, A = false, I = false, g = false, Q = false, P = false;
};

enum Sub { DUMP, DIAG, PWR, TKR, LED, ADPTUCODE, SWITCHSTATS };

// What the requests of one run print; it goes to standard output after
// the run, and the results read the daemon's printed codes from it.
std::ostringstream printed;
// Set once a failure has been explained on standard error.
bool explained = false;

// The daemon's code when what was printed since `from` is one number
// (the printed-result requests); 0 otherwise.
int printedCode(size_t from)
{
    // `from` must be a printedSize() taken in the same run, before the request. main empties the
    // stream after each run, and substr throws when the offset lies beyond the end.
    std::string t = printed.str().substr(from);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    // Eleven characters hold the longest 32-bit number, -2147483648. Longer text is a listing and
    // not a code.
    if (t.empty() || t.size() > 11) return 0;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    // The number must reach the end of the text: "70" with its line feed gives 70, while "70
    // boards" gives 0.
    return *end == 0 ? int(v) : 0;
}
size_t printedSize() { return printed.str().size(); }

void usage()
{
    // One entry is one output line. Where a long line is split, the two literals stand without a
    // comma between them and are joined; a comma there would break the line in two.
    static const char* const lines[] = {
        "",
        "Usage options: ",
        "",
        "    1) netpoke dump -d: dump the device table entries ",
        "",
        "    2) netpoke dump -l: dump the link table entries ",
        "",
        "    3) netpoke dump -n: dump the network table entries ",
        "",
        "    4) netpoke dump -H: Lists all the Kavus registered to manage the system ",
        "",
        "    4a) netpoke dump -U -f <frame> -c <cage> -h <chip>: dump the Route Table Status ",
        "",
        "    4b) netpoke dump -B -f <frame> -c <cage> -h <chip>: dump the Path Table Status ",
        "",
        "    4c) netpoke dump -M -f <frame> -c <cage>: dump the Multicast Table Status ",
        "",
        "    5) netpoke pwr -S <state> -f <frame> -c <cage>: used to power ON or OFF the switch boards ",
        "                 <state>        0 - PowerOFF the switch ",
        "                                1 - PowerON the switch ",
        "",
        "    6) netpoke pwr -E -f <frame> -c <cage> : query switch board power environmentals ",
        "",
        "    7) netpoke diag -t <test_type> -f <frame> -c <cage> -h <chip> -p <port>: run a "
        "diagnostic test on the requested link ",
        "  \t          <test type>    0 - Verify link test ",
        "                                1 - Line test ",
        "                                2 - Wrap tool assembly ",
        "                                3 - Wrap plug on cable ",
        "                                4 - Wrap plug on adapter ",
        "                                5 - Wrap riser card ",
        "                                6 - Start the wrap test ",
        "                                7 - Cancel the wrap test ",
        "",
        "    8) netpoke tkr -k :  exit the tkr deamon ",
        "",
        "    9) netpoke tkr -I -w <network> -e <plane> -y <type> -f <frame> -c <cage> -h <chip> "
        "-p <port> -q <id > -r <read/write> -i <ep_id>:  used for tkrd internal component",
        "                 <type>         0 - NSB  ",
        "                                1 - SMA  ",
        "                                2 - ISB  ",
        "                                3 - BPA  ",
        "                                4 - DCA  ",
        "                                5 - CHASSIS  ",
        "                                6 - BOARD    ",
        "                                7 - RISER ",
        "                 <component id> 0 - OUTPUT_MSGQ  ",
        "                                1 - INIT_MSGQ ",
        "                                2 - RECOV_MSGQ  ",
        "                                3 - ROUTE_MSGQ ",
        "                                4 - DIAGS_MSGQ   ",
        "                                5 - EXT_MSGQ ",
        "                   (read/write> 1 - WRITE, 0 (default) - READ ",
        "",
        "  10) netpoke tkr -s:  run tkr script",
        "",
        "  11) netpoke led -C <led command name> -f <frame> -c <cage> [-S<state>] [-R <ring "
        "select>] [-L <location code>] ",
        "",
        "  12) netpoke adptucode -D <list of CEC ids> -T <timestamp> ",
        "",
        "  13) netpoke adptucode -P ",
        "",
        "  14) netpoke switchstats -C <command name> [-f <frame> -c <cage> -p <lane> -y <type> -a "
        "<start time> -o <stop time> -v <interval> -m <file> -z <size> -x <reset> -Y <directory>]",
        "                 <command name> startswitch - monitor one board into <directory><file>-<frame>-<cage> ",
        "                                startall - monitor every switch board ",
        "                                currentswitch - counts of one board into <directory>switchStatsCurrent-<frame>-<cage> ",
        "                                currentall - counts of every monitored board ",
        "                                stopswitch - stop one board ",
        "                                stopall - stop every board ",
        "                                activeall - the monitored boards into <directory>switchStatsActive ",
        "                 <lane> the port counted, <type> 0 - receive, 1 - send, <start time> seconds before ",
        "                 the counters start, <stop time> seconds of sampling, <interval> seconds between ",
        "                 samples, <size> MiB before <file> becomes <file>.old, <reset> 1 - program the counters ",
        "                 (-f and -c are needed by every command; the others ignore them) ",
        "                 exit codes: 70 unknown command, 71 not a switch board, 72 board already monitored, ",
        "                 73 a board already monitored (startall), 74 board not monitored, 75 no board ",
        "                 monitored, 76 thread not started, 77 some boards not monitored (currentall), ",
        "                 78 directory cannot be opened ",
        "  15) netpoke tkr -V  :  Check the Verification mode",
        "",
        "  16) netpoke tkr -A : reset all switch errors",
        "",
        "  17) netpoke tkr -g : get cluster components",
        "",
        "  18) netpoke tkr -Q -q <id>: checking each threads",
        "                 <component id> 0 - TKR_Comm ",
        "\t\t\t\t 1 - TKR_INIT ",
        "                                2 - TKR_RECOV  ",
        "                                3 - TKR_ROUTE ",
        "                                4 - TKR_DIAGS   ",
        "                                5 - TKR_EXT   ",
        "                                6 - TKR_LOGGING   ",
        "",
    };
    for (const char* l : lines) std::cout << l << '\n';
    std::cout << std::string(77, '*') << '\n'
              << "NOTE: the valid chip and port number are between 0 to 7 \n"
              << std::string(78, '*') << '\n';
}

// The usage text and the 0 that usage returns; exit status 1. What was
// refused goes to standard error.
[[noreturn]] void usageExit(bool lineFeed, const std::string& why)
{
    // Called only while the arguments are being examined, before main creates the client, so
    // leaving through std::exit abandons no connection.
    usage();
    std::cout << 0;
    if (lineFeed) std::cout << '\n';
    // Flushed first so that the reason follows the usage text when both streams go to the same
    // terminal.
    std::cout.flush();
    std::cerr << "netpoke: " << why << '\n';
    std::exit(1);
}

// A decimal number, the whole argument; anything else is a usage error,
// never a silent 0.
int number(const char* s)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // In order: no digits at all, something after the digits ("12x"), too large for long, too
    // large for int. The last test matters where long has 64 bits: 3000000000 is read without
    // error but does not fit.
    if (end == s || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        usageExit(true, std::string("'") + s + "' is not a number");
    return int(v);
}

void trace(const char* entity, const std::string& text)
{
    // The text goes in as an argument and not as the format, so a percent sign in it stays plain.
    // File and line are those of this helper for every caller.
    extTrace(entity, __FILE__, __LINE__, "%s", text.c_str());
}

std::string withLoc(const char* text, const Args& a, bool chipPort)
{
    // snprintf cuts at the buffer size and still ends the text. Power requests address a whole
    // board and leave out chip and port: "... for frame 1, cage 2".
    char buf[200];
    if (chipPort)
        snprintf(buf, sizeof buf, "%s for frame %d, cage %d, chip %d, port %d", text, a.frame,
                 a.cage, a.chip, a.port);
    else
        snprintf(buf, sizeof buf, "%s for frame %d, cage %d", text, a.frame, a.cage);
    return buf;
}

// A console's host: its name, or the address itself when no name
// resolves (consoles without a reverse lookup); false for the no-quorum
// entry, which names no console.
bool consoleHost(uint32_t ip, std::string& host)
{
    // Tested before any lookup, because this value is a marker and must not be turned into a name
    // or an address.
    if (ip == HS_NO_QUORUM) return false;
    if (consoleHostName(ip, host)) return true;
    in_addr a{};
    // The list holds the address as a host-order number, while inet_ntop reads network order;
    // without htonl the four parts would print backwards on a little-endian machine.
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return false;
    host = text;
    return true;
}

// The console that is master: the first entry of the console list that
// names a console. Later ones go into `others`. 50 when the first entry
// names none, or the list's own result.
int consoles(ExtClnt& c, std::string& master, std::list<std::string>* others)
{
    std::list<HsRegisterItem> list;
    int rc = c.dumpListKavu(list);
    if (rc != 0) return rc;
    // An empty master doubles as "none found yet" in the loop, so whatever the caller left in the
    // string has to go.
    master.clear();
    for (const HsRegisterItem& r : list) {
        std::string name;
        if (!consoleHost(r.ip, name)) {
            // A later console is not promoted when the first entry names none. The list [no
            // quorum, A, B] gives 50, while [A, no quorum, B] gives master A and B in `others`.
            if (master.empty()) break;
            continue;
        }
        if (master.empty())
            master = name;
        else if (others != nullptr)
            others->push_back(name);
    }
    if (!master.empty()) return 0;
    std::cerr << "netpoke: the daemon's console list names no master console\n";
    // main takes 50 to mean that the daemon did not answer. The flag keeps it from adding that
    // explanation to this one.
    explained = true;
    return 50;
}

int getListKavu(ExtClnt& c)
{
    std::list<HsRegisterItem> list;
    int rc = c.dumpListKavu(list);
    if (rc != 0) return rc;
    bool first = true;
    for (const HsRegisterItem& r : list) {
        // One row per entry: address as a number, start time, then a role digit and a version. The
        // digit is 0 for the first entry, 1 for later ones and 2 for the no-quorum marker.
        printed << r.ip << ' ' << r.start.tv_sec << ' ' << r.start.tv_usec << ' ';
        if (r.ip == HS_NO_QUORUM) {
            printed << "2 -\n";
        } else {
            printed << (first ? "0" : "1") << ' ';
            std::string name;
            // The version is asked for only when the name resolves; there is no fallback to the
            // address as in consoleHost. On success nothing is added here, so the rest of the row
            // is left to printRPMversion. A failure costs only this row its version and does not
            // change the result.
            if (!consoleHostName(r.ip, name) || c.printRPMversion(name) != 0) printed << "-\n";
        }
        // Cleared after a no-quorum entry too, so a console listed behind one gets 1 and not 0.
        first = false;
    }
    return 0;
}

int dumpOnce(ExtClnt& c, const Args& a);

// A dump that printed nothing found an empty table: 56, for every table.
int processDump(ExtClnt& c, const Args& a)
{
    // Emptiness is seen from the output: if the stream has not grown, no row came. This works for
    // every table without knowing its format, but it means that a dump must not print a heading
    // for an empty table.
    size_t from = printedSize();
    int rc = dumpOnce(c, a);
    // An error keeps its own code, even when nothing was printed.
    return rc == 0 && printedSize() == from ? 56 : rc;
}

int dumpOnce(ExtClnt& c, const Args& a)
{
    const char* e = "netpoke::processDUMP";
    // The numbers are the ones main stores for the option letters. check has refused 0, so what
    // reaches default is 19, the -M dump. Frame, cage and chip are passed on as given, with -1 for
    // one left out.
    switch (a.processdump) {
    case 10: trace(e, "Got command to dump the device table "); return c.dumpDeviceTable();
    case 11: trace(e, "Got command to dump the link table "); return c.dumpLinkTable();
    case 12: trace(e, "Got command to dump the network table "); return c.dumpNetworkTable();
    case 13: trace(e, "Got command to dump the list of Kavus"); return getListKavu(c);
    case 17:
        trace(e, "Got command to dump the Route Table Status ");
        return c.dumpRouteTableStatus(a.frame, a.cage, a.chip);
    case 18:
        trace(e, "Got command to dump the Path Table Status ");
        return c.dumpPathTableStatus(a.frame, a.cage, a.chip);
    default:
        trace(e, "Got command to dump the Multicast Table Status ");
        return c.dumpMulticastTableStatus(a.frame, a.cage);
    }
}

int pwrOnce(ExtClnt& c, const Args& a);

// The daemon's printed code is the result.
int processPwr(ExtClnt& c, const Args& a)
{
    // Two results are merged here: a non-zero return of the client wins, and otherwise the number
    // that the daemon printed becomes the exit status. A return of 0 with "51" printed ends in 51.
    size_t from = printedSize();
    int rc = pwrOnce(c, a);
    return rc == 0 ? printedCode(from) : rc;
}

int pwrOnce(ExtClnt& c, const Args& a)
{
    const char* e = "netpoke::processPwr";
    // check lets only 14, 15 and 16 through, so what is left after the two tests is the
    // environment query.
    if (a.processpwr == 14) {
        trace(e, withLoc("Got command to power on the switch", a, false));
        return c.powerOnSwitch(a.frame, a.cage);
    }
    if (a.processpwr == 15) {
        trace(e, withLoc("Got command to power off the switch", a, false));
        return c.powerOffSwitch(a.frame, a.cage);
    }
    trace(e, withLoc("Got command to query power environment", a, false));
    return c.powerEnvironment(a.frame, a.cage);
}

int processDiag(ExtClnt& c, const Args& a)
{
    // Indexed by the -t value, which check has limited to 0 to 7. The order has to match the
    // request numbers that follow EXT_LINK_TEST.
    static const char* const texts[8] = {
        "Got diags command to verify link",        "Got diags command to do line test",
        "Got diags command to wrap tool assembly", "Got diags command to wrap plug on cable",
        "Got diags command to wrap plug on adapter", "Got diags command to wrap riser card",
        "Got diags command to start wrap test",    "Got diags command to cancel wrap test"};
    trace("netpoke::processPwr", withLoc(texts[a.processdiag], a, true));
    std::string master;
    std::list<std::string> others;
    // Each test request names a console, so without a list no test is started.
    int rc = consoles(c, master, &others);
    if (rc != 0) return rc;
    // Frame 1, cage 2, chip 3 gives 0x1000 | 0x20 | 0x3 = 0x1023. Unlike in processTkr nothing is
    // masked, so a cage above 255 would spill into the frame bits; check refuses such values
    // first.
    loc_id_t loc = locFromWord((uint32_t(a.frame) << 12) | (uint32_t(a.cage) << 4) |
                               uint32_t(a.chip));
    // The eight requests must be numbered in sequence: -t 3 becomes EXT_LINK_TEST + 3.
    int type = EXT_LINK_TEST + a.processdiag;
    // One request for each further console, its result dropped. The master comes last, and its
    // result alone decides the exit status.
    for (const std::string& h : others) c.diagTests(loc, a.port, type, h);
    rc = c.diagTests(loc, a.port, type, master);
    // 50 is left out because main prints it itself once the runs are over; here it would appear
    // twice.
    if (rc != 50) printed << rc;
    return rc;
}

int processTkr(ExtClnt& c, const Args& a, const char* prog)
{
    // The flags are served in the order below, not in that of the command line, and each step
    // overwrites the result of the one before. With -k and -g the daemon is told to exit first,
    // and the status is that of the component list. With no flag nothing is sent and the result
    // stays 0.
    int rc = 0;
    if (a.k) {
        trace(prog, "Got command to Exit the daemon");
        // Taken right before the request, so that output from an earlier step is not read as part
        // of this one's code.
        size_t from = printedSize();
        rc = c.tkrExit();
        if (rc == 0) rc = printedCode(from);
    }
    if (a.s) {
        trace(prog, "Got command to run tkr script");
        rc = c.tkrScript();
    }
    if (a.V) {
        trace(prog, "Got command to check verification mode of daemon");
        rc = c.checkVerifyMode();
    }
    if (a.A) {
        trace(prog, "Got command to Reset the switch errors");
        rc = c.resetErrors();
    }
    if (a.I) {
        trace(prog, "Got command to processing internal");
        // A value not given is -1 and fills its bits with ones.
        uint32_t w = ((uint32_t(a.network) & 7) << 29) | ((uint32_t(a.plane) & 1) << 28) |
                     ((uint32_t(a.type) & 0xF) << 24) | ((uint32_t(a.frame) & 0xFFF) << 12) |
                     ((uint32_t(a.cage) & 0xFF) << 4) | (uint32_t(a.chip) & 0xF);
        // Network 1, plane 0, type 3, frame 1, cage 2, chip 3 gives 0x23001023. Port, component
        // and endpoint travel outside the word and keep their -1 when not given.
        rc = c.tkrInternal(locFromWord(w), a.port, a.component_id, a.read_write, a.ep_id);
    }
    if (a.g) {
        trace(prog, "Got command to get Cluster Components");
        rc = c.getComp();
        // The list itself goes to standard output, so a failure is shown there as a bare number in
        // its place.
        if (rc != 0) printed << rc << '\n';
    }
    if (a.Q) {
        trace(prog, "Got command to check Threads");
        size_t from = printedSize();
        // check has held the id to 0 through 6 for -Q.
        rc = c.checkThreads(a.component_id);
        if (rc == 0) rc = printedCode(from);
    }
    return rc;
}

// The DCA request of a LED command name: the first of the names that the
// argument begins with; -1 for none.
int ledType(const std::string& cmd)
{
    // No name here is the beginning of another, so the order does not matter yet; a new name that
    // starts with an existing one must stand before it. The request numbers must not be negative,
    // because check reads a negative result as "no such name".
    static const struct {
        const char* name;
        int type;
    } commands[] = {{"IsSystemAttentionSupported", DCA_ATTNSUPPORT},
                    {"GetSystemAttentionList", DCA_ATTNLIST},
                    {"SetSystemAttentionState", DCA_ATTNSETSTATE},
                    {"GetSystemAttentionState", DCA_ATTNGETSTATE},
                    {"IsIdentifySupported", DCA_LEDSUPPORT},
                    {"GetIdentifyList", DCA_LEDLIST},
                    {"SetIdentifyState", DCA_LEDSETSTATE},
                    {"GetIdentifyState", DCA_LEDGETSTATE}};
    // Only the length of the table's name is compared: "GetIdentifyListAll" still selects
    // GetIdentifyList, while a shortened "GetIdentify" matches nothing.
    for (const auto& k : commands)
        if (cmd.compare(0, std::strlen(k.name), k.name) == 0) return k.type;
    return -1;
}

int processAdapterUcode(ExtClnt& c, const Args& a)
{
    // Listing the levels concerns no console, so it works even when the list names no master.
    if (a.P) return c.dumpUcodeLevel();
    trace("netpoke::processAdapterUcode", "Got command to process adapter ucode level ");
    std::string master;
    // Only the master is wanted, hence no list for the others.
    int rc = consoles(c, master, nullptr);
    if (rc != 0) return rc;
    size_t from = printedSize();
    rc = c.changeAdapterUcode(a.fc_p, a.timestamp, master);
    // Failures are printed as a number, except 50, which main prints. On success the daemon's own
    // code is already in the output and is read back in the next step.
    if (rc != 0 && rc != 50) printed << rc << '\n';
    return rc == 0 ? printedCode(from) : rc;
}

// The checks a sub-command makes before it sends anything.
void check(Sub sub, const Args& a)
{
    // Runs after all options are parsed, so their order on the command line is free, and before
    // the client exists, so a refused command sends nothing. The first argument of usageExit
    // decides whether the 0 ends in a line feed: it does for dump, pwr, diag and tkr, and not for
    // the other three.
    switch (sub) {
    case DUMP:
        if (a.processdump == 0) usageExit(true, "dump needs one of -d, -l, -n, -H, -U, -B, -M");
        break;
    case PWR:
        if (a.frame < 0 || a.cage < 0) usageExit(true, "pwr needs -f <frame> and -c <cage>");
        // Only -S 0, -S 1 and -E set this field; -S 2 leaves it at 0 and is refused here.
        if (a.processpwr != 14 && a.processpwr != 15 && a.processpwr != 16)
            usageExit(true, "pwr needs -S 0, -S 1 or -E");
        break;
    case DIAG:
        // Frame and cage must fit their 12 and 8 bits of the location word.
        if (a.frame < 0 || a.cage < 0 || a.chip < 0 || a.port < 0 || a.frame > 4095 || a.cage > 255 ||
            a.chip > 7 || a.port > 7 || a.processdiag < 0 || a.processdiag > 7)
            usageExit(true, "diag needs -f <frame> -c <cage> -h <chip 0-7> -p <port 0-7> and "
                            "-t <test type 0-7>");
        break;
    case TKR:
        // Applies to -Q only. With -I the same -q value goes out unchecked.
        if (a.Q && (a.component_id < 0 || a.component_id > 6)) usageExit(true, "tkr -Q needs -q <id> from 0 to 6");
        break;
    case LED:
        if (a.frame == -1 || a.cage == -1) usageExit(false, "led needs -f <frame> and -c <cage>");
        if (ledType(a.led_command) < 0)
            usageExit(false, "led needs -C with a LED command name");
        break;
    case ADPTUCODE:
        // -P wins over -D and -T, which are then neither needed nor looked at.
        if (a.P) break;
        // An empty -D list counts as given, so the flags are tested and not the strings.
        if (!a.haveFc || !a.haveTimestamp)
            usageExit(false, "adptucode needs -P, or -D <list of CEC ids> and -T <timestamp>");
        // The timestamp names a file of the microcode directory.
        if (a.timestamp.empty() || a.timestamp.find('/') != std::string::npos ||
            a.timestamp.find("..") != std::string::npos ||
            a.fc_p.size() + a.timestamp.size() + 2 > 4096)
            usageExit(false, "adptucode -T names a file of the microcode directory");
        break;
    case SWITCHSTATS:
        if (a.frame == -1 || a.cage == -1)
            usageExit(false, "switchstats needs -f <frame> and -c <cage>");
        // The three texts share 4096 bytes with 41 others, so together they may have 4055
        // characters.
        if (41 + a.led_command.size() + a.filename.size() + a.directory.size() > 4096)
            usageExit(false, "switchstats: -C, -m and -Y together are too long");
        break;
    }
}

int runOnce(ExtClnt& c, Sub sub, const Args& a, const char* prog)
{
    switch (sub) {
    case DUMP: return processDump(c, a);
    case DIAG: return processDiag(c, a);
    case PWR: return processPwr(c, a);
    case TKR: return processTkr(c, a, prog);
    case LED: {
        // Same pattern as processPwr: mark the output, send, and read the printed code back if the
        // client returned 0.
        size_t from = printedSize();
        // The name is looked up a second time; check has already made sure that it is found. Ring
        // and state go out as -1 when not given, and the location code as an empty text.
        int rc = c.ledCommands(ledType(a.led_command), a.frame, a.cage, a.ring, a.state,
                               a.location_code);
        return rc == 0 ? printedCode(from) : rc;
    }
    case ADPTUCODE: return processAdapterUcode(c, a);
    case SWITCHSTATS: {
        size_t from = printedSize();
        // Letters are shared between sub-commands: the command name sits in led_command, the lane
        // is the -p port, and -y gives the type to count.
        int rc = c.switchStatsCommands(a.led_command, a.frame, a.cage, a.port, a.type,
                                       a.starttime, a.stoptime, a.interval, a.filename,
                                       a.filesize, a.reset, a.directory);
        return rc == 0 ? printedCode(from) : rc;
    }
    }
    // Every Sub value returns from its case; this line only gives the function an end.
    return 0;
}

// A failed command says on standard error what went wrong.
void explain(int rc, const std::string& host)
{
    // Codes without an entry fall through to the plain message at the end. Those of the failed
    // connection and of an unreadable reply are handled before the table is searched.
    static const struct {
        int rc;
        const char* text;
    } texts[] = {
        {51, "the frame, cage, chip or link is not known to the daemon"},
        {52, "the daemon's device database is not ready"},
        {55, "the adapter microcode file is missing or empty"},
        {56, "the table is empty"},
        {57, "the cluster component list is empty"},
        {70, "unknown statistics command"},
        {71, "the frame and cage are not a switch board"},
        {72, "the board is already being monitored"},
        {73, "at least one board was already being monitored"},
        {74, "the board is not being monitored"},
        {75, "no board is being monitored"},
        {76, "a monitoring thread could not be started"},
        {77, "some boards are not being monitored"},
        {78, "the directory cannot be opened"},
    };
    std::cerr << "netpoke: ";
    if (rc == 50) {
        // Host and port are named because a wrong one looks just like a stopped daemon.
        std::cerr << "no answer from the daemon at " << host << " port " << lumo::extPort()
                  << " (is tkrd running? TKR_EXT_PORT sets the port)\n";
        return;
    }
    if (rc < 0) {
        std::cerr << "the reply's return code or count could not be read\n";
        return;
    }
    for (const auto& t : texts)
        if (t.rc == rc) {
            std::cerr << t.text << " (" << rc << ")\n";
            return;
        }
    // Reached by codes the table does not know; the bare number is then all that can be said.
    std::cerr << "the daemon answered " << rc << '\n';
}

}  // namespace

int main(int argc, char** argv)
{
    // Only as the sole argument. Behind a sub-command -h means the chip.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage();
        return 0;
    }
    // Program name, sub-command and at least one option make three, so a bare "netpoke dump" ends
    // here with the usage text.
    if (argc < 3) usageExit(true, "a sub-command and its options are needed");
    static const struct {
        const char* word;
        // Number of characters compared, so a longer word is accepted too: "switchstats" matches
        // by its first two letters, and "dumps" counts as dump.
        size_t n;
        Sub sub;
    } subs[] = {{"dump", 4, DUMP}, {"diag", 4, DIAG}, {"pwr", 3, PWR}, {"tkr", 3, TKR},
                {"led", 3, LED}, {"adptucode", 9, ADPTUCODE}, {"sw", 2, SWITCHSTATS}};
    Sub sub = DUMP;
    bool matched = false;
    for (const auto& s : subs)
        if (!matched && std::strncmp(argv[1], s.word, s.n) == 0) sub = s.sub, matched = true;
    if (!matched) usageExit(true, std::string("unknown sub-command '") + argv[1] + "'");

    Args a;
    // Silences getopt's own message; the default branch below reports the bad option with the
    // usage text.
    opterr = 0;
    int opt;
    // Shifted by one so that the sub-command takes the place of the program name, which getopt
    // skips. Without the shift parsing could start at a word that is not an option.
    while ((opt = getopt(argc - 1, argv + 1, OPTIONS)) != -1) {
        switch (opt) {
        case 'd': a.processdump = 10; break;
        case 'l': a.processdump = 11; break;
        case 'n': a.processdump = 12; break;
        case 'H': a.processdump = 13; break;
        case 'U': a.processdump = 17; break;
        case 'B': a.processdump = 18; break;
        case 'M': a.processdump = 19; break;
        case 'E': a.processpwr = 16; break;
        case 'S':
            // The value serves two sub-commands: pwr looks only at the action derived from 0 or 1,
            // while led sends the number itself, so other values are not refused here.
            a.state = number(optarg);
            if (a.state == 0) a.processpwr = 15;
            if (a.state == 1) a.processpwr = 14;
            break;
        case 'f': a.frame = number(optarg); break;
        case 'c': a.cage = number(optarg); break;
        case 'h': a.chip = number(optarg); break;
        case 'p': a.port = number(optarg); break;
        case 't': a.processdiag = number(optarg); break;
        case 'w': a.network = number(optarg); break;
        case 'e': a.plane = number(optarg); break;
        case 'y': a.type = number(optarg); break;
        case 'i': a.ep_id = number(optarg); break;
        case 'q': a.component_id = number(optarg); break;
        case 'r': a.read_write = number(optarg); break;
        case 'R': a.ring = number(optarg); break;
        case 'a': a.starttime = number(optarg); break;
        case 'o': a.stoptime = number(optarg); break;
        case 'v': a.interval = number(optarg); break;
        case 'z': a.filesize = number(optarg); break;
        case 'x': a.reset = number(optarg); break;
        // Also carries the command name of switchstats.
        case 'C': a.led_command = optarg; break;
        // A longer location code is cut to 30 characters without a message.
        case 'L': a.location_code = std::string(optarg).substr(0, 30); break;
        case 'D': a.fc_p = optarg, a.haveFc = true; break;
        case 'T': a.timestamp = optarg, a.haveTimestamp = true; break;
        case 'm': a.filename = optarg; break;
        case 'Y': a.directory = optarg; break;
        case 'k': a.k = true; break;
        case 's': a.s = true; break;
        case 'V': a.V = true; break;
        case 'A': a.A = true; break;
        case 'I': a.I = true; break;
        case 'g': a.g = true; break;
        case 'Q': a.Q = true; break;
        case 'P': a.P = true; break;
        // getopt returns the same sign for an unknown letter and for a missing value; optopt holds
        // the letter in both cases.
        default: usageExit(true, std::string("unknown option -") + char(optopt));
        }
    }
    check(sub, a);

    // Must write to the very stream that printedCode and processDump read back, otherwise every
    // printed code would count as 0.
    ExtClnt client(printed);
    int rc = 0;
    for (int run = 1; run <= RUNS; ++run) {
        // Cleared for each run, so that the decision below rests on this run alone.
        client.requestWritten = false;
        rc = runOnce(client, sub, a, argv[0]);
        std::cout << printed.str();
        // Emptied after printing, so that the next run neither repeats this output nor takes an
        // old number for its own code.
        printed.str("");
        // Run again only what never reached the daemon: a power, microcode
        // or test request that went out must not run twice.
        if (rc != 50 || client.requestWritten) break;
        // Shows what has been printed so far before the wait begins.
        std::cout.flush();
        std::this_thread::sleep_for(RETRY_WAIT);
    }
    // Scripts reading standard output get the 50 as a number for every sub-command but dump, whose
    // output is table rows.
    if (rc == 50 && sub != DUMP) std::cout << 50 << '\n';
    // Keeps the result ahead of the explanation on standard error.
    std::cout.flush();
    if (rc != 0 && !explained) explain(rc, client.hostname);
    // The system keeps only the low eight bits of the status, so -3 would show up as 253; all
    // negative results become 255 instead.
    return rc < 0 ? 255 : rc;
}
