// Request builders of the switch boards' DCAs, carried as BPA command 0x71.

#include "DCA_MSGs.h"
#include "PktLib.h"
#include "PktLibFamily.h"
#include "TKR_Glob.h"

using pktfamily::dcaHeader;

namespace {

// 16-bit words in the data area of a DCA packet (116 bytes from byte 15).
constexpr unsigned DCA_DATA_WORDS = 58;
// Lengths in this file count from byte 0 of the payload, so a request without data is 15 bytes
// long and one with w data words is 15 + 2w.
constexpr size_t DCA_DATA = 15;

// The request type that needs nothing beyond the envelope.
template <class T>
T* plain(PktLib& p, uint8_t type, uint8_t major, uint8_t minor, loc_id_t loc, uint16_t length = 15)
{
    // The message is returned filled in but not yet queued, so the caller can still set its own
    // fields before Append or Refuse. A caller that passes a length above 15 must also write those
    // data bytes and set wordcnt to match.
    T* m = new T();
    dcaHeader(p, m, type, major, minor, length, loc);
    return m;
}

}  // namespace

// The packet carries only the mask and the address list. Each selected chip gets its own regvals
// list, with every address marked JTAG_UNREAD. This builder does not ask isaQMV, unlike the three
// JTAG builders below it.
int PktLib::SwJtagRead(loc_id_t loc, unsigned char mask, const std::vector<unsigned int>& addrs,
                       unsigned char usr1, unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::SwJtagRead(loc_id_t, unsigned char, vector<unsigned int>, "
                    "unsigned char, unsigned char)");
    const size_t n = addrs.size();
    // Mask 0x05 selects chips 0 and 2, so c is 2. Eleven addresses then need 11 + 44 = 55 words
    // and fit, while twelve need 12 + 48 = 60 and are refused.
    const size_t c = size_t(countbits(mask));
    SwJtagRead_MSG* m = new SwJtagRead_MSG();
    // The reply echoes the addresses and brings one word pair per register
    // and chip: n + 2nc words must fit the 58 of the data area.
    const bool fits = n + 2 * n * c < DCA_DATA_WORDS + 1;
    dcaHeader(*this, m, DCA_SWJTAGREAD, 2, 0x72, uint16_t(fits ? 15 + 2 * n : 15), loc);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->dca.chipmask = mask;
    // The cast loses nothing for a request that is sent, since n is then at most 58. A larger n
    // may be cut here, but that message ends in Refuse.
    m->dca.wordcnt = uint8_t(n);
    m->dca.regcnt = uint8_t(n);
    for (unsigned chip = 0; chip < 8; ++chip) {
        if ((mask & (1u << chip)) == 0) continue;
        m->regvals[chip].reserve(n);
        for (unsigned int a : addrs) m->regvals[chip].emplace_back(a, JTAG_UNREAD);
    }
    // The refusal has to come before the loop below, which would otherwise write addresses past
    // the data area. The register lists are filled by now, so a refused message still shows what
    // was asked for.
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    // Only the low 16 bits of an address go on the wire, while regvals keeps the full number.
    for (size_t i = 0; i < n; ++i) wire::put16be(m->payload + DCA_DATA + 2 * i, uint16_t(addrs[i]));
    return Append(m);
}

// One register list goes to every selected chip, so the packet size does not depend on the mask. A
// register takes three words, one for the address and two for the value.
int PktLib::SwJtagWrite(loc_id_t loc, unsigned char mask, const std::vector<zrk_register_t>& regs,
                        unsigned char usr1, unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::SwJtagWrite(loc_id_t, unsigned char, vector<zrk_register_t>, "
                    "unsigned char, unsigned char)");
    const size_t n = regs.size();
    SwJtagWrite_MSG* m = new SwJtagWrite_MSG();
    // Nineteen registers need 57 words and fit; twenty would need 60.
    const bool fits = 3 * n < DCA_DATA_WORDS + 1;
    dcaHeader(*this, m, DCA_SWJTAGWRITE, 2, 0x77, uint16_t(fits ? 15 + 6 * n : 15), loc);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->dca.chipmask = mask;
    m->dca.wordcnt = uint8_t(3 * n);
    m->dca.regcnt = uint8_t(n);
    for (unsigned chip = 0; chip < 8; ++chip)
        if (mask & (1u << chip)) m->regvals[chip] = regs;
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    // The size is tested first, so an oversized list gives MSG_PKTLIB_ERR whatever isaQMV says.
    // Both refusals come before any data is written to the payload.
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    for (size_t i = 0; i < n; ++i) {
        wire::put16be(m->payload + DCA_DATA + 2 * i, uint16_t(regs[i].addr));
        // All addresses come first and the values follow as a second block. With two registers the
        // addresses are at bytes 15 and 17 and the values at 19 and 23, which ends the packet at
        // 27 bytes, as the header length says.
        wire::put32be(m->payload + DCA_DATA + 2 * n + 4 * i, regs[i].value);
    }
    return Append(m);
}

