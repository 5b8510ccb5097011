// The payload decoders of forwarded requests on arbitrary bytes: the first
// byte picks how much of the rest the request's hw.length announces. A LED
// code stays within its 30 characters and what was announced; a microcode
// change that is taken has complete, in-range pairs and a level safe to put
// in a path; a statistics request's texts come from what was announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CspUcodeUpdate.h"
#include "ExtPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t* p = data + 1;
    size_t n = size - 1;
    size_t announced = n == 0 ? 0 : data[0] % (n + 1);
    std::vector<uint8_t> payload(p, p + announced);

    std::string code = extpayload::ledLocationCode(payload.data(), payload.size());
    if (code.size() > extpayload::LED_CODE_LEN || code.size() > announced) std::abort();

    std::vector<extpayload::FrameCage> pairs;
    std::string level;
    if (extpayload::parseUcodeChange(payload.data(), payload.size(), pairs, level)) {
        if (pairs.empty() || !UcodeUpdate::validLevel(level)) std::abort();
        for (const extpayload::FrameCage& fc : pairs)
            if (fc.frame < 0 || fc.frame > extpayload::MAX_FRAME || fc.cage < 0 ||
                fc.cage > extpayload::MAX_CAGE)
                std::abort();
    }

    extpayload::StatsRequest q;
    if (extpayload::parseStatsRequest(payload.data(), payload.size(), q)) {
        if (announced < extpayload::STATS_NUMBERS + 1) std::abort();
        size_t texts = q.command.size() + q.fname.size() + q.dir.size();
        if (texts > announced - extpayload::STATS_NUMBERS - 1) std::abort();
        if (q.command.find('|') != std::string::npos || q.fname.find('|') != std::string::npos ||
            q.dir.find('|') != std::string::npos)
            std::abort();
    }
    return 0;
}
