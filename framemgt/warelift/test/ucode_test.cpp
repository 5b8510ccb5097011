// Discovery, listings, level queries and whole-frame installs against
// palsim's frame model, in virtual time.
#include <gtest/gtest.h>

#include "FrameErrors.h"
#include "WareSim.h"

namespace {

using namespace waresim;

// Returns line n, counted from 0, without its newline. For "a\nb\n" and n = 1, b moves from 0 to
// 2, the next newline is at 3, and the result is "b". The text must have a line n; a last line
// without a newline is returned whole.
std::string lineOf(const std::string& text, int n)
{
    size_t b = 0;
    for (int i = 0; i < n && b != std::string::npos; ++i) b = text.find('\n', b) + 1;
    return text.substr(b, text.find('\n', b) - b);
}

TEST(Discovery, TwoBpasOfOneMtmsFormOneFrameAndAreListed)
{
    WareSim ws(sides() + frus());
    auto u = ws.ucode();
    std::string out = u->listFrames();
    EXPECT_EQ(out, "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n"
                   "9458-100*123456 1 100 3 101,102\n");
    // An ASSERT and not an EXPECT, because begin() is dereferenced next and an empty map has no
    // first element.
    ASSERT_EQ(u->getFrames().size(), 1u);
    const Frame& f = u->getFrames().begin()->second;
    // BPC, BPR, the shared MDA per side; cage 1 only once.
    EXPECT_EQ(f.getNumFrus(0), 6u);
    // Both BPAs report cage 1, yet its three FRUs count once. Together with the six of the BPA
    // cage this makes the nine loads that the whole-frame install expects.
    EXPECT_EQ(f.getNumFrus(1), 3u);
}

TEST(Discovery, PmuFramesAndAFilterLeaveFramesOut)
{
    WareSim ws(sides("kind=2", "kind=2") + frus());
    auto u = ws.ucode();
    // With no frame left the listing is wholly empty; even the heading line is missing.
    EXPECT_EQ(u->listFrames(), "");
    EXPECT_TRUE(ws.traced("Found Quenlor PMU - ignore frame. rc=1363"));
    WareSim other(sides() + frus());
    auto v = other.ucode();
    // A filter that matches nothing is not an error: exploreFrames() returns 0 and leaves the map
    // empty. queryLevel() reports the same case as 0xffffffff, so callers have to test for that
    // value.
    EXPECT_EQ(v->exploreFrames("no-such-mtms"), 0);
    EXPECT_TRUE(v->getFrames().empty());
    EXPECT_EQ(v->queryLevel("no-such-mtms"), 0xffffffffu);
}

TEST(Discovery, BootModeBpcGivesItsMtmsThroughTheRegisterRead)
{
    WareSim ws(sides("boot=1") + frus());
    auto u = ws.ucode();
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int rc = -1;
    EXPECT_EQ(u->retriveBpaMtms(0x101, &rc), "9458-100*123456");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ws.traced("Found BPC vp 0x101 in boot-mode (0x53)."));
    ASSERT_EQ(u->exploreFrames(""), 0);
    ASSERT_EQ(u->getFrames().size(), 1u);
    // The state of side 0 keeps the boot-mode code, which is how a later install can tell that
    // this BPC needs recovery. Side 1 is still joined to the same frame through port 0x102.
    EXPECT_EQ(u->getFrames().begin()->second.getState(0), 0x53u);
    EXPECT_EQ(u->getFrames().begin()->second.getVirtualPort(1), 0x102u);
}

TEST(Listing, FrusWithTheirExpectedLevels)
{
    WareSim ws(sides() + frus());
    std::string out = ws.ucode()->listFrus(MTMS, 0x2533);
    out = ws.ucode()->listFrus("9458-100*123456", 0x2533);
    EXPECT_EQ(lineOf(out, 0), "Frame 9458-100*123456 Ucode-level 0x100 Status 3");
    EXPECT_EQ(lineOf(out, 1), "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level");
    EXPECT_EQ(lineOf(out, 2), "90 46 1 10 100 1234");
    EXPECT_EQ(lineOf(out, 5), "80 f6 ff 0 100 2533");
    EXPECT_EQ(lineOf(out, 8), "80 f6 ff 0 100 2533");
    // No DCF: every expected level unknown.
    out = ws.ucode()->listFrus(0x102u, 0);
    EXPECT_EQ(lineOf(out, 1), "90 46 1 10 100 ffffffff");
    EXPECT_EQ(ws.ucode()->listFrus("9458-100*000000", -1), "");
    EXPECT_EQ(ws.ucode()->queryLevel("9458-100*123456"), 0x100u);
}

