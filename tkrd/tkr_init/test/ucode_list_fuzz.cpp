// The pending adapter-microcode list comes from an operator's request: no
// content may crash the reader, and every level it accepts is safe to put
// into a file path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <sstream>
#include <string>

#include "CspUcodeUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::list<ucodeInfo> out;
    UcodeUpdate::parse(in, out);
    for (const ucodeInfo& u : out)
        if (u.timestamp.find('/') != std::string::npos || u.timestamp.find("..") != std::string::npos ||
            u.timestamp.empty())
            std::abort();
    return 0;
}
