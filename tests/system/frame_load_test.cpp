// One FRU load with the engine's real waits against the palsim program; a
// FRU whose bits clear at once keeps it to some seconds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "Dcf.h"
#include "FrameImages.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "LumoPath.h"
#include "TestSupport.h"
#include "test/SimClient.h"

namespace {

using namespace lumotest;

TEST(FrameLoad, SingleFepromLoadWithRealWaitsSlow)
{
    TempRoot root;
    mkdir(root.at("/var/lumo/correctiveservice").c_str(), 0755);
    mkdir(lumo::path(Dcf::DCF_DIR_PATH).c_str(), 0755);
    writeFile(lumo::path(Dcf::DCF_DIR_PATH + "dcf.2533"),
              "# 2533 20261226\n" + frameimg::dcfRecord(0x43, "dcas.img", 0x1234, 1));
    frameimg::Bytes img = frameimg::packetImage(0x1234, 1, 1000);
    writeFile(lumo::path(Dcf::DCF_DIR_PATH + "dcas.img"), std::string(img.begin(), img.end()));
    writeFile(root.at("/tmp/frame.fab"),
              "frame num=1\nbpa vport=0x101 frame=1\nbpa vport=0x102 frame=1\n"
              "frameside vport=0x101 side=A cages=1\nframeside vport=0x102 side=B cages=1\n"
              "framefru frame=1 cage=1 id=0x91 type=0x43 level=0x100 port=0x13 feprom=single delay=0\n");
    std::string ready = root.at("/tmp/palsim.ready");
    Process sim(binDir() + "/palsim", {"--fabric", root.at("/tmp/frame.fab"), "--port", "0", "--ready-file", ready},
                {}, "", root.at("/tmp"));
    ASSERT_TRUE(waitForText(ready, "palsim ready")) << sim.err();
    std::string line = readFile(ready);
    int port = std::stoi(line.substr(line.find("port=") + 5));
    int control = std::stoi(line.substr(line.find("control=") + 8));

    HwServrComm hs(port, 10000);
    Dcf dcf(0x2533);
    Fru fru(1, 0x91, 0x101, 0x102, &hs);   // the real clock
    ASSERT_EQ(fru.retriveUcodeLevel(), 0);
    fru.mismatch();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fru.downloadUcode(dcf.getDcfFru(0x43), 0), 0);
    auto took = std::chrono::steady_clock::now() - start;
    // Every bit operation settles for a second, and a sector waits 1.5 s
    // before its SDES is read: the waits were real.
    EXPECT_GE(took, std::chrono::seconds(8));
    EXPECT_LT(took, std::chrono::seconds(60));
    simtest::ControlClient cc(control);
    EXPECT_EQ(cc.cmd("frame query frame=1 cage=1 id=0x91"), "ok level=0x1234 other=0x100 rombad=0");
}

}  // namespace
