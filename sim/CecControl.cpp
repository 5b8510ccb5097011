// Control commands of the CEC model: "cec NAME ..." changes a CEC's
// run-time state, "query cec NAME ..." shows it (sim/README.md).
#include <cinttypes>
#include <cstdio>

#include "CecModel.h"
#include "SimInternal.h"
#include "SwitchModel.h"

namespace palsim {

namespace cecmodel {

namespace {

constexpr size_t QUERY_MAX = 2048;   // table bytes one query line shows
constexpr uint32_t RCVR_STATES = 0x0B;       // switch-chip receiver states, a pair of ports each
constexpr uint32_t RCVR_OPERATIONAL = 0x80;  // in a port's half

std::string hex(uint64_t v, int digits)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%0*" PRIx64, digits, v);
    return b;
}

const Cec* cecNamed(PalSim& sim, const std::vector<std::string>& args, std::string& err)
{
    if (args.empty()) {
        err = "error cec NAME ...";
        return nullptr;
    }
    const Cec* c = sim.fabric().cecByName(args[0]);
    if (!c) err = "error unknown cec " + args[0];
    return c;
}

// The switch board at the far end of the adapter's port-0 cable, or null.
const SwitchBoard* switchOf(const Fabric& fab, const Cec& cec, int chip)
{
    const PortEnd* far = switchEnd(fab, cec, chip);
    return far ? fab.switchAt(far->frame, far->cage) : nullptr;
}

// One byte per chip of the board, bit 1 << port for each operational port
// (the data of a link-up event).
std::vector<uint8_t> operationalPorts(SimState& st, const SwitchBoard& b)
{
    std::vector<uint8_t> v(8, 0);
    for (int chip = 0; chip < b.chips && chip < 8; ++chip)
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint32_t rcvr = switchmodel::read(st, b, chip, RCVR_STATES + pair);
            if (rcvr >> 16 & RCVR_OPERATIONAL) v[size_t(chip)] |= uint8_t(1u << (2 * pair));
            if (rcvr & RCVR_OPERATIONAL) v[size_t(chip)] |= uint8_t(1u << (2 * pair + 1));
        }
    return v;
}

// MP_FLAGS words are kept least significant byte first.
uint32_t flagWord(const Table& t, size_t at) { return wire::get32le(&t.data[at]); }

}  // namespace

// cec NAME sysinfo VALUE
// cec NAME adapter CHIP present|absent [event] [link]
// cec NAME window grant|refuse [status=X] | close
// cec NAME table table=N offset=O bytes=HEX
// cec NAME parity chip=C table=T index=I [seq=N]
std::string command(PalSim& sim, const std::vector<std::string>& args)
{
    std::string err;
    const Cec* cec = cecNamed(sim, args, err);
    if (!cec) return err;
    CecRun& r = run(sim.state(), *cec);
    Args a = parseArgs(args, 2);
    const std::string what = args.size() > 1 ? args[1] : "";
    if (what == "errfile") return cecerrors::command(sim, *cec, a);
    if (what == "parity") return routeparity::command(sim, *cec, a);
    if (what == "sysinfo") {
        char* end = nullptr;
        long v = a.words.size() == 1 ? std::strtol(a.words[0].c_str(), &end, 0) : -1;
        if (v < 0 || v > 255 || *end) return "error cec NAME sysinfo VALUE (0-255)";
        r.sysInfo = uint8_t(v);
        return "ok";
    }
    if (what == "adapter") {
        char* end = nullptr;
        long chip = a.words.size() >= 2 ? std::strtol(a.words[0].c_str(), &end, 0) : -1;
        bool known = false;
        for (const Adapter& ad : cec->adapters) known = known || ad.chip == chip;
        const std::string usage = "error cec NAME adapter CHIP present|absent [event] [link]";
        if (!known || *end) return usage + " (an adapter of the cec)";
        const std::string& state = a.words[1];
        bool event = false, link = false;
        for (size_t i = 2; i < a.words.size(); ++i) {
            if (a.words[i] == "event") event = true;
            else if (a.words[i] == "link") link = true;
            else return usage;
        }
        if ((state != "present" && state != "absent") || !a.kv.empty()) return usage;
        const SwitchBoard* board = switchOf(sim.fabric(), *cec, int(chip));
        if (link && !board) return "error adapter " + std::to_string(chip) + " has no cable to a switch port";
        const std::vector<uint8_t> before = board ? operationalPorts(sim.state(), *board) : std::vector<uint8_t>{};
        if (state == "present")
            r.present |= 1u << chip;
        else
            r.present &= ~(1u << chip);
        if (event) {
            std::string pushed = pushEvent(sim, *cec, EV_SMA_CONFIGURED, uint32_t(chip));
            if (pushed.compare(0, 2, "ok") != 0) return pushed;
        }
        // The switch side sees the link come up, or lose its signal.
        if (link) {
            // The ports that changed come first: those the daemon reads.
            std::vector<uint8_t> data = before, after = operationalPorts(sim.state(), *board);
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(before[i] ^ after[i]);
            data.insert(data.end(), after.begin(), after.end());
            std::string pushed = sim.asyncEvent({"dca", "frame=" + std::to_string(board->frame),
                                                 "cage=" + std::to_string(board->cage), state == "present" ? "letter=L" : "letter=S",
                                                 "data=" + hexText(data.data(), data.size())});
            if (pushed.compare(0, 2, "ok") != 0) return pushed;
        }
        return "ok";
    }
    if (what == "window") {
        const std::string how = a.words.size() == 1 ? a.words[0] : "";
        if (how == "grant") {
            r.refuse = 0;
        } else if (how == "refuse") {
            r.refuse = uint8_t(a.opt("status", STATUS_WINDOW_REFUSED, 1, 255));
            if (!a.error.empty()) return "error " + a.error;
        } else if (how == "close") {
            windowOpen(r);
            r.window.open = false;
        } else {
            return "error cec NAME window grant|refuse [status=X]|close";
        }
        return "ok";
    }
    if (what == "table") {
        // Changes committed bytes as a fault in the hardware would.
        long id, off;
        if (!a.num("table", id, 0, 0xFFFFFFFFL) || tableSize(uint32_t(id)) == 0) return "error no such table";
        const long size = long(tableSize(uint32_t(id)));
        std::vector<uint8_t> bytes;
        if (!a.num("offset", off, 0, size) || !a.has("bytes") || !hexData(a.kv["bytes"], bytes) || bytes.empty() ||
            long(bytes.size()) > size - off)
            return "error cec NAME table table=N offset=O bytes=HEX";
        Table& t = table(r, *cec, uint32_t(id));
        std::copy(bytes.begin(), bytes.end(), t.data.begin() + off);
        return "ok";
    }
    return "error unknown cec command '" + what + "'";
}

