// The switch-chip model: what the chips show for the cables, the on-board
// wiring and the fault keywords, and the fabrics the generator drew.
#include <gtest/gtest.h>

#include <dirent.h>

#include "SimClient.h"
#include "SimState.h"
#include "BoardPower.h"
#include "SwitchModel.h"

using namespace palsim;

namespace {

// Two node boards: chip 0 port 0 of each cabled to the other, one adapter
// on chip 4 port 1 of the first.
const char* twoBoards = R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
switch frame=1 cage=3 type=isb
cec name=c frame=9 cage=5
adapter cec=c chip=6
cable a=1/1/0/0 b=1/3/0/2 delay=7
cable a=c:6/0 b=1/1/4/1
)";

uint32_t loc(int frame, int cage, int chip, int type = 0)
{
    return uint32_t(chip) | uint32_t(cage) << 4 | uint32_t(frame) << 12 | uint32_t(type) << 24;
}

struct Model {
    explicit Model(const std::string& extra = "") : fab(Fabric::parse(twoBoards + extra)), st(fab) {}
    uint32_t reg(int cage, int chip, uint32_t addr) { return switchmodel::read(st, *fab.switchAt(1, cage), chip, addr); }
    Fabric fab;
    SimState st;
};

}  // namespace

TEST(SimSwitchModel, RegistersFollowTheCablesAndTheBoardWiring)
{
    Model m;
    struct Case {
        int cage, chip;
        uint32_t addr, want;
    } cases[] = {
        {1, 0, 0x0B, 0x00800000},                     // port 0 operational, port 1 nothing
        {3, 0, 0x0C, 0x00800000},                     // far end on port 2
        {1, 4, 0x0B, 0x00000080},                     // adapter on port 1
        {1, 0, 0x0D, 0x00800080},                     // on-board ports 4-5
        {1, 0, 0x9C, 0x20004444},                     // far port 2; ports 4-7 reach port 4 of chips 4-7
        {1, 0, 0x94, loc(1, 3, 0, 2)},                // the far chip's own location id
        {1, 4, 0x95, 6 | 5 << 8 | 9 << 12 | 1 << 24}, // adapter form: cage in bits 8-11
        {1, 5, 0x98, loc(1, 1, 0)},                   // chip 5 port 4 <-> chip 0 port 5
        {1, 2, 0x9B, loc(1, 1, 7)},                   // chip 2 port 7 <-> chip 7 port 6
        {1, 3, 0x34, loc(1, 1, 3)},
        {1, 3, 0x36, CHIP_BIST_GOOD},
        {1, 0, 0x84, 7u << 17},
        {1, 0, 0x85, 0},
        {1, 0, 0xB0, VL_FREE_COUNT},
        {1, 0, 0x30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cage) + "/" + std::to_string(c.chip) + " reg " + std::to_string(c.addr));
        EXPECT_EQ(m.reg(c.cage, c.chip, c.addr), c.want);
    }
}

