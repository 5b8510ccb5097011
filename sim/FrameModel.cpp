/*
 * Simulates the FRUs behind a frame side: their register memory, two microcode level banks and the
 * control bits that clear after a delay. The two parse functions collect descriptions in the
 * fabric, and frameModel builds the model from them on first use. From then on handle picks the
 * side by vport and answers each command, passing register access to reg and DSP loading to dsp.
 * No thread or timer runs: setBits notes when an action is due, and tick carries it out when a
 * command or query next looks at the FRU. Code that reads levels, control bits or copy state must
 * therefore call tick first.
 */
#include "FrameModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "HwWire.h"
#include "SimState.h"

namespace palsim {

namespace {

constexpr uint8_t ST_OK = 0x00;
constexpr uint8_t ST_FRU_NOT_PRESENT = 0x22;
constexpr uint8_t ST_ERROR_IN_COMMAND = 0x4a;
constexpr uint8_t ST_MODE = 0x53;
constexpr uint8_t ST_RESET_ACK = 0xc4;
// This id gets special treatment: port 0 leads to it, its levels read big-endian, and programming
// it arms the reset acknowledgement that command 0xc1 reports.
constexpr uint8_t BPC_ID = 0x80;

// The steady clock does not jump when the wall clock is set, so deadlines stay in order.
long steadyMs()
{
    using namespace std::chrono;
    return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A bare reply is two bytes, the status and a zero; answer() puts its data after the same two
// bytes.
std::vector<uint8_t> status(uint8_t st) { return {st, 0}; }

// Data {0x12} becomes 00 00 12. Empty data gives the same two bytes as status(ST_OK).
std::vector<uint8_t> answer(const std::vector<uint8_t>& data)
{
    // Sized first: growing a two-byte vector trips a false bounds warning.
    std::vector<uint8_t> r(2 + data.size());
    r[0] = ST_OK;
    std::copy(data.begin(), data.end(), r.begin() + 2);
    return r;
}

std::vector<uint8_t> be32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    wire::put32be(b.data(), v);
    return b;
}

// The bit of a FRU in the last byte of the 0x93 reply. With 0x98 and 0xc8 both working, that byte
// is 0x01 | 0x04 = 0x05; other ids add nothing.
uint8_t fullFunctionBit(uint8_t id)
{
    switch (id) {
    case 0x98: return 0x01;
    case 0x99: return 0x02;
    case 0xc8: return 0x04;
    case 0xc9: return 0x08;
    default: return 0;
    }
}

}  // namespace

// Times in here are on the nowMs() scale, and -1 means no time is set. The levels live in `bank`,
// not in `mem`, so read() has to map the level addresses onto the banks.
struct FrameModel::FruState {
    FrameFruDesc d;
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    std::map<uint32_t, uint8_t> high;   // addresses above 16 bits
    uint32_t bank[2] = {0, 0};
    // Index of the running bank; `active ^ 1` is the other one, so the value must stay 0 or 1.
    int active = 0;
    std::map<uint8_t, long> clearAt;    // control bit -> when it clears
    long resetAckAt = -1;               // the BPC acknowledges from then on
    // True until a load record has been accepted, since the level is taken from the first record
    // alone. Clearing the ROM-bad status bit sets it again.
    bool dspFirst = true;
    uint32_t dspPending = 0;
    long mdaCopyUntil = -1;
    bool mdaCopying = false;

