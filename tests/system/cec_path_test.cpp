// A started CEC against the simulator: from its service processor's
// announcement through system and link information to its adapters'
// switch links and a granted download window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

// The two-board fabric with both CECs started (adapters ready, table
// access, past the download window).
std::string startedCecs()
{
    std::istringstream in(readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb2.fab"));
    std::string out, line;
    while (std::getline(in, line)) out += line + (line.rfind("cec ", 0) == 0 ? " sysinfo=224\n" : "\n");
    return out;
}

TEST(CecPath, StartedCecGetsItsLinksAndAWindow)
{
    TempRoot root;
    const int port = freePort();
    writeFile(root.at("/tmp/fabric.fab"), startedCecs());
    writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 2\n");
    mkdir(root.at("/tmp/work").c_str(), 0755);
    const std::string ready = root.at("/tmp/palsim.ready");
    Process sim(binDir() + "/palsim",
                {"--fabric", root.at("/tmp/fabric.fab"), "--port", std::to_string(port), "--ready-file", ready}, {},
                "", root.at("/tmp"));
    ASSERT_TRUE(waitForText(ready, "palsim ready")) << sim.err();
    Process tkrd(binDir() + "/tkrd", {},
                 {{"LUMO_ROOT", root.dir()}, {"PALUND_PORT", std::to_string(port)}, {"TZ", "UTC"}},
                 root.at("/tmp/work"), root.dir());
    const std::string log = root.at("/var/lumo/log/TKR_Init.log");
    auto has = [&](const std::string& text) { return waitForText(log, text, seconds(120)); };

    ASSERT_TRUE(has("CSPInit::GetCspSysInfoResp: f101-1 state_info 0xe0\n")) << readFile(log).substr(0, 3000);
    EXPECT_TRUE(has("CSPInit::GetCspSysInfoResp: CEC state change SMAS_CONFIGD -> IPL_READY\n"));
    EXPECT_TRUE(has("CSPInit::GetCspSysInfoResp: Enqueue TK_CHKCSPERR for f101-1\n"));
    // Adapters 0-3 and 4-7 as the model reports them, each with its
    // switch port and partner.
    EXPECT_TRUE(has("CSPInit::GetSMALinkInfoResp: present, functional masks for frame 101 cage 1: 33cc0000 33cc0000\n"));
    EXPECT_TRUE(has("GetSmaLinkInfo packet data for f101-1 0:\n"));
    EXPECT_TRUE(has("  P0 nbr loc: fr 1 cage 1 chip 4 port 0\n  P1 nbr loc: fr 101 cage 1 chip 1 port 1\n"));
    EXPECT_TRUE(has("Turn on node port error enables for sma 0 neighbor f1-1 4 0\n"));
    // The window is asked for with one use and granted.
    EXPECT_TRUE(has("CSPInit::GetSMALinkInfoResp: bump window use count for f101-1, count is 1\n"));
    EXPECT_TRUE(has("CSPInit::GetSMALinkInfoResp: send CspBeginDownload for f101-1 with timeout 1800 seconds\n"));
    EXPECT_TRUE(has("CecStates::windowResponse: f101-1  state on exit Post-IPL Download Window Open - pid "));
    EXPECT_TRUE(has("CSPInit::GetSMALinkInfoResp: bump window use count for f101-2, count is 1\n"));
    tkrd.signal(SIGINT);
    EXPECT_EQ(tkrd.wait(seconds(60)), 0) << tkrd.err();
}

}  // namespace
