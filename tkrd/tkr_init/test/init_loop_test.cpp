// The INIT loop in-process: the first message, NiceMessage, the per-message
// trace, the thread check and the exit, on the real INIT queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LogFile.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace {

using lumotest::TempRoot;

MSG* message(unsigned type, unsigned frame, unsigned cage, uint32_t ip = 0)
{
    MSG* m = type >= 128 ? new Tkr_MSG() : new MSG();
    m->hw.msgtype = uint8_t(type);
    m->hw.loc.frame = frame;
    m->hw.loc.uid = cage;
    m->hw.ip = ip;
    return m;
}

TEST(InitLoop, TakesTheFirstAsyncFirstAnswersTheThreadCheckAndEndsOnExit)
{
    TempRoot root;
    TKR_Glob::myip = 0x0A000001;
    for (int q : {INIT_MSGQ, EXT_MSGQ}) MSGtbl::msgtbl[q].EmptyMSGQ();
    MSGQ& init = MSGtbl::msgtbl[INIT_MSGQ];
    // A reply queued before any async waits for one.
    init.PutMsg(message(DCA_SWJTAGREAD, 3, 1, TKR_Glob::myip));
    // Another console's reply for hardware nobody knows is discarded; for
    // a known board it is taken.
    init.PutMsg(message(DCA_SWJTAGREAD, 9, 9, 0x0A000002));
    DeviceDB::clearAll();
    devDB.createDeviceAndLinkEntries(4, 2, 0);
    init.PutMsg(message(DCA_SWJTAGREAD, 4, 2, 0x0A000002));
    MSG* check = message(TK_CHECKTHREADS, 0, 0);
    check->clientfd = 42;
    init.PutMsg(check);
    // Frame 0 and frames above 4000 are refused, the exit never.
    init.PutMsg(message(AD_SWITCHLINKUP, 0, 1));
    init.PutMsg(message(AD_SWITCHLINKUP, 4001, 1));
    // The operator's error reset carries no location and is still taken.
    init.PutMsg(message(TK_RESETSWITCHERRORS, 0, 0));
    init.PutMsg(message(TK_TKREXIT, 0, 0));

    std::string trace;
    initTraceCapture = &trace;
    TKR_Init controller;
    int rc = -1;
    std::thread t([&] { rc = controller.main(); });
    t.join();
    initTraceCapture = nullptr;
    EXPECT_EQ(rc, 0);

    MSG* answer = nullptr;
    timeval none = {0, 0};
    ASSERT_EQ(MSGtbl::msgtbl[EXT_MSGQ].GetMsg(answer, &none), 0);
    EXPECT_EQ(answer->hw.msgtype, TK_CHECKTHREADS);
    EXPECT_EQ(answer->returncode, 0);
    EXPECT_EQ(answer->clientfd, 42);
    delete answer;

    // The loop's own lines, in the order the messages were taken.
    const char* const order[] = {
        "ERROR: no topology specified! Set intended topology via the QMV GUI or planeset command!!\n",
        "\nTKR_Init::main: Verification mode=0 IplDelay=3 minutes\nTopology selection: 0 planes No topology\n",
        "TKR_Init: TK_CHECKTHREADS async msg received (corr 0 0). Seq 0. Msg rc 0x0 for f0-0\n",
        "TKR_Init got common for TK_CHECKTHREADS\n",
        "TKR_Init: DCA_SWJTAGREAD local reply received",
        "Error: DCA_SWJTAGREAD msg for f3-1 has no SwitchInit entry\n",
        "NiceMessage: f9-9 exists? 0\n",
        "\nTKR_Init: discarding DCA_SWJTAGREAD request for f9-9 (my ip? 0)\n",
        "NiceMessage: f4-2 exists? 1\n",
        "TKR_Init: DCA_SWJTAGREAD broadcast reply received",
        "\nTKR_Init: ignoring AD_SWITCHLINKUP request with frame id 0\n",
        "\nTKR_Init: ignoring AD_SWITCHLINKUP request with frame id 4001\n",
        "TKR_Init: TK_RESETSWITCHERRORS async msg received",
        "TKR_Init: TK_TKREXIT async msg received",
    };
    size_t at = 0;
    for (const char* line : order) {
        size_t p = trace.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing after " << at << ": " << line << "\n" << trace;
        at = p + 1;
    }
    EXPECT_FALSE(init.MsgReady());
    EXPECT_TRUE(haveVPDfiles);
    DeviceDB::clearAll();
}