    // A negative copyDelayMs means no separate copy delay was given, so the general delay applies.
    long copyDelay() const { return d.copyDelayMs >= 0 ? d.copyDelayMs : d.delayMs; }
    // The bank that erase and program change. A single-bank FRU overwrites the level it runs; the
    // others load the inactive bank, so with active 0 the new level lands in bank 1 until a swap.
    int target() const { return d.feprom == FrameFruDesc::Feprom::Single ? active : active ^ 1; }
    // Reads the description for its first byte, so `d` must be filled in before this is called.
    void resetSdes()
    {
        std::fill(mem.begin() + SDES, mem.begin() + SDES + SDES_SIZE, 0);
        mem[SDES] = d.feprom == FrameFruDesc::Feprom::Dsp ? d.dspMax : 1;
    }
    // The sector buffer goes into the FEPROM at the address the tool wrote;
    // the sector at address 0 carries the image's level in its first bytes.
    void program()
    {
        // The address is little-endian here, unlike the one in a register command. Sectors at
        // other addresses leave the banks alone, as just the level of an image is tracked.
        uint32_t addr = wire::get32le(&mem[PRG_ADDR]);
        if (addr == 0) bank[target()] = wire::get16le(&mem[SECTOR_BUFFER]);
    }
    // Addresses above 0xffff live in a sparse map and read 0 until written, which spares
    // allocating a 24-bit space.
    uint8_t read(uint32_t a) const
    {
        if (a > 0xffff) {
            auto it = high.find(a);
            return it == high.end() ? 0 : it->second;
        }
        // Level bytes are computed from the low 16 bits of the banks. For level 0x1234 the BPC
        // reads 12 then 34, other FRUs 34 then 12.
        if (a >= THIS_LEVEL && a < OTHER_LEVEL + 2) {
            uint16_t lv = uint16_t(bank[a < OTHER_LEVEL ? active : active ^ 1]);
            bool hiFirst = d.id == BPC_ID;   // the BPC keeps its levels big-endian
            bool first = ((a - THIS_LEVEL) % 2) == 0;
            return uint8_t(first == hiFirst ? lv >> 8 : lv);
        }
        return mem[a];
    }
};

FrameModel::FrameModel() : startMs(steadyMs()) {}
FrameModel::~FrameModel() = default;

// Time since the model was built plus the offset, so moving the offset forward makes pending
// actions due without waiting.
long FrameModel::nowMs() const { return steadyMs() - startMs + offsetMs; }

// A second description with the same vport replaces the first.
void FrameModel::addSide(const FrameSideDesc& d)
{
    Side s;
    s.d = d;
    sides[d.vport] = s;
}

// Both banks start at the described level, so a swap before any programming shows no change.
void FrameModel::addFru(const FrameFruDesc& d)
{
    auto f = std::make_unique<FruState>();
    f->d = d;
    f->bank[0] = f->bank[1] = d.level;
    f->resetSdes();
    if (d.romBad) f->mem[STAT] |= STAT_ROM_BAD;
    frus.push_back(std::move(f));
}

// A FRU described without a side (0) answers to both sides. When several match, the first one
// added wins.
FrameModel::FruState* FrameModel::findFru(int frame, char side, uint8_t cage, uint8_t id)
{
    for (auto& f : frus)
        if (f->d.frame == frame && (f->d.side == 0 || f->d.side == side) && f->d.cage == cage && f->d.id == id)
            return f.get();
    return nullptr;
}

// Port 0 is the BPC of the side; other ports are unique in a frame, and a
// command sent with cage 0xff may address a FRU of any cage.
FrameModel::FruState* FrameModel::findPort(int frame, char side, uint8_t cage, uint8_t port)
{
    // The cage of the command is ignored here. A FRU left at the default port 0 is thus not
    // reachable by port unless it is the BPC; it can still be found by cage and id.
    if (port == 0) return findFru(frame, side, 0xff, BPC_ID);
    for (auto& f : frus)
        if (f->d.frame == frame && (f->d.side == 0 || f->d.side == side) && f->d.port == port &&
            (cage == 0xff || f->d.cage == cage))
            return f.get();
    return nullptr;
}

// Starts the actions of the given control bits. Callers pass the bits that have just been set; the
// effects come later in tick, except those of copy and SDES reset that show at once.
void FrameModel::setBits(FruState& f, uint8_t bits)
{
    long now = nowMs();
    // Shifting 0x80 left and cutting to eight bits gives 0, which ends the loop after the eighth
    // bit.
    for (uint8_t b = 1; b != 0; b = uint8_t(b << 1)) {
        if (!(bits & b)) continue;
        // Set before the busy check below, so a copy that is described as stuck still reports
        // itself as running.
        if (b == BIT_COPY) f.mem[STAT] |= STAT_COPYING;
        if (b == BIT_RESET_SDES) f.resetSdes();
        // The BPC acknowledges the reset that ends this programming, not an earlier one.
        if ((b == BIT_PGM || b == BIT_ERASE) && f.d.id == BPC_ID) f.resetAckAt = -1;
        // A bit listed as busy gets no deadline, so it stays set and its action does not happen,
        // as on a FRU that hangs. The tool can still clear it by a write.
        if (f.d.busyBits & b) continue;
        f.clearAt[b] = now + (b == BIT_COPY ? f.copyDelay() : f.d.delayMs);
    }
}

// Carries out what has come due since the last look, earliest deadline first. With erase due at
// 1200 and program at 1400, a tick at 2000 must erase first, or the 0xffff of the erase would wipe
// out the level just programmed.
void FrameModel::tick(FruState& f)
{
    long now = nowMs();
    for (;;) {
        auto next = f.clearAt.end();
        for (auto it = f.clearAt.begin(); it != f.clearAt.end(); ++it)
            if (it->second <= now && (next == f.clearAt.end() || it->second < next->second)) next = it;
        if (next == f.clearAt.end()) break;
        // The bit is copied out before the entry is erased, because erasing invalidates the
        // iterator.
        uint8_t b = next->first;
        f.clearAt.erase(next);
        // Clearing the control bit is what shows a polling tool that the action has finished.
        f.mem[CTRL] = uint8_t(f.mem[CTRL] & ~b);
        switch (b) {
        case BIT_INIT: std::fill(f.mem.begin() + SECTOR_BUFFER, f.mem.end(), 0xff); break;
        case BIT_ERASE:
            // A FRU that is not told to program after the erase programs the
            // first sector by itself.
            f.bank[f.target()] = 0xffff;
            // The 0xffff remains if the program address is not 0. At address 0, buffer bytes 34 12
            // make the level 0x1234.
            f.program();
            if (f.d.id == BPC_ID) f.resetAckAt = now;
            break;
        case BIT_PGM:
            f.program();
            if (f.d.id == BPC_ID) f.resetAckAt = now;
            break;
        // A DSP FRU takes the level noted from its load records into the running bank; the others
        // switch banks, which leaves the old level in the inactive one.
        case BIT_SWAP:
            if (f.d.feprom == FrameFruDesc::Feprom::Dsp)
                f.bank[f.active] = f.dspPending;
            else
                f.active ^= 1;
            break;
        case BIT_COPY:
            f.bank[f.active ^ 1] = f.bank[f.active];
            f.mem[STAT] = uint8_t(f.mem[STAT] & ~STAT_COPYING);
            break;
        default: break;
        }
    }
    // The MDA copy has no control bit, so it is finished apart from the loop. A deadline of -1
    // keeps it running for good.
    if (f.mdaCopying && f.mdaCopyUntil >= 0 && now >= f.mdaCopyUntil) {
        f.mdaCopying = false;
        // The source is the FRU whose id is 8 lower in the same cage, for example 0x98 for 0xa0.
        // Both banks take its embedded level; if it is not found they keep theirs.
        if (FruState* dca = findFru(f.d.frame, f.d.side, f.d.cage, uint8_t(f.d.id - 8)))
            f.bank[f.active] = f.bank[f.active ^ 1] = dca->d.embedded;
    }
}

// Register access: byte 2 is the port, byte 3 the operation, bytes 4 and 5 the address with the
// high byte first, byte 6 a count, and data starts at byte 7 or 8 depending on the operation.
std::vector<uint8_t> FrameModel::reg(Side& s, int frame, uint8_t cage, const std::vector<uint8_t>& cmd)
{
    // Seven bytes make everything up to the count readable; operations that use byte 7 check for
    // eight themselves.
    if (cmd.size() < 7) return status(ST_ERROR_IN_COMMAND);
    FruState* f = findPort(frame, s.d.side, cage, cmd[2]);
    if (!f) return status(ST_FRU_NOT_PRESENT);
    if (f->d.refuse) return status(f->d.refuse);
    // Actions that are due must run before the access, or a poll would still see their bits set
    // and a write could cancel work that should be done.
    tick(*f);
    uint8_t sub = cmd[3];
    uint32_t addr = (uint32_t(cmd[4]) << 8) | cmd[5];
    // Writes go byte by byte because a range may cross the control, status or level addresses,
    // which react differently from plain memory.
    auto write = [&](uint32_t a, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i, ++a) {
            if (a > 0xffff) {
                f->high[a] = p[i];
                continue;
            }
            if (a == CTRL) {
                uint8_t old = f->mem[CTRL];
                f->mem[CTRL] = p[i];
                // Taking a bit away before its deadline cancels the action.
                for (uint8_t b = 1; b != 0; b = uint8_t(b << 1))
                    if ((old & b) && !(p[i] & b)) f->clearAt.erase(b);
                // Just the bits that go from 0 to 1 start something: 0x01 overwritten by 0x03
                // starts 0x02 alone. Writing a pending bit again does not extend its delay.
                setBits(*f, uint8_t(p[i] & ~old));
            } else if (a == STAT) {
                // The copying bit belongs to the model and survives the write; the tool can change
                // the ROM-bad bit, and the rombad fault puts that one back.
                uint8_t v = uint8_t((f->mem[STAT] & STAT_COPYING) | (p[i] & STAT_ROM_BAD));
                if (f->d.romBad) v |= STAT_ROM_BAD;
                // Clearing the ROM-bad bit starts a DSP load afresh.
                if (!(v & STAT_ROM_BAD)) f->dspFirst = true;
                // Writes to the level addresses are dropped, since levels change through the banks
                // alone.
                f->mem[STAT] = v;
            } else if (a < THIS_LEVEL || a >= OTHER_LEVEL + 2) {
                f->mem[a] = p[i];
            }
        }
    };
    auto read = [&](uint32_t a, size_t n) {
        std::vector<uint8_t> d;
        for (size_t i = 0; i < n; ++i) d.push_back(f->read(a + uint32_t(i)));
        return answer(d);
    };
    // Fills a range with 0xff, straight into memory without the reactions of write(). The range
    // stops at 0xffff: address 0xfff0 with count 0x20 fills 16 bytes.
    if (sub == 0xff) {
        if (cmd.size() < 8) return status(ST_ERROR_IN_COMMAND);
        size_t count = (size_t(cmd[6]) << 8) | cmd[7];
        for (size_t i = 0; i < count && addr + i <= 0xffff; ++i) f->mem[addr + i] = 0xff;
        return answer({});
    }
    // The low four bits select the operation; 0xff was handled above because it would otherwise
    // count as 0x0f.
    switch (sub & 0x0f) {
    case 1:
    case 5: {
        if (cmd.size() < 8) return status(ST_ERROR_IN_COMMAND);
        // Sets the bits of the mask. Going through write() matters: on the control address, a
        // newly set bit starts its action.
        uint8_t v = uint8_t(f->read(addr) | cmd[7]);
        write(addr, &v, 1);
        return answer({});
    }
    case 2: {
        if (cmd.size() < 8) return status(ST_ERROR_IN_COMMAND);
        // Keeps the bits that are 1 in the mask, so clearing a control bit this way cancels its
        // pending action.
        uint8_t v = uint8_t(f->read(addr) & cmd[7]);
        write(addr, &v, 1);
        return answer({});
    }
    case 3: return read(addr, cmd[6]);
    case 4:
        // A DSP FRU takes a record of length 0 at its program address as the
        // order to swap in what it was sent.
        if (f->d.feprom == FrameFruDesc::Feprom::Dsp && addr == PRG_ADDR && cmd.size() == 11 && cmd[7] == 0) {
            // This record does not write the control address, so the swap is started by hand.
            // Setting the bit as well lets a poll see the swap pending until tick clears it.
            setBits(*f, BIT_SWAP);
            f->mem[CTRL] |= BIT_SWAP;
            return answer({});
        }
        write(addr, cmd.data() + 7, cmd.size() - 7);
        return answer({});
    case 6:
        if (cmd.size() < 8) return status(ST_ERROR_IN_COMMAND);
        // Byte 7 supplies address bits 16 to 23: 0x01 with address 0x2000 reads from 0x12000.
        return read(addr | (uint32_t(cmd[7]) << 16), cmd[6]);
    case 7:
        if (cmd.size() < 8) return status(ST_ERROR_IN_COMMAND);
        write(addr | (uint32_t(cmd[7]) << 16), cmd.data() + 8, cmd.size() - 8);
        return answer({});
    default: return status(ST_ERROR_IN_COMMAND);
    }
}

