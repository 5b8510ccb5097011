// Two daemons without quorum elect their master through the switch board's
// scratch record, and the backup takes over when the master stops. Each
// daemon runs in a network namespace of its own, so that the two consoles
// have different addresses; its host name resolves to the simulator's end
// of its veth pair.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Namespaces, veth pairs and /etc/netns entries left by an earlier run that
// was killed before its destructors ran (a ctest time-out does that): each
// carries the pid of the test that made it; those of a live test are kept.
void removeLeftovers() {
    auto deadOwner = [](const std::string& name) {
        size_t digits = name.find_first_not_of("0123456789", 4);
        if (name.compare(0, 4, "lumo") != 0 || digits == 4) return false;
        int pid = std::atoi(name.substr(4, digits - 4).c_str());
        return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
    };
    // Deleting a namespace deletes the veth end inside it, and with it the pair.
    std::FILE* list = popen("ip netns list 2>/dev/null", "r");
    if (list != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, list) != nullptr) {
            std::string name(line);
            name = name.substr(0, name.find_first_of(" \n"));
            if (deadOwner(name)) sh("ip netns del " + name);
        }
        pclose(list);
    }
    if (DIR* d = opendir("/etc/netns")) {
        std::vector<std::string> stale;
        while (dirent* e = readdir(d))
            if (deadOwner(e->d_name)) stale.push_back(e->d_name);
        closedir(d);
        for (const std::string& n : stale) {
            unlink(("/etc/netns/" + n + "/hosts").c_str());
            rmdir(("/etc/netns/" + n).c_str());
        }
    }
}

// One namespace with a veth pair to the test's own namespace:
// 10.<net>.<side>.1 here, 10.<net>.<side>.2 inside.
class Namespace {
public:
    Namespace(const std::string& tag, int net, int side) {
        name = "lumo" + std::to_string(getpid()) + tag;
        outer = "lv" + std::to_string(getpid() % 100000) + tag + "0";
        inner = "lv" + std::to_string(getpid() % 100000) + tag + "1";
        std::string base = "10." + std::to_string(net) + "." + std::to_string(side) + ".";
        here = base + "1";
        there = base + "2";
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        const std::vector<std::string> steps = {
            "ip netns add " + name,
            "ip link add " + outer + " type veth peer name " + inner,
            "ip link set " + inner + " netns " + name,
            "ip addr add " + here + "/24 dev " + outer,
            "ip link set " + outer + " up",
            "ip netns exec " + name + " ip addr add " + there + "/24 dev " + inner,
            "ip netns exec " + name + " ip link set " + inner + " up",
            "ip netns exec " + name + " ip link set lo up",
        };
        for (const std::string& s : steps) {
            if (sh(s) != 0) {
                failed = s;
                return;
            }
        }
        // `ip netns exec` mounts this file over /etc/hosts for its command.
        createdEtcNetns = mkdir("/etc/netns", 0755) == 0;
        mkdir(("/etc/netns/" + name).c_str(), 0755);
        writeFile("/etc/netns/" + name + "/hosts",
                  "127.0.0.1 localhost\n" + here + " " + host + "\n");
        ok = true;
    }
    ~Namespace() {
        sh("ip link del " + outer);
        sh("ip netns del " + name);
        unlink(("/etc/netns/" + name + "/hosts").c_str());
        rmdir(("/etc/netns/" + name).c_str());
        if (createdEtcNetns) rmdir("/etc/netns");
    }

    std::string name, outer, inner, here, there, failed;
    bool ok = false;
    bool createdEtcNetns = false;
};

