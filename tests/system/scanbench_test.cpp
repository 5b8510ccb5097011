// scanbench against palsim: a command file through every command family,
// the help table, operand errors and the exit codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// Shared by the tests that start a simulator: one frame with its BPA and switches in cages 1 and
// 3. The MTMS, cage and vport values expected below come from these lines, so a change here
// changes the expected output too.
const char* kFabric =
    "frame num=1\n"
    "bpa vport=0x101 frame=1\n"
    "switch frame=1 cage=1\n"
    "switch frame=1 cage=3\n";

// Each test gets a new fixture and with it a fresh root. A test writes its command file with
// file(), calls run(), then checks out and err, which hold the output of the latest run only.
class Scanbench : public ::testing::Test {
protected:
    // Runs scanbench with `args` in a private working directory; its exit status.
    int run(const std::vector<std::string>& args, int port = 0)
    {
        // PALUND_PORT is added only for a nonzero port, so a test that needs no simulator simply
        // leaves the argument out.
        std::map<std::string, std::string> env = {{"LUMO_ROOT", root.dir()}};
        if (port) env["PALUND_PORT"] = std::to_string(port);
        Process p(binDir() + "/scanbench", args, env, work(), root.at("/tmp"));
        int rc = p.wait(seconds(60));
        out = p.out();
        err = p.err();
        return rc;
    }
    // The tool starts in this directory, so the relative names in command files, and the
    // scanbench.args and scanbench.log it leaves behind, resolve here.
    std::string work() const { return root.at("/tmp"); }
    void file(const std::string& name, const std::string& text) { writeFile(work() + "/" + name, text); }
    void expectLines(const std::vector<std::string>& want)
    {
        // Each string is searched for from the start of the output, so neither order nor
        // repetition is checked. EXPECT rather than ASSERT lets one run report every missing
        // string.
        for (const auto& w : want) EXPECT_NE(out.find(w), std::string::npos) << "missing: " << w << "\n--- in ---\n" << out;
    }

    // A Palsim is a local of the test body, so it is destroyed before this root that it was given.
    TempRoot root;
    std::string out, err;
};