// Two uses share this command. Five bytes sent to a FRU that is not of the DSP kind control the
// MDA copy by byte 4; anything else is taken as a load record.
std::vector<uint8_t> FrameModel::dsp(Side& s, int frame, uint8_t, const std::vector<uint8_t>& cmd)
{
    if (cmd.size() < 5) return status(ST_ERROR_IN_COMMAND);
    FruState* f = findFru(frame, s.d.side, cmd[2], cmd[3]);
    if (!f) return status(ST_FRU_NOT_PRESENT);
    tick(*f);
    if (cmd.size() == 5 && f->d.feprom != FrameFruDesc::Feprom::Dsp) {
        // The MDA DSP copy from the DCA that carries its code.
        FruState* dca = findFru(frame, s.d.side, cmd[2], uint8_t(cmd[3] - 8));
        switch (cmd[4]) {
        case 0: return answer(be32(dca ? dca->d.embedded : 0));
        case 1:
            f->mdaCopying = true;
            // With copy listed as busy the deadline is -1, so query 2 below goes on answering 1.
            f->mdaCopyUntil = (f->d.busyBits & BIT_COPY) ? -1 : nowMs() + f->copyDelay();
            return answer({});
        case 2: return answer({uint8_t(f->mdaCopying ? 1 : 0)});
        case 3: return answer({0});
        default: return status(ST_ERROR_IN_COMMAND);
        }
    }
    if (f->d.dspRefuse) return status(f->d.dspRefuse);
    // The first record holds the image header, whose level the FRU runs
    // once the swap record came.
    if (f->dspFirst && cmd.size() >= 4 + 7) f->dspPending = wire::get16le(&cmd[4 + 5]);
    // Cleared even when the record was too short to hold a level; later records then leave the
    // pending level as it was.
    f->dspFirst = false;
    return answer({});
}

