/*
 * Builds the register records for a CEC's adapters, turns them into the bytes of the service
 * processor's table and renders them as trace text. getTblStorage comes first, since it empties
 * the record list and reserves its room. createAdapterConfigEntries then appends seven records per
 * call, and tableBytes and printAdapterInitEntries read what has gathered. A record's place
 * follows purely from the order of the calls, so they must run in chip order from 0 for the list
 * to agree with adapterOffset.
 */
#include "CspMpRegs.h"

#include <new>
#include <string>

#include "InitGlobals.h"
#include "InitLog.h"
#include "TKR_Glob.h"
#include "TextFmt.h"

namespace {

constexpr uint32_t REG_PHYSID = 0x2b000;
constexpr uint32_t REG_MAC0 = 0x23000;
constexpr uint32_t REG_MAC1 = 0x23030;
constexpr uint32_t REG_BCAST[4] = {0x28840, 0x28850, 0x28860, 0x28870};
// The top 16 bits for the physical id, and bits 20 to 51 counted from the lowest for the location
// id. They become the dataMask of the CMD_RWM records below.
constexpr uint64_t MASK_PHYSID = 0xFFFF000000000000ull;
constexpr uint64_t MASK_LOCID = 0x000FFFFFFFF00000ull;

// The trace lines of one record; lastChip is the chip id of the records
// before it (0 none), whose heading is not repeated.
void formatAdapterInitEntry(std::string& out, const MP_Regs_Cmd_t& r, uint32_t lastChip)
{
    using textfmt::dec;
    using textfmt::hex;
    using textfmt::text;
    // The heading, the register line and the record line: under 320 characters.
    char line[512];
    // p is the write position: each helper returns the new end and is given no buffer size, so any
    // text added here must be counted against the 512 bytes.
    char* p = line;
    const unsigned long long v = r.regval;
    if (r.chipID != 0 && r.chipID != lastChip)
        p = text(dec(text(p, "\nAdapter Init Table entries for Chip dev id "), int(r.chipID)), "\n");
    // "<label>%.16llx\n"
    auto valueLine = [&](const char* label) { p = text(hex(text(p, label), v, 16), "\n"); };
    switch (r.SCOMaddr) {
    case 0: p = text(p, "Null entry\n"); break;
    case 0x20000: valueLine("TOD Value: "); break;
    case 0x21000: valueLine("TOD Master/Slave: "); break;
    case 0x21010: valueLine("TOD backup enable: "); break;
    case 0x21030: valueLine("TOD general reg "); break;
    case 0x21050: valueLine("TOD Hang Toggle "); break;
    case REG_MAC0:
    case REG_MAC1:
        p = hex(text(p, r.SCOMaddr == REG_MAC0 ? "MAC 0 Cfg A: " : "MAC 1 Cfg A: "), v, 16);
        p = dec(text(p, " nw "), int(r.getNetwork()), 2);
        p = dec(text(p, " plane "), int(r.getPlane()), 2);
        p = dec(text(p, " type "), int(r.getType()), 2);
        p = dec(text(p, " frame "), int(r.getFrame()), 4);
        p = dec(text(p, " cage "), int(r.getCage()), 4);
        p = text(dec(text(p, " chip "), int(r.getChip()), 2), "\n");
        break;
    case 0x28840: valueLine("Broadcast register 1 "); break;
    case 0x28850: valueLine("Broadcast register 2 "); break;
    case 0x28860: valueLine("Broadcast register 3 "); break;
    case 0x28870: valueLine("Broadcast register 4 "); break;
    case REG_PHYSID:
        p = hex(text(p, "Physical ID: "), v, 16);
        p = dec(text(p, " nw "), int(r.getPhysNetwork()), 2);
        p = text(dec(text(p, " epid "), int(r.getPhysEPid()), 4), "\n");
        break;
    case 0x225000: valueLine("Partner data loc "); break;
    case 0x225010: p = text(dec(text(p, "Partner Adapter logical id "), int(r.getPartnerAdapterId()), 4), "\n"); break;
    default: p = text(hex(text(p, "Unknown register "), unsigned(r.SCOMaddr)), "\n"); break;
    }
    p = hex(text(p, "             isValid "), unsigned(r.isValid), 2);
    p = hex(text(p, " cmd "), unsigned(r.cmd), 2);
    p = hex(text(p, " chipSelectMode "), unsigned(r.chipSelectMode), 2);
    p = hex(text(p, " chipID "), unsigned(r.chipID), 8);
    p = hex(text(p, " SCOMaddr "), unsigned(r.SCOMaddr), 8);
    p = hex(text(p, " dataMask "), (unsigned long long)r.dataMask, 16);
    // The last call returns the end of the text, so the append takes a range and needs no
    // terminating zero.
    out.append(line, text(p, "\n"));
}

}  // namespace

