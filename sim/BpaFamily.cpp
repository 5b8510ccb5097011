// BPA commands (major 0x80, minor 0x54, BPA command byte first). Numbers
// inside the payload are big-endian; a reply is [status, sequence, data].
#include "FrameBpc.h"
#include "SimInternal.h"

namespace palsim {

namespace {

constexpr uint8_t BPC_FRU = 0x80;      // the power controller's FRU id
constexpr uint8_t BPC_UID = 0xFF;      // ... asked for at this uid
constexpr uint8_t SWITCH_FRU_TYPE = 0x46;

bool ok(PalSim&, const Request&, Packet& reply)
{
    reply.payload = {BPA_OK, 0};
    return true;
}

bool getFrame(PalSim&, const Request& rq, Packet& reply)
{
    reply.payload = {BPA_OK, 0, 0, 0};
    wire::put16be(reply.payload.data() + 2, uint16_t(rq.bpa->frame));
    return true;
}

// One line per cage: [1 + n, cage, n FRU ids]; a switch board's DCA first,
// then the FRUs the fabric file adds for that cage.
bool availableFrus(PalSim& sim, const Request& rq, Packet& reply)
{
    const Fabric& f = sim.fabric();
    int frame = rq.bpa->frame;
    std::vector<std::pair<int, std::vector<uint8_t>>> lines;
    auto add = [&](int cage, uint8_t id) {
        for (auto& l : lines)
            if (l.first == cage) {
                l.second.push_back(id);
                return;
            }
        lines.push_back({cage, {id}});
    };
    for (const auto& s : f.switches)
        if (s.frame == frame) add(s.cage, s.dcaFru);
    for (const auto& r : f.frus)
        if (r.frame == frame) add(r.cage, r.id);
    reply.payload = {BPA_OK, 0};
    for (const auto& [cage, ids] : lines) {
        // a line length byte counts the cage and at most 254 ids
        size_t n = std::min<size_t>(ids.size(), 254);
        reply.payload.push_back(uint8_t(n + 1));
        reply.payload.push_back(uint8_t(cage));
        reply.payload.insert(reply.payload.end(), ids.begin(), ids.begin() + long(n));
    }
    return true;
}

// [0xA2, 0, uid, fruid, 3] -> code level in bytes 2-5, FRU type in byte 7.
bool fruInfo(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 4) return false;
    const Fabric& f = sim.fabric();
    int frame = rq.bpa->frame;
    uint8_t uid = rq.payload[2], fru = rq.payload[3];
    auto answer = [&](uint32_t code, uint8_t type) {
        reply.payload = {BPA_OK, 0, 0, 0, 0, 0, 0, type};
        wire::put32be(reply.payload.data() + 2, code);
        return true;
    };
    if (uid == BPC_UID && fru == BPC_FRU) return answer(rq.bpa->code, BPC_FRU);
    bool cageKnown = false;
    if (const SwitchBoard* s = f.switchAt(frame, uid)) {
        cageKnown = true;
        if (fru == s->dcaFru) return answer(s->code, SWITCH_FRU_TYPE);
    }
    for (const auto& r : f.frus)
        if (r.frame == frame && r.cage == uid) {
            cageKnown = true;
            if (r.id == fru) return answer(r.code, r.type);
        }
    reply.payload = {cageKnown ? BPA_FRU_NOT_PRESENT : BPA_CAGE_NOT_PRESENT, 0};
    return true;
}

}  // namespace

void installBpaHandlers(PalSim& sim)
{
    sim.onBpa(0x64, getFrame);
    sim.onBpa(0x63, ok);           // SetFrame: accepted, the fabric keeps its number
    sim.onBpa(0x33, availableFrus);
    sim.onBpa(0xA2, fruInfo);
    for (uint8_t cmd : {0x27, 0x84, 0x85, 0x35, 0x1A, 0x1B, 0x26}) sim.onBpa(cmd, ok);
}

}  // namespace palsim
