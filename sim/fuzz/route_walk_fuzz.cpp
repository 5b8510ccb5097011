// A file of route words is outside input to the route walker: no content
// may crash its reader, and every word it takes walks without harm.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Fabric.h"
#include "RouteWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    palsim::routewalk::Words words;
    std::string err;
    palsim::routewalk::parseWords(in, words, err);
    static const palsim::Fabric fab = palsim::Fabric::parse(
        "frame num=1\nframe num=9\nbpa vport=0x101 frame=1\nswitch frame=1 cage=1\ncec name=c frame=9 cage=5\n"
        "adapter cec=c chip=0\nadapter cec=c chip=1\ncable a=c:0/0 b=1/1/4/0\ncable a=c:1/0 b=1/1/5/1\n"
        "cable a=c:0/1 b=c:1/1\n");
    for (const auto& [sd, w] : words) palsim::routewalk::walk(fab, sd.first, w, sd.second);
    return 0;
}
