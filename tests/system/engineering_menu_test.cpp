// The route manager's engineering menu end to end: netpoke's internal
// request reaches the route manager through the external command server,
// and the options change what palsim's service processors and switch
// chips hold; a request out of range changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// netpoke tkr -I for the ROUTE queue: option, input, and the location.
int menu(FabricRun& f, int option, int input, const std::string& type, int frame, int cage, int chip)
{
    Process p(binDir() + "/netpoke",
              {"tkr", "-I", "-w", "1", "-e", "0", "-y", type, "-f", std::to_string(frame), "-c", std::to_string(cage),
               "-h", std::to_string(chip), "-p", "0", "-q", "3", "-r", std::to_string(option), "-i",
               std::to_string(input)},
              {{"TKR_EXT_PORT", std::to_string(f.extPort)}, {"LUMO_ROOT", f.root.dir()}}, "", f.root.at("/tmp"));
    return p.wait(seconds(60));
}

std::string field(const std::string& q, const std::string& key)
{
    size_t at = q.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return q.substr(at, q.find(' ', at) - at);
}

}  // namespace

TEST(EngineeringMenu, OptionsRewriteTablesAndRegistersAndRefuseWhatIsOutOfRange)
{
    FabricRun f(bootingCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"), "1 2 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    const std::string tally = " Success SMAs=16  DB errors=0  CSP errors=0  Total Locs=16";
    ASSERT_TRUE(waitForText(f.log("TKR_Route.log"), tally, seconds(120))) << f.tail("TKR_Route.log");
    std::string q;
    ASSERT_TRUE(waitFor([&] {
        q = f.sim.cmd("query cec cec1");
        return q.find("window=closed") != std::string::npos && field(q, "ends") == "1";
    }, seconds(60)))
        << q;

    // Option 2: a route word of adapter 2 broken in flash comes back from
    // that adapter's own table, in a window of its own that is ended.
    const std::string word = "table=5 offset=" + std::to_string(2 * 0x8000 + 8 * 3) + " count=8";
    const std::string good = f.sim.cmd("query cec cec1 " + word);
    ASSERT_EQ(good.compare(0, 3, "ok "), 0) << good;
    ASSERT_NE(good, "ok 0000000000000000");
    ASSERT_EQ(f.sim.cmd("cec cec1 table table=5 offset=" + std::to_string(2 * 0x8000 + 8 * 3) +
                        " bytes=0000000000000000"),
              "ok");
    ASSERT_EQ(f.sim.cmd("query cec cec1 " + word), "ok 0000000000000000");
    EXPECT_EQ(menu(f, 2, 0, "1", 101, 1, 2), 0);
    EXPECT_TRUE(waitFor([&] { return f.sim.cmd("query cec cec1 " + word) == good; }, seconds(30)))
        << f.tail("TKR_Route.log");
    EXPECT_TRUE(waitFor([&] {
        q = f.sim.cmd("query cec cec1");
        return q.find("window=closed") != std::string::npos && field(q, "ends") == "2";
    }, seconds(30)))
        << q;
    EXPECT_NE(q.find("5:9,"), std::string::npos) << q;
    const std::string walk = f.sim.cmd("query routes cec=cec1");
    EXPECT_NE(walk.find(" 101-1:2 delivered=32 looping=0 uncabled=0 down=0 "), std::string::npos) << walk;

    // Options 15 and 14: the route valid word of adapter 3 of cec2.
    auto validWord = [&] { return f.sim.cmd("query cec cec2 table=3 offset=" + std::to_string(48 + 4 * 3) + " count=4"); };
    ASSERT_EQ(validWord(), "ok 01000000");
    EXPECT_EQ(menu(f, 15, 0, "1", 101, 2, 3), 0);
    EXPECT_TRUE(waitFor([&] { return validWord() == "ok 00000000"; }, seconds(30))) << f.tail("TKR_Route.log");
    EXPECT_EQ(menu(f, 14, 0, "1", 101, 2, 3), 0);
    EXPECT_TRUE(waitFor([&] { return validWord() == "ok 01000000"; }, seconds(30))) << f.tail("TKR_Route.log");

    // Option 1: a multicast register changed on the switch is written back.
    const std::string reg = "query reg frame=1 cage=1 chip=3 addr=0x92";
    const std::string mlt = f.sim.cmd(reg);
    ASSERT_EQ(f.sim.cmd("reg set frame=1 cage=1 chip=3 addr=0x92 value=0x12345678"), "ok");
    EXPECT_EQ(menu(f, 1, 0, "0", 1, 1, 0), 0);
    EXPECT_TRUE(waitFor([&] { return f.sim.cmd(reg) == mlt; }, seconds(30))) << f.tail("TKR_Route.log");

    // Out of range: an adapter number no CEC has, and a switch port beyond
    // the chip's eight. Nothing is written, no window is opened.
    const std::string before = f.sim.cmd("query cec cec2");
    EXPECT_EQ(menu(f, 15, 0, "1", 101, 2, 9), 0);
    EXPECT_EQ(menu(f, 33, 9, "0", 1, 1, 0), 0);
    EXPECT_TRUE(waitForText(f.log("TKR_Route.log"), "Internal - ERROR. Option 33 refused, port 9 out of range.",
                            seconds(30)))
        << f.tail("TKR_Route.log");
    const std::string rl = readFile(f.log("TKR_Route.log"));
    EXPECT_NE(rl.find("Internal - ERROR. Option 15 refused, not a known adapter."), std::string::npos);
    EXPECT_EQ(rl.find("TK_SWITCHLINKDOWN"), std::string::npos);
    EXPECT_EQ(f.sim.cmd("query cec cec2"), before);
    EXPECT_EQ(validWord(), "ok 01000000");
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err().substr(0, 3000);
}
