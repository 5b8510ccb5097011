// The consoles as other consoles see them through the hardware server: the
// BPAs each console reaches and its own type-model and serial (queries 0x2C
// and 0x2F; the console list itself is HsFamily's).
#include "SimInternal.h"

namespace palsim {

namespace {

constexpr uint8_t QUERY_REMOTE_BPAS_REQUEST = 0x2C;
constexpr uint8_t QUERY_KAVU_MTMS_REQUEST = 0x2F;

// The console a query names by its 4 address bytes, as the console list
// gave them; null for an address the file does not describe.
const Console* namedConsole(PalSim& sim, const Request& rq)
{
    if (rq.payload.size() < 4) return nullptr;
    uint32_t ip = wire::get32le(rq.payload.data());
    for (const Console& c : sim.fabric().consoles)
        if (c.ip == ip) return &c;
    return nullptr;
}

bool knownAddress(PalSim& sim, const Request& rq)
{
    if (rq.payload.size() < 4) return false;
    uint32_t ip = wire::get32le(rq.payload.data());
    for (uint32_t k : sim.knownConsoles())
        if (k == ip) return true;
    return false;
}

bool remoteBpas(PalSim& sim, const Request& rq, Packet& reply)
{
    if (!knownAddress(sim, rq)) return false;
    const Console* c = namedConsole(sim, rq);
    std::vector<uint32_t> v;
    if (c && c->bpas)
        v = *c->bpas;
    else
        for (const Bpa& b : sim.fabric().bpas) v.push_back(b.vport);
    reply.payload.assign(v.size() * 4, 0);
    for (size_t i = 0; i < v.size(); ++i) wire::put32le(reply.payload.data() + 4 * i, v[i]);
    return true;
}

// 15 bytes: type 4, model 3, one unused byte, serial 7.
bool kavuMtms(PalSim& sim, const Request& rq, Packet& reply)
{
    const Console* c = namedConsole(sim, rq);
    if (!c) return false;
    reply.payload.assign(15, 0);
    std::copy_n(c->mtms.begin(), 4, reply.payload.begin());
    std::copy_n(c->mtms.begin() + 5, 3, reply.payload.begin() + 4);
    std::copy_n(c->serial.begin(), std::min<size_t>(7, c->serial.size()), reply.payload.begin() + 8);
    return true;
}

}  // namespace

void installConsoleHandlers(PalSim& sim)
{
    sim.onHs(HS_QUERY, QUERY_REMOTE_BPAS_REQUEST, remoteBpas);
    sim.onHs(HS_QUERY, QUERY_KAVU_MTMS_REQUEST, kavuMtms);
}

}  // namespace palsim