// One daemon inside `ns` under its own root.
struct Console {
    Console(const Namespace& ns, int port) {
        mkdir(root.at("/tmp/work").c_str(), 0755);
        proc = std::make_unique<Process>(
            "/usr/sbin/ip",
            std::vector<std::string>{"netns", "exec", ns.name, binDir() + "/tkrd"},
            std::map<std::string, std::string>{{"LUMO_ROOT", root.dir()},
                                               {"PALUND_PORT", std::to_string(port)},
                                               {"TZ", "UTC"}},
            root.at("/tmp/work"), root.dir());
    }
    std::string log() const { return root.at("/var/lumo/log/TKR_Comm.log"); }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : readLines(log()))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // What a failure needs to be understood: the daemon's exit and the end
    // of its log.
    std::string story() {
        std::string s = "exit " + std::to_string(proc->running() ? -2 : proc->wait()) + "\n";
        // The vote's own records, then the end of the log.
        std::vector<std::string> lines = readLines(log());
        for (const std::string& l : lines)
            if (l.compare(0, 4, "LOG:") == 0 &&
                (l.find("handle_") != std::string::npos || l.find("uorum") != std::string::npos ||
                 l.find("kill") != std::string::npos))
                s += l + "\n";
        s += "...\n";
        std::vector<std::string> logs;
        for (const std::string& l : lines)
            if (l.compare(0, 4, "LOG:") == 0) logs.push_back(l);
        size_t from = logs.size() > 40 ? logs.size() - 40 : 0;
        for (size_t i = from; i < logs.size(); ++i) s += logs[i] + "\n";
        return s + proc->err();
    }
    bool masterEvent() const {
        return readFile(root.at("/var/lumo/log/notary.log")).find("QjSystemEventLog 4023") !=
               std::string::npos;
    }

    TempRoot root;
    std::unique_ptr<Process> proc;
};

const char* kWon = "handle_readFsm: this is master";

// A 10.N.0.0/16 not yet on an interface: the vote tests run side by side,
// and two pairs with one subnet would take each other's packets.
int freeNet() {
    std::string used;
    if (std::FILE* p = popen("ip -o -4 addr show 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p) != nullptr) used += line;
        pclose(p);
    }
    for (int i = 0; i < 50; ++i) {
        int net = 200 + (getpid() + i) % 50;
        if (used.find(" 10." + std::to_string(net) + ".") == std::string::npos) return net;
    }
    return 200 + getpid() % 50;
}

// The simulator with one switch board and no quorum, and a daemon in each
// of two namespaces; `high` has the greater address.
struct TwoConsoles {
    TwoConsoles() {
        removeLeftovers();
        int net = freeNet();
        a = std::make_unique<Namespace>("a", net, 1);
        b = std::make_unique<Namespace>("b", net, 2);
        if (!a->ok || !b->ok) {
            why = "cannot create network namespaces here: " + a->failed + b->failed;
            return;
        }
        // One switch board: the vote over it takes about a minute.
        writeFile(simRoot.at("/tmp/fabric.fab"),
                  "frame num=1\nbpa vport=0x101 frame=1\nswitch frame=1 cage=1\n"
                  "registration order=noquorum\n");
        int port = freePort();
        std::string ready = simRoot.at("/tmp/palsim.ready");
        sim = std::make_unique<Process>(
            binDir() + "/palsim",
            std::vector<std::string>{"--fabric", simRoot.at("/tmp/fabric.fab"), "--port",
                                     std::to_string(port), "--ready-file", ready},
            std::map<std::string, std::string>{}, "", simRoot.at("/tmp"));
        if (!waitForText(ready, "palsim ready")) {
            why = "palsim did not start";
            return;
        }
        low = std::make_unique<Console>(*a, port);
        high = std::make_unique<Console>(*b, port);
        ok = true;
    }
    // Both daemons have voted: the greater address holds the fabric and the
    // lower one watches it as backup.
    void elect() {
        ASSERT_TRUE(waitForText(low->log(), "No Quorum, verify the number of kavus.", seconds(60)))
            << low->proc->err();
        ASSERT_TRUE(waitForText(high->log(), "No Quorum, verify the number of kavus.", seconds(60)))
            << high->proc->err();
        ASSERT_TRUE(waitFor([&] { return high->count(kWon) > 0; }, seconds(300)));
        EXPECT_TRUE(waitFor([&] { return high->masterEvent(); }, seconds(10)));
        EXPECT_TRUE(waitForText(high->log(), "virtual int Init_Task::svc()", seconds(10)));
        bool lowAlive = low->proc->running();
        if (lowAlive) {
            EXPECT_EQ(low->count(kWon), 0u) << "both consoles claim the fabric";
            EXPECT_FALSE(low->masterEvent());
        }
        ASSERT_TRUE(lowAlive) << "the lower console left instead of staying backup\n" << low->story();
    }

    std::unique_ptr<Namespace> a, b;
    TempRoot simRoot;
    std::unique_ptr<Process> sim;
    std::unique_ptr<Console> low, high;
    bool ok = false;
    std::string why;
};

bool canRun(std::string& why) {
    if (geteuid() != 0) why = "network namespaces need the super user";
    else if (access("/usr/sbin/ip", X_OK) != 0) why = "no /usr/sbin/ip";
    return why.empty();
}

// Every case starts from an elected pair: the greater address master, the
// lower one backup.
class TkrdVote : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!canRun(why)) GTEST_SKIP() << why;
        t = std::make_unique<TwoConsoles>();
        if (!t->ok) GTEST_SKIP() << t->why;
        t->elect();
    }
    std::unique_ptr<TwoConsoles> t;
};

