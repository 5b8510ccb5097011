// The CEC model: the adapters' link records follow the cables, as the
// switch-chip model's neighbour registers do.
#include <gtest/gtest.h>

#include "CecModel.h"
#include "SimState.h"
#include "SwitchModel.h"
#include "HwWire.h"

using namespace palsim;

namespace {

const char* oneCec = R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
switch frame=1 cage=3 type=isb
cec name=c frame=9 cage=5
adapter cec=c chip=6
adapter cec=c chip=7
adapter cec=c chip=2
cable a=c:6/0 b=1/1/4/1
cable a=c:7/0 b=1/3/5/2
)";

const Adapter& adapter(const Cec& c, int chip)
{
    for (const Adapter& a : c.adapters)
        if (a.chip == chip) return a;
    throw std::runtime_error("no adapter");
}

}  // namespace

TEST(SimCecModel, LinkRecordsFollowTheCables)
{
    Fabric fab = Fabric::parse(oneCec);
    const Cec& c = *fab.cecByName("c");
    struct Case {
        int chip;
        uint64_t mac0status, mac1status;
        uint32_t link0, link1;
    } cases[] = {
        // Cabled to node board chip 4 port 1; partner 7 present.
        {6, uint64_t(4 | 1 << 4 | 1 << 12) | 1ull << 33, uint64_t(7 | 5 << 8 | 9 << 12 | 1 << 24) | 1ull << 33, 0,
         0},
        // The intermediate board's locations carry type 2.
        {7, uint64_t(5 | 3 << 4 | 1 << 12 | 2 << 24) | 2ull << 33, uint64_t(6 | 5 << 8 | 9 << 12 | 1 << 24) | 1ull << 33,
         0, 0},
        // No cable and no partner (chip 3 is absent): neither link times.
        {2, 0, 0, 0xFF000000u, 0xFF000000u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chip);
        auto r = cecmodel::linkRecord(fab, c, adapter(c, k.chip));
        ASSERT_EQ(r.size(), cecmodel::LINK_RECORD);
        EXPECT_EQ(wire::get32be(&r[0]), cecmodel::devNumber(k.chip));
        EXPECT_EQ(wire::get32be(&r[4]), uint32_t(k.chip));
        EXPECT_EQ(wire::get64be(&r[24]), k.mac0status);
        EXPECT_EQ(wire::get64be(&r[48]), k.mac1status);
        EXPECT_EQ(wire::get32be(&r[56]), k.link0);
        EXPECT_EQ(wire::get32be(&r[60]), k.link1);
    }
    EXPECT_EQ(cecmodel::adapterBit(0), 0x20000000u);
    EXPECT_EQ(cecmodel::adapterBit(7), 0x00040000u);

    // The switch side names the same adapter on the same port.
    SimState st(fab);
    EXPECT_EQ(switchmodel::read(st, *fab.switchAt(1, 1), 4, 0x95), uint32_t(6 | 5 << 8 | 9 << 12 | 1 << 24));
}
