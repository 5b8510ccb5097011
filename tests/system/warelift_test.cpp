// warelift against the palsim program with a two-BPA frame: every command
// with its printed answer and exit code.
#include <gtest/gtest.h>

#include <csignal>

#include "warelift_sim.h"

namespace {

using namespace waresys;
using namespace lumotest;

// Fifteen characters: the fabric's 9458-100*1234567 without its last digit, which is the form
// listframes prints.
const std::string MTMS = "9458-100*123456";

// Every command here only reads, so the levels stay at 0x100 throughout and the order of the
// queries does not matter.
TEST(WareliftSystem, ListingsAndLevels)
{
    PalsimFrame pf("frame-two-bpa.fab");
    ToolRun r = pf.run("warelift", {"listframes"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n" + MTMS + " 1 100 3 101,102\n");
    r = pf.run("warelift", {"querylevel", "-m", MTMS});
    EXPECT_EQ(r.out, "0x100\n");
    EXPECT_EQ(r.status, 0);
    // the frame's own 16-character MTMS finds it by its first 15 characters
    r = pf.run("warelift", {"querylevel", "-m", MTMS + "7"});
    EXPECT_EQ(r.out, "0x100\n");
    EXPECT_EQ(r.status, 0);
    // An unknown frame still prints a level, 0xffffffff, so the exit code 1 is checked along with
    // the text.
    r = pf.run("warelift", {"querylevel", "-m", "other"});
    EXPECT_EQ(r.out, "0xffffffff\n");
    EXPECT_EQ(r.status, 1);
    // With -e the last column comes from the DCF: 2533 for type f6 and 1234 for the others. The
    // three cage ff rows appear twice, once for each of the frame's two ports, while the cage 1
    // rows appear once.
    r = pf.run("warelift", {"listfrus", "-m", MTMS, "-e", "2533"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Non-Documented option for 10/02.\n"
                     "Frame " + MTMS + " Ucode-level 0x100 Status 3\n"
                     "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level\n"
                     "90 46 1 10 100 1234\n91 46 1 13 100 1234\n98 54 1 11 100 1234\n"
                     "80 f6 ff 0 100 2533\n88 fd ff 2 100 1234\n8f 53 ff 3 100 1234\n"
                     "80 f6 ff 0 100 2533\n88 fd ff 2 100 1234\n8f 53 ff 3 100 1234\n");
    // Naming one port instead of the frame drops the "Frame" line and lists the cage ff rows once.
    // Without -e there is no level to expect, so the last column is ffffffff.
    r = pf.run("warelift", {"listfrus", "-p", "102"});
    EXPECT_EQ(r.out, "Non-Documented option for 10/02.\n"
                     "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level\n"
                     "90 46 1 10 100 ffffffff\n91 46 1 13 100 ffffffff\n98 54 1 11 100 ffffffff\n"
                     "80 f6 ff 0 100 ffffffff\n88 fd ff 2 100 ffffffff\n8f 53 ff 3 100 ffffffff\n");
    r = pf.run("warelift", {"displaydcf", pf.dcfDir + "dcf.2533"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Non-Documented option for 10/02.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "bpc.img")) << r.out;
}

TEST(WareliftSystem, InstallAnswersAndTheRecord)
{
    // The replacement repeats the whole side line and adds power=0x42, so side A alone differs
    // from the frame of the listing test.
    PalsimFrame pf("frame-two-bpa.fab", {{"side=A mtms=9458-100*1234567 cages=1", "side=A mtms=9458-100*1234567 cages=1 power=0x42"}});
    ToolRun r = pf.run("warelift", {"installframe", "2533", "-m", MTMS});
    EXPECT_EQ(r.status, 1);
    // The fourth field names the FRU as cage:type, here the f6 row that listfrus shows in cage ff.
    EXPECT_EQ(r.out, "1320 0 0 ff:f6 0 0\n");
    r = pf.run("warelift", {"installframe", "2533", "-m", "other"});
    EXPECT_EQ(r.out, "1307 0 0 0 0 0\n");
    EXPECT_EQ(r.status, 1);
    auto lines = readLines(pf.dcfDir + "last_installed");
    // Two installs ran, yet the 1320 answer is the last line: the one for the unknown frame left
    // no record. ASSERT rather than EXPECT, because the next check indexes the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(likeText(lines[1], "2533 {*}/{*}/{*}-{*}:{*}:{*} 1320 0 0 ff:f6 0 0")) << lines[1];
    // The command appends a line of its own and leaves the earlier ones, so the count goes from
    // two to three.
    r = pf.run("warelift", {"modifylastinstall", "1a"});
    EXPECT_EQ(r.out, "Non-Documented option for 10/02.\n");
    lines = readLines(pf.dcfDir + "last_installed");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(likeText(lines[2], "1a {*} \"test update file\"")) << lines[2];
    EXPECT_EQ(pf.run("warelift", {"installfru", "2533", "f6", "-p", "257"}).out,
              "Non-Documented option for 10/02.\n1321\n");
    // Type 77 has no record in the DCF that PalsimFrame writes, and the answer differs from the
    // one for f6, which has.
    EXPECT_EQ(pf.run("warelift", {"installfru", "2533", "77", "-p", "257", "-p", "258"}).out,
              "Non-Documented option for 10/02.\n1306\n");
    // Checked last, so it covers all the attempts above: none of them changed the level of side
    // A's f6 FRU.
    EXPECT_EQ(pf.level("cage=0xff id=0x80 side=A"), "0x100");
}

// Frames without a frame-model side answer with their own MTMS: the two
// frames of the demo's fabric are two frames to warelift as to seatpart.
TEST(WareliftSystem, EveryFrameOfAFabricIsAFrameOfItsOwn)
{
    PalsimFrame pf("demo.fab");
    ToolRun r = pf.run("warelift", {"listframes"});
    EXPECT_EQ(r.status, 0);
    // The MTMS is cut after 15 characters, as in the listing test. The seatpart texts below show
    // the same serials with one more digit and without the asterisk.
    EXPECT_EQ(r.out, "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n"
                     "5310-B5M*001550 1 ffffffff 1 101\n5310-B5M*002550 2 ffffffff 1 102\n");
    r = pf.run("seatpart", {"-lp"});
    EXPECT_TRUE(has(r.out, "found 2 BPCs (on 2 frames)")) << r.out;
    EXPECT_TRUE(has(r.out, "mtms=5310-B5M0015500")) << r.out;
    EXPECT_TRUE(has(r.out, "mtms=5310-B5M0025500")) << r.out;
}

TEST(WareliftSystem, UsageErrorsAndNoHardwareServer)
{
    TempRoot root;
    // Nobody listens on a free port: the client's own number is printed.
    Process none(binDir() + "/warelift", {"listframes"}, {{"PALUND_PORT", std::to_string(freePort())}});
    EXPECT_EQ(none.wait(std::chrono::milliseconds(30000)), 1);
    EXPECT_EQ(none.out(), "272\n");
    Process help(binDir() + "/warelift", {"help", "listframes"});
    EXPECT_EQ(help.wait(std::chrono::milliseconds(30000)), 0);
    EXPECT_EQ(help.out(), "Usage: warelift listframes\n\t\tquery system for frame list with their respective ucode "
                          "level and status. Return error message on failure.\n");
    // Both argument lists are wrong in themselves. The port has no listener either, but that would
    // give exit code 1 as above; 255 shows that the arguments were refused instead.
    for (auto args : std::vector<std::vector<std::string>>{{"querylevel", "-m"}, {"bogus"}}) {
        Process p(binDir() + "/warelift", args, {{"PALUND_PORT", std::to_string(freePort())}});
        EXPECT_EQ(p.wait(std::chrono::milliseconds(30000)), 255) << args[0];
    }
}

}  // namespace

namespace {

// Uses Process directly, because PalsimFrame::run returns only after the tool has ended and this
// test has to act while it is still running.
TEST(WareliftSystem, InstallStoppedMidwayLeavesTheRecordAndShowsMinlic)
{
    // The DCA's program bit never clears: the install hangs in its load.
    PalsimFrame pf("frame-fast.fab", {{"port=0x10 feprom=single delay=0", "port=0x10 feprom=single delay=0 busy=pgm,erase"}});
    Process p(binDir() + "/warelift", {"installframe", "2533", "-m", "9458-100*765432"},
              {{"PALUND_PORT", std::to_string(pf.port)}}, "", pf.root.at("/tmp"));
    // Killing earlier could hit the tool before it touched the frame, and the checks below would
    // then prove nothing. minlic=1 shows that the install has begun to change it.
    ASSERT_TRUE(waitFor([&] { return pf.ctl("frame side vport=0x101") == "ok minlic=1 boot=0"; },
                        std::chrono::milliseconds(30000)));
    // SIGKILL cannot be caught, so the tool gets no chance to restore the frame or write a record.
    p.signal(SIGKILL);
    // A process ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
    EXPECT_FALSE(fileExists(pf.dcfDir + "last_installed"));
    // The frame was left in minlic mode with its DCA behind.
    ToolRun r = pf.run("warelift", {"listframes"});
    // Status 5, where the undisturbed frame of the listing test shows 3. A new warelift process
    // reads this from the frame, since the killed one left no record.
    EXPECT_EQ(r.out, "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n"
                     "9458-100*765432 1 2533 5 101,102\n");
}

}  // namespace
