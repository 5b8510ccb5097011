// netpoke's requests that the daemon hands to the hardware, against a
// fabric brought up on palsim: the attention and identify LEDs (what the
// simulated DCA keeps), switch power off and on (what the simulated BPA
// was asked, the board going down in the daemon's tables and brought up
// again), the power environment from two clients at once, and the
// switch statistics monitor sampling the simulated chips' counters; and on
// a fabric with CECs the adapter microcode change.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExtClientRig.h"
#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

class Operational : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 2\n");
        sim = std::make_unique<Palsim>(
            root, switchesOnlyFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab"));
        ASSERT_TRUE(sim->ready);
        ext = freePort();
        env = {{"LUMO_ROOT", root.dir()},
               {"PALUND_PORT", std::to_string(sim->port)},
               {"TKR_EXT_PORT", std::to_string(ext)},
               {"TZ", "UTC"}};
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = std::make_unique<Process>(binDir() + "/tkrd", std::vector<std::string>{}, env,
                                         root.at("/tmp/work"), root.dir());
        ASSERT_TRUE(waitForText(root.at("/var/lumo/log/TKR_Init.log"),
                                "PROCESS_SMAS -> OPERATIONAL", seconds(120)));
    }
    struct Outcome {
        int status;
        std::string out;
    };
    Outcome netpoke(const std::vector<std::string>& args)
    {
        Process p(binDir() + "/netpoke", args, env, root.at("/tmp/work"), root.dir() + "/tmp");
        int status = p.wait(seconds(90));
        return {status, p.out()};
    }
    TempRoot root;
    std::unique_ptr<Palsim> sim;
    int ext = 0;
    std::map<std::string, std::string> env;
    std::unique_ptr<Process> tkrd;
};

TEST_F(Operational, LedAndAttentionRequestsReachTheDca) {
    struct Case {
        std::vector<std::string> args;
        std::string printed;
        std::string simHolds;   // in "query leds", or "" for no change
    } cases[] = {
        {{"led", "-C", "SetSystemAttentionState", "-f", "1", "-c", "1", "-S", "1"}, "0:1\n",
         "attn=1"},
        {{"led", "-C", "GetSystemAttentionState", "-f", "1", "-c", "1"}, "0:1\n", ""},
        {{"led", "-C", "SetIdentifyState", "-f", "1", "-c", "1", "-S", "1", "-L",
          "U0000.001.AB12345-P1-C4"},
         "0:1\n", "P1-C4=1"},
        {{"led", "-C", "GetIdentifyState", "-f", "1", "-c", "1", "-L", "P1-C4"}, "0:1\n", ""},
    };
    for (const Case& k : cases) {
        Outcome o = netpoke(k.args);
        EXPECT_EQ(o.status, 0) << k.args[2];
        EXPECT_EQ(o.out, k.printed) << k.args[2];
        if (!k.simHolds.empty()) {
            std::string leds = sim->cmd("query leds frame=1 cage=1");
            EXPECT_NE(leds.find(k.simHolds), std::string::npos) << leds;
        }
    }
    // An unknown board is refused before anything is sent.
    Outcome o = netpoke({"led", "-C", "GetSystemAttentionState", "-f", "7", "-c", "7"});
    EXPECT_EQ(o.status, 51);   // the daemon's refusal is the exit status
    EXPECT_EQ(o.out, "51\n");
}

