// Adapter error decoding from raw bytes: the first byte picks an attention
// (the service processor's message) or an error file's contents. Decoding
// and the table lookup must neither crash nor pick a row outside the table,
// and the register a row names must lie in its macro's block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AdapterError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const bool file = data[0] & 1;
    CSP_ASYNC_MSG m;
    m.hw.loc = loc_id_t::decode(data + 1);
    data += 5;
    size -= 5;
    AdapterError e;
    if (file) {
        lnk_id_t l;
        l.loc_id = m.hw.loc;
        e.decodeSMAfile(data, size, l, m);
    } else {
        m.hw.msgtype = AC_SMATKRERROR;
        std::memcpy(m.payload, data, size < sizeof m.payload ? size : sizeof m.payload);
        m.hw.length = uint16_t(size);
        m.Decode();
    }
    e.setMsg(&m);
    int row = e.errorTableLookup(false);
    if (row >= int(AdapterError::TABLE_ROWS)) std::abort();
    if (row >= 0) {
        sma_register_t reg;
        e.getRegister(reg);
        const uint32_t base = lemBase(e.getLEM());
        if (reg.addr != 0 && (reg.addr < base || reg.addr > base + 0x70)) std::abort();
        if (e.getBit() >= 64 && reg.value != 0) std::abort();
    }
    return 0;
}
