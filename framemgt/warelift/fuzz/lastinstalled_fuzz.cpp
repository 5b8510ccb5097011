// Last-installed records of any content, rewritten with one new entry.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Dcf.h"
#include "LumoPath.h"
#include "UCode.h"

namespace {

class FixedClock : public FrameClock {
public:
    bool now(timeval& tv) override
    {
        // The time is constant, so the rewritten record depends on the input bytes alone and a
        // finding can be replayed.
        tv = {1075799107, 0};
        return true;
    }
    void sleepMs(long) override {}
};

const std::string& record()
{
    static std::string path;
    // The tree is built once per process. LUMO_ROOT is set before lastInstalledPath is asked, and
    // parents come before children because mkdir makes one level at a time.
    if (path.empty()) {
        char tmpl[] = "/tmp/lastinstalled_fuzz.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        setenv("LUMO_ROOT", tmpl, 1);
        std::string dir = tmpl;
        for (const char* d : {"/var", "/var/lumo", "/var/lumo/correctiveservice", "/var/lumo/correctiveservice/frame"})
            mkdir((dir + d).c_str(), 0755);
        path = UCode::lastInstalledPath();
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = record();
    {
        // The inner block closes the stream, so the bytes are in the file before
        // modifyLastInstallDate reads it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    FixedClock clock;
    UCode::modifyLastInstallDate(0x1a, "0 0 0 0 0 0", clock);
    std::ifstream in(path);
    std::string line, last;
    std::getline(in, line);
    if (line != "Version Last-Installed Return-Information") __builtin_trap();
    while (std::getline(in, line)) last = line;
    // Whatever the input held, the entry for 0x1a must be the last line.
    if (last.compare(0, 3, "1a ") != 0) __builtin_trap();
    return 0;
}
