// The switch statistics monitor through the external request: its command
// results, a board sampled into an XML file that a standard parser reads,
// counts that follow the hardware's, the turn-over to ".old", the two text
// snapshots, stop and restart, and a board whose replies never come.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "ExtRig.h"
#include "MSGQ.h"
#include "SwitchStats.h"
#include "TKR_Glob.h"

using namespace extrig;
using namespace lumotest;
using namespace std::chrono;

namespace {

// Plays the switch boards' JTAG side: every read answers the sample's
// count (sample number × 1000 + register × 10 + chip), the counter start
// write is noted.
class Boards {
public:
    // `answer` false: nothing comes back; `expire`: every read comes back
    // expired, its values unread.
    explicit Boards(bool answer = true, bool expire = false) : answering(answer), expiring(expire)
    {
        thread = std::thread([this] { run(); });
    }
    ~Boards()
    {
        stop = true;
        thread.join();
    }
    std::atomic<int> reads{0};
    std::atomic<uint32_t> startWrite{0};

private:
    void run()
    {
        while (!stop) {
            MSG* m = nullptr;
            timeval tv{0, 20000};
            if (MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &tv) != 0) continue;
            if (!answering) {
                delete m;
                continue;
            }
            if (auto* r = dynamic_cast<SwJtagRead_MSG*>(m); r != nullptr && expiring) {
                ++reads;
                m->returncode = 2;
            } else if (r != nullptr) {
                int sample = reads++ / 17 + 1;
                unsigned n = r->dca.regcnt;
                for (unsigned i = 0; i < n; ++i) {
                    unsigned reg = wire::get16be(m->payload + 15 + 2 * i);
                    for (unsigned chip = 0; chip < 8; ++chip) {
                        uint32_t v = i == 0 ? 0 : uint32_t(sample * 1000 + reg * 10 + chip);
                        wire::put32be(m->payload + 15 + 2 * n + 4 * (8 * i + chip), v);
                    }
                }
                m->hw.length = uint16_t(15 + 2 * n + 32 * n);
            } else if (auto* w = dynamic_cast<SwJtagWrite_MSG*>(m)) {
                if (!w->regvals[0].empty()) startWrite = w->regvals[0][0].value;
            }
            m->msgstate = MSG_REPLY;
            MSGtbl::msgtbl[EXT_MSGQ].PutMsg(m);
        }
    }
    bool answering, expiring;
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::vector<uint8_t> statsRequest(const std::string& command, std::vector<int32_t> nums,
                                  const std::string& fname, const std::string& dir)
{
    std::string text = "|" + command + "|" + fname + "||" + dir + "|";
    std::vector<uint8_t> payload(36);
    for (size_t i = 0; i < 9; ++i) wire::put32be(payload.data() + 4 * i, uint32_t(nums[i]));
    payload.insert(payload.end(), text.begin(), text.end());
    std::vector<uint8_t> r = Client::request(EXT_SWITCH_STATISTICS, uint16_t(payload.size()));
    std::copy(payload.begin(), payload.end(), r.begin() + extproto::HEAD_SIZE);
    return r;
}

class Stats : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSGtbl::msgtbl[OUTPUT_MSGQ].DiscardAll();
        DeviceDB::clearAll();
        db.createDeviceAndLinkEntries(1, 2, NSB);
        db.createDeviceAndLinkEntries(1, 3, ISB);
        DeviceDB::db_ready = true;
        switchStats::second = milliseconds(100);
        switchStats::replyWait = milliseconds(1500);
        mkdir(root.at("/var/lumo/log").c_str(), 0755);
        mkdir(dir().c_str(), 0755);
    }
    void TearDown() override
    {
        run("stopall", {});
        DeviceDB::clearAll();
        DeviceDB::db_ready = false;
        switchStats::second = seconds(1);
        switchStats::replyWait = seconds(60);
    }
    std::string dir() const { return root.at("/var/lumo/log/stats"); }
    // The monitor's result for one command.
    int32_t run(const std::string& command, std::vector<int32_t> nums,
                const std::string& fname = "sw", const std::string& d = "/var/lumo/log/stats")
    {
        nums.resize(9, 0);
        Client c(server.port);
        if (!c.send(statsRequest(command, nums, fname, d))) return -1;
        XFER_HEAD h;
        if (!c.head(h)) return -1;
        std::vector<uint8_t> b = c.read(4);
        return b.size() == 4 && h.hw.length == 4 ? extproto::getInt(b.data()) : -1;
    }
    // The XML file parsed by a standard parser: the number of samples and
    // the sending count of chip 0, port 1 of each.
    std::string parsed(const std::string& path)
    {
        const char* script =
            "import sys, xml.dom.minidom as m\n"
            "d = m.parse(sys.argv[1])\n"
            "for t in d.getElementsByTagName('Trace'):\n"
            "    c = t.getElementsByTagName('Chip')[0]\n"
            "    p = c.getElementsByTagName('Port')[1]\n"
            "    print(p.getElementsByTagName('Sending')[0].firstChild.data)\n";
        Process p("/usr/bin/env", {"python3", "-c", script, path}, {}, "", root.dir());
        if (p.wait(seconds(30)) != 0) return "unparsable";
        return p.out();
    }
    // Last to go: the requests of the last samples, answered or not, once
    // the server has ended.
    struct Sweeper {
        ~Sweeper()
        {
            MSGtbl::msgtbl[OUTPUT_MSGQ].DiscardAll();
            MSGtbl::msgtbl[EXT_MSGQ].DiscardAll();
        }
    } sweeper;
    TempRoot root;
    DeviceDB db;
    Server server;
};

