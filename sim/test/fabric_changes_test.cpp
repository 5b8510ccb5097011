// Cables pulled, plugged back and plugged elsewhere, and riser bytes changed
// while palsim runs: the events pushed and what the switch chips show after.
#include <gtest/gtest.h>

#include "SimClient.h"

using namespace simtest;

namespace {

// Two node boards: chip 0 port 0 of each cabled to the other, one adapter
// on chip 4 port 1 of the first, and one cable drawn but not plugged.
const char* fabric = R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
switch frame=1 cage=3
cec name=c frame=9 cage=5
adapter cec=c chip=6
adapter cec=c chip=7
cable a=1/1/0/0 b=1/3/0/0 delay=7
cable a=c:6/0 b=1/1/4/1
cable a=c:7/0 b=1/3/4/2 missing=1
)";

class SimFabricChanges : public ::testing::Test {
protected:
    SimFabricChanges() : c(sim.port()) { c.registerAs(ip("10.0.0.1")); }
    std::string reg(int cage, int chip, int addr)
    {
        return sim.cmd("query reg frame=1 cage=" + std::to_string(cage) + " chip=" + std::to_string(chip) +
                       " addr=" + std::to_string(addr));
    }
    // The next event: its letter, cage and the first data bytes.
    void expectEvent(char letter, int cage, const Bytes& data)
    {
        auto ev = c.recv();
        ASSERT_TRUE(ev);
        ASSERT_GE(ev->payload.size(), 16 + data.size());
        EXPECT_EQ(ev->payload[2], letter);
        EXPECT_EQ(ev->payload[3], cage);
        EXPECT_EQ(Bytes(ev->payload.begin() + 16, ev->payload.begin() + 16 + long(data.size())), data);
    }
    // The next event is the chip's link-sync error attention (row 6, SEC
    // byte 12) on `port`, as the hardware raises it with a lost cable.
    void expectLinkSyncError(int cage, int chip, int port)
    {
        auto ev = c.recv();
        ASSERT_TRUE(ev);
        ASSERT_GE(ev->payload.size(), 16u + 46u);
        EXPECT_EQ(ev->payload[2], 'A');
        EXPECT_EQ(ev->payload[3], cage);
        EXPECT_EQ(ev->payload[16 + 1], chip);
        // The captures hold every attention since the last reset.
        EXPECT_TRUE(ev->payload[16 + 12] & (0x80 >> port)) << int(ev->payload[16 + 12]);
    }
    SimThread sim{fabric};
    RawClient c;
};

}  // namespace

