// scanbench's response printers: the generic line, hex dumps, the 0x70 and
// 0x71 answers by DCA major and minor, switch status, interface level,
// engineering status packets, port-expander registers and the cage list.
// Every read of a response is bounded by the bytes received.
#include <cstdio>
#include <cstring>
#include <string>

#include "scanbench_int.h"

namespace {

// Byte i of the response, 0 beyond what arrived.
struct Resp {
    const uint8_t* p;
    size_t n;
    // The printers index fixed offsets without checking the length first, and this makes that
    // possible on a short answer. A field that did not arrive prints as 00 and looks the same as a
    // real zero. Code that uses p directly, such as a hexdump call, has to check n or len itself.
    uint8_t operator[](size_t i) const { return i < n ? p[i] : 0; }
};

void rc_line(const Resp& r)
{
    std::printf("--> BPC_RC = %.2X.  BPC_SEQ = %.2X, RC2 = %.2X.\n", r[0], r[1], r[2]);
}

const char* const kSpare = "<spare>";

// Names 0-7 of the first byte (bit 7 first), 8-15 of the second.
struct Names {
    std::string n[16];
};

// The parameter called lo is the byte that comes first in the response. With lo 0x81, the lines
// for n[0] and n[7] show 1 and the other six of that byte show 0; bit 7 of hi goes with n[8].
void bits16(uint8_t lo, uint8_t hi, const Names& names)
{
    for (int b = 7; b >= 0; --b) std::printf("  %d : %s\n", (lo >> b) & 1, names.n[7 - b].c_str());
    for (int b = 7; b >= 0; --b) std::printf("  %d : %s\n", (hi >> b) & 1, names.n[15 - b].c_str());
}

// Numbers count down because names run from bit 7 to bit 0: tops of 8 and 16 give slots 8 to 1 for
// the first byte and 16 to 9 for the second. Each format must take exactly one int, and a name is
// cut at 47 characters.
Names numbered(const char* fmt1, const char* fmt2, int top1, int top2)
{
    Names r;
    char b[48];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(b, sizeof b, fmt1, top1 - i);
        r.n[i] = b;
        std::snprintf(b, sizeof b, fmt2, top2 - i);
        r.n[8 + i] = b;
    }
    return r;
}

// In these tables the position is the meaning: entry 0 is bit 7 of the first byte and entry 15 is
// bit 0 of the second. Inserting or dropping a name shifts all that follow, so an unused bit needs
// kSpare as a placeholder.
const Names kLdc40 = {{"-LED 4 On", "-LED 3 On", "-P18_GOOD", "-P33_GOOD", "I2C_L_FORCE_ZERO_OUT", "I2C_C_FORCE_ZERO_OUT",
                       "'0' - Card ID Bit 1", "'0' - Card ID Bit 0", "-PLL Reset", "+Line Test Value",
                       "+Mode Control 1 Bit 1 (0 - Normal)", "+Mode Control 1 Bit 0 (0 - Normal)",
                       "+Mode Control 0 Bit 1 (0 - Normal)", "+Mode Control 0 Bit 0 (0 - Normal)", "-Power On Reset",
                       "-Softswitch On"}};
const Names kFbc40 = {{"-LED 4 On", "-LED 3 On", "C0 L Force Zero Out", "C1 L Force Zero Out", "+P0 C Force Zero Out",
                       "+P1 C Force Zero Out", "'0' - Card ID Bit 1", "'1' - Card ID Bit 0", "P18_GOOD", "P33_GOOD",
                       "-Port 1 Force Zero In", "-Port 1 L Force Zero In", "-Port 1 Force Zero In",
                       "-Port 1 L Force Zero In", "-Power On Reset", "-Softswitch On"}};
const Names kFbc42 = {{kSpare, kSpare, kSpare, kSpare, kSpare, kSpare, kSpare, kSpare, "MC CLK", "MC DATA", "MC SER PAR",
                       "MC LD", kSpare, kSpare, kSpare, kSpare}};
const Names kOpt40 = {{"-LED 4 On", "-LED 3 On", "P18_GOOD", "P33_GOOD", "+I2C_L_FORCE_ZERO_OUT", "+I2C_C_FORCE_ZERO_OUT",
                       "'1' - Card ID Bit 1", "'0' - Card ID Bit 0", "-I2C_PLL Reset", "+Line Test Value",
                       "+LDC_IO_P2_CODE_IN(1) - (0 - Normal)", "+LDC_IO_P2_CODE_IN(0) - (0 - Normal)",
                       "+LDC_IO_P1_CODE_IN(1) - (0 - Normal)", "+LDC_IO_P1_CODE_IN(0) - (0 - Normal)", "-Power On Reset",
                       "-Softswitch On"}};
const Names kOpt42 = {{"EN_SD_P1", "RX_EN_P1", "-TX_RESET_P1", "LOS_Host_P1", "TX_Fault_P1", "TX_DSBL_P1", kSpare, kSpare,
                       "CLK_LOL_N_P0", "EN_SD_P0", "RX_EN_P0", "-TX_RESET_P0", "LOS_Host_P0", "TX_Fault_P0", "TX_DSBL_P0",
                       "CLK_LOL_N_P1"}};