// query cec NAME: the summary line
// query cec NAME table=N [offset=O] [count=C]: committed bytes in hex
// query cec NAME chip=N addr=A: a SCOM register as a read sees it
// query cec NAME written: the bytes written into each table
std::string query(PalSim& sim, const std::vector<std::string>& args)
{
    std::string err;
    const Cec* cec = cecNamed(sim, args, err);
    if (!cec) return err;
    CecRun& r = run(sim.state(), *cec);
    Args a = parseArgs(args, 1);
    if (a.has("table")) {
        long id, off = 0, count;
        if (!a.num("table", id, 0, 0xFFFFFFFFL) || tableSize(uint32_t(id)) == 0) return "error no such table";
        const long size = long(tableSize(uint32_t(id)));
        if (a.has("offset") && !a.num("offset", off, 0, size)) return "error " + a.error;
        count = std::min<long>(size - off, QUERY_MAX);
        if (a.has("count") && !a.num("count", count, 0, std::min<long>(size - off, QUERY_MAX)))
            return "error " + a.error;
        const Table& t = table(r, *cec, uint32_t(id));
        return "ok " + hexText(t.data.data() + off, size_t(count));
    }
    if (a.has("chip") || a.has("addr")) {
        long chip, addr;
        if (!a.num("chip", chip, 0, 7) || !a.num("addr", addr, 0, 0xFFFFFFFFL)) return "error " + a.error;
        return "ok " + hex(scomRead(sim.state(), *cec, int(chip), uint32_t(addr)), 16);
    }
    if (a.words.size() == 1 && a.words[0] == "written" && a.kv.empty()) {
        std::string s = "ok";
        for (const auto& [id, t] : r.tables)
            if (t.written) s += " " + std::to_string(id) + ":" + std::to_string(t.written);
        return s == "ok" ? "ok none" : s;
    }
    if (!a.words.empty() || !a.kv.empty()) return "error query cec NAME [table=N ...|chip=N addr=A|written]";
    const auto now = Clock::now();
    const bool open = windowOpen(r, now);
    long left = open ? long(std::chrono::duration_cast<std::chrono::seconds>(r.window.until - now).count()) : 0;
    uint32_t functional = 0;
    for (const Adapter& ad : cec->adapters)
        if (ad.functional) functional |= 1u << ad.chip;
    const Table& flags = table(r, *cec, 3);
    std::string s = "ok sysinfo=" + hex(r.sysInfo, 2) + " present=" + hex(r.present, 2) +
                    " functional=" + hex(functional & r.present, 2) + " window=" + (open ? "open" : "closed") +
                    " left=" + std::to_string(left) + " grants=" + std::to_string(r.window.grants) +
                    " already=" + std::to_string(r.window.already) + " refusals=" +
                    std::to_string(r.window.refusals) + " ends=" + std::to_string(r.window.ends) +
                    " expiries=" + std::to_string(r.window.expiries) + " flaglid=" +
                    std::to_string(flagWord(flags, 32)) + " regslid=" + std::to_string(flagWord(flags, 36)) +
                    " commits=";
    bool first = true;
    for (const auto& [id, t] : r.tables) {
        if (!t.commits) continue;
        s += (first ? "" : ",") + std::to_string(id) + ":" + std::to_string(t.commits);
        first = false;
    }
    if (first) s += "none";
    return s;
}

}  // namespace cecmodel

}  // namespace palsim