TEST(Install, WholeFrameInOrderWithNewLevelsAndTheRecord)
{
    WareSim ws(sides() + frus());
    std::string answer = ws.ucode()->updateFrame(0x2533, "9458-100*123456");
    // Six fields: the error number first, then places for the FRU concerned, written as cage:type
    // or cage:type:port, as in ff:f6:101. All zero means that the install went through.
    EXPECT_EQ(answer, "0 0 0 0 0 0\n");
    for (const char* side : {" side=A", " side=B"}) {
        EXPECT_EQ(ws.level(0xff, 0x80, side), "0x2533");
        EXPECT_EQ(ws.level(0xff, 0x88, side), "0x1234");
    }
    EXPECT_EQ(ws.level(0xff, 0x8f), "0x1234");
    EXPECT_EQ(ws.level(1, 0x90), "0x1234");
    EXPECT_EQ(ws.level(1, 0x91), "0x1234");
    EXPECT_EQ(ws.level(1, 0x98), "0x1234");
    // BPCs, then BPRs and the BPA's MDA, then the cage's DCAs before its MDA.
    std::vector<std::string> order;
    // Keeps the traces that carry ":ord=" and cuts each down to port, id, type and cage. The
    // prefix "Fru::downloadUcode: vp=" is 23 characters long, so the copy starts at the port and
    // ends before ":subtp".
    for (const std::string& t : ws.tracesWith("Fru::downloadUcode: vp="))
        if (t.find(":ord=") != std::string::npos) order.push_back(t.substr(23, t.find(":subtp") - 23));
    // The shared MDA 8f is loaded once from each side, whereas the cage 1 FRUs are loaded through
    // port 0x101 alone. The comparison is on the exact sequence, so a change in the install order
    // shows up here.
    std::vector<std::string> want = {"101:id=80:tp=f6:cg=ff", "102:id=80:tp=f6:cg=ff", "101:id=88:tp=fd:cg=ff",
                                     "101:id=8f:tp=53:cg=ff", "102:id=88:tp=fd:cg=ff", "102:id=8f:tp=53:cg=ff",
                                     "101:id=90:tp=46:cg=1",  "101:id=91:tp=46:cg=1",  "101:id=98:tp=54:cg=1"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(ws.sim.cmd("frame side vport=0x101"), "ok minlic=0 boot=0");
    EXPECT_EQ(ws.sim.cmd("frame side vport=0x102"), "ok minlic=0 boot=0");
    auto lines = lumotest::readLines(UCode::lastInstalledPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Version Last-Installed Return-Information");
    // The record is the version, the time and then the same six fields as the answer. The time is
    // matched by a wildcard because it differs from run to run.
    EXPECT_TRUE(lumotest::likeText(lines[1], "2533 {*} 0 0 0 0 0 0")) << lines[1];
    auto u = ws.ucode();
    EXPECT_EQ(u->listFrames(), "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n"
                               "9458-100*123456 1 2533 4 101,102\n");
}

TEST(Install, RefusingDcaFailsItsTypeInTheCageAndSkipsTheOther)
{
    WareSim ws(sides() + frus("refuse=0x22"));
    std::string answer = ws.ucode()->updateFrame(0x2533, "9458-100*123456");
    // The failed DCA is named by cage and type, 1:46. The error number is left open by the
    // wildcard, so the next check makes sure that it is not 0.
    EXPECT_TRUE(lumotest::likeText(answer, "{*} 0 1:46 0 1:46 0\n")) << answer;
    EXPECT_NE(answer.substr(0, 2), "0 ");
    // The second DCA is of the type that failed and keeps its old level, while the MDA of the same
    // cage, being another type, is still loaded.
    EXPECT_EQ(ws.level(1, 0x91), "0x100");
    EXPECT_EQ(ws.level(1, 0x98), "0x1234");
    EXPECT_EQ(ws.level(0xff, 0x80, " side=B"), "0x2533");
}

// fabric is the whole frame description fed to the simulator, and answer is the complete line that
// updateFrame() must return, newline included.
struct GateCase {
    const char* name;
    std::string fabric;
    const char* answer;
};

TEST(Install, GatesEndTheInstallBeforeAnyLoad)
{
    const GateCase cases[] = {
        {"one BPA", "frame num=1\nbpa vport=0x101 frame=1\nframeside vport=0x101 side=A mtms=9458-100*1234567 cages=1\n" + frus(),
         "1321 0 0 ff:f6 0 0\n"},
        {"no AC", sides("power=0x42") + frus(), "1320 0 0 ff:f6 0 0\n"},
        // A BPC stuck in minlic mode fails the redundancy query of a FRU that is not redundant.
        {"BPR not redundant", sides("minlic=1 minlicstuck=1") + frus("", "notredundant=1"), "1322 0 0 ff:f6:101 0 0\n"},
    };
    for (const GateCase& c : cases) {
        WareSim ws(c.fabric);
        EXPECT_EQ(ws.ucode()->updateFrame(0x2533, "9458-100*123456"), c.answer) << c.name;
        EXPECT_EQ(ws.level(0xff, 0x80, " side=A"), "0x100") << c.name;
        // An unchanged level could also follow from a load that failed halfway; the missing
        // download trace shows that none was begun.
        EXPECT_TRUE(ws.tracesWith("Fru::downloadUcode: vp=").empty()) << c.name;
    }
}

TEST(Install, BootModeBpcIsRecoveredFirstAndTheMinlicFlagClearedOnAGate)
{
    // Side A in boot code; after its recovery the BPR gate ends the install.
    WareSim ws(sides("boot=1", "minlic=1 minlicstuck=1") + frus("", "notredundant=1"));
    std::string answer = ws.ucode()->updateFrame(0x2533, "9458-100*123456");
    // The install as a whole fails with 1322, although the recovery before it worked. The level
    // checked below confirms that the recovered BPC keeps its new code.
    EXPECT_EQ(answer, "1322 0 0 ff:f6:101 0 0\n");
    EXPECT_TRUE(ws.traced("Frame::install: BPC in Boot-Mode. Do recover install."));
    EXPECT_EQ(ws.level(0xff, 0x80, " side=A"), "0x2533");
    EXPECT_EQ(ws.sim.cmd("frame side vport=0x101"), "ok minlic=0 boot=0");
    EXPECT_TRUE(ws.traced("Frame::clearMinlic: side=0, vp=0x101. rc=0. done."));
}

TEST(Install, MinlicOnShowsInTheStatus)
{
    WareSim ws(sides("minlic=1") + frus());
    std::string out = ws.ucode()->listFrames();
    // The same frame without minlic shows status 3. One side with the flag is enough to turn it
    // into 7.
    EXPECT_EQ(lineOf(out, 1), "9458-100*123456 1 100 7 101,102");
}

TEST(Install, InstallFruLoadsOneTypeOnBothSides)
{
    WareSim ws(sides() + frus());
    auto u = ws.ucode();
    // A single type is loaded on both sides, so a second port of 0xffffffff is refused. The next
    // two calls fail on a type without a record and on a DCF version that does not exist. The good
    // call comes last, on the same object.
    EXPECT_EQ(u->updateFru(0x2533, 0xfd, 0x101, 0xffffffff), ERR_BPC_NOT_REDUNDANT);
    EXPECT_EQ(u->updateFru(0x2533, 0x77, 0x101, 0x102), ERR_NO_DCF_FRU);
    EXPECT_EQ(u->updateFru(0x2534, 0xfd, 0x101, 0x102), ERR_DCF_OPEN);
    EXPECT_EQ(u->updateFru(0x2533, 0xfd, 0x101, 0x102), 0);
    EXPECT_EQ(ws.level(0xff, 0x88, " side=A"), "0x1234");
    EXPECT_EQ(ws.level(0xff, 0x88, " side=B"), "0x1234");
    // The DCA also has a record in the DCF, but stays at 0x100 because only type 0xfd was asked
    // for.
    EXPECT_EQ(ws.level(1, 0x90), "0x100");
}

TEST(Install, BootModeRecoveryWithoutABpcRecordFailsOnThatSide)
{
    WareSim ws(sides("boot=1") + frus());
    // Replaces the DCF with one that holds a DCA record alone, so the recovery finds nothing to
    // load into the BPC.
    ws.putDcf(0x2533, frameimg::dcfRecord(0x46, "dca.img", 0x1234, 1));
    // The BPC appears in the third field here, while the gate failures put it in the fourth, so
    // the position tells a failed recovery from a closed gate. The side also stays in boot mode.
    EXPECT_EQ(ws.ucode()->updateFrame(0x2533, "9458-100*123456"), "1306 0 ff:f6:101 0 0 0\n");
    EXPECT_EQ(ws.sim.cmd("frame side vport=0x101"), "ok minlic=0 boot=1");
}

}  // namespace