TEST_F(TkrdVote, TwoConsolesWithoutQuorumElectOneMasterAndTheBackupTakesOverSlow) {
    Console& low = *t->low;
    Console& high = *t->high;

    // The master stops: the backup sees its counter stand still and votes
    // again, alone this time.
    high.proc->signal(SIGINT);
    EXPECT_EQ(high.proc->wait(seconds(30)), 0);
    ASSERT_TRUE(waitForText(low.log(),
                            "handle_backup_manage: no increment to the counter, start the master_negotiation",
                            seconds(420)));
    ASSERT_TRUE(waitFor([&] { return low.count(kWon) > 0; }, seconds(240)));
    EXPECT_TRUE(waitFor([&] { return low.masterEvent(); }, seconds(10)));
    EXPECT_TRUE(waitForText(low.log(), "virtual int Init_Task::svc()", seconds(10)));

    low.proc->signal(SIGINT);
    EXPECT_EQ(low.proc->wait(seconds(30)), 0);
}

// The backup is stopped by its operator: the master, the one console left,
// keeps the fabric instead of leaving it with no manager.
TEST_F(TkrdVote, MasterKeepsTheFabricWhenTheBackupStopsSlow) {
    Console& low = *t->low;
    Console& high = *t->high;

    low.proc->signal(SIGINT);
    EXPECT_EQ(low.proc->wait(seconds(30)), 0) << low.story();
    ASSERT_TRUE(waitForText(high.log(),
                            " handle_kavuquery: this console is the only one left, it stays the Master "
                            "Network Manager",
                            seconds(150)))   // LOG records reach the file with the next flush
        << high.story();
    // Its next re-check of the board finds it still running as master.
    size_t checks = high.count("handle_master_manage: read_master_counter");
    EXPECT_TRUE(waitFor([&] { return high.count("handle_master_manage: read_master_counter") > checks; },
                        seconds(200)))
        << high.story();
    ASSERT_TRUE(high.proc->running()) << high.story();
    EXPECT_EQ(high.count("kill the daemon"), 0u) << high.story();

    high.proc->signal(SIGINT);
    EXPECT_EQ(high.proc->wait(seconds(30)), 0);
}

// The master is stopped (SIGSTOP) long enough for the backup to take over,
// then resumed: it yields at once to the console that holds the boards, with
// the vote's own exit code and no normal-shutdown event, and the new master
// keeps the fabric.
TEST_F(TkrdVote, MasterResumedAfterTheBackupTookOverYieldsSlow) {
    Console& low = *t->low;
    Console& high = *t->high;

    high.proc->signal(SIGSTOP);
    bool tookOver = waitFor([&] { return low.count(kWon) > 0; }, seconds(660));
    high.proc->signal(SIGCONT);
    ASSERT_TRUE(tookOver) << low.story();
    EXPECT_TRUE(waitFor([&] { return low.masterEvent(); }, seconds(10)));

    EXPECT_EQ(high.proc->wait(seconds(60)), 7) << high.story() << "\n--- the new master\n"
                                                << low.story();
    EXPECT_EQ(high.count("another console took the board while this daemon was stopped"), 1u)
        << high.story();
    EXPECT_EQ(readFile(high.root.at("/var/lumo/log/notary.log")).find("QjSystemEventLog 4022"),
              std::string::npos);
    EXPECT_TRUE(waitForText(low.log(),
                            " handle_kavuquery: this console is the only one left, it stays the Master "
                            "Network Manager",
                            seconds(150)))
        << low.story();
    ASSERT_TRUE(low.proc->running()) << low.story();
    EXPECT_EQ(low.count("kill the daemon"), 0u) << low.story();

    low.proc->signal(SIGINT);
    EXPECT_EQ(low.proc->wait(seconds(30)), 0);
}

}  // namespace
