// Reply and event decoders of the DCA family (the JTAG read decoder is in
// DCA_MSGs.cpp).

#include <cstring>

#include "DCA_MSGs.h"
#include "TKR_Glob.h"

namespace {

// The bare offsets used further down, such as 16, 17 and 21, count from the start of the payload
// and not from here. The data of the events starts one byte earlier, at 14.
constexpr size_t DATA = 15;   // first byte of the DCA data area

// Big-endian 32-bit word of the reply at `pos`, when all of it lies below
// `end`.
bool word32(const uint8_t* payload, size_t pos, size_t end, uint32_t& v)
{
    // `end` is one past the last readable byte, so a word that stops exactly there still passes:
    // with `end` 25 a word at 21 is read and one at 22 is refused.
    if (pos + 4 > end) return false;
    v = wire::get32be(payload + pos);
    return true;
}

// The end of what a DCA decoder may read: the reply, and never past the
// envelope the controller fills.
size_t dcaEnd(size_t replyEnd) { return replyEnd < sizeof(DCA_PKT) ? replyEnd : sizeof(DCA_PKT); }

// A reply too short for the fixed fields a decoder reads is a decoding
// error, not a record of stale bytes.
bool tooShort(size_t replyEnd, size_t need, int& returncode)
{
    // `need` is one past the last byte the caller will read. returncode is written only on
    // failure, so a good reply keeps the 0 it came with.
    if (dcaEnd(replyEnd) >= need) return false;
    returncode = MSG_CONSTRUCT_ERR;
    return true;
}

}  // namespace

