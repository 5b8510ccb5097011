// The INIT task of a master daemon against the hardware-server simulator:
// the start of its trace log with and without an intended topology, and
// the VPD tables of the last run moved aside when it starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// One switch frame with one board; this console first in the registration
// list, so the daemon is master and INIT runs.
const char* kFabric =
    "frame num=1\n"
    "bpa vport=0x101 frame=1 code=0x00012345\n"
    "switch frame=1 cage=1 code=0x00030201\n"
    "registration order=first\n";

class Master {
public:
    explicit Master(const char* swConfig)
    {
        if (swConfig) writeFile(root.at("/opt/lumo/data/tkrSwConfig"), swConfig);
        for (const char* t : {"chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"})
            writeFile(root.at(std::string("/opt/lumo/data/") + t), std::string("last run ") + t);
        sim = std::make_unique<Palsim>(root, kFabric);
        if (!sim->ready) return;
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, sim->port, root.at("/tmp/work"));
    }

    std::string initLog() const { return root.at("/var/lumo/log/TKR_Init.log"); }
    // SIGINT: the daemon's normal shutdown.
    int stop()
    {
        tkrd->signal(SIGINT);
        // A request still in flight when the signal comes is left to expire
        // (its 20 s lifetime) before the exit road ends: on a loaded machine the
        // stop can take half a minute.
        return tkrd->wait(seconds(90));
    }

    TempRoot root;
    std::unique_ptr<Palsim> sim;
    std::unique_ptr<Process> tkrd;
};

TEST(InitStart, TraceLogStartsWithTheModeAndTopologyAndMovesTheVpdTablesAside)
{
    const struct {
        const char* what;
        const char* swConfig;
        const char* first;   // the first line of the log
        const char* second;  // a later line
    } cases[] = {
        {"intended topology 1 plane of 2 NSBs", "1 1 2\n", "\nTKR_Init::main: Verification mode=0",
         "TKR_Init::main: Verification mode=0 IplDelay=3 minutes\nTopology selection: 1 planes 2NSB_0ISB_32EP\n\tQMV=1\tpid="},
        {"no intended topology", nullptr,
         "TKR_Init::readIntendedTopology: failed to open /opt/lumo/data/tkrSwConfig, errno 2 - No such file or directory",
         "ERROR: no topology specified! Set intended topology via the QMV GUI or planeset command!!\n\nTKR_Init::main: "
         "Verification mode=0 IplDelay=3 minutes\nTopology selection: 0 planes No topology\n"},
    };
    for (const auto& c : cases) {
        Master m(c.swConfig);
        ASSERT_TRUE(m.tkrd) << c.what;
        ASSERT_TRUE(waitForText(m.initLog(), "host=", seconds(30))) << c.what << "\n" << m.tkrd->err();
        std::string log = readFile(m.initLog());
        EXPECT_EQ(log.rfind(c.first, 0), 0u) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.second), std::string::npos) << c.what << "\n" << log;
        // The tables are moved aside and opened anew just after that line
        // is written.
        for (const char* t : {"chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"}) {
            std::string table = m.root.at(std::string("/opt/lumo/data/") + t);
            EXPECT_TRUE(waitFor([&] { return readFile(table + ".old") == std::string("last run ") + t && fileExists(table); },
                                seconds(30)))
                << c.what << " " << t << ": " << readFile(table + ".old");
        }
        EXPECT_EQ(m.stop(), 0) << c.what << "\n" << m.tkrd->err();
    }
}

}  // namespace
