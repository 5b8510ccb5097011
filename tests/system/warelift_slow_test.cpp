// One whole-frame install and one FRU install with the tools' real waits
// (half a second per minlic set, 30 s per clear) against a fast frame.
#include <gtest/gtest.h>

#include "warelift_sim.h"

namespace {

using namespace waresys;
using namespace lumotest;

TEST(WareliftSlow, InstallFrameWithRealWaitsSlow)
{
    PalsimFrame pf("frame-fast.fab");
    ToolRun r = pf.run("warelift", {"installframe", "0x2533", "-m", "9458-100*765432"}, std::chrono::minutes(5));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 0 0 0 0 0\n");
    EXPECT_EQ(pf.level("cage=1 id=0x90"), "0x1234");
    EXPECT_EQ(pf.ctl("frame side vport=0x101"), "ok minlic=0 boot=0");
    auto lines = readLines(pf.dcfDir + "last_installed");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(likeText(lines[1], "2533 {*} 0 0 0 0 0 0")) << lines[1];
}

TEST(SeatpartSlow, InstallOneTypeWithRealWaitsSlow)
{
    PalsimFrame pf("frame-fast.fab");
    ToolRun r = pf.run("seatpart", {"-d", "-v", "2533", "-t", "46", "-p", "102"}, std::chrono::minutes(5));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, " 1 Fru(s) installed successfully.\n")) << r.out;
    EXPECT_EQ(pf.level("cage=1 id=0x90"), "0x1234");
    EXPECT_EQ(pf.ctl("frame side vport=0x102"), "ok minlic=0 boot=0");
}

}  // namespace
