// warelift's argument rules, help, marker line and exit codes, and the
// last-installed record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "FrameErrors.h"
#include "WareSim.h"
#include "WareliftCli.h"

namespace {

using namespace waresim;

// made counts how often the client was constructed, which shows whether a command got past its
// argument checks.
struct CliRun {
    int status;
    std::string out;
    int made;
};

// Puts the program name in front, as argv has it. Without a maker the factory throws ERR_HWCOMM,
// which stands for a client that cannot be made: a command with valid arguments then ends in
// status 1 and prints 1300.
CliRun run(std::vector<std::string> words, UCodeMaker maker = nullptr)
{
    words.insert(words.begin(), "warelift");
    std::ostringstream out;
    int made = 0;
    int st = wareliftMain(words, out, [&] {
        ++made;
        if (!maker) throw ERR_HWCOMM;
        return maker();
    });
    return {st, out.str(), made};
}

// Takes the expected text from printUsage() itself, so the table checks which help is chosen and
// not how it is worded.
std::string usageOf(const std::string& word)
{
    std::ostringstream o;
    printUsage(o, word);
    return o.str();
}

TEST(WareliftCli, ArgumentRules)
{
    const std::string general = usageOf("all");
    struct Case {
        // Three results are told apart: 0 for help that was asked for, 255 for arguments that
        // break a rule, and 1 for a command that was understood but failed. An unknown topic, or
        // one without its own page, gives the general help.
        std::vector<std::string> words;
        int status;
        std::string out;
    } cases[] = {
        {{}, 0, general},
        {{"help"}, 0, general},
        {{"h"}, 0, general},
        {{"--help"}, 0, general},
        {{"-h"}, 0, general},
        {{"--help", "listframes"}, 0, usageOf("listframes")},
        {{"help", "all"}, 0, general},
        {{"help", "modifylastinstall"}, 0, general},
        {{"HELP", "listframes"}, 0, usageOf("listframes")},
        {{"installframe", "2533", "-m", "x", "y", "z"}, 255, usageOf("installframe")},
        {{"installframe", "2533", "-p", "x"}, 255, usageOf("installframe")},
        {{"installframe", "zz", "-m", "x"}, 255, usageOf("installframe")},
        {{"querylevel", "-m"}, 255, usageOf("querylevel")},
        {{"querylevel", "-x", "m"}, 255, usageOf("querylevel")},
        {{"displaydcf"}, 255, usageOf("displaydcf")},
        {{"modifylastinstall", "1", "2"}, 255, general},
        {{"listfrus", "-p", "1", "-p", "2"}, 255, usageOf("listfrus")},
        {{"listfrus", "-e", "5"}, 255, usageOf("listfrus")},
        {{"listfrus", "-p", "1", "-m"}, 255, usageOf("listfrus")},
        {{"listfrus", "-x", "1"}, 255, usageOf("listfrus")},
        {{"installfru", "2533"}, 255, usageOf("installfru")},
        {{"installfru", "2533", "f6", "-p", "10", "-f"}, 255, usageOf("installfru")},
        {{"installfru", "2533", "f6", "-p"}, 255, usageOf("installfru")},
        {{"bogus"}, 255, "Wrong option: warelift, bogus\n"},
        // The client cannot be made: its number is the answer, status 1.
        {{"listframes", "extra"}, 1, "1300\n"},
        {{"querylevel", "-m", "x"}, 1, "1300\n"},
        {{"installframe", "0x2533", "-m", "x"}, 1, "1300\n"},
        {{"listfrus", "-m", "a", "-m", "b"}, 1, "Non-Documented option for 10/02.\n1300\n"},
        {{"installfru", "2533", "f6", "-p", "10"}, 1, "Non-Documented option for 10/02.\n1300\n"},
        // A DCF that cannot be read is a failure too.
        {{"displaydcf", "/nonexistent/dcf.1"}, 1, "Non-Documented option for 10/02.\n1301\n"},
    };
    for (const Case& c : cases) {
        CliRun r = run(c.words);
        std::string name = c.words.empty() ? "(none)" : c.words[0] + " +" + std::to_string(c.words.size() - 1);
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_EQ(r.out, c.out) << name;
        // Wrong arguments must be found before the client is built, since building it means
        // contacting the hardware.
        if (c.status == 255) {
            EXPECT_EQ(r.made, 0) << name;
        }
    }
    // 20 lines, two of them empty.
    EXPECT_EQ(std::count(general.begin(), general.end(), '\n'), 20);
}

TEST(WareliftCli, CommandsReachTheirOperations)
{
    WareSim ws(sides() + frus());
    UCodeMaker make = [&] { return ws.ucode(); };
    // The answer stays as it is; the status says whether it is a failure.
    struct Case {
        // The status is drawn from the answer: a level of 0xffffffff, an empty FRU list or a
        // nonzero error number each gives 1, while the text is printed unchanged.
        std::vector<std::string> words;
        int status;
        std::string out;
    } cases[] = {
        {{"installfru", "2533", "f6", "-p", "10"}, 1, "Non-Documented option for 10/02.\n1321\n"},
        {{"querylevel", "-m", "9458-100*123456"}, 0, "0x100\n"},
        // the MTMS in its 16-character form names the frame by its first 15
        {{"querylevel", "-m", "9458-100*1234567"}, 0, "0x100\n"},
        {{"querylevel", "-m", "nothing"}, 1, "0xffffffff\n"},
        {{"listfrus", "-m", "nothing"}, 1, "Non-Documented option for 10/02.\n"},
        {{"installframe", "2533", "-m", "nothing"}, 1, "1307 0 0 0 0 0\n"},
    };
    for (const Case& c : cases) {
        CliRun r = run(c.words, make);
        EXPECT_EQ(r.status, c.status) << c.words[0] << " " << c.words.back();
        EXPECT_EQ(r.out, c.out) << c.words[0] << " " << c.words.back();
    }
    run({"installfru", "2533", "f6", "-p", "10", "-p", "11", "-p", "12"}, make);
    // Version and type are read as hex but ports as decimal, so 10 becomes 0xa and 12 becomes 0xc.
    // The first port stays, and a third one replaces the second, which is why 11 does not appear.
    EXPECT_TRUE(ws.traced("warelift installfru 0x2533 0xf6 -p 0xa -p 0xc."));
    // By MTMS even when a port is given too; the later MTMS counts.
    CliRun r = run({"listfrus", "-p", "102", "-m", "nothing", "-m", "9458-100*123456", "-e", "0"}, make);
    // Cuts the output before the column headings, leaving the marker line and the frame line. Port
    // 102 is decimal, or 0x66, and belongs to no BPA here, so the frame can only have been found
    // by its MTMS.
    EXPECT_EQ(r.out.substr(0, r.out.find("Fru_Id")),
              "Non-Documented option for 10/02.\nFrame 9458-100*123456 Ucode-level 0x100 Status 3\n");
    EXPECT_NE(r.out.find("\n90 46 1 10 100 ffffffff\n"), std::string::npos) << r.out;
    r = run({"modifylastinstall", "1a"}, make);
    EXPECT_EQ(r.out, "Non-Documented option for 10/02.\n");
    // Editing the record needs no client, so this command works without reaching the hardware.
    EXPECT_EQ(r.made, 0);
    auto lines = lumotest::readLines(UCode::lastInstalledPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lumotest::likeText(lines[1], "1a {*} \"test update file\"")) << lines[1];
}

// A clock that stands still at seconds and does not wait. Clearing ok makes now() report failure,
// the case in which no time can be written to the record.
class FixedClock : public FrameClock {
public:
    bool now(timeval& tv) override
    {
        tv = {seconds, 0};
        return ok;
    }
    void sleepMs(long) override {}
    time_t seconds = 0;
    bool ok = true;
};

TEST(LastInstalled, OneEntryPerWholeVersionInOrderWithItsTime)
{
    lumotest::TempRoot root;
    std::string dir = lumo::path(Dcf::DCF_DIR_PATH);
    // mkdir() makes one level at a time, so the parent comes before the DCF directory.
    mkdir(root.at("/var/lumo/correctiveservice").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    // The record is written in local time. Fixing the zone makes the expected 09:05:07 hold on any
    // machine; tzset() makes the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    FixedClock clock;
    clock.seconds = 1075799107;   // 3 February 2004 09:05:07 UTC
    // Holds a comment, an empty line and three entries. 1a is the one to replace, and 1001a has
    // the same low 16 bits, so it shows whether whole versions are compared.
    lumotest::writeFile(UCode::lastInstalledPath(), "Version Last-Installed Return-Information\n"
                                                    "# a comment\n\n"
                                                    "1a 01/01/2004-00:00:00 old\n"
                                                    "1001a 01/01/2004-00:00:00 above 16 bits\n"
                                                    "2533 01/01/2004-00:00:00 other\n");
    UCode::modifyLastInstallDate(0x1a, "0 0 0 0 0 0", clock);
    // The old 1a entry is gone and the new one stands last, while the others keep their order. The
    // comment and the empty line are not carried over.
    EXPECT_EQ(lumotest::readFile(UCode::lastInstalledPath()),
              "Version Last-Installed Return-Information\n"
              "1001a 01/01/2004-00:00:00 above 16 bits\n"
              "2533 01/01/2004-00:00:00 other\n"
              "1a 02/03/2004-09:05:07 0 0 0 0 0 0\n");
    // A version above 16 bits replaces only its own entry.
    UCode::modifyLastInstallDate(0x1001a, "new", clock);
    auto lines = lumotest::readLines(UCode::lastInstalledPath());
    // The heading, 2533, 1a and 1001a. Had 0x1001a been cut to 16 bits it would equal 0x1a, and
    // the entry just written for 1a would have been removed.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "1a 02/03/2004-09:05:07 0 0 0 0 0 0");
    EXPECT_EQ(lines[3], "1001a 02/03/2004-09:05:07 new");
    // No time: the record stays, and no scratch file is left beside it.
    clock.ok = false;
    // Taken before the failing call, so the comparison covers the whole file and not just the
    // absence of a 77 entry.
    std::string before = lumotest::readFile(UCode::lastInstalledPath());
    UCode::modifyLastInstallDate(0x77, "x", clock);
    EXPECT_EQ(lumotest::readFile(UCode::lastInstalledPath()), before);
    int files = 0;
    for (const char* n : {"last_installed"}) files += lumotest::fileExists(dir + n);
    EXPECT_EQ(files, 1);
    // The scratch file would be in /tmp and not next to the record, so it is looked for there.
    EXPECT_FALSE(lumotest::fileExists(lumo::path("/tmp/last_installed.tmp")));
}

}  // namespace
