// Fabric files and control commands are outside input: neither may crash
// the simulator, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PalSim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto nl = text.find('\n');
    try {
        palsim::Fabric::parse(text);
    } catch (const palsim::FabricError&) {
    }
    // the sample-like fabric, then each line of the input as a command
    static const char* fabric =
        "frame num=1\nframe num=2\nbpa vport=0x101 frame=1\nswitch frame=1 cage=1\n"
        "cec name=c frame=2 cage=1\ncsp vport=0x201 cec=c\nadapter cec=c chip=0\n";
    palsim::Options quiet;
    quiet.log = [](const std::string&) {};
    palsim::PalSim sim(palsim::Fabric::parse(fabric), quiet);
    size_t from = 0;
    while (from < text.size()) {
        nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        sim.command(text.substr(from, nl - from));
        from = nl + 1;
    }
    return 0;
}
