// The frames' power: the BPA commands of the frame-environment tools (cage
// list 0x9C, BPA side 0x97, extended error data 0xEE, asynch ack 0x72, cage
// power 0x84/0x85, fans 0x24/0x22, bias 0xBB/0x20, FRU VPD write 0x32),
// the error-log registration and its listeners, and the "power" control
// command that changes a cage's state and pushes the BPA asynch.
//
// Run-time state (the model record "power"): cage states, the extended
// data stored under each log id, the error-log listeners. Handlers run
// under the server lock.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "FrameModel.h"
#include "BoardPower.h"
#include "SimInternal.h"

namespace palsim {

namespace {

struct PowerState {
    std::map<std::pair<int, int>, uint8_t> cageState;    // (frame, cage) -> flags
    std::map<std::pair<int, int>, std::vector<uint8_t>> extData;   // (frame, log id)
    std::vector<std::pair<int, uint32_t>> elListeners;   // (conn, ip) in order
    std::map<int, long> asynchSeq;                        // frame -> last number
    std::vector<uint8_t> cvpd = std::vector<uint8_t>(16, ' ');
};

PowerState& state(PalSim& sim) { return sim.state().model<PowerState>("power"); }

// A cage state byte: the top three bits say standby power is on, bit 0x10
// that the cage itself is powered.
constexpr uint8_t STANDBY_ON = 0xE0;
constexpr uint8_t POWER_ON = 0xF0;
constexpr uint8_t CAGE_POWERED = 0x10;

// The cages of a frame: switch boards (0x30) and CECs (0x10).
std::map<int, uint8_t> cagesOf(PalSim& sim, int frame)
{
    std::map<int, uint8_t> m;
    for (const auto& s : sim.fabric().switches)
        if (s.frame == frame) m[s.cage] = 0x30;
    for (const auto& c : sim.fabric().cecs)
        if (c.frame == frame && c.cage > 0) m[c.cage] = 0x10;
    return m;
}

const SwitchBoard* boardAt(PalSim& sim, int frame, int cage)
{
    for (const auto& s : sim.fabric().switches)
        if (s.frame == frame && s.cage == cage) return &s;
    return nullptr;
}

// Until a command changes it, a cage is powered, but a board drawn
// power=off has standby power only.
uint8_t cageFlags(PalSim& sim, int frame, int cage)
{
    auto& st = state(sim).cageState;
    auto it = st.find({frame, cage});
    if (it != st.end()) return it->second;
    const SwitchBoard* b = boardAt(sim, frame, cage);
    return b != nullptr && !b->powered ? STANDBY_ON : POWER_ON;
}

// A switch board whose cage power comes back tells it as the hardware
// does: its DCA's power-on-sequence-complete event ('P'), with the power
// status bytes and its interface levels.
std::string powerOnComplete(PalSim& sim, const SwitchBoard& b)
{
    char data[32];
    std::snprintf(data, sizeof data, "80910000%04x%04x", unsigned(b.level), unsigned(b.level));
    return sim.asyncEvent({"dca", "frame=" + std::to_string(b.frame), "cage=" + std::to_string(b.cage), "letter=P",
                           std::string("data=") + data});
}

void putMtms(uint8_t* out, const std::string& model, const std::string& serial)
{
    char buf[17] = {};
    std::snprintf(buf, sizeof buf, "%-8.8s%-7.7s", model.c_str(), serial.c_str());
    std::memcpy(out, buf, 16);
    out[15] = 0;
}

// 0x9C: [rc, seq, 19-byte entries {type, mtms 16, power status, owner}];
// entry 0 is the BPA, entry i cage i (0xFF: no cage). A frame-model side
// gives entry 0 its kind and MTMS, adds its switch cages, and refuses in
// boot mode.
bool queryMtms(PalSim& sim, const Request& rq, Packet& reply)
{
    int frame = rq.bpa->frame;
    const FrameSideDesc* side = frameModel(sim.state()).side(rq.hdr.vport);
    if (side && side->bootMode) {
        reply.payload = {0x53, 0};
        return true;
    }
    auto cages = cagesOf(sim, frame);
    if (side)
        for (int c : side->cages) cages.emplace(c, 0x30);
    int last = cages.empty() ? 0 : cages.rbegin()->first;
    auto& r = reply.payload;
    r.assign(2 + 19 * size_t(last + 1), 0);
    uint8_t* e0 = &r[2];
    e0[0] = side ? side->kind : 0;
    // The frame's own MTMS in the 16-character form the power controllers
    // give: type-model, "*", serial; the serial of the frame's enclosure
    // VPD (VpdModel.cpp), which the frame tools compare by its first six
    // digits, so every frame up to 999 has one of its own.
    char own[32] = {};
    std::snprintf(own, sizeof own, "5310-B5M*%03d5500", frame % 1000);
    if (side) std::snprintf(own, sizeof own, "%.16s", side->mtms.c_str());
    std::memcpy(e0 + 1, own, 16);
    char serial[32];
    e0[17] = POWER_ON;
    for (int c = 1; c <= last; ++c) {
        uint8_t* e = &r[2 + 19 * size_t(c)];
        auto it = cages.find(c);
        if (it == cages.end()) {
            e[0] = 0xFF;
            continue;
        }
        e[0] = it->second;
        std::snprintf(serial, sizeof serial, "%03d%04d", frame % 1000, c);
        std::string model = "7045-SW4";
        for (const auto& cec : sim.fabric().cecs)
            if (cec.frame == frame && cec.cage == c) {
                model = cec.mtms;
                std::snprintf(serial, sizeof serial, "%s", cec.serial.c_str());
            }
        putMtms(e + 1, model, serial);
        e[17] = cageFlags(sim, frame, c);
        e[18] = uint8_t(c);
    }
    return true;
}

// 0x97: [rc, seq, system status, power]: status bit 0 the A side (the
// frame's first BPA line, or a frame-model side A), bit 1 the B side; the
// power byte is a frame-model side's own.
bool queryBpaPower(PalSim& sim, const Request& rq, Packet& reply)
{
    int index = 0;
    for (const auto& b : sim.fabric().bpas) {
        if (b.frame != rq.bpa->frame) continue;
        if (b.vport == rq.bpa->vport) break;
        ++index;
    }
    uint8_t power = 0x91;
    if (const FrameSideDesc* side = frameModel(sim.state()).side(rq.hdr.vport)) {
        index = side->side == 'A' ? 0 : 1;
        power = side->power;
    }
    reply.payload = {BPA_OK, 0, uint8_t(index == 0 ? 0x01 : 0x02), power};
    return true;
}

// 0xEE log id: [rc, seq, data]; unknown ids have no data.
bool extErrData(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 3) return false;
    reply.payload = {BPA_OK, 0};
    auto& ext = state(sim).extData;
    auto it = ext.find({rq.bpa->frame, rq.payload[2]});
    if (it != ext.end()) reply.payload.insert(reply.payload.end(), it->second.begin(), it->second.end());
    return true;
}

bool okOnly(PalSim&, const Request&, Packet& reply)
{
    reply.payload = {BPA_OK, 0};
    return true;
}

// 0x84 off / 0x85 on {cmd, 0, cage, 0xFF}.
bool cagePower(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 3) return false;
    int cage = rq.payload[2];
    if (!cagesOf(sim, rq.bpa->frame).count(cage)) {
        reply.payload = {BPA_CAGE_NOT_PRESENT, 0};
        return true;
    }
    const bool on = rq.payload[0] == 0x85;
    if (const SwitchBoard* b = sim.fabric().switchAt(rq.bpa->frame, cage)) boardpower::set(sim.state(), *b, on);
    // The cage's new state goes out as the BPA's asynch, and a switch board
    // coming back tells its power-on sequence complete.
    std::string pushed = powerCommand(sim, {"frame=" + std::to_string(rq.bpa->frame), "cage=" + std::to_string(cage),
                                            "state=" + std::to_string(on ? POWER_ON : STANDBY_ON)});
    if (pushed.compare(0, 2, "ok") != 0) sim.log("cage power: " + pushed);
    reply.payload = {BPA_OK, 0};
    return true;
}

