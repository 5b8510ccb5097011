#ifndef PALSIM_PALSIM_H
#define PALSIM_PALSIM_H

// palsim: a stand-in for the hardware server. It listens for consoles on
// one TCP port, answers the hardware-server protocol from a Fabric, pushes
// asynchronous events, and takes test commands on a control port.
//
// Threading: run() is the only loop and does all socket work. command()
// and stop() may be called from any thread; command() runs under the same
// lock as the loop's packet handling, so a test can change and read state
// between packets.
//
// Families: every request is handed to a handler chosen by its family and
// command (hardware-server messages by major/minor, BPA commands by their
// command byte, DCA commands by DCA major/minor, CSP commands by command,
// resource and opcode). The built-in handlers are installed by the
// constructor; a later handler for the same key replaces the earlier one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <poll.h>

#include "Fabric.h"
#include "HwWire.h"
#include "SimState.h"

namespace palsim {

struct Args;   // a parsed control command

struct Packet {
    HW_HDR hdr;
    std::vector<uint8_t> payload;
};

// The request as a handler sees it.
struct Request {
    int conn = 0;               // connection id
    uint32_t consoleIp = 0;     // the connection's console address
    HW_HDR hdr;
    std::vector<uint8_t> payload;
    // Resolved by the dispatcher for pass-through commands: the target BPA
    // (and, for a DCA command, the switch board of its frame and cage with
    // its run-time state) or the target service processor and its CEC.
    const Bpa* bpa = nullptr;
    const SwitchBoard* board = nullptr;
    BoardState* boardState = nullptr;
    const Csp* csp = nullptr;
    CspState* cspState = nullptr;
    const Cec* cec = nullptr;
};

// A handler fills `reply` (header already set to the request's with minor
// r + 1 and the correlator echoed) and returns true, or returns false when
// the request cannot be answered (the caller sends the family's error).
class PalSim;
using Handler = std::function<bool(PalSim&, const Request&, Packet& reply)>;

struct Options {
    int port = -1;              // -1: lumo::palundPort(); 0: any free port
    int controlPort = 0;        // 0: any free port; -1: no control channel
    std::function<void(const std::string&)> log;   // default: standard error
    // Called with 'Q' for each request read and 'R' for each reply written
    // (not for events): turnaround measurements of a console. `when` is the
    // moment the request reached palsim's socket (before palsim woke up to
    // read it), or the moment the write that hands the reply's last byte to
    // the console's socket starts (on the loopback the console may read and
    // answer it before the write returns): the simulator's own work falls
    // outside the times from a reply to the next request.
    std::function<void(char kind, const HW_HDR& hdr, std::chrono::steady_clock::time_point when)> timing;
};

class PalSim {
public:
    PalSim(Fabric fabric, Options opts = {});
    ~PalSim();
    PalSim(const PalSim&) = delete;
    PalSim& operator=(const PalSim&) = delete;

    // Opens both listening sockets. False (and a log line) on failure.
    bool start();
    int port() const { return listenPort; }
    int controlPort() const { return ctlPort; }
    // Serves until stop(). Returns 0.
    int run();
    void stop();

    // Runs one control command (see sim/README.md) and returns its reply
    // line ("ok ..." or "error ...").
    std::string command(const std::string& line);

    // Handler tables. Keys: HS (major << 8 | minor), BPA command byte, DCA
    // (major << 8 | minor), CSP (command << 16 | resource << 8 | opcode).
    void onHs(uint8_t major, uint8_t minor, Handler h) { hsHandlers[(major << 8) | minor] = std::move(h); }
    void onBpa(uint8_t cmd, Handler h) { bpaHandlers[cmd] = std::move(h); }
    // The handler a BPA command has now (empty when none), for a model that
    // answers some vports itself and leaves the others to it.
    Handler bpaHandler(uint8_t cmd) const
    {
        auto it = bpaHandlers.find(cmd);
        return it == bpaHandlers.end() ? Handler() : it->second;
    }
    void onDca(uint8_t major, uint8_t minor, Handler h) { dcaHandlers[(major << 8) | minor] = std::move(h); }
    void onCsp(uint8_t cmd, uint8_t res, uint8_t op, Handler h)
    {
        cspHandlers[(uint32_t(cmd) << 16) | (res << 8) | op] = std::move(h);
    }

    // The description and the run-time state; handlers use them, tests
    // reach them through command().
    const Fabric& fabric() const { return fab; }
    SimState& state() { return st; }

