// Switch-board (DCA) requests of the script, all to the test location.

#include "PktTbl_Commands.h"

namespace {

// Chip mask with one bit per chip: 0xFF selects chips 0 to 7, while a single chip 3 would be 0x08.
constexpr unsigned char ALL_CHIPS = 0xFF;
// Both the LED get and the LED set use this one location, so the script cannot choose another.
const char* const LED_LOCATION = "P1-C1";

// The braces zero the whole record, so a field not set here goes out as 0. The first word is an
// address for the write commands, but JMaskCmd puts its mask there.
zrk_register_t reg(uint32_t first, uint32_t value) {
    zrk_register_t r{};
    r.addr = first;
    r.value = value;
    return r;
}

}  // namespace

// Returns 1 when the address is missing; execute then sends nothing and still returns 0. Arguments
// after the first are ignored.
int JReadCmd::getargs(CmdArgs args) {
    if (args.empty()) return 1;
    address = args[0];
    addrs.assign(1, arg(args, 0));
    return 0;
}

int JReadCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.SwJtagRead(PktTbl::testloc, ALL_CHIPS, addrs, 0, 0);
    // The extra line is printed only for a reply with return code 0.
    return finish(DCA_SWJTAGREAD, "Jtag Read OK ", [](MSG& m) {
        if (m.returncode == 0) PktTbl::Out("Sys_Task is decoding a JTag read reply: ");
    });
}

// Takes address, chip and value, in that order. The chip member keeps only the low 8 bits; execute
// builds its mask from the argument itself.
int JWriteCmd::getargs(CmdArgs args) {
    if (args.size() < 3) return 1;
    adr = args[0];
    chip = static_cast<uint8_t>(args[1]);
    val = args[2];
    regs.assign(1, reg(arg(args, 0), arg(args, 2)));
    return 0;
}

// Writes one register on one chip: chip 3 gives 1 << 3, the mask 0x08. The remainder by 32 keeps
// the shift below the width of the unsigned value, as a larger shift would be undefined.
int JWriteCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    // Chips 8 and above fall outside the 8-bit mask: an empty mask is sent.
    const unsigned char mask = static_cast<unsigned char>((1u << (arg(args, 1) % 32)) & 0xFF);
    pkt.SwJtagWrite(PktTbl::testloc, mask, regs, 0, 0);
    return finish(DCA_SWJTAGWRITE, "Jtag Write OK");
}

// Unlike JWriteCmd there is no chip argument: the second argument is already the value, and
// execute writes it with the mask of all eight chips.
int JWritesCmd::getargs(CmdArgs args) {
    if (args.size() < 2) return 1;
    adr = args[0];
    val = args[1];
    regs.assign(1, reg(arg(args, 0), arg(args, 1)));
    return 0;
}

int JWritesCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.SwJtagWrite(PktTbl::testloc, ALL_CHIPS, regs, 0, 0);
    return finish(DCA_SWJTAGWRITE, "Jtag Write OK");
}

// Needs nine arguments: one start address and exactly eight values. The list is cleared first, so
// a second call on the same object does not append to the values of the first.
int JMultiCmd::getargs(CmdArgs args) {
    if (args.size() < 9) return 1;
    addr = arg(args, 0);
    values.clear();
    for (size_t i = 1; i < 9; ++i) values.push_back(arg(args, i));
    return 0;
}

int JMultiCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.SwJtagMulti(PktTbl::testloc, ALL_CHIPS, addr, values, 0, 0);
    return finish(DCA_SWJTAGMULTI, "Jtag Multi OK");
}

// Needs ten arguments: address, mask and eight values. Each value is paired with the same mask, so
// regs holds eight (mask, value) records and the address travels separately in the request.
int JMaskCmd::getargs(CmdArgs args) {
    if (args.size() < 10) return 1;
    addr = arg(args, 0);
    mask = arg(args, 1);
    regs.clear();
    for (size_t i = 2; i < 10; ++i) regs.push_back(reg(mask, arg(args, i)));
    return 0;
}

int JMaskCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.SwJtagMask(PktTbl::testloc, ALL_CHIPS, addr, regs, 0, 0);
    return finish(DCA_SWJTAGMASK, "Jtag Mask OK");
}

int I2CCmd::execute(CmdArgs) {
    pkt.ReadRiserI2CRegs(PktTbl::testloc);
    return finish(DCA_READRISERI2C, "DCA Riser I2C Dump OK");
}

int RiserCmd::execute(CmdArgs) {
    pkt.RiserInventory(PktTbl::testloc);
    return finish(DCA_RISERINVENTORY, "DCA Riser Inventory OK");
}

// The ring is read from the script's arguments; on a nonzero result execute leaves before any
// request is built.
int BistCmd::getargs(CmdArgs args) { return takeArgs(args, ring); }

int BistCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.ReadRiserBist(PktTbl::testloc, ring);
    return finish(DCA_RISERBIST, "DCA Riser Inventory OK");
}

int ReadFsmCmd::execute(CmdArgs) {
    pkt.ReadFsm(PktTbl::testloc, 0);
    return finish(DCA_READFSM, "DCA Read FSM OK");
}

// The request carries a DCAscratch built on the spot without arguments, so nothing from the script
// reaches its contents.
int WriteFsmCmd::execute(CmdArgs) {
    pkt.WriteFsm(PktTbl::testloc, DCAscratch(), 0);
    return finish(DCA_WRITEFSM, "DCA Write FSM OK");
}

int DcaResetCmd::execute(CmdArgs) {
    pkt.DcaReset(PktTbl::testloc);
    return finish(DCA_RESET, "DCA Reset OK");
}

int SwStatCmd::execute(CmdArgs) {
    pkt.GetSwitchPowerStatus(PktTbl::testloc, 0);
    return finish(DCA_SWITCHPOWERSTATUS, "Switch Power Status OK");
}

int AttnCheckCmd::execute(CmdArgs) {
    pkt.AttnSupport(PktTbl::testloc);
    return finish(DCA_ATTNSUPPORT, "Attn Support OK");
}

int AttnListCmd::execute(CmdArgs) {
    pkt.AttnList(PktTbl::testloc);
    return finish(DCA_ATTNLIST, "Attn List OK");
}

int AttnGetCmd::execute(CmdArgs) {
    pkt.AttnGetState(PktTbl::testloc);
    return finish(DCA_ATTNGETSTATE, "Attn Get State OK");
}

// The state comes from the script and is passed on as it stands, with no range check here.
int AttnSetCmd::getargs(CmdArgs args) { return takeArgs(args, state); }

int AttnSetCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.AttnSetState(PktTbl::testloc, state);
    return finish(DCA_ATTNSETSTATE, "Attn Set State OK");
}

int LedCheckCmd::execute(CmdArgs) {
    pkt.LedSupport(PktTbl::testloc);
    return finish(DCA_LEDSUPPORT, "Led Support OK");
}

int LedListCmd::getargs(CmdArgs args) { return takeArgs(args, ring); }

int LedListCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.LedList(PktTbl::testloc, ring);
    return finish(DCA_LEDLIST, "Led List OK");
}

int LedGetCmd::execute(CmdArgs) {
    pkt.LedGetState(PktTbl::testloc, LED_LOCATION);
    return finish(DCA_LEDGETSTATE, "Led Get State OK");
}

// Only the state is an argument; the LED itself is fixed by LED_LOCATION.
int LedSetCmd::getargs(CmdArgs args) { return takeArgs(args, state); }

int LedSetCmd::execute(CmdArgs args) {
    if (getargs(args) != 0) return 0;
    pkt.LedSetState(PktTbl::testloc, LED_LOCATION, state);
    return finish(DCA_LEDSETSTATE, "Led Set State OK");
}
