#ifndef DCA_MSGS_H
#define DCA_MSGS_H

// Switch-frame-controller (DCA) reply and event classes. Multi-byte numbers
// in their payloads are big-endian, except inside the scratch record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MSG.h"

// One JTAG register: its address (or, in masked writes, the mask) and value.
struct zrk_register_t {
    union {
        uint32_t addr;
        uint32_t mask;
    };
    uint32_t value;

    zrk_register_t() : addr(0), value(0) {}
    zrk_register_t(uint32_t a, uint32_t v) : addr(a), value(v) {}
};

// The marker a JTAG read leaves in a register the reply has not filled.
constexpr uint32_t JTAG_UNREAD = 0xDEADBEEF;

// The 32-byte scratch record of a switch board's DCA; its multi-byte fields
// are little-endian on the wire.
struct DCAscratch {
    static constexpr size_t SIZE = 32;
    uint8_t nw_pl;           // network in the high nibble, plane in the low
    uint8_t switch_number;
    uint16_t epmask;         // 0x8000 >> i: endpoint scn_low + i in use
    uint16_t scn_low;
    uint32_t ipAddr;         // console that wrote the record (the vote)
    uint32_t counter;
    uint8_t unused[18];

    // Every byte starts at zero: a record written before all its fields are
    // set must not carry stray memory onto the wire.
    DCAscratch() : nw_pl(0), switch_number(0), epmask(0), scn_low(0), ipAddr(0), counter(0), unused{} {}

    unsigned getNetwork() const { return nw_pl >> 4; }
    unsigned getPlane() const { return nw_pl & 0x0F; }
    void setNetwork(unsigned n) { nw_pl = uint8_t((n << 4) | (nw_pl & 0x0F)); }
    void setPlane(unsigned n) { nw_pl = uint8_t((nw_pl & 0xF0) | (n & 0x0F)); }
    void markScn(unsigned n) { epmask = uint16_t(epmask | (0x8000u >> n)); }
    bool scnInUse(unsigned n) const { return (epmask & (0x8000u >> n)) != 0; }
    static int portInd(int chip, int port) { return chip * 4 + port - 16; }

    void encode(uint8_t* out) const
    {
        out[0] = nw_pl;
        out[1] = switch_number;
        wire::put16le(out + 2, epmask);
        wire::put16le(out + 4, scn_low);
        wire::put32le(out + 6, ipAddr);
        wire::put32le(out + 10, counter);
        for (size_t i = 0; i < sizeof unused; ++i) out[14 + i] = unused[i];
    }
    void decode(const uint8_t* in)
    {
        nw_pl = in[0];
        switch_number = in[1];
        epmask = wire::get16le(in + 2);
        scn_low = wire::get16le(in + 4);
        ipAddr = wire::get32le(in + 6);
        counter = wire::get32le(in + 10);
        for (size_t i = 0; i < sizeof unused; ++i) unused[i] = in[14 + i];
    }
};

class AttnSupport_MSG : public DCA_MSG {
public:
    ~AttnSupport_MSG() override = default;
};

class AttnList_MSG : public DCA_MSG {
public:
    ~AttnList_MSG() override = default;
};

class AttnSetState_MSG : public DCA_MSG {
public:
    ~AttnSetState_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t state = 0;
};

class AttnGetState_MSG : public DCA_MSG {
public:
    ~AttnGetState_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t state = 0;
};

class LedSupport_MSG : public DCA_MSG {
public:
    ~LedSupport_MSG() override = default;
};

class LedList_MSG : public DCA_MSG {
public:
    ~LedList_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::string locations;   // the LED location codes of the ring
};

class LedSetState_MSG : public DCA_MSG {
public:
    ~LedSetState_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t state = 0;
    std::string location;
};

class LedGetState_MSG : public DCA_MSG {
public:
    ~LedGetState_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t state = 0;
    std::string location;
};

class RiserInventory_MSG : public DCA_MSG {
public:
    ~RiserInventory_MSG() override = default;
    void Decode() override;
    uint8_t id_bytes[16] = {};   // one riser type byte per slot
};

// DCA_SWJTAGREAD (65). regvals[chip] holds the chip's registers; a register
// the reply did not fill keeps JTAG_UNREAD and the decode gives rc 9.
class SwJtagRead_MSG : public DCA_MSG {
public:
    SwJtagRead_MSG();
    ~SwJtagRead_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<zrk_register_t> regvals[8];
};

class SwJtagWrite_MSG : public DCA_MSG {
public:
    ~SwJtagWrite_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<zrk_register_t> regvals[8];
};

class SwJtagMulti_MSG : public DCA_MSG {
public:
    ~SwJtagMulti_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<zrk_register_t> regvals[8];
};

class SwJtagMask_MSG : public DCA_MSG {
public:
    ~SwJtagMask_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<zrk_register_t> regvals[8];
    std::vector<zrk_register_t> maskvals[8];   // {mask, value}
};

class DcaReadFsm_MSG : public DCA_MSG {
public:
    ~DcaReadFsm_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    DCAscratch DCAdata;
};

class DcaWriteFsm_MSG : public DCA_MSG {
public:
    ~DcaWriteFsm_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    DCAscratch DCAdata;
};

class SwitchPowerStat_MSG : public DCA_MSG {
public:
    ~SwitchPowerStat_MSG() override = default;
    void Decode() override;
    uint8_t power_status = 0;
    uint8_t por_progress = 0;
    uint32_t por_rc = 0;
    uint8_t sw_stat0 = 0;
    uint8_t sw_stat1 = 0;
    uint8_t sw_stat2 = 0;
    uint8_t sw_stat3 = 0;
    uint8_t bpa_async_pending[2] = {};
    uint16_t interface_level = 0;
    uint16_t current_interface_level = 0;
};

class DcaAsyncAck_MSG : public DCA_MSG {
public:
    ~DcaAsyncAck_MSG() override = default;
};

// Riser or switch-board BIST: RiserBist is the first two result words of
// SwitchBist.
class DcaRiserBist_MSG : public DCA_MSG {
public:
    ~DcaRiserBist_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t JtagRing = 0;
    union {
        uint32_t RiserBist[2];
        uint32_t SwitchBist[8] = {};
    };
};

class RiserI2C_MSG : public DCA_MSG {
public:
    ~RiserI2C_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    struct RiserRegs {
        uint16_t reg1 = 0;
        uint16_t reg2 = 0;
    };
    RiserRegs regs[16];
};

// Events.

class SwChipAttn_MSG : public DCA_ASYNC_MSG {
public:
    ~SwChipAttn_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<zrk_register_t> regs;   // FECR, error sections, TOD, location
};

class RiserStatChg_MSG : public DCA_ASYNC_MSG {
public:
    ~RiserStatChg_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t prev[16] = {};
    uint8_t cur[16] = {};
};

// Link up and no-signal events: one byte per chip in entries 0-7.
class SwLinkStatChg_MSG : public DCA_ASYNC_MSG {
public:
    ~SwLinkStatChg_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t prev[16] = {};
    uint8_t cur[16] = {};
};

class PowerComplete_MSG : public DCA_ASYNC_MSG {
public:
    ~PowerComplete_MSG() override = default;
    void Decode() override;
    uint8_t stat[4] = {};
    uint16_t interface_level = 0;
    uint16_t current_interface_level = 0;
};

class MasterDCA_MSG : public DCA_ASYNC_MSG {
public:
    ~MasterDCA_MSG() override = default;
};

#endif
