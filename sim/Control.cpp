// The control channel: one text command per line, one reply line each
// ("ok ..." or "error ..."). The commands are listed in sim/README.md.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CecModel.h"
#include "FabricChanges.h"
#include "SwitchDiag.h"
#include "RouteWalk.h"
#include "FrameBpc.h"
#include "SimInternal.h"
#include "SwitchModel.h"

namespace palsim {

namespace {

// "bpa:64", "dca:2/6d", "csp:1/9/2", "hs:10/1a", "major:c0" (hexadecimal
// parts, 0x optional) or "type:46" (decimal, or 0x) to the form the request
// counter uses.
bool normaliseKey(const std::string& in, std::string& out)
{
    // Splits the key at the first colon and the rest at slashes, checks the parts against the
    // family, then writes them back as two-digit hexadecimal. "dca:2/6d" becomes "dca:02/6d" and
    // "bpa:0x64" becomes "bpa:64", so different spellings of one request compare equal as strings.
    // out is written only after the last check, so on false the caller's string is unchanged.
    auto colon = in.find(':');
    if (colon == std::string::npos) return false;
    std::string fam = in.substr(0, colon), rest = in.substr(colon + 1);
    std::vector<long> parts;
    std::stringstream ss(rest);
    std::string p;
    while (std::getline(ss, p, '/')) {
        char* end = nullptr;
        // Base 0 lets strtol choose the base for "type", so 46 and 0x2e are the same number. The
        // other families are read in base 16, which also takes a leading 0x, so "bpa:64" means
        // 0x64.
        long v = std::strtol(p.c_str(), &end, fam == "type" ? 0 : 16);
        // A table command's fourth part is its file id (up to 0xffff).
        const long max = fam == "csp" && parts.size() == 3 ? 0xFFFF : 255;
        // The test for an empty part is needed because strtol returns 0 for empty text and leaves
        // end on the terminator, which would otherwise pass as a valid 0, as in "csp:1//2".
        if (p.empty() || *end || v < 0 || v > max) return false;
        parts.push_back(v);
    }
    // An unknown family gets a count of 0 and is refused below, so a new family needs an entry
    // here as well as a place in the request counter.
    size_t want = fam == "type" || fam == "bpa" || fam == "major" ? 1 : fam == "dca" || fam == "hs" ? 2
                : fam == "csp" ? 3 : 0;
    // The file id is optional: a csp key may have three or four parts, and the two forms give
    // different keys.
    if (fam == "csp" && parts.size() == 4) want = 4;
    if (want == 0 || parts.size() != want) return false;
    if (fam == "type") {
        out = "type:" + std::to_string(parts[0]);
        return true;
    }
    out = fam + ":";
    // Eight bytes are enough: the longest piece is a file id with its slash, "/ffff", five
    // characters and the terminator.
    char b[8];
    for (size_t i = 0; i < parts.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02lx", i ? "/" : "", parts[i]);
        out += b;
    }
    return true;
}

}  // namespace

// The event's sequence number: seq= when given, else one more than the
// source's last (from 1; the daemon takes a first 0 for a repeat).
bool PalSim::eventSeqOf(Args& a, const std::string& source, long max, long& seq)
{
    if (a.has("seq")) {
        if (!a.num("seq", seq, 0, max)) return false;
    } else {
        // The remainder wraps the counter to 1 and skips 0. With max 255, a last number of 254
        // gives 255, and 255 gives 255 % 255 + 1 = 1. A source not seen before starts from the
        // map's default of 0 and so gets 1.
        seq = eventSeq[source] % max + 1;
    }
    // A number given with seq= is stored too, so automatic numbering goes on from it: after
    // seq=500 the next event gets 501. It is stored before the caller's later checks, so a command
    // refused after this point has still used its number.
    eventSeq[source] = seq;
    return true;
}

// Splits the line at white space, so no argument can contain a blank, and hands the handler the
// tokens after the command word. A handler's toks[0] is therefore its first argument, not its own
// name. The returned text is the whole reply.
std::string PalSim::execute(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> toks;
    std::string t;
    while (in >> t) toks.push_back(t);
    if (toks.empty()) return "error empty command";
    const std::string& c = toks[0];
    std::vector<std::string> rest(toks.begin() + 1, toks.end());
    if (c == "ping") return "ok";
    if (c == "async") return cmdAsync(rest);
    if (c == "vport") return cmdVport(rest);
    if (c == "reglist") return cmdReglist(rest);
    if (c == "fault") return cmdFault(rest);
    if (c == "close") return cmdClose(rest);
    if (c == "query") return cmdQuery(rest);
    if (c == "scratch") return cmdScratch(rest);
    if (c == "reg") return cmdReg(rest);
    if (c == "send") return cmdSend(rest);
    if (c == "frame") return frameCommand(*this, rest);
    if (c == "power") return powerCommand(*this, rest);
    if (c == "cec") return cecmodel::command(*this, rest);
    if (c == "cable") return fabricchanges::cableCommand(*this, rest);
    if (c == "riser") return fabricchanges::riserCommand(*this, rest);
    if (c == "swerr") return switcherrors::command(*this, rest);
    if (c == "diag") return switchdiag::command(*this, rest);
    return "error unknown command '" + c + "'";
}

// Each branch chooses minor, vport and cage and builds the payload p; the common tail checks the
// leftovers and pushes the event once. An error return before that tail sends nothing.
std::string PalSim::cmdAsync(const std::vector<std::string>& toks)
{
    if (toks.empty()) return "error async needs a kind";
    Args a = parseArgs(toks, 1);
    const std::string& kind = toks[0];
    long conn = a.opt("conn", 0, 0, 0x7FFFFFFF);
    // The local conn hides the member function of the same name, hence this->. A value of 0, the
    // default, names no particular connection and is passed on to pushAsync() as it is.
    if (conn && !this->conn(int(conn))) return "error no connection " + std::to_string(conn);
    std::vector<uint8_t> data;
    if (a.has("data") && !hexData(a.kv["data"], data)) return "error bad data";
    uint32_t vport = 0;
    uint8_t minor = 0, cage = 0;
    std::vector<uint8_t> p;
    const Cec* cecOf = nullptr;   // a service-processor event moves its CEC's model
    if (kind == "raw") {
        long m, v;
        // The raw kind doesn't look the vport up in the fabric and takes data= as the whole
        // payload, so a test can send events for vports that don't exist. cecOf stays null, so no
        // CEC model reacts.
        if (!a.num("minor", m, 0, 255) || !a.num("vport", v, 0, 0xFFFFFFFFL)) return "error " + a.error;
        minor = uint8_t(m);
        vport = uint32_t(v);
        cage = uint8_t(a.opt("cage", 0, 0, 255));
        p = data;
    } else if (kind == "dca") {
        long f, cg, seq;
        if (!a.num("frame", f, 1, 4095) || !a.num("cage", cg, 0, 255)) return "error " + a.error;
        // The counter belongs to one frame and cage ("dca:3/5"), so boards number their events
        // independently. The limit is 0xFFFF because the number fills two payload bytes.
        if (!eventSeqOf(a, "dca:" + std::to_string(f) + "/" + std::to_string(cg), 0xFFFF, seq))
            return "error " + a.error;
        std::string letter = a.kv.count("letter") ? a.kv["letter"] : "";
        if (letter.size() != 1) return "error letter= needs one character (A R L S P M)";
        vport = st.bpaVportOfFrame(int(f));
        if (!vport) return "error frame " + std::to_string(f) + " has no BPA vport up";
        minor = BPA_ASYNC;
        cage = uint8_t(cg);
        // [0x7A, BPA seq, letter, cage, frame (2), event seq (2), tod (8), data]
        p = {DCA_EVENT_MARK, 0, uint8_t(letter[0]), uint8_t(cg), 0, 0, 0, 0};
        // Frame 3 with seq 258 gives bytes 4 to 7 as 00 03 01 02.
        wire::put16be(&p[4], uint16_t(f));
        wire::put16be(&p[6], uint16_t(seq));
        // The time of day in bytes 8 to 15 is sent as zeros, which makes data= start at byte 16.
        p.resize(16, 0);
        p.insert(p.end(), data.begin(), data.end());
    } else if (kind == "bpa") {
        long f, seq;
        if (!a.num("frame", f, 1, 4095)) return "error " + a.error;
        // A BPA event carries its number in one byte, so this counter wraps after 255. It is kept
        // per frame and separately from the frame's "dca:" counters.
        if (!eventSeqOf(a, "bpa:" + std::to_string(f), 0xFF, seq)) return "error " + a.error;
        vport = st.bpaVportOfFrame(int(f));
        if (!vport) return "error frame " + std::to_string(f) + " has no BPA vport up";
        minor = BPA_ASYNC;
        cage = HS_BPA_CAGEID;
        // [0x7B, BPA seq, event seq, frame (2), mask1, mask2, 5 reference
        // code bytes, (cage, content) pairs]
        p = {BPA_STATUS_EVENT, 0, uint8_t(seq), 0, 0, uint8_t(a.opt("mask1", 0xC0, 0, 255)),
             uint8_t(a.opt("mask2", 0, 0, 255)), 0, 0, 0, 0, 0};
        wire::put16be(&p[3], uint16_t(f));
        // The pairs follow the 12 fixed bytes in the order given: cages=3:1,4:0 puts 03 01 04 00
        // at bytes 12 to 15. Any data= bytes come directly after them, with nothing marking the
        // boundary.
        if (a.has("cages")) {
            std::stringstream ss(a.kv["cages"]);
            std::string pair;
            while (std::getline(ss, pair, ',')) {
                auto col = pair.find(':');
                if (col == std::string::npos) return "error cages= takes cage:content,...";
                char* e1 = nullptr;
                char* e2 = nullptr;
                std::string cageText = pair.substr(0, col), contentText = pair.substr(col + 1);
                long cg = std::strtol(cageText.c_str(), &e1, 0);
                long ct = std::strtol(contentText.c_str(), &e2, 0);
                // As strtol reads empty text as 0, entries such as "3:" or ":1" have to be caught
                // by this test; the end pointers alone would let them through.
                if (cageText.empty() || contentText.empty()) return "error bad cages entry " + pair;
                if (*e1 || *e2 || cg < 0 || cg > 255 || ct < 0 || ct > 255) return "error bad cages entry " + pair;
                p.push_back(uint8_t(cg));
                p.push_back(uint8_t(ct));
            }
        }
        p.insert(p.end(), data.begin(), data.end());
    } else if (kind == "csp") {
        long alert, seq;
        if (!a.has("cec")) return "error missing cec=";
        const Cec* cec = fab.cecByName(a.kv["cec"]);
        if (!cec) return "error unknown cec " + a.kv["cec"];
        if (!a.num("alert", alert, 0, 255) || !eventSeqOf(a, "csp:" + cec->name, 0xFFFF, seq))
            return "error " + a.error;
        // A CEC can have more than one CSP entry. The first in fabric order whose vport is up
        // carries the event, so taking one down with the vport command moves later events to the
        // next.
        for (const auto& cs : fab.csps)
            if (cs.cec == cec->name && st.vportUp(cs.vport)) {
                vport = cs.vport;
                break;
            }
        if (!vport) return "error cec " + cec->name + " has no CSP vport up";
        cecOf = cec;
        minor = CSP_ASYNC;
        cage = uint8_t(cec->cage);
        // the 44-byte service-processor event
        p.assign(44, 0);
        p[0] = 0x80;
        p[4] = 8;
        p[5] = 5;
        // Offsets in this record are fixed: sequence number at 8, event at 10, alert at 11, smaid
        // at 16 and fileid at 28. Bytes that are not set here or by fillAdapterError() stay zero
        // from the assign above.
        wire::put16be(&p[8], uint16_t(seq));
        p[10] = uint8_t(a.opt("event", 0, 0, 255));
        p[11] = uint8_t(alert);
        wire::put32be(&p[16], uint32_t(a.opt("smaid", 0, 0, 0x7FFFFFFF)));
        wire::put32be(&p[28], uint32_t(a.opt("fileid", 0, 0, 0xFFFFFFFFL)));
        cecerrors::fillAdapterError(a, p);
    } else {
        return "error unknown async kind '" + kind + "'";
    }
    // opt() returns a value and not a success flag, so errors from the optional arguments are
    // picked up here, after the branches and before anything is sent.
    if (!a.error.empty()) return "error " + a.error;
    if (p.size() > HS_MAX_PAYLOAD) return "error event longer than 4096 bytes";
    pushAsync(minor, vport, cage, p, int(conn));
    // Alert and smaid are taken back out of the finished payload, so the model acts on the values
    // that were actually sent. This happens only for the csp kind, the one branch that sets cecOf.
    if (cecOf) cecmodel::eventPushed(st, *cecOf, p[11], wire::get32be(&p[16]));
    return "ok " + std::to_string(p.size()) + " bytes";
}

std::string PalSim::cmdVport(const std::vector<std::string>& toks)
{
    if (toks.size() != 2 || (toks[0] != "up" && toks[0] != "down")) return "error vport up|down VPORT";
    char* end = nullptr;
    unsigned long v = std::strtoul(toks[1].c_str(), &end, 0);
    if (toks[1].empty() || *end) return "error bad vport '" + toks[1] + "'";
    bool up = toks[0] == "up";
    // The new state is set before the event is pushed, so whoever reacts to the event already
    // finds the vport changed. The current state isn't compared: repeating "vport up" for the same
    // vport pushes another event.
    if (fab.bpaByVport(uint32_t(v))) {
        st.setVportUp(uint32_t(v), up);
        pushAsync(up ? BPA_UP_ASYNC : BPA_DOWN_ASYNC, uint32_t(v), {});
    } else if (fab.cspByVport(uint32_t(v))) {
        st.setVportUp(uint32_t(v), up);
        pushAsync(up ? CSP_UP_ASYNC : CSP_DOWN_ASYNC, uint32_t(v), {});
    } else {
        return "error no vport " + toks[1];
    }
    log("vport " + toks[1] + (up ? " up" : " down"));
    return "ok";
}

std::string PalSim::cmdReglist(const std::vector<std::string>& toks)
{
    if (toks.empty()) return "error reglist order=... | reglist set ENTRY...";
    // The list must be captured before anything changes, because regListChanged() is given the old
    // one at the end. Each error return comes before the first assignment to the stored list or
    // order, so a refused command leaves both alone.
    std::vector<HsRegisterItem> before = regList();
    if (toks[0] == "set") {
        // Entries are gathered in a local list and stored only when the whole command is valid.
        // "reglist set" without entries is accepted and stores an empty list.
        std::vector<HsRegisterItem> list;
        for (size_t i = 1; i < toks.size(); ++i) {
            // IP[/sec[/usec]], or "noquorum"
            std::stringstream ss(toks[i]);
            std::string ip, sec, usec;
            // Reads up to three fields. When a field is missing, getline leaves its string empty
            // and atol turns that into 0, so "noquorum" alone gets a start time of 0/0 and
            // "noquorum/5" gets 5/0.
            std::getline(ss, ip, '/');
            std::getline(ss, sec, '/');
            std::getline(ss, usec, '/');
            HsRegisterItem it;
            if (ip == "noquorum")
                it.ip = HS_NO_QUORUM;
            else if (!parseIp(ip, it.ip))
                return "error bad address '" + ip + "'";
            it.start.tv_sec = std::atol(sec.c_str());
            it.start.tv_usec = std::atol(usec.c_str());
            list.push_back(it);
        }
        if (list.size() > HS_MAX_REGLIST) return "error at most 32 entries";
        fixedList = list;
        st.order = RegOrder::Fixed;
    } else if (toks[0].rfind("order=", 0) == 0) {
        std::string o = toks[0].substr(6);
        if (o == "first") st.order = RegOrder::First;
        else if (o == "last") st.order = RegOrder::Last;
        else if (o == "other") st.order = RegOrder::Other;
        else if (o == "noquorum") st.order = RegOrder::NoQuorum;
        else if (o == "empty") st.order = RegOrder::Empty;
        else return "error unknown order '" + o + "'";
    } else {
        return "error reglist order=... | reglist set ENTRY...";
    }
    regListChanged(before);
    return "ok " + std::to_string(regList().size()) + " entries";
}

std::string PalSim::cmdFault(const std::vector<std::string>& toks)
{
    if (toks.empty()) return "error fault KEY KIND ... | fault clear [KEY]";
    if (toks[0] == "clear") {
        if (toks.size() == 1) {
            faults.clear();
            return "ok";
        }
        std::string key;
        if (!normaliseKey(toks[1], key)) return "error bad request key '" + toks[1] + "'";
        // The key was normalised both when the fault was added and here, so "fault clear bpa:0x64"
        // removes what "fault bpa:64 ..." added. Several faults can share a key, and this removes
        // each of them.
        faults.erase(std::remove_if(faults.begin(), faults.end(), [&](const auto& f) { return f->key == key; }),
                     faults.end());
        return "ok";
    }
    if (toks.size() < 2) return "error fault KEY KIND";
    // The fault is built apart from the list and moved into it as the last step. An error return
    // on the way frees it and leaves the active faults as they were.
    auto f = std::make_unique<Fault>();
    if (!normaliseKey(toks[0], f->key)) return "error bad request key '" + toks[0] + "'";
    const std::string& k = toks[1];
    if (k == "answer") f->kind = FaultKind::Answer;
    else if (k == "busy") f->kind = FaultKind::Busy;
    else if (k == "status") f->kind = FaultKind::Status;
    else if (k == "fail") f->kind = FaultKind::Fail;
    else if (k == "error") f->kind = FaultKind::Error;
    else if (k == "drop") f->kind = FaultKind::Drop;
    else if (k == "reply") f->kind = FaultKind::Reply;
    else return "error unknown fault kind '" + k + "'";
    Args a = parseArgs(toks, 2);
    if (!a.words.empty()) return "error unexpected '" + a.words[0] + "'";
    std::string scopeError;
    // The loop near the end refuses any key it doesn't know that is still in a.kv, so an option
    // that belongs to the scope has to be taken out of a.kv by parse().
    if (!f->scope.parse(a, scopeError)) return "error " + scopeError;
    long v;
    // Only the status kind requires status=, but the other kinds accept it too and store it in the
    // same field.
    if (f->kind == FaultKind::Status && !a.has("status")) return "error status needs status=";
    if (f->kind == FaultKind::Reply) {
        if (!a.has("data") || !hexData(a.kv["data"], f->data) || f->data.size() > HS_MAX_PAYLOAD)
            return "error reply needs data=HEX (at most 4096 bytes)";
    }
    if (a.has("status")) {
        if (!a.num("status", v, 0, 255)) return "error " + a.error;
        f->status = uint8_t(v);
    }
    if (a.has("delay")) {
        if (!a.num("delay", v, 0, 3600000)) return "error " + a.error;
        f->delayMs = int(v);
    }
    // A count must be at least 1; to have no fault at all, use "fault clear". Without count= the
    // field keeps the default that Fault gives it.
    if (a.has("count")) {
        if (!a.num("count", v, 1, 0x7FFFFFFF)) return "error " + a.error;
        f->count = v;
    }
    // Leftover names are errors, so a misspelt option can't silently add a fault that behaves
    // differently from what was asked. data= is accepted for the reply kind alone.
    for (const auto& [key, val] : a.kv)
        if (key != "status" && key != "delay" && key != "count" && !(key == "data" && f->kind == FaultKind::Reply))
            return "error unknown option " + key;
    faults.push_back(std::move(f));
    return "ok";
}

std::string PalSim::cmdClose(const std::vector<std::string>& toks)
{
    Args a = parseArgs(toks, 0);
    // The ids are collected first and closed afterwards, so whatever closeConn() does to conns
    // cannot disturb the loops over it. Each of the three selections leaves out control
    // connections, so the command can't cut off its own channel.
    std::vector<int> ids;
    if (a.words.size() == 1 && a.words[0] == "all") {
        for (auto& [id, c] : conns)
            if (!c->control) ids.push_back(id);
    } else if (a.has("conn")) {
        long id;
        if (!a.num("conn", id, 1, 0x7FFFFFFF)) return "error " + a.error;
        Conn* c = conn(int(id));
        if (!c || c->control) return "error no connection " + std::to_string(id);
        ids.push_back(int(id));
    } else if (a.has("ip")) {
        uint32_t ip;
        if (!parseIp(a.kv["ip"], ip)) return "error bad address";
        // Several connections may share one console address, and each is closed. No match is not
        // an error here: the reply is "ok 0 closed", whereas an unknown conn= is refused.
        for (auto& [id, c] : conns)
            if (!c->control && c->consoleIp == ip) ids.push_back(id);
    } else {
        return "error close conn=N | ip=A.B.C.D | all";
    }
    for (int id : ids) closeConn(id, "closed by control command");
    return "ok " + std::to_string(ids.size()) + " closed";
}

std::string PalSim::cmdQuery(const std::vector<std::string>& toks)
{
    if (toks.empty()) return "error query what?";
    Args a = parseArgs(toks, 1);
    const std::string& what = toks[0];
    // Finds the board named by frame= and cage= for the queries that need one. It returns the
    // complete error reply, or an empty string on success; only then may the caller use the
    // pointer it was given.
    auto board = [&](const SwitchBoard*& out) -> std::string {
        long f, cg;
        if (!a.num("frame", f, 1, 4095) || !a.num("cage", cg, 0, 255)) return "error " + a.error;
        out = fab.switchAt(int(f), int(cg));
        return out ? "" : "error no switch board in frame " + std::to_string(f) + " cage " + std::to_string(cg);
    };
    if (what == "scratch") {
        const SwitchBoard* b = nullptr;
        std::string e = board(b);
        if (!e.empty()) return e;
        const BoardState& bs = st.board(b->frame, b->cage);
        return "ok " + hexText(bs.scratch.data(), bs.scratch.size());
    }
    if (what == "leds") {
        const SwitchBoard* b = nullptr;
        std::string e = board(b);
        if (!e.empty()) return e;
        const BoardState& bs = st.board(b->frame, b->cage);
        // Only LEDs with an entry in the board's map are listed, so one that has never been set
        // doesn't appear, which is different from one set to 0.
        std::string r = "ok attn=" + std::to_string(bs.attnState);
        for (const auto& [code, led] : bs.leds) r += " " + code + "=" + std::to_string(led);
        return r;
    }
    if (what == "count") {
        if (a.words.size() != 1) return "error query count KEY";
        std::string key = a.words[0];
        // "all" has no colon and would fail normaliseKey(), so it is looked up as it stands. A
        // valid key without an entry gives "ok 0" and not an error, so a test can check that a
        // request was never made.
        if (key != "all" && !normaliseKey(a.words[0], key)) return "error bad request key '" + a.words[0] + "'";
        const auto byKey = countsByKey();
        auto it = byKey.find(key);
        return "ok " + std::to_string(it == byKey.end() ? 0 : it->second);
    }
    if (what == "counts") {
        std::string r = "ok";
        for (const auto& [k, n] : countsByKey()) r += " " + k + "=" + std::to_string(n);
        return r;
    }
    if (what == "conns") {
        std::string r = "ok";
        for (const auto& [id, c] : conns)
            if (!c->control)
                r += " " + std::to_string(id) + ":" + ipText(c->consoleIp) + (c->registered ? ":registered" : "");
        return r;
    }
    if (what == "reglist") {
        std::string r = "ok";
        for (const auto& e : regList())
            r += " " + (e.ip == HS_NO_QUORUM ? std::string("noquorum") : ipText(e.ip)) + "/" +
                 std::to_string(e.start.tv_sec) + "/" + std::to_string(e.start.tv_usec);
        return r;
    }
    if (what == "reg") {
        const SwitchBoard* b = nullptr;
        std::string e = board(b);
        if (!e.empty()) return e;
        long chip, addr;
        // Chips count from 0, so a board with eight chips takes 0 to 7. The limit comes from the
        // board found above, which is why the board has to be resolved first.
        if (!a.num("chip", chip, 0, b->chips - 1) || !a.num("addr", addr, 0, 0xFFFF)) return "error " + a.error;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", switchmodel::read(st, *b, int(chip), uint32_t(addr)));
        return std::string("ok ") + buf;
    }
    if (what == "chip") {
        const SwitchBoard* b = nullptr;
        std::string e = board(b);
        if (!e.empty()) return e;
        long chip;
        if (!a.num("chip", chip, 0, b->chips - 1)) return "error " + a.error;
        std::string w = switchmodel::written(st, *b, int(chip));
        // The separating blank is added only when there is text, so a chip with nothing to report
        // answers a plain "ok".
        return w.empty() ? "ok" : "ok " + w;
    }
    // These two parse their own arguments, so they get the tokens after the query's name and not
    // the already parsed a.
    if (what == "cec") return cecmodel::query(*this, std::vector<std::string>(toks.begin() + 1, toks.end()));
    if (what == "routes") return routewalk::query(*this, std::vector<std::string>(toks.begin() + 1, toks.end()));
    if (what == "events") {
        long v;
        if (!a.num("vport", v, 0, 0xFFFFFFFFL)) return "error " + a.error;
        if (!fab.cspByVport(uint32_t(v))) return "error no CSP vport " + std::to_string(v);
        std::string r = "ok";
        // tkrEvents is filled by the consoles' own registration commands. Setting a note of 0
        // erases the entry, so a console that deregistered is missing here and not shown as "=0".
        for (const auto& [ip, note] : st.csp(uint32_t(v)).tkrEvents) r += " " + ipText(ip) + "=" + std::to_string(note);
        return r;
    }
    return "error unknown query '" + what + "'";
}

std::string PalSim::cmdScratch(const std::vector<std::string>& toks)
{
    if (toks.empty() || toks[0] != "set") return "error scratch set frame=F cage=C data=HEX";
    Args a = parseArgs(toks, 1);
    long f, cg;
    if (!a.num("frame", f, 1, 4095) || !a.num("cage", cg, 0, 255)) return "error " + a.error;
    const SwitchBoard* b = fab.switchAt(int(f), int(cg));
    if (!b) return "error no switch board";
    std::vector<uint8_t> d;
    // The record is replaced as a whole, so exactly SCRATCH_SIZE bytes are needed. This check also
    // protects the copy below, which writes as many bytes as d holds into the board's fixed-size
    // record.
    if (!a.has("data") || !hexData(a.kv["data"], d) || d.size() != SCRATCH_SIZE)
        return "error data= needs 32 bytes of hex";
    std::copy(d.begin(), d.end(), st.board(b->frame, b->cage).scratch.begin());
    return "ok";
}

// Bytes as they are, to one connection or to the consoles events go to:
// replies nobody asked for, broken packets, anything a test needs.
std::string PalSim::cmdSend(const std::vector<std::string>& toks)
{
    Args a = parseArgs(toks, 0);
    std::vector<uint8_t> d;
    if (!a.has("data") || !hexData(a.kv["data"], d) || d.empty()) return "error send [conn=N] data=HEX";
    std::vector<int> targets;
    // An explicit conn= may name a console that hasn't registered yet; without it only registered
    // consoles are chosen. Control connections are left out in both cases.
    if (a.has("conn")) {
        long id;
        if (!a.num("conn", id, 1, 0x7FFFFFFF)) return "error " + a.error;
        Conn* c = conn(int(id));
        if (!c || c->control) return "error no connection " + std::to_string(id);
        targets.push_back(int(id));
    } else {
        for (auto& [id, c] : conns)
            if (!c->control && c->registered) targets.push_back(id);
    }
    // Each id is looked up again just before its send, in case an earlier send has removed a
    // connection. The reply counts the connections chosen, not the sends that took place.
    for (int id : targets)
        if (Conn* c = conn(id)) sendBytes(*c, d);
    return "ok " + std::to_string(targets.size()) + " connections";
}

std::string PalSim::cmdReg(const std::vector<std::string>& toks)
{
    if (toks.empty() || toks[0] != "set") return "error reg set frame=F cage=C chip=N addr=A value=V";
    Args a = parseArgs(toks, 1);
    long f, cg, chip, addr, value;
    if (!a.num("frame", f, 1, 4095) || !a.num("cage", cg, 0, 255)) return "error " + a.error;
    const SwitchBoard* b = fab.switchAt(int(f), int(cg));
    if (!b) return "error no switch board";
    if (!a.num("chip", chip, 0, b->chips - 1) || !a.num("addr", addr, 0, 0xFFFF) ||
        !a.num("value", value, 0, 0xFFFFFFFFL))
        return "error " + a.error;
    // Uses the same switchmodel::write() as the consoles' JTAG write commands, so the model treats
    // a value set by a test like one written by a console. "query reg" reads it through
    // switchmodel::read().
    switchmodel::write(st, *b, int(chip), uint32_t(addr), uint32_t(value));
    return "ok";
}

}  // namespace palsim
