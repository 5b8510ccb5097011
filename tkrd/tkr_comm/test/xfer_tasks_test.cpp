// The Input task's loop (exit message, illegal messages, the quit flag) and
// the Sys task's housekeeping (dump, script, other consoles' replies).

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <string>

#include "LumoPath.h"
#include "Sys_Task.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"
#include "XferRig.h"

namespace {

// Runs the Input and Sys task loops on threads of their own and steers them with messages put on
// their queues or with the quit flag. What they did is read from the queues, the log text and the
// dump file. The Input tests connect a peer before the loop starts; the Sys tests need none and
// end the thread with an exit message and a join. The log outlives a single step, so a check for a
// line that may already be there searches from a remembered offset.
const bool privateRoot = xferrig::runUnderPrivateRoot();

using namespace std::chrono;

// Builds a control message for queue q. The tests put it on that queue and do not touch it again,
// since the receiving loop disposes of it.
MSG* internal(unsigned char type, int q) {
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = type;
    m->hw.id = uint8_t(q);
    return m;
}

class XferTasks : public xferrig::Fixture {};

TEST_F(XferTasks, InputTaskDeletesIllegalMessagesAndEndsOnItsExitMessage) {
    ASSERT_TRUE(privateRoot);
    connect(nullptr);
    std::atomic<bool> ended{false};
    input = std::thread([&] {
        inputTask.svc();
        ended = true;
    });
    // A parked request (below 128) is never touched by the loop's check.
    MSG* parked = NewMSG(BPA_TYPEMODELSERIAL);
    // An hour of lifetime keeps expiry from handing the request back while the test runs.
    parked->life.tv_sec = time(nullptr) + 3600;
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(parked);
    // Only this run's line counts: a repeated run finds the earlier ones.
    const size_t from = xferrig::logText().size();
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(internal(TK_INTERNAL, INPUT_MSGQ));
    EXPECT_TRUE(lumotest::waitFor(
        [&] {
            return xferrig::logText().find("INPUT_TASK: received illegal MSG, will delete it",
                                           from) != std::string::npos;
        },
        milliseconds(4000)));
    // Timed from just before the exit message: the loop has to notice it within two seconds,
    // although the wait below would allow three.
    auto start = steady_clock::now();
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(internal(TK_TKREXIT, INPUT_MSGQ));
    EXPECT_TRUE(lumotest::waitFor([&] { return ended.load(); }, milliseconds(3000)));
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
    input.join();
    // Taken after the join, when the loop no longer uses the queue. One message left means that
    // both internal messages were removed and the parked request was passed over.
    std::vector<MSG*> left = takeAll(INPUT_MSGQ);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], parked);
    delete parked;
    EXPECT_NE(xferrig::logText().find("INPUT_TASK: SYS_Reactor shutdown"), std::string::npos);
}

// A parked request of INIT's and the reply packet the peer gives it.
MSG* parkedRequest(uint32_t seq, std::vector<uint8_t>& reply) {
    MSG* m = NewMSG(BPA_TYPEMODELSERIAL);
    m->hw.msgtype = BPA_TYPEMODELSERIAL;
    m->hw.seqnum = seq;
    m->hw.ip = TKR_Glob::myip;
    m->hw.id = INIT_MSGQ;
    m->hw.major = 0x20;
    m->msgstate = MSG_REQUEST;
    m->life.tv_sec = time(nullptr) + 3600;
    // The reply starts as a copy of the request's header, so its number, address and queue id
    // match the parked request.
    HW_HDR h = m->hw;
    h.start = HW_START;
    h.minor = 1;
    reply = packetBytes(h, std::vector<uint8_t>(8, 0));
    // Parked directly, as if the transmit loop had already sent it. The pointer returned lets the
    // test check that the very same message comes back.
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(m);
    return m;
}

