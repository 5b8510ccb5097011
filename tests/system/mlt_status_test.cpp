// Multicast tables end to end: at bring-up the route manager writes the
// MLT register of every chip of both boards of the two-plane fabric;
// netpoke's MLT status shows expected and read values equal, and the
// difference once palsim's register is changed; netpoke's path status
// shows an adapter's preferred-route bits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::string bootingFabric()
{
    return bootingCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab");
}

// One board of one node board per plane: chips 0-3 at level 2, 4-7 at level 1.
const unsigned expected[8] = {0x80000878, 0x80000878, 0x80000878, 0x80000878,
                              0x8000FF80, 0x8000FF80, 0x8000FF80, 0x8000FF80};

// Eight digits with leading zeros, because the result is compared character by character with the
// simulator's reply: 0x878 would give 0x00000878.
std::string hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

}  // namespace

TEST(MltStatus, BringUpWritesEveryChipAndStatusShowsADifference)
{
    TempRoot root;
    writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 2 1\n");
    Palsim sim(root, bootingFabric());
    ASSERT_TRUE(sim.ready);
    int ext = freePort();
    std::map<std::string, std::string> env = {{"LUMO_ROOT", root.dir()},
                                              {"PALUND_PORT", std::to_string(sim.port)},
                                              {"TKR_EXT_PORT", std::to_string(ext)},
                                              {"TKR_ROUTE_TRACE_MASK", "3"},
                                              {"TZ", "UTC"}};
    mkdir(root.at("/tmp/work").c_str(), 0755);
    Process tkrd(binDir() + "/tkrd", {}, env, root.at("/tmp/work"), root.dir());
    const std::string routeLog = root.at("/var/lumo/log/TKR_Route.log");
    // This wait and the next are fatal because the register and netpoke checks below build on a
    // finished bring-up; on a timeout the log itself becomes the failure message.
    ASSERT_TRUE(waitForText(root.at("/var/lumo/log/TKR_Init.log"), "PROCESS_SMAS -> OPERATIONAL", seconds(120)))
        << readFile(root.at("/var/lumo/log/TKR_Init.log"));
    ASSERT_TRUE(waitForText(routeLog, "SwJtagMulti reply: SwJtagMulti success", seconds(60))) << readFile(routeLog);

    for (int cage : {1, 3})
        for (int chip = 0; chip < 8; ++chip) {
            // Each chip is polled for up to 30 s instead of being read once, so a write that lands
            // a little after the log line still passes.
            EXPECT_TRUE(waitFor([&] {
                return sim.cmd("query reg frame=1 cage=" + std::to_string(cage) + " chip=" + std::to_string(chip) +
                               " addr=0x92") == "ok " + hex(expected[chip]);
            }, seconds(30)))
                << "cage " << cage << " chip " << chip;
        }

    auto netpoke = [&](const std::vector<std::string>& args, std::string& out) {
        Process p(binDir() + "/netpoke", args, env, root.at("/tmp/work"), root.dir() + "/tmp");
        int status = p.wait(seconds(60));
        out = p.out() + p.err();
        return status;
    };
    std::string out;
    EXPECT_EQ(netpoke({"dump", "-M", "-f", "1", "-c", "1"}, out), 0) << out;
    // One value from each level: the output must hold 80000878 and 8000ff80, in lower case and
    // without 0x, which is why hex() does not serve here.
    for (unsigned v : {expected[0], expected[7]}) {
        std::ostringstream want;
        want << std::hex << v;
        EXPECT_NE(out.find(want.str()), std::string::npos) << out;
    }
    // A row ends in 1 when its two values agree and in 0 when they differ, so at this point no row
    // may end in 0.
    EXPECT_EQ(out.find(" 0\n"), std::string::npos) << out;

    // Only the simulator's register changes. The daemon's expected value stays 80000878, so the
    // row of chip 3 has to turn into 80000878 12345678 0.
    ASSERT_EQ(sim.cmd("reg set frame=1 cage=1 chip=3 addr=0x92 value=0x12345678"), "ok");
    EXPECT_EQ(netpoke({"dump", "-M", "-f", "1", "-c", "1"}, out), 0) << out;
    EXPECT_NE(out.find("80000878 12345678 0"), std::string::npos) << out;
    // Chips 0 to 2 share chip 3's expected value and were left alone, so an equal row must still
    // be present.
    EXPECT_NE(out.find("80000878 80000878 1"), std::string::npos) << out;

    EXPECT_EQ(netpoke({"dump", "-B", "-f", "101", "-c", "1", "-h", "0"}, out), 0) << out;
    // Besides the printed row, the route log must show that the daemon's route side handled the
    // request.
    EXPECT_NE(readFile(routeLog).find("PathStatus  - requeue to EXT."), std::string::npos) << out;
    EXPECT_NE(out.find("101 1 0 "), std::string::npos) << out;

    tkrd.signal(SIGINT);
    EXPECT_EQ(tkrd.wait(seconds(90)), 0) << tkrd.err().substr(0, 3000);
}
