// The hardware server's own messages: vport lists, the console list and
// the registration.
#include "SimInternal.h"

namespace palsim {

namespace {

std::vector<uint8_t> words(const std::vector<uint32_t>& v)
{
    std::vector<uint8_t> out(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) wire::put32le(out.data() + 4 * i, v[i]);
    return out;
}

bool bpaList(PalSim& sim, const Request&, Packet& reply)
{
    std::vector<uint32_t> v;
    for (const auto& b : sim.fabric().bpas)
        if (sim.state().vportUp(b.vport)) v.push_back(b.vport);
    reply.payload = words(v);
    return true;
}

bool cspList(PalSim& sim, const Request&, Packet& reply)
{
    std::vector<uint32_t> v;
    for (const auto& c : sim.fabric().csps)
        if (sim.state().vportUp(c.vport)) v.push_back(c.vport);
    reply.payload = words(v);
    return true;
}

bool consoleList(PalSim& sim, const Request&, Packet& reply)
{
    reply.payload = words(sim.knownConsoles());
    return true;
}

// A registration carries the console's own list entry (address and start
// time) in its first 12 bytes; the mask that follows is kept but does not
// change what palsim sends.
bool registration(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < HsRegisterItem::SIZE) return false;
    HsRegisterItem self = HsRegisterItem::decode(rq.payload.data());
    uint32_t mask = rq.payload.size() >= HsRegistration::SIZE ? HsRegistration::decode(rq.payload.data()).mask : 0;
    sim.log("console " + ipText(self.ip) + " registered on connection " + std::to_string(rq.conn));
    reply.payload = encodeRegList(sim.registerConsole(rq.conn, self, mask));
    return true;
}

}  // namespace

void installHsHandlers(PalSim& sim)
{
    sim.onHs(HS_QUERY, QUERY_BPAS_REQUEST, bpaList);
    sim.onHs(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, bpaList);
    sim.onHs(HS_QUERY, QUERY_CSPS_REQUEST, cspList);
    sim.onHs(HS_QUERY, QUERY_GLOBAL_CSPS_REQUEST, cspList);
    sim.onHs(HS_QUERY, QUERY_KAVUS_REQUEST, consoleList);
    sim.onHs(HS_REGISTER, REG_MASK_REQUEST, registration);
    sim.onHs(HS_REGISTER, REG_EL_REQUEST, registration);
    sim.onHs(HS_REGISTER, REG_TKR_REQUEST, registration);
}

}  // namespace palsim