TEST(InitLoop, GoesOnWithoutTheVpdStore)
{
    TempRoot root;
    // No data directory: the VPD store's tables cannot be made.
    std::filesystem::remove_all(root.at("/opt/lumo/data"));
    MSGtbl::msgtbl[INIT_MSGQ].EmptyMSGQ();
    MSGtbl::msgtbl[INIT_MSGQ].PutMsg(message(TK_TKREXIT, 0, 0));
    std::string trace;
    initTraceCapture = &trace;
    TKR_Init controller;
    int rc = controller.main();
    initTraceCapture = nullptr;
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(haveVPDfiles);
    EXPECT_NE(trace.find("TKR_Init::main:Begin Log error for FAIL_OPEN_VPD_FILES\nTKR_Init::main:Finish Log error "
                         "for FAIL_OPEN_VPD_FILES\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(lumotest::readFile(root.at("/var/lumo/log/notary.log")).find("Failed to open VPD files"),
              std::string::npos);
    haveVPDfiles = true;
}

// The log reaches its file while the loop waits and nothing else comes:
// what the last message led to, and what another thread traced meanwhile.
// The log opens before main, so the test runs in a child of its own root.
TEST(InitLoop, RecordsReachTheFileWhileTheLoopWaits)
{
    if (std::getenv("INIT_LOOP_CHILD") == nullptr) {
        TempRoot root;
        lumotest::Process child("/proc/self/exe", {"--gtest_filter=InitLoop.RecordsReachTheFileWhileTheLoopWaits"},
                                {{"LUMO_ROOT", root.dir()}, {"INIT_LOOP_CHILD", "1"}}, "", root.dir());
        EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.out() << child.err();
        return;
    }
    MSGtbl::msgtbl[INIT_MSGQ].EmptyMSGQ();
    MSGtbl::msgtbl[EXT_MSGQ].EmptyMSGQ();
    TKR_Glob::myip = 0x0A000001;
    MSGtbl::msgtbl[INIT_MSGQ].PutMsg(message(TK_CHECKTHREADS, 0, 0));
    // Its trace is written by the loop without a flush of its own.
    MSGtbl::msgtbl[INIT_MSGQ].PutMsg(message(DCA_SWJTAGREAD, 3, 1, TKR_Glob::myip));
    TKR_Init controller;
    int rc = -1;
    std::thread t([&] { rc = controller.main(); });
    const std::string file = initLog.fileName();
    MSG* answer = nullptr;
    timeval limit = {10, 0};
    ASSERT_EQ(MSGtbl::msgtbl[EXT_MSGQ].GetMsg(answer, &limit), 0);
    delete answer;
    EXPECT_TRUE(lumotest::waitForText(file, "Error: DCA_SWJTAGREAD msg for f3-1 has no SwitchInit entry\n",
                                      std::chrono::seconds(10)))
        << lumotest::readFile(file);
    std::thread([] { traceit("InitLoop: a record of another thread\n"); }).join();
    EXPECT_TRUE(lumotest::waitForText(file, "InitLoop: a record of another thread\n", std::chrono::seconds(10)))
        << lumotest::readFile(file);
    MSGtbl::msgtbl[INIT_MSGQ].PutMsg(message(TK_TKREXIT, 0, 0));
    t.join();
    EXPECT_EQ(rc, 0);
}

}  // namespace
