// powerwatch against palsim: registration for error logs, discovery, power
// asynchs turned into error records and cage events, acknowledgements,
// re-exploration after a BPA comes back, and the end when palsim closes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

const char* kFabric =
    "frame num=1\n"
    "frame num=10\n"
    "bpa vport=0x101 frame=1\n"
    "switch frame=1 cage=1\n"
    "switch frame=1 cage=3\n"
    "cec name=cecA frame=10 cage=1\n";

class Powerwatch : public ::testing::Test {
protected:
    void start(int port)
    {
        pw = std::make_unique<Process>(binDir() + "/powerwatch", std::vector<std::string>{},
                                       std::map<std::string, std::string>{{"LUMO_ROOT", root.dir()},
                                                                          {"PALUND_PORT", std::to_string(port)}},
                                       root.at("/tmp"), root.dir());
    }
    std::string log() const { return root.at("/var/lumo/log/powerwatch.log"); }
    std::string events() const { return root.at("/var/lumo/log/notary.log"); }
    bool logHas(const std::string& t) { return waitForText(log(), t, seconds(20)); }
    bool eventHas(const std::string& t) { return waitForText(events(), t, seconds(20)); }
    size_t lines(const std::string& path, const std::string& t)
    {
        size_t n = 0;
        for (const auto& l : readLines(path)) n += l.find(t) != std::string::npos;
        return n;
    }

    TempRoot root;
    std::unique_ptr<Process> pw;
};

TEST_F(Powerwatch, LogsPowerEventsAcknowledgesAndEndsWithTheServer)
{
    Palsim sim(root, kFabric);
    ASSERT_TRUE(sim.ready);
    start(sim.port);
    ASSERT_TRUE(logHas("Initial queries are complete."));
    EXPECT_EQ(sim.count("hs:20/37"), 1);   // registered for error logs
    EXPECT_TRUE(logHas("Got the MTMS (7045-SW4"));

    // First asynch of the BPA, no SRC, status bit clear: acknowledged twice
    // and logged with W for a frame without CECs seen through the A side.
    ASSERT_EQ(sim.cmd("power frame=1 cage=3 state=0xE0 status=0 seq=1"), "ok seq=1");
    ASSERT_TRUE(eventHas("word=0x101a0106"));
    EXPECT_TRUE(waitFor([&] { return sim.count("bpa:72") == 2; }));
    // The same asynch again: acknowledged again, nothing logged.
    ASSERT_EQ(sim.cmd("power frame=1 cage=3 state=0xE0 status=0 seq=1"), "ok seq=1");
    EXPECT_TRUE(waitFor([&] { return sim.count("bpa:72") == 3; }));
    EXPECT_EQ(lines(events(), "QjHWErrLog"), 1u);

    // A cage state change: event 4011 (new, old, cage, frame).
    ASSERT_EQ(sim.cmd("power frame=1 cage=3 state=0xF0 seq=2"), "ok seq=2");
    EXPECT_TRUE(eventHas("QjSystemEventLog 4011 NewCageState 240 224 3 1"));
    // A cage the frame did not show before: event 4012 (cage, frame, state),
    // and a re-exploration is due for it.
    ASSERT_EQ(sim.cmd("power frame=1 cage=5 state=0xE0 seq=3"), "ok seq=3");
    EXPECT_TRUE(eventHas("QjSystemEventLog 4012 NewCageAdded 5 1 224"));
    EXPECT_TRUE(logHas("Found a new cage = 5, trying to reexplore the frame."));

    // A switch error with 300 bytes of extended data: three blocks.
    ASSERT_EQ(sim.cmd("power frame=1 errcage=3 src=0x1234 logid=7 class=2 extlen=300 seq=4"), "ok seq=4");
    ASSERT_TRUE(eventHas("word=0x101f1234"));
    EXPECT_EQ(sim.count("bpa:ee"), 1);
    std::string all = readFile(events());
    size_t at = all.find("word=0x101f1234");
    std::string rec = all.substr(all.rfind('\n', at) + 1);
    rec = rec.substr(0, rec.find('\n'));
    EXPECT_NE(rec.find("QjHWErrLog 16 comp=0x60 flags=0x100 ref=0x0000000010303000 text=\"Switch power\""), std::string::npos)
        << rec;
    EXPECT_NE(rec.find("data=\"MTMS=7045-SW4001"), std::string::npos) << rec;
    EXPECT_NE(rec.find("block82="), std::string::npos) << rec;
    EXPECT_EQ(rec.find("block83="), std::string::npos) << rec;
    EXPECT_TRUE(logHas("Logging 0x101f123400010302"));

    // A riser error on the switch: "Riser power", refcode 0x40.
    ASSERT_EQ(sim.cmd("power frame=1 errcage=1 src=0x1A45 logid=8 seq=5"), "ok seq=5");
    EXPECT_TRUE(eventHas("QjHWErrLog 64 comp=0x60 flags=0x100 ref=0x0000000010104a00 text=\"Riser power\""));

    // The BPA refuses the extended data: the error is logged without it.
    ASSERT_EQ(sim.cmd("fault bpa:ee status status=0x4a count=1"), "ok");
    ASSERT_EQ(sim.cmd("power frame=1 errcage=3 src=0x2222 logid=9 seq=6"), "ok seq=6");
    EXPECT_TRUE(logHas("BPA NACKed extended error data read: 0x4A"));
    EXPECT_TRUE(eventHas("word=0x101f2222"));

    // The BPA goes away and comes back: its frame is explored again.
    int before = sim.count("bpa:9c");
    ASSERT_EQ(sim.cmd("vport down 0x101"), "ok");
    EXPECT_TRUE(logHas("Lost contact to 127.0.0.1:1, cage 0"));
    ASSERT_EQ(sim.cmd("vport up 0x101"), "ok");
    EXPECT_TRUE(logHas("Adding a connection to a BPA on vport: 00000101"));
    EXPECT_TRUE(waitFor([&] { return sim.count("bpa:9c") == before + 1; }));
    int acks = sim.count("bpa:72");
    // Asynchs still reach the new record (no exit for unknown sessions).
    ASSERT_EQ(sim.cmd("power frame=1 cage=3 state=0xE0 status=0 seq=7"), "ok seq=7");
    EXPECT_TRUE(waitFor([&] { return sim.count("bpa:72") > acks; }));

    ASSERT_EQ(sim.cmd("close all"), "ok 1 closed");
    EXPECT_EQ(pw->wait(seconds(20)), 0);
    EXPECT_TRUE(logHas("No active sessions left - exiting"));
}

