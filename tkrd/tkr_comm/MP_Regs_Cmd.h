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
