// The master daemon brings the node board of a one-board fabric up against
// the simulator: from its discovery to "Switch board INITIALIZED", with
// system event 4031, the link checks in the Init trace log and the enables
// in the simulated chips.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;

TEST(SwitchBringup, NodeBoardGoesFromDiscoveryToInitialized)
{
    // Declared first, so it is destroyed last, after both processes that work under its directory.
    TempRoot root;
    // The simulator listens on this port and the daemon gets the same number through PALUND_PORT.
    const int port = freePort();
    const std::string ready = root.at("/tmp/palsim.ready");
    // Must exist before tkrd starts: without an intended topology the discovered one is not
    // recognised and the boards get no enables.
    writeFile(root.at("/opt/lumo/data/tkrSwConfig"), "1 1 1\n");
    Process sim(binDir() + "/palsim",
                {"--fabric", std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/nsb1.fab", "--port", std::to_string(port),
                 "--ready-file", ready},
                {}, "", root.at("/tmp"));
    // The control port is parsed from this file, so the test stops here if the simulator never
    // reports ready.
    ASSERT_TRUE(waitForText(ready, "palsim ready"));
    const std::string r = readFile(ready);
    // Skips the 8 characters of "control="; stoi then stops at the first non-digit.
    const int control = std::stoi(r.substr(r.find("control=") + 8));
    Process tkrd(binDir() + "/tkrd", {},
                 {{"LUMO_ROOT", root.dir()}, {"PALUND_PORT", std::to_string(port)}, {"TZ", "UTC"}}, root.at("/tmp"),
                 root.dir());

    const std::string initLog = root.at("/var/lumo/log/TKR_Init.log");
    // This wait also guards the checks below, which read the logs once without polling: their
    // lines must be written by the time the board is INITIALIZED.
    ASSERT_TRUE(waitForText(initLog, "Switch board INITIALIZED - deleting SwitchInit object for network 0 plane 0 f1-1\n",
                            std::chrono::seconds(90)))
        << readFile(initLog).substr(0, 4000);
    const std::string init = readFile(initLog);
    EXPECT_NE(init.find("TKR_Init: TK_NEWSSP async msg received"), std::string::npos);
    EXPECT_NE(init.find("SwitchPowerStatusResp: Switch Power status for f1-1 (por progress 80 status 91 "
                        "current_interface_level 2)\n"),
              std::string::npos);
    EXPECT_NE(init.find("RiserQueryResp: Riser bytes: 03 03 03 80 03 03 03 80 03 03 03 80 03 03 03 80\n"),
              std::string::npos);
    EXPECT_NE(init.find("   checkRcvrStates: f1-1 chip 4 port 0 link status: operational\n"), std::string::npos);
    EXPECT_NE(init.find("SwitchInit::sendReadConnx: Reading connection info for f1-1\n"), std::string::npos);
    EXPECT_NE(init.find("Switch::checkNbrRcvd: bring f101-1 SMA 0 into network\n"), std::string::npos);
    // Proves absence only up to the moment the log was read.
    EXPECT_EQ(init.find("Switch board ERROR"), std::string::npos);
    EXPECT_NE(readFile(root.at("/var/lumo/log/notary.log")).find("QjSystemEventLog 4031 SwtInitBeg 1 1"),
              std::string::npos);

    // what the chips were given: configuration, error reporting, send enables
    // (node ports of chips 4-7 stay closed until their adapters come up)
    const std::map<std::string, std::vector<std::string>> want = {
        {"0", {"0x1e=0x80ff0a0a", "0x20=0x000f0002", "0x44=0x8000001d", "0x28=0xffffffff", "0x29=0xfeffbc00",
               "0x25=0xffffffff", "0x26=0x00ff00ff", "0x23=0x00ff00ff", "0x24=0xff000fff", "0x27=0xff00ffff",
               "0x1f=0xffffff00", "0x40=0x00000000"}},
        {"4", {"0x1e=0x80ff0a0a", "0x29=0xfeffbc00", "0x24=0xff00cfff", "0x1f=0xffff0f00"}},
    };
    // In 0x1f the send enable of port p is 0x8000 >> p, so ports 0-3 make up 0xf000: set in chip
    // 0's 0xffffff00, clear in chip 4's 0xffff0f00.
    for (const auto& [chip, regs] : want) {
        std::string shown;
        // Polls until the reply lists 0x1f at all, whatever its value. The last reply stays in
        // shown, so every register of the chip is compared against one snapshot.
        ASSERT_TRUE(waitFor([&] {
            shown = controlLine(control, "query chip frame=1 cage=1 chip=" + chip);
            return shown.find("0x1f=") != std::string::npos;
        }));
        for (const auto& reg : regs) EXPECT_NE(shown.find(reg), std::string::npos) << chip << ": " << reg << " in " << shown;
    }
    tkrd.signal(SIGINT);
    // Zero or any positive result passes, provided the daemon ends within 60 seconds of the
    // SIGINT.
    EXPECT_GE(tkrd.wait(std::chrono::seconds(60)), 0);
}