// 0x24 {0x24, 0, cage, 6}: blower speeds (big-endian) and ambient °C.
bool fanSpeed(PalSim&, const Request&, Packet& reply)
{
    reply.payload = {BPA_OK, 0, 0x0B, 0xB8, 0x0B, 0xC2, 27};
    return true;
}

// 0x70: the DCA's low-level commands, reply {rc, seq, src, seq_num, major,
// minor, return code, checksum, word count, bit count, data}.
bool x70(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto& p = rq.payload;
    if (p.size() < 11) return false;
    if (!sim.fabric().switchAt(rq.bpa->frame, p[2])) {
        reply.payload = {BPA_CAGE_NOT_PRESENT, 0};
        return true;
    }
    auto& r = reply.payload;
    r.assign(10, 0);
    r[0] = BPA_OK;
    r[1] = p[1];
    r[2] = p[3];
    r[3] = p[4];
    r[4] = p[5];
    r[5] = p[6];
    r[7] = p[8];
    uint8_t major = p[5], minor = p[6];
    PowerState& st = state(sim);
    if (major == 1) {
        // Scan: shifted bits come back as a pattern of the requested size.
        size_t bytes = size_t(p[9]) * 2 + (p[10] + 7) / 8;
        if (bytes > 120) bytes = 120;
        r[8] = p[9];
        r[9] = p[10];
        for (size_t i = 0; i < bytes; ++i) r.push_back(uint8_t(0xA5 ^ i));
    } else if (major == 3) {
        r[8] = 1;
        if ((minor & 0xF0) == 0x30) {
            r.push_back(0x12);
            r.push_back(0x34);
        }
    } else if (major == 0x45 && minor == 1) {
        r[8] = 8;
        r.insert(r.end(), st.cvpd.begin(), st.cvpd.end());
    } else if (major == 0x45 && minor == 2) {
        if (p.size() >= 11 + 16) st.cvpd.assign(p.begin() + 11, p.begin() + 27);
    } else {
        r[6] = 0x01;
    }
    return true;
}