const Names kWrap40 = {{"JTAG_TCK", "JTAG_TDI", "FULLY_SEATED", "LED_BLINK", "LED_CTRL1", "LED_CTRL0", "'1' - Card ID Bit 1",
                        "'1' - Card ID Bit 0", kSpare, kSpare, kSpare, kSpare, kSpare, kSpare, "JTAG_TRST", "JTAG_TMS"}};

Names all(const char* name)
{
    Names r;
    for (auto& n : r.n) n = name;
    return r;
}

// From off there are five switch registers of two bytes, then sixteen riser entries of six bytes,
// 106 bytes in all. With risers false only the first ten are used.
void printKestraI2CRegs(const Resp& r, size_t off, bool risers)
{
    static const char* const titles[5] = {
        "Switch POR/Attn,          Addr 0x40, Index 32", "Switch Riser Attn,        Addr 0x42, Index 33",
        "Switch Riser Plug Detect, Addr 0x44, Index 34", "Switch Need ID, JTAG Sel, Addr 0x46, Index 35",
        "Switch Riser LED Control, Addr 0x4C, Index 36"};
    Names sw[5] = {numbered("-Chip %d Power On Reset", "-Chip %d Attention", 7, 7),
                   numbered("+Riser Slot %d Attention", "+Riser Slot %d Attention", 8, 16),
                   numbered("-Riser Slot %d Plug Detect", "-Riser Slot %d Plug Detect", 8, 16),
                   numbered("%d", "+Chip %d Need ID", 0, 7), numbered("-Slot %d LED On", "-Slot %d LED On", 8, 16)};
    // The first-byte names that numbered made for this register are mere fillers; all eight are
    // replaced here, while the Need ID names of the second byte stay.
    sw[3].n[0] = "Amber LED Blink (1-Blink)";
    for (int i = 1; i < 7; ++i) sw[3].n[i] = kSpare;
    sw[3].n[7] = "JTAG Mux Select";
    for (int i = 0; i < 5; ++i) {
        uint8_t a = r[off + 2 * i], b = r[off + 2 * i + 1];
        std::printf("%s\n", titles[i]);
        std::printf("  0x%.2X%.2X\n", a, b);
        bits16(a, b, sw[i]);
        std::printf("\n");
    }
    if (!risers) return;
    Names ldc42 = all("Not Used On LDC"), wrap42 = all("Not Used On Wrap Card");
    for (int s = 1; s <= 16; ++s) {
        // The entry for slot 1 starts at off + 10 and that for slot 16 at off + 100. In an entry,
        // byte 0 holds the flags, bytes 2 and 3 the register at 0x40, bytes 4 and 5 the one at
        // 0x42.
        size_t e = off + 10 + 6 * size_t(s - 1);
        // Bit 0x80 means a card is installed, the low two bits give its type, and 0x04 and 0x08
        // report an I2C error on the first and second register.
        uint8_t flags = r[e];
        for (int reg = 0; reg < 2; ++reg) {
            // Two registers for each of 16 slots take indices 0 to 31; the switch titles above
            // continue with 32 to 36.
            std::printf("Riser Slot %2d           , Addr 0x%02X, Index %2d\n", s, reg ? 0x42 : 0x40, 2 * (s - 1) + reg);
            if (!(flags & 0x80)) {
                std::printf(" -- Card Not Installed --\n\n");
                continue;
            }
            int type = flags & 3;
            // Types 0 and 3 have no named bits in the second register. They leave here, before the
            // card line and the error check, so the table choice below sees only types 1 and 2
            // when reg is 1.
            if (reg == 1 && (type == 0 || type == 3)) {
                bits16(r[e + 4], r[e + 5], type == 0 ? ldc42 : wrap42);
                std::printf("\n");
                continue;
            }
            uint8_t a = r[e + 2 + 2 * size_t(reg)], b = r[e + 3 + 2 * size_t(reg)];
            static const char* const kinds[4] = {"  LDC Riser Card: 0x%.2X%.2X\n", "  FBC Riser Card: 0x%.2X%.2X\n",
                                                 "  Optical Riser Card: 0x%.2X%.2X\n", "  Wrap Card: 0x%.2X%.2X\n"};
            // The mask of 3 keeps type within the four formats, each of which takes the two
            // register bytes.
            std::printf(kinds[type], a, b);
            // The raw value has been printed by now; on an error only the bit-by-bit decoding is
            // left out.
            if (flags & (reg ? 0x08 : 0x04)) {
                std::printf("\n  -- I2C Error!! --\n");
                continue;
            }
            const Names* n = reg == 0 ? (type == 0 ? &kLdc40 : type == 1 ? &kFbc40 : type == 2 ? &kOpt40 : &kWrap40)
                                      : (type == 1 ? &kFbc42 : &kOpt42);
            bits16(a, b, *n);
            std::printf("\n");
        }
    }
}

