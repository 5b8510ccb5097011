// seatpart's words, checks and installs against palsim's frame model, in
// virtual time.
#include <gtest/gtest.h>

#include <sstream>

#include "SeatCli.h"
#include "test/WareSim.h"

namespace {

using namespace waresim;

struct SeatRun {
    int status;
    std::string out;
};

// Runs one command line in process. Without a ws the maker throws an int, as a failed connection
// does; with one, connection and clock belong to the simulation, so waits such as clearMinlic's 30
// seconds pass in virtual time. Callers leave out argv[0], which is added here.
SeatRun seat(WareSim* ws, std::vector<std::string> words)
{
    words.insert(words.begin(), "seatpart");
    std::ostringstream out;
    HwsMaker make = [ws]() -> std::unique_ptr<HwServrComm> {
        if (!ws) throw 0x110;
        return std::make_unique<HwServrComm>(ws->sim.port(), 5000);
    };
    int st = ws ? seatpartMain(words, out, make, ws->clock) : seatpartMain(words, out, make);
    return {st, out.str()};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Taken from the printer itself, so a change of the usage text does not break the expected outputs
// below.
std::string usage()
{
    std::ostringstream o;
    printSeatUsage(o);
    return o.str();
}

// The first table has no hardware server and compares the whole output; the second has a simulated
// frame and compares only how the output begins. -lf stands in both: it fails on the connection in
// the first and on its missing port in the second, so the connection must be tried before the port
// is checked.
TEST(SeatpartCli, Words)
{
    const std::string u = usage();
    struct Case {
        std::vector<std::string> words;
        std::string out;
        int status;
    } cases[] = {
        // help asked for is a success; every refusal and failure is 1
        {{}, u, 1},
        {{"--h", "-x"}, u, 0},
        {{"-v"}, "Missing argument.\n" + u, 1},
        {{"-x", "1"}, "Unknown argument: -x.\n" + u, 1},
        {{"-ld", "-x"}, "Missing argument.\n" + u, 1},
        {{"-v", "2533"}, "Missing argument.\n" + u, 1},
        {{"-lf"}, "Failed to open connection to hardware-server.\n", 1},
        {{"-lp"}, "Failed to open connection to hardware-server.\n", 1},
        {{"-lv"}, "No dcf files found in directory: /var/lumo/correctiveservice/frame. Try install Hardware rpm.\n", 1},
        {{"-d", "-v", "2533", "-p", "101"}, "Failed to open connection to hardware-server.\n", 1},
    };
    for (const Case& c : cases) {
        SeatRun r = seat(nullptr, c.words);
        EXPECT_EQ(r.out, c.out) << (c.words.empty() ? "" : c.words[0]);
        EXPECT_EQ(r.status, c.status) << (c.words.empty() ? "" : c.words[0]);
    }
    SeatRun r = seat(nullptr, {"--i"});
    EXPECT_TRUE(has(r.out, "\t03/12/03\tchange input port from decimal to hexadecimal.\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(u, "\nExit status: 0 on success, 1 on every refusal and failure.\n"));

    WareSim ws(sides() + frus());
    struct Rule {
        std::vector<std::string> words;
        std::string first;
        int status;
    } rules[] = {
        {{"-d", "-a", "-t", "46", "-v", "2533", "-p", "101"}, "Conflicting parameters. Giveup.\n", 1},
        {{"-d", "-v", "2533", "-p", "101"}, "Missing argument.\n", 1},
        {{"-ld", "-p", "101", "-t", "46"}, "Missing argument.\n", 1},
        {{"-lf"}, "Missing port argument.\n", 1},
        {{"-lf", "-p", "0x777"}, "listFrus: vp=0x777\n", 1},
        {{"-lp"}, "listVports: \n\n found 2 BPCs", 0},
        {{"-lv"}, "Found Version: 2533.\n", 0},
    };
    for (const Rule& c : rules) {
        SeatRun x = seat(&ws, c.words);
        EXPECT_EQ(x.out.substr(0, c.first.size()), c.first) << c.words[0];
        EXPECT_EQ(x.status, c.status) << c.words[0];
    }
}

TEST(SeatpartList, VersionsVportsAndFrus)
{
    WareSim ws(sides() + frus());
    // Adds a second version beside 2533, so the list has two lines to show.
    ws.putDcf(0xb014, dcf());
    // -lv wins over -lp.
    EXPECT_EQ(seat(&ws, {"-lv", "-lp"}).out, "Found Version: 2533.\nFound Version: b014.\n");
    EXPECT_EQ(seat(&ws, {"-lp"}).out, "listVports: \n\n found 2 BPCs (on 1 frames) 0x:\t101 (frame: id=1, "
                                      "mtms=9458-100*123456), 102 (frame: id=1, mtms=9458-100*123456)\n");
    SeatRun r = seat(&ws, {"-lf", "-p", "0x101"});
    EXPECT_TRUE(has(r.out, "listFrus: vp=0x101\n\n found 6 FRUs:\n\tid\ttype\tcage\tucode\n"
                           "0. id: 0x80\ttype: 0xf6\tcage: 0xff\tucode: 0x100\n")) << r.out;
    EXPECT_TRUE(has(r.out, "5. id: 0x98\ttype: 0x54\tcage: 0x1\tucode: 0x100\n")) << r.out;
}

TEST(SeatpartList, BootModeVportShowsItsRegisterMtms)
{
    WareSim ws(sides("boot=1") + frus());
    SeatRun r = seat(&ws, {"-lp"});
    EXPECT_TRUE(has(r.out, "101 (frame: id=1, mtms=9458-100*123456), 102")) << r.out;
    // Port 257 is the decimal form of 0x101.
    EXPECT_TRUE(ws.traced("listVports: Found BPC port 257 in boot-mode (0x53)."));
}

// Each case gets a fresh frame. The words are read as hexadecimal, so 46 asks for type 0x46, which
// two of the six FRUs have in cage 1. Version 2534 has no DCF, which gives SEAT_NO_DCF, -13.
TEST(SeatpartCheck, Answers)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> parts;
    } cases[] = {
        {{"-ld", "-v", "2533", "-a", "-p", "101"},
         {" vport found active.\n Found in frame: 6 FRUs.\n", ": 6 were found in DCF", "\n\n Proceed to install Fru.\n"}},
        {{"-ld", "-v", "2533", "-t", "46", "-c", "1", "-p", "101"},
         {" fru-id=0x90, fru-type=0x46, fru-cage=0x1 ---> ucode level: current=0x100, requested=0x1234--------> "
          "needs-install=1.\n",
          "From 2 frus found in frame vp=101(with requested id/type/cage): 2 were"}},
        {{"-ld", "-v", "2534", "-a", "-p", "101"}, {" Failed to open DCF=0x2534. rc=-13\n", "\n dcf.2534 was not found.\n"}},
        {{"-ld", "-v", "2533", "-i", "77", "-p", "101"}, {"\n Invalid Fru. No such Fru on frame.\n"}},
    };
    for (const Case& c : cases) {
        WareSim ws(sides() + frus());
        SeatRun r = seat(&ws, c.words);
        for (const std::string& p : c.parts) EXPECT_TRUE(has(r.out, p)) << r.out;
    }
    // Every level already the DCF's: not needed, not an error.
    WareSim ws(sides() + frus());
    // Version 2533 now holds type 0x46 at level 0x100, which the two FRUs already have, so
    // isFruNeedsUpdate gives 0 for both and the check ends in SEAT_NOT_NEEDED.
    ws.putDcf(0x2533, frameimg::dcfRecord(0x46, "dca.img", 0x100, 1));
    SeatRun r = seat(&ws, {"-ld", "-v", "2533", "-t", "46", "-p", "101"});
    EXPECT_TRUE(has(r.out, "\n Not an error. Install not needed, requested level already installed on requested FRU.\n"));
    EXPECT_EQ(r.status, 0);
}

// Checks what must change and what must not: 0x90 and 0x91 go from 0x100 to 0x1234, while 0x98, of
// type 0x54, stays.
TEST(SeatpartInstall, OneTypeThenForcedAgain)
{
    WareSim ws(sides() + frus());
    SeatRun r = seat(&ws, {"-d", "-v", "2533", "-t", "46", "-p", "101"});
    // Words not given are held as -1 and print as ffffffff.
    EXPECT_TRUE(has(r.out, "Install requeset of dcf-version=0x2533,  on fru-type=0x46, fru-id=0xffffffff, "
                           "fru-cage=0xffffffff, virtual-port=101, all-frame=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n Proceed to install Frus (number=2).\n Continue to install 2 frus.\n"));
    EXPECT_TRUE(has(r.out, "installFru: installed 2 FRUs.\n 2 Fru(s) installed successfully.\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ws.level(1, 0x90), "0x1234");
    EXPECT_EQ(ws.level(1, 0x91), "0x1234");
    EXPECT_EQ(ws.level(1, 0x98), "0x100");
    EXPECT_EQ(ws.sim.cmd("frame side vport=0x101"), "ok minlic=0 boot=0");
    // The levels now match, so the check answers that nothing is needed. --force goes on with both
    // FRUs because canInstall leaves the count of FRUs found in place.
    r = seat(&ws, {"-d", "--force", "-v", "2533", "-t", "46", "-p", "101"});
    EXPECT_TRUE(has(r.out, "requested FRU.\n\t force option is ON - install anyway.\n Continue to install 2 frus.\n"))
        << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(SeatpartInstall, BpcFirstAndAFailureIsReported)
{
    // The BPC refuses its load; the BPR and the DCA after it still load.
    std::string fr = frus();
    // 28 is the length of the text found, so noack=1 is added and nothing else changes. The first
    // match has to be the BPC's line for the test to work.
    fr.replace(fr.find("port=0 feprom=single delay=0"), 28, "port=0 feprom=single delay=0 noack=1");
    WareSim ws(sides() + fr);
    // Cage ff selects types 0xf6, 0xfd and 0x53, one for each pass of installFru.
    SeatRun r = seat(&ws, {"-d", "-v", "2533", "-c", "ff", "-p", "101"});
    size_t bpc = r.out.find("About to install type: 0xf6"), bpr = r.out.find("About to install type: 0xfd"),
           mda = r.out.find("About to install type: 0x53");
    ASSERT_NE(bpc, std::string::npos) << r.out;
    EXPECT_LT(bpc, bpr);
    EXPECT_LT(bpr, mda);
    EXPECT_FALSE(has(r.out, "Fru(s) installed successfully.")) << r.out;
    EXPECT_TRUE(has(r.out, "\n One Fru failed to install. rc=")) << r.out;
    // The failed BPC ends only the first pass, so 0xfd is loaded with result 0 although the exit
    // status is 1.
    EXPECT_TRUE(has(r.out, " Fru: type 0xfd, id 0x88, cage 0xff---> install returned 0\n")) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ws.level(0xff, 0x88, " side=A"), "0x1234");
    EXPECT_EQ(ws.sim.cmd("frame side vport=0x101"), "ok minlic=0 boot=0");
}

// The BPC answers 0x53, so canInstall returns SEAT_RECOVER with the BPC as the only FRU. Once it
// is loaded the frame is checked again, and five of the six FRUs are left, the BPC being at its
// DCF level by then.
TEST(SeatpartInstall, BootModeBpcIsRecoveredThenTheWholeFrameOnce)
{
    WareSim ws(sides("boot=1") + frus());
    SeatRun r = seat(&ws, {"-d", "-v", "2533", "-a", "-p", "101"});
    EXPECT_TRUE(has(r.out, " Recovering BPC.\n\n Continue to recover BPC.\n Continue to install 1 frus.\n")) << r.out;
    EXPECT_TRUE(has(r.out, " 1 Fru(s) installed successfully.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n Proceed to install Frus (number=5).\n")) << r.out;
    // Without the second BPA's port the BPA's MDA fails its redundancy
    // check, and the rest of its pass is not tried.
    EXPECT_TRUE(has(r.out, "type=0x53 cage=0xff. rc=1332 (0x534).installFru: installed 1 FRUs.\n")) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ws.level(0xff, 0x80, " side=A"), "0x2533");
    EXPECT_EQ(ws.level(0xff, 0x88, " side=A"), "0x1234");
    // Only side A of the BPC took the load; side B keeps its old level.
    EXPECT_EQ(ws.level(0xff, 0x80, " side=B"), "0x100");
}

// The refused load leaves the BPC in boot state, where a new check would ask for recovery again.
// The command must give up with status 1 after one attempt.
TEST(SeatpartInstall, BpcThatStaysInBootCodeIsRecoveredOnlyOnce)
{
    std::string fr = frus();
    fr.replace(fr.find("port=0 feprom=single delay=0"), 28, "port=0 feprom=single delay=0 noack=1");
    WareSim ws(sides("boot=1") + fr);
    SeatRun r = seat(&ws, {"-d", "-v", "2533", "-a", "-p", "101"});
    size_t first = r.out.find("Continue to recover BPC.");
    ASSERT_NE(first, std::string::npos) << r.out;
    // The inner find gives the first install and the search resumes one character later, so npos
    // means there was no second.
    EXPECT_EQ(r.out.find("Continue to install", r.out.find("Continue to install") + 1), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Three cages of 16 ids make 48 FRUs of type 0x46. Cages 1 and 2 fill the 32 entries, and the
// first id of cage 3 brings the message.
TEST(SeatpartGuards, MoreThan32FrusStopAt32)
{
    std::string fr;
    for (int cage = 1; cage <= 3; ++cage)
        for (int id = 0x90; id < 0xa0; ++id) {
            char b[160];
            // Each FRU gets a port of its own: cage 1 id 0x90 has 0x20, cage 3 id 0x9f has 0x4f.
            snprintf(b, sizeof b, "framefru frame=1 cage=%d id=0x%x type=0x46 level=0x100 port=0x%x feprom=single\n",
                     cage, id, 0x10 + cage * 0x10 + (id - 0x90));
            fr += b;
        }
    std::string sd = sides();
    WareSim ws(sd.replace(sd.find("cages=1"), 7, "cages=1,2,3") + fr);
    SeatRun r = seat(&ws, {"-ld", "-v", "2533", "-a", "-p", "101"});
    EXPECT_TRUE(has(r.out, "findReqFruInFrame: more than 32 FRUs; the rest is left out.\n")) << r.out;
    EXPECT_TRUE(has(r.out, " Found in frame: 32 FRUs.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "): 32 were found in DCF")) << r.out;
}

// Type 0x77 has no record in the DCF, so the check finds nothing to install. --force still reaches
// installFru, which must refuse with ERR_NO_DCF_FRU, 1306 or 0x51a, instead of loading.
TEST(SeatpartGuards, ForcedFruWithoutDcfRecordIsRefused)
{
    WareSim ws(sides() + "framefru frame=1 cage=1 id=0x90 type=0x77 level=0x100 port=0x10 feprom=single delay=0\n");
    SeatRun r = seat(&ws, {"-d", "--force", "-v", "2533", "-i", "90", "-p", "101"});
    EXPECT_TRUE(has(r.out, "force option is ON - install anyway.\n Continue to install 1 frus.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "type=0x77 cage=0x1. rc=1306 (0x51a).")) << r.out;
    EXPECT_TRUE(has(r.out, " Fru: type 0x77, id 0x90, cage 0x1---> install returned 51a\n")) << r.out;
    EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// The reply for 0x90 has fewer than the seven data bytes retriveFruInfo needs, so type and level
// stay at -1 and print as ffffffff.
TEST(SeatpartGuards, ShortFruInformationIsNotReadPastItsEnd)
{
    WareSim ws(sides() + frus("shortinfo=1"));
    SeatRun r = seat(&ws, {"-lf", "-p", "101"});
    EXPECT_TRUE(has(r.out, ". id: 0x90\ttype: 0xffffffff\tcage: 0x1\tucode: 0xffffffff\n")) << r.out;
    r = seat(&ws, {"-ld", "-v", "2533", "-t", "46", "-p", "101"});
    // One instead of two: 0x90 with its unread type does not match 0x46, so only 0x91 is left.
    EXPECT_TRUE(has(r.out, " Found in frame: 1 FRUs.\n")) << r.out;
}

}  // namespace
