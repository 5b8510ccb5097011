// Switch-chip error attentions: the "swerr" command's events and the error
// capture registers the chips keep until the console resets them.
#include <gtest/gtest.h>

#include "SimClient.h"
#include "TestSupport.h"

using namespace simtest;

namespace {

struct Fixture {
    SimThread sim{sampleFabric()};
    ControlClient ctl{sim.controlPort()};
    RawClient console{sim.port()};
    Fixture() { console.registerAs(ip("10.0.0.1")); }
    uint32_t reg(int chip, int addr)
    {
        std::string r = ctl.cmd("query reg frame=1 cage=3 chip=" + std::to_string(chip) + " addr=" + std::to_string(addr));
        return uint32_t(std::stoul(r.substr(3), nullptr, 16));
    }
};

// The attention's data bytes, after the 16-byte event head.
size_t kData = 16;

}  // namespace

TEST(SimSwitchErrors, AttentionCarriesTheBitsAndTheChipKeepsThem)
{
    Fixture f;
    EXPECT_EQ(f.ctl.cmd("swerr frame=1 cage=3 chip=2 rows=6:2,24").substr(0, 2), "ok");
    auto ev = f.console.recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->hdr.minor, BPA_ASYNC);
    ASSERT_GE(ev->payload.size(), kData + 46);
    EXPECT_EQ(ev->payload[2], 'A');
    EXPECT_EQ(ev->payload[3], 3);
    EXPECT_EQ(be16(ev->payload, 6), 1);
    EXPECT_EQ(ev->payload[kData + 1], 2);                       // chip
    EXPECT_EQ(be32(ev->payload, kData + 2), 0x02000080u);       // FEC: link sync and a CQ error
    EXPECT_EQ(ev->payload[kData + 12], 0x20);                   // link sync, port 2
    EXPECT_EQ(ev->payload[kData + 30], 0x80);                   // CQ chunk list parity
    EXPECT_EQ(be32(ev->payload, kData + 42), f.reg(2, 0x34));   // the chip's location id
    EXPECT_EQ(f.reg(2, 0x03), 0x02000080u);
    EXPECT_EQ(f.reg(2, 0x05), 0x00002000u);
    EXPECT_EQ(f.reg(2, 0x0A), 0x80000000u);
    EXPECT_EQ(f.reg(3, 0x05), 0u);

    // A second attention adds to what the chip holds; a reset clears it.
    EXPECT_EQ(f.ctl.cmd("swerr frame=1 cage=3 chip=2 bits=29:01").substr(0, 2), "ok");
    ASSERT_TRUE(f.console.recv());
    EXPECT_EQ(f.reg(2, 0x09), 0x00000001u);
    EXPECT_EQ(f.reg(2, 0x05), 0x00002000u);
    EXPECT_EQ(f.ctl.cmd("reg set frame=1 cage=3 chip=2 addr=0x40 value=0x02000000"), "ok");
    EXPECT_EQ(f.reg(2, 0x05), 0u);
    EXPECT_EQ(f.reg(2, 0x03), 0u);
}

TEST(SimSwitchErrors, CountRepeatsTheAttention)
{
    Fixture f;
    EXPECT_EQ(f.ctl.cmd("swerr frame=1 cage=3 chip=0 rows=17:1 count=5"), "ok 5 attention(s) fec=0x00004000");
    for (int seq = 1; seq <= 5; ++seq) {
        auto ev = f.console.recv();
        ASSERT_TRUE(ev);
        EXPECT_EQ(be16(ev->payload, 6), seq);
        EXPECT_EQ(ev->payload[kData + 23], 0x40);
    }
    for (const char* bad : {"swerr frame=1 cage=3 chip=0", "swerr frame=1 cage=3 chip=0 rows=6", "swerr frame=1 cage=3 chip=0 rows=30:1",
                            "swerr frame=1 cage=3 chip=9 rows=24", "swerr frame=1 cage=9 chip=0 rows=24",
                            "swerr frame=1 cage=3 chip=0 bits=40:01"})
        EXPECT_EQ(f.ctl.cmd(bad).substr(0, 5), "error") << bad;
}