// Entry point for the commands: byte 0 selects the command and `vport` the side. The frame number
// comes from the caller, and FRUs are looked up by it together with the letter of the side.
std::vector<uint8_t> FrameModel::handle(int frame, uint32_t vport, uint8_t cage, const std::vector<uint8_t>& cmd)
{
    auto it = sides.find(vport);
    if (it == sides.end() || cmd.empty()) return status(ST_ERROR_IN_COMMAND);
    Side& s = it->second;
    const FrameSideDesc& d = s.d;
    // Operands missing from a short command read as 0 instead of running past its end.
    auto idAt = [&](size_t i) { return i < cmd.size() ? cmd[i] : uint8_t(0); };
    switch (cmd[0]) {
    case 0x0a: return status(d.bootMode ? 0x4a : ST_OK);
    case 0x10:
    case 0x11: s.bprOff[idAt(3)] = cmd[0] == 0x10; return answer({});
    case 0x12:
        // A BPC stuck in minlic mode fails the query with 0x53.
        if (cmd.size() == 2)
            return s.d.minlic && s.d.minlicStuck ? status(ST_MODE) : answer({uint8_t(s.d.minlic ? 1 : 0)});
        // A stuck side can still enter minlic mode; just the order to leave it is ignored, yet
        // answered with OK.
        if (idAt(2) != 0 || !s.d.minlicStuck) s.d.minlic = idAt(2) != 0;
        return answer({});
    case 0x31: {
        // The MTMS is FRU 1's VPD in cage 0xff, read from address 0 with a
        // count: [0x31, 0, 0xff, 0x01, addr, count (16-bit)]; no other form.
        if (d.bootMode) return status(ST_MODE);
        if (cmd.size() != 7 || cmd[2] != 0xff || cmd[3] != 0x01 || cmd[4] != 0) return status(ST_ERROR_IN_COMMAND);
        // At most 15 bytes are returned, padded with blanks: a count of 20 gives 15, a count of 4
        // the first four.
        size_t count = std::min<size_t>(15, size_t(cmd[5]) << 8 | cmd[6]);
        std::vector<uint8_t> m(count, ' ');
        std::copy_n(d.mtms.begin(), std::min(count, d.mtms.size()), m.begin());
        return answer(m);
    }
    // Lists the FRUs as one record per cage: length, cage, ids. The length counts the cage byte,
    // so ids 0x80 and 0x81 in cage 0xff give 03 ff 80 81. Cages without a FRU are left out.
    case 0x35: {
        if (d.bootMode) return status(ST_MODE);
        std::vector<uint8_t> data;
        std::vector<int> cages = {0xff};
        for (int c : d.cages) cages.push_back(c);
        for (int c : cages) {
            std::vector<uint8_t> ids;
            for (auto& f : frus)
                if (f->d.frame == frame && (f->d.side == 0 || f->d.side == d.side) && f->d.cage == c)
                    ids.push_back(f->d.id);
            if (ids.empty()) continue;
            data.push_back(uint8_t(ids.size() + 1));
            data.push_back(uint8_t(c));
            data.insert(data.end(), ids.begin(), ids.end());
        }
        return answer(data);
    }
    case 0x64: return answer({uint8_t(frame >> 8), uint8_t(frame)});
    // For port 0 the frame's text is refreshed at 0x100 to 0x10e of the BPC before reg runs, so a
    // read there returns the description and not what was written earlier.
    case 0x78:
        // A BPC in boot mode is asked for the frame MTMS in its own registers.
        if (cmd.size() > 2 && cmd[2] == 0)
            if (FruState* b = findFru(frame, d.side, 0xff, BPC_ID))
                for (size_t i = 0; i < 15; ++i) b->mem[0x100 + i] = uint8_t(i < d.mtms.size() ? d.mtms[i] : ' ');
        return reg(s, frame, cage, cmd);
    case 0x90: return answer({d.status});
    case 0x93: {
        std::vector<uint8_t> data(9, 0);
        for (auto& f : frus) {
            if (f->d.frame != frame || (f->d.side != 0 && f->d.side != d.side) || f->d.cage != idAt(2)) continue;
            // Without the tick, a copy that is already over would still hide the bit of its FRU.
            tick(*f);
            if (f->d.fullFunction && !f->mdaCopying) data[8] |= fullFunctionBit(f->d.id);
        }
        return answer(data);
    }
    case 0x9b: {
        FruState* f = findFru(frame, d.side, idAt(2), idAt(3));
        if (!f) return status(ST_FRU_NOT_PRESENT);
        return status(f->d.notRedundant ? 1 : ST_OK);
    }
    case 0xa2: {
        FruState* f = findFru(frame, d.side, idAt(2), idAt(3));
        if (!f) return status(ST_FRU_NOT_PRESENT);
        tick(*f);
        // The level of the running bank comes first as four bytes. Commands of five bytes or more
        // also get a zero, the type and the port, unless the FRU is described as giving short
        // information.
        std::vector<uint8_t> data = be32(f->bank[f->active]);
        if (cmd.size() >= 5 && !f->d.shortInfo) {
            data.push_back(0);
            data.push_back(f->d.type);
            data.push_back(f->d.port);
        }
        return answer(data);
    }
    case 0xad: return dsp(s, frame, cage, cmd);
    // The tick may finish the programming that arms the acknowledgement, so it comes before the
    // check. The acknowledgement is not used up: later queries repeat it until a new erase or
    // program is started.
    case 0xc1: {
        FruState* f = findFru(frame, d.side, 0xff, BPC_ID);
        if (!f) return status(ST_FRU_NOT_PRESENT);
        tick(*f);
        bool acked = !f->d.noResetAck && f->resetAckAt >= 0 && nowMs() >= f->resetAckAt;
        // A BPC loaded from its boot code restarts in its new microcode.
        if (acked) s.d.bootMode = false;
        return status(acked ? ST_RESET_ACK : ST_OK);
    }
    default: return status(ST_ERROR_IN_COMMAND);
    }
}

