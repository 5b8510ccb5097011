// LED replies as the hardware server might send them: any header and body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "LedCmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < HW_HDR::SIZE + 1)
        return 0;
    HW_HDR h;
    h.decode(data);
    auto kind = static_cast<LedCmd::Data>(data[HW_HDR::SIZE] % 3);
    std::string text;
    const char* why = nullptr;
    int rc = LedCmd::decodeReply(h, data + HW_HDR::SIZE + 1, size - HW_HDR::SIZE - 1, kind, text, why);
    if ((rc < 0) != (why != nullptr) || text.size() > 116)
        __builtin_trap();
    return 0;
}
