// The route walker over a small description: each outcome it tells apart.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Fabric.h"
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
    EXPECT_EQ(report(t), "ok 9-5:0 delivered=1 looping=0 uncabled=1 down=0 wrong=0"
                         " 9-5:3 delivered=1 looping=0 uncabled=0 down=0 wrong=0");
    {
        std::ofstream f(path);
        f << "9-5:0 9-5:2\n";
    }
    words.clear();
    EXPECT_FALSE(readWordFile(path, words, err));
    EXPECT_EQ(err, "line 1: want SRC DEST WORD");
    EXPECT_FALSE(readWordFile(root.at("/none"), words, err));
}

}  // namespace
