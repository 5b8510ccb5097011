// A good reply for every service-processor command the daemon's test
// scripts can send and no model of palsim answers yet: the request echoed
// with status 0, padded with zero data. The models of adapters, tables and
// the rest replace these handlers key by key as they come (a later handler
// for a key replaces this one).
#include "CecModel.h"
#include "SimInternal.h"

namespace palsim {

namespace {

constexpr size_t GENERIC_DATA = 64;       // zero bytes a generic reply carries at least

// The request echoed, status 0, at least `least` bytes.
std::vector<uint8_t> echo(const Request& rq, size_t least)
{
    std::vector<uint8_t> r = rq.payload;
    if (r.size() < CSP_HEAD) r.resize(CSP_HEAD, 0);
    r[4] = CSP_OK;
    if (r.size() < least) r.resize(least, 0);
    return r;
}

bool generic(PalSim&, const Request& rq, Packet& reply)
{
    reply.payload = echo(rq, CSP_HEAD + GENERIC_DATA);
    return true;
}

// The adapter's error file list (CecErrors.cpp).
bool smaErrors(PalSim& sim, const Request& rq, Packet& reply) { return cecerrors::fileList(sim, rq, reply); }

}  // namespace

void installGenericReplies(PalSim& sim)
{
    // {command, resource, opcode}: adapter and CEC queries and actions.
    const uint8_t plain[][3] = {
        {1, 7, 0x28}, {6, 7, 0x16}, {1, 1, 0x1A}, {1, 1, 0x40}, {2, 7, 0x25},
        {6, 7, 0x1A}, {1, 7, 0x1A}, {1, 1, 0x17},
    };
    for (const auto& k : plain) sim.onCsp(k[0], k[1], k[2], generic);
    sim.onCsp(1, 8, 0x28, smaErrors);
}

}  // namespace palsim