TEST_F(Scanbench, CommandFileDrivesEveryFamily)
{
    Palsim sim(root, kFabric);
    ASSERT_TRUE(sim.ready);
    // Seeds one register behind the tool's back. The later read of 1a:1b on chips 0 and 3 must
    // then show 0000abcd in the second column of chip 3 and zeros elsewhere.
    ASSERT_EQ(sim.cmd("reg set frame=1 cage=1 chip=3 addr=0x1b value=0xabcd"), "ok");
    // The file carries the .scanbench suffix while run() is given plain "cmds", so the tool has to
    // find it by adding the suffix. The scan file further down has no suffix and must be found as
    // well.
    file("cmds.scanbench",
         "# switch board in cage 1, then its BPA\n"
         "dest 127.0.0.1:1:1\n"
         "dest 127.0.0.1:1:0\n"
         "query dest\n"
         "dest 1\n"
         "dest 1\n"
         "j ( 0 3 ) ( 1a:1b )\n"
         "J (0:3) 77 ( fe 8e fe fc )\n"
         "j (0:3) 77\n"
         "I\n"
         "i\n"
         "ring 2\n"
         "ring\n"
         "ring 0\n"
         "reset 0\n"
         "power on\n"
         "status\n"
         "ilevel\n"
         "readTKR\n"
         "i2cregs\n"
         "engStat\n"
         "i2cRead 1 50 4\n"
         "fanspeed\n"
         "framenum\n"
         "writeCVPD \"ABCDEFGHIJKLMNO\"\n"
         "readCVPD\n"
         "readVPD 10\n"
         "bias 3 -2.5\n"
         "led SA on\n"
         "jdb TDI\n"
         "bist 2\n"
         "g 9c00\n"
         "test 2\n");
    ASSERT_EQ(run({"-file", "cmds"}, sim.port), 0) << out;
    // The command line is recorded as commands, one per line, with the leading dash dropped.
    EXPECT_EQ(readFile(work() + "/scanbench.args"), "file cmds\n");
    // Many answers are tied to the commands above. The distinct write gives chips 0 to 3 the
    // values fe, 8e, fe and fc, which the following read shows in that order. The fifteen letters
    // A to O given to writeCVPD appear as 41 to 4F, followed by a 00 byte printed as a dot.
    expectLines({
        "  1: 127.0.0.1:1:1 (00000101) ACTIVE DCA\n",
        "  2: 127.0.0.1:1:0 (00000101) ACTIVE BPA\n",
        // read of 1a-1b on chips 0 and 3, then the distinct write read back
        "  1  0 - 00000000 00000000 \n     3 - 00000000 0000abcd \n",
        "  1  0 - 000000fe \n     1 - 0000008e \n     2 - 000000fe \n     3 - 000000fc \n",
        "  1 -\n       0 21FA9049\n",
        "  1 -  1: --- --- --- --- ",
        "Currently targeted JTAG ring is 2\n",
        "          Power Status: 0x91\n",
        "End of printSwitchStatus\n",
        "           DCA Code Level : 0x0105\n",
        "TKR Memory Area:\n",
        "Switch POR/Attn,          Addr 0x40, Index 32\n  0x0000\n  0 : -Chip 7 Power On Reset\n",
        "Riser Slot  1           , Addr 0x40, Index  0\n -- Card Not Installed --\n",
        "Packet Version   : 0x04\n",
        "   1.8V Voltage A : 0x05C3,  1475,  1.799 Volts\n",
        "Frame Number     : 0x0001,   1\n",
        "   Uptime:  1:1:0:0\n           (1 Days, 1 Hours, 0 Minutes, 0 Seconds)\n",
        " Channel: 1, Address: 0x50, Bytes: 4\n",
        " Data: 0x10111213\n",
        "Blower Speed: 3000 RPM and 3010 RPM.\nAmbient Temp: 27 Degrees C\n",
        "Frame Number: 1, 0x1.\n",
        "Chassis VPD:41424344 45464748 494A4B4C4D4E4F 00    [ABCDEFGHIJKLMNO.]\n",
        "0x31 Command (Read VPD) Response Received\n",
        "Send2BPC --> 0xBB00010401\n",
        "Send2BPC --> 0x2000010001FF0019\n",
        " LED Command Response: \n",
        "Return Data:  0x1234\n",
        "\nRiser Type: E6  BIST Signature:  28279BE6\n",
        "0x9C Command Response Received\n",
        "Frame_MTMS is CORRECT type\n",
        "Cage  3: Switch            MTMS: 7045-SW40010003. Status: F0 Cage: 03 \n",
        "END OF print_9C_Response\n",
        "Test successful\n",
    });
    // Asks the simulator itself, so the write is known to have reached chip 1 and not merely to
    // have been echoed by the tool. 8e is the second value of the list, hence chip 1.
    EXPECT_EQ(sim.cmd("query reg frame=1 cage=1 chip=1 addr=0x77"), "ok 0x0000008e");
    // Lower bounds only: these commands must have arrived, but how often is left open.
    EXPECT_GE(sim.count("bpa:85"), 1);
    EXPECT_GE(sim.count("dca:2/54"), 1);
    EXPECT_TRUE(fileExists(work() + "/scanbench.log"));

    // A scan takes every answer of its board: it runs alone.
    file("scan", "dest 127.0.0.1:1:1\nscan 0\n");
    ASSERT_EQ(run({"-file", "scan"}, sim.port), 0) << out;
    expectLines({"1 scan operation(s) started.  This will take about a minute.\n",
                 "Scan of 127.0.0.1:1:1 chip 0 complete: 150823 bits.\n"});
    EXPECT_TRUE(fileExists(work() + "/scan_out.chip0.1"));
    // Integer division gives 157, so the count must be at least 158. That is what 150823 bits need
    // in pieces of 960, the last one holding 103 bits.
    EXPECT_GT(sim.count("bpa:70"), 150823 / 960);
}

