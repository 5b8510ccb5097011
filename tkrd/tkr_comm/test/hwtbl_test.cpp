// The hardware table: records per vport, the switch-board and event
// registration queries, and the formats of the hardware table file.

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "HardwareTbl.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TestSupport.h"

namespace {

// A record of `vport` with the fields the queries look at.
vport_info record(unsigned vport, bool bpa, unsigned frame, unsigned cage, unsigned tkrreg = 0)
{
    vport_info r;
    r.vport = vport;
    r.isabpa = bpa;
    r.frame = frame;
    r.cage = cage;
    // The cases below use 0 for a path that is not registered and 256 for one that is.
    r.mycsp.tkrreg = tkrreg;
    return r;
}

std::vector<std::string> lines(const std::string& text)
{
    // Newlines are dropped, and one at the end of the text adds no empty element, so the sizes
    // checked below are line counts.
    std::vector<std::string> out;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) out.push_back(l);
    return out;
}

TEST(HardwareTbl, RecordsPerVport)
{
    HardwareTbl t;
    // The answer is true as long as no record is still unexplored, which holds trivially without
    // records. Below, vport 0x20 alone makes it false although 0x10 has finished.
    EXPECT_TRUE(t.HwExplored()) << "an empty table";
    t.NewBpa(0x10);
    t.BpaFrame(0x10, 3);
    t.BpaCode(0x10, 0x1A2B3C);
    t.AddFru(0x10, fru_info(4, FRU_SWITCH, 0));
    // Differs from the previous call only in its third value, so that value does not make it a
    // different device and the list keeps one entry.
    t.AddFru(0x10, fru_info(4, FRU_SWITCH, 7));   // the same FRU again
    t.EndBoot(0x10);
    t.NewCsp(0x20);
    EXPECT_FALSE(t.HwExplored());

    vport_info r;
    ASSERT_TRUE(t.GetVPortInfo(0x10, r));
    EXPECT_EQ(r.frame, 3u);
    // No call above sets a cage; a BPA record gets 255 by itself.
    EXPECT_EQ(r.cage, 255u);
    // The code is written as upper-case hex, padded with blanks to nine characters. Until it is
    // known, the record holds a placeholder naming the call that made it.
    EXPECT_EQ(r.codelevel, "   1A2B3C");
    EXPECT_EQ(r.devices.size(), 1u);
    EXPECT_TRUE(r.explored);
    ASSERT_TRUE(t.GetVPortInfo(0x20, r));
    EXPECT_FALSE(r.isabpa);
    EXPECT_EQ(r.codelevel, "?? NewCsp ??");
    EXPECT_FALSE(t.GetVPortInfo(0x30, r));

    // A new BPA on a known vport starts over.
    t.NewBpa(0x10);
    ASSERT_TRUE(t.GetVPortInfo(0x10, r));
    EXPECT_TRUE(r.devices.empty());
    EXPECT_FALSE(r.explored);
    EXPECT_EQ(r.codelevel, "?? NewBpa ??");
    EXPECT_EQ(r.frame, 0u);
    EXPECT_EQ(t.hwconfig.size(), 2u);
    EXPECT_EQ(t.hwconfig.front().vport, 0x10u) << "the record keeps its place";

    // Operations on a vport without a record change nothing.
    t.BpaFrame(0x30, 1);
    t.AddFru(0x30, fru_info(1, 1, 1));
    t.EndBoot(0x30);
    // SetVPortInfo only updates an existing record and returns false otherwise. NewVPort is the
    // call that adds one.
    EXPECT_FALSE(t.SetVPortInfo(0x30, record(0x30, true, 1, 255)));
    t.DownVPort(0x30);
    EXPECT_EQ(t.hwconfig.size(), 2u);

    t.DownVPort(0x10);
    EXPECT_FALSE(t.GetVPortInfo(0x10, r));
    EXPECT_EQ(t.hwconfig.size(), 1u);
}

TEST(HardwareTbl, NewVPortKeepsTheExplorationStart)
{
    HardwareTbl t;
    t.NewCsp(0x21);
    vport_info before;
    ASSERT_TRUE(t.GetVPortInfo(0x21, before));
    // A start time that cannot be confused with the current time. SetVPortInfo stores it as given,
    // whereas NewVPort on a known vport takes over the other fields and ignores the new start: the
    // 5 s passed below does not replace these 100 s.
    before.bootime = TimeVal(100, 0);
    ASSERT_TRUE(t.SetVPortInfo(0x21, before));

    vport_info d = record(0x21, false, 7, 2);
    d.bootime = TimeVal(5, 0);
    t.NewVPort(d);
    vport_info r;
    ASSERT_TRUE(t.GetVPortInfo(0x21, r));
    EXPECT_EQ(r.frame, 7u);
    EXPECT_EQ(r.bootime.sec(), 100);

    // A new vport starts its exploration now.
    TimeVal now = TimeVal::getCurTime();
    t.NewVPort(record(0x22, false, 7, 3));
    ASSERT_TRUE(t.GetVPortInfo(0x22, r));
    EXPECT_GE(r.bootime.sec(), now.sec());
}

