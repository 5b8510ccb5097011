// An adapter trace-log reply is outside input: whatever its size field and
// length, the dump reads nothing past the bytes held.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "RouteLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    unsigned length = (unsigned(data[0]) << 8) | data[1];
    std::vector<uint8_t> held(data + 2, data + size);  // exactly the bytes held
    std::ostringstream os;
    RouteLogging log(&os);
    log.dumpHcaTrace(held.data(), held.size(), length);
    return 0;
}