MP_Regs::MP_Regs(loc_id_t cec, unsigned int type, unsigned int id, unsigned int n)
    : locid(cec), todType(type), todId(id), slots(n)
{
    TKR_Glob::Trace("MP_Regs::MP_Regs(loc_id_t, tod_type, unsigned char, unsigned int)");
}

unsigned int MP_Regs::getTblStorage()
{
    TKR_Glob::Trace("int MP_Regs::getTblStorage()");
    // Reserving up front makes a lack of memory show here as 0, before any record is built. 56
    // slots of 32 bytes give 1792.
    try {
        cmds.clear();
        cmds.reserve(slots);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return slots * unsigned(MP_Regs_Cmd_t::SIZE);
}

// An absent adapter gets its seven records too, marked not valid, so that those after it keep
// their place: chip 2 starts at index 14, and 32 + 14 * 32 = 480 is its adapterOffset. The member
// locid is rewritten by each call.
int MP_Regs::createAdapterConfigEntries(unsigned int chip, unsigned short epid, unsigned short)
{
    TKR_Glob::Trace("int MP_Regs::createAdapterConfigEntries(unsigned int, unsigned short, unsigned short)");
    locid.chip = chip & 0xF;
    // Cleared before the lookup so that the network and plane of the adapter handled before cannot
    // carry over; a network still 0 afterwards makes the physical id record invalid.
    locid.network = 0;
    locid.plane = 0;
    locid.type = SMA;
    devDB.getNetworkPlane(locid);
    if (epid == EPID_FROM_MAP) epid = EPmap.getEPid(locid);
    // Chip 2 tests 0x8000 >> 2 = 0x2000. The range test comes first and keeps the shift below 16.
    const bool present = chip < 16 && (sma_present_mask & (0x8000u >> chip)) != 0;

    MP_Regs_Cmd_t r;
    r.setChipID(locid);
    r.setCmd(CMD_RWM);
    r.setAddr(REG_PHYSID);
    r.setPhysNetwork(locid.network);
    r.setPhysEPid(epid);
    r.dataMask = MASK_PHYSID;
    // Stricter than the other six records: a present adapter still gets no valid physical id
    // without a network or with an endpoint id of 4095 or one the map rejects.
    r.isValid = present && locid.network != 0 && epid != 4095 && EPmap.isValid(locid.network, epid);
    cmds.push_back(r);

    for (uint32_t addr : {REG_MAC0, REG_MAC1}) {
        MP_Regs_Cmd_t m;
        m.setChipID(locid);
        m.setCmd(CMD_RWM);
        m.setAddr(addr);
        m.setLocid(locid);
        m.dataMask = MASK_LOCID;
        m.isValid = present;
        cmds.push_back(m);
    }
    // No value or mask is set here, so these records go out with the defaults of a new record.
    for (uint32_t addr : REG_BCAST) {
        MP_Regs_Cmd_t b;
        b.setChipID(locid);
        b.setCmd(CMD_WRITE);
        b.setAddr(addr);
        b.isValid = present;
        cmds.push_back(b);
    }
    return int(RECORDS_PER_ADAPTER);
}

std::vector<uint8_t> MP_Regs::tableBytes() const
{
    std::vector<uint8_t> out(cmds.size() * MP_Regs_Cmd_t::SIZE);
    for (size_t i = 0; i < cmds.size(); ++i) cmds[i].encode(out.data() + i * MP_Regs_Cmd_t::SIZE);
    return out;
}

void MP_Regs::printAdapterInitEntries(unsigned int n) const
{
    TKR_Glob::Trace("void MP_Regs::printAdapterInitEntries(unsigned int)");
    std::string text;
    uint32_t last = 0;
    for (unsigned i = 0; i < n && i < cmds.size(); ++i) {
        formatAdapterInitEntry(text, cmds[i], last);
        // A record with chip id 0 leaves the remembered chip alone, so a null entry between two
        // records of one chip does not bring its heading again.
        if (cmds[i].chipID != 0) last = cmds[i].chipID;
    }
    // One record: a table's hundreds of lines cost one pass through the log.
    if (!text.empty()) traceit(text);
}
