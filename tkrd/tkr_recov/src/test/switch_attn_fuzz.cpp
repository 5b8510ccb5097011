// A switch-chip attention from raw bytes: the location word, then the
// event as the hardware server sends it. Building the switch error and
// working off every bit it reports must neither crash nor loop: each
// lookup yields a table row and takes one bit away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DCA_MSGs.h"
#include "SwitchError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    SwChipAttn_MSG m;
    m.hw.msgtype = AD_SWITCHCHIPATTENTION;
    m.hw.loc = loc_id_t::decode(data);
    data += 4;
    size -= 4;
    std::memcpy(m.payload, data, size < sizeof m.payload ? size : sizeof m.payload);
    m.hw.length = uint16_t(size);
    m.Decode();

    SwitchError e;
    int row = e.createSwitchError(&m, timeval{1, 0});
    for (int n = 0; row >= 0; ++n) {
        if (row >= int(SwitchError::TABLE_ROWS) || n > 8 * 28) std::abort();
        e.clearErrorBit();
        row = e.errorTableLookup();
    }
    return 0;
}