// Writes one register address on several chips with a different value for each. The packet does
// not name the chip of a value: mask 0x0A with two values gives the first to chip 1 and the second
// to chip 3.
int PktLib::SwJtagMulti(loc_id_t loc, unsigned char mask, unsigned int addr,
                        const std::vector<unsigned int>& values, unsigned char usr1,
                        unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::SwJtagMulti(loc_id_t, unsigned char, unsigned int, "
                    "vector<unsigned int>, unsigned char, unsigned char)");
    const size_t n = values.size();
    SwJtagMulti_MSG* m = new SwJtagMulti_MSG();
    // One value per selected chip, in ascending chip order.
    const bool fits = 2 * n + 1 <= DCA_DATA_WORDS && n == size_t(countbits(mask));
    dcaHeader(*this, m, DCA_SWJTAGMULTI, 2, 0x57, uint16_t(fits ? 15 + 2 * (2 * n + 1) : 15), loc);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->dca.chipmask = mask;
    m->dca.wordcnt = uint8_t(2 * n + 1);
    m->dca.regcnt = 1;
    size_t k = 0;
    // The k < n test keeps the index inside values when there are fewer values than selected
    // chips. This loop runs before the refusal, so it must cope with a count that does not match.
    for (unsigned chip = 0; chip < 8 && k < n; ++chip)
        if (mask & (1u << chip)) m->regvals[chip].emplace_back(addr, values[k++]);
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    wire::put16be(m->payload + DCA_DATA, uint16_t(addr));
    // Byte 17 is the data start plus the two address bytes. Two values land at 17 and 21, and the
    // length is 15 + 2 * 5 = 25.
    for (size_t i = 0; i < n; ++i) wire::put32be(m->payload + 17 + 4 * i, values[i]);
    return Append(m);
}

// Like SwJtagMulti, but each chip gets a value and a mask. The register comes from addr alone; the
// addr fields inside regs are not read.
int PktLib::SwJtagMask(loc_id_t loc, unsigned char mask, unsigned int addr,
                       const std::vector<zrk_register_t>& regs, unsigned char usr1,
                       unsigned char usr2)
{
    TKR_Glob::Trace("int PktLib::SwJtagMask(loc_id_t, unsigned char, unsigned int, "
                    "vector<zrk_register_t>, unsigned char, unsigned char)");
    const size_t n = regs.size();
    SwJtagMask_MSG* m = new SwJtagMask_MSG();
    // A chip takes four words after the shared address word, so all eight chips need 33 words and
    // give a length of 81 bytes.
    const bool fits = 4 * n + 1 <= DCA_DATA_WORDS && n == size_t(countbits(mask));
    dcaHeader(*this, m, DCA_SWJTAGMASK, 2, 0x78, uint16_t(fits ? 15 + 2 * (4 * n + 1) : 15), loc);
    m->hw.user1 = usr1;
    m->hw.user2 = usr2;
    m->dca.chipmask = mask;
    m->dca.wordcnt = uint8_t(4 * n + 1);
    m->dca.regcnt = 1;
    size_t k = 0;
    for (unsigned chip = 0; chip < 8 && k < n; ++chip) {
        if ((mask & (1u << chip)) == 0) continue;
        m->regvals[chip].emplace_back(addr, JTAG_UNREAD);
        // The pair is kept as mask first, then value. On the wire the order is the reverse, with
        // the value at byte 17 and the mask at 21 for the first chip.
        m->maskvals[chip].emplace_back(regs[k].mask, regs[k].value);
        ++k;
    }
    if (!fits) return Refuse(m, MSG_PKTLIB_ERR);
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    wire::put16be(m->payload + DCA_DATA, uint16_t(addr));
    for (size_t i = 0; i < n; ++i) {
        wire::put32be(m->payload + 17 + 8 * i, regs[i].value);
        wire::put32be(m->payload + 21 + 8 * i, regs[i].mask);
    }
    return Append(m);
}

