// Service-processor commands (major 0x40, minor 0x57): [0x80, node, pad,
// pad, status, command, resource, opcode, data from 8]. A reply repeats
// the first 8 bytes with the status in byte 4; numbers are big-endian.
#include <algorithm>

#include "SimInternal.h"

namespace palsim {

namespace {

void putText(std::vector<uint8_t>& r, const std::string& text)
{
    r.insert(r.end(), text.begin(), text.end());
    r.push_back(0);
}

uint32_t consoleOf(const Request& rq) { return rq.consoleIp ? rq.consoleIp : rq.hdr.ip; }

bool ok(PalSim&, const Request& rq, Packet& reply)
{
    reply.payload = cspHead(rq);
    return true;
}

bool frameNumber(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(10, 0);
    wire::put16be(&r[8], uint16_t(rq.cec->frame));
    return true;
}

// Machine type-model at byte 8 (zero-terminated, at most 8 characters),
// serial number at byte 17.
bool mtms(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(17, 0);
    std::copy(rq.cec->mtms.begin(), rq.cec->mtms.end(), r.begin() + 8);
    putText(r, rq.cec->serial);
    if (r.size() < 24) r.resize(24, 0);
    return true;
}

bool locationCode(PalSim&, const Request& rq, Packet& reply)
{
    putText(reply.payload = cspHead(rq), rq.cec->locCode);
    return true;
}

bool codeLevel(PalSim&, const Request& rq, Packet& reply)
{
    putText(reply.payload = cspHead(rq), rq.csp->codeLevel);
    return true;
}

bool eventNoteGet(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(16, 0);
    wire::put32be(&r[8], rq.cspState->eventNote);
    wire::put32be(&r[12], rq.cspState->eventMask);
    return true;
}

bool eventNoteSet(PalSim&, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 16) return false;
    rq.cspState->eventNote = wire::get32be(&rq.payload[8]);
    rq.cspState->eventMask = wire::get32be(&rq.payload[12]);
    reply.payload = cspHead(rq);
    return true;
}

// Each console registers for the service processor's events on its own; a
// note of 0 takes the registration away.
bool tkrGetEvent(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(16, 0);
    auto it = rq.cspState->tkrEvents.find(consoleOf(rq));
    wire::put32be(&r[8], it == rq.cspState->tkrEvents.end() ? 0 : it->second);
    return true;
}

bool tkrSetEvent(PalSim&, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 16) return false;
    uint32_t note = wire::get32be(&rq.payload[8]);
    if (note)
        rq.cspState->tkrEvents[consoleOf(rq)] = note;
    else
        rq.cspState->tkrEvents.erase(consoleOf(rq));
    reply.payload = cspHead(rq);
    return true;
}

// Poll frequency 8-9, time-out 10, connect status 11, console name at 12.
bool pollFreq(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = cspHead(rq);
    r.resize(12, 0);
    wire::put16be(&r[8], 60);
    r[10] = 10;
    r[11] = 1;
    std::string name = ipText(consoleOf(rq));
    for (const auto& c : sim.fabric().consoles)
        if (c.ip == consoleOf(rq)) name = c.name;
    putText(r, name);
    return true;
}

bool iplDelay(PalSim&, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 9) return false;
    rq.cspState->iplDelay = rq.payload[8];
    reply.payload = cspHead(rq);
    return true;
}

}  // namespace

void installCspHandlers(PalSim& sim)
{
    sim.onCsp(1, 9, 2, frameNumber);
    sim.onCsp(2, 9, 2, ok);          // SetFrameNumber: accepted, the fabric keeps its number
    sim.onCsp(1, 1, 3, mtms);
    sim.onCsp(1, 1, 4, locationCode);
    sim.onCsp(1, 1, 2, codeLevel);
    sim.onCsp(1, 1, 0x16, eventNoteGet);
    sim.onCsp(2, 1, 0x16, eventNoteSet);
    sim.onCsp(1, 1, 0x46, tkrGetEvent);
    sim.onCsp(6, 1, 0x46, tkrSetEvent);
    sim.onCsp(1, 1, 0x23, pollFreq);
    sim.onCsp(6, 1, 0x47, iplDelay);
    sim.onCsp(6, 1, 0x17, ok);       // acknowledgement of an event
}

}  // namespace palsim
