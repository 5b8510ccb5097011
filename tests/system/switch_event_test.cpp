// Switch events against the simulator, from a fabric at OPERATIONAL: the
// send enables of the adapters' switch ports, and links that go and come
// back while the fabric runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// The fabric text with the cable line `cable` drawn as not plugged.
std::string unplugged(std::string text, const std::string& cable)
{
    if (cable.empty()) return text;
    size_t at = text.find(cable + "\n");
    if (at != std::string::npos) text.insert(at + cable.size(), " missing=1");
    return text;
}

// palsim with two node boards (one plane each) and two started CECs, and a
// master daemon under a private root.
class EventRun {
public:
    explicit EventRun(const std::string& fabric = "dual-plane.fab", const std::string& intended = "1 2 1",
                      bool started = true, const std::string& cable = "")
        : sim(root, unplugged(started ? startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + fabric, "")
                                      : readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + fabric), cable))
    {
        if (!sim.ready) return;
        // No intended topology when `intended` is empty.
        if (!intended.empty()) writeFile(root.at("/opt/lumo/data/tkrSwConfig"), intended + "\n");
        // A pulled cable raises the chips' link-sync errors, so its link-up
        // waits for the recovery's timer: a short one.
        writeFile(root.at("/opt/lumo/data/kavuconfig.def"), "RECOV_TIMER_SECONDS=2\n");
        mkdir(root.at("/tmp/work").c_str(), 0755);
        tkrd = startTkrd(root, sim.port, root.at("/tmp/work"), {}, {{"TKR_EXT_PORT", std::to_string(ext)}});
    }
    std::string log(const std::string& name) const { return root.at("/var/lumo/log/" + name); }
    // The status of switch port f1-`cage` `chip` `port` in the daemon's link
    // table (netpoke's "dump -l"), -1 when it is not listed.
    int linkStatus(int cage, int chip, int port) const
    {
        Process p(binDir() + "/netpoke", {"dump", "-l"},
                  {{"LUMO_ROOT", root.dir()}, {"TKR_EXT_PORT", std::to_string(ext)}, {"TZ", "UTC"}},
                  root.at("/tmp/work"), root.dir() + "/tmp");
        if (p.wait(seconds(60)) != 0) return -1;
        const std::string me = "1 " + std::to_string(cage) + " " + std::to_string(chip) + " " + std::to_string(port) + " ";
        std::istringstream in(p.out());
        for (std::string l; std::getline(in, l);) {
            if (l.rfind(me, 0) != 0) continue;
            std::istringstream f(l);
            std::string w;
            for (int i = 0; i < 10 && f >> w; ++i) {
            }
            return std::stoi(w);
        }
        return -1;
    }
    size_t count(const std::string& name, const std::string& what) const { return countOf(readFile(log(name)), what); }
    // Waits until the recovery has handled `n` switch-chip attentions (a
    // pulled cable raises one at each end).
    void attentionsHandled(size_t n)
    {
        EXPECT_TRUE(waitFor([&] { return count("TKR_Recov.log", "QMV ACKed Switch Chip Attention Packet") >= n; },
                            seconds(60)))
            << readFile(log("TKR_Recov.log"));
    }
    bool initHas(const std::string& text, seconds s = seconds(120))
    {
        return waitForText(log("TKR_Init.log"), text, s);
    }
    std::string initTail() const
    {
        std::string l = readFile(log("TKR_Init.log"));
        return l.size() > 6000 ? l.substr(l.size() - 6000) : l;
    }
    // The Init log lines holding `text`, for failure messages.
    std::string linesWith(const std::string& text) const
    {
        std::string out;
        for (const std::string& l : readLines(log("TKR_Init.log")))
            if (l.find(text) != std::string::npos) out += l + "\n";
        return out;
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
    int ext = freePort();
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

// Two CECs that boot while the fabric runs: once each is IPL ready its
// adapters' switch ports get their send enables and error enables, and the
// CECs' bring-ups hear when the steps end.
TEST(SwitchEvents, BootedCecGetsItsSwitchPortsEnabled)
{
    EventRun f("dual-plane.fab", "1 2 1", false);
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_EQ(bootCecsByEvents(f.sim, f.log("TKR_Init.log"), {"cec1", "cec2"}), "") << f.initTail();
    std::string missing;
    auto enabled = [&] {
        missing.clear();
        for (int j = 0; j < 2; ++j)
            for (int a = 0; a < 8; ++a) {
                const int cage = a % 2 ? 3 : 1, chip = 4 + a / 2, port = 2 * j + a % 2;
                const struct {
                    unsigned addr;
                    uint32_t bits;
                } want[] = {{0x1F, 0x8000u >> port},
                            {0x23, 0x00800080u >> port},
                            {0x24, 0x00008080u >> port},
                            {0x27, 0x00008080u >> port}};
                for (const auto& w : want)
                    if ((f.reg(cage, chip, w.addr) & w.bits) != w.bits)
                        missing += "cage " + std::to_string(cage) + " chip " + std::to_string(chip) + " port " +
                                   std::to_string(port) + " reg " + std::to_string(w.addr) + "\n";
            }
        return missing.empty();
    };
    EXPECT_TRUE(waitFor(enabled, seconds(60))) << missing << f.linesWith("checkSwitchUpdates");
    // The IPL-ready step of each chip: its link statuses and send enables
    // read, the error enables written; the CECs told when it ends.
    EXPECT_TRUE(f.initHas("read send enables and neighbor info for f1-1 chip 4 portmask 80 on behalf of 1 CECS\n"))
        << f.linesWith("checkSwitchUpdates");
    EXPECT_TRUE(f.initHas("notify Cec Nbrs of send enable completion for f1-1 chip 4 portmask 80:\n"))
        << f.linesWith("notify");
    EXPECT_TRUE(f.initHas("TKR_Init::notifyCecNbr: 0 outstanding send enables for f101-1")) << f.linesWith("outstanding");
    EXPECT_TRUE(f.initHas("TKR_Init::notifyCecNbr: 0 outstanding send enables for f101-2"));
    EXPECT_EQ(readFile(f.log("TKR_Init.log")).find("no read could be built"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// A running CEC's service processor announced again: its link information
// turns the node-port error reporting of its adapters' switch ports on.
TEST(SwitchEvents, ReannouncedCecGetsItsNodePortErrorEnables)
{
    EventRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return f.sim.cmd("query cec cec2").find("window=closed") != std::string::npos; },
                        seconds(60)));
    ASSERT_EQ(f.sim.cmd("vport down 0x202").compare(0, 2, "ok"), 0);
    ASSERT_EQ(f.sim.cmd("vport up 0x202").compare(0, 2, "ok"), 0);
    // cec2's adapters 0 and 1: f1-1 chip 4 port 2 and f1-3 chip 4 port 3.
    EXPECT_TRUE(f.initHas("writeNodePortErrorEnables ON for f1-1 4 2\n")) << f.linesWith("NodePort");
    EXPECT_TRUE(f.initHas("writeNodePortErrorEnables ON for f1-3 4 3\n"));
    auto on = [&](int cage, unsigned port) {
        return (f.reg(cage, 4, 0x23) & (0x00800080u >> port)) == (0x00800080u >> port) &&
               (f.reg(cage, 4, 0x24) & (0x00008080u >> port)) == (0x00008080u >> port) &&
               (f.reg(cage, 4, 0x27) & (0x00008080u >> port)) == (0x00008080u >> port);
    };
    EXPECT_TRUE(waitFor([&] { return on(1, 2) && on(3, 3); }, seconds(30)));
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// One plane of two node boards: f1-1 chip 0 port 0 is cabled to f1-3 chip 0
// port 0. Plugged back, the link is checked, handed to the recovery task and
// initialised, and the route manager hears of both ends.
TEST(SwitchEvents, PulledCableLosesItsSignalAndIsCheckedWhenPluggedBack)
{
    EventRun f("nsb2.fab", "1 1 2");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("cable pull 1/1/0/0"), "ok 1/3/0/0");
    EXPECT_TRUE(f.initHas("SYSEVENT: f1-1 chip 0 port 0 type 0 lost signal\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("SYSEVENT: f1-3 chip 0 port 0 type 0 lost signal\n"));
    // Nothing is cabled now: the neighbour registers and receivers show it.
    EXPECT_EQ(f.reg(1, 0, 0x0B) >> 16, 0u);
    // Both ends NO_SIGNAL (25) in the daemon's link table.
    EXPECT_TRUE(waitFor([&] { return f.linkStatus(1, 0, 0) == 25 && f.linkStatus(3, 0, 0) == 25; }, seconds(30)))
        << f.linkStatus(1, 0, 0) << " " << f.linkStatus(3, 0, 0);
    f.attentionsHandled(2);
    ASSERT_EQ(f.sim.cmd("cable plug 1/1/0/0"), "ok 1/3/0/0");
    EXPECT_TRUE(f.initHas("SYSEVENT: f1-1 chip 0 port 0 newly timed\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("checkNbrS2S: neighbor info in devDB matches what we read from hardware\n"))
        << f.initTail();
    EXPECT_TRUE(f.initHas("checkNbrS2S: enqueue TK_SWITCHLINKUP for f1-1, chip 0 port 0\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("checkNbrS2S: enqueue TK_SWITCHLINKUP for f1-3, chip 0 port 0\n"));
    EXPECT_EQ(readFile(f.log("TKR_Init.log")).find("s-s miswire"), std::string::npos);
    // The port's error reporting and send enable are written again.
    EXPECT_TRUE(waitFor([&] { return (f.reg(1, 0, 0x1F) & 0x8000u) != 0; }, seconds(30)));
    // The recovery task takes both ends' link-ups; the link-sync errors of
    // the pull leave the decision to its timer, which initialises the link
    // and tells the route manager.
    const std::string recov = f.log("TKR_Recov.log");
    EXPECT_TRUE(waitForText(recov, "enableSwLink: Timer already exists for", seconds(60))) << readFile(recov);
    EXPECT_TRUE(waitForText(recov, "Setting status to INITIALIZED. Msg sent to Routing.\n", seconds(60)))
        << readFile(recov);
    EXPECT_TRUE(waitFor([&] { return f.count("TKR_Route.log", "Routing received cmd: TK_SWITCHLINKUP") == 2; },
                        seconds(60)))
        << f.count("TKR_Route.log", "Routing received cmd: TK_SWITCHLINKUP");
    // Both ends INITIALIZED (7) again.
    EXPECT_EQ(f.linkStatus(1, 0, 0), 7);
    EXPECT_EQ(f.linkStatus(3, 0, 0), 7);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// The link comes back with too few credits on f1-1 chip 0 port 0 for its
// cable's delay (5 - 4 < 2): the recovery task's credit check of both ends
// resets that chip's counts (0x42 := 0x80) and leaves the far end's alone.
TEST(SwitchEvents, LinkBackWithTooFewCreditsResetsTheChipsCounts)
{
    EventRun f("nsb2.fab", "1 1 2");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("cable pull 1/1/0/0"), "ok 1/3/0/0");
    ASSERT_TRUE(f.initHas("SYSEVENT: f1-3 chip 0 port 0 type 0 lost signal\n")) << f.initTail();
    f.attentionsHandled(2);
    for (int cage : {1, 3})
        ASSERT_EQ(f.sim.cmd("reg set frame=1 cage=" + std::to_string(cage) + " chip=0 addr=0x42 value=0"), "ok");
    ASSERT_EQ(f.sim.cmd("reg set frame=1 cage=1 chip=0 addr=0xB0 value=0x05"), "ok");
    ASSERT_EQ(f.sim.cmd("cable plug 1/1/0/0"), "ok 1/3/0/0");
    EXPECT_TRUE(f.initHas("readCreditCountRegs: Reading credit count regs for chip f1-1-0-0\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("readCreditCountRegs: Reading credit count regs for chip f1-3-0-0\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("SwitchEvent :: resetCreditCountChip: RESETTING chip f1-1-0\n")) << f.initTail();
    EXPECT_TRUE(waitFor([&] { return f.reg(1, 0, 0x42) == 0x80u; }, seconds(30))) << f.reg(1, 0, 0x42);
    // The recovery's timer decides the link once and asks for both ends'
    // checks: once the two cable delays are judged, only the short end was
    // reset.
    EXPECT_TRUE(waitFor([&] { return f.count("TKR_Init.log", "SwJtagReadResp entered for register 84 (") == 2; },
                        seconds(60)))
        << f.linesWith("SwJtagReadResp entered for register 84 (");
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
    EXPECT_EQ(f.count("TKR_Init.log", "TKR_Init::main: Credit count - event "), 2u);
    EXPECT_EQ(f.count("TKR_Init.log", "RESETTING chip f1-1-0\n"), 1u) << f.linesWith("RESETTING");
    EXPECT_EQ(f.count("TKR_Init.log", "RESETTING chip f1-3-0"), 0u);
    EXPECT_EQ(f.reg(3, 0, 0x42), 0u);
}

// Two cables pulled and the first plugged where the second was: f1-1 chip 0
// port 1 now leads to f1-3 chip 0 port 0, not to the port 1 the database and
// the topology hold.
TEST(SwitchEvents, CableInAnotherPortIsARecableAndAMiswire)
{
    EventRun f("nsb2.fab", "1 1 2");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("cable pull 1/1/0/0"), "ok 1/3/0/0");
    ASSERT_EQ(f.sim.cmd("cable pull 1/1/0/1"), "ok 1/3/0/1");
    EXPECT_TRUE(f.initHas("SYSEVENT: f1-3 chip 0 port 1 type 0 lost signal\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("cable plug 1/1/0/0 at=1/1/0/1"), "ok 1/3/0/0");
    EXPECT_TRUE(f.initHas("SYSEVENT: Neighbor regs from f1-1 chip 0 port 1 do not match devDB\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("SYSEVENT: Neighbor regs are f1-3 chip 0 port 0, devDB has f1-3 chip 0 port 1\n"));
    EXPECT_TRUE(waitForText(f.log("notary.log"), "QjSystemEventLog 4038 SWTRecable ", seconds(30)));
    EXPECT_TRUE(f.initHas("SYSEVENT: checkNbrS2S: s-s miswire - f1-1 chip 0 port 1 to f1-3 chip 0 port 0 - expected "
                          "f1-3 chip 0 port 1\n"))
        << f.initTail();
    EXPECT_EQ(readFile(f.log("TKR_Init.log")).find("enqueue TK_SWITCHLINKUP for f1-1, chip 0 port 1"),
              std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// cec1's adapter 0 (f1-1 chip 4 port 0) is recabled to the free port 1.
TEST(SwitchEvents, MovedAdapterCableIsARecable)
{
    EventRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return f.reg(1, 4, 0x34) >> 28 == 2; }, seconds(60))) << "network 1, plane 0";
    ASSERT_EQ(f.sim.cmd("cable pull 1/1/4/0"), "ok cec1:0/0");
    EXPECT_TRUE(f.initHas("ignoring NO_SIGNAL asynch for s-sma Link f1-1 chip 4 port 0\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("cable plug 1/1/4/0 at=1/1/4/1"), "ok cec1:0/0");
    EXPECT_TRUE(f.initHas("checkNbrSma: found SMA f101-1 0 port 0 recabled to f1-1 4 port 1, formerly cabled to "
                          "f1-1 4 port 0\n"))
        << f.initTail();
    EXPECT_TRUE(waitForText(f.log("notary.log"), "QjSystemEventLog 4039 SMARecable ", seconds(30)));
    EXPECT_TRUE(f.initHas("checkNbrSma: Enqueue TK_SMARECABLE to TKR_Route, f101-1 0 epid ")) << f.initTail();
    EXPECT_TRUE(f.initHas(" old_scn 0 new_scn 1\n")) << f.initTail();
    // Its new port gets its send enable.
    EXPECT_TRUE(waitFor([&] { return (f.reg(1, 4, 0x1F) & 0x4000u) != 0; }, seconds(30)));
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// cec2's adapter 7 is there but its cable (to f1-3 chip 7 port 3) is not
// plugged when the daemon starts; once the fabric runs the cable is plugged:
// the switch side finds the new adapter and brings it in.
TEST(SwitchEvents, NewAdapterIsFoundFromTheSwitchSide)
{
    EventRun f("dual-plane.fab", "1 2 1", true, "cable a=cec2:7/0 b=1/3/7/3");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    ASSERT_TRUE(waitFor([&] { return f.sim.cmd("query cec cec2").find("window=closed") != std::string::npos; },
                        seconds(60)));
    // The adapter takes its network from the switch chip: once the chip has
    // its network 1, plane 1.
    ASSERT_TRUE(waitFor([&] { return f.reg(3, 7, 0x34) >> 28 == 3; }, seconds(60)));
    ASSERT_EQ(f.sim.cmd("cable plug 1/3/7/3"), "ok cec2:7/0");
    EXPECT_TRUE(f.initHas("SYSEVENT: f1-3 chip 7 port 3 newly timed\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("checkNbrSma: found new SMA f101-2 7 connected to f1-3 7\n", seconds(30)))
        << f.linesWith("heckNbr");
    EXPECT_TRUE(f.initHas("schedule SMA event to Make It So for f101-2 sma 7\n", seconds(30))) << f.initTail();
    // f101-2 adapter 7 in network 1, plane 1, brought in, once.
    const std::string added = "QjSystemEventLog 4040 AddNewSMA " + std::to_string(0x31065027u) + " 1 1\n";
    EXPECT_TRUE(waitForText(f.log("notary.log"), added, seconds(60))) << f.initTail();
    // Its switch port is send-enabled.
    EXPECT_TRUE(waitFor([&] { return (f.reg(3, 7, 0x1F) & (0x8000u >> 3)) != 0; }, seconds(30)));
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
    const std::string notary = readFile(f.log("notary.log"));
    EXPECT_EQ(notary.find(added), notary.rfind(added)) << "brought in once";
}

// A riser plugged, pulled and plugged again as one in error.
TEST(SwitchEvents, RiserChangesAreRecorded)
{
    EventRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    // Slot 1 (index 0) serves chip 3 ports 2-3, uncabled on these boards.
    ASSERT_EQ(f.sim.cmd("riser frame=1 cage=1 slot=1 id=0x81").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(f.initHas("SYSEVENT: Riser 0 in f1-1 has been plugged (riser id byte 0x81)\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("riser frame=1 cage=1 slot=1 id=0x03").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(f.initHas("SYSEVENT: Riser 0 in f1-1 has been unplugged (riser id byte 0x03)\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("riser frame=1 cage=1 slot=1 id=0xC1").compare(0, 2, "ok"), 0);
    EXPECT_TRUE(f.initHas("SYSEVENT: Bad riser 0 in f1-1 (riser id byte 0xc1)\n")) << f.initTail();
    const std::string notary = readFile(f.log("notary.log"));
    auto count = [&](const std::string& head) {
        int n = 0;
        for (size_t at = notary.find(head); at != std::string::npos; at = notary.find(head, at + 1)) ++n;
        return n;
    };
    // One unplug entry for the one unplug; the bad riser's own entry.
    EXPECT_EQ(count("QjSwtHWErrLog 65259 comp=0x50 "), 1) << notary;
    EXPECT_EQ(count("QjSwtHWErrLog 193 comp=0x50 "), 1) << notary;
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}


// No intended topology ("tkrSwConfig" missing): the found one is never
// recognised, and the riser BIST replies that come after the recognition
// bring the boards no enables, location ids or MLT downloads.
TEST(SwitchEvents, NoIntendedTopologyNoEnables)
{
    EventRun f("nsb2.fab", "");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("Topology selection: 0 planes No topology\n")) << f.initTail();
    const std::string waiting = "Waiting for topology recognition: Intended Topology != Discovered Topology\n";
    ASSERT_TRUE(f.initHas(waiting)) << f.initTail();
    const uint32_t reg1e = f.reg(1, 0, 0x1E), locid = f.reg(1, 0, 0x34);
    // The first `text` after the recognition and after `from`.
    auto after = [&](const std::string& text, size_t from) {
        std::string l = readFile(f.log("TKR_Init.log"));
        size_t w = l.find(waiting);
        return w == std::string::npos ? std::string::npos : l.find(text, std::max(w, from));
    };
    // A BIST reply after the recognition, and the controller's step after it.
    size_t bist = std::string::npos;
    ASSERT_TRUE(waitFor([&] { return (bist = after("ReadRiserBistResp: riser ", 0)) != std::string::npos; },
                        seconds(60)))
        << f.initTail();
    ASSERT_TRUE(waitFor([&] { return after("DISCOVERY -> ", bist) != std::string::npos; }, seconds(60)))
        << f.initTail();
    const std::string log = readFile(f.log("TKR_Init.log"));
    EXPECT_EQ(log.find("Enqueue TK_MLTDOWNLOAD"), std::string::npos);
    EXPECT_EQ(log.find("sendEnables: state"), std::string::npos) << f.linesWith("sendEnables");
    EXPECT_EQ(f.reg(1, 0, 0x1E), reg1e);
    EXPECT_EQ(f.reg(1, 0, 0x34), locid);
    for (int chip = 0; chip < 8; ++chip) EXPECT_EQ(f.reg(1, chip, 0x1F) & 0xF000u, 0u) << chip;
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}


// Recovery disables the switch port of an adapter with a fatal error; its
// cable pulled and plugged back, the link up leaves the port
// ERROR_DISABLED: its neighbour id is ignored and its error reporting and
// send enable stay as recovery left them.
TEST(SwitchEvents, DisabledAdapterLinkStaysDisabledAcrossALinkUp)
{
    EventRun f;
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n")) << f.initTail();
    const std::string recov = f.log("TKR_Recov.log");
    ASSERT_TRUE(waitForText(recov, "main: Device DB ready.", seconds(60)));
    const std::string r = f.sim.cmd("async csp cec=cec1 seq=51 event=4 alert=3 smaid=0x73 info=0x0A prdsig=0x00200013");
    ASSERT_EQ(r.substr(0, 2), "ok") << r;
    ASSERT_TRUE(waitForText(recov, "Disabling switch ports", seconds(60))) << readFile(recov);
    // The disabled port among cec1's adapters' ports.
    int cage = 0, chip = 0, port = 0;
    ASSERT_TRUE(waitFor([&] {
        for (int a = 0; a < 8; ++a) {
            cage = a % 2 ? 3 : 1, chip = 4 + a / 2, port = a % 2;
            if (f.linkStatus(cage, chip, port) == 13) return true;
        }
        return false;
    }, seconds(60)));
    const std::string at = "1/" + std::to_string(cage) + "/" + std::to_string(chip) + "/" + std::to_string(port);
    const std::string where = "f1-" + std::to_string(cage) + " chip " + std::to_string(chip) + " port " +
                              std::to_string(port);
    std::map<unsigned, uint32_t> before;
    for (unsigned addr : {0x1Fu, 0x23u, 0x24u, 0x27u}) before[addr] = f.reg(cage, chip, addr);
    ASSERT_EQ(f.sim.cmd("cable pull " + at).substr(0, 7), "ok cec1");
    ASSERT_TRUE(f.initHas("ignoring NO_SIGNAL asynch for s-sma Link " + where + "\n")) << f.initTail();
    ASSERT_EQ(f.sim.cmd("cable plug " + at).substr(0, 7), "ok cec1");
    EXPECT_TRUE(f.initHas("SYSEVENT: " + where + " newly timed\n")) << f.initTail();
    EXPECT_TRUE(f.initHas("SwitchEvent::checkNbrRcvd: ignoring LINK_UP in ERROR_DISABLED state\n", seconds(30)))
        << f.initTail();
    EXPECT_EQ(f.linkStatus(cage, chip, port), 13);
    for (const auto& [addr, value] : before) EXPECT_EQ(f.reg(cage, chip, addr), value) << "register " << addr;
    EXPECT_EQ(readFile(f.log("TKR_Init.log")).find("enqueue TK_SWITCHLINKUP for f1-" + std::to_string(cage) + ", chip " +
                                                    std::to_string(chip) + " port " + std::to_string(port)),
              std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