    // Records the registration of a connection (its console address and
    // start time) and returns the list to answer with.
    std::vector<HsRegisterItem> registerConsole(int conn, const HsRegisterItem& self, uint32_t mask);
    // The registration list as it would be sent now.
    std::vector<HsRegisterItem> regList() const;
    // Console addresses for the console list query.
    std::vector<uint32_t> knownConsoles() const;
    // Sends an event packet (major HS_ASYNC) to every registered console,
    // or, when `conn` is not 0, to that connection only.
    void pushAsync(uint8_t minor, uint32_t vport, const std::vector<uint8_t>& payload, int conn = 0);
    void pushAsync(uint8_t minor, uint32_t vport, uint8_t cage, const std::vector<uint8_t>& payload, int conn);
    void log(const std::string& text);
    // Runs an "async" control command (its words after "async") from a
    // handler or a command, which hold the lock already: events a model
    // pushes take the same numbers as the control channel's.
    std::string asyncEvent(const std::vector<std::string>& args) { return cmdAsync(args); }

private:
    struct Conn;
    struct Fault;
    struct Delayed;

    void installHandlers();
    void acceptClient(int lfd, bool control);
    void readClient(Conn& c);
    void readControl(Conn& c);
    void closeConn(int id, const std::string& why);
    void handlePacket(Conn& c, const HW_HDR& hdr, std::vector<uint8_t> payload,
                      std::chrono::steady_clock::time_point arrived);
    bool answer(const Request& rq, Packet& reply);
    void send(Conn& c, const Packet& p);
    void sendBytes(Conn& c, const std::vector<uint8_t>& bytes);
    void flush(Conn& c);
    void flushHeld();
    void deliver(int conn, const Packet& p, std::chrono::steady_clock::time_point when);
    void copyToOthers(const Conn& from, const Request& rq, const Packet& reply,
                      std::chrono::steady_clock::time_point when);
    void regListChanged(const std::vector<HsRegisterItem>& before);
    // A request's keys (sim/README.md) as numbers, the family in the top
    // byte and "all" as 0: counted on every request, made text only for a
    // fault or a count query.
    struct Keys {
        uint64_t code[3];
        size_t n = 0;
    };
    static Keys requestKeys(const HW_HDR& hdr, const std::vector<uint8_t>& payload);
    static std::string keyText(uint64_t code);
    std::map<std::string, long> countsByKey() const;
    Conn* conn(int id);

    // control commands
    std::string cmdAsync(const std::vector<std::string>& args);
    std::string cmdVport(const std::vector<std::string>& args);
    std::string cmdReglist(const std::vector<std::string>& args);
    std::string cmdFault(const std::vector<std::string>& args);
    std::string cmdClose(const std::vector<std::string>& args);
    std::string cmdQuery(const std::vector<std::string>& args);
    std::string cmdScratch(const std::vector<std::string>& args);
    std::string cmdReg(const std::vector<std::string>& args);
    std::string cmdSend(const std::vector<std::string>& args);

    const Fabric fab;
    SimState st{fab};
    Options opts;
    int listenFd = -1, ctlFd = -1;
    int listenPort = 0, ctlPort = 0;
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::mutex lock;   // the model and the connection table
    // While the packets of one read are answered, the replies (and what
    // they push to other consoles) collect in the connections' output and
    // leave with one write per connection afterwards.
    bool holding = false;
    // The loop's poll set, kept between rounds.
    std::vector<struct pollfd> pollSet;
    std::vector<int> pollIds;

    std::string execute(const std::string& line);
    bool eventSeqOf(Args& a, const std::string& source, long max, long& seq);
    std::map<std::string, long> eventSeq;   // last event number per source

    std::map<int, std::unique_ptr<Conn>> conns;
    int nextConnId = 1;
    int nextRegSeq = 1;
    std::vector<std::unique_ptr<Fault>> faults;
    std::vector<std::unique_ptr<Delayed>> delayed;
    std::unordered_map<uint64_t, long> counts;   // requests per key code
    std::vector<HsRegisterItem> fixedList;

    std::map<uint32_t, Handler> hsHandlers, bpaHandlers, dcaHandlers, cspHandlers;
};

// Family handler sets, one file each.
void installHsHandlers(PalSim& sim);
void installBpaHandlers(PalSim& sim);
void installDcaHandlers(PalSim& sim);
void installCspHandlers(PalSim& sim);
void installVpdHandlers(PalSim& sim);
// Good replies to the commands no model answers yet; installed first.
void installGenericReplies(PalSim& sim);
// Frame power and the engineering tool's commands (PowerModel.cpp,
// ScanFamily.cpp); the "power" control command.
void installPowerHandlers(PalSim& sim);
void installScanHandlers(PalSim& sim);
std::string powerCommand(PalSim& sim, const std::vector<std::string>& args);
// The consoles' BPA lists and type-models (ConsoleModel.cpp).
void installConsoleHandlers(PalSim& sim);

}  // namespace palsim

#endif