// Here words is the response's count of 16-bit words and settles which interface levels follow the
// fixed 18 bytes.
void printSwitchStatus(const Resp& r, size_t d, int words)
{
    std::printf("          Power Status: 0x%.2X\n", r[d]);
    std::printf("             POR State: 0x%.2X\n", r[d + 1]);
    std::printf("           Last POR RC: 0x%.2X%.2X%.2X%.2X\n", r[d + 2], r[d + 3], r[d + 4], r[d + 5]);
    std::printf("         Switch Status: 0x%.2X%.2X%.2X%.2X\n", r[d + 6], r[d + 7], r[d + 8], r[d + 9]);
    std::printf("Switch Chip Attentions: 0x%2.2X\n", r[d + 10]);
    std::printf("    Switch BIST Status: 0x%2.2X\n", r[d + 11]);
    std::printf("     Riser BIST Status: 0x%2.2X%.2X\n", r[d + 12], r[d + 13]);
    std::printf("       Riser Attention: 0x%2.2X%.2X\n", r[d + 14], r[d + 15]);
    std::printf("   BPA A Pending Async: 0x%2.2X\n", r[d + 16]);
    std::printf("   BPA B Pending Async: 0x%2.2X\n", r[d + 17]);
    // Ten words are 20 bytes, so the one level at d + 18 is the command level. A longer answer
    // puts the compatible level there and moves the command level to d + 20. Nine words or fewer
    // carry neither.
    if (words == 10) {
        std::printf("   Cmd Interface level: 0x%.2X%.2X\n", r[d + 18], r[d + 19]);
    } else if (words > 10) {
        std::printf("Compatable Interface lvl: 0x%.2X%.2X\n", r[d + 18], r[d + 19]);
        std::printf("     Cmd Interface level: 0x%.2X%.2X\n", r[d + 20], r[d + 21]);
    }
    std::printf("End of printSwitchStatus\n");
}

void printInterfaceLevel(const Resp& r, size_t d, int words)
{
    // The two-word form has no compatible level. In the longer one it comes first and pushes the
    // command and code levels back by two bytes.
    if (words == 2) {
        std::printf("   Cmd Interface level: 0x%.2X%.2X\n", r[d], r[d + 1]);
        std::printf("       DCA Code Level : 0x%.2X%.2X\n", r[d + 2], r[d + 3]);
        return;
    }
    std::printf("Compatible Interface level: 0x%.2X%.2X\n", r[d], r[d + 1]);
    std::printf("       Cmd Interface level: 0x%.2X%.2X\n", r[d + 2], r[d + 3]);
    std::printf("           DCA Code Level : 0x%.2X%.2X\n", r[d + 4], r[d + 5]);
}

void uptime(unsigned long ticks)
{
    // A tick counts as 0.09 seconds and the fraction is cut off: 100050 ticks are 9004.5 seconds,
    // taken as 9004, which prints as 0:2:30:4.
    unsigned long s = static_cast<unsigned long>(double(ticks) * 0.09);
    unsigned d = unsigned(s / 86400), h = unsigned(s / 3600 % 24), m = unsigned(s / 60 % 60), sec = unsigned(s % 60);
    std::printf("   Uptime:  %d:%d:%d:%d\n", d, h, m, sec);
    std::printf("           (%d Days, %d Hours, %d Minutes, %d Seconds)\n", d, h, m, sec);
}

// Callers pass the byte at the lower offset first, and the value prints high byte first. Bytes 00
// and 04 make 0x0400, or 1024 counts, shown as 1.249 Volts. The factor matters for currents alone,
// so voltage calls pass 0.
void supply(const char* rail, const char* ab, uint8_t lo, uint8_t hi, bool volts, double factor)
{
    unsigned v = unsigned(lo | (hi << 8));
    if (volts)
        std::printf("   %s Voltage %s : 0x%2.2X%2.2X, %5d, %6.3f Volts\n", rail, ab, hi, lo, v, v * 0.00122);
    else
        std::printf("   %s Current %s : 0x%2.2X%2.2X, %5d, %6.3f Amps\n", rail, ab, hi, lo, v, v * factor);
}

void warning_box(int version, int expected, int update_below)
{
    std::string stars(87, '*');
    std::printf("%s\n", stars.c_str());
    std::printf("***** Warning!! Status Version missmatch between Kestra DCA and scanbench' Program!! *****\n");
    std::printf("***** DCA Packet Version Number: 0x%.2X, scanbench Version Number: 0x%.2X\n", version, expected);
    // Both callers set the limit one above the expected version. With 4 expected and a limit of 5,
    // a packet of version 3 asks for new DCA microcode and one of version 5 for a newer program.
    if (version < update_below)
        std::printf("***** Please update the DCA microcode.\n");
    else
        std::printf("***** Please update this program.\n");
    std::printf("%s\n", stars.c_str());
}

void raw(const Resp& r, size_t d, size_t n)
{
    std::printf("\nRaw Data: ");
    // Bytes stand in pairs, with a line break after each eighth: the index modulo 8 is tested
    // first, since index 7 is odd too and would otherwise get only a space.
    for (size_t i = 0; i < n; ++i) std::printf("%2.2X%s", r[d + i], (i % 8 == 7) ? "\n" : (i % 2 ? " " : ""));
    std::printf("\n");
}

