/*
 * Checks the command line from option words to exit codes. Most cases fill a private store, run
 * the whole tool in this process through `run`, and compare the exit code with the captured text.
 * Network queries also need a device listing, so a small shell script takes the place of netpoke
 * and prints a prepared one. The word matchers and `switchesFromListing` are called directly,
 * without a store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "NetVpd.h"
#include "VpdFixture.h"

using namespace vpdfix;

TEST(TagsiftWords, PrefixMatchInTableOrder)
{
    // Both matchers get the same argument, and -1 means no match. The argument may be longer than
    // the word but not shorter: "switchboard" gives TS_SWITCH, "sw" gives nothing. Case counts,
    // and "epo" is too short for "epo_sw".
    struct Case {
        const char* arg;
        int element, fru;
    } cases[] = {
        {"cec", TS_CEC, -1},          {"switchboard", TS_SWITCH, -1}, {"sw", -1, -1},
        {"bpa", TS_BPA, -1},          {"netvpd", TS_NETVPD, -1},     {"allx", TS_ALL, -1},
        {"physical", TS_PHYSICAL, -1}, {"Switch", -1, -1},           {"dca", -1, FRU_DCA},
        {"planar", -1, FRU_PLANAR},   {"riser", -1, FRU_RISER},       {"adapters", -1, FRU_ADAPTER},
        {"bpc", -1, FRU_BPC},         {"bpd", -1, FRU_BPD},           {"bpr", -1, FRU_BPR},
        {"ibf", -1, FRU_IBF},         {"epo_sw", -1, FRU_EPO_SW},     {"epo", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchElementWord(c.arg), c.element) << c.arg;
        EXPECT_EQ(matchFruWord(c.arg), c.fru) << c.arg;
    }
    // Conversion stops at the first character that is not a digit, and text without leading digits
    // gives 0, the same as a real zero.
    EXPECT_EQ(leadingNumber("12abc"), 12);
    EXPECT_EQ(leadingNumber("-3"), -3);
    EXPECT_EQ(leadingNumber("abc"), 0);
}

// Every rule and exit code against one store.
TEST(TagsiftRules, AnswersAndExitCodes)
{
    // Has to exist before `fillStore`, so that the tables land under the private root, and has to
    // outlive the runs that read them.
    lumotest::TempRoot root;
    fillStore();
    // The expected text follows from the fixture. In "-y physical -f 3 -c 9", frame 3 is a
    // 5310-B5M, where logical cage 9 is physical cage 19, hence "U3.19".
    struct Case {
        std::vector<std::string> args;
        // Output and failure can go together. Adapter group 1 of CEC (5, 2) holds chips 0, 1, 4
        // and 5. Chip 1 points to switch (3, 7), which is not in the store, so three lines are
        // printed and the code is still 1.
        int code;
        // Compared whole, line feeds included. The short form keeps blanks inside a field, so the
        // planar's part number " PN 1 " shows up with its own blanks next to the separators. An
        // empty text can go with code 0, as for adapter 7, which has no record.
        std::string out;
    } cases[] = {
        // fewer than two arguments, no rule
        {{"-yall"}, 2, ""},
        {{"-y", "sw", "-f", "3", "-c", "1"}, 2, ""},
        // R1
        {{"-y", "physical", "-f", "3"}, 2, ""},
        {{"-y", "physical", "-f", "3", "-c", "4", "-i", "2"}, 2, "error\n"},
        {{"-y", "physical", "-f", "3", "-c", "9"}, 0, "U3.19\n"},
        {{"-y", "physical", "-f", "3", "-c", "9", "-i", "0", "-d", "0", "-p", "3"}, 0, "U3.19-P1-C10-T2\n"},
        {{"-y", "physical", "-f", "3", "-c", "9", "-r", "riser", "-h", "1"}, 0, "U3.19\n"},
        // R2
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "riser", "-h", "16"}, 1, ""},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "riser", "-h", "15"}, 0,
         "5310-B5M*0000001 PNR15 SNR15 RS16\n"},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "dca", "-h", "1"}, 0,
         "5310-B5M*0000001 PNDCA1 SNDCA1 PN14\n"},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "dca", "-h", "3"}, 0, ""},
        {{"-y", "switch", "-f", "7", "-c", "9", "-r", "dca", "-h", "1"}, 1, ""},
        {{"-y", "switch", "-f", "5", "-c", "2", "-r", "adapter", "-h", "1"}, 1,
         "3 9 5310-B5M*0000001\n3 9 5310-B5M*0000001\n3 9 5310-B5M*0000001\n"},
        {{"-y", "switch", "-f", "5", "-c", "2", "-r", "adapter", "-h", "3"}, 1, ""},
        {{"-y", "cec", "-f", "5", "-c", "2", "-r", "adapter", "-h", "8"}, 2, ""},
        {{"-y", "cec", "-f", "5", "-c", "2", "-r", "adapter", "-h", "5"}, 0,
         "9125-F2A*0000555 PNSMA SN5 SMA1\n"},
        {{"-y", "cec", "-f", "5", "-c", "2", "-r", "adapter", "-h", "3"}, 0,
         "9125-F2A*0000555 PNSMA SN3 SMA1\n"},
        {{"-y", "cec", "-f", "5", "-c", "2", "-r", "adapter", "-h", "7"}, 0, ""},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpd", "-h", "2", "-a", "1"}, 0,
         "5310-B5M*0000003 PNBPD12 SNBPD12 RGA2\n"},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpr", "-h", "3", "-a", "1"}, 1, ""},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "ibf", "-h", "0", "-a", "2"}, 0, ""},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpc", "-h", "0", "-a", "1"}, 2, ""},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpd", "-h", "0", "-a", "3"}, 2, ""},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "planar", "-h", "0"}, 2, ""},
        // R3
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpc", "-a", "1"}, 0,
         "5310-B5M*0000003 PNBPC1 SNBPC1 RGA1\n"},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpc", "-a", "2"}, 0,
         "5310-B5M*0000003 PNBPC2 SNBPC2 RGA1\n"},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "epo_sw", "-a", "1"}, 0, ""},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "planar"}, 0, "5310-B5M*0000001  PN 1  SNPL PL01\n"},
        {{"-y", "switch", "-f", "3", "-c", "9", "-r", "riser"}, 2, ""},
        // R4
        {{"-y", "switch", "-f", "3", "-c", "9"}, 0, "3 9 5310-B5M*0000001\n"},
        {{"-y", "switch", "-f", "3", "-c", "1", "-t", "100"}, 0, "3 1 5310-B5M*0000002\n"},
        {{"-y", "bpa", "-f", "3", "-c", "255"}, 0, "3 255 5310-B5M*0000003\n"},
        {{"-y", "cec", "-f", "5", "-c", "2"}, 0, "5 2 9125-F2A*0000555\n"},
        {{"-y", "cec", "-f", "6", "-c", "2"}, 0, ""},
        {{"-y", "switch", "-f", "3", "-c", "2"}, 1, ""},
        {{"-y", "all", "-f", "3", "-c", "2"}, 2, ""},
        // R5
        {{"-y", "switch", "-f", "3", "-t", "100"}, 2, ""},
        {{"-y", "cec", "-t", "99999999999"}, 0, "NoChange\n"},
        // R6
        {{"-y", "switch", "-f", "3"}, 0, "3 9 5310-B5M*0000001\n3 1 5310-B5M*0000002\n"},
        {{"-y", "switch", "-f", "8"}, 1, ""},
        {{"-y", "bpa", "-f", "3"}, 2, ""},
        // R7
        {{"-y", "switch", "-m", "5310-B5M*0000002"}, 0, "3 1 5310-B5M*0000002\n"},
        {{"-y", "bpa", "-m", "5310-A2K 0000004"}, 0, "4 255 5310-A2K*0000004\n"},
        {{"-y", "switch", "-m", "5310"}, 1, ""},
        {{"-y", "cec", "-m", "9125-F2A*0000555"}, 2, ""},
        // later options overwrite earlier ones
        {{"-y", "cec", "-y", "switch", "-f", "4", "-f", "3", "-c", "9"}, 0, "3 9 5310-B5M*0000001\n"},
    };
    // The rows share one process and one store, so they also show that options do not carry over:
    // a plain switch query follows one with "-r riser", which would have ended with 2.
    for (const Case& c : cases) {
        // Names the row in a failure message, as the loop hides which one ran.
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        RunResult r = run(c.args);
        EXPECT_EQ(r.code, c.code) << joined;
        EXPECT_EQ(r.out, c.out) << joined;
    }
}

// A refused command line says so with the usage text on standard error; a
// query that ran, found or not, does not.
TEST(TagsiftRules, RefusalsShowTheUsage)
{
    lumotest::TempRoot root;
    fillStore();
    // `why`: the line before the usage that says what is missing.
    struct Case {
        // `run` puts the program name in front, so an empty list is one argument and {"-h"} is
        // two. Both fall under the limit at which `parseOptions` gives up before reading an
        // option.
        std::vector<std::string> args;
        int code;
        // True goes with code 2 in this table. A query that ran and found nothing ends with 0 or 1
        // and must stay quiet.
        bool usage;
        const char* why;
    } cases[] = {
        {{}, 2, true, ""},
        {{"-h"}, 2, true, ""},
        {{"-yall"}, 2, true, ""},
        {{"-y", "switch"}, 2, true, "tagsift: a query needs -f <frame> (with -c <cage> for one element), "
                                     "-n <network>, -m <mtms> or -t <time>\n"},
        {{"-y", "sw", "-f", "3", "-c", "1"}, 2, true,
         "tagsift: -y needs one of cec, switch, bpa, netvpd, all, physical\n"},
        {{"-y", "physical", "-f", "3"}, 2, true, "tagsift: -y physical needs -f <frame> and -c <cage>\n"},
        {{"-y", "physical", "-f", "3", "-c", "4", "-i", "2"}, 2, true,
         "tagsift: -y physical takes -i <chip>, -d <devtype> and -p <port> together\n"},
        {{"-y", "bpa", "-f", "3", "-c", "255", "-r", "bpc", "-h", "0", "-a", "1"}, 2, true,
         "tagsift: the options given select no query\n"},
        {{"-y", "switch", "-f", "3", "-c", "9"}, 0, false, ""},
        {{"-y", "switch", "-f", "3", "-c", "2"}, 1, false, ""},
        {{"-y", "cec", "-f", "6", "-c", "2"}, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        RunResult r = run(c.args);
        EXPECT_EQ(r.code, c.code) << joined;
        // Checked in both directions: the usage text must also be absent where `usage` is false.
        EXPECT_EQ(r.err.find("usage: tagsift") != std::string::npos, c.usage) << joined << r.err;
        // An empty `why` leaves the first line unchecked. Otherwise `rfind` with position 0 is a
        // prefix test, so the reason has to come before anything else on standard error.
        if (*c.why) {
            EXPECT_EQ(r.err.rfind(c.why, 0), 0u) << joined << r.err;
        }
    }
}

TEST(TagsiftRules, ChangeCheckAndDump)
{
    lumotest::TempRoot root;
    fillStore();
    // Time 0 lies before the store was written, so the tool reports a change: a line with the new
    // time, then the records.
    RunResult r = run({"-y", "cec", "-t", "0"});
    EXPECT_EQ(r.code, 0);
    std::size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // The time differs from run to run, so the test asks for a positive number and compares the
    // rest exactly.
    EXPECT_GT(leadingNumber(r.out.c_str()), 0) << r.out;
    // The CEC has six adapter records in the store but is listed once.
    EXPECT_EQ(r.out.substr(nl + 1), "5 2 9125-F2A*0000555\n");

    RunResult all = run({"-y", "all"});
    EXPECT_EQ(all.code, 0);
    // One marker per kind of record. Frame 4's type-model occurs in no switch record, so it can
    // come from a power record alone.
    std::size_t chassis = all.out.find("5310-B5M*0000001"), sma = all.out.find("9125-F2A*0000555"),
                bpa = all.out.find("5310-A2K*0000004");
    ASSERT_NE(chassis, std::string::npos);
    ASSERT_NE(sma, std::string::npos);
    ASSERT_NE(bpa, std::string::npos);
    // The dump goes switches, adapters, power records, whatever order the store was filled in.
    EXPECT_LT(chassis, sma);
    EXPECT_LT(sma, bpa);

    // An unknown option does not stop the run: it puts "0" on a line of its own, and the query
    // given after it is still answered in full.
    RunResult bad = run({"-x", "1", "-y", "all"});
    EXPECT_EQ(bad.code, 0);
    EXPECT_EQ(bad.out.substr(0, 2), "0\n");
    EXPECT_EQ(bad.out.substr(2), all.out);
}

TEST(TagsiftRules, StoreMissingOrEmpty)
{
    lumotest::TempRoot root;
    // Must run before the store is filled: with no tables to open, the tool ends with 3. Once the
    // tables exist, the lack of adapters gives 1 instead.
    EXPECT_EQ(run({"-y", "switch", "-f", "3", "-c", "9"}).code, 3);
    fillStore(false);
    // no adapter records: nothing to report for the change check
    RunResult r = run({"-y", "cec", "-t", "0"});
    EXPECT_EQ(r.code, 1);
}

namespace {

// A stand-in for netpoke at the place tagsift starts it.
void fakeNetpoke(const lumotest::TempRoot& root, const std::string& listing, int exitCode)
{
    // `at` places the path under the private root, so an installed netpoke is not touched.
    std::string path = root.at("/opt/lumo/bin/netpoke");
    // The script refuses arguments other than "dump -d" with code 9. The quoted EOF keeps the
    // shell from expanding the listing. A listing that is not empty must end with a line feed, or
    // the closing EOF would not stand on its own line.
    lumotest::writeFile(path, "#!/bin/sh\n[ \"$1 $2\" = \"dump -d\" ] || exit 9\ncat <<'EOF'\n" + listing +
                                  "EOF\nexit " + std::to_string(exitCode) + "\n");
    // Without the execute bit the tool could not start the script.
    chmod(path.c_str(), 0755);
}

// The sixth column is the network. For network 2 the lines give (3, 9), (4, 1) and (3, 1): the SMA
// line is no switch, the first (3, 1) line belongs to network 1, further chips of (3, 9) repeat a
// known switch, and SW_CHIPX counts because it begins with SW_CHIP. The short last line is passed
// over.
const char* listing =
    "3 9 SW_CHIP 0 0x1 2 0 5 0x0 1 1\n"
    "3 9 SW_CHIP 1 0x2 2 0 5 0x0 1 1\n"
    "5 2 SMA 0 0x9 2 0 5 0x0 1 1\n"
    "3 1 SW_CHIP 0 0x3 1 0 5 0x0 1 1\n"
    "4 1 SW_CHIPX 0 0x4 2 0 5 0x0 1 1\n"
    "3 9 SW_CHIP 2 0x5 2 0 5 0x0 1 1\n"
    "3 1 SW_CHIP 7 0x6 2 1 5 0x0 1 1\n"
    "short line\n";

}  // namespace

TEST(TagsiftNetwork, SwitchListFromTheDeviceListing)
{
    int frames[SWITCH_LIST_SIZE], cages[SWITCH_LIST_SIZE];
    switchesFromListing(listing, 2, frames, cages);
    EXPECT_EQ(frames[0], 3);
    EXPECT_EQ(cages[0], 9);
    EXPECT_EQ(frames[1], 4);
    EXPECT_EQ(cages[1], 1);
    EXPECT_EQ(frames[2], 3);
    EXPECT_EQ(cages[2], 1);
    // Entries behind the last switch are 0, which marks the end of the list.
    EXPECT_EQ(frames[3], 0);

    // More matching lines than the list holds fill it and stop.
    std::string many;
    // Frames count from 1, so entry i - 1 holds frame i and the last entry must hold
    // SWITCH_LIST_SIZE. The ten further lines must be dropped without a write past the arrays.
    for (int i = 1; i <= SWITCH_LIST_SIZE + 10; ++i)
        many += std::to_string(i) + " 1 SW_CHIP 0 0x1 1 0 5 0x0 1 1\n";
    switchesFromListing(many, 1, frames, cages);
    EXPECT_EQ(frames[SWITCH_LIST_SIZE - 1], SWITCH_LIST_SIZE);
}

TEST(TagsiftNetwork, PerNetworkQueries)
{
    lumotest::TempRoot root;
    fillStore();
    fakeNetpoke(root, listing, 0);
    RunResult bpa = run({"-y", "bpa", "-n", "2"});
    EXPECT_EQ(bpa.code, 0);
    // The listing names frames 3, 4 and 3 again, yet each power record is shown once, in order of
    // first appearance.
    EXPECT_EQ(bpa.out, "3 255 5310-B5M*0000003\n4 255 5310-A2K*0000004\n");
    RunResult sw = run({"-y", "switch", "-n", "2"});
    EXPECT_EQ(sw.code, 0);
    // Switch (4, 1) is in the listing but not in the store. It is left out and the code stays 0.
    EXPECT_EQ(sw.out, "3 9 5310-B5M*0000001\n3 1 5310-B5M*0000002\n");
    RunResult none = run({"-y", "switch", "-n", "6"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "");
    // The per-network form is not offered for CECs, so this is a refusal, although network 2 has
    // switches.
    EXPECT_EQ(run({"-y", "cec", "-n", "2"}).code, 2);
}

TEST(TagsiftNetwork, FailedOrMissingListingIsAnError)
{
    lumotest::TempRoot root;
    fillStore();
    // netpoke missing: cannot be started
    EXPECT_EQ(run({"-y", "switch", "-n", "2"}).code, 4);
    // netpoke fails (the daemon is down): an error, not an empty network
    fakeNetpoke(root, "", 50);
    // Code 50 from the script counts as a failed listing and becomes 4. An empty result here would
    // look like a network without switches.
    RunResult r = run({"-y", "switch", "-n", "2"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    // an empty device table (a backup console) is a network without switches
    fakeNetpoke(root, "", 56);
    // Code 56 is the exception among netpoke's failures: both query types treat it as an empty
    // list and end with 2.
    for (const char* type : {"switch", "bpa"}) {
        r = run({"-y", type, "-n", "2"});
        EXPECT_EQ(r.code, 2) << type;
        EXPECT_EQ(r.out, "") << type;
        // Code 2 also stands for refused options, so the message is what tells the two apart.
        EXPECT_NE(r.err.find("no switch of network 2"), std::string::npos) << r.err;
    }
}
