/*
 * Feeds fabric descriptions to Fabric::parse and checks what comes back: the parsed vectors and
 * defaults for good text, the FabricError message for bad text. Two further tests go past parsing,
 * one to the riser bytes worked out from the parsed cables and one to the address helpers. Each
 * test parses its own text, so none depends on another or on a running simulator.
 */
#include <gtest/gtest.h>

#include "Fabric.h"
#include "SimClient.h"

using namespace palsim;

TEST(SimFabric, SampleFileDescribesTheTwoFrameFabric)
{
    Fabric f = Fabric::parse(simtest::sampleFabric());
    // The sizes are asserted before elements are indexed, since a failed EXPECT would let the test
    // run on into an index past the end.
    ASSERT_EQ(f.bpas.size(), 2u);
    EXPECT_EQ(f.bpas[0].vport, 0x101u);
    EXPECT_EQ(f.bpas[1].frame, 2);
    ASSERT_EQ(f.switches.size(), 4u);
    EXPECT_EQ(f.switches[1].cage, 3);
    EXPECT_EQ(f.switches[0].dcaFru, 0x90);
    ASSERT_EQ(f.cecs.size(), 2u);
    EXPECT_EQ(f.cecs[0].locCode, "U10.1-P1");
    EXPECT_EQ(f.cecs[1].locCode, "U10.2-P1");
    ASSERT_EQ(f.csps.size(), 2u);
    EXPECT_EQ(f.cecs[0].adapters.size(), 2u);
    EXPECT_EQ(f.cables.size(), 6u);
    EXPECT_EQ(f.consoles.size(), 2u);
    EXPECT_EQ(f.order, RegOrder::First);
    EXPECT_EQ(f.switches[0].ledCode, "U1.1-P1");
    EXPECT_EQ(f.switches[1].ledCode, "U1.5-P1");
}

TEST(SimFabric, ErrorsNameTheLine)
{
    const std::string head = "frame num=1\nbpa vport=1 frame=1\nswitch frame=1 cage=1\ncec name=c frame=1 cage=1\n";
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"gadget x=1", "line 5: unknown keyword 'gadget'"},
        {"switch frame=1 cage=2 colour=red", "line 5: unknown attribute colour for switch"},
        {"switch frame=9 cage=2", "line 5: frame 9 is not declared"},
        {"switch frame=1 cage=1", "line 5: switch board declared twice"},
        {"bpa vport=1 frame=1", "line 5: vport 1 used twice"},
        {"bpa frame=1", "line 5: bpa needs vport="},
        {"switch frame=1 cage=2 chips=9", "line 5: bad chips '9'"},
        {"switch frame=1 cage=x", "line 5: bad cage 'x'"},
        {"frame num=1", "line 5: frame 1 declared twice"},
        {"console ip=10.0.0.1\nconsole ip=10.0.0.1 serial=X", "line 6: console 10.0.0.1 declared twice"},
        {"console ip=10.0.0.1 mtms=7315C03", "line 5: mtms is TTTT-MMM"},
        {"console ip=10.0.0.1 bpas=0x1,zz", "line 5: bad bpas 'zz'"},
        {"csp vport=2 cec=nobody", "line 5: unknown cec nobody"},
        {"adapter cec=c chip=8", "line 5: bad chip '8'"},
        {"cable a=1/1/0/0 b=1/1/0/0", "line 5: port 1/1/0/0 cabled twice"},
        {"cable a=1/2/0/0 b=1/1/0/1", "line 5: no switch board in frame 1 cage 2"},
        {"cable a=c:0/0 b=1/1/0/0", "line 5: cec c has no adapter 0"},
        {"cable a=1/1/0 b=1/1/0/1", "line 5: bad switch port '1/1/0'"},
        {"console ip=10.0.0.300", "line 5: bad ip '10.0.0.300'"},
        {"registration order=sideways", "line 5: unknown registration order 'sideways'"},
        {"switch frame=1 cage=4 risers=0011", "line 5: risers needs 16 bytes"},
        {"reg frame=1 cage=1 chip=0 addr=0x36", "line 5: reg needs value="},
        {"switch frame=1 cage=5 cage=6", "line 5: attribute cage given twice"},
        {"switch frame=1 cage", "line 5: expected key=value, got 'cage'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            // A case passes only by throwing. ADD_FAILURE records an accepted line without leaving
            // the loop, so the remaining cases still run.
            Fabric::parse(head + c.line + "\n");
            ADD_FAILURE() << "accepted";
        } catch (const FabricError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(SimFabric, CommentsBlankLinesAndDefaults)
{
    Fabric f = Fabric::parse("# a fabric\n\n  frame num=3   # trailing\nswitch frame=3 cage=5\n"
                             "cec name=x frame=3 cage=7\nreg frame=3 cage=5 chip=all addr=0x36 value=0xD1C4F2EF\n");
    ASSERT_EQ(f.switches.size(), 1u);
    EXPECT_EQ(f.switches[0].chips, 8);
    EXPECT_EQ(f.cecs[0].mtms, "5310-410");
    // Derived from frame 3 and cage 7: 2 * 7 - 1 = 13. The sample's board codes fit the same rule,
    // with cage 3 giving U1.5.
    EXPECT_EQ(f.cecs[0].locCode, "U3.13-P1");
    // chip=all must leave one entry per chip. A missing one is created as 0 by the index operator
    // and so fails the comparison.
    for (uint32_t chip = 0; chip < 8; ++chip) EXPECT_EQ((f.regPresets[{3, 5, chip, 0x36}]), 0xD1C4F2EFu);
    EXPECT_EQ(f.regPresets.count({3, 5, 0, 0x35}), 0u);
    EXPECT_EQ(f.order, RegOrder::First);
}

// Slot i serves chip {3,3,5,5,1,1,7,7,0,0,6,6,2,2,4,4}[i]; an odd slot ports
// 0-1, an even slot ports 2-3.
TEST(SimFabric, RiserBytesFollowTheCables)
{
    Fabric f = Fabric::parse(simtest::sampleFabric());
    auto r = f.riserBytes(*f.switchAt(1, 1));
    // frame 1 cage 1: chip 4 port 0 (adapter) -> slot 15; chip 1 port 2 -> slot 4
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[size_t(i)], (i == 15 || i == 4) ? 0x80 : 0x03);
    }
    // Two hex digits per slot, so slot 15 takes the last pair, 0f. With no cable here, a byte
    // derived from the cables would be 0x03, which shows that risers= takes precedence.
    Fabric g = Fabric::parse("frame num=1\nswitch frame=1 cage=1 risers=000102030405060708090a0b0c0d0e0f\n");
    EXPECT_EQ(g.riserBytes(g.switches[0])[15], 0x0F);
}

TEST(SimFabric, Addresses)
{
    uint32_t v = 0;
    EXPECT_TRUE(parseIp("10.1.2.3", v));
    // The first octet lands in the top byte: 10 is 0x0A, then 01, 02, 03.
    EXPECT_EQ(v, 0x0A010203u);
    EXPECT_EQ(ipText(0xC0A80001u), "192.168.0.1");
    for (const char* bad : {"10.1.2", "10.1.2.3.4", "10..2.3", "a.b.c.d", "10.1.2.", "256.1.1.1", ""})
        EXPECT_FALSE(parseIp(bad, v)) << bad;
}