// All offsets count from d, the start of a 54-byte packet. Its first byte is the version, which
// changes the meaning of some later bytes but never moves the fields after them.
void printKesDebugStatus(const Resp& r, size_t d)
{
    raw(r, d, 54);
    int v = r[d];
    std::printf("Packet Version   : 0x%2.2X\n", v);
    static const char* const lbl[9] = {"Status1", "Status2", "Status3", "powerStat18", "powerStat33", "i2cAttnChanges",
                                       "asyncStat", "bpa1Async", "bpa2Async"};
    for (int i = 0; i < 9; ++i) std::printf("%-17s: 0x%2.2X\n", lbl[i], r[d + 1 + size_t(i)]);
    // This timer is stored low byte first, hence the higher offset prints first. The frame number
    // and the ticks further down are stored the other way round, so the byte order has to be
    // checked field by field.
    std::printf("asyncTimer       : 0x%2.2X%2.2X\n", r[d + 11], r[d + 10]);
    // Version 1 has a one-byte sequence number and nothing decoded in the next four bytes. Later
    // versions widen it to two bytes and use the other three for status.
    if (v == 1) {
        std::printf("asyncSeqNum      : 0x%2.2X\n", r[d + 12]);
    } else {
        std::printf("asyncSeqNum      : 0x%2.2X%2.2X\n", r[d + 13], r[d + 12]);
        std::printf("Status4          : 0x%2.2X\n", r[d + 14]);
        std::printf("Status5          : 0x%2.2X\n", r[d + 15]);
        std::printf("Status6          : 0x%2.2X\n", r[d + 16]);
    }
    std::printf("switchAttentions : 0x%2.2X\n", r[d + 17]);
    std::printf("Risers Plugged   : 0x%2.2X%2.2X\n", r[d + 19], r[d + 18]);
    std::printf("Link Status      : ");
    for (int c = 0; c < 8; ++c) std::printf("%2.2X", r[d + 20 + size_t(c)]);
    std::printf("\n");
    for (int c = 0; c < 8; ++c) std::printf("     Chip %d : 0x%2.2X\n", c, r[d + 20 + size_t(c)]);
    std::printf("---- 1.8V Supply ----\n");
    supply("1.8V", "A", r[d + 28], r[d + 29], true, 0);
    supply("1.8V", "B", r[d + 30], r[d + 31], true, 0);
    supply("1.8V", "A", r[d + 32], r[d + 33], false, 0.10681);
    supply("1.8V", "B", r[d + 34], r[d + 35], false, 0.10681);
    std::printf("---- 3.3V Supply ----\n");
    supply("3.3V", "A", r[d + 36], r[d + 37], true, 0);
    supply("3.3V", "B", r[d + 38], r[d + 39], true, 0);
    supply("3.3V", "A", r[d + 40], r[d + 41], false, 0.02136);
    supply("3.3V", "B", r[d + 42], r[d + 43], false, 0.02136);
    // Byte 44 is padding up to version 2 and a cage number from version 3 on; byte 45 is a cage
    // number in both.
    if (v > 2) {
        std::printf("Cage Number1     : 0x%2.2X  , %3d\n", r[d + 44], r[d + 44]);
        std::printf("Cage Number2     : 0x%2.2X  , %3d\n", r[d + 45], r[d + 45]);
    } else {
        std::printf("pad byte         : 0x%2.2X\n", r[d + 44]);
        std::printf("Cage Number      : 0x%2.2X  , %3d\n", r[d + 45], r[d + 45]);
    }
    std::printf("Frame Number     : 0x%2.2X%2.2X, %3d\n", r[d + 46], r[d + 47], (r[d + 46] << 8) | r[d + 47]);
    std::printf("Code Version     : 0x%2.2X%2.2X\n", r[d + 49], r[d + 48]);
    // The top byte is widened before its shift, because as a plain int a value of 0x80 or more
    // would run into the sign bit. The other three shifts fit in an int.
    unsigned long ticks = (unsigned long)r[d + 50] << 24 | r[d + 51] << 16 | r[d + 52] << 8 | r[d + 53];
    std::printf("Ticks            : 0x%2.2X%2.2X%2.2X%2.2X\n", r[d + 50], r[d + 51], r[d + 52], r[d + 53]);
    uptime(ticks);
    // The warning comes last and stops nothing: a packet of another version has been decoded with
    // this layout all the same.
    if (v != 4) warning_box(v, 4, 5);
}

