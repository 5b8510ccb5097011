// The route walker over a small description: each outcome it tells apart.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "CecModel.h"
#include "Fabric.h"
#include "PalSim.h"
#include "SimState.h"
#include "RouteWalk.h"
#include "TestSupport.h"

using namespace palsim;
using namespace palsim::routewalk;

namespace {

const char* twoBoards = R"(
frame num=1
frame num=9
bpa vport=0x101 frame=1
switch frame=1 cage=1
switch frame=1 cage=3
cec name=c frame=9 cage=5
adapter cec=c chip=0
adapter cec=c chip=1
adapter cec=c chip=2
adapter cec=c chip=3
cable a=c:0/0 b=1/1/4/0
cable a=c:1/0 b=1/1/4/1
cable a=c:2/0 b=1/1/5/0
cable a=c:3/0 b=1/3/4/0
cable a=c:0/1 b=c:1/1
cable a=1/1/0/0 b=1/3/0/0
cable a=1/1/1/0 b=1/3/1/0 missing=1
)";

TEST(SimRouteWalk, OutcomesOfOneRouteEach)
{
    Fabric fab = Fabric::parse(twoBoards);
    const AdapterAt a0{9, 5, 0}, a1{9, 5, 1}, a2{9, 5, 2}, a3{9, 5, 3};
    struct Case {
        const char* what;
        AdapterAt src;
        uint64_t route;
        AdapterAt dest;
        Outcome out;
    } cases[] = {
        {"same chip", a0, 0x01F0000000000000ULL, a1, Outcome::Delivered},
        {"on the board", a0, 0x0450F00000000000ULL, a2, Outcome::Delivered},
        // chip 4 -> chip 0 (port 4), cable to board 3 chip 0, port 4 -> chip 4.
        {"to the other board", a0, 0x04040F0000000000ULL, a3, Outcome::Delivered},
        {"the pair partner by port 1", a0, 0x0F00000000000001ULL, a1, Outcome::Delivered},
        {"another adapter", a0, 0x01F0000000000000ULL, a2, Outcome::Wrong},
        {"ends on a chip", a0, 0x04F0000000000000ULL, a2, Outcome::Wrong},
        {"past an adapter", a0, 0x0120000000000000ULL, a1, Outcome::Wrong},
        {"no cable", a0, 0x03F0000000000000ULL, a1, Outcome::Uncabled},
        {"no such port", a0, 0x09F0000000000000ULL, a1, Outcome::Uncabled},
        {"drawn, not plugged", a0, 0x05040F0000000000ULL, a3, Outcome::Down},
        {"round and round", a0, 0x0444444444444444ULL, a1, Outcome::Looping},
    };
    for (const Case& c : cases) EXPECT_EQ(int(walk(fab, c.src, c.route, c.dest)), int(c.out)) << c.what;
}

TEST(SimRouteWalk, WordFilesAndTheReport)
{
    lumotest::TempRoot root;
    std::string path = root.at("/routes.txt");
    {
        std::ofstream f(path);
        f << "# source destination word\n9-5:0 9-5:2 0x0450F00000000000\n\n9-5:0 9-5:1 03F0000000000000 # none\n"
          << "9-5:3 9-5:0 0x04040F0000000000\n";
    }
    std::vector<std::pair<std::pair<AdapterAt, AdapterAt>, uint64_t>> words;
    std::string err;
    ASSERT_TRUE(readWordFile(path, words, err)) << err;
    ASSERT_EQ(words.size(), 3u);
    Fabric fab = Fabric::parse(twoBoards);
    std::map<AdapterAt, Tally> t;
    for (const auto& [sd, w] : words) t[sd.first].add(walk(fab, sd.first, w, sd.second));
    EXPECT_EQ(report(t), "ok 9-5:0 delivered=1 looping=0 uncabled=1 down=0 wrong=0 unpopulated=0"
                         " 9-5:3 delivered=1 looping=0 uncabled=0 down=0 wrong=0 unpopulated=0");
    {
        std::ofstream f(path);
        f << "9-5:0 9-5:2\n";
    }
    words.clear();
    EXPECT_FALSE(readWordFile(path, words, err));
    EXPECT_EQ(err, "line 1: want SRC DEST WORD");
    EXPECT_FALSE(readWordFile(root.at("/none"), words, err));
}