TEST_F(Operational, PowerOffAndOnReachTheBpaAndLogTheirEvents) {
    const std::string initLog = root.at("/var/lumo/log/TKR_Init.log");
    const std::string brought = "Switch board INITIALIZED - deleting SwitchInit object for network 0 plane 0 f1-3\n";
    auto times = [&](const std::string& text) {
        const std::string l = readFile(initLog);
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    };
    // The statuses of board 1/3's chips in the device table netpoke dumps
    // (INITIALIZED is 7).
    auto board = [&] {
        std::string t;
        std::istringstream in(netpoke({"dump", "-d"}).out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("1 3 SW_CHIP ", 0) != 0) continue;
            std::istringstream w(line);
            std::string f[8];
            for (std::string& x : f) w >> x;
            t += (t.empty() ? "" : " ") + f[7];
        }
        return t;
    };
    const std::string initialized = "7 7 7 7 7 7 7 7";
    ASSERT_EQ(board(), initialized);
    ASSERT_EQ(times(brought), 1);
    int offs = sim->count("bpa:84"), ons = sim->count("bpa:85");
    // Chip 0 port 0 of board 1/1 is cabled to board 1/3: its receiver
    // state shows whether the far board is on.
    auto farEnd = [&] { return sim->cmd("query reg frame=1 cage=1 chip=0 addr=0x0B"); };
    std::string up = farEnd();
    Outcome off = netpoke({"pwr", "-S", "0", "-f", "1", "-c", "3"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, "0");
    EXPECT_EQ(sim->count("bpa:84"), offs + 1);
    EXPECT_NE(farEnd(), up);
    EXPECT_TRUE(waitForText(root.at("/var/lumo/log/notary.log"), "4082"));
    // The board goes down in the daemon's tables.
    EXPECT_TRUE(waitForText(initLog, "TKR_Init::main: log the error for SWITCHPOWEROFF for f1-3\n"));
    EXPECT_TRUE(waitFor([&] { return board() == "2 2 2 2 2 2 2 2"; }, seconds(30))) << board();   // POWERED_OFF
    Outcome on = netpoke({"pwr", "-S", "1", "-f", "1", "-c", "3"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, "0");
    EXPECT_EQ(sim->count("bpa:85"), ons + 1);
    EXPECT_TRUE(waitForText(root.at("/var/lumo/log/notary.log"), "4081"));
    // Its power-on sequence complete brings it up again.
    EXPECT_TRUE(waitFor([&] { return times(brought) == 2; }, seconds(60))) << readFile(initLog);
    EXPECT_TRUE(waitFor([&] { return board() == initialized; }, seconds(30))) << board();
    EXPECT_EQ(farEnd(), up);
    EXPECT_EQ(times("for SWITCHPOWEROFF for f1-1"), 0);
}

TEST_F(Operational, TwoEnvironmentRequestsAtOnceEachGetFiveReadings) {
    auto env1 = std::async(std::launch::async, [&] { return netpoke({"pwr", "-E", "-f", "1", "-c", "1"}); });
    auto env2 = std::async(std::launch::async, [&] { return netpoke({"pwr", "-E", "-f", "1", "-c", "3"}); });
    for (auto* f : {&env1, &env2}) {
        Outcome o = f->get();
        EXPECT_EQ(o.status, 0);
        // Two DCA lines of five numbers and the four switch temperatures.
        std::vector<std::string> words;
        std::string w;
        for (std::istringstream in(o.out); in >> w;) words.push_back(w);
        EXPECT_EQ(words.size(), 14u) << o.out;
    }
}

TEST_F(Operational, StatisticsSampleTheChipsCountersIntoXml) {
    mkdir(root.at("/var/lumo/log/stats").c_str(), 0755);
    auto stats = [&](const std::string& command, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"switchstats", "-C", command, "-f", "1", "-c", "1",
                                         "-Y", "/var/lumo/log/stats"};
        args.insert(args.end(), more.begin(), more.end());
        return netpoke(args);
    };
    // Start at once, stop after 2 s, every second, counters started.
    Outcome start = stats("startswitch", {"-p", "0", "-y", "0", "-a", "0", "-o", "2", "-v", "1",
                                          "-m", "sw", "-z", "1", "-x", "1"});
    EXPECT_EQ(start.status, 0);
    EXPECT_EQ(start.out, "0\n");
    EXPECT_EQ(stats("activeall").out, "0\n");
    EXPECT_NE(readFile(root.at("/var/lumo/log/stats/switchStatsActive")).find("Frame: 1\nCage: 1\n"),
              std::string::npos);
    std::string xml = root.at("/var/lumo/log/stats/sw-1-1");
    ASSERT_TRUE(waitForText(xml, "</StatisticsTrace>", seconds(60)));
    // The counter start write reached chip 0.
    EXPECT_NE(sim->cmd("query chip frame=1 cage=1 chip=0").find("0x44=0x80000010"),
              std::string::npos);
    // Chip 0, port 1 sending counts of each sample, read by a standard parser.
    const char* script =
        "import sys, xml.dom.minidom as m\n"
        "for t in m.parse(sys.argv[1]).getElementsByTagName('Trace'):\n"
        "    p = t.getElementsByTagName('Chip')[0].getElementsByTagName('Port')[1]\n"
        "    print(p.getElementsByTagName('Sending')[0].firstChild.data)\n";
    Process parse("/usr/bin/env", {"python3", "-c", script, xml}, {}, "", root.dir());
    ASSERT_EQ(parse.wait(seconds(30)), 0);
    std::vector<long long> counts;
    std::istringstream in(parse.out());
    for (long long v; in >> v;) counts.push_back(v);
    ASSERT_GE(counts.size(), 2u) << readFile(xml);
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]);
    // The last sample is what the chip shows now (port 1's low word, 78).
    std::string reg = sim->cmd("query reg frame=1 cage=1 chip=0 addr=78");
    EXPECT_EQ(std::stoll(reg.substr(3), nullptr, 16), counts.back()) << reg;
    EXPECT_EQ(stats("stopswitch").out, "74\n");
}