// This packet is 104 bytes long and orders its fields differently from the one printKesDebugStatus
// reads, so offsets cannot be carried over between the two. Both share supply, uptime and
// warning_box.
void printKesDebugStatusVersion2(const Resp& r, size_t d)
{
    raw(r, d, 104);
    int v = r[d];
    std::printf("Packet Version   : 0x%2.2X\n", v);
    std::printf("Cage Number1     : 0x%2.2X  , %3d\n", r[d + 2], r[d + 2]);
    std::printf("Cage Number2     : 0x%2.2X  , %3d\n", r[d + 3], r[d + 3]);
    std::printf("Frame Number     : 0x%2.2X%2.2X, %3d\n", r[d + 4], r[d + 5], (r[d + 4] << 8) | r[d + 5]);
    static const char* const lbl[6] = {"i2cAttnChanges", "asyncStat", "bpa1Async", "bpa2Async", "asyncTimer", "asyncSeqNum"};
    // Timer and sequence number are single bytes here, which lets one loop cover offsets 6 to 11.
    for (int i = 0; i < 6; ++i) std::printf("%-17s: 0x%2.2X\n", lbl[i], r[d + 6 + size_t(i)]);
    std::printf("Pad Byte         : 0x%2.2X\n", r[d + 12]);
    std::printf("switchAttentions : 0x%2.2X\n", r[d + 13]);
    std::printf("Risers Plugged   : 0x%2.2X%2.2X\n", r[d + 15], r[d + 14]);
    std::printf("Link Status      : ");
    for (int c = 0; c < 8; ++c) std::printf("%2.2X", r[d + 16 + size_t(c)]);
    std::printf("\n");
    for (int c = 0; c < 8; ++c) std::printf("     Chip %d : 0x%2.2X\n", c, r[d + 16 + size_t(c)]);
    // The code version takes the last two bytes of the packet, right after the 16 words that start
    // at d + 70.
    size_t cv = d + 102;
    std::printf("Code Version     : 0x%2.2X%2.2X\n", r[cv + 1], r[cv]);
    unsigned long ticks = (unsigned long)r[d + 24] << 24 | r[d + 25] << 16 | r[d + 26] << 8 | r[d + 27];
    std::printf("Ticks            : 0x%2.2X%2.2X%2.2X%2.2X\n", r[d + 24], r[d + 25], r[d + 26], r[d + 27]);
    uptime(ticks);
    std::printf("Summary Reg      : 0x%2.2X\n", r[d + 28]);
    std::printf("General Reg      : 0x%2.2X\n", r[d + 29]);
    std::printf("FEC Reg Addr H   : 0x%2.2X\n", r[d + 30]);
    std::printf("FEC Reg Addr L   : 0x%2.2X\n", r[d + 31]);
    std::printf("First Error Data : 0x%2.2X\n", r[d + 32]);
    // From here the register groups follow without gaps: 16 fault bytes at 33, 12 mask bytes at
    // 49, 9 DIO bytes at 61, then the words at 70. Changing one count shifts every group behind
    // it.
    for (int i = 0; i < 16; ++i) std::printf("Fault Reg %2.2d     : 0x%2.2X\n", i, r[d + 33 + size_t(i)]);
    for (int i = 0; i < 12; ++i) std::printf("Mask Reg %2.2d      : 0x%2.2X\n", i, r[d + 49 + size_t(i)]);
    static const char* const dio[9] = {"Hardware OV Bits 8-1", "-Level Active Bits 8-1",
                                       "-Step (o), -Mux Pwr (o), I Cal clk (o), Kes Int (i), spare[3:0]", "Uart bits",
                                       "UC DIO3-0[7:4], AMUX[3:0]", "UC DIO3-0[7:4], n/a[3:0]", "-Enable Bits 8-1", "Misc",
                                       "spare[7:2], Brd ID, Brd ID Pty"};
    for (int i = 0; i < 9; ++i) {
        std::printf("DIO Reg %2.2d       : 0x%2.2X\n", i, r[d + 61 + size_t(i)]);
        std::printf("  %s\n", dio[i]);
    }
    size_t w = d + 70;   // i33_a .. eTempT2, 16 words low byte first
    auto wv = [&](int k) { return unsigned(r[w + 2 * size_t(k)] | (r[w + 2 * size_t(k) + 1] << 8)); };
    std::printf("---- 1.8V Supply ----\n");
    // The words hold the 3.3V currents first, then the 1.8V currents, the 3.3V voltages and the
    // 1.8V voltages. The offsets jump about because the output starts with 1.8V and puts voltage
    // before current.
    supply("1.8V", "A", r[w + 12], r[w + 13], true, 0);
    supply("1.8V", "B", r[w + 14], r[w + 15], true, 0);
    supply("1.8V", "A", r[w + 4], r[w + 5], false, 0.10681);
    supply("1.8V", "B", r[w + 6], r[w + 7], false, 0.10681);
    std::printf("---- 3.3V Supply ----\n");
    supply("3.3V", "A", r[w + 8], r[w + 9], true, 0);
    supply("3.3V", "B", r[w + 10], r[w + 11], true, 0);
    supply("3.3V", "A", r[w + 0], r[w + 1], false, 0.02136);
    supply("3.3V", "B", r[w + 2], r[w + 3], false, 0.02136);
    std::printf("\n---- Temperatures ----\n");
    static const char* const tl[4] = {"Internal Temp A ", "Internal Temp B ", "External Temp T1", "External Temp T2"};
    for (int k = 0; k < 4; ++k) {
        unsigned t = wv(11 + k);
        // Counts become volts at 0.00122 each, then 0.5 is taken off and the rest multiplied by
        // 100. A count of 600 is 0.732 volts and prints as 23.200; a count of 0, also what a
        // missing word yields, prints as -50.000.
        std::printf("   %s : 0x%2.2X%2.2X, %5d, %6.3f Degrees C\n", tl[k], (t >> 8) & 0xFF, t & 0xFF, t,
                    (t * 0.00122 - 0.5) * 100);
    }
    if (v != 5) warning_box(v, 5, 6);
}

