/*
 * Checks the console data read from the hardware server and the network listing built from it.
 * `Sim` runs a simulated server on a thread and announces its port through PALUND_PORT, where
 * `getkavumtms` finds it. The results land in the global `kavu`, which the tests clear so that
 * counts come from their own call. The full listing joins three sources: the store, a scripted
 * netpoke and the simulator.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "Fabric.h"
#include "NetVpd.h"
#include "PalSim.h"
#include "VpdFixture.h"

using namespace vpdfix;

namespace {

// Frame 3 with two BPAs, frame 4 with one; two consoles, the first reaching
// both BPAs of frame 3, the second only frame 4's.
const char* fabricText =
    "frame num=3\nframe num=4\n"
    "bpa vport=0x301 frame=3\nbpa vport=0x302 frame=3\nbpa vport=0x401 frame=4\n"
    "console ip=10.0.0.1 mtms=7315-C03 serial=KAVU001 bpas=0x301,0x302\n"
    "console ip=10.0.0.2 mtms=7315-C04 serial=KAVU002 bpas=0x401\n"
    "frameside vport=0x301 side=A mtms=5310-B5M*0000003\n"
    "frameside vport=0x302 side=B mtms=5310-B5M*0000003\n"
    "frameside vport=0x401 side=A mtms=5310-A2K*0000004\n";

// Runs the simulator for the lifetime of the object. The environment variable is process-wide, so
// two of these must not overlap.
class Sim {
public:
    explicit Sim(const char* text = fabricText) : sim(palsim::Fabric::parse(text), options())
    {
        // Throwing here is harmless for the thread: it has not been started yet, and the
        // destructor does not run for a half-built object.
        if (!sim.start()) throw std::runtime_error("palsim did not start");
        runner = std::thread([this] { sim.run(); });
        // Set after `start`, because the port is not known until the simulator has bound one.
        setenv("PALUND_PORT", std::to_string(sim.port()).c_str(), 1);
    }
    ~Sim()
    {
        // `stop` has to come first: `join` waits for `run` to return and would hang otherwise.
        sim.stop();
        runner.join();
        unsetenv("PALUND_PORT");
    }
    palsim::PalSim sim;

private:
    static palsim::Options options()
    {
        palsim::Options o;
        // Port 0 lets the system pick a free one, so parallel test runs do not collide.
        o.port = 0;
        o.controlPort = -1;
        o.log = [](const std::string&) {};
        return o;
    }
    std::thread runner;
};

std::string ipText(const uint8_t* ip)
{
    // the console list carries each address as the server's 32-bit word
    uint32_t v = wire::get32le(ip);
    return palsim::ipText(v);
}

}  // namespace

TEST(TagsiftConsoles, ConsoleDataFromTheHardwareServer)
{
    Sim s;
    kavu.clear();
    ASSERT_EQ(getkavumtms(), 0);
    ASSERT_EQ(kavu.size(), 2u);
    EXPECT_EQ(ipText(kavu[0].ip), "10.0.0.1");
    EXPECT_EQ(kavu[0].kavumtms.getTM(), "7315-C03");
    EXPECT_EQ(kavu[0].kavumtms.getSE(), "KAVU001");
    ASSERT_EQ(kavu[0].bpa.size(), 2u);
    EXPECT_EQ(kavu[0].bpa[0].vport, 0x301u);
    EXPECT_EQ(kavu[0].bpa[1].vport, 0x302u);
    EXPECT_EQ(kavu[0].bpa[1].bpamtms.getTM(), "5310-B5M");
    EXPECT_EQ(kavu[0].bpa[1].bpamtms.getSE(), "0000003");
    EXPECT_EQ(ipText(kavu[1].ip), "10.0.0.2");
    ASSERT_EQ(kavu[1].bpa.size(), 1u);
    EXPECT_EQ(kavu[1].bpa[0].bpamtms.getTM(), "5310-A2K");
    EXPECT_EQ(kavu[1].kavumtms.getSE(), "KAVU002");
    kavu.clear();
}

// Without a frame side the frame's power model answers the cage list.
TEST(TagsiftConsoles, FrameMtmsFromThePowerModel)
{
    // This fabric has no frameside line, so the type-model and serial have to come from another
    // answer of the server.
    Sim s("frame num=3\nbpa vport=0x301 frame=3\nconsole ip=10.0.0.1 bpas=0x301\n");
    kavu.clear();
    ASSERT_EQ(getkavumtms(), 0);
    ASSERT_EQ(kavu.size(), 1u);
    ASSERT_EQ(kavu[0].bpa.size(), 1u);
    EXPECT_EQ(kavu[0].bpa[0].bpamtms.getTM(), "5310-B5M");
    EXPECT_EQ(kavu[0].bpa[0].bpamtms.getSE(), "0035500");   // the frame in its serial
    kavu.clear();
}

TEST(TagsiftConsoles, NoHardwareServerIsAnError)
{
    lumotest::TempRoot root;
    fillStore();
    // A free port has no listener, so the connection fails at once. The store is filled to make
    // the server the missing piece.
    int port = lumotest::freePort();
    setenv("PALUND_PORT", std::to_string(port).c_str(), 1);
    kavu.clear();
    RunResult r = run({"-y", "netvpd", "-n", "2"});
    unsetenv("PALUND_PORT");
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
}

TEST(TagsiftConsoles, NetworkVpdListing)
{
    lumotest::TempRoot root;
    fillStore();
    std::string np = root.at("/opt/lumo/bin/netpoke");
    lumotest::writeFile(np,
                        "#!/bin/sh\ncat <<'EOF'\n"
                        "3 9 SW_CHIP 0 0x1 2 0 5 0x0 1 1\n3 9 SW_CHIP 1 0x2 2 0 5 0x0 1 1\n"
                        "4 1 SW_CHIP 0 0x3 2 0 5 0x0 1 1\n3 1 SW_CHIP 0 0x4 2 0 5 0x0 1 1\n"
                        "EOF\n");
    chmod(np.c_str(), 0755);
    Sim s;
    kavu.clear();
    RunResult r = run({"-y", "netvpd", "-n", "2"});
    EXPECT_EQ(r.code, 0);
    // switch (3, 9), then (3, 1); (4, 1) is not in the store; then the power
    // blocks of frames 3 and 4
    std::size_t sw9 = r.out.find("*YL U5310.B5M.0000001\n"), sw1 = r.out.find("*YL U5310.B5M.0000002\n");
    // The switches have serials 0000001 and 0000002, so these two lines can come from the power
    // blocks alone.
    std::size_t p3 = r.out.find("*SE 0000003\n"), p4 = r.out.find("*SE 0000004\n");
    ASSERT_NE(sw9, std::string::npos);
    ASSERT_NE(sw1, std::string::npos);
    ASSERT_NE(p3, std::string::npos);
    ASSERT_NE(p4, std::string::npos);
    EXPECT_LT(sw9, sw1);
    EXPECT_LT(sw1, p3);
    EXPECT_LT(p3, p4);
    // the first console sees both BPAs of frame 3: two V1 lines per switch
    std::string v1 = "*V1 \"7315-C03\" \"KAVU001\"\n";
    std::size_t first = r.out.find(v1);
    ASSERT_NE(first, std::string::npos);
    // Compares the text right behind the first match, so the two equal lines must be adjacent.
    EXPECT_EQ(r.out.compare(first + v1.size(), v1.size(), v1), 0);
    // The second console reaches frame 4 alone, and both printed switches stand in frame 3, so its
    // serial must not appear.
    EXPECT_EQ(r.out.find("KAVU002"), std::string::npos);
    kavu.clear();
}