int PktLib::DcaReset(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::DcaReset(loc_id_t)");
    DCA_MSG* m = plain<DCA_MSG>(*this, DCA_RESET, 2, 0x54, loc);
    // Of the requests built through plain, this is the only one that is refused when isaQMV is
    // false.
    if (!TKR_Glob::isaQMV()) return Refuse(m, MSG_NOTQMV_ERR);
    return Append(m);
}

int PktLib::GetSwitchPowerStatus(loc_id_t loc, unsigned char usr1)
{
    TKR_Glob::Trace("int PktLib::GetSwitchPowerStatus(loc_id_t, unsigned char)");
    SwitchPowerStat_MSG* m = plain<SwitchPowerStat_MSG>(*this, DCA_SWITCHPOWERSTATUS, 2, 0x53, loc);
    m->hw.user1 = usr1;
    return Append(m);
}

int PktLib::RiserInventory(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::RiserInventory(loc_id_t)");
    RiserInventory_MSG* m = plain<RiserInventory_MSG>(*this, DCA_RISERINVENTORY, 2, 0x69, loc);
    for (auto& b : m->id_bytes) b = 0x80;
    return Append(m);
}

int PktLib::DcaAsyncAck(loc_id_t loc, unsigned short seq)
{
    TKR_Glob::Trace("int PktLib::DcaAsyncAck(loc_id_t, short unsigned int)");
    // Length 17 is the 15 header bytes plus one data word, so it must change together with
    // wordcnt.
    DcaAsyncAck_MSG* m = plain<DcaAsyncAck_MSG>(*this, DCA_ASYNCACK, 2, 0x41, loc, 17);
    m->dca.wordcnt = 1;
    wire::put16be(m->payload + DCA_DATA, seq);
    return Append(m);
}

int PktLib::ReadFsm(loc_id_t loc, unsigned char user1)
{
    TKR_Glob::Trace("int PktLib::ReadFsm(loc_id_t, unsigned char)");
    DcaReadFsm_MSG* m = plain<DcaReadFsm_MSG>(*this, DCA_READFSM, 2, 0x6D, loc);
    m->hw.user1 = user1;
    return Append(m);
}

int PktLib::WriteFsm(loc_id_t loc, DCAscratch s, unsigned char phase)
{
    TKR_Glob::Trace("int PktLib::WriteFsm(loc_id_t, DCAscratch, unsigned char)");
    // The length and wordcnt both come from DCAscratch::SIZE, which must be even for the two to
    // agree. The phase goes into hw.user1 and not into the data area.
    DcaWriteFsm_MSG* m = plain<DcaWriteFsm_MSG>(*this, DCA_WRITEFSM, 2, 0x4D, loc,
                                                uint16_t(DCA_DATA + DCAscratch::SIZE));
    m->hw.user1 = phase;
    m->dca.wordcnt = DCAscratch::SIZE / 2;
    s.encode(m->payload + DCA_DATA);
    return Append(m);
}

int PktLib::AttnSupport(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::AttnSupport(loc_id_t)");
    return Append(plain<AttnSupport_MSG>(*this, DCA_ATTNSUPPORT, 6, 1, loc));
}

int PktLib::AttnList(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::AttnList(loc_id_t)");
    return Append(plain<AttnList_MSG>(*this, DCA_ATTNLIST, 6, 2, loc));
}