TEST_F(Stats, CommandResults) {
    struct Case {
        const char* what;
        std::string command;
        std::vector<int32_t> nums;
        std::string fname, dir;
        int32_t rc;
    } cases[] = {
        {"unknown command", "begin", {1, 2}, "sw", "/var/lumo/log/stats", 70},
        {"stop of a board not monitored", "stopswitch", {1, 2}, "sw", "/var/lumo/log/stats", 74},
        {"stop of all with none monitored", "stopall", {}, "sw", "/var/lumo/log/stats", 75},
        {"stopall with more characters", "stopallnow", {}, "sw", "/var/lumo/log/stats", 75},
        {"active list with none monitored", "activeall", {}, "sw", "/var/lumo/log/stats", 75},
        {"current counts of a board not monitored", "currentswitch", {1, 2}, "sw",
         "/var/lumo/log/stats", 74},
        {"not a switch board", "startswitch", {7, 7}, "sw", "/var/lumo/log/stats", 71},
        {"a directory outside the statistics root", "startswitch", {1, 2}, "sw", "/tmp", 78},
        {"a directory that climbs out", "activeall", {}, "sw", "/var/lumo/log/stats/../../..", 78},
        {"a missing directory", "activeall", {}, "sw", "/var/lumo/log/none", 78},
        {"a file name with a slash", "startswitch", {1, 2}, "../sw", "/var/lumo/log/stats", 70},
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.command, k.nums, k.fname, k.dir), k.rc) << k.what;
    EXPECT_EQ(readFile(dir() + "/switchStatsActive"), "No switch counters running.\n");
}

TEST_F(Stats, ABoardIsSampledIntoXmlUntilItsStopTime) {
    // The counter start write is for the master console only.
    TKR_Glob::setQMV(true);
    Boards boards;
    // frame 1, cage 2, lane 5, receive, start 0, stop 20, interval 1, 1 MiB, reset.
    ASSERT_EQ(run("startswitch", {1, 2, 5, 0, 0, 20, 1, 1, 1}), 0);
    EXPECT_EQ(run("startswitch", {1, 2, 5, 0, 0, 20, 1, 1, 1}), 72);
    std::string xml = dir() + "/sw-1-2";
    ASSERT_TRUE(waitForText(xml, "</StatisticsTrace>"));
    EXPECT_EQ(boards.startWrite.load(), 5u | 0x80000010u);
    // One record per sample until the stop time; each count is the
    // hardware's of that sample: register 78 (port 1, low word), chip 0.
    std::string counts = parsed(xml), want;
    int samples = boards.reads.load() / 17;
    EXPECT_GE(samples, 2);
    for (int k = 1; k <= samples; ++k) want += std::to_string(k * 1000 + 780) + "\n";
    EXPECT_EQ(counts, want);
    std::string text = readFile(xml);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!DOCTYPE rules SYSTEM "
                         "\"SwitchStatistics.dtd\">\n<StatisticsTrace>\n<Frame>1</Frame>\n",
                         0),
              0u);
    EXPECT_NE(text.find("<Directory>/var/lumo/log/stats/</Directory>\n"), std::string::npos);
    // Ended by itself: the board is no longer monitored.
    EXPECT_EQ(run("stopswitch", {1, 2}), 74);
    TKR_Glob::setQMV(false);
}