TEST_F(Scanbench, HelpAndOperandErrors)
{
    // Many operands sit just past a limit: 30.1 for a bias of at most 30, 14 letters where 15 are
    // required, and 10000, read as hex, one above 0xFFFF. In "j (0:7) (1:4)", 8 chips times 4
    // registers make 32 values of 4 bytes, so the values alone fill the 128 bytes allowed.
    file("bad",
         "help\n"
         "help ring\n"
         "help nosuch\n"
         "foo\n"
         "reset 17\n"
         "reset\n"
         "ring 20\n"
         "j (0:8) 1\n"
         "j (0:7) (1:4)\n"
         "j ( 3:1 )\n"
         "j 1\n"
         "write 1 2\n"
         "J (0:3) 77 (1 2)\n"
         "J 1 (1 2) (3)\n"
         "g 123\n"
         "g 12zz\n"
         "scan 9\n"
         "power up\n"
         "echo 101\n"
         "echo 1 2000\n"
         "framenum 0\n"
         "bias 1 1.15\n"
         "bias 3 30.1\n"
         "bias 2\n"
         "led IDList on\n"
         "writeCVPD \"ABCDEFGHIJKLMN\"\n"
         "attnAs 9\n"
         "readMem 10 300\n"
         "ackAsync 10000\n"
         "bpcd maybe\n"
         "readVPD\n"
         "jdb XYZ\n"
         "dest 127.0.0.1:1:25\n");
    // A rejected command neither stops the file nor changes the exit status, so one run can
    // collect all the messages.
    ASSERT_EQ(run({"-file", "bad"}), 0) << out;
    expectLines({
        "Switch JTAG Utility - Compiled: ",
        "       ack (a) - Acknowledge pending asynchronous messages \n",
        "      dump     - Dump memory to a file \n",
        "      exit (^D) - Leave the command file or the program \n",
        "   verbose (vb) - Verbose messages \n",
        "\nring  Select or show the JTAG ring\n\n",
        "\n     What?\n",
        "Unrecognized scanbench request.  Enter \"help\" for info.\n",
        "Reset operand out of range.  (Try \"help\".)\n",
        "Invalid operand for reset.  (Try \"help\".)\n",
        "Ring operand out of range.  (Try \"help\".)\n",
        "Chip number 0x8 is too big.\n",
        "Reading too many regs. DCA response would exceed 128 bytes\n",
        "The end of a range must exceed the start.\n",
        "At least one chip number must be specified on read.\n",
        "\"write\" needs three operands: chip target(s), reg target(s) and new value(s).\n",
        "The chip count and value count must match for writing distinct values.\n",
        "The register count and value count must match for writing the same values.\n",
        "The hex2bpc (\"g\") command needs an EVEN number of hex digits.\n",
        "The hex2bpc (\"g\") command only accepts HEX digits (0-9a-f).\n",
        "Scan target must be a chip number between 0 and 7.  (Use \"help scan\")\n",
        "Power what?  (Try \"help power\".)\n",
        "Can't echo more than 100 times.\n",
        "Can't echo more than 1040 bytes.\n",
        " Error in Frame Number: 0\nFrame number must be < 4096 and > 0.\n",
        "Error in bias specification '1.150000'\n Only one decimal place may be specified.\n",
        "Error in bias specification\n'30.100000'\n  Bias value must be between -30% and +30%\n",
        "Invalid voltage level specified. '2'\n",
        "Invalid argument: 'on'\n",
        "Error: Chassis VPD Data must have exactly 15 bytes.  Count=14.\n",
        " Chip number '9' out of range.\n Chip number must be >= 0 and <= 7.\n",
        "Count greater than max of 255 bytes.  Count=300.\n",
        "Sequence number '0x10000' out of range.\nSequence number must be <= 0xFFFF.\n",
        "Error: Invalid parameter 'maybe'.\n",
        " Error.  You must specify a FRU ID.\n",
        " ** ERROR ** Invalid Register or I/O name 'XYZ'\n",
        "Unexpected cage requested: 25\n",
    });
    // Nothing was sent: no destination was ever opened.
    EXPECT_EQ(out.find("No destination defined"), std::string::npos);
}

// With only a switch board as destination, the engineering commands go
// through the BPA that carries it; on the frame fabric the power
// controllers' answers (0x9C, 0x97) give every record its MTMS and side.
TEST_F(Scanbench, ADcaDestinationAloneIsServed)
{
    // The fabric is held as text because one case uses the constant and the other reads a fabric
    // file. The unwanted strings must be absent from the whole output.
    struct Case {
        std::string fabric;
        std::string commands;
        std::vector<std::string> want;
        std::vector<std::string> unwanted;
    } cases[] = {
        {kFabric, "dest 127.0.0.1:1:1\nstatus\nfanspeed\nread 0 1a\n",
         {"End of printSwitchStatus\n", "Blower Speed: 3000 RPM and 3010 RPM.\n", "  1  0 - 00000000 \n"},
         {"No messages sent."}},
        {readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/frame.fab"), "dest 127.0.0.1:1:1\nquery mtms\nstatus\n",
         {"  1: 127.0.0.1:1:1  ACTIVE 7045-SW40010001\n", "  2: 127.0.0.1:1:0  AVAILABLE 9458-100*123456\n",
          "  3: 127.0.0.1:2:0  AVAILABLE 9458-100*123456\n", "End of printSwitchStatus\n"},
         {"No messages sent.", "neither the A nor B flag"}},
    };
    for (const Case& c : cases) {
        // Each case has its own simulator, which ends with the iteration, while the root is shared
        // and dca.scanbench is overwritten.
        Palsim sim(root, c.fabric);
        ASSERT_TRUE(sim.ready);
        file("dca.scanbench", c.commands);
        ASSERT_EQ(run({"-file", "dca"}, sim.port), 0) << out;
        expectLines(c.want);
        for (const auto& u : c.unwanted) EXPECT_EQ(out.find(u), std::string::npos) << u << "\n--- in ---\n" << out;
    }
}