// Asked for its usage it prints it and starts nothing; any other argument
// is only noted and the watch starts.
TEST_F(Powerwatch, HelpPrintsTheUsageAndStartsNothing)
{
    for (const char* arg : {"--help", "-h"}) {
        Process p(binDir() + "/powerwatch", {arg}, {{"LUMO_ROOT", root.dir()}, {"PALUND_PORT", std::to_string(freePort())}},
                  root.at("/tmp"), root.dir());
        EXPECT_EQ(p.wait(seconds(10)), 0) << arg;
        EXPECT_NE(p.out().find("Usage: powerwatch [-A <client address>]"), std::string::npos) << arg << p.out();
        EXPECT_FALSE(fileExists(log())) << arg;
    }
    Palsim sim(root, kFabric);
    ASSERT_TRUE(sim.ready);
    pw = std::make_unique<Process>(binDir() + "/powerwatch", std::vector<std::string>{"-x"},
                                   std::map<std::string, std::string>{{"LUMO_ROOT", root.dir()},
                                                                      {"PALUND_PORT", std::to_string(sim.port)}},
                                   root.at("/tmp"), root.dir());
    ASSERT_TRUE(logHas("Initial queries are complete."));
    ASSERT_EQ(sim.cmd("close all"), "ok 1 closed");
    EXPECT_EQ(pw->wait(seconds(20)), 0);
    EXPECT_NE(pw->out().find("No command line parms."), std::string::npos) << pw->out();
}

TEST_F(Powerwatch, RetriesUntilTheServerIsThereSlow)
{
    int port = freePort();
    start(port);
    ASSERT_TRUE(waitFor([&] { return pw->out().find("Socket open to palund failed.  Retrying every 30 seconds "
                                                    "indefinitely.") != std::string::npos; }));
    Palsim sim(root, kFabric, port);
    ASSERT_TRUE(sim.ready);
    EXPECT_TRUE(waitForText(log(), "Initial queries are complete.", seconds(60)));
    ASSERT_EQ(sim.cmd("close all"), "ok 1 closed");
    EXPECT_EQ(pw->wait(seconds(20)), 0);
}

}  // namespace
