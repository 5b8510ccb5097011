// The master daemon against simulated switch fabrics: it discovers the
// boards, brings them up, recognises the topology and reaches OPERATIONAL;
// miswires and wrap plugs are found; an intended topology that differs
// from what was found holds it in DISCOVERY; a plane of 49 boards ends it
// with the exit code of an unrecognisable topology.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// A fabric of sim/fabrics with its CECs left out: switch frames only.
std::string switchesOnly(const std::string& name)
{
    return switchesOnlyFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name);
}

// The two ends of a "cable a=X b=Y" line; false for other lines.
bool cableEnds(const std::string& line, std::string& a, std::string& b)
{
    std::istringstream in(line);
    std::string kw, ta, tb;
    if (!(in >> kw >> ta >> tb) || kw != "cable" || ta.rfind("a=", 0) != 0 || tb.rfind("b=", 0) != 0) return false;
    a = ta.substr(2);
    b = tb.substr(2);
    return true;
}

// Rewrites the cables of the fabric text: `edit` gets both ends of each
// cable and may change them; an empty end drops the cable.
std::string editCables(const std::string& fab, const std::function<void(std::string&, std::string&)>& edit)
{
    std::istringstream in(fab);
    std::string out, line, a, b;
    while (std::getline(in, line)) {
        if (cableEnds(line, a, b)) {
            edit(a, b);
            if (a.empty() || b.empty()) continue;
            line = "cable a=" + a + " b=" + b;
        }
        out += line + "\n";
    }
    return out;
}

// Exchanges the far ends of the cables plugged into ports `x` and `y`
// ("F/C/chip/port").
std::string swapEnds(const std::string& fab, const std::string& x, const std::string& y)
{
    std::string fx, fy, a, b;
    std::istringstream in(fab);
    std::string line;
    while (std::getline(in, line))
        if (cableEnds(line, a, b)) {
            if (a == x) fx = b;
            if (b == x) fx = a;
            if (a == y) fy = b;
            if (b == y) fy = a;
        }
    return editCables(fab, [&](std::string& a2, std::string& b2) {
        if (a2 == x || b2 == x) {
            a2 = x;
            b2 = fy;
        } else if (a2 == y || b2 == y) {
            a2 = y;
            b2 = fx;
        }
    });
}

// Drops the cables plugged into any of `ports`.
std::string unplug(const std::string& fab, const std::vector<std::string>& ports)
{
    return editCables(fab, [&](std::string& a, std::string& b) {
        for (const auto& p : ports)
            if (a == p || b == p) a.clear();
    });
}

// palsim with one fabric and a master daemon, under a private root.
class Fabric {
public:
    Fabric(const std::string& fab, const std::string& intended)
    {
        if (!intended.empty()) writeFile(root.at("/opt/lumo/data/tkrSwConfig"), intended + "\n");
        sim = std::make_unique<Palsim>(root, fab);
        port = sim->port;
        controlPort = sim->controlPort;
        simReady = sim->ready;
        mkdir(root.at("/tmp/work").c_str(), 0755);
    }

    void start()
    {
        started = std::chrono::steady_clock::now();
        tkrd = startTkrd(root, port, root.at("/tmp/work"));
    }