namespace {

// Turns a comma list into a mask, so "erase,pgm" gives BIT_ERASE | BIT_PGM and an empty list 0.
// `fail` must not return, because the iterator is used right after it.
uint8_t bitsOf(const FabricLine& l, const std::string& v)
{
    static const std::map<std::string, uint8_t> names = {
        {"stop", BIT_STOP}, {"init", BIT_INIT}, {"resetsdes", BIT_RESET_SDES}, {"erase", BIT_ERASE},
        {"pgm", BIT_PGM},   {"swap", BIT_SWAP}, {"copy", BIT_COPY}};
    uint8_t bits = 0;
    std::istringstream in(v);
    std::string one;
    while (std::getline(in, one, ',')) {
        auto it = names.find(one);
        if (it == names.end()) l.fail("busy takes stop, init, resetsdes, erase, pgm, swap or copy");
        bits |= it->second;
    }
    return bits;
}

}  // namespace

// frameside vport=V side=A|B [mtms=TEXT] [cages=C,...] [boot=0|1] [kind=N] [status=N] [power=N] [minlic=0|1] [minlicstuck=1]
void parseFrameSideLine(Fabric& f, const FabricLine& l)
{
    FrameSideDesc d;
    d.vport = uint32_t(l.num("vport", 0, 0xFFFFFFFFL));
    // The vport must already be known to the fabric when this line is read.
    if (!f.bpaByVport(d.vport)) l.fail("no bpa vport " + std::to_string(d.vport));
    std::string side = l.need("side");
    if (side != "A" && side != "B") l.fail("side is A or B");
    d.side = side[0];
    d.mtms = l.text("mtms", d.mtms);
    // Empty entries are skipped, so "1,,2" names two cages. The limit of 254 keeps out 0xff, which
    // command 0x35 adds by itself and would otherwise list twice.
    std::istringstream in(l.text("cages"));
    std::string one;
    while (std::getline(in, one, ','))
        if (!one.empty()) d.cages.push_back(int(fabricNumber(l.no, "cages", one, 0, 254)));
    d.bootMode = l.num("boot", 0, 1, 0) != 0;
    d.kind = uint8_t(l.num("kind", 0, 255, 0));
    d.status = uint8_t(l.num("status", 0, 255, 0x80));
    d.power = uint8_t(l.num("power", 0, 255, 0x91));
    d.minlic = l.num("minlic", 0, 1, 0) != 0;
    d.minlicStuck = l.num("minlicstuck", 0, 1, 0) != 0;
    f.model<FrameDesc>(FRAME_MODEL).sides.push_back(d);
}