// The data area holds regcnt 16-bit addresses, then one 32-bit value for each. wordcnt counts both
// in 16-bit units: with regcnt 2 and wordcnt 6 the addresses lie at 15 and 17 and the values at 19
// and 23.
void SwJtagWrite_MSG::Decode()
{
    TKR_Glob::Trace("void SwJtagWrite_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    // This console's own request keeps the list its builder made.
    if (TKR_Glob::isMyIp(hw.ip)) return;
    const size_t end = dcaEnd(replyEnd());
    const size_t n = dca.regcnt;
    const size_t wc = dca.wordcnt;
    // Covers the address reads in the loop, which have no check of their own; the values are
    // checked one by one in word32.
    if (DATA + 2 * n > end) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    // Collected aside, so a reply that breaks off midway leaves regvals as it was.
    std::vector<zrk_register_t> regs;
    // k walks 16-bit units from the first value on, i walks the registers. A value that wordcnt
    // covers only by half is left out without an error: regcnt 2 with wordcnt 5 yields one
    // register.
    for (size_t k = n, i = 0; k + 1 < wc && i < n; k += 2, ++i) {
        uint32_t v;
        if (!word32(payload, DATA + 2 * k, end, v)) {
            returncode = MSG_CONSTRUCT_ERR;
            return;
        }
        regs.emplace_back(wire::get16be(payload + DATA + 2 * i), v);
    }
    // The reply carries one list for all chips in chipmask, so each of them gets the same copy.
    // The others are emptied, or they would show registers of an earlier decode.
    for (unsigned chip = 0; chip < 8; ++chip) {
        if (dca.chipmask & (1u << chip))
            regvals[chip] = regs;
        else
            regvals[chip].clear();
    }
}

// One 16-bit address at 15 is shared by the chips, then comes one value per set bit of chipmask,
// without gaps. For chipmask 0x05 the reply must reach 25 bytes: chip 0 has its value at 17, chip
// 2 at 21.
void SwJtagMulti_MSG::Decode()
{
    TKR_Glob::Trace("void SwJtagMulti_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    if (TKR_Glob::isMyIp(hw.ip)) return;
    const size_t end = dcaEnd(replyEnd());
    const size_t c = size_t(countbits(dca.chipmask));
    if (17 + 4 * c > end) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    const uint32_t addr = wire::get16be(payload + DATA);
    size_t k = 0;
    for (unsigned chip = 0; chip < 8; ++chip) {
        regvals[chip].clear();
        if (dca.chipmask & (1u << chip))
            regvals[chip].emplace_back(addr, wire::get32be(payload + 17 + 4 * k++));
    }
}

// Does not stop at this console's own request as the write and multi decoders do, because the
// read-back comes with the reply. An own request keeps its maskvals and takes only the read-back
// into regvals.
void SwJtagMask_MSG::Decode()
{
    TKR_Glob::Trace("void SwJtagMask_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    const size_t end = dcaEnd(replyEnd());
    // Each chip in the mask takes 12 bytes. With chipmask 0x05 the reply must reach 41 bytes, and
    // chip 2, at k = 1, has its pair at 25 and 29 and its read-back at 37.
    const size_t c = size_t(countbits(dca.chipmask));
    // The request's value and mask per chip, then the read-back per chip.
    if (17 + 12 * c > end) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    const uint32_t addr = wire::get16be(payload + DATA);
    const bool copy = !TKR_Glob::isMyIp(hw.ip);
    // Position among the chips in the mask, not the chip number; it must advance only for chips
    // whose bit is set.
    size_t k = 0;
    for (unsigned chip = 0; chip < 8; ++chip) {
        if (copy) {
            regvals[chip].clear();
            maskvals[chip].clear();
        }
        if ((dca.chipmask & (1u << chip)) == 0) continue;
        // The word at 21 + 8k goes in first and the one at 17 + 8k second, the reverse of their
        // order in the payload.
        if (copy)
            maskvals[chip].emplace_back(wire::get32be(payload + 21 + 8 * k),
                                        wire::get32be(payload + 17 + 8 * k));
        // assign leaves exactly one entry, so the read-back replaces an own request's list instead
        // of extending it.
        regvals[chip].assign(1, zrk_register_t(addr, wire::get32be(payload + 17 + 8 * c + 4 * k)));
        ++k;
    }
}

void RiserInventory_MSG::Decode()
{
    TKR_Glob::Trace("void RiserInventory_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    // The copy takes the full size of id_bytes whatever the reply's length, so the length has to
    // be settled first.
    if (tooShort(replyEnd(), DATA + sizeof id_bytes, returncode)) return;
    std::memcpy(id_bytes, payload + DATA, sizeof id_bytes);
}

void SwitchPowerStat_MSG::Decode()
{
    TKR_Glob::Trace("void SwitchPowerStat_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    // 37 is one past the last field, the 16-bit level at 35. Bytes 25 to 30 are passed over.
    if (tooShort(replyEnd(), 37, returncode)) return;
    power_status = payload[15];
    por_progress = payload[16];
    por_rc = wire::get32be(payload + 17);
    sw_stat0 = payload[21];
    sw_stat1 = payload[22];
    sw_stat2 = payload[23];
    sw_stat3 = payload[24];
    bpa_async_pending[0] = payload[31];
    bpa_async_pending[1] = payload[32];
    interface_level = wire::get16be(payload + 33);
    current_interface_level = wire::get16be(payload + 35);
}

// The vote in Comm_Task works on this record: it compares ipAddr with its own address and derives
// the next counter to write from the one read here.
void DcaReadFsm_MSG::Decode()
{
    TKR_Glob::Trace("void DcaReadFsm_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    DCAdata.decode(payload + DATA);
}

void DcaWriteFsm_MSG::Decode()
{
    TKR_Glob::Trace("void DcaWriteFsm_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    DCAdata.decode(payload + DATA);
}

void AttnGetState_MSG::Decode()
{
    TKR_Glob::Trace("void AttnGetState_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    state = payload[16];
}

void AttnSetState_MSG::Decode()
{
    TKR_Glob::Trace("void AttnSetState_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    state = payload[16];
}

void LedGetState_MSG::Decode()
{
    TKR_Glob::Trace("void LedGetState_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    state = payload[16];
    location = textAt(17, dcaEnd(replyEnd()));
}

void LedSetState_MSG::Decode()
{
    TKR_Glob::Trace("void LedSetState_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    state = payload[16];
    location = textAt(17, dcaEnd(replyEnd()));
}

// DCA_MSG::Decode is not called here, so its error checks do not apply. The text starts right at
// 15, with no state byte before it.
void LedList_MSG::Decode()
{
    TKR_Glob::Trace("void LedList_MSG::Decode()");
    if (returncode != 0) return;
    // The list reply reports its errors in status bytes 12 and 13 only.
    if (dca.status[1] != 0 || dca.status[2] != 0) {
        returncode = MSG_REMOTE_ERR_DCA;
        return;
    }
    locations = textAt(DATA, dcaEnd(replyEnd()));
}

void DcaRiserBist_MSG::Decode()
{
    TKR_Glob::Trace("void DcaRiserBist_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    // Less than one full word: SwitchBist keeps its contents and returncode stays 0.
    if (dca.wordcnt < 2) return;
    // wordcnt counts 16-bit units: 5 gives two words and drops the odd unit, 20 gives ten and is
    // cut to the eight that `got` holds.
    size_t words = dca.wordcnt / 2;
    if (words > 8) words = 8;
    const size_t end = dcaEnd(replyEnd());
    uint32_t got[8];
    for (size_t i = 0; i < words; ++i) {
        if (!word32(payload, DATA + 4 * i, end, got[i])) {
            returncode = MSG_CONSTRUCT_ERR;
            return;
        }
    }
    // Copied only once every word was read, so a short reply changes nothing. Elements from
    // `words` on keep their old values.
    for (size_t i = 0; i < words; ++i) SwitchBist[i] = got[i];
}

void RiserI2C_MSG::Decode()
{
    TKR_Glob::Trace("void RiserI2C_MSG::Decode()");
    DCA_MSG::Decode();
    if (returncode != 0) return;
    // Comes to 121, one past the last entry's reg2 at 119. Entries lie 6 bytes apart, of which the
    // first four are kept.
    if (tooShort(replyEnd(), 31 + 6 * 15, returncode)) return;
    for (size_t i = 0; i < 16; ++i) {
        regs[i].reg1 = wire::get16be(payload + 27 + 6 * i);
        regs[i].reg2 = wire::get16be(payload + 29 + 6 * i);
    }
}

// ---- events

void SwChipAttn_MSG::Decode()
{
    TKR_Glob::Trace("void SwChipAttn_MSG::Decode()");
    DCA_ASYNC_MSG::Decode();
    // FECR, the error sections 4 to A, the time of day and the switch
    // location id; the attention byte and chip number stay in the payload.
    static const uint32_t regnum[11] = {3, 4, 5, 6, 7, 8, 9, 10, 50, 51, 52};
    regs.clear();
    // The words follow the attention byte at 14 and the chip number at 15. The time of day fills
    // two, at 48 and 52, filed as 50 and 51; the location id at 56 is filed as 52.
    for (size_t i = 0; i < 11; ++i) regs.emplace_back(regnum[i], wire::get32be(payload + 16 + 4 * i));
}

void RiserStatChg_MSG::Decode()
{
    TKR_Glob::Trace("void RiserStatChg_MSG::Decode()");
    DCA_ASYNC_MSG::Decode();
    std::memcpy(prev, payload + 14, 16);
    std::memcpy(cur, payload + 30, 16);
}

void SwLinkStatChg_MSG::Decode()
{
    TKR_Glob::Trace("void SwLinkStatChg_MSG::Decode()");
    DCA_ASYNC_MSG::Decode();
    // Eight bytes a side, where the riser event has sixteen. The arrays are 16 bytes long, as
    // prevCur in the dump requires, so their second halves are not written here.
    std::memcpy(prev, payload + 14, 8);
    std::memcpy(cur, payload + 22, 8);
}

void PowerComplete_MSG::Decode()
{
    TKR_Glob::Trace("void PowerComplete_MSG::Decode()");
    DCA_ASYNC_MSG::Decode();
    std::memcpy(stat, payload + 14, 4);
    interface_level = wire::get16be(payload + 18);
    current_interface_level = wire::get16be(payload + 20);
}