int PktLib::AttnSetState(loc_id_t loc, unsigned char state)
{
    TKR_Glob::Trace("int PktLib::AttnSetState(loc_id_t, unsigned char)");
    AttnSetState_MSG* m = plain<AttnSetState_MSG>(*this, DCA_ATTNSETSTATE, 6, 3, loc, 17);
    m->dca.wordcnt = 1;
    // The state fills the low byte of a single big-endian word, and the high byte is zero.
    m->payload[15] = 0;
    m->payload[16] = state;
    return Append(m);
}

int PktLib::AttnGetState(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::AttnGetState(loc_id_t)");
    return Append(plain<AttnGetState_MSG>(*this, DCA_ATTNGETSTATE, 6, 4, loc));
}

int PktLib::LedSupport(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::LedSupport(loc_id_t)");
    return Append(plain<LedSupport_MSG>(*this, DCA_LEDSUPPORT, 6, 5, loc));
}

int PktLib::LedList(loc_id_t loc, unsigned char ring)
{
    TKR_Glob::Trace("int PktLib::LedList(loc_id_t, unsigned char)");
    LedList_MSG* m = plain<LedList_MSG>(*this, DCA_LEDLIST, 6, 6, loc);
    // The ring is set in the dca fields and not in the data area, so the length stays at 15.
    m->dca.ring = ring;
    return Append(m);
}

namespace {

// The LED state packet: a zero byte, the state, the location code with its
// terminator, and a fill byte that makes the data a whole number of words.
// A code that does not fit the data area is refused.
template <class T>
int ledState(PktLib& p, uint8_t type, uint8_t minor, loc_id_t loc, const std::string& code,
             uint8_t state)
{
    const size_t L = code.size();
    // A code of 4 characters gets one fill byte and a code of 5 gets none; both make 8 data bytes,
    // 4 words and a length of 23. The longest code that fits has 113 characters, for exactly 116
    // bytes.
    const size_t fill = (L + 1) % 2;
    const size_t data = 2 + L + 1 + fill;
    const bool fits = data <= 2 * DCA_DATA_WORDS;
    T* m = new T();
    dcaHeader(p, m, type, 6, minor, uint16_t(fits ? DCA_DATA + data : DCA_DATA), loc);
    if (!fits) return p.Refuse(m, MSG_PKTLIB_ERR);
    m->dca.wordcnt = uint8_t(data / 2);
    m->payload[15] = 0;
    m->payload[16] = state;
    for (size_t i = 0; i < L; ++i) m->payload[17 + i] = uint8_t(code[i]);
    m->payload[17 + L] = 0;
    if (fill) m->payload[18 + L] = 0;
    return p.Append(m);
}

}  // namespace

int PktLib::LedSetState(loc_id_t loc, const std::string& loccode, unsigned char state)
{
    TKR_Glob::Trace("int PktLib::LedSetState(loc_id_t, char*, unsigned char)");
    return ledState<LedSetState_MSG>(*this, DCA_LEDSETSTATE, 7, loc, loccode, state);
}

int PktLib::LedGetState(loc_id_t loc, const std::string& loccode)
{
    TKR_Glob::Trace("int PktLib::LedGetState(loc_id_t, char*)");
    // A query has the same layout as LedSetState, with zero in the state byte.
    return ledState<LedGetState_MSG>(*this, DCA_LEDGETSTATE, 8, loc, loccode, 0);
}

int PktLib::ReadRiserBist(loc_id_t loc, unsigned char jtag_ring)
{
    TKR_Glob::Trace("int PktLib::ReadRiserBist(loc_id_t, unsigned char)");
    DcaRiserBist_MSG* m = plain<DcaRiserBist_MSG>(*this, DCA_RISERBIST, 2, 0x42, loc);
    m->dca.ring = jtag_ring;
    // The ring is kept in the message as well as in its dca fields, and SwitchBist starts at zero,
    // so it holds no stray values before an answer is stored.
    m->JtagRing = jtag_ring;
    for (auto& w : m->SwitchBist) w = 0;
    return Append(m);
}

int PktLib::ReadRiserI2CRegs(loc_id_t loc)
{
    TKR_Glob::Trace("int PktLib::ReadRiserI2CRegs(loc_id_t)");
    return Append(plain<RiserI2C_MSG>(*this, DCA_READRISERI2C, 0x49, 0x41, loc));
}
