// DCA commands: BPA command 0x71 carrying the DCA envelope
// [0x71, 0, cage, srcid, seq, major, minor, ring, chipmask, wordcnt,
// regcnt, status x4, data from 15]. Each reply is laid out by dcaEcho, so
// reply byte k stands for request byte k + 1; numbers are big-endian except
// inside the scratch record, which is carried as bytes.
#include <algorithm>
#include <cstring>

#include "FabricChanges.h"
#include "SimInternal.h"
#include "SwitchModel.h"

namespace palsim {

namespace {

constexpr size_t REQ_DATA = 15;           // request offset of the data
constexpr int MAX_DATA_WORDS = 58;        // 116 data bytes in a reply

std::vector<int> selectedChips(uint8_t mask)
{
    std::vector<int> chips;
    for (int c = 0; c < 8; ++c)
        if (mask & (1 << c)) chips.push_back(c);
    return chips;
}

// The chip mask names chips of this board only.
bool chipsValid(const SwitchBoard& b, const std::vector<int>& chips)
{
    for (int c : chips)
        if (c >= b.chips) return false;
    return true;
}

bool echo(PalSim&, const Request& rq, Packet& reply)
{
    reply.payload = dcaEcho(rq);
    return true;
}

bool powerStatus(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(36, 0);
    r[8] = 11;                 // data words
    r[14] = switchmodel::powerStatus(sim.state(), *rq.board);   // 0x91: powered, sequence done
    r[15] = switchmodel::porProgress(sim.state(), *rq.board);   // 0x80: power-on reset complete
    wire::put16be(&r[32], uint16_t(rq.board->level));   // interface level
    wire::put16be(&r[34], uint16_t(rq.board->level));   // current interface level
    return true;
}

bool riserInventory(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(DCA_DATA + 16, 0);
    r[8] = 8;
    // The slots as they are now: `riser` commands change them at run time.
    auto ids = fabricchanges::riserBytes(sim.state(), *rq.board);
    std::copy(ids.begin(), ids.end(), r.begin() + DCA_DATA);
    return true;
}

// Per slot a 6-byte record from reply byte 24: two bytes, then reg1 and reg2.
bool riserI2c(PalSim& sim, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(120, 0);
    r[8] = uint8_t((120 - DCA_DATA) / 2);
    for (int i = 0; i < RISER_SLOTS; ++i) {
        uint16_t reg1, reg2;
        switchmodel::riserI2c(sim.fabric(), *rq.board, i, reg1, reg2);
        wire::put16be(&r[26 + 6 * size_t(i)], reg1);
        wire::put16be(&r[28 + 6 * size_t(i)], reg2);
    }
    return true;
}

// Ring 0 is the board's own BIST (eight words), rings 1-16 a riser's (two
// words, every word the riser's signature).
bool riserBist(PalSim&, const Request& rq, Packet& reply)
{
    int ring = rq.payload[7];
    if (ring > RISER_SLOTS) return false;
    auto& r = reply.payload = dcaEcho(rq);
    int words = ring == 0 ? 8 : 2;
    uint32_t sig = ring == 0 ? RISER_BIST_GOOD : switchmodel::riserBist(*rq.board, ring - 1);
    r.resize(DCA_DATA + 4 * size_t(words), 0);
    r[8] = uint8_t(2 * words);
    for (int i = 0; i < words; ++i) wire::put32be(&r[DCA_DATA + 4 * size_t(i)], sig);
    return true;
}

// Read: n addresses, then for register i the value of the k-th selected
// chip at data offset 2n + 4(i*c + k).
bool jtagRead(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto& p = rq.payload;
    auto chips = selectedChips(p[8]);
    size_t n = p[10], c = chips.size();
    if (p.size() < REQ_DATA + 2 * n || n + 2 * n * c > size_t(MAX_DATA_WORDS) || !chipsValid(*rq.board, chips))
        return false;
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(DCA_DATA + 2 * n + 4 * n * c, 0);
    r[7] = p[8];
    r[8] = uint8_t(n + 2 * n * c);
    r[9] = uint8_t(n);
    for (size_t i = 0; i < n; ++i) {
        uint16_t addr = wire::get16be(&p[REQ_DATA + 2 * i]);
        wire::put16be(&r[DCA_DATA + 2 * i], addr);
        for (size_t k = 0; k < c; ++k) {
            uint32_t v = switchmodel::read(sim.state(), *rq.board, chips[k], addr);
            wire::put32be(&r[DCA_DATA + 2 * n + 4 * (i * c + k)], v);
        }
    }
    return true;
}

// Write: n addresses, then n values, the same for every selected chip.
bool jtagWrite(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto& p = rq.payload;
    auto chips = selectedChips(p[8]);
    size_t n = p[10];
    if (p.size() < REQ_DATA + 6 * n || !chipsValid(*rq.board, chips)) return false;
    for (size_t i = 0; i < n; ++i) {
        uint16_t addr = wire::get16be(&p[REQ_DATA + 2 * i]);
        uint32_t v = wire::get32be(&p[REQ_DATA + 2 * n + 4 * i]);
        for (int chip : chips) switchmodel::write(sim.state(), *rq.board, chip, addr, v);
    }
    reply.payload = dcaEcho(rq);
    return true;
}

// Multi: one address, one value per selected chip in ascending order.
bool jtagMulti(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto& p = rq.payload;
    auto chips = selectedChips(p[8]);
    if (p.size() < REQ_DATA + 2 + 4 * chips.size() || !chipsValid(*rq.board, chips)) return false;
    uint16_t addr = wire::get16be(&p[REQ_DATA]);
    for (size_t k = 0; k < chips.size(); ++k)
        switchmodel::write(sim.state(), *rq.board, chips[k], addr, wire::get32be(&p[REQ_DATA + 2 + 4 * k]));
    reply.payload = dcaEcho(rq);
    return true;
}

// Mask: one address, then per selected chip {value, mask}; the register
// takes the value's bits under the mask, and the reply adds the read-back
// value of each chip after the request's entries.
bool jtagMask(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto& p = rq.payload;
    auto chips = selectedChips(p[8]);
    size_t c = chips.size();
    if (p.size() < REQ_DATA + 2 + 8 * c || !chipsValid(*rq.board, chips)) return false;
    uint16_t addr = wire::get16be(&p[REQ_DATA]);
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(DCA_DATA + 2 + 8 * c);
    for (size_t k = 0; k < c; ++k) {
        uint32_t value = wire::get32be(&p[REQ_DATA + 2 + 8 * k]);
        uint32_t mask = wire::get32be(&p[REQ_DATA + 6 + 8 * k]);
        uint32_t now = (switchmodel::read(sim.state(), *rq.board, chips[k], addr) & ~mask) | (value & mask);
        switchmodel::write(sim.state(), *rq.board, chips[k], addr, now);
        r.resize(r.size() + 4);
        wire::put32be(&r[r.size() - 4], now);
    }
    return true;
}

bool readFsm(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(DCA_DATA + SCRATCH_SIZE);
    r[8] = uint8_t(SCRATCH_SIZE / 2);
    std::copy(rq.boardState->scratch.begin(), rq.boardState->scratch.end(), r.begin() + DCA_DATA);
    return true;
}

// One record per board, whoever writes it: the consoles vote through it.
bool writeFsm(PalSim&, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < REQ_DATA + SCRATCH_SIZE) return false;
    std::copy(rq.payload.begin() + REQ_DATA, rq.payload.begin() + long(REQ_DATA + SCRATCH_SIZE),
              rq.boardState->scratch.begin());
    reply.payload = dcaEcho(rq);
    reply.payload.resize(DCA_DATA + SCRATCH_SIZE);
    return true;
}

bool attnSet(PalSim&, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 17) return false;
    rq.boardState->attnState = rq.payload[16];
    reply.payload = dcaEcho(rq);
    return true;
}