// The FRU VPD write carries the 259 bytes the power controller takes: the
// command, sequence, cage, FRU id, offset and the first 254 data bytes.
TEST_F(Scanbench, VpdWriteSendsWhatThePowerControllerTakes)
{
    Palsim sim(root, kFabric);
    ASSERT_TRUE(sim.ready);
    std::string vpd;
    // Every byte equals its own offset, so the last bytes of the packet show exactly where the
    // data was cut.
    for (int i = 0; i < 256; ++i) vpd += char(i);
    file("vpd.bin", vpd);
    file("vpd.scanbench", "dest 127.0.0.1:1:0\nbpcdebug on\nwriteVPD 10 vpd.bin\n");
    ASSERT_EQ(run({"-file", "vpd"}, sim.port), 0) << out;
    std::size_t at = out.find("Send2BPC --> 0x32000010");
    // Must stop the test here: adding to npos would wrap around and make the substring below
    // meaningless.
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t from = at + std::strlen("Send2BPC --> 0x");
    std::string hex = out.substr(from, out.find('\n', at) - from);
    // Two digits per byte: 5 header bytes and 254 data bytes make 259 bytes, or 518 digits.
    EXPECT_EQ(hex.size(), 2u * 259) << hex;
    // FC and FD are offsets 252 and 253, the last of the first 254 bytes. FE and FF from the file
    // are not in the packet.
    EXPECT_EQ(hex.substr(hex.size() - 4), "FCFD") << hex;
    // Exactly one packet, so the two bytes left over are not sent in a second one.
    EXPECT_EQ(sim.count("bpa:32"), 1);
}

TEST_F(Scanbench, ExitEndsAFileOrTheProgram)
{
    // The exit must end only the inner file: "test 5" is skipped, yet the outer file goes on to
    // "test 2".
    file("inner", "test 0\nexit\ntest 5\n");
    file("outer", "file inner\ntest 2\n");
    EXPECT_EQ(run({"-file", "outer"}), 0);
    // The two messages must be adjacent, one from the inner file's "test 0" and one from the outer
    // file's "test 2".
    EXPECT_NE(out.find("Test successful\nTest successful\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unrecognized test number"), std::string::npos) << out;
    // Given on the command line, exit ends the program before "test 3". The args file still lists
    // all three commands, including the one that is not run.
    EXPECT_EQ(run({"-test", "2", "-exit", "-test", "3"}), 0);
    EXPECT_EQ(readFile(work() + "/scanbench.args"), "test 2\nexit\ntest 3\n");
    EXPECT_EQ(out.find("Unrecognized test number"), std::string::npos) << out;
}

// While another console is master nothing goes to the frames: the tool
// says so and still ends at the end of its file, without waiting for
// answers that cannot come.
TEST_F(Scanbench, AnotherMasterIsNamedAndTheFileStillEnds)
{
    // The added lines bring in a second console that holds the master role.
    Palsim sim(root, std::string(kFabric) + "console ip=10.0.0.9\nregistration order=other\n");
    ASSERT_TRUE(sim.ready);
    file("cmds", "dest 127.0.0.1:1:1\nstatus\nstatus\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"-file", "cmds"}, sim.port), 0) << out;
    // Well below the 60 seconds run() allows, so waiting for answers that never come fails here.
    // Two status commands are used so that a wait per command would add up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(20));
    EXPECT_NE(err.find("Another console is master"), std::string::npos) << err;
    EXPECT_NE(err.find("\"master\""), std::string::npos) << err;
    // With the role taken, the same file is answered.
    file("cmds2", "dest 127.0.0.1:1:1\nmaster\nstatus\n");
    EXPECT_EQ(run({"-file", "cmds2"}, sim.port), 0) << out;
    EXPECT_NE(out.find("Power Status"), std::string::npos) << out;
    // run() has replaced err, so this concerns the second run alone.
    EXPECT_EQ(err.find("Another console is master"), std::string::npos) << err;
}

// The shell escape runs the command with the caller's own rights.
TEST_F(Scanbench, ShellRunsTheCommand)
{
    // Covers both spellings of the escape. The redirections need a real shell, and their relative
    // targets show that it runs in the tool's working directory.
    file("sh", "shell id -u > uid.txt\n! echo done > done.txt\n");
    EXPECT_EQ(run({"-file", "sh"}), 0);
    EXPECT_EQ(readFile(work() + "/done.txt"), "done\n");
    // id -u prints the effective user id, so a match with the test's own id shows that the command
    // ran as the caller.
    EXPECT_EQ(readFile(work() + "/uid.txt"), std::to_string(getuid()) + "\n");
}

}  // namespace
