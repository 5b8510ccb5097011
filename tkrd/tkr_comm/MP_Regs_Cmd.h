/*
 * Builds, serialises and interprets 32-byte register command records. A caller fills one through
 * make or the setters, encode lays it out in wire order, and decode turns such bytes back into a
 * record whose regval the getters take apart. All those getters read the same 64-bit regval under
 * different register layouts, so the caller must pick the ones that fit SCOMaddr; nothing in the
 * record checks this.
 */
#ifndef MP_REGS_CMD_H
#define MP_REGS_CMD_H

#include <cstddef>
#include <cstdint>

#include "HwWire.h"

enum cmd_type { CMD_READ = 0, CMD_WRITE = 1, CMD_RWM = 2 };
enum Chip_Select_Mode_t { SLCT_ENUM = 0, SLCT_SMA_DEVID = 1 };

// One SCOM command record of an adapter: 32 bytes on the wire, big-endian
// ("bbbbiiihh"); held here in host order.
struct MP_Regs_Cmd_t {
    static constexpr size_t SIZE = 32;
    uint8_t isValid = 1;
    uint8_t cmd = CMD_READ;
    uint8_t reserved1 = 0;
    uint8_t chipSelectMode = SLCT_SMA_DEVID;
    uint32_t chipID = 0;
    uint32_t SCOMaddr = 0;
    uint32_t reserved2 = 0;
    uint64_t regval = 0;     // the value written or read back
    uint64_t dataMask = 0;

    // Compares the data as well as the address, so a read request and its answer differ once
    // regval is filled in.
    bool operator==(const MP_Regs_Cmd_t& o) const
    {
        return isValid == o.isValid && cmd == o.cmd && reserved1 == o.reserved1 &&
               chipSelectMode == o.chipSelectMode && chipID == o.chipID && SCOMaddr == o.SCOMaddr &&
               reserved2 == o.reserved2 && regval == o.regval && dataMask == o.dataMask;
    }

    // The caller provides at least SIZE writable bytes; the offsets must stay in step with decode.
    void encode(uint8_t* out) const
    {
        out[0] = isValid;
        out[1] = cmd;
        out[2] = reserved1;
        out[3] = chipSelectMode;
        wire::put32be(out + 4, chipID);
        wire::put32be(out + 8, SCOMaddr);
        wire::put32be(out + 12, reserved2);
        wire::put64be(out + 16, regval);
        wire::put64be(out + 24, dataMask);
    }
    // The adapter chip's SCOM device id, 255 for chips above 7.
    static uint32_t devId(unsigned chip)
    {
        static const uint8_t ids[8] = {2, 3, 6, 7, 8, 9, 12, 13};
        return chip < 8 ? ids[chip] : 255;
    }
    // The adapter chip of a SCOM device id, 8 when it names none.
    static unsigned chipOf(uint32_t id)
    {
        // Searches devId's own table, so both directions agree: id 8 gives chip 4, while 255
        // matches no entry and gives 8.
        for (unsigned c = 0; c < 8; ++c)
            if (devId(c) == id) return c;
        return 8;
    }
    // One record for the adapter chip.
    static MP_Regs_Cmd_t make(unsigned chip, uint8_t cmd, uint32_t addr, uint64_t value = 0, uint64_t mask = 0)
    {
        // The defaults stay in force for isValid and for chipSelectMode, which marks chipID as a
        // device id.
        MP_Regs_Cmd_t r;
        r.chipID = devId(chip);
        r.cmd = cmd;
        r.SCOMaddr = addr;
        r.regval = value;
        r.dataMask = mask;
        return r;
    }
    void setCmd(unsigned char c) { cmd = c; }
    void setChipID(const loc_id_t& l) { chipID = devId(l.chip); }
    void setAddr(unsigned int a) { SCOMaddr = a; }

    // Location registers hold the location in bits 20-51; an adapter's
    // cage moves up into the top half of the uid field.
    void setLocid(const loc_id_t& l)
    {
        uint32_t w = l.word();
        // For cage 5, bits 0x050 of the word become 0x500, where getCage looks for this type. Only
        // the low four cage bits survive, and the chip in bits 0-3 is untouched.
        if (l.type == SMA) w = (w & ~0xFF0u) | ((w & 0xF0u) << 4);
        // ORed in, so these bits must be zero beforehand; a second call would mix two locations.
        regval |= uint64_t(w) << 20;
    }
    uint32_t locWord() const { return uint32_t(regval >> 20); }
    unsigned getChip() const { return locWord() & 0xF; }
    unsigned getType() const { return (locWord() >> 24) & 0xF; }
    unsigned getCage() const { return getType() == SMA ? (locWord() >> 8) & 0xF : (locWord() >> 4) & 0xFF; }
    unsigned getFrame() const { return (locWord() >> 12) & 0xFFF; }
    unsigned getPlane() const { return (locWord() >> 28) & 0x1; }
    unsigned getNetwork() const { return (locWord() >> 29) & 0x7; }

    void setPhysNetwork(unsigned int n) { regval |= uint64_t(n & 0xF) << 60; }
    // The value must fit in 12 bits, since higher ones would run into the network number at bit
    // 60.
    void setPhysEPid(unsigned short e) { regval |= uint64_t(e) << 48; }
    unsigned getPhysNetwork() const { return unsigned(regval >> 60); }
    unsigned getPhysEPid() const { return unsigned(regval >> 48) & 0xFFF; }

    // Unlike the ORing setters, this one and the next replace the whole of regval, dropping
    // anything set earlier.
    void setPartnerLocData() { regval = 0x6031; }
    void setPartnerAdapterId(unsigned short e) { regval = e; }
    unsigned getPartnerAdapterId() const { return uint32_t(regval); }

    void set_id(unsigned char id) { regval |= uint64_t(id & 0xF) << 60; }
    unsigned char get_id() const { return (unsigned char)(regval >> 60); }
    unsigned char getTODmasterid() const { return get_id(); }
    // Bit 63 is also the highest bit of the id nibble: an id of 8 or more makes this true.
    bool topBit() const { return (regval >> 63) != 0; }
    bool isTODvalid() const { return topBit(); }
    bool isTODmaster() const { return topBit(); }
    bool isTODbackup() const { return topBit(); }
    bool isTODslave() const { return !topBit(); }

    // Reads SIZE bytes and takes every field as it comes, isValid included, without checking it.
    static MP_Regs_Cmd_t decode(const uint8_t* in)
    {
        MP_Regs_Cmd_t r;
        r.isValid = in[0];
        r.cmd = in[1];
        r.reserved1 = in[2];
        r.chipSelectMode = in[3];
        r.chipID = wire::get32be(in + 4);
        r.SCOMaddr = wire::get32be(in + 8);
        r.reserved2 = wire::get32be(in + 12);
        r.regval = wire::get64be(in + 16);
        r.dataMask = wire::get64be(in + 24);
        return r;
    }
};

#endif