TEST(CecOperational, MicrocodeChangeWithAGoodLevelDownloadsItAndARefusedOneChangesNothing) {
    TempRoot root;
    Palsim sim(root, startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab"));
    ASSERT_TRUE(sim.ready);
    writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 2 1\n");
    int ext = freePort();
    mkdir(root.at("/tmp/work").c_str(), 0755);
    auto tkrd = startTkrd(root, sim.port, root.at("/tmp/work"), {},
                          {{"TKR_EXT_PORT", std::to_string(ext)}});
    ASSERT_TRUE(waitForText(root.at("/var/lumo/log/TKR_Init.log"), "PROCESS_SMAS -> OPERATIONAL",
                            seconds(60)));
    std::map<std::string, std::string> env = {{"LUMO_ROOT", root.dir()},
                                              {"TKR_EXT_PORT", std::to_string(ext)}};
    auto netpoke = [&](const std::vector<std::string>& args) {
        Process p(binDir() + "/netpoke", args, env, root.at("/tmp/work"), root.dir() + "/tmp");
        int status = p.wait(seconds(90));
        return std::make_pair(status, p.out());
    };
    std::string dir = root.at("/var/lumo/correctiveservice/adapter");
    std::string list = dir + "/ucode.updates";
    writeFile(dir + "/LVL2.ucode", std::string(600 + 128 * 1024, 'u'));

    // What netpoke sends to the master console (netpoke finds it by the
    // console list's host name, which this machine may not resolve).
    auto change = [&](const std::string& text) {
        std::vector<uint8_t> r = extrig::Client::request(EXT_CHANGE_UCODE, uint16_t(text.size()));
        std::copy(text.begin(), text.end(), r.begin() + extproto::HEAD_SIZE);
        extrig::Client c(ext);
        XFER_HEAD h;
        if (!c.send(r) || !c.head(h)) return -1;
        std::vector<uint8_t> b = c.read(4);
        return b.size() == 4 ? int(extproto::getInt(b.data())) : -1;
    };
    // The CEC is at IPL ready, with the level it runs.
    ASSERT_TRUE(waitFor([&] { return netpoke({"adptucode", "-P"}).second.find("101 1 ") !=
                                     std::string::npos; },
                        seconds(60)));
    // A level that climbs out of the image directory (netpoke itself does
    // not send one) is refused, the pending list not written.
    EXPECT_EQ(change("101,1|../LVL2|"), extproto::RC_REFUSED);
    EXPECT_FALSE(fileExists(list));

    EXPECT_EQ(change("101,1|LVL2|"), 0);
    EXPECT_EQ(readFile(list), "101 1 LVL2\n");
    EXPECT_TRUE(waitForText(root.at("/var/lumo/log/notary.log"), "4083"));
    // INIT downloads it: the CEC reports the level, the entry leaves the list.
    EXPECT_TRUE(waitFor([&] { return netpoke({"adptucode", "-P"}).second.find("101 1 LVL2") !=
                                     std::string::npos; },
                        seconds(60)))
        << netpoke({"adptucode", "-P"}).second;
    EXPECT_TRUE(waitFor([&] { return !fileExists(list) || readFile(list).empty(); }, seconds(30)))
        << readFile(list);
    tkrd->signal(SIGINT);
    tkrd->wait(seconds(90));
}

}  // namespace
