// The DCA commands of the engineering tool inside BPA command 0x71 that
// the daemon does not use: JTAG ids, interface level, the engineering
// majors 0x45 (asynch generators, status packets), I2C 0x49, lamp test
// 0x22 and the LED "all" command. Replies are laid out by dcaEcho.
#include "SimInternal.h"

namespace palsim {

namespace {

// Known switch-chip JTAG id (its scan ring is 150823 bits).
constexpr uint32_t CHIP_JTAG_ID = 0x21FA9049;
constexpr uint32_t RISER_JTAG_ID = 0x0123A049;

void dataWords(std::vector<uint8_t>& r, size_t words)
{
    r.resize(DCA_DATA + 2 * words, 0);
    r[8] = uint8_t(words);
}

bool jtagIds(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    int ring = rq.payload[7];
    if (ring == 0) {
        dataWords(r, 16);
        r[9] = 8;
        for (int k = 0; k < 8; ++k)
            wire::put32be(&r[DCA_DATA + 4 * size_t(k)], k < rq.board->chips ? CHIP_JTAG_ID : 0);
        return true;
    }
    if (ring > 16) return false;
    auto ids = sim.fabric().riserBytes(*rq.board);
    dataWords(r, 4);
    r[9] = 2;
    wire::put32be(&r[DCA_DATA], ids[size_t(ring - 1)]);
    wire::put32be(&r[DCA_DATA + 4], (ids[size_t(ring - 1)] & 0x80) ? RISER_JTAG_ID : 0);
    return true;
}

bool interfaceLevel(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    dataWords(r, 3);
    wire::put16be(&r[DCA_DATA], 2);
    wire::put16be(&r[DCA_DATA + 2], 2);
    wire::put16be(&r[DCA_DATA + 4], 0x0105);
    return true;
}

bool ok(PalSim&, const Request& rq, Packet& reply)
{
    reply.payload = dcaEcho(rq);
    dataWords(reply.payload, 0);
    return true;
}

// Engineering status packet, version 4 (54 bytes).
bool engStatus(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    dataWords(r, 27);
    uint8_t* d = &r[DCA_DATA];
    d[0] = 4;
    wire::put16le(d + 18, 0x000F);   // risers plugged
    wire::put16le(d + 28, 1475);     // 1.8 V rails A and B
    wire::put16le(d + 30, 1476);
    wire::put16le(d + 36, 2705);     // 3.3 V rails A and B
    wire::put16le(d + 38, 2704);
    d[44] = uint8_t(rq.board->cage);
    wire::put16be(d + 46, uint16_t(rq.board->frame));
    wire::put16le(d + 48, 0x0104);   // code version
    wire::put32be(d + 50, 1000000);  // ticks of 90 ms
    return true;
}

// Version 2 of the packet (104 bytes, packet version 5).
bool engStatus2(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    dataWords(r, 52);
    uint8_t* d = &r[DCA_DATA];
    d[0] = 5;
    d[2] = uint8_t(rq.board->cage);
    wire::put16be(d + 4, uint16_t(rq.board->frame));
    return true;
}

bool i2cSwitch(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    dataWords(r, 5);
    return true;
}

bool i2cRead(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    size_t n = rq.payload[9];
    if (n > 100) return false;
    dataWords(r, (n + 1) / 2);
    r[9] = uint8_t(n);
    for (size_t i = 0; i < n; ++i) r[DCA_DATA + i] = uint8_t(0x10 + i);
    return true;
}

bool i2cIndex(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    dataWords(r, 1);
    r[DCA_DATA] = 0xBE;
    r[DCA_DATA + 1] = 0xEF;
    return true;
}

}  // namespace

void installScanHandlers(PalSim& sim)
{
    sim.onDca(2, 0x49, jtagIds);
    sim.onDca(2, 0x76, interfaceLevel);
    for (uint8_t m : {0x41, 0x55, 0x4D, 0x50, 0x52, 0x4C, 0x43}) sim.onDca(0x45, m, ok);
    sim.onDca(0x45, 0x53, engStatus);
    sim.onDca(0x45, 0x73, engStatus2);
    sim.onDca(0x49, 0x53, i2cSwitch);
    sim.onDca(0x49, 0x72, i2cRead);
    sim.onDca(0x49, 0x77, ok);
    sim.onDca(0x49, 0x64, i2cIndex);
    sim.onDca(0x49, 0x44, ok);
    sim.onDca(0x22, 0x00, ok);
    sim.onDca(6, 0x80, ok);
}

}  // namespace palsim