TEST(SimSwitchModel, FaultKeywordsChangeWhatTheChipsShow)
{
    struct Case {
        const char* line;
        int cage, chip;
        uint32_t addr, want;
    } cases[] = {
        {"cable a=1/1/1/0 b=1/3/1/0 missing=1", 1, 1, 0x0B, 0},
        {"cable a=1/1/1/0 b=1/3/1/0 missing=1", 1, 1, 0x94, 0},
        {"switch frame=1 cage=5 power=off\ncable a=1/1/1/0 b=1/5/1/0", 1, 1, 0x0B, 0x7F000000},
        {"riser frame=1 cage=3 slot=9 kind=empty", 1, 0, 0x0B, 0x7F000000},   // far riser of chip 0 ports 2-3
        {"riser frame=1 cage=1 slot=10 kind=wrap", 1, 0, 0x94, loc(1, 1, 0)},
        {"riser frame=1 cage=1 slot=10 kind=wrap", 1, 0, 0x9C, 0x01004444},
        {"chip frame=1 cage=1 chip=2 bist=0x12345678", 1, 2, 0x36, 0x12345678},
        {"chip frame=1 cage=3 chip=all locid=0x00001055", 1, 0, 0x94, 0x00001055},
        {"chip frame=1 cage=1 chip=1 diag=0x80000000", 1, 1, 0x30, 0x80000000},
        {"reg frame=1 cage=1 chip=0 addr=0x0b value=0xffffffff", 1, 0, 0x0B, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Model m(std::string(c.line) + "\n");
        EXPECT_EQ(m.reg(c.cage, c.chip, c.addr), c.want);
    }

    Model r("riser frame=1 cage=1 slot=10 kind=opt bist=0xBAD\nswitch frame=1 cage=7 level=3 power=off\n");
    const SwitchBoard& b = *r.fab.switchAt(1, 1);
    EXPECT_EQ(r.fab.riserBytes(b)[9], 0x82);
    EXPECT_EQ(switchmodel::riserBist(b, 9), 0xBADu);
    EXPECT_EQ(switchmodel::riserBist(b, 8), RISER_BIST_GOOD);
    uint16_t reg1, reg2;
    switchmodel::riserI2c(r.fab, b, 9, reg1, reg2);   // light on port 0 only
    EXPECT_EQ(reg2, 0x0088);
    const SwitchBoard& off = *r.fab.switchAt(1, 7);
    EXPECT_EQ(switchmodel::powerStatus(r.st, off), 0x10);
    EXPECT_EQ(off.level, 3);
}

TEST(SimSwitchModel, ABoardPoweredOffOrOnAtRunTimeIsSeenSo)
{
    Model m;
    const SwitchBoard& far = *m.fab.switchAt(1, 3);
    uint32_t before = m.reg(1, 0, 0x0B);
    EXPECT_EQ(before, 0x00800000u);   // port 0 operational
    boardpower::set(m.st, far, false);
    EXPECT_EQ(switchmodel::powerStatus(m.st, far), 0x10);
    EXPECT_EQ(switchmodel::porProgress(m.st, far), 0x00);
    EXPECT_NE(m.reg(1, 0, 0x0B), before);   // the cable leads to a board that is off
    boardpower::set(m.st, far, true);
    EXPECT_EQ(switchmodel::powerStatus(m.st, far), 0x91);
    EXPECT_EQ(m.reg(1, 0, 0x0B), before);
}

TEST(SimSwitchModel, WritesAreReadBackAndShownByTheControlChannel)
{
    simtest::SimThread sim(twoBoards);
    simtest::RawClient p(sim.port());
    using simtest::RawClient;
    // masked write of 0x1F on chips 0 and 4: {value, mask} per chip
    p.dca(0x101, 1, DCA_SWJTAGMASK,
          RawClient::dcaReq(1, 2, 0x78, 0, 0x11, 9, 1,
                            {0, 0x1F, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0x0F, 0xFF}));
    EXPECT_EQ(sim.cmd("query chip frame=1 cage=1 chip=0"), "ok 0x1f=0xffffff00");
    EXPECT_EQ(sim.cmd("query chip frame=1 cage=1 chip=4"), "ok 0x1f=0xffff0f00");
    EXPECT_EQ(sim.cmd("query chip frame=1 cage=1 chip=1"), "ok");
    // a location id written on cage 3 is what its neighbour announces
    p.dca(0x101, 3, DCA_SWJTAGMULTI, RawClient::dcaReq(3, 2, 0x57, 0, 0x01, 3, 1, {0, 0x34, 0x20, 0x00, 0x10, 0x30}));
    EXPECT_EQ(sim.cmd("query reg frame=1 cage=1 chip=0 addr=0x94"), "ok 0x20001030");
    EXPECT_EQ(sim.cmd("query chip frame=1 cage=9 chip=0").rfind("error", 0), 0u);
}

// Every fabric file parses; on node boards adapters sit only on ports 0-3 of
// chips 4-7, and a board of a plane of several has every port 0-3 of chips
// 0-3 cabled to another board.
TEST(SimSwitchModel, DrawnFabricsKeepTheBoardGeometry)
{
    std::string dir = std::string(LUMO_SOURCE_DIR) + "/sim/fabrics";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".fab") continue;
        SCOPED_TRACE(name);
        ++files;
        Fabric f = Fabric::load(dir + "/" + name);
        for (const auto& c : f.cables) {
            for (const PortEnd* sw : {&c.a, &c.b}) {
                if (sw->adapter) continue;
                EXPECT_LE(sw->port, 3) << "a cable on an on-board port";
                const PortEnd& other = sw == &c.a ? c.b : c.a;
                if (!other.adapter) continue;
                EXPECT_EQ(f.switchAt(sw->frame, sw->cage)->type, 0) << sw->text();
                EXPECT_GE(sw->chip, 4) << sw->text();
            }
        }
        if (name.rfind("nsb", 0) != 0 || f.switches.size() < 2) continue;
        for (const auto& b : f.switches)
            for (int chip = 0; chip < (b.type == 2 ? 8 : 4); ++chip)
                for (int port = 0; port < 4; ++port) {
                    PortEnd e;
                    e.frame = b.frame;
                    e.cage = b.cage;
                    e.chip = chip;
                    e.port = port;
                    const PortEnd* far = f.farEnd(e);
                    ASSERT_NE(far, nullptr) << e.text();
                    EXPECT_FALSE(far->adapter) << e.text();
                }
    }
    closedir(d);
    EXPECT_GE(files, 6);
}