// The error-log registration: the console joins the registration list (so
// that it receives events) and the error-log listeners, whose list is the
// answer and is pushed (0x77) to the earlier listeners.
bool regEl(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < HsRegisterItem::SIZE) return false;
    HsRegisterItem self = HsRegisterItem::decode(rq.payload.data());
    sim.registerConsole(rq.conn, self, 0);
    auto& ls = state(sim).elListeners;
    bool known = false;
    for (auto& l : ls)
        if (l.first == rq.conn) known = true, l.second = self.ip;
    if (!known) ls.push_back({rq.conn, self.ip});
    std::vector<HsRegisterItem> list;
    for (const auto& l : ls) {
        bool dup = false;
        for (const auto& e : list) dup = dup || e.ip == l.second;
        if (dup) continue;
        HsRegisterItem it;
        it.ip = l.second;
        list.push_back(it);
    }
    sim.log("console " + ipText(self.ip) + " listens for error logs on connection " + std::to_string(rq.conn));
    reply.payload = encodeRegList(list);
    for (const auto& l : ls)
        if (l.first != rq.conn) sim.pushAsync(EL_LIST_ASYNC, 0, reply.payload, l.first);
    return true;
}

bool hasKey(const std::vector<std::string>& args, const std::string& key)
{
    for (const auto& a : args)
        if (a.compare(0, key.size() + 1, key + "=") == 0) return true;
    return false;
}

bool kv(const std::vector<std::string>& args, const std::string& key, long& out, long lo, long hi)
{
    for (const auto& a : args) {
        if (a.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string v = a.substr(key.size() + 1);
        char* end = nullptr;
        long long x = std::strtoll(v.c_str(), &end, 0);
        if (v.empty() || *end || x < lo || x > hi) return false;
        out = long(x);
        return true;
    }
    return true;   // absent: keep the default
}

}  // namespace