TEST(HardwareTbl, SwitchBoards)
{
    HardwareTbl t;
    vport_info a = record(0x10, true, 3, 255);
    // Cages 4, 5 and 2 are out of order on purpose, with a drawer among them, so GetSW has to
    // filter as well as sort.
    a.devices = {fru_info(4, FRU_SWITCH, 0), fru_info(5, FRU_IO_DRAWER, 0), fru_info(2, FRU_SWITCH, 0)};
    vport_info b = record(0x11, true, 3, 255);   // the frame's second BPA
    b.devices = {fru_info(4, FRU_SWITCH, 0)};
    vport_info c = record(0x12, true, 9, 255);
    c.devices = {fru_info(1, FRU_SWITCH, 0)};
    vport_info csp = record(0x20, false, 3, 6);
    csp.devices = {fru_info(6, FRU_SWITCH, 0)};   // an adapter whose number reads as the code
    t.NewVPort(a);
    t.NewVPort(b);
    t.NewVPort(c);
    t.NewVPort(csp);

    EXPECT_TRUE(t.HasSw(3, 4));
    EXPECT_TRUE(t.HasSw(9, 1));
    EXPECT_FALSE(t.HasSw(3, 5)) << "an I/O drawer";
    EXPECT_FALSE(t.HasSw(3, 6)) << "only BPA records list switch boards";
    EXPECT_TRUE(t.HasBpa(9));
    EXPECT_FALSE(t.HasBpa(4));
    EXPECT_TRUE(t.HasCsp(3, 6));
    EXPECT_TRUE(t.HasCsp(3, 255)) << "a record of either kind";

    // The entry already present must be gone afterwards: GetSW replaces the contents of the list,
    // unlike a call that appends.
    std::list<fru_info> sw = {fru_info(9, 9, 9)};
    t.GetSW(0x10, sw);
    ASSERT_EQ(sw.size(), 2u);
    EXPECT_EQ(sw.front().uid, 2);
    EXPECT_EQ(sw.back().uid, 4);

    std::list<loc_id_t> all = {loc_id_t()};
    // The result is not sorted across records. Vport 0x10 gives cages 2 and 4, 0x11 adds nothing
    // new, 0x12 gives cage 1 of frame 9, and 0x20 comes last with cage 6 of frame 3. HasSw does
    // not count that last device, but this list includes it.
    t.GetAllSW(all);
    std::vector<std::pair<unsigned, unsigned>> got;
    for (const loc_id_t& l : all) {
        got.emplace_back(l.frame, l.uid);
        EXPECT_EQ(l.chip, 0u);
        EXPECT_EQ(l.type, 0u);
    }
    // Cage 4 of frame 3 is listed by both BPAs and comes once.
    EXPECT_EQ(got, (std::vector<std::pair<unsigned, unsigned>>{{3, 2}, {3, 4}, {9, 1}, {3, 6}}));
}

