// Image files of any content, read as packets and as a DSP image.
#include <cstddef>
#include <cstdint>

#include "FrameErrors.h"
#include "FuzzFile.h"
#include "UcodeFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzWrite(data, size);
    UcodeFile f(path, size > 0 ? data[0] : 0);
    for (int i = 0; i < 64; ++i) {
        if (f.readNextPacket() != 0) break;
        // Served data always lie inside the packet buffer.
        if (f.packet_id >= 16 && f.packet_id <= 18) {
            const uint8_t* end = f.packet_data + f.code_level_or_data_length;
            if (f.packet_data < f.pkt || end > f.pkt + UcodeFile::PACKET_SIZE) __builtin_trap();
        }
        if (f.packet_id == 18) break;
    }
    if (f.rollback() != 0) __builtin_trap();
    int rc = f.readAllFile();
    if (rc == 0 && size != UcodeFile::DSP_IMAGE_SIZE) __builtin_trap();
    return 0;
}