void dump70(const Resp& r, size_t len)
{
    std::printf("Length = %d\n", int(len));
    std::printf("\n-------- Print 0x70 Command --------\n");
    std::printf("     SRC ID: 0x%.2X,  SEQ Num: 0x%.2X\n", r[2], r[3]);
    std::printf("      Major: 0x%.2X,    Minor: 0x%.2X\n", r[4], r[5]);
    std::printf("   Ring Sel: 0x%.2X, Checksum: 0x%.2X\n", r[6], r[7]);
    std::printf("   Word Cnt: 0x%.2X,  Bit Cnt: 0x%.2X\n", r[8], r[9]);
    std::printf("Data:");
    // Data starts after a ten-byte header. For a shorter answer the pointer stops at the end of
    // the response and the length is 0, so hexdump reads nothing.
    hexdump(r.p + (len > 10 ? 10 : len), len > 10 ? len - 10 : 0, 16);
    std::printf("\n-------- End of 0x70 Command -------\n");
}

void dump71(const Resp& r, size_t len)
{
    std::printf("\n-------- Print 0x71 Command --------\n");
    std::printf("     SRC ID: 0x%.2X,  SEQ Num: 0x%.2X\n", r[2], r[3]);
    std::printf("      Major: 0x%.2X,    Minor: 0x%.2X\n", r[4], r[5]);
    std::printf("   Ring Sel: 0x%.2X, Chip Sel: 0x%.2X\n", r[6], r[7]);
    std::printf("   Word Cnt: 0x%.2X,  Reg Cnt: 0x%.2X\n", r[8], r[9]);
    std::printf("Return Code: 0x%.2X%.2X%.2X%.2X\n", r[10], r[11], r[12], r[13]);
    std::printf("Data:");
    size_t n = 2 * size_t(r[8]);
    size_t avail = len > 14 ? len - 14 : 0;
    // The shorter of the announced and the received data is dumped. A word count of 10 announces
    // 20 bytes, but with a message of 30 bytes only the 16 behind the 14-byte header are shown.
    hexdump(r.p + (len > 14 ? 14 : len), n < avail ? n : avail, 16);
    std::printf("\n-------- End of 0x71 Command -------\n");
}

void print70(const Resp& r, size_t len)
{
    std::printf("0x70 Command Response Received\n");
    std::printf("  Message Length = %d\n", int(len));
    rc_line(r);
    std::printf("0x70 CMD RC = 0x%.2X, %d.\n", r[6], r[6]);
    // Major 3 and the chassis data of 0x45 minor 1 are decoded. Major 0x45 with minor 2 adds
    // nothing to the lines above, and everything else is named unknown and dumped.
    uint8_t major = r[4], minor = r[5];
    if (major == 3) {
        std::printf("Low Level JTAG command\n");
        std::printf("cmd_major: 0x%.2X, cmd_minor: 0x%.2X, minor&0xF0: 0x%.2X\n", major, minor, minor & 0xF0);
        // Only minors 0x30 to 0x3F carry return data, in the first two bytes after the header.
        if ((minor & 0xF0) == 0x30) std::printf("Return Data:  0x%.2X%.2X\n", r[10], r[11]);
    } else if (major == 0x45 && minor == 1) {
        std::printf("Chassis VPD:");
        // The 16 data bytes are shown in hex in groups of 4, 4, 7 and 1, then once more as text
        // with a dot for each unprintable byte.
        for (int i = 0; i < 4; ++i) std::printf("%2.2X", r[10 + size_t(i)]);
        std::printf(" ");
        for (int i = 4; i < 8; ++i) std::printf("%2.2X", r[10 + size_t(i)]);
        std::printf(" ");
        for (int i = 8; i < 15; ++i) std::printf("%2.2X", r[10 + size_t(i)]);
        std::printf(" ");
        std::printf("%2.2X    [", r[25]);
        for (int i = 0; i < 16; ++i) {
            uint8_t c = r[10 + size_t(i)];
            std::printf("%c", c >= 0x20 && c < 0x7F ? c : '.');
        }
        std::printf("]\n");
    } else if (major == 0x45 && minor == 2) {
    } else {
        if (major == 0x45)
            std::printf(" Unknown Chassis VPD Minor Command: 0x%.2X, '%c'\n", minor, minor);
        else
            std::printf(" Unknown 0x70 Major Command: 0x%.2X, '%c'\n", major, major);
        dump70(r, len);
    }
}

