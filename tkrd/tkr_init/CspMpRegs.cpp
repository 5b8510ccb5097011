#include "CspMpRegs.h"

#include <new>

#include "InitGlobals.h"
#include "InitLog.h"
#include "TKR_Glob.h"

namespace {

constexpr uint32_t REG_PHYSID = 0x2b000;
constexpr uint32_t REG_MAC0 = 0x23000;
constexpr uint32_t REG_MAC1 = 0x23030;
constexpr uint32_t REG_BCAST[4] = {0x28840, 0x28850, 0x28860, 0x28870};
constexpr uint64_t MASK_PHYSID = 0xFFFF000000000000ull;
constexpr uint64_t MASK_LOCID = 0x000FFFFFFFF00000ull;

}  // namespace

MP_Regs::MP_Regs(loc_id_t cec, unsigned int type, unsigned int id, unsigned int n)
    : locid(cec), todType(type), todId(id), slots(n)
{
    TKR_Glob::Trace("MP_Regs::MP_Regs(loc_id_t, tod_type, unsigned char, unsigned int)");
}

unsigned int MP_Regs::getTblStorage()
{
    TKR_Glob::Trace("int MP_Regs::getTblStorage()");
    try {
        cmds.clear();
        cmds.reserve(slots);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return slots * unsigned(MP_Regs_Cmd_t::SIZE);
}

int MP_Regs::createAdapterConfigEntries(unsigned int chip, unsigned short epid, unsigned short)
{
    TKR_Glob::Trace("int MP_Regs::createAdapterConfigEntries(unsigned int, unsigned short, unsigned short)");
    locid.chip = chip & 0xF;
    locid.network = 0;
    locid.plane = 0;
    locid.type = SMA;
    devDB.getNetworkPlane(locid);
    if (epid == EPID_FROM_MAP) epid = EPmap.getEPid(locid);
    const bool present = chip < 16 && (sma_present_mask & (0x8000u >> chip)) != 0;

    MP_Regs_Cmd_t r;
    r.setChipID(locid);
    r.setCmd(CMD_RWM);
    r.setAddr(REG_PHYSID);
    r.setPhysNetwork(locid.network);
    r.setPhysEPid(epid);
    r.dataMask = MASK_PHYSID;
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
    uint32_t last = 0;
    for (unsigned i = 0; i < n && i < cmds.size(); ++i) {
        const MP_Regs_Cmd_t& r = cmds[i];
        const unsigned long long v = r.regval;
        if (r.chipID != 0 && r.chipID != last) {
            tracef("\nAdapter Init Table entries for Chip dev id %d\n", int(r.chipID));
            last = r.chipID;
        }
        switch (r.SCOMaddr) {
        case 0: traceit("Null entry\n"); break;
        case 0x20000: tracef("TOD Value: %.16llx\n", v); break;
        case 0x21000: tracef("TOD Master/Slave: %.16llx\n", v); break;
        case 0x21010: tracef("TOD backup enable: %.16llx\n", v); break;
        case 0x21030: tracef("TOD general reg %.16llx\n", v); break;
        case 0x21050: tracef("TOD Hang Toggle %.16llx\n", v); break;
        case REG_MAC0:
        case REG_MAC1:
            tracef("MAC %d Cfg A: %.16llx nw %02d plane %02d type %02d frame %04d cage %04d chip %02d\n",
                   r.SCOMaddr == REG_MAC0 ? 0 : 1, v, int(r.getNetwork()), int(r.getPlane()), int(r.getType()),
                   int(r.getFrame()), int(r.getCage()), int(r.getChip()));
            break;
        case 0x28840: tracef("Broadcast register 1 %.16llx\n", v); break;
        case 0x28850: tracef("Broadcast register 2 %.16llx\n", v); break;
        case 0x28860: tracef("Broadcast register 3 %.16llx\n", v); break;
        case 0x28870: tracef("Broadcast register 4 %.16llx\n", v); break;
        case REG_PHYSID:
            tracef("Physical ID: %.16llx nw %02d epid %04d\n", v, int(r.getPhysNetwork()), int(r.getPhysEPid()));
            break;
        case 0x225000: tracef("Partner data loc %.16llx\n", v); break;
        case 0x225010: tracef("Partner Adapter logical id %04d\n", int(r.getPartnerAdapterId())); break;
        default: tracef("Unknown register %x\n", unsigned(r.SCOMaddr)); break;
        }
        tracef("             isValid %02x cmd %02x chipSelectMode %02x chipID %08x SCOMaddr %08x dataMask %.16llx\n",
               unsigned(r.isValid), unsigned(r.cmd), unsigned(r.chipSelectMode), unsigned(r.chipID),
               unsigned(r.SCOMaddr), (unsigned long long)r.dataMask);
    }
}