bool attnGet(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(DCA_DATA + 2, 0);
    r[8] = 1;
    r[DCA_DATA] = 0;
    r[DCA_DATA + 1] = rq.boardState->attnState;
    return true;
}

// The LED location codes of the board, zero-terminated, padded to a word.
bool ledList(PalSim&, const Request& rq, Packet& reply)
{
    auto& r = reply.payload = dcaEcho(rq);
    r.resize(DCA_DATA);
    r.insert(r.end(), rq.board->ledCode.begin(), rq.board->ledCode.end());
    r.push_back(0);
    if ((r.size() - DCA_DATA) % 2) r.push_back(0);
    r[8] = uint8_t((r.size() - DCA_DATA) / 2);
    return true;
}

// [.. 0, state, location code, 0]: the text starts at request byte 17.
std::string ledCode(const Request& rq)
{
    const auto& p = rq.payload;
    std::string code;
    for (size_t i = 17; i < p.size() && p[i] != 0; ++i) code.push_back(char(p[i]));
    return code;
}

bool ledSet(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 18) return false;
    rq.boardState->leds[ledCode(rq)] = rq.payload[16];
    sim.log("LED " + ledCode(rq) + " of frame " + std::to_string(rq.board->frame) + " cage " +
            std::to_string(rq.board->cage) + " set to " + std::to_string(rq.payload[16]));
    reply.payload = dcaEcho(rq);
    return true;
}

bool ledGet(PalSim&, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 18) return false;
    auto it = rq.boardState->leds.find(ledCode(rq));
    reply.payload = dcaEcho(rq);
    reply.payload[DCA_DATA + 1] = it == rq.boardState->leds.end() ? 0 : it->second;
    return true;
}

}  // namespace

void installDcaHandlers(PalSim& sim)
{
    sim.onDca(2, 0x53, powerStatus);
    sim.onDca(2, 0x69, riserInventory);
    sim.onDca(0x49, 0x41, riserI2c);
    sim.onDca(2, 0x42, riserBist);
    sim.onDca(2, 0x72, jtagRead);
    sim.onDca(2, 0x77, jtagWrite);
    sim.onDca(2, 0x57, jtagMulti);
    sim.onDca(2, 0x78, jtagMask);
    sim.onDca(2, 0x41, echo);       // event acknowledgement
    sim.onDca(2, 0x54, echo);       // reset
    sim.onDca(2, 0x6D, readFsm);
    sim.onDca(2, 0x4D, writeFsm);
    sim.onDca(6, 1, echo);          // attention support
    sim.onDca(6, 2, echo);          // attention list
    sim.onDca(6, 3, attnSet);
    sim.onDca(6, 4, attnGet);
    sim.onDca(6, 5, echo);          // LED support
    sim.onDca(6, 6, ledList);
    sim.onDca(6, 7, ledSet);
    sim.onDca(6, 8, ledGet);
}

}  // namespace palsim
