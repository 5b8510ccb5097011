// Replies as the hardware server might send them: any header and payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HwServrComm.h"

volatile unsigned fuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < HW_HDR::SIZE + 1) return 0;
    HW_HDR h;
    h.decode(data);
    bool passThru = data[HW_HDR::SIZE] & 1;
    const uint8_t* p = data + HW_HDR::SIZE + 1;
    size_t n = size - HW_HDR::SIZE - 1;
    std::vector<uint8_t> buf;
    unsigned char* payload = nullptr;
    unsigned short length = 0;
    int rc = HwServrComm::decodeReply(h, p, n, passThru, 0x55, 0x56, buf, payload, length);
    if (rc > 0x100) {
        if (payload != nullptr) __builtin_trap();
        return 0;
    }
    if (payload == nullptr) __builtin_trap();
    // Every byte the model lets a caller read lies inside the buffer.
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += payload[i];
    fuzzSink = sum;
    return 0;
}
