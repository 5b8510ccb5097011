// The table requests of the route manager's downloads, deltas and reads:
// files, offsets (with the adapter's region), sizes, flags, correlators and
// request counts; and the engineering word files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CSP_MSGs.h"
#include "DlTableIO.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RtAdapterTable.h"
#include "RouteRig.h"
#include "RtPathTable.h"
#include "TKR_Glob.h"
#include "TestLoc.h"
#include "TestSupport.h"

namespace {

using rtrig::Req;
using rtrig::requests;

// Only the chip varies, since it alone moves an adapter's region in these tests: chip 3 starts at
// 3 * 0x8000 in file 5, chip 2 at 2 * 8192 in file 6.
loc_id_t adapter(unsigned chip) { return lumotest::testLoc(6, 2, chip, SMA); }

// The builders queue their messages, and requests() hands back what is queued and leaves nothing
// behind. A test therefore calls it between builders, so that the indexes into the result start at
// 0 again for the next one.
class TableIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this the builders return 0 and queue nothing, as BackupBuildsNoDownload shows.
        TKR_Glob::setQMV(true);
        requests();
        // Each word names its own table and index, so a write taken from the wrong place shows in
        // its value: route1[128] is 0x2080. The index stays below 0x400 and cannot run into the
        // next table's range.
        for (int d = 0; d < 1024; ++d) {
            routes.route0[d] = 0x1000 + uint64_t(d);
            routes.route1[d] = 0x2000 + uint64_t(d);
            routes.route2[d] = 0x3000 + uint64_t(d);
            routes.route3[d] = 0x4000 + uint64_t(d);
            paths.path_table_entry[d] = 0xA000 + uint64_t(d);
        }
    }
    void TearDown() override
    {
        // A failed ASSERT can leave requests unread; they must not be counted by the next test.
        // The QMV setting is static and would outlive the fixture too.
        requests();
        TKR_Glob::setQMV(false);
    }
    routeIO io;
    AdapterRoutes routes{TOP_16, 0};
    PathTable paths{TOP_16};
};

TEST_F(TableIO, RouteTableGoesToFlashInThirtyFourRequestsAndIsCopiedOnlyForTheAllAtOnceKinds)
{
    const struct {
        unsigned char commit;
        size_t copies;   // open/close pairs of correlator 19 after the 34
    } cases[] = {{5, 0}, {25, 64}, {3, 64}, {27, 64}, {43, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.commit));
        // A start value that is no valid count proves the call sets it. The count stays 34 even
        // where copies follow, so the copies are not part of it.
        int magic = 99;
        EXPECT_EQ(io.downloadRoutes(&routes, adapter(3), 16, c.commit, magic), 0);
        EXPECT_EQ(magic, 34);
        const std::vector<Req> r = requests();
        ASSERT_EQ(r.size(), 34 + 2 * c.copies);
        EXPECT_EQ(r[0].type, CSP_OPENWRITETABLE);
        EXPECT_EQ(r[0].file, 5u);
        EXPECT_EQ(r[0].offset, 3u * 0x8000);
        EXPECT_EQ(r[0].size, 0x8000u);
        EXPECT_EQ(r[0].flag, 129u);
        for (int i = 0; i < 32; ++i) {
            const Req& w = r[size_t(1 + i)];
            // Eight writes of 128 words fill one route's 8192 bytes. Write 13 gives t = 1 and k =
            // 5: offset 8192 + 5120 = 13312, first word 0x2000 + 640 = 0x2280.
            const int t = i / 8, k = i % 8;
            ASSERT_EQ(w.type, CSP_WRITETBL);
            // Write offsets count from the start of the opened region, so chip 3's base appears in
            // the open only.
            EXPECT_EQ(w.offset, unsigned(t * 8192 + k * 1024));
            ASSERT_EQ(w.size, 1024u);
            // Destination 128k's route t first, most significant byte first.
            EXPECT_EQ(wire::get64be(w.data.data()), uint64_t(0x1000 * (t + 1) + 128 * k));
            EXPECT_EQ(w.user1, c.commit);
        }
        EXPECT_EQ(r[33].type, CSP_CLOSETBL);
        EXPECT_EQ(r[33].flag, 1u);
        for (size_t j = 0; j < c.copies; ++j) {
            const Req& o = r[34 + 2 * j];
            EXPECT_EQ(o.type, CSP_OPENWRITETABLE);
            EXPECT_EQ(o.flag, 130u);
            EXPECT_EQ(o.user1, 19u);
            EXPECT_EQ(o.size, 512u);
            // A copy has no write between its open and close, so the open itself names the piece,
            // adapter base included. Sixteen pieces of 512 bytes make one route's table: j = 17 is
            // the second piece of route 1, at 3 * 0x8000 + 8192 + 512.
            EXPECT_EQ(o.offset, 3u * 0x8000 + unsigned(j / 16) * 8192 + unsigned(j % 16) * 512);
            EXPECT_EQ(r[35 + 2 * j].type, CSP_CLOSETBL);
        }
    }
}

