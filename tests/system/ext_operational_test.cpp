// netpoke against a daemon whose fabric reached OPERATIONAL: the device,
// link and network tables, the registered consoles and the route-table
// status as the daemon's device database holds them after bring-up and
// topology recognition.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::vector<std::vector<std::string>> fieldsOf(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = wordsOf(line);
        if (!w.empty()) lines.push_back(w);
    }
    return lines;
}

}  // namespace

TEST(ExtOperational, NetpokeReadsTheTablesOfABroughtUpFabric)
{
    TempRoot root;
    writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 2\n");
    // sim/fabrics/nsb2.fab without its CECs: one plane of two node boards.
    Palsim sim(root, switchesOnlyFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab"));
    ASSERT_TRUE(sim.ready);
    int ext = freePort();
    std::map<std::string, std::string> env = {{"LUMO_ROOT", root.dir()},
                                              {"PALUND_PORT", std::to_string(sim.port)},
                                              {"TKR_EXT_PORT", std::to_string(ext)},
                                              {"TZ", "UTC"}};
    mkdir(root.at("/tmp/work").c_str(), 0755);
    Process tkrd(binDir() + "/tkrd", {}, env, root.at("/tmp/work"), root.dir());
    ASSERT_TRUE(waitForText(root.at("/var/lumo/log/TKR_Init.log"), "PROCESS_SMAS -> OPERATIONAL", seconds(120)));

    auto netpoke = [&](const std::vector<std::string>& args, std::string& out) {
        Process p(binDir() + "/netpoke", args, env, root.at("/tmp/work"), root.dir() + "/tmp");
        int status = p.wait(seconds(60));
        out = p.out();
        return status;
    };
    std::string out;

    // Sixteen chips, "frame cage SW_CHIP chip 0x<id> network plane status 0x<errbits> mlt path".
    ASSERT_EQ(netpoke({"dump", "-d"}, out), 0);
    auto devices = fieldsOf(out);
    ASSERT_EQ(devices.size(), 16u) << out;
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        ASSERT_EQ(d.size(), 11u) << out;
        EXPECT_EQ(d[0], "1");
        EXPECT_EQ(d[1], i < 8 ? "1" : "3");
        EXPECT_EQ(d[2], "SW_CHIP");
        EXPECT_EQ(d[3], std::to_string(i % 8));
        EXPECT_EQ(d[4].rfind("0x", 0), 0u);
        EXPECT_EQ(d[8].rfind("0x", 0), 0u);
    }

    // 8 x 8 ports per board: "frame cage chip port riser nport nchip nframe ncage status 0x<errbits>";
    // a cabled port of chips 0-3 names a chip of the other board.
    ASSERT_EQ(netpoke({"dump", "-l"}, out), 0);
    auto links = fieldsOf(out);
    ASSERT_EQ(links.size(), 128u) << out;
    int crossBoard = 0;
    for (const auto& l : links) {
        ASSERT_EQ(l.size(), 11u) << out;
        if (l[1] != l[8] && l[7] == "1") ++crossBoard;
    }
    EXPECT_GT(crossBoard, 0) << out;

    // One network record: "net planes plane isbs nsbs eps".
    ASSERT_EQ(netpoke({"dump", "-n"}, out), 0);
    auto nets = fieldsOf(out);
    ASSERT_EQ(nets.size(), 1u) << out;
    ASSERT_GE(nets[0].size(), 6u);
    EXPECT_EQ(nets[0][3], "0");   // intermediate boards
    EXPECT_EQ(nets[0][4], "2");   // node boards

    // The registered consoles: this daemon's own registration.
    ASSERT_EQ(netpoke({"dump", "-H"}, out), 0);
    EXPECT_EQ(fieldsOf(out).size(), 1u) << out;

    // No routes are computed yet: the route-table status of a chip holds
    // no records, an empty table (56) as for every dump.
    EXPECT_EQ(netpoke({"dump", "-U", "-f", "1", "-c", "1", "-h", "0"}, out), 56);
    EXPECT_EQ(out, "");

    tkrd.signal(SIGINT);
    // Requests in flight at the signal expire first (20 s lifetime).
    EXPECT_EQ(tkrd.wait(seconds(90)), 0);
}
