// The table-file commands: TWRITE's buffer from the routes and paths files
// or a fill, with its bounds; TREAD's data lines, bounded by the reply; and
// the adapter init-table commands.
#include <sstream>

#include "CSP_MSGs.h"
#include "PktTblRig.h"
#include "PktTbl_Commands.h"

using namespace pkttblrig;

namespace {

class Tables : public ScriptTest {
protected:
    // A table-read reply that carries `data`.
    static std::function<bool(MSG&)> readReply(const std::vector<uint8_t>& data) {
        // The data is captured by value because the function is stored in answer and called later,
        // when a temporary passed to readReply no longer exists. The byte count goes at payload
        // offset 16 and the data at 20, so 16 bytes of data give a length of 36. Requests other
        // than table reads get their reply unchanged.
        return [data](MSG& m) {
            if (m.hw.msgtype != CSP_READTBL) return true;
            wire::put32be(m.payload + 16, uint32_t(data.size()));
            std::copy(data.begin(), data.end(), m.payload + 20);
            m.hw.length = uint16_t(20 + data.size());
            return true;
        };
    }
    // Route and path words are big-endian and 8 bytes each behind the 20-byte head, so word 1
    // starts at payload byte 28.
    static uint64_t wordAt(const Sent& s, size_t i) { return wire::get64be(&s.payload[20 + 8 * i]); }
};

TEST_F(Tables, RouteWordsOfTheWantedSubtableWithItsOffset) {
    lumotest::writeFile(file("tkrtest.routes.in"),
                        "1111 2222\nSECTION 1\n3333 4444 5555\nSECTION 2\n"
                        "abcdef0123456789 7777\n");
    // The arguments are file 5, offset 0, size 0x10 = 16 bytes and subtable 2. Words before the
    // first SECTION and those under SECTION 1 belong to other subtables and must not reach the
    // buffer.
    auto out = run("TWRITE 5 0 10 2\n");
    EXPECT_EQ(around(body(out), 7), (std::vector<std::string>{"TWRITE args. fileid=5 offset=0 size=16",
                                                   "Route subtable=2",
                                                   "Saw a SECTION fudge=1 new offset=8192",
                                                   "Saw a SECTION fudge=2 new offset=16384",
                                                   "First route=0xabcdef0123456789",
                                                   "Number of routes=2",
                                                   "Real Offset=16384",
                                                   "CSP Table Write OK"}));
    auto s = sentRequests();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, CSP_WRITETBL);
    // Each subtable spans 8192 bytes, so subtable 2 moves the requested offset 0 to 16384, which
    // is 0x4000.
    EXPECT_EQ(wire::get32be(&s[0].payload[12]), 0x4000u);
    EXPECT_EQ(wire::get32be(&s[0].payload[16]), 16u);
    EXPECT_EQ(wordAt(s[0], 0), 0xabcdef0123456789ull);
    EXPECT_EQ(wordAt(s[0], 1), 0x7777ull);
}

// The subtable of the previous TWRITE is kept; the number after a "First
// route" line is written in hexadecimal.
TEST_F(Tables, SubtableCarriesOverAndMarkerNumbersFollowTheStreamBase) {
    lumotest::writeFile(file("tkrtest.routes.in"), "SECTION 1a\n1 2\nSECTION 1b\n3\n");
    // 1a is 26, and 26 * 8192 = 212992. The second TWRITE names no subtable and must still pick
    // the words 1 and 2.
    auto out = run("TWRITE 5 0 8 1a\nTWRITE 5 0 8\n");
    // The section after the wanted one is reported with its own offset, 27 * 8192 = 221184, yet
    // the real offset stays at 212992 and its word 3 is not counted. Its number appears as 1b
    // because printing the first route leaves the stream in hexadecimal.
    const std::vector<std::string> lines = {"Saw a SECTION fudge=26 new offset=212992",
                                            "First route=0x1", "Saw a SECTION fudge=1b new offset=221184",
                                            "Number of routes=2", "Real Offset=212992"};
    for (size_t n : {0, 1}) {
        auto b = body(out, n);
        for (const auto& l : lines) EXPECT_TRUE(has(b, l)) << n << ": " << l;
    }
    EXPECT_TRUE(has(body(out, 0), "Route subtable=26"));
    // The subtable is announced only when the line gives one, so its absence here shows that the
    // value was carried over.
    EXPECT_FALSE(has(body(out, 1), "Route subtable=26"));
}