TEST_F(TableIO, PathTableLoadsByCorrelatorAndEndpointCount)
{
    // Correlator 44 sends only the endpoints' words: 300 * 8 = 2400 bytes, written as 1024 + 1024
    // + 352 and copied in five pieces of at most 512. Correlators 5 and 43 send the whole 8192
    // bytes whatever the endpoint count, with no copies.
    const struct {
        unsigned char commit;
        int endpoints;
        std::vector<unsigned> loads;   // bytes per write
        int copies;                    // open/close pairs after the close
    } cases[] = {
        {44, 300, {1024, 1024, 352}, 5},
        {44, 128, {1024}, 2},
        {5, 16, std::vector<unsigned>(8, 1024), 0},
        {43, 300, std::vector<unsigned>(8, 1024), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.commit) + " " + std::to_string(c.endpoints));
        int magic = -5;
        io.downloadPaths(&paths, adapter(2), c.endpoints, c.commit, magic);
        // The open and the close are counted with the writes; the copies after them are not.
        EXPECT_EQ(magic, int(c.loads.size()) + 2);
        const std::vector<Req> r = requests();
        ASSERT_EQ(r.size(), c.loads.size() + 2 + 2 * size_t(c.copies));
        EXPECT_EQ(r[0].file, 6u);
        EXPECT_EQ(r[0].offset, 2u * 8192);
        EXPECT_EQ(r[0].size, 8192u);
        unsigned at = 0;
        for (size_t i = 0; i < c.loads.size(); ++i) {
            EXPECT_EQ(r[1 + i].offset, at);
            EXPECT_EQ(r[1 + i].size, c.loads[i]);
            EXPECT_EQ(wire::get64be(r[1 + i].data.data()), 0xA000u + at / 8);
            at += c.loads[i];
        }
        EXPECT_EQ(r[1 + c.loads.size()].type, CSP_CLOSETBL);
    }
}

TEST_F(TableIO, AdapterChunksCopiesFromFlashAndValidWords)
{
    int magic = 7;
    // 65 words go as a chunk of 64 and a chunk of 1, each with its own open, write and close. The
    // second write therefore starts with path word 64.
    io.dlPathsToAdapts(&paths, adapter(1), 65, 48, magic);
    EXPECT_EQ(magic, 6);
    std::vector<Req> r = requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].file, 0x8006u);
    EXPECT_EQ(r[0].offset, 8192u);
    EXPECT_EQ(r[0].size, 512u);
    EXPECT_EQ(r[0].flag, 130u);
    EXPECT_EQ(r[1].offset, 0u);
    EXPECT_EQ(r[3].offset, 8192u + 512);
    EXPECT_EQ(r[3].size, 8u);
    EXPECT_EQ(wire::get64be(r[4].data.data()), 0xA000u + 64);

    // 100 words are 800 bytes, split into 512 + 288. Each piece is an open and a close without
    // data, so the opens are at 0 and 2.
    io.updateHWfromFlash(adapter(0), routeIO::PATH, 0, 100, 19);
    r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].offset, 0u);
    EXPECT_EQ(r[0].size, 512u);
    EXPECT_EQ(r[2].offset, 512u);
    EXPECT_EQ(r[2].size, 288u);

    io.downloadMPflags(adapter(5), 8, 1, 25);
    r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].file, 3u);
    EXPECT_EQ(r[0].offset, 132u);
    EXPECT_EQ(r[0].size, 4u);
    EXPECT_EQ(r[0].user1, 25u);
    // This word travels least significant byte first, unlike the route and path words. Its write
    // also carries correlator 0, so counting replies by correlator 25 finds only the open and the
    // close.
    EXPECT_EQ(r[1].data, (std::vector<uint8_t>{8, 0, 0, 0}));
    EXPECT_EQ(r[1].user1, 0u);
    EXPECT_EQ(r[2].user1, 25u);
}