// Replies that arrive together are read together: one read takes the first
// and the next ones wait in the transport, where a wait on the stream does
// not see them. The Input task takes them without anything more arriving,
// whether a start-up exchange left them or they came in one burst.
TEST_F(XferTasks, PacketsReadAheadAreTakenWithoutWaitingForMore) {
    connect(nullptr);
    std::vector<uint8_t> burst;
    std::vector<MSG*> parked;
    for (uint32_t seq = 0x501; seq <= 0x504; ++seq) {
        std::vector<uint8_t> reply;
        parked.push_back(parkedRequest(seq, reply));
        burst.insert(burst.end(), reply.begin(), reply.end());
    }
    peer.send(burst);
    int there = 0;
    // Waits until the whole burst lies in the socket buffer. A read before that could take the
    // first reply alone, and nothing would be left over to read ahead.
    ASSERT_TRUE(lumotest::waitFor(
        [&] {
            return ioctl(XferLib::client.get_handle(), FIONREAD, &there) == 0 &&
                   there == static_cast<int>(burst.size());
        },
        milliseconds(3000)));

    // This thread reads the first reply, as a start-up exchange would.
    XferLib reader;
    MSG* first = nullptr;
    timeval wait = {1, 0};
    ASSERT_EQ(reader.ReceiveMsg(first, &wait), 0);
    EXPECT_EQ(first, parked[0]);
    // What was read ahead belongs to the class and not to this reader, so the Input task started
    // below can go on with it.
    EXPECT_TRUE(XferLib::ReadAhead());
    EXPECT_EQ(xferrig::waitTake(INIT_MSGQ, milliseconds(100)), parked[0]);

    // The peer sends nothing more from here on. The other three replies can reach INIT only out of
    // what was read ahead.
    startInput();
    for (size_t i = 1; i < parked.size(); ++i)
        EXPECT_EQ(xferrig::waitTake(INIT_MSGQ, milliseconds(3000)), parked[i]);
    EXPECT_FALSE(XferLib::ReadAhead());
    for (MSG* m : parked) delete m;
}

TEST_F(XferTasks, QuitFlagStartsTheExitRoadOnce) {
    connect(nullptr);
    std::atomic<bool> ended{false};
    input = std::thread([&] {
        inputTask.svc();
        ended = true;
    });
    quittkrd = true;
    bool done = lumotest::waitFor([&] { return ended.load(); }, milliseconds(3000));
    // The flag is global, so it is cleared before any check can leave the test; the outcome is
    // kept in done.
    quittkrd = false;
    EXPECT_TRUE(done);
    input.join();
    std::vector<MSG*> out = takeAll(OUTPUT_MSGQ);
    // The loop passes the exit on to the transmit side, and exactly one such message may be there.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->hw.msgtype, TK_TKREXIT);
    delete out[0];
    EXPECT_NE(xferrig::logText().find("INPUT_TASK: Caught interrupt signal, will exit."),
              std::string::npos);
}

class SysTask : public xferrig::Fixture {
protected:
    void startSys() {
        sys = std::thread([this] { sysTask.svc(); });
    }
    void stopSys() {
        // Runs a second time from TearDown when the test has already stopped the thread; after the
        // join there is nothing to do.
        if (!sys.joinable()) return;
        MSGtbl::msgtbl[SYS_MSGQ].PutMsg(internal(TK_TKREXIT, SYS_MSGQ));
        sys.join();
    }
    void TearDown() override {
        // The thread has to end before the base fixture takes down what it uses, and a thread
        // destroyed while joinable ends the process.
        stopSys();
        xferrig::Fixture::TearDown();
    }
    Sys_Task sysTask;
    std::thread sys;
};