TEST_F(Tables, PathWordsAndFillWords) {
    lumotest::writeFile(file("tkrtest.paths.in"), "10 zz 20\n");
    // Offset 40 is 64 in decimal. In the paths file zz is no hexadecimal word; it is reported and
    // skipped, and 20 behind it still becomes the second word.
    auto out = run("TWRITE 6 40 10\nTWRITE 7 0 10 a1b2c3d4\nTWRITE 7 0 10\n");
    EXPECT_EQ(around(body(out, 0), 5), (std::vector<std::string>{"TWRITE args. fileid=6 offset=64 size=16",
                                                      "First path=0x10", "Saw a zz",
                                                      "Number of paths=2", "Real Offset=64",
                                                      "CSP Table Write OK"}));
    EXPECT_EQ(around(body(out, 1), 3), (std::vector<std::string>{"TWRITE args. fileid=7 offset=0 size=16",
                                                      "Not Route or Path. id=7", "Real Offset=0",
                                                      "CSP Table Write OK"}));
    // A fill needs its value.
    EXPECT_EQ(body(out, 2), (std::vector<std::string>{"TWRITE args. fileid=7 offset=0 size=16"}));
    // Three TWRITE lines but two requests: the fill without a value stops after its first output
    // line.
    auto s = sentRequests();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(wordAt(s[0], 0), 0x10ull);
    EXPECT_EQ(wordAt(s[0], 1), 0x20ull);
    ASSERT_EQ(s[1].payload.size(), 20u + 16u);
    // A fill repeats its 32-bit value in little-endian order, four times for 16 bytes, unlike the
    // big-endian 64-bit words of routes and paths.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(wire::get32le(&s[1].payload[20 + 4 * i]), 0xa1b2c3d4u);
}

// The buffer holds 1024 bytes: a larger size is refused, a longer file is
// cut at 128 words.
TEST_F(Tables, TwriteStaysInsideItsBuffer) {
    std::ostringstream words;
    // 130 words of 8 bytes make 1040 bytes, two words more than the 1024-byte buffer holds.
    for (int i = 1; i <= 130; ++i) words << std::hex << i << "\n";
    lumotest::writeFile(file("tkrtest.paths.in"), words.str());
    // 0x404 is 1028, four bytes too many, while 0x400 is exactly 1024 and must be accepted. The
    // third line finds no routes file, since this test writes only the paths file.
    auto out = run("TWRITE 7 0 404 1\nTWRITE 6 0 400\nTWRITE 5 0 10\n");
    EXPECT_EQ(body(out, 0),
              (std::vector<std::string>{
                  "TWRITE args. fileid=7 offset=0 size=1028",
                  "SYS_TASK: PktTbl: TWRITE size=1028 is above the 1024-byte buffer, nothing sent"}));
    auto b = body(out, 1);
    EXPECT_TRUE(has(b, "Buffer full at 128 paths, the rest left out"));
    EXPECT_TRUE(has(b, "Number of paths=128"));
    EXPECT_EQ(body(out, 2), (std::vector<std::string>{"TWRITE args. fileid=5 offset=0 size=16",
                                                      "Cannot open tkrtest.routes.in"}));
    auto s = sentRequests();
    ASSERT_EQ(s.size(), 1u);
    // The words count up from 1, so the last slot, index 127, holds 128 = 0x80; 129 and 130 are
    // the ones left out.
    EXPECT_EQ(wordAt(s[0], 127), 0x80ull);
}

TEST_F(Tables, TreadDataLinesByFileKind) {
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 0xA, 0xB, 0xC, 0xD, 0, 0, 0, 0x10};
    answer = readReply(data);
    // Both reads get the same 16 bytes. File 5 prints them as big-endian 64-bit words without
    // leading zeros. File 3 prints little-endian 32-bit words behind their hexadecimal offset, and
    // only two of them, because the second line asks for 8 bytes.
    auto out = run("TREAD 5 0 10\nTREAD 3 20 8\n");
    EXPECT_EQ(body(out, 0).back(), "CSP Table Read OK");
    auto routes = body(out, 0);
    ASSERT_GE(routes.size(), 3u);
    EXPECT_EQ(routes[routes.size() - 3], "0x102030405060708");
    EXPECT_EQ(routes[routes.size() - 2], "0xa0b0c0d00000010");
    auto other = body(out, 1);
    ASSERT_GE(other.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(other.end() - 4, other.end()),
              (std::vector<std::string>{"Data: size=8", "20 - 0x4030201", "24 - 0x8070605",
                                        "CSP Table Read OK"}));
}