TEST_F(SimFabricChanges, CablePulledPluggedBackAndElsewhere)
{
    const std::string far = "ok 0x" + [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", 0x00001030u);
        return std::string(b);
    }();
    EXPECT_EQ(reg(1, 0, 0x94), far);
    EXPECT_EQ(sim.cmd("cable pull 1/1/0/0"), "ok 1/3/0/0");
    expectEvent('S', 1, {1, 0, 0, 0, 0, 0, 0, 0});
    expectEvent('S', 3, {1, 0, 0, 0, 0, 0, 0, 0});
    expectLinkSyncError(1, 0, 0);
    expectLinkSyncError(3, 0, 0);
    EXPECT_EQ(reg(1, 0, 0x0B), "ok 0x00000000");
    EXPECT_EQ(reg(1, 0, 0x05), "ok 0x00008000") << "the attention's SEC capture";
    EXPECT_EQ(reg(3, 0, 0x0B), "ok 0x00000000");
    EXPECT_EQ(sim.cmd("cable pull 1/1/0/0").compare(0, 5, "error"), 0);

    // Plugged into port 1: the far chip sees port 1 now, the delay stays.
    EXPECT_EQ(sim.cmd("cable plug 1/1/0/0 at=1/1/0/1"), "ok 1/3/0/0");
    expectEvent('L', 1, {2, 0, 0, 0, 0, 0, 0, 0});
    expectEvent('L', 3, {1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(reg(1, 0, 0x0B), "ok 0x00000080");
    EXPECT_EQ(reg(3, 0, 0x9C).substr(0, 6), "ok 0x1");
    EXPECT_EQ(reg(1, 0, 0x85), "ok 0x000e0000");
    EXPECT_EQ(reg(3, 0, 0x94), "ok 0x00001010");
    EXPECT_EQ(sim.cmd("cable plug 1/1/4/1 at=1/1/0/1").compare(0, 5, "error"), 0) << "nothing pulled there";

    // An adapter's cable moved to another node port.
    EXPECT_EQ(sim.cmd("cable pull 1/1/4/1"), "ok c:6/0");
    expectEvent('S', 1, {0, 0, 0, 0, 2, 0, 0, 0});
    expectLinkSyncError(1, 4, 1);
    EXPECT_EQ(sim.cmd("cable plug 1/1/4/1 at=1/1/4/2"), "ok c:6/0");
    expectEvent('L', 1, {0, 0, 0, 0, 4, 0, 0, 0});
    EXPECT_EQ(reg(1, 4, 0x96), "ok 0x01009506");
    EXPECT_EQ(reg(1, 4, 0x95), "ok 0x00000000");

    // The cable drawn as not plugged goes in.
    EXPECT_EQ(reg(3, 4, 0x0C), "ok 0x00000000");
    EXPECT_EQ(sim.cmd("cable plug 1/3/4/2"), "ok c:7/0");
    expectEvent('L', 3, {0, 0, 0, 0, 4, 0, 0, 0});
    EXPECT_EQ(reg(3, 4, 0x0C), "ok 0x00800000");

    // Into a port whose riser slot is empty (chip 0 ports 2-3): the riser
    // comes along with the cable.
    EXPECT_EQ(sim.cmd("cable pull 1/1/0/1"), "ok 1/3/0/0");
    expectEvent('S', 1, {2, 0, 0, 0, 0, 0, 0, 0});
    expectEvent('S', 3, {1, 0, 0, 0, 0, 0, 0, 0});
    expectLinkSyncError(1, 0, 1);
    expectLinkSyncError(3, 0, 0);
    EXPECT_EQ(reg(1, 0, 0x0C), "ok 0x00000000");
    EXPECT_EQ(sim.cmd("cable plug 1/1/0/1 at=1/1/0/2"), "ok 1/3/0/0");
    expectEvent('L', 1, {4, 0, 0, 0, 0, 0, 0, 0});
    expectEvent('L', 3, {1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(reg(1, 0, 0x0C), "ok 0x00800000");
    EXPECT_EQ(reg(3, 0, 0x9C).substr(0, 6), "ok 0x2");
}

TEST_F(SimFabricChanges, RiserBytesChangeWithTheirEvent)
{
    // Slot 10 (index 9) serves chip 0 ports 0-1 (cabled: 0x80).
    EXPECT_EQ(sim.cmd("riser frame=1 cage=1 slot=10 id=0x03").compare(0, 2, "ok"), 0);
    auto ev = c.recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->payload[2], 'R');
    ASSERT_GE(ev->payload.size(), 48u);
    EXPECT_EQ(ev->payload[16 + 9], 0x80);
    EXPECT_EQ(ev->payload[32 + 9], 0x03);
    EXPECT_EQ(reg(1, 0, 0x0B), "ok 0x00000000") << "no riser, no link";
    EXPECT_EQ(sim.cmd("riser frame=1 cage=1 slot=10 id=0x81").compare(0, 2, "ok"), 0);
    EXPECT_EQ(reg(1, 0, 0x0B), "ok 0x00800000");
    EXPECT_EQ(sim.cmd("riser frame=1 cage=2 slot=10 id=0x81").compare(0, 5, "error"), 0);
    EXPECT_EQ(sim.cmd("riser frame=1 cage=1 slot=17 id=0x81").compare(0, 5, "error"), 0);
}

// A pulled adapter cable: the switch end loses the signal and raises its
// link-sync attention; the adapter's service processor reports the
// adapter's "Link Sync Fail" of that MAC (alert 2, recoverable).
TEST(SimFabricChangesAdapter, PulledAdapterCableIsReportedByItsServiceProcessor)
{
    SimThread sim{R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
cec name=c frame=9 cage=5
csp vport=0x201 cec=c
adapter cec=c chip=6
cable a=c:6/0 b=1/1/4/1
)"};
    RawClient c(sim.port());
    c.registerAs(ip("10.0.0.1"));
    EXPECT_EQ(sim.cmd("cable pull 1/1/4/1"), "ok c:6/0");
    std::vector<palsim::Packet> got;
    while (auto ev = c.recv(std::chrono::milliseconds(1000))) got.push_back(*ev);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload[2], 'S');
    EXPECT_EQ(got[1].payload[2], 'A');
    const Bytes& sp = got[2].payload;
    ASSERT_EQ(sp.size(), 44u);
    EXPECT_EQ(got[2].hdr.vport, 0x201u);
    EXPECT_EQ(sp[11], 2);                         // SMA_TKR_ERROR
    EXPECT_EQ(sp[14], 0x0F);                      // cause and effect recoverable
    EXPECT_EQ(be32(sp, 16), 0x70u + 12u);         // chip 6 by its device number
    EXPECT_EQ(be32(sp, 24), 0x00D00007u);         // MAC 0 "Link Sync Fail"
}
