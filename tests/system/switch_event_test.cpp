// Switch events against the simulator, from a fabric at OPERATIONAL: the
// send enables of the adapters' switch ports, and links that go and come
// back while the fabric runs.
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

// palsim with two node boards (one plane each) and two started CECs, and a
// master daemon under a private root.
class EventRun {
public:
    EventRun() : sim(root, startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/dual-plane.fab", ""))
    {
        if (!sim.ready) return;
        writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 2 1\n");
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, sim.port, root.at("/tmp/work"));
    }
    std::string log(const std::string& name) const { return root.at("/var/lumo/log/" + name); }
    bool initHas(const std::string& text, seconds s = seconds(120))
    {
        return waitForText(log("TKR_Init.log"), text, s);
    }
    std::string initTail() const
    {
        std::string l = readFile(log("TKR_Init.log"));
        return l.size() > 6000 ? l.substr(l.size() - 6000) : l;
    }
    uint32_t reg(int cage, int chip, unsigned addr) const
    {
        std::string q = sim.cmd("query reg frame=1 cage=" + std::to_string(cage) + " chip=" + std::to_string(chip) +
                                " addr=" + std::to_string(addr));
        return q.rfind("ok ", 0) == 0 ? uint32_t(std::stoul(q.substr(3), nullptr, 16)) : 0;
    }
    int stop()
    {
        tkrd->signal(SIGINT);
        return tkrd->wait(seconds(90));
    }

    TempRoot root;
    Palsim sim;
    std::unique_ptr<Process> tkrd;
};

// Adapter a of CEC j (cage j + 1) reaches board cage 1 (even a) or 3 (odd
// a), chip 4 + a / 2, port 2 j + a % 2.
TEST(SwitchEvents, AdapterPortsAreSendEnabledOnceTheFabricRuns)
{
    EventRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    std::string closed;
    auto allOpen = [&] {
        closed.clear();
        for (int j = 0; j < 2; ++j)
            for (int a = 0; a < 8; ++a) {
                const int cage = a % 2 ? 3 : 1, chip = 4 + a / 2, port = 2 * j + a % 2;
                const uint32_t v = f.reg(cage, chip, 0x1F);
                if ((v & (0x8000u >> port)) == 0)
                    closed += "cage " + std::to_string(cage) + " chip " + std::to_string(chip) + " port " +
                              std::to_string(port) + ": " + std::to_string(v) + "\n";
            }
        return closed.empty();
    };
    EXPECT_TRUE(waitFor(allOpen, seconds(60))) << closed << f.initTail();
    // Each CEC's bring-up heard that its send enables ended; none was
    // counted done without its read.
    EXPECT_TRUE(f.initHas("notify Cec Nbrs of send enable completion for f1-1 chip 4")) << f.initTail();
    EXPECT_TRUE(f.initHas("notify Cec Nbrs of send enable completion for f1-3 chip 4"));
    EXPECT_EQ(readFile(f.log("TKR_Init.log")).find("no read could be built"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
