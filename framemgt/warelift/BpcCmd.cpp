#include "BpcCmd.h"

namespace bpc {

std::vector<FruListEntry> parseFruList(const uint8_t* data, int dataLen)
{
    std::vector<FruListEntry> out;
    int off = 0;
    while (off < dataLen) {
        int n = data[off];
        if (n == 0) {
            ++off;
            continue;
        }
        FruListEntry e;
        if (off + 1 < dataLen) {
            e.cage = data[off + 1];
            for (int i = off + 2; i <= off + n && i < dataLen; ++i)
                if (data[i] != 0) e.ids.push_back(data[i]);
            out.push_back(e);
        }
        off += 1 + n;
    }
    return out;
}

std::vector<uint8_t> bootModeStep(int step, bool secondPass)
{
    switch (step) {
    // Byte 6 is the byte count 0x02 as the BPC takes this write, not the
    // 0x00 of a plain register write.
    case 1: return {0x78, 0x00, 0x00, 0x04, 0x00, 0x32, 0x02, 0x0f, uint8_t(secondPass ? 0x40 : 0x6c)};
    case 2: return {0x78, 0x00, 0x00, 0x11, 0x00, 0x25, 0x01, 0x40};
    case 3: return {0x78, 0x00, 0x00, 0x03, 0x00, 0x25, 0x01};
    case 4: return {0x78, 0x00, 0x00, 0x03, 0x01, 0x00, 0x0f};
    default: return {};
    }
}

}  // namespace bpc