TEST_F(SysTask, DumpWritesEveryQueueTheVportTableAndTheSettings) {
    const std::string dump = lumo::path("/var/lumo/log/TKR_Comm.dump");
    // A dump left by an earlier run would satisfy the wait below at once.
    std::remove(dump.c_str());
    PktLib pkt(INIT_MSGQ);
    for (unsigned f = 1; f <= 3; ++f) buildRequest(pkt, BPA_TYPEMODELSERIAL, f, 0xFF);
    // No transmit loop runs in this test, so the three requests are still on OUTPUT_MSGQ when the
    // dump is made.
    pkt.QueueRequests(0);
    startSys();
    MSGtbl::msgtbl[SYS_MSGQ].PutMsg(internal(TK_SYS_DUMPSTATE, SYS_MSGQ));
    ASSERT_TRUE(lumotest::waitForText(dump, "TKR_Glob - IP Addr", milliseconds(4000)));
    stopSys();
    std::string text = lumotest::readFile(dump);
    EXPECT_EQ(text.rfind("MSGQ 0-> MSGQ State <-\n", 0), 0u) << text.substr(0, 80);
    size_t prev = 0;
    // Each heading has to stand after the one before it, which proves the order of the queues from
    // 0 to 8.
    for (int q = 1; q <= 8; ++q) {
        size_t at = text.find("MSGQ " + std::to_string(q) + "-> MSGQ State <-");
        ASSERT_NE(at, std::string::npos) << "queue " << q;
        EXPECT_GT(at, prev);
        prev = at;
    }
    size_t firstQueue = text.find("MSGQ 1->");
    size_t requests = 0;
    // Counts requests between the start of the dump and the heading of queue 1, which is the part
    // for queue 0. Searching from p + 1 steps past the match just counted.
    for (size_t p = text.find("BPA MSG DUMP START"); p != std::string::npos && p < firstQueue;
         p = text.find("BPA MSG DUMP START", p + 1))
        ++requests;
    EXPECT_EQ(requests, 3u) << "the three queued requests are dumped with OUTPUT_MSGQ";
    EXPECT_GT(text.find("VPORT: -> VPortTbl contents start <-"), prev);
    EXPECT_GT(text.find("TKR_Glob - IP Addr"), text.find("--> VPortTbl contents end <--"));
}

TEST_F(SysTask, OtherConsolesRepliesAreRejectedOwnOnesDispatched) {
    startSys();
    struct Row {
        const char* what;
        uint8_t major;
        bool own;
        const char* logged;
    };
    const Row rows[] = {
        {"another console's CSP reply", HS_CSP_PASS_THROUGH, false,
         "SYS_TASK: System Component rejects all broadcasts"},
        {"another console's BPA reply", HS_BPA_PASS_THROUGH, false,
         "SYS_TASK: System Component rejects all broadcasts"},
        {"own CSP reply", HS_CSP_PASS_THROUGH, true, "SYS_TASK got an unexpected incoming packet"},
    };
    for (const Row& r : rows) {
        // The first two rows expect the same line, so the second must not be satisfied by the line
        // of the first.
        size_t before = xferrig::logText().size();
        MSG* m = NewMSG(CSP_GETCECTOD);
        m->hw.major = r.major;
        // One more than the own address stands for another console.
        m->hw.ip = r.own ? TKR_Glob::myip : TKR_Glob::myip + 1;
        m->hw.id = SYS_MSGQ;
        MSGtbl::msgtbl[SYS_MSGQ].PutMsg(m);
        EXPECT_TRUE(lumotest::waitFor(
            [&] { return xferrig::logText().find(r.logged, before) != std::string::npos; },
            milliseconds(4000)))
            << r.what;
    }
    stopSys();
    EXPECT_FALSE(MSGtbl::msgtbl[SYS_MSGQ].MsgReady());
}

TEST_F(SysTask, ScriptRunsOnTheSysThread) {
    startSys();
    MSGtbl::msgtbl[SYS_MSGQ].PutMsg(internal(TK_SYS_SCRIPT, SYS_MSGQ));
    EXPECT_TRUE(xferrig::waitForLog(">>> PktTbl finished command execution <<<",
                                      milliseconds(4000)));
    std::string log = xferrig::logText();
    EXPECT_LT(log.find(">>> PktTbl starting command execution <<<"),
              log.find(">>> PktTbl finished command execution <<<"));
}

TEST_F(SysTask, AnIdleQueueIsLoggedOncePerWait) {
    // Set before the thread starts, so that its first wait is already one second long.
    sysTask.waitSeconds = 1;
    startSys();
    EXPECT_TRUE(xferrig::waitForLog("SYS_TASK: No messages in the past hour.",
                                      milliseconds(4000)));
}

}  // namespace
