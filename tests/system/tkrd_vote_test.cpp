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
        std::vector<std::string> lines = readLines(log());
        size_t from = lines.size() > 60 ? lines.size() - 60 : 0;
        for (size_t i = from; i < lines.size(); ++i) s += lines[i] + "\n";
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

TEST(TkrdVote, TwoConsolesWithoutQuorumElectOneMasterAndTheBackupTakesOverSlow) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need the super user";
    if (access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "no /usr/sbin/ip";
    removeLeftovers();
    int net = 200 + getpid() % 50;
    Namespace a("a", net, 1), b("b", net, 2);
    if (!a.ok || !b.ok)
        GTEST_SKIP() << "cannot create network namespaces here: " << a.failed << b.failed;

    // One switch board: the vote over it takes about a minute.
    TempRoot simRoot;
    writeFile(simRoot.at("/tmp/fabric.fab"),
              "frame num=1\nbpa vport=0x101 frame=1\nswitch frame=1 cage=1\n"
              "registration order=noquorum\n");
    int port = freePort();
    std::string ready = simRoot.at("/tmp/palsim.ready");
    Process sim(binDir() + "/palsim",
                {"--fabric", simRoot.at("/tmp/fabric.fab"), "--port", std::to_string(port),
                 "--ready-file", ready},
                {}, "", simRoot.at("/tmp"));
    ASSERT_TRUE(waitForText(ready, "palsim ready"));

    Console low(a, port), high(b, port);
    ASSERT_TRUE(waitForText(low.log(), "No Quorum, verify the number of kavus.", seconds(60)))
        << low.proc->err();
    ASSERT_TRUE(waitForText(high.log(), "No Quorum, verify the number of kavus.", seconds(60)))
        << high.proc->err();

    // Both vote at once: the greater address wins, the lower one ends as
    // backup and never claims the fabric.
    ASSERT_TRUE(waitFor([&] { return high.count(kWon) > 0; }, seconds(300)));
    EXPECT_TRUE(waitFor([&] { return high.masterEvent(); }, seconds(10)));
    EXPECT_TRUE(waitForText(high.log(), "virtual int Init_Task::svc()", seconds(10)));
    bool lowAlive = low.proc->running();
    if (lowAlive) {
        EXPECT_EQ(low.count(kWon), 0u) << "both consoles claim the fabric";
        EXPECT_FALSE(low.masterEvent());
    }
    ASSERT_TRUE(lowAlive) << "the lower console left instead of staying backup\n" << low.story();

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

}  // namespace