// The tables a console wrote: routes of adapter c in its region of table 5
// (alternative t of destination id d at t x 8192 + 8d, most significant
// byte first), destinations found by the scratchpad entries of table 7.
TEST(SimRouteWalk, RoutesFromTheCecsTables)
{
    Options quiet;
    quiet.port = 0;
    quiet.log = [](const std::string&) {};
    PalSim sim(Fabric::parse(twoBoards), quiet);
    const Cec& cec = *sim.fabric().cecByName("c");
    cecmodel::CecRun& r = cecmodel::run(sim.state(), cec);
    auto put64 = [](std::vector<uint8_t>& t, size_t off, uint64_t w) {
        for (int i = 0; i < 8; ++i) t[off + size_t(i)] = uint8_t(w >> (56 - 8 * i));
    };
    // Endpoint ids 10, 11, 12, 13 for chips 0-3, network 1.
    std::vector<uint8_t>& pad = cecmodel::table(r, cec, 7).data;
    for (int chip = 0; chip < 4; ++chip) {
        pad[size_t(chip * 8) + 0] = uint8_t(chip);
        pad[size_t(chip * 8) + 2] = uint8_t(10 + chip);
        pad[size_t(chip * 8) + 4] = 1;
        pad[size_t(chip * 8) + 5] = 1;
    }
    std::vector<uint8_t>& routes = cecmodel::table(r, cec, 5).data;
    // Chip 0 -> id 12 (chip 2) on all four alternatives, the last one bad;
    // chip 0 -> id 11 delivered; chip 3 -> id 10 delivered; chip 3 -> id 40
    // (no adapter holds it).
    for (int t = 0; t < 4; ++t) put64(routes, size_t(t) * 8192 + 12 * 8, t < 3 ? 0x0450F00000000000ULL : 0x03F0000000000000ULL);
    put64(routes, 11 * 8, 0x01F0000000000000ULL);
    put64(routes, size_t(3) * 0x8000 + 10 * 8, 0x04040F0000000000ULL);
    put64(routes, size_t(3) * 0x8000 + 40 * 8, 0x04040F0000000000ULL);
    // The no-hop word is no route.
    put64(routes, 13 * 8, 0x0F00000000000000ULL);
    // The route to id 40 goes where no adapter is: counted apart, not wrong.
    EXPECT_EQ(sim.command("query routes cec=c table=5"),
              "ok 9-5:0 delivered=4 looping=0 uncabled=1 down=0 wrong=0 unpopulated=0"
              " 9-5:3 delivered=1 looping=0 uncabled=0 down=0 wrong=0 unpopulated=1");
    // By default the walk takes the tables the adapters route by (0x8005,
    // 0x8006): empty until the flash tables are loaded into them.
    EXPECT_EQ(sim.command("query routes cec=c"), "ok");
    // Preferred alternatives only: chip 0's path word of id 12 leaves out
    // the bad fourth route, of id 11 it marks none; chip 3 prefers route 0
    // of id 10 and nothing of id 40.
    std::vector<uint8_t>& paths = cecmodel::table(r, cec, 6).data;
    paths[12 * 8] = 0x2E;
    paths[11 * 8] = 0x20;
    paths[size_t(3) * 0x2000 + 10 * 8] = 0x28;
    EXPECT_EQ(sim.command("query routes cec=c table=5 preferred=1"),
              "ok 9-5:0 delivered=3 looping=0 uncabled=0 down=0 wrong=0 unpopulated=0 unreached=1"
              " 9-5:3 delivered=1 looping=0 uncabled=0 down=0 wrong=0 unpopulated=0 unreached=0");
    // Only the bad one preferred: id 12 cannot be reached.
    paths[12 * 8] = 0x21;
    paths[11 * 8] = 0x28;
    EXPECT_EQ(sim.command("query routes cec=c table=5 preferred=1").substr(0, 85),
              "ok 9-5:0 delivered=1 looping=0 uncabled=1 down=0 wrong=0 unpopulated=0 unreached=1 9-");
    // The walk follows the cabling as it is now: chip 3's route to id 10
    // crosses the cable 1/3/0/0 - 1/1/0/0.
    ASSERT_EQ(sim.command("cable pull 1/1/0/0").substr(0, 2), "ok");
    EXPECT_NE(sim.command("query routes cec=c table=5").find(" 9-5:3 delivered=0 looping=0 uncabled=0 down=1 wrong=0"),
              std::string::npos);
    // The adapters' own tables loaded from flash: the default walks them.
    cecmodel::iplLoadTables(r, cec);
    EXPECT_EQ(sim.command("query routes cec=c"), sim.command("query routes cec=c table=5"));
    EXPECT_EQ(sim.command("query routes cec=c"), sim.command("query routes cec=c table=0x8005"));
    EXPECT_EQ(sim.command("query routes cec=x").rfind("error", 0), 0u);
    EXPECT_EQ(sim.command("query routes table=6").rfind("error", 0), 0u);
}

}  // namespace
