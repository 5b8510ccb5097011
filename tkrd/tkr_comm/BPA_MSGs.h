#ifndef BPA_MSGS_H
#define BPA_MSGS_H

// Power-controller (BPA) reply classes. Multi-byte numbers in their
// payloads are big-endian.

#include <cstdint>
#include <vector>

#include "MSG.h"

// One FRU of a frame: cage (or slot), FRU id, microcode level.
struct fru_info {
    uint8_t uid = 0;
    uint8_t fru = 0;
    uint32_t codelevel = 0;

    fru_info() = default;
    fru_info(uint8_t u, uint8_t f, uint32_t level) : uid(u), fru(f), codelevel(level) {}
    bool operator<(const fru_info& o) const
    {
        return uid != o.uid ? uid < o.uid : fru < o.fru;
    }
};

// BPA_READEEPROM (18): the caller reads the EEPROM bytes from the payload.
class ReadEEPROM_MSG : public BPA_MSG {
public:
    ~ReadEEPROM_MSG() override = default;
};

// BPA_GETAVAILABLEFRUS (30): the cage lines of the reply.
class GetAvailableFRUs_MSG : public BPA_MSG {
public:
    ~GetAvailableFRUs_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<fru_info> frulist;
};

// BPA_GETFRAME (46): the frame number of the BPA.
class GetFrame_MSG : public BPA_MSG {
public:
    ~GetFrame_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint16_t frame = 0;
};

#endif