// Lines only for what the reply carries; none for a failed reply.
TEST_F(Tables, TreadNeverReadsPastTheReply) {
    // The request is for 0x400 = 1024 bytes and the reply brings 8, so two 4-byte lines follow.
    // The "Data: size" line still shows the requested size, in hexadecimal.
    answer = readReply({1, 2, 3, 4, 5, 6, 7, 8});
    auto out = run("TREAD 3 0 400\n");
    auto b = body(out);
    ASSERT_GE(b.size(), 4u);
    ASSERT_GE(b.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(b.end() - 5, b.end() - 1),
              (std::vector<std::string>{"TREAD: the reply carries 8 of the 1024 bytes",
                                        "Data: size=400", "0 - 0x4030201", "4 - 0x8070605"}));
    EXPECT_EQ(b.back(), "CSP Table Read OK");
    // With an error code in the reply the command writes neither data nor its closing OK line.
    answer = [](MSG& m) {
        m.returncode = MSG_REMOTE_ERR_CSP;
        return true;
    };
    auto failed = body(run("TREAD 3 0 8\n"));
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front(), "SYS_TASK: Received an error returncode = 7");
    EXPECT_FALSE(has(failed, "CSP Table Read OK"));
}

TEST_F(Tables, ReadsmaReadsTheNineBlocksOfTheCec) {
    answer = readReply(std::vector<uint8_t>(256, 0));
    auto out = run("SET 3 4\nREADSMA\n");
    auto s = sentRequests();
    ASSERT_EQ(s.size(), 9u);
    // SET names the cage, but the reads go to its adapter: same position, with the type changed to
    // SMA.
    loc_id_t sma = at(3, 4);
    sma.type = SMA;
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].type, CSP_READTBL);
        EXPECT_EQ(s[i].hw.loc, sma);
        EXPECT_EQ(wire::get32be(&s[i].payload[8]), 4u);
        // The blocks join without a gap: the first covers 32 to 287, the next starts at 288, and
        // the ninth at 288 + 448 * 7 = 3424.
        EXPECT_EQ(wire::get32be(&s[i].payload[12]), i == 0 ? 32u : 288u + 448u * (i - 1));
        EXPECT_EQ(wire::get32be(&s[i].payload[16]), i == 0 ? 256u : 448u);
    }
    auto b = body(out, 1);
    size_t good = 0;
    for (const auto& l : b) good += l == "CSP Table return code good, see TKR_Init.log for data";
    // The replies carry 256 bytes even where 448 were asked for, and all nine still count as good.
    EXPECT_EQ(good, 9u);
}

TEST_F(Tables, ClearlidsQueuesTheInitTaskRequests) {
    auto out = run("SET 3 4\nCLEARLIDS\nWRITESMA\n");
    EXPECT_TRUE(body(out, 1).empty());
    // No adapter list file: WRITESMA goes on.
    EXPECT_TRUE(body(out, 2).empty());
    // The window, table 3 opened, written and closed, table 4 opened, eight
    // writes and closed, the window ended.
    ASSERT_TRUE(lumotest::waitFor([&] { return sentRequests().size() == 15; }));
    auto s = sentRequests();
    EXPECT_EQ(s.front().type, CSP_BEGINDOWNLOAD);
    EXPECT_EQ(s.back().type, CSP_ENDDOWNLOAD);
    for (const auto& r : s) EXPECT_EQ(r.id, INIT_MSGQ);
}

// Whatever a routes or paths file holds, the buffer is never overrun.
TEST_F(Tables, ReadWordsTakesAnyText) {
    TWriteCmd t;
    for (bool routes : {true, false}) {
        std::string text;
        // Every seventh item is no number, which leaves 257 full-width 64-bit words of the 300
        // items, about twice what the buffer holds.
        for (int i = 0; i < 300; ++i) text += (i % 7 == 0 ? "x " : "ffffffffffffffff ");
        text += "SECTION";   // a marker without its number
        std::istringstream in(text);
        EXPECT_LE(t.readWords(in, routes), TWriteCmd::WORDS);
    }
}

}  // namespace