TEST_F(TableIO, BackupBuildsNoDownload)
{
    TKR_Glob::setQMV(false);
    int magic = 77;
    EXPECT_EQ(io.downloadRoutes(&routes, adapter(0), 16, 5, magic), 0);
    EXPECT_EQ(io.downloadPaths(&paths, adapter(0), 16, 5, magic), 0);
    EXPECT_EQ(io.dlPathsToAdapts(&paths, adapter(0), 16, 48, magic), 0);
    EXPECT_EQ(io.downloadMPflags(adapter(0), 1, 0, 5), 0);
    EXPECT_EQ(io.dlValidAdapDeltas(adapter(0), {1, 2, 3, 4}, {0}, {true, true, true, true}), 0);
    // The count is left as the caller had it, and the return value is the same 0 as a successful
    // download's, so neither tells that nothing was built.
    EXPECT_EQ(magic, 77);
    EXPECT_TRUE(requests().empty());
}

TEST_F(TableIO, RouteDeltasByCorrelator)
{
    // Four words per destination, one for each route, with the flags in the same order: index 4 *
    // destination position + route. Flag 1 picks word 11 for destination 5 in route 1, flag 6
    // picks word 22 for destination 700 in route 2.
    const std::vector<uint64_t> regs{10, 11, 12, 13, 20, 21, 22, 23};
    const std::vector<bool> valid{false, true, false, false, false, false, true, false};
    // One open, the two valid words and a close make four requests; then come two more for each
    // valid word, starting at that word's offset, which makes eight.
    EXPECT_EQ(io.dlValidDeltaRoutes(adapter(0), regs, {5, 700}, valid, 28), 8);
    std::vector<Req> r = requests();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0].file, 5u);
    EXPECT_EQ(r[0].flag, 129u);
    EXPECT_EQ(r[1].offset, (1024u + 5) * 8);
    EXPECT_EQ(wire::get64be(r[1].data.data()), 11u);
    EXPECT_EQ(r[2].offset, (2048u + 700) * 8);
    EXPECT_EQ(r[3].type, CSP_CLOSETBL);
    EXPECT_EQ(r[4].offset, 1029u * 8);
    EXPECT_EQ(r[4].user1, 21u);
    EXPECT_EQ(r[6].offset, 2748u * 8);

    // With correlator 65 the same words go to file 0x8005 and no copies follow, which leaves four
    // requests.
    EXPECT_EQ(io.dlValidDeltaRoutes(adapter(0), regs, {5, 700}, valid, 65), 4);
    r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].file, 0x8005u);
    EXPECT_EQ(r[0].flag, 3u);
    EXPECT_EQ(r[1].user1, 65u);

    // Nothing valid: nothing built, even when the words do not fit.
    EXPECT_EQ(io.dlValidDeltaRoutes(adapter(0), {1, 2, 3}, {5}, {false, false, false, false}, 7), 0);
    // One valid flag is enough to make the size matter: one destination needs four words and only
    // three are given.
    EXPECT_EQ(io.dlValidDeltaRoutes(adapter(0), {1, 2, 3}, {5}, {true, false, false, false}, 7), -1);
    EXPECT_TRUE(requests().empty());

    // Here each of the three valid words gets its own open, write and close. The open covers just
    // that word's 8 bytes, so the write's offset is 0 rather than the place in the table.
    EXPECT_EQ(io.dlValidAdapDeltas(adapter(0), regs, {5, 700}, {true, true, false, false, false, false, true, false}), 9);
    r = requests();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[0].file, 0x8005u);
    EXPECT_EQ(r[0].offset, 5u * 8);
    EXPECT_EQ(r[0].size, 8u);
    EXPECT_EQ(r[0].flag, 2u);
    EXPECT_EQ(r[1].offset, 0u);
    EXPECT_EQ(r[3].offset, (1024u + 5) * 8);
    EXPECT_EQ(r[6].offset, (2048u + 700) * 8);
}