// framefru frame=F id=N [side=A|B] [cage=C] [type=N] [level=N] [port=N] [feprom=single|dual|dsp]
// [delay=MS] [copydelay=MS] [dspmax=N] [embedded=N] [fullfunction=0|1] and the faults
// [refuse=S] [busy=BITS] [rombad=1] [noack=1] [notredundant=1] [dsprefuse=S] [shortinfo=1]
void parseFrameFruLine(Fabric& f, const FabricLine& l)
{
    FrameFruDesc d;
    d.frame = int(l.num("frame", 1, 4095));
    if (!f.frameDeclared(d.frame)) l.fail("frame " + std::to_string(d.frame) + " not declared");
    std::string side = l.text("side");
    if (!side.empty() && side != "A" && side != "B") l.fail("side is A or B");
    // No side becomes 0, which findFru and findPort take as belonging to both sides.
    d.side = side.empty() ? 0 : side[0];
    d.cage = uint8_t(l.num("cage", 0, 255, 0xff));
    d.id = uint8_t(l.num("id", 0, 255));
    // The type defaults to the id, so the id has to be read first.
    d.type = uint8_t(l.num("type", 0, 255, d.id));
    d.level = uint32_t(l.num("level", 0, 0xFFFFFFFFL, 0));
    d.port = uint8_t(l.num("port", 0, 255, 0));
    std::string fe = l.text("feprom", "dual");
    if (fe == "single")
        d.feprom = FrameFruDesc::Feprom::Single;
    else if (fe == "dsp")
        d.feprom = FrameFruDesc::Feprom::Dsp;
    else if (fe != "dual")
        l.fail("feprom is single, dual or dsp");
    d.delayMs = l.num("delay", 0, 3600000, 200);
    // The default of -1 lies outside the accepted range and marks the option as not given;
    // copyDelay() then uses the general delay. An explicit 0 makes copies due at once.
    d.copyDelayMs = l.num("copydelay", 0, 3600000, -1);
    d.dspMax = uint8_t(l.num("dspmax", 0, 255, 0xf0));
    d.embedded = uint32_t(l.num("embedded", 0, 0xFFFFFFFFL, 0));
    d.fullFunction = l.num("fullfunction", 0, 1, 1) != 0;
    d.refuse = uint8_t(l.num("refuse", 0, 255, 0));
    if (l.has("busy")) d.busyBits = bitsOf(l, l.text("busy"));
    d.romBad = l.num("rombad", 0, 1, 0) != 0;
    d.noResetAck = l.num("noack", 0, 1, 0) != 0;
    d.notRedundant = l.num("notredundant", 0, 1, 0) != 0;
    d.shortInfo = l.num("shortinfo", 0, 1, 0) != 0;
    d.dspRefuse = uint8_t(l.num("dsprefuse", 0, 255, 0));
    f.model<FrameDesc>(FRAME_MODEL).frus.push_back(d);
}