    std::string initLog() const { return root.at("/var/lumo/log/TKR_Init.log"); }
    std::string commLog() const { return root.at("/var/lumo/log/TKR_Comm.log"); }
    std::string events() const { return readFile(root.at("/var/lumo/log/notary.log")); }
    bool initHas(const std::string& text, int limit = 90) { return waitForText(initLog(), text, seconds(limit)); }
    size_t count(const std::string& path, const std::string& text) const
    {
        size_t n = 0;
        for (const auto& l : readLines(path))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    int requests()
    {
        std::string r = controlLine(controlPort, "query count all");
        return r.compare(0, 2, "ok") == 0 ? std::stoi(r.substr(r.rfind(' ') + 1)) : -1;
    }
    double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    int stop()
    {
        tkrd->signal(SIGINT);
        return tkrd->wait(seconds(90));
    }

    TempRoot root;
    int port = 0, controlPort = 0;
    bool simReady = false;
    std::unique_ptr<Palsim> sim;
    std::unique_ptr<Process> tkrd;
    std::chrono::steady_clock::time_point started;
};

const char* kOperational = "TKR_Init state change PROCESS_SMAS -> OPERATIONAL";

struct Standard {
    const char* file;
    int nsb, isb;
    // Fabric lines added: a board with no cable left needs a riser that
    // counts as cabled, or its bring-up never starts.
    const char* extra;
};

void PrintTo(const Standard& s, std::ostream* os) { *os << s.file; }

class InitTopology : public ::testing::TestWithParam<Standard> {};

TEST_P(InitTopology, ReachesOperational)
{
    const Standard s = GetParam();
    Fabric f(switchesOnly(s.file) + s.extra, "1 1 " + std::to_string(s.nsb));
    ASSERT_TRUE(f.simReady) << f.sim->proc->err();
    f.start();
    ASSERT_TRUE(f.initHas(kOperational, 120)) << readFile(f.initLog()).substr(0, 4000);
    const double took = f.elapsed();
    const int requests = f.requests();
    std::cout << "FIGURE fabric=" << s.file << " seconds=" << took << " requests=" << requests << std::endl;

    const std::string init = readFile(f.initLog());
    const int boards = s.nsb + s.isb;
    EXPECT_NE(init.find("TKR_Init::main: Found 1 disjoint planes"), std::string::npos);
    char hyp[80];
    snprintf(hyp, sizeof hyp, "\tCurrent topology hypothesis:  %dNSB -  %dISB\n", s.nsb, s.isb);
    EXPECT_NE(init.find(hyp), std::string::npos) << hyp;
    EXPECT_NE(init.find("TKR_Init state change DISCOVERY -> PROCESS_SMAS"), std::string::npos);
    // The last boards finish their bring-up on the messages that follow.
    EXPECT_TRUE(waitFor([&] { return f.count(f.initLog(), "Switch board INITIALIZED") == size_t(boards); }, seconds(30)))
        << f.count(f.initLog(), "Switch board INITIALIZED");
    if (s.nsb > 1) {
        EXPECT_NE(init.find("\tNo switch-to-switch miswires!\n"), std::string::npos);
    }
    const std::string ev = f.events();
    EXPECT_EQ(f.count(f.root.at("/var/lumo/log/notary.log"), "QjSystemEventLog 4031 "), size_t(boards)) << ev;
    EXPECT_NE(ev.find("QjSystemEventLog 4034 NumConnComp 1"), std::string::npos) << ev;
    EXPECT_NE(ev.find("QjSystemEventLog 4035 NumNsbIsb " + std::to_string(s.nsb) + " " + std::to_string(s.isb)),
              std::string::npos)
        << ev;
    // The route task took the request for ideal routes from its queue.
    EXPECT_TRUE(waitFor([&] {
        for (const auto& l : readLines(f.commLog()))
            if (l.find("GetMsg") != std::string::npos && l.find("TK_GENERATEIDEALROUTES") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

INSTANTIATE_TEST_SUITE_P(Fabrics, InitTopology,
                         ::testing::Values(Standard{"nsb1.fab", 1, 0, "riser frame=1 cage=1 slot=1 kind=ldc\n"},
                                           Standard{"nsb2.fab", 2, 0, ""}, Standard{"nsb3.fab", 3, 0, ""},
                                           Standard{"nsb4-isb2.fab", 4, 2, ""}, Standard{"nsb8-isb4.fab", 8, 4, ""}),
                         [](const ::testing::TestParamInfo<Standard>& i) {
                             std::string n = i.param.file;
                             n = n.substr(0, n.find('.'));
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// NSB 3 of a 4+2 plane (frame 1, cage 5) has the cables of chip 0 ports 0
// and 2 exchanged: both links and the ISB ports they reach are miswired,
// each with the far end it should have had.
TEST(InitTopologyFaults, MiswiredCableIsReported)
{
    Fabric f(swapEnds(switchesOnly("nsb4-isb2.fab"), "1/5/0/0", "1/5/0/2"), "1 1 4");
    ASSERT_TRUE(f.simReady);
    f.start();
    ASSERT_TRUE(f.initHas(kOperational, 120));
    const std::string init = readFile(f.initLog());
    EXPECT_NE(init.find("\n\tMiswire:\n\t          for Switch f1-1, Chip 6, Port 2:  C11-T1\n"
                        "\n\t     expected Switch f1-5, Chip 0, Port 0:  C10-T1\n"),
              std::string::npos)
        << init.substr(init.find("Checking for switch-to-switch"), 6000);
    EXPECT_NE(init.find("\n\t       actual Switch f1-5, Chip 0, Port 2:  C9-T1\n"), std::string::npos);
    EXPECT_EQ(init.find("No switch-to-switch miswires!"), std::string::npos);
    EXPECT_EQ(f.stop(), 0);
}

// A wrap plug on board 1 chip 2 ports 2-3 (riser slot 13) of a 2-board
// plane: the ports are WRAPPED, not miswired.
TEST(InitTopologyFaults, WrapPlugIsReported)
{
    std::string fab = unplug(switchesOnly("nsb2.fab"), {"1/1/2/2", "1/1/2/3"});
    fab += "riser frame=1 cage=1 slot=13 kind=wrap\n";
    Fabric f(fab, "1 1 2");
    ASSERT_TRUE(f.simReady);
    f.start();
    ASSERT_TRUE(f.initHas(kOperational, 120));
    const std::string init = readFile(f.initLog());
    EXPECT_NE(init.find("\n\tWrapped:      Switch f1-1, Chip 2, Port 2:  C13-T1\n"), std::string::npos)
        << init.substr(init.find("Checking for switch-to-switch"), 3000);
    EXPECT_NE(init.find("\n\tWrapped:      Switch f1-1, Chip 2, Port 3:  C13-T2\n"), std::string::npos);
    EXPECT_NE(init.find("\tNo switch-to-switch miswires!\n"), std::string::npos);
    EXPECT_EQ(f.stop(), 0);
}

// The intended topology names 4 node boards but the plane has 2: the
// daemon recognises, finds the mismatch, clears the network table and waits
// in DISCOVERY; a later message runs the step again and the change of state
// it asks for is refused.
TEST(InitTopologyFaults, IntendedTopologyDiffersWaitsInDiscovery)
{
    Fabric f(switchesOnly("nsb2.fab"), "1 1 4");
    ASSERT_TRUE(f.simReady);
    f.start();
    ASSERT_TRUE(f.initHas("Waiting for topology recognition: Intended Topology != Discovered Topology\n", 30))
        << [&] { std::string l = readFile(f.initLog()); return l.substr(l.size() > 6000 ? l.size() - 6000 : 0); }();
    ASSERT_EQ(controlLine(f.controlPort, "async dca frame=1 cage=1 letter=M").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(f.initHas("\nTKR_Init state change request DISCOVERY -> OPERATIONAL ignored - Topology not yet recognized\n",
                          30));
    EXPECT_EQ(readFile(f.initLog()).find("TKR_Init state change DISCOVERY ->"), std::string::npos);
    EXPECT_EQ(f.stop(), 0);
}

// 49 boards in one plane fit no topology: the daemon logs a fatal error,
// takes its exit road without the normal-shutdown event and ends with the
// exit code of an unrecognisable topology (5).
TEST(InitTopologyFaults, FortyNineBoardsEndTheDaemon)
{
    std::string fab;
    for (int fr = 1; fr <= 7; ++fr) {
        char l[96];
        snprintf(l, sizeof l, "frame num=%d\nbpa vport=0x%x frame=%d\n", fr, 0x100 + fr, fr);
        fab += l;
    }
    auto where = [](int k, int chip, int port) {
        return std::to_string(1 + (k - 1) / 8) + "/" + std::to_string(1 + 2 * ((k - 1) % 8)) + "/" +
               std::to_string(chip) + "/" + std::to_string(port);
    };
    for (int k = 1; k <= 49; ++k) {
        std::string w = where(k, 0, 0);
        fab += "switch frame=" + w.substr(0, w.find('/')) + " cage=" + std::to_string(1 + 2 * ((k - 1) % 8)) + "\n";
    }
    for (int k = 1; k < 49; ++k) fab += "cable a=" + where(k, 0, 0) + " b=" + where(k + 1, 0, 1) + "\n";
    Fabric f(fab, "1 1 32");
    ASSERT_TRUE(f.simReady);
    f.start();
    EXPECT_EQ(f.tkrd->wait(seconds(240)), 5) << f.tkrd->err();
    const std::string init = readFile(f.initLog());
    EXPECT_NE(init.find("\t\tInvalid number of boards:   49\n"), std::string::npos);
    EXPECT_NE(init.find("     failed on initial topology guess\n"), std::string::npos);
    EXPECT_NE(init.find("TKR_Init thread exiting, -1 returned from main\n"), std::string::npos);
    EXPECT_NE(readFile(f.commLog()).find("49 switch boards in one plane fit no topology"), std::string::npos);
    const std::string ev = f.events();
    EXPECT_NE(ev.find("QjSystemEventLog 4035 NumNsbIsb 0 0"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("QjSystemEventLog 4022 "), std::string::npos) << ev;
}

}  // namespace