TEST_F(Stats, SnapshotsStopRestartAndTurnOver) {
    Boards boards;
    // Long stop time, file size 0: every record turns the file over.
    ASSERT_EQ(run("startswitch", {1, 2, 0, 1, 0, 600, 1, 0, 0}), 0);
    ASSERT_TRUE(waitFor([&] { return boards.reads.load() >= 2 * 17; }));
    ASSERT_TRUE(waitForText(dir() + "/sw-1-2.old", "</StatisticsTrace>"));
    EXPECT_EQ(parsed(dir() + "/sw-1-2.old").size(), 5u);   // one sample: "NNNN\n"
    EXPECT_EQ(boards.startWrite.load(), 0u);                // reset 0: no start write

    EXPECT_EQ(run("activeall", {}), 0);
    std::string active = readFile(dir() + "/switchStatsActive");
    EXPECT_NE(active.find("Frame: 1\nCage: 2\nLane: 0\nSend(1)/Receive(0): 1\n"), std::string::npos)
        << active;
    EXPECT_EQ(run("currentswitch", {1, 2}), 0);
    std::string current = readFile(dir() + "/switchStatsCurrent-1-2");
    EXPECT_NE(current.find("Port     Sending Data Count     Blocked Out of Token Count\n"),
              std::string::npos);
    EXPECT_NE(current.find("Chip: 7\n"), std::string::npos);
    // The other board is not monitored: some are, some are not.
    EXPECT_EQ(run("currentall", {}), 77);
    // startall finds this board already monitored.
    EXPECT_EQ(run("startall", {0, 0, 0, 1, 0, 600, 1, 0, 0}), 73);

    EXPECT_EQ(run("stopswitch", {1, 2}), 0);
    EXPECT_EQ(run("stopswitch", {1, 2}), 74);
    EXPECT_EQ(run("startswitch", {1, 2, 0, 1, 0, 600, 1, 0, 0}), 0);
    EXPECT_EQ(run("stopall", {}), 0);
}

TEST_F(Stats, ExpiredReadsAreRecordedAsMissingNotAsCounts) {
    Boards expiring(true, true);
    ASSERT_EQ(run("startswitch", {1, 2, 0, 0, 0, 1, 1, 1, 0}), 0);
    std::string xml = dir() + "/sw-1-2";
    ASSERT_TRUE(waitForText(xml, "</StatisticsTrace>"));
    std::string counts = parsed(xml);
    ASSERT_FALSE(counts.empty());
    std::istringstream in(counts);
    for (std::string v; std::getline(in, v);) EXPECT_EQ(v, "-1");
}

// Also a backup console's: its counter start write comes back refused,
// without the transaction it was sent as.
TEST_F(Stats, ABoardWhoseRepliesNeverComeEndsAfterItsWait) {
    Boards silent(false);
    ASSERT_EQ(run("startswitch", {1, 2, 0, 0, 0, 600, 1, 1, 1}), 0);
    std::string xml = dir() + "/sw-1-2";
    ASSERT_TRUE(waitForText(xml, "</StatisticsTrace>"));
    EXPECT_EQ(run("stopswitch", {1, 2}), 74);
    EXPECT_EQ(parsed(xml), "");
}


// The current counts are those of the last complete sample: a query between
// the replies of a sample does not mix it with the one before.
TEST_F(Stats, CurrentCountsAreThoseOfTheLastCompleteSample) {
    ASSERT_EQ(run("startswitch", {1, 2, 0, 0, 0, 600, 1, 0, 0}), 0);
    // The 17 reads of one sample, off the hardware server's queue.
    auto reads = [] {
        std::vector<std::unique_ptr<MSG>> out;
        auto until = steady_clock::now() + seconds(30);
        while (out.size() < 17 && steady_clock::now() < until) {
            MSG* m = nullptr;
            timeval tv{0, 20000};
            if (MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &tv) == 0) out.emplace_back(m);
        }
        return out;
    };
    // Sample k's answer to one read: low word k × 1000 + register × 10 + chip.
    auto answer = [](MSG* m, int k) {
        auto* r = dynamic_cast<SwJtagRead_MSG*>(m);
        ASSERT_NE(r, nullptr);
        SwJtagRead_MSG rep;
        rep.tid = r->tid;
        unsigned reg = wire::get16be(m->payload + 15);
        for (unsigned chip = 0; chip < 8; ++chip)
            rep.regvals[chip] = {zrk_register_t(reg, 0),
                                 zrk_register_t(reg + 1, uint32_t(k * 1000 + (reg + 1) * 10 + chip))};
        switchStatsMaster.readQuerySwitch(1, 2, &rep);
    };
    auto current = [&] {
        EXPECT_EQ(run("currentswitch", {1, 2}), 0);
        return readFile(dir() + "/switchStatsCurrent-1-2");
    };
    auto first = reads();
    ASSERT_EQ(first.size(), 17u);
    for (auto& m : first) answer(m.get(), 1);
    auto second = reads();
    ASSERT_EQ(second.size(), 17u);
    for (size_t i = 0; i + 1 < second.size(); ++i) answer(second[i].get(), 2);
    // Chip 0, port 0 sends 1720 in sample 1 and 2720 in sample 2.
    std::string between = current();
    EXPECT_NE(between.find(" 1720 "), std::string::npos) << between;
    EXPECT_EQ(between.find(" 2720 "), std::string::npos) << between;
    answer(second.back().get(), 2);
    std::string after = current();
    EXPECT_NE(after.find(" 2720 "), std::string::npos) << after;
    EXPECT_EQ(after.find(" 1720 "), std::string::npos) << after;
}