// Builds the model on the first call for a state and returns the same one afterwards, so
// descriptions added later are not picked up. Without any frame lines the model has no sides or
// FRUs.
FrameModel& frameModel(SimState& st)
{
    auto& run = st.model<FrameRun>(FRAME_MODEL);
    if (!run.model) {
        run.model = std::make_shared<FrameModel>();
        if (const FrameDesc* d = st.fabric().model<FrameDesc>(FRAME_MODEL)) {
            for (const auto& s : d->sides) run.model->addSide(s);
            for (const auto& fr : d->frus) run.model->addFru(fr);
        }
    }
    return *run.model;
}

// Ticks the FRU first, so the levels reported include actions that have come due. Empty text means
// no FRU matched.
std::string FrameModel::queryFru(int frame, uint8_t cage, uint8_t id, char side)
{
    FruState* f = nullptr;
    for (auto& x : frus)
        if (x->d.frame == frame && x->d.cage == cage && x->d.id == id && (side == 0 || x->d.side == side))
            f = x.get();
    if (!f) return "";
    tick(*f);
    char b[128];
    snprintf(b, sizeof b, "level=0x%x other=0x%x rombad=%d", unsigned(f->bank[f->active]),
             unsigned(f->bank[f->active ^ 1]), (f->mem[STAT] & STAT_ROM_BAD) ? 1 : 0);
    return b;
}

// Needs no tick, because both flags are changed directly by the commands in handle and not by a
// deadline.
std::string FrameModel::querySide(uint32_t vport) const
{
    auto it = sides.find(vport);
    if (it == sides.end()) return "";
    return "minlic=" + std::to_string(int(it->second.d.minlic)) + " boot=" + std::to_string(int(it->second.d.bootMode));
}

}  // namespace palsim
