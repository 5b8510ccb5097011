// A good reply for every service-processor command the daemon's test
// scripts can send and no model of palsim answers yet: the request echoed
// with status 0, padded with zero data. The models of adapters, tables and
// the rest replace these handlers key by key as they come (a later handler
// for a key replaces this one).
#include <algorithm>

#include "SimInternal.h"

namespace palsim {

namespace {

constexpr size_t GENERIC_DATA = 64;       // zero bytes a generic reply carries at least
constexpr size_t TABLE_HEAD = 20;         // file id, offset and count ahead of table data
constexpr size_t TABLE_MAX = 1388;        // table bytes one reply can carry
constexpr size_t SCOM_HEAD = 12;          // count and pad ahead of the SCOM records
constexpr size_t SCOM_RECORD = 32;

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

// Read of table entries: the request's file id, offset and count, then
// count zero bytes.
bool tableRead(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = echo(rq, TABLE_HEAD);
    r.resize(TABLE_HEAD);
    size_t count = std::min<size_t>(wire::get32be(&r[16]), TABLE_MAX);
    wire::put32be(&r[16], uint32_t(count));
    r.resize(TABLE_HEAD + count, 0);
    return true;
}

// Write, open, close and size of a table: the request's head and file id.
bool tableEcho(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = echo(rq, TABLE_HEAD);
    r.resize(TABLE_HEAD);
    return true;
}

// The adapter's error file list: none.
bool smaErrors(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = echo(rq, SCOM_HEAD);
    r.resize(SCOM_HEAD);
    r[9] = 0;
    return true;
}

// SCOM access: the request's records, then the same records as executed
// (a read gives 0).
bool scom(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = echo(rq, SCOM_HEAD);
    size_t c = wire::get16be(&r[8]);
    c = std::min(c, (rq.payload.size() - std::min(rq.payload.size(), SCOM_HEAD)) / SCOM_RECORD);
    // Both copies of the records must fit one packet.
    c = std::min(c, (HS_MAX_PAYLOAD - SCOM_HEAD) / (2 * SCOM_RECORD));
    wire::put16be(&r[8], uint16_t(c));
    r.resize(SCOM_HEAD + SCOM_RECORD * c);
    for (size_t i = 0; i < c; ++i) {
        std::vector<uint8_t> rec(r.begin() + long(SCOM_HEAD + SCOM_RECORD * i),
                                 r.begin() + long(SCOM_HEAD + SCOM_RECORD * (i + 1)));
        if (rec[1] == 0) std::fill(rec.begin() + 16, rec.begin() + 24, 0);
        r.insert(r.end(), rec.begin(), rec.end());
    }
    return true;
}

}  // namespace

void installGenericReplies(PalSim& sim)
{
    // {command, resource, opcode}: adapter and CEC queries and actions.
    const uint8_t plain[][3] = {
        {1, 7, 0x28}, {1, 7, 0x24}, {6, 7, 0x16}, {1, 1, 0x1A}, {1, 1, 0x40}, {2, 7, 0x25},
        {6, 7, 0x1A}, {1, 7, 0x1A}, {1, 1, 0x17}, {1, 7, 0x51}, {1, 7, 0x52},
    };
    for (const auto& k : plain) sim.onCsp(k[0], k[1], k[2], generic);
    sim.onCsp(1, 8, 0x19, tableRead);
    for (uint8_t op : {0x1B, 0x1C, 0x1D}) sim.onCsp(1, 8, op, tableEcho);
    for (uint8_t op : {0x19, 0x1B}) sim.onCsp(6, 8, op, tableEcho);
    sim.onCsp(1, 8, 0x28, smaErrors);
    sim.onCsp(1, 1, 0x28, scom);
}

}  // namespace palsim
