// The engineering route and path files are written by people: no content
// may crash their reader, and what it accepts reads back the same when
// written out again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DlTableIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint64_t> words;
    routeIO::parseWords(std::string(reinterpret_cast<const char*>(data), size), words);
    if (words.size() > size / 2 + 1) std::abort();
    std::string again;
    for (uint64_t w : words) {
        char b[24];
        std::snprintf(b, sizeof b, "%llx ", static_cast<unsigned long long>(w));
        again += b;
    }
    std::vector<uint64_t> back;
    routeIO::parseWords(again, back);
    if (back != words) std::abort();
    return 0;
}
