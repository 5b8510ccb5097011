// The MP_FLAGS and scratchpad replies come from a service processor: no
// content or length may make the decoders read past the reply, and a
// decoded scratchpad encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CspTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so any over-read is caught.
    std::vector<uint8_t> in(data, data + size);
    MP_Flags f;
    if (MP_Flags::decode(in.data(), in.size(), f) != (size >= MP_Flags::SIZE)) std::abort();
    SMAstate_t s[8];
    if (CspScratchpad::decode(in.data(), in.size(), s)) {
        uint8_t back[CspScratchpad::SIZE];
        CspScratchpad::encode(s, back);
        if (std::memcmp(back, in.data(), sizeof back) != 0) std::abort();
    } else if (size >= CspScratchpad::SIZE) {
        std::abort();
    }
    return 0;
}