void print71(const Resp& r, size_t len)
{
    std::printf("0x71 Command Response Received\n");
    std::printf("  Message Length = %d\n", int(len));
    std::printf("--> BPC_RC = %.2X.  BPC_SEQ = %.2X.  RC = %.2X%.2X%.2X%.2X\n", r[0], r[1], r[10], r[11], r[12],
                r[13]);
    // In verbose mode the dump precedes the decoded form, so an answer whose own branch ends in
    // dump71 is dumped twice.
    if (verbose_messages) dump71(r, len);
    uint8_t major = r[4], minor = r[5];
    int words = r[8];
    // Data follows a 14-byte header, the same split that dump71 uses. The printers called below
    // get this offset and not a moved pointer, so that Resp can still check each index against the
    // whole message.
    const size_t d = 14;
    switch (major) {
    case 2:
        switch (minor) {
        case 'A': break;
        case 'B':
            // A nonzero byte 6 selects the answer about one riser: bit 0x80 of data byte 3 says
            // that one is installed, and the next four bytes are its signature. With zero the data
            // is dumped undecoded.
            if (r[6] != 0) {
                if (r[d + 3] & 0x80)
                    std::printf("\nRiser Type: %2.2X  BIST Signature:  %02X%02X%02X%02X\n", r[d + 3], r[d + 4], r[d + 5],
                                r[d + 6], r[d + 7]);
                else
                    std::printf("\nRiser Type: No Riser Installed!  (type=0x%.2X)\n", r[d + 3]);
            } else {
                dump71(r, len);
            }
            break;
        case 'S': printSwitchStatus(r, d, words); break;
        case 'm':
            std::printf("TKR Memory Area:\n");
            // This prints 32 bytes as 16-bit words, with a line break after the words at 14 and
            // 30, so eight to a line.
            for (int i = 0; i < 32; i += 2) std::printf("%02X%02X%s", r[d + size_t(i)], r[d + size_t(i) + 1], (i % 16 == 14) ? "\n" : " ");
            break;
        case 'v': printInterfaceLevel(r, d, words); break;
        default:
            std::printf(" Unknown 0x71 Minor Command: 0x%.2X, '%c'\n", minor, minor);
            dump71(r, len);
        }
        break;
    case 6:
        std::printf(" LED Command Response: \n");
        std::printf(" Data: 0x");
        // The word count comes from the response, so len is checked as well: the loop ends with
        // the received bytes and prints no padding zeros.
        for (int i = 0; i < 2 * words && d + size_t(i) < len; ++i) std::printf("%.2X", r[d + size_t(i)]);
        std::printf("\n");
        dump71(r, len);
        break;
    // Minors C, L, M, P, R and U are known but print nothing further. A zero minor needs its own
    // test because strchr finds the string's terminator and would count it as known.
    case 0x45:
        if (minor == 'S')
            printKesDebugStatus(r, d);
        else if (minor == 's')
            printKesDebugStatusVersion2(r, d);
        else if (!std::strchr("CLMPRU", minor) || !minor) {
            std::printf(" Unknown Engineering Minor Command: 0x%.2X, '%c'\n", minor, minor);
            dump71(r, len);
        }
        break;
    case 0x49:
        switch (minor) {
        case 'A':
        case 'S': {
            // Minor A covers five switch registers and sixteen risers, 10 + 96 bytes; minor S
            // stops after the switch registers. The same distinction is passed on as the risers
            // flag.
            int n = minor == 'A' ? 106 : 10;
            std::printf(" Data: \n");
            for (int i = 0; i < n; i += 2) std::printf("0x%.2X%.2X\n", r[d + size_t(i)], r[d + size_t(i) + 1]);
            printKestraI2CRegs(r, d, minor == 'A');
            break;
        }
        case 'd': std::printf(" Data: 0x%.2X%.2X\n", r[d], r[d + 1]); break;
        case 'r':
            std::printf(" Data: 0x");
            // The length here is the register count in byte 9, taken as bytes and not as words. If
            // fewer arrived, the rest prints as 00.
            for (int i = 0; i < r[9]; ++i) std::printf("%.2X", r[d + size_t(i)]);
            std::printf("\n");
            break;
        case 'D':
        case 'w': break;
        default:
            std::printf(" Unknown I2C Minor Command: 0x%.2X, '%c'\n", minor, minor);
            dump71(r, len);
        }
        break;
    default: dump71(r, len); break;
    }
}

void print_9C_Response(const Resp& r, size_t len)
{
    std::printf("Raw Data\n");
    // Two leading bytes are followed by entries of 19 bytes, and an incomplete one at the end is
    // ignored: 40 bytes give two entries, and so do 45.
    size_t n = len > 2 ? (len - 2) / 19 : 0;
    // A row width of 20 keeps each 19-byte entry on one row.
    for (size_t i = 0; i < n; ++i) hexdump(r.p + 2 + 19 * i, 19, 20);
    std::printf("\n---------------- Checking Frame MTMS ----------------\n");
    const char* expected = r[2] == 1 ? "5310-A2K" : "5310-B5M";
    // The check looks at entry 0, whose type byte is r[2] and whose MTMS begins at r.p + 3.
    // Testing n first guarantees that the eight compared bytes were received; without any entry
    // the result is INCORRECT.
    if (n && std::memcmp(r.p + 3, expected, 8) == 0)
        std::printf("Frame_MTMS is CORRECT type\n");
    else
        std::printf("Frame_MTMS is INCORRECT expected %s\n", expected);
    std::printf("\n---------------- Installed Cages ----------------\n");
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = r.p + 2 + 19 * i;
        // Type 0xFF marks an unused entry. It is skipped but still counted, so the printed cage
        // index is the position in the response.
        if (e[0] == 0xFF) continue;
        char label[32];
        // Each label comes out 18 characters wide to keep the MTMS column aligned; the two with a
        // hex type get there by the trailing blanks in their formats.
        switch (e[0]) {
        case 0: std::snprintf(label, sizeof label, "%-18s", "BPA frame"); break;
        case 1: std::snprintf(label, sizeof label, "%-18s", "BPA frame (A2K)"); break;
        case 2: std::snprintf(label, sizeof label, "%-18s", "Quenlor PMU"); break;
        case 16: std::snprintf(label, sizeof label, "%-18s", "CEC"); break;
        case 17: std::snprintf(label, sizeof label, "%-18s", "CEC (Brannox)"); break;
        case 32: std::snprintf(label, sizeof label, "%-18s", "I/O drawer"); break;
        case 33: std::snprintf(label, sizeof label, "%-18s", "I/O drawer (2)"); break;
        case 34: std::snprintf(label, sizeof label, "%-18s", "I/O drawer (3)"); break;
        case 48: std::snprintf(label, sizeof label, "%-18s", "Switch"); break;
        case 47: std::snprintf(label, sizeof label, "I/O unknown %02X    ", e[0]); break;
        default: std::snprintf(label, sizeof label, "unknown type %02X   ", e[0]); break;
        }
        std::printf("Cage %2d: %sMTMS: ", int(i), label);
        // In an entry, byte 0 is the type, bytes 1 to 16 the MTMS, byte 17 the status and byte 18
        // the cage. Direct reads through e are within bounds because n counts complete entries
        // only.
        for (int k = 0; k < 16; ++k) std::printf("%c", e[1 + k] >= 0x20 && e[1 + k] < 0x7F ? e[1 + k] : '.');
        std::printf(" Status: %.2X Cage: %.2X \n", e[17], e[18]);
    }
    std::printf("END OF print_9C_Response\n");
}

}  // namespace

