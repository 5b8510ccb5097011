/*
 * Checks the vport table through its public operations. Each test fills a table of its own by
 * reporting BPAs and CSPs, gives them a frame and cage, then reads the result back through
 * lookups, element copies or printed text. The entry's state runs through all of it: operations
 * are refused in the wrong state, and a vport can be looked up only once it is active. The tests
 * also cover the partner path of a cage, the lists of crashed vports and the exact dump format.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "VPortTbl.h"

namespace {

// Builds a table through the operations the exploration uses.
void activeBpa(VPortTbl& t, unsigned vport, int frame)
{
    t.NewBPA(vport);
    t.BPAFrame(vport, frame);
}

// A CSP becomes active only after both its frame and its cage are known, and the frame must come
// first because CSPID is refused before it. Being in use is a separate flag, so an active CSP can
// still be idle.
void activeCsp(VPortTbl& t, unsigned vport, int frame, unsigned cage, bool use)
{
    t.NewCSP(vport);
    t.CSPFrame(vport, frame);
    t.CSPID(vport, cage);
    if (use) t.UsePath(vport);
}

TEST(VPortLookup, Table)
{
    // The frame and cage are the question put to GetVPort and vport is the expected answer, with
    // -1 for no match. Cage 255 asks for the frame's BPA.
    struct Case {
        const char* name;
        std::function<void(VPortTbl&)> setup;
        unsigned frame;
        unsigned cage;
        int vport;
    } cases[] = {
        {"empty table", [](VPortTbl&) {}, 7, 255, -1},
        {"BPA still NEW", [](VPortTbl& t) { t.NewBPA(0x10); }, 7, 255, -1},
        {"BPA active", [](VPortTbl& t) { activeBpa(t, 0x10, 7); }, 7, 255, 0x10},
        {"BPA of another frame", [](VPortTbl& t) { activeBpa(t, 0x10, 8); }, 7, 255, -1},
        {"BPA down", [](VPortTbl& t) { activeBpa(t, 0x10, 7); t.Down(0x10); }, 7, 255, -1},
        {"BPA reported again", [](VPortTbl& t) { activeBpa(t, 0x10, 7); t.NewBPA(0x10); },
         7, 255, -1},
        {"BPA crashed then learned again",
         [](VPortTbl& t) { activeBpa(t, 0x10, 7); t.Crash(0x10); t.BPAFrame(0x10, 9); }, 9, 255,
         0x10},
        {"CSP waiting for its cage",
         [](VPortTbl& t) { t.NewCSP(0x20); t.CSPFrame(0x20, 3); t.UsePath(0x20); }, 3, 2, -1},
        {"CSP active but path idle", [](VPortTbl& t) { activeCsp(t, 0x20, 3, 2, false); }, 3, 2,
         -1},
        {"CSP active and in use", [](VPortTbl& t) { activeCsp(t, 0x20, 3, 2, true); }, 3, 2,
         0x20},
        {"dual path: the one in use",
         [](VPortTbl& t) {
             // Both paths are active for frame 3 cage 2, so only usepath separates them. The
             // lookup has to pass over the idle 0x20 and return 0x21.
             activeCsp(t, 0x20, 3, 2, false);
             activeCsp(t, 0x21, 3, 2, true);
         },
         3, 2, 0x21},
        {"CSP reported again keeps usepath but is not active",
         [](VPortTbl& t) { activeCsp(t, 0x20, 3, 2, true); t.NewCSP(0x20); }, 3, 2, -1},
        // A service processor whose location code was not understood has
        // cage 255; it must not be taken for the frame's BPA.
        {"CSP with unknown cage listed before the BPA",
         [](VPortTbl& t) {
             // This CSP matches frame 7, cage 255 and usepath, so only its type can rule it out.
             activeCsp(t, 0x30, 7, 255, true);
             activeBpa(t, 0x10, 7);
         },
         7, 255, 0x10},
        {"CSP with unknown cage and no BPA",
         [](VPortTbl& t) { activeCsp(t, 0x30, 7, 255, true); }, 7, 255, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VPortTbl t;
        c.setup(t);
        EXPECT_EQ(t.GetVPort(c.frame, c.cage), c.vport);
    }
}

TEST(VPortStates, TransitionsRefusedInTheWrongState)
{
    VPortTbl t;
    t.NewCSP(5);
    // A refused call must leave the entry untouched, which the element read next confirms: still
    // new, no cage, path idle.
    EXPECT_EQ(t.CSPID(5, 2), -1);            // cage before frame
    vstate v;
    ASSERT_EQ(t.GetElement(5, v), 0);
    EXPECT_EQ(v.state, VPortTbl::VP_NEW);
    EXPECT_EQ(v.cage, -1);
    EXPECT_FALSE(v.usepath);

    EXPECT_EQ(t.CSPFrame(5, 3), 0);
    EXPECT_FALSE(t.IsUp(5));
    EXPECT_EQ(t.GetFrame(5), 3);
    EXPECT_EQ(t.CSPID(5, 2), 0);
    EXPECT_TRUE(t.IsUp(5));
    EXPECT_EQ(t.CSPFrame(5, 4), -1);         // active: frame is kept
    EXPECT_EQ(t.GetFrame(5), 3);

    // A BPA has no cage step: it starts with usepath set, and the frame alone makes it active.
    t.NewBPA(6);
    ASSERT_EQ(t.GetElement(6, v), 0);
    EXPECT_EQ(v.cage, 0);
    EXPECT_TRUE(v.usepath);
    EXPECT_EQ(t.BPAFrame(6, 7), 0);
    EXPECT_EQ(t.BPAFrame(6, 8), -1);         // active BPA keeps its frame
    EXPECT_EQ(t.GetFrame(6), 7);
    // Reporting an active BPA again reopens it. Frame 7 stays until BPAFrame, refused a moment
    // ago, is accepted with 8, after which the lookup for frame 8 finds vport 6.
    t.NewBPA(6);                             // reported again: frame kept
    ASSERT_EQ(t.GetElement(6, v), 0);
    EXPECT_EQ(v.state, VPortTbl::VP_BACK_AGAIN);
    EXPECT_EQ(v.frame, 7);
    EXPECT_EQ(t.BPAFrame(6, 8), 0);
    EXPECT_EQ(t.GetVPort(8, 255), 6);

    // Unknown vports.
    EXPECT_EQ(t.Down(99), -1);
    EXPECT_EQ(t.Crash(99), -1);
    EXPECT_EQ(t.UsePath(99), -1);
    EXPECT_EQ(t.GetFrame(99), -1);
    EXPECT_EQ(t.GetElement(99, v), -1);
    EXPECT_FALSE(t.isInTable(99));
    EXPECT_TRUE(t.isInTable(5));
}

TEST(VPortStates, NewCspOnActiveKeepsFrameCageAndPath)
{
    VPortTbl t;
    activeCsp(t, 0x20, 3, 2, true);
    EXPECT_EQ(t.NewCSP(0x20), 0);
    vstate v;
    ASSERT_EQ(t.GetElement(0x20, v), 0);
    EXPECT_EQ(v.state, VPortTbl::VP_BACK_AGAIN);
    EXPECT_EQ(v.frame, 3);
    EXPECT_EQ(v.cage, 2);
    EXPECT_TRUE(v.usepath);
    EXPECT_FALSE(t.IsUp(0x20));
}

TEST(VPortDual, OtherPathWhateverItsUsepath)
{
    VPortTbl t;
    activeBpa(t, 0x10, 3);
    activeCsp(t, 0x20, 3, 2, true);
    activeCsp(t, 0x21, 3, 2, false);
    // Same frame but another cage, so 0x22 is nobody's partner and has none itself.
    activeCsp(t, 0x22, 3, 4, false);
    EXPECT_EQ(t.GetDualVPort(0x20, 3, 2), 0x21);
    EXPECT_EQ(t.GetDualVPort(0x21, 3, 2), 0x20);
    EXPECT_EQ(t.GetDualVPort(0x22, 3, 4), -1);
    t.Down(0x21);
    EXPECT_EQ(t.GetDualVPort(0x20, 3, 2), -1);

    // An unknown cage reads 255 like a BPA's: the BPA is no CEC path.
    activeCsp(t, 0x30, 3, 255, true);
    EXPECT_EQ(t.GetDualVPort(0x30, 3, 255), -1);
}

TEST(VPortCrash, ListsByKindAndEmptiesFirst)
{
    VPortTbl t;
    // The vectors start with stale entries to show that the list calls clear them, even when
    // nothing has crashed.
    std::vector<unsigned> bpas{1, 2, 3}, csps{9};
    t.ListCrashCSP(csps);
    EXPECT_TRUE(csps.empty());

    t.NewBPA(0x10);
    t.NewCSP(0x20);
    t.NewBPA(0x11);
    t.NewCSP(0x21);
    // The crash order differs from the table order, and 0x20 never crashes, so it must be missing
    // from the CSP list.
    t.Crash(0x11);
    t.Crash(0x21);
    t.Crash(0x10);
    t.ListCrashBPA(bpas);
    t.ListCrashCSP(csps);
    EXPECT_EQ(bpas, (std::vector<unsigned>{0x10, 0x11}));   // table order
    EXPECT_EQ(csps, (std::vector<unsigned>{0x21}));
}

TEST(VPortDump, Text)
{
    VPortTbl t;
    activeBpa(t, 0x1a, 0x12);
    t.NewCSP(0x2b);
    t.CSPFrame(0x2b, 11);
    std::ostringstream dump, stream;
    t.Dump(dump);
    // Numbers print in hex: frame 11 reads b, and a cage still at -1 reads ffffffff.
    EXPECT_EQ(dump.str(),
              "VPORT: -> VPortTbl contents start <-\n"
              "\tType BPA vport 1a frame 12 cage ff state ACTIVE **USE PATH**\n"
              "\tType CSP vport 2b frame b cage ffffffff state VPORT GETTING FRAME, CAGE\n"
              "--> VPortTbl contents end <--\n");
    // The operator's text differs from Dump by a blank line after the heading. The 5 shows that
    // the stream is handed back for chaining.
    stream << t << 5;
    EXPECT_EQ(stream.str(),
              "VPORT: -> VPortTbl contents start <-\n\n"
              "\tType BPA vport 1a frame 12 cage ff state ACTIVE **USE PATH**\n"
              "\tType CSP vport 2b frame b cage ffffffff state VPORT GETTING FRAME, CAGE\n"
              "--> VPortTbl contents end <--\n5");

    // A default element has vport 0 and frame and cage -1. State 9 is no known state, so the
    // printer must fall back to its illegal-state text.
    vstate odd;
    odd.state = 9;
    odd.type = 1;
    std::ostringstream one;
    one << odd;
    EXPECT_EQ(one.str(), "Type CSP vport 0 frame ffffffff cage ffffffff state ILLEGAL STATE!");
}

}  // namespace
