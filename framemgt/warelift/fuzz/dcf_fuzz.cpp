// DCF files of any content, read by path.
#include <cstddef>
#include <cstdint>

#include "Dcf.h"
#include "FrameErrors.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzWrite(data, size);
    try {
        Dcf d(path);
        for (const auto& [type, r] : d.frus)
            if (type == 0 || r.code_file_id.size() > DcfFru::MAX_CODE_FILE_ID) __builtin_trap();
    } catch (int e) {
        // A read by path may throw these two codes and no others. Any other int, ERR_DCF_LEVEL
        // included, is trapped as a finding.
        if (e != ERR_DCF_OPEN && e != ERR_DCF_RECORD) __builtin_trap();
    }
    return 0;
}