// The files stay in the directory opened at the start command: no link is
// followed, a FIFO does not block the server, a name that cannot be
// recorded is refused.
TEST_F(Stats, FilesStayInTheirDirectory) {
    std::string outside = root.at("/outside");
    mkdir(outside.c_str(), 0755);
    mkfifo((dir() + "/switchStatsActive").c_str(), 0644);
    EXPECT_EQ(run("activeall", {}), 75) << "answered, the FIFO left alone";
    symlink((outside + "/taken").c_str(), (dir() + "/sw-1-2").c_str());
    struct Case {
        const char* what;
        std::string fname;
    } refused[] = {
        {"an existing link", "sw"},
        {"a name above 255 bytes", std::string(300, 'a')},
        {"a name with a line end", "s\nw"},
    };
    for (const Case& k : refused)
        EXPECT_EQ(run("startswitch", {1, 2, 0, 0, 0, 600, 1, 0, 0}, k.fname), 70) << k.what;
    EXPECT_FALSE(fileExists(outside + "/taken"));
    EXPECT_EQ(run("stopswitch", {1, 2}), 74);

    // A directory component swapped for a link after the start: the
    // turn-overs (file size 0: every sample) stay where they began.
    Boards boards;
    mkdir((dir() + "/sub").c_str(), 0755);
    ASSERT_EQ(run("startswitch", {1, 2, 0, 1, 0, 600, 1, 0, 0}, "sw", "/var/lumo/log/stats/sub"), 0);
    ASSERT_TRUE(waitForText(dir() + "/sub/sw-1-2.old", "</StatisticsTrace>"));
    ASSERT_EQ(rename((dir() + "/sub").c_str(), (dir() + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir() + "/sub").c_str()), 0);
    const int before = boards.reads.load();
    ASSERT_TRUE(waitFor([&] { return boards.reads.load() >= before + 3 * 17; }));
    EXPECT_EQ(run("stopswitch", {1, 2}), 0);
    EXPECT_FALSE(fileExists(outside + "/sw-1-2"));
    EXPECT_FALSE(fileExists(outside + "/sw-1-2.old"));
    EXPECT_TRUE(fileExists(dir() + "/moved/sw-1-2.old"));
}

// The numbers and names of a start: the lane alone reaches its field, an
// interval of 0 is one second, start + stop beyond int is no overflow,
// '<' and '&' keep the XML readable, a second start under the same name
// begins the file anew.
TEST_F(Stats, NumbersAndNamesOfAStart) {
    TKR_Glob::setQMV(true);
    Boards boards;
    mkdir((dir() + "/a&b<c").c_str(), 0755);
    ASSERT_EQ(run("startswitch", {1, 2, -1, 0, 0, 3, 0, 1, 1}, "x<y&z", "/var/lumo/log/stats/a&b<c"), 0);
    std::string xml = dir() + "/a&b<c/x<y&z-1-2";
    ASSERT_TRUE(waitForText(xml, "</StatisticsTrace>"));
    EXPECT_EQ(boards.startWrite.load(), 7u | 0x80000010u);
    EXPECT_LE(boards.reads.load() / 17, 6) << "one sample a second, not back to back";
    EXPECT_NE(parsed(xml), "unparsable");
    EXPECT_NE(readFile(xml).find("<FileName>x&lt;y&amp;z</FileName>"), std::string::npos);

    ASSERT_EQ(run("startswitch", {1, 2, 0, 0, INT32_MAX, INT32_MAX, 1, 1, 0}, "x<y&z",
                  "/var/lumo/log/stats/a&b<c"),
              0);
    EXPECT_EQ(run("stopswitch", {1, 2}), 0);
    ASSERT_EQ(run("startswitch", {1, 2, 0, 0, 0, 600, 1, 1, 0}, "x<y&z", "/var/lumo/log/stats/a&b<c"), 0);
    EXPECT_EQ(run("stopswitch", {1, 2}), 0);
    ASSERT_TRUE(waitFor([&] { return run("startswitch", {1, 2, 0, 0, 0, 1, 1, 1, 0}, "x<y&z",
                                         "/var/lumo/log/stats/a&b<c") == 0; }));
    ASSERT_TRUE(waitFor([&] { return run("stopswitch", {1, 2}) == 74; }));
    std::string text = readFile(xml);
    size_t docs = 0;
    for (size_t at = text.find("<?xml"); at != std::string::npos; at = text.find("<?xml", at + 1)) ++docs;
    EXPECT_EQ(docs, 1u) << text;
    EXPECT_NE(parsed(xml), "unparsable");
    TKR_Glob::setQMV(false);
}

}  // namespace
