// A started CEC against the simulator: from its service processor's
// announcement through system and link information to its adapters'
// switch links and a granted download window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// palsim with the started CECs and a master daemon, under a private root;
// `fault` (a control line) is set before the daemon starts.
class CecRun {
public:
    explicit CecRun(const std::string& fault = "", const std::string& kavu = "")
    {
        const int port = freePort();
        if (!kavu.empty()) writeFile(root.at("/opt/lumo/data/kavuconfig.def"), kavu);
        // The two-board fabric with both CECs started.
        writeFile(root.at("/tmp/fabric.fab"),
                  startedCecsFabric(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab"));
        writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 2\n");
        mkdir(root.at("/tmp/work").c_str(), 0755);
        const std::string ready = root.at("/tmp/palsim.ready");
        sim = std::make_unique<Process>(
            binDir() + "/palsim",
            std::vector<std::string>{"--fabric", root.at("/tmp/fabric.fab"), "--port", std::to_string(port),
                                     "--ready-file", ready},
            std::map<std::string, std::string>{}, "", root.at("/tmp"));
        simReady = waitForText(ready, "palsim ready");
        if (!simReady) return;
        const std::string r = readFile(ready);
        const int control = std::stoi(r.substr(r.find("control=") + 8));
        if (!fault.empty()) faultSet = controlLine(control, fault).compare(0, 2, "ok") == 0;
        tkrd = std::make_unique<Process>(
            binDir() + "/tkrd", std::vector<std::string>{},
            std::map<std::string, std::string>{
                {"LUMO_ROOT", root.dir()}, {"PALUND_PORT", std::to_string(port)}, {"TZ", "UTC"}},
            root.at("/tmp/work"), root.dir());
    }
    bool has(const std::string& text) { return waitForText(log(), text, seconds(120)); }
    std::string log() const { return root.at("/var/lumo/log/TKR_Init.log"); }
    int stop()
    {
        tkrd->signal(SIGINT);
        return tkrd->wait(seconds(90));
    }

    TempRoot root;
    std::unique_ptr<Process> sim, tkrd;
    bool simReady = false, faultSet = false;
};

TEST(CecPath, StartedCecGetsItsLinksAndAWindow)
{
    CecRun f;
    ASSERT_TRUE(f.simReady) << f.sim->err();
    ASSERT_TRUE(f.has("CSPInit::GetCspSysInfoResp: f101-1 state_info 0xe0\n")) << readFile(f.log()).substr(0, 3000);
    EXPECT_TRUE(f.has("CSPInit::GetCspSysInfoResp: CEC state change SMAS_CONFIGD -> IPL_READY\n"));
    EXPECT_TRUE(f.has("CSPInit::GetCspSysInfoResp: Enqueue TK_CHKCSPERR for f101-1\n"));
    // Adapters 0-3 and 4-7 as the model reports them, each with its
    // switch port and partner.
    EXPECT_TRUE(
        f.has("CSPInit::GetSMALinkInfoResp: present, functional masks for frame 101 cage 1: 33cc0000 33cc0000\n"));
    EXPECT_TRUE(f.has("GetSmaLinkInfo packet data for f101-1 0:\n"));
    EXPECT_TRUE(f.has("  P0 nbr loc: fr 1 cage 1 chip 4 port 0\n  P1 nbr loc: fr 101 cage 1 chip 1 port 1\n"));
    EXPECT_TRUE(f.has("Turn on node port error enables for sma 0 neighbor f1-1 4 0\n"));
    // The window is asked for with one use and granted.
    EXPECT_TRUE(f.has("CSPInit::GetSMALinkInfoResp: bump window use count for f101-1, count is 1\n"));
    EXPECT_TRUE(f.has("CSPInit::GetSMALinkInfoResp: send CspBeginDownload for f101-1 with timeout 1800 seconds\n"));
    EXPECT_TRUE(f.has("CecStates::windowResponse: f101-1  state on exit Post-IPL Download Window Open - pid "));
    EXPECT_TRUE(f.has("CSPInit::GetSMALinkInfoResp: bump window use count for f101-2, count is 1\n"));
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// A refused window puts the CEC back to IPL ready with no user, and the
// refusal is reported.
TEST(CecPath, RefusedWindow)
{
    CecRun f("fault csp:1/7/51 status status=5");
    ASSERT_TRUE(f.simReady) << f.sim->err();
    ASSERT_TRUE(f.faultSet);
    ASSERT_TRUE(f.has("CSPInit::GetSMALinkInfoResp: bump window use count for f101-1, count is 1\n"))
        << readFile(f.log()).substr(0, 3000);
    EXPECT_TRUE(f.has("CecStates::windowResponse: f101-1  state on exit IPL Ready - pid "));
    EXPECT_TRUE(f.has("SMAEvent::CSPpktError: CSP remote ERROR for frame 101 cage 1 (status 05)\n"));
    EXPECT_EQ(readFile(f.log()).find("Post-IPL Download Window Open"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

// A begin-download request that is never answered times out: the window
// was not granted, so the CEC is back to IPL ready with no user.
TEST(CecPath, WindowRequestTimesOut)
{
    CecRun f("fault csp:1/7/51 drop", "KAVU_APP_TIMEOUT=2\n");
    ASSERT_TRUE(f.simReady) << f.sim->err();
    ASSERT_TRUE(f.faultSet);
    ASSERT_TRUE(f.has("CSPInit::GetSMALinkInfoResp: bump window use count for f101-1, count is 1\n"))
        << readFile(f.log()).substr(0, 3000);
    EXPECT_TRUE(f.has("CSP_BEGINDOWNLOAD local reply received (corr 0 0)."));
    EXPECT_TRUE(f.has("CecStates::windowResponse: f101-1  state on exit IPL Ready - pid "));
    EXPECT_EQ(readFile(f.log()).find("Post-IPL Download Window Open"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