void installPowerHandlers(PalSim& sim)
{
    sim.onBpa(0x9C, queryMtms);
    sim.onBpa(0x97, queryBpaPower);
    sim.onBpa(0xEE, extErrData);
    sim.onBpa(0x72, okOnly);
    sim.onBpa(0x84, cagePower);
    sim.onBpa(0x85, cagePower);
    sim.onBpa(0x24, fanSpeed);
    sim.onBpa(0x22, okOnly);
    sim.onBpa(0xBB, okOnly);
    sim.onBpa(0x20, okOnly);
    sim.onBpa(0x32, okOnly);
    sim.onBpa(0x70, x70);
    sim.onHs(HS_REGISTER, REG_EL_REQUEST, regEl);
}

// power frame=F cage=C state=X [status=0x80] [errcage=C] [src=0xHHHH]
//       [logid=N] [class=N] [extlen=N] [seq=N] [conn=N]
std::string powerCommand(PalSim& sim, const std::vector<std::string>& args)
{
    long frame = -1, cage = -1, flags = -1, status = 0x80, errcage = -1, src = 0, logid = 0, cls = 0, extlen = -1,
         seq = -1, conn = 0;
    if (!kv(args, "frame", frame, 1, 4095) || !kv(args, "cage", cage, 0, 254) || !kv(args, "state", flags, 0, 255) ||
        !kv(args, "status", status, 0, 255) || !kv(args, "errcage", errcage, 0, 255) ||
        !kv(args, "src", src, 0, 0xFFFF) || !kv(args, "logid", logid, 0, 255) || !kv(args, "class", cls, 0, 255) ||
        !kv(args, "extlen", extlen, 0, 4000) || !kv(args, "seq", seq, 0, 255) || !kv(args, "conn", conn, 0, 0x7FFFFFFF))
        return "error bad power argument";
    if (frame < 0) return "error missing frame=";
    // An event that names a cage's state carries the cage contents: both
    // bits 0xC0 of its mask, unless the command gives the byte.
    if (cage >= 0 && flags >= 0 && !hasKey(args, "status")) status = 0xC0;
    uint32_t vport = sim.state().bpaVportOfFrame(int(frame));
    if (!vport) return "error no BPA for frame " + std::to_string(frame);
    PowerState& st = state(sim);
    bool poweredOn = false;
    if (cage >= 0 && flags >= 0) {
        poweredOn = !(cageFlags(sim, int(frame), int(cage)) & CAGE_POWERED) && (flags & CAGE_POWERED);
        st.cageState[{int(frame), int(cage)}] = uint8_t(flags);
    }
    if (extlen >= 0) {
        std::vector<uint8_t> d(static_cast<size_t>(extlen));
        for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i);
        st.extData[{int(frame), int(logid)}] = d;
    }
    if (seq < 0) seq = (st.asynchSeq[int(frame)] + 1) & 0xFF;
    st.asynchSeq[int(frame)] = seq;
    // The asynch lists the state of every cage of the frame, and of the
    // named cage even when the description does not know it (a new cage).
    auto cages = cagesOf(sim, int(frame));
    std::map<int, uint8_t> states;
    for (const auto& c : cages) states[c.first] = cageFlags(sim, int(frame), c.first);
    for (const auto& c : st.cageState)
        if (c.first.first == frame) states[c.first.second] = c.second;
    std::vector<uint8_t> p = {0x7B, 0, uint8_t(seq), uint8_t(frame >> 8), uint8_t(frame), uint8_t(status), 0,
                              uint8_t(errcage >= 0 ? errcage : (cage >= 0 ? cage : 0xFF)), uint8_t(src >> 8),
                              uint8_t(src), uint8_t(logid), uint8_t(cls)};
    for (const auto& s : states) {
        if (p.size() >= 12 + 2 * 19) break;
        p.push_back(uint8_t(s.first));
        p.push_back(s.second);
    }
    sim.pushAsync(BPA_ASYNC, vport, p, int(conn));
    if (poweredOn)
        if (const SwitchBoard* b = boardAt(sim, int(frame), int(cage))) {
            std::string pushed = powerOnComplete(sim, *b);
            if (pushed.compare(0, 2, "ok") != 0) return pushed;
        }
    return "ok seq=" + std::to_string(seq);
}

}  // namespace palsim
