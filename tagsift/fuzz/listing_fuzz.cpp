// The device listing that tagsift reads from netpoke: any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NetVpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int frames[SWITCH_LIST_SIZE], cages[SWITCH_LIST_SIZE];
    std::string text(reinterpret_cast<const char*>(data), size);
    int network = size ? data[0] % 8 : 0;
    switchesFromListing(text, network, frames, cages);
    return 0;
}