TEST_F(TableIO, PathDeltasGoInRunsAndMenuRouteDeltasMustFit)
{
    // Runs follow the order of the list, which is not sorted: 3-5, 9-10, then 2 by itself although
    // it is next to 3. Three runs of three requests make nine.
    EXPECT_EQ(io.downloadDeltaPaths(adapter(0), {1, 2, 3, 4, 5, 6}, {3, 4, 5, 9, 10, 2}), 9);
    std::vector<Req> r = requests();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[0].offset, 24u);
    EXPECT_EQ(r[0].size, 24u);
    EXPECT_EQ(r[3].offset, 72u);
    EXPECT_EQ(r[3].size, 16u);
    EXPECT_EQ(r[6].offset, 16u);
    EXPECT_EQ(r[6].size, 8u);

    std::vector<uint64_t> run(200, 5);
    std::vector<int> idx(200);
    for (int i = 0; i < 200; ++i) idx[size_t(i)] = i;
    // One run stays under one open even when it exceeds a single write: 1600 bytes go as 1024 +
    // 576.
    EXPECT_EQ(io.downloadDeltaPaths(adapter(0), run, idx), 4);
    r = requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].size, 1600u);
    EXPECT_EQ(r[1].size, 1024u);
    EXPECT_EQ(r[2].offset, 1024u);
    EXPECT_EQ(r[2].size, 576u);
    EXPECT_EQ(io.downloadDeltaPaths(adapter(0), {1, 2}, {1}), -1);

    // The menu's words: amt per subtable; a unit of 0 words is refused.
    EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), {0, 1, 2, 3, 4, 5, 6, 7}, {4}, 2, 1, 1), 0);
    r = requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1].offset, 4u * 8);
    EXPECT_EQ(wire::get64be(r[2].data.data()), 2u);
    EXPECT_EQ(r[2].offset, (1024u + 4) * 8);
    // Nine words do not divide into units of 2 * 4. The next two calls fail on a unit of 0 and on
    // an empty index list.
    EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), std::vector<uint64_t>(9, 1), {4}, 2, 1, 1), -1);
    EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), {1, 2, 3}, {4}, 0, 1, 1), -1);
    EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), {1, 2, 3, 4}, {}, 1, 1, 1), -1);
    EXPECT_TRUE(requests().empty());

    // 300 words from index 10 of subtable 2 are 2400 bytes, read as 1024 + 1024 + 352 between an
    // open and a close. Subtables run from 0 to 3, so 4 is refused below.
    EXPECT_EQ(io.uploadDeltas(adapter(0), 10, 0, 2, 300, 9), 0);
    r = requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].offset, 2u * 8192 + 80);
    EXPECT_EQ(r[1].size, 1024u);
    EXPECT_EQ(r[3].size, 352u);
    EXPECT_EQ(io.uploadDeltas(adapter(0), 10, 0, 4, 3, 9), -1);
}

TEST(EngineeringWords, HexWordsUpToTheFirstThatIsNot)
{
    // Words before the bad one are kept, but a word counts only as a whole: "5x" does not yield 5.
    // Seventeen digits would not fit 64 bits and end the list as well.
    const struct {
        const char* text;
        std::vector<uint64_t> words;
    } cases[] = {
        {"1 2\n3\n", {1, 2, 3}},
        {"0x0451F00000000000 ff", {0x0451F00000000000ull, 0xff}},   // the last one without a blank too
        {"  \n\t", {}},
        {"12 zz 13", {0x12}},
        {"10000000000000000 1", {}},   // 17 digits
        {"5x 6", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint64_t> w;
        routeIO::parseWords(c.text, w);
        EXPECT_EQ(w, c.words);
    }
}

TEST(EngineeringWords, FileIsReadOnlyWhenItIsOurOwnPlainFile)
{
    lumotest::TempRoot root;
    const std::string dir = root.at("/tmp/eng");
    lumotest::writeFile(dir + "/Routing.paths.in", "a b c\n");
    std::vector<uint64_t> w;
    EXPECT_EQ(routeIO::readWordFile(dir + "/Routing.paths.in", w), 0);
    EXPECT_EQ(w, (std::vector<uint64_t>{0xa, 0xb, 0xc}));
    // The link points to the file that was just read successfully, so the refusal is due to the
    // link itself.
    ASSERT_EQ(symlink((dir + "/Routing.paths.in").c_str(), (dir + "/link").c_str()), 0);
    w.clear();
    EXPECT_EQ(routeIO::readWordFile(dir + "/link", w), -1);
    EXPECT_EQ(routeIO::readWordFile(dir, w), -1);
    EXPECT_EQ(routeIO::readWordFile(dir + "/missing", w), -1);
    EXPECT_TRUE(w.empty());

    // The directory comes from the console's settings.
    lumotest::writeFile(root.at("/opt/lumo/data/kavuconfig.def"), "TKR_ROUTING_INPUT_DIR=/tmp/eng\n");
    int amt = 0;
    w.clear();
    // The setting says /tmp/eng while the file lies below the temporary root, so success also
    // shows that the root is put in front of the configured directory.
    EXPECT_EQ(routeIO().getPathsFromFile(w, amt), 0);
    EXPECT_EQ(amt, 3);
    // No routes file was written there; the failed read leaves the earlier count alone.
    EXPECT_EQ(routeIO().getRoutesFromFile(w, amt), -1);
    EXPECT_EQ(amt, 3);
}

}  // namespace
