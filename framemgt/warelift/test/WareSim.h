#ifndef WARELIFT_TEST_WARESIM_H
#define WARELIFT_TEST_WARESIM_H

// A whole two-BPA frame in palsim, in virtual time: per side a BPC and a
// BPR, the BPA's MDA seen from both sides, and cage 1 with two DCAs of one
// type and an MDA. Every FRU is one FEPROM whose bits clear at once; the DCF
// 0x2533 asks for new levels of all of them.

#include <string>

#include "FrameSim.h"
#include "UCode.h"

namespace waresim {

constexpr const char* MTMS = "9458-100*1234567";

inline std::string sides(const std::string& extraA = "", const std::string& extraB = "")
{
    return std::string("frame num=1\nbpa vport=0x101 frame=1\nbpa vport=0x102 frame=1\n") +
           "frameside vport=0x101 side=A mtms=" + MTMS + " cages=1 " + extraA + "\n" +
           "frameside vport=0x102 side=B mtms=" + MTMS + " cages=1 " + extraB + "\n";
}

inline std::string frus(const std::string& dcaExtra = "", const std::string& bprExtra = "")
{
    const char* d = " feprom=single delay=0";
    return std::string("framefru frame=1 side=A id=0x80 type=0xf6 level=0x100 port=0") + d + "\n" +
           "framefru frame=1 side=B id=0x80 type=0xf6 level=0x100 port=0" + d + "\n" +
           "framefru frame=1 side=A id=0x88 type=0xfd level=0x100 port=2" + d + " " + bprExtra + "\n" +
           "framefru frame=1 side=B id=0x88 type=0xfd level=0x100 port=2" + d + "\n" +
           "framefru frame=1 id=0x8f type=0x53 level=0x100 port=3" + d + "\n" +
           "framefru frame=1 cage=1 id=0x90 type=0x46 level=0x100 port=0x10" + d + " " + dcaExtra + "\n" +
           "framefru frame=1 cage=1 id=0x91 type=0x46 level=0x100 port=0x13" + d + "\n" +
           "framefru frame=1 cage=1 id=0x98 type=0x54 level=0x100 port=0x11" + d + "\n";
}

inline std::string dcf()
{
    using frameimg::dcfRecord;
    return dcfRecord(0xf6, "bpc.img", 0x2533, 1) + dcfRecord(0xfd, "bpr.img", 0x1234, 1) +
           dcfRecord(0x53, "mdabr.img", 0x1234, 1) + dcfRecord(0x46, "dca.img", 0x1234, 1) +
           dcfRecord(0x54, "mda.img", 0x1234, 1);
}

// FrameSim with a fabric of its own, the DCF 0x2533 and its images.
struct WareSim : FrameSim {
    explicit WareSim(const std::string& fabric) : FrameSim(Fabric{}, fabric)
    {
        putDcf(0x2533, dcf());
        for (auto& im : {std::make_pair("bpc.img", 0x2533), std::make_pair("bpr.img", 0x1234),
                         std::make_pair("mdabr.img", 0x1234), std::make_pair("dca.img", 0x1234),
                         std::make_pair("mda.img", 0x1234)})
            put(im.first, frameimg::packetImage(unsigned(im.second), 1, 600));
    }
    std::vector<std::string> tracesWith(const std::string& text)
    {
        std::lock_guard<std::mutex> g(traceLock);
        std::vector<std::string> out;
        for (const auto& t : traces)
            if (t.find(text) != std::string::npos) out.push_back(t);
        return out;
    }
    std::string level(int cage, int id, const std::string& side = "")
    {
        std::string r = sim.cmd("frame query frame=1 cage=" + std::to_string(cage) + " id=" + std::to_string(id) + side);
        size_t p = r.find("level=");
        return p == std::string::npos ? r : r.substr(p + 6, r.find(' ', p) - p - 6);
    }
    std::unique_ptr<UCode> ucode() { return std::make_unique<UCode>(&hs, clock); }
};

}  // namespace waresim

#endif
