// Reply decoders of the BPA family.

#include "BPA_MSGs.h"
#include "TKR_Glob.h"

void GetFrame_MSG::Decode()
{
    TKR_Glob::Trace("void GetFrame_MSG::Decode()");
    BPA_MSG::Decode();
    if (returncode != 0) return;
    if (replyEnd() < 4) {
        returncode = MSG_CONSTRUCT_ERR;
        return;
    }
    frame = wire::get16be(payload + 2);
}

void GetAvailableFRUs_MSG::Decode()
{
    TKR_Glob::Trace("void GetAvailableFRUs_MSG::Decode()");
    BPA_MSG::Decode();
    if (returncode != 0) return;
    if (hw.length <= 2) return;
    // Cage lines from byte 2: a length byte L, the cage, then L - 1 FRU ids.
    // Every line must lie within the reply and the BPA packet; a line that
    // claims more bytes than were sent makes the whole list untrustworthy.
    const size_t end = replyEnd() < sizeof(BPA_PKT) ? replyEnd() : sizeof(BPA_PKT);
    std::vector<fru_info> found;
    for (size_t p = 2; p - 2 < size_t(hw.length) - 2; p += size_t(payload[p]) + 1) {
        const size_t L = p < end ? payload[p] : 0;
        if (p >= end || (L >= 1 && p + L >= end)) {
            returncode = MSG_CONSTRUCT_ERR;
            return;
        }
        const uint8_t cage = L >= 1 ? payload[p + 1] : 0;
        for (size_t i = 2; i <= L; ++i) found.emplace_back(cage, payload[p + i], 0);
    }
    frulist.insert(frulist.end(), found.begin(), found.end());
}
