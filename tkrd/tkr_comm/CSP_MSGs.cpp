/*
 * Turns the link information reply into host-order records and answers questions about single
 * adapters from them. Decode must succeed first: it fills the two masks and the record list, which
 * the bit queries and Extract then read without touching the payload. The bit queries take a chip
 * number, while Extract takes a position in the list. The table read message's copy operations are
 * also here, because its data pointer must follow its own payload.
 */
#include "CSP_MSGs.h"

#include <algorithm>

#include "TKR_Glob.h"

// Reads 72 bytes without a length check, so the caller must first make sure the whole record is
// there.
SmaLinkInfo SmaLinkInfo::decode(const uint8_t* in)
{
    SmaLinkInfo r;
    r.smadevice = wire::get32be(in);
    r.chipid = wire::get32be(in + 4);
    r.mac0a = wire::get64be(in + 8);
    r.mac0b = wire::get64be(in + 16);
    r.mac0status = wire::get64be(in + 24);
    r.mac1a = wire::get64be(in + 32);
    r.mac1b = wire::get64be(in + 40);
    r.mac1status = wire::get64be(in + 48);
    r.link0status = wire::get32be(in + 56);
    r.link1status = wire::get32be(in + 60);
    r.physid = wire::get32be(in + 64);
    r.pad1 = wire::get32be(in + 68);
    return r;
}

namespace {

// Bit `pos` of `mask`, counted from the most significant bit.
unsigned bitFromTop(uint32_t mask, unsigned pos) { return (mask >> (31 - pos)) & 1u; }

// An adapter's location word carries its cage one nibble too high.
loc_id_t adapterLoc(uint32_t w)
{
    // Bits 8 to 11 move down to 4 to 7, replacing what was there: low bits 0x35A become 0x03A.
    // Words of another type pass unchanged.
    if (((w >> 24) & 0xF) == SMA) w = (w & ~0xFF0u) | ((w & 0xF00u) >> 4);
    return loc_id_t::fromWord(w);
}

}  // namespace

void GetSmaLinkInfo_MSG::Decode()
{
    TKR_Glob::Trace("void GetSmaLinkInfo_MSG::Decode()");
    CSP2_MSG::Decode();
    if (returncode != 0) return;
    smainfo.clear();
    // Only what the reply carries, and never beyond the 1400-byte data area.
    const size_t end = std::min(replyEnd(), sizeof(CSP2_PKT));
    if (end < 16) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    SMApresent = wire::get32be(payload + 8);
    SMAfunctional = wire::get32be(payload + 12);
    // Each set bit stands for one record: 0xC0000001 gives 3, which need 16 + 3 * 72 = 232 bytes.
    const int records = countbits(SMAfunctional & 0xFF) + countbits((SMAfunctional >> 8) & 0xFF) +
                        countbits((SMAfunctional >> 16) & 0xFF) + countbits(SMAfunctional >> 24);
    for (int i = 0; i < records; ++i) {
        size_t pos = 16 + size_t(i) * SmaLinkInfo::SIZE;
        // Records already stored stay in smainfo when a later one is cut off, so callers must
        // check returncode.
        if (pos + SmaLinkInfo::SIZE > end) {
            returncode = MSG_CONSTRUCT_ERR;
            return;
        }
        smainfo.push_back(SmaLinkInfo::decode(payload + pos));
    }
}

unsigned GetSmaLinkInfo_MSG::isPresent(unsigned chip) const
{
    return bitFromTop(SMApresent, ChipToDev(chip));
}

unsigned GetSmaLinkInfo_MSG::isFunctional(unsigned chip) const
{
    return bitFromTop(SMAfunctional, ChipToDev(chip));
}

bool GetSmaLinkInfo_MSG::Extract(unsigned index, SMAlink_t& out) const
{
    if (index >= smainfo.size()) return false;
    const SmaLinkInfo& r = smainfo[index];
    out.link0Timing = (r.link0status & 0xFF000000u) == 0;
    out.link1Timing = (r.link1status & 0xFF000000u) == 0;
    out.SMAloc = adapterLoc(uint32_t(r.mac0a >> 20));
    out.port0_nbr_loc = adapterLoc(uint32_t(r.mac0status));
    out.port1_nbr_loc = adapterLoc(uint32_t(r.mac1status));
    out.port0_nbr_port = uint8_t((r.mac0status >> 33) & 0x7);
    out.port1_nbr_port = uint8_t((r.mac1status >> 33) & 0x7);
    out.port0_link_enable = uint8_t((r.mac0a >> 57) & 1);
    out.port0_port_enable = uint8_t((r.mac0a >> 58) & 1);
    out.port1_link_enable = uint8_t((r.mac1a >> 57) & 1);
    out.port1_port_enable = uint8_t((r.mac1a >> 58) & 1);
    // The upper half holds both ids: physid 0x2ABC0000 gives network 2 and endpoint 0xABC.
    out.physicalID_reg = uint16_t(r.physid >> 16);
    return true;
}

unsigned GetCspSysInfo_MSG::isReady(unsigned chip) const
{
    return bitFromTop(adapter_ready, ChipToDev(chip));
}

ReadTableEntries_MSG::ReadTableEntries_MSG(const ReadTableEntries_MSG& o)
    : CSP2_MSG(o), fileid(o.fileid), realoffset(o.realoffset), bytecount(o.bytecount)
{
    // Carries over the offset, not the address; a plain pointer copy would still point into the
    // source message and dangle once that is gone.
    if (o.dataoffset != nullptr) dataoffset = payload + (o.dataoffset - o.payload);
}

ReadTableEntries_MSG& ReadTableEntries_MSG::operator=(const ReadTableEntries_MSG& o)
{
    CSP2_MSG::operator=(o);
    fileid = o.fileid;
    realoffset = o.realoffset;
    bytecount = o.bytecount;
    dataoffset = o.dataoffset == nullptr ? nullptr : payload + (o.dataoffset - o.payload);
    return *this;
}