// An empty dump is just the line break. The caller must make sure that len bytes can be read at p
// and that per is above 0, as the offset would otherwise never advance. Offsets are relative to p,
// not to the start of the message.
void hexdump(const uint8_t* p, size_t len, int per)
{
    std::printf("\n");
    for (size_t off = 0; off < len || (len == 0 && off == 0); off += size_t(per)) {
        if (len == 0) break;
        std::printf("%8.8X [", unsigned(off));
        std::string chars;
        for (int i = 0; i < per; ++i) {
            size_t k = off + size_t(i);
            if (k < len) {
                std::printf("%2.2hX", static_cast<unsigned short>(p[k]));
                chars += (p[k] >= 0x20 && p[k] < 0x7F) ? char(p[k]) : '.';
            } else {
                // A short last row is filled with blanks in both columns, which keeps the text
                // part under that of the full rows.
                std::printf("  ");
                chars += ' ';
            }
            if (i % 4 == 3) std::printf(" ");
        }
        std::printf("]  |%s|\n", chars.c_str());
    }
}

void print_generic(session* s, const uint8_t* p, size_t len)
{
    std::string line;
    char b[32];
    std::snprintf(b, sizeof b, "%3d:  ", int(s->session_number));
    line += b;
    Resp r{p, len};
    std::snprintf(b, sizeof b, "%02x %02x ", r[0], r[1]);
    line += b;
    // The first two bytes are already in the line, hence the start at 2. Nine bytes give those
    // two, one group of four and three single bytes from the second loop; under two bytes, neither
    // loop runs.
    size_t i = 2, groups = 0;
    for (; i + 4 <= len; i += 4) {
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x ", p[i], p[i + 1], p[i + 2], p[i + 3]);
        line += b;
        // The break after every fourth group puts 16 bytes on a row.
        if (++groups % 4 == 0) line += "\n";
    }
    for (; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        line += b;
    }
    // A row of 16 bytes takes 37 characters, so with a session number of up to three digits the
    // longest response that still fits is 862 bytes. Beyond that the data is neither printed nor
    // written to the debug log.
    if (line.size() > 2000) {
        std::printf("Response is too big for the print buffer.\n");
        return;
    }
    std::printf("%s\n", line.c_str());
    debug_log("scanbench", __LINE__, "%s", line.c_str());
}

bool print_bpc_response(session* s, const uint8_t* p, size_t len)
{
    Resp r{p, len};
    // The layout is chosen by the command last recorded in the session, not by anything in the
    // response, so bpc_cmd_sent must still hold that command when the answer arrives. False means
    // that nothing was printed.
    switch (s->bpc_cmd_sent) {
    case 0x31:
        std::printf("0x31 Command (Read VPD) Response Received\n");
        std::printf("  Message Length = %d\n", int(len));
        rc_line(r);
        std::printf("\n");
        if (len > 2) hexdump(p + 2, len - 2, 16);
        return true;
    case 0x70: print70(r, len); return true;
    case 0x71: print71(r, len); return true;
    case 0x78:
        std::printf("0x78 Command Response Received\n");
        print_generic(s, p, len);
        return true;
    case 0x9C:
        std::printf("0x9C Command Response Received\n");
        print_9C_Response(r, len);
        return true;
    case 0x72:
        // A good acknowledgement is silent but still counts as handled.
        if (r[0] == 0) return true;
        std::printf("Got a bad BPC return code 0x%02x to a BPC asynch ack (0x72).  Curious.\n", r[0]);
        print_generic(s, p, len);
        return true;
    case 0x24:
        std::printf("0x24 Command Response Received\n");
        rc_line(r);
        // Both speeds are stored high byte first: 0B B8 is 3000 RPM.
        std::printf("Blower Speed: %d RPM and %d RPM.\nAmbient Temp: %d Degrees C\n\n", (r[2] << 8) | r[3], (r[4] << 8) | r[5], r[6]);
        return true;
    case 0x64:
        std::printf("0x64 Command Response Received\n");
        rc_line(r);
        std::printf("Frame Number: %d, 0x%X.\n\n", (r[2] << 8) | r[3], unsigned((r[2] << 8) | r[3]));
        return true;
    default: return false;
    }
}
