#ifndef BPCCMD_H
#define BPCCMD_H

// Command bytes and reply layouts of the BPC pass-through commands that the
// frame tools share beyond one FRU (the FRU register operations are
// methods of Fru).

#include <cstdint>
#include <vector>

namespace bpc {

// BPC statuses the tools give a meaning.
constexpr int ST_MODE = 0x53;          // boot mode, minlic on, or power taken as good
constexpr int ST_BOOT_CODE = 0x4a;     // the BPC runs its boot code
constexpr int ST_RESET_ACK = 0xc4;     // a FRU's reset is acknowledged
constexpr int ST_DSP_PGM = 0x81, ST_DSP_SWAP = 0x82, ST_DSP_ROM = 0x83;
constexpr int ST_NOT_REDUNDANT = 1;    // 0x9b of an MDA DSP

// The records of a FRU list reply (0x35): each cage with its FRU ids, empty
// slots (id 0) left out. Only the `dataLen` data bytes are read; a record
// that runs past them keeps the ids inside.
struct FruListEntry {
    uint8_t cage = 0;
    std::vector<uint8_t> ids;
};
std::vector<FruListEntry> parseFruList(const uint8_t* data, int dataLen);

// The four 0x78 commands that read the frame MTMS from a BPC in boot mode,
// steps 1 to 4; `secondPass` writes 0x0f 0x40 in step 1.
std::vector<uint8_t> bootModeStep(int step, bool secondPass);

}  // namespace bpc

#endif