TEST(HardwareTbl, WhichServiceProcessorPathCarriesTheEvents)
{
    struct Case {
        const char* name;
        std::vector<vport_info> recs;
        std::list<unsigned> reg, dereg;
    };
    // A single path is registered if it is not yet. Of two paths, the higher vport is to carry the
    // events: it is registered and the lower one deregistered, unless the higher is already the
    // only one registered. With 0x21 registered and 0x25 not, the answer is to register 0x25 and
    // deregister 0x21. Three paths to one cage lead to no change, and the order of the records
    // does not matter.
    const std::vector<Case> table = {
        {"single unregistered", {record(0x21, false, 2, 1, 0)}, {0x21}, {}},
        {"single registered", {record(0x21, false, 2, 1, 256)}, {}, {}},
        {"lower registered moves up", {record(0x21, false, 2, 1, 256), record(0x25, false, 2, 1, 0)},
         {0x25}, {0x21}},
        {"higher registered stays", {record(0x21, false, 2, 1, 0), record(0x25, false, 2, 1, 256)}, {}, {}},
        {"both registered", {record(0x25, false, 2, 1, 256), record(0x21, false, 2, 1, 256)}, {0x25}, {0x21}},
        {"neither registered", {record(0x25, false, 2, 1, 0), record(0x21, false, 2, 1, 0)}, {0x25}, {0x21}},
        {"three paths", {record(0x21, false, 2, 1), record(0x22, false, 2, 1), record(0x23, false, 2, 1)},
         {}, {}},
        {"BPAs take no part", {record(0x10, true, 2, 1), record(0x21, false, 2, 1, 256)}, {}, {}},
        {"in frame and cage order",
         {record(0x40, false, 5, 1), record(0x30, false, 2, 9), record(0x31, false, 2, 3)},
         {0x31, 0x30, 0x40}, {}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        HardwareTbl t;
        for (const vport_info& r : c.recs) t.NewVPort(r);
        // The 99s must disappear, which shows that both lists are emptied before being filled.
        std::list<unsigned> reg = {99}, dereg = {99};
        t.VerifyCspRegister(reg, dereg);
        EXPECT_EQ(reg, c.reg);
        EXPECT_EQ(dereg, c.dereg);

        // The per-CEC form for the last record's frame and cage agrees, and
        // leaves the caller's values where nothing changes.
        const vport_info& last = c.recs.back();
        // Distinct values that are not vports in the table, so an output left alone can be told
        // from one that was written.
        unsigned r1 = 7, d1 = 8;
        t.VerifyCspRegister(last.frame, last.cage, r1, d1);
        std::list<unsigned> r2, d2;
        // Holds only the CSP records of that frame and cage, so each list from the table-wide form
        // has at most one entry to compare. In the last case only 0x31 is left: r1 becomes 0x31
        // and d1 stays 8.
        HardwareTbl one;
        for (const vport_info& r : c.recs)
            if (!r.isabpa && r.frame == last.frame && r.cage == last.cage) one.NewVPort(r);
        one.VerifyCspRegister(r2, d2);
        EXPECT_EQ(r1, r2.empty() ? 7u : r2.front());
        EXPECT_EQ(d1, d2.empty() ? 8u : d2.front());
    }
}

// `line` is `before`, the date and time as the file writes them
// ("MM/DD/YY HH:MM:SS "), then `after`.
bool datedLine(const std::string& line, const std::string& before, const std::string& after)
{
    // A 0 stands for any digit, and every other character must match exactly, including the blank
    // at the end. The clock value itself is not checked, so the test does not depend on when it
    // runs.
    const std::string shape = "00/00/00 00:00:00 ";
    // Comparing the total length first keeps the offsets used below inside the line.
    if (line.size() != before.size() + shape.size() + after.size()) return false;
    if (line.compare(0, before.size(), before) != 0) return false;
    if (line.compare(before.size() + shape.size(), std::string::npos, after) != 0) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = line[before.size() + i];
        if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

TEST(HardwareTblFile, StartupContents)
{
    // DumpTbl prints this process-wide name in its heading, so it has to be set before the first
    // dump.
    std::strncpy(TKR_Glob::hostname, "kavu7", sizeof TKR_Glob::hostname - 1);
    HardwareTbl empty;
    std::ostringstream e;
    empty.DumpTbl(e);
    std::vector<std::string> el = lines(e.str());
    ASSERT_EQ(el.size(), 3u);
    EXPECT_TRUE(datedLine(el[0], "STARTUP HARDWARE: ", "")) << el[0];
    EXPECT_EQ(el[1], "--- List of 4GB switch hardware on kavu7 ---");
    EXPECT_EQ(el[2], "NO hardware is attached to this Kavu via serial ports.");

    HardwareTbl t;
    vport_info b = record(0x1A, true, 0x12, 255);
    b.codelevel = "   1A2B3C";
    b.explored = true;
    // Seconds and microseconds: 500000 is printed as 500 ms, and the 3000 of the second record as
    // 3 ms without leading zeros. The seconds are padded to three characters.
    b.bootime = TimeVal(2, 500000);
    // The last device has a code without a text of its own, so the dump falls back to printing the
    // code in hex.
    b.devices = {fru_info(4, FRU_SWITCH, 0x10), fru_info(5, FRU_IO_DRAWER, 0), fru_info(6, FRU_CEC_A, 0),
                 fru_info(7, FRU_CEC_B, 0), fru_info(8, 0x90, 0)};
    vport_info c = record(0x2B, false, 0x12, 3, 0x100);
    c.codelevel = "explored";
    c.bootime = TimeVal(12, 3000);
    c.mycsp.eventreg = 0xAB;
    c.mycsp.freq = 0x12C;
    c.mycsp.timeout = 0x1E;
    c.mycsp.stat = 1;
    c.devices = {fru_info(2, 2, 0), fru_info(13, 13, 0)};
    // Assigned directly, because NewVPort would replace the times of these new vports with the
    // current time and the expected lines could not be fixed.
    t.hwconfig = {b, c};
    std::ostringstream os;
    t.DumpTbl(os);
    std::vector<std::string> l = lines(os.str());
    const std::vector<std::string> want = {
        "*Explore time:   2 Sec 500 ms Explored 1",
        "BPA at Vport 1a Frame 12 Cage ff Code    1A2B3C",
        "\tDevice 4GB Switch at cage 4 Code level 10",
        "\tDevice I/O        at cage 5 Code level 0",
        "\tDevice CEC type A at cage 6 Code level 0",
        "\tDevice CEC type B at cage 7 Code level 0",
        "\tDevice Id = 90 at cage 8 Code level 0",
        "*Explore time:  12 Sec 3 ms Explored 0",
        "CSP at Vport 2b Frame 12 Cage 3 Code explored",
        "\tTKR Event 100, Event Note ab. Poll Freq 12c, Timeout 1e, Connect Status 1",
        "\tSma device number 2",
        "\tSma device number d",
    };
    ASSERT_EQ(l.size(), want.size() + 2);
    // The dump starts with the dated line and the heading, hence the offset of 2.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l[i + 2], want[i]);

    // One record appended after its exploration.
    std::ostringstream one;
    t.Dump(one, 0x2B);
    std::vector<std::string> ol = lines(one.str());
    ASSERT_EQ(ol.size(), 5u);
    // For a single record the date is put in front of its explore line, on the same line. The CSP
    // record begins at want[7], so the five lines match want[7] to want[11].
    EXPECT_TRUE(datedLine(ol[0], "New explore: ", want[7])) << ol[0];
    for (size_t i = 1; i < ol.size(); ++i) EXPECT_EQ(ol[i], want[7 + i]);
    std::ostringstream none;
    t.Dump(none, 0x99);
    EXPECT_TRUE(none.str().empty());
}

TEST(HardwareTblFile, ExploreTimeOfARealExploration)
{
    HardwareTbl t;
    t.NewCsp(0x21);
    vport_info r;
    ASSERT_TRUE(t.GetVPortInfo(0x21, r));
    // As if the exploration had begun 2.5 s ago.
    r.bootime = TimeVal::getCurTime() - TimeVal(2, 500000);
    // Until EndBoot the field holds the start of the exploration; EndBoot turns it into the
    // elapsed time that the dump prints. The changed start must therefore be stored before that
    // call.
    t.SetVPortInfo(0x21, r);
    t.EndBoot(0x21);
    std::ostringstream os;
    t.Dump(os, 0x21);
    const std::string text = os.str();
    const std::string want = "*Explore time:   2 Sec 5";
    size_t at = text.find(want);
    ASSERT_NE(at, std::string::npos) << text;
    // The search text ends with the first digit of the milliseconds, so parsing starts one
    // character before its end: "503 ms" gives 503. The lower bound is still needed, since "5 ms"
    // or "50 ms" would also match the search. The upper bound leaves 100 ms for the calls in
    // between.
    int ms = std::stoi(text.substr(at + want.size() - 1));
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 600);
    EXPECT_NE(text.find(" ms Explored 1\n", at), std::string::npos) << text;
}

TEST(HardwareTblFile, PathsPerFrameAndCage)
{
    HardwareTbl t;
    // The records of each frame and cage are interleaved with others so that DumpPaths has to
    // group them. Groups come in frame and cage order, but the vports in a group keep their table
    // order: 0x25 before 0x21, printed as [37][33].
    t.hwconfig = {record(0x25, false, 2, 1), record(0x10, true, 2, 255), record(0x21, false, 2, 1),
                  record(0x30, false, 0x1A, 3), record(0x11, true, 2, 255)};
    std::ostringstream os;
    t.DumpPaths(os);
    EXPECT_EQ(os.str(),
              "Frame: 02 Cage: 1 - a CSP with Paths [37][33]\n"
              "Frame: 02 Cage: 255 - a BPA with Paths [16][17]\n"
              "Frame: 26 Cage: 3 - a CSP with Paths [48]\n");
    std::ostringstream hex;
    // The numbers follow the base set on the caller's stream: frame 0x1A is 26 by default and 1a
    // here, and vport 0x30 is 48 or 30.
    hex << std::hex;
    t.DumpPaths(hex);
    EXPECT_EQ(lines(hex.str())[2], "Frame: 1a Cage: 3 - a CSP with Paths [30]");
}

TEST(HardwareTblFile, ProcessWideTableAndItsFile)
{
    // Puts the file name under a temporary root, so the path compared below is not the one on the
    // real system.
    lumotest::TempRoot root;
    EXPECT_EQ(HardwareTbl::FileName(), root.at("/var/lumo/log/tkrhw.cfg"));
    // This table belongs to the process, so it is emptied before use and again at the end to keep
    // the record from other tests.
    TKR_Comm::hwtbl.hwconfig.clear();
    TKR_Comm::hwtbl.NewBpa(1);
    // A new BPA record has frame 0 until BpaFrame is called, which is why frame 0 is the one asked
    // for.
    EXPECT_TRUE(TKR_Comm::hwtbl.HasBpa(0));
    TKR_Comm::hwtbl.hwconfig.clear();
}

}  // namespace
