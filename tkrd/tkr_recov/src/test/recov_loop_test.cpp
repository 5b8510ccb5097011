// The recovery task's message loop on its own thread: the database wait,
// the dispatch, the acknowledgements, and the end on TK_TKREXIT from
// every wait.

#include <gtest/gtest.h>

#include <future>

#include "CecStates.h"
#include "RecovRig.h"
#include "TKR_Recov.h"

namespace {

using recovrig::attention;
using recovrig::chipLoc;
using recovrig::linkOf;

// Runs TKR_Recov::main() on a thread of its own and drives it from outside. A test posts messages
// to RECOV_MSGQ and then looks for the effect in the captured log, in the register requests the
// rig has recorded, or in the queues towards routing and external clients. Both threads run side
// by side, so a test waits for a log line or a request before it relies on a result. The state the
// loop meets first is set before start(). An exit message ends the thread, posted by the test or
// else by TearDown.
class RecovLoop : public recovrig::Rig {
protected:
    void start()
    {
        // launch::async forces a real thread. Under the default policy main() could be deferred
        // until get(), and a test would wait for log lines that never come.
        done = std::async(std::launch::async, [this] { return recov.main(); });
    }
    static void put(MSG* m) { MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m); }
    static void putExit()
    {
        MSG* m = new MSG();
        m->hw.msgtype = TK_TKREXIT;
        put(m);
    }
    static Tkr_MSG* tkr(uint8_t type, const lnk_id_t& l)
    {
        Tkr_MSG* m = new Tkr_MSG();
        m->hw.msgtype = type;
        m->hw.loc = l.loc_id;
        m->port = l.port;
        return m;
    }
    // The loop ends within a few seconds and returns 0.
    void expectEnds()
    {
        // A fatal failure here leaves the function before get(), which has no time limit and would
        // hang on a stuck loop. A successful get() also empties the future, so TearDown sees
        // valid() false and posts no second exit.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        EXPECT_NE(logText().find("Received message that daemon is shutting down. TKR_Recovery Exiting Now."),
                  std::string::npos);
    }
    bool logHas(const std::string& s)
    {
        return lumotest::waitFor([&] { return logText().find(s) != std::string::npos; });
    }
    void TearDown() override
    {
        // The future is valid only if start() ran and expectEnds() has not collected the result.
        // The thread uses recov and the rig, so it has to finish before Rig::TearDown takes the
        // rig down.
        if (done.valid()) {
            putExit();
            done.wait();
        }
        Rig::TearDown();
    }

    // Declared before the future on purpose: members are destroyed in reverse order, and the
    // destructor of a future from std::async blocks until its thread is done, so recov outlives
    // the thread.
    TKR_Recov recov;
    std::future<int> done;
};

TEST_F(RecovLoop, ExitWhileWaitingForTheDatabase)
{
    DeviceDB::db_ready = false;
    start();
    ASSERT_TRUE(logHas("Waiting for Device DB to come online"));
    putExit();
    expectEnds();
}

TEST_F(RecovLoop, ErrorFileRequestsSavedBeforeTheDatabaseComeFirst)
{
    DeviceDB::db_ready = false;
    start();
    for (int i = 0; i < 2; ++i) put(tkr(TK_CHKCSPERR, linkOf(0, 0, 1)));
    // Searching again from a + 1 finds a second copy of the line, which proves that both requests
    // were saved while the database was still away.
    ASSERT_TRUE(lumotest::waitFor([&] {
        std::string t = logText();
        size_t a = t.find("Received TK_CHKCSPERR async msg, saving...");
        return a != std::string::npos && t.find("Received TK_CHKCSPERR async msg, saving...", a + 1) != std::string::npos;
    }));
    DeviceDB::db_ready = true;
    ASSERT_TRUE(logHas("Device DB ready."));
    // Serves as a marker: it is posted after the database came up, so its log line has to follow
    // those of the two saved requests.
    Tkr_MSG* chk = tkr(TK_CHECKTHREADS, lnk_id_t());
    chk->clientfd = 42;
    put(chk);
    ASSERT_TRUE(logHas("message type TK_CHECKTHREADS received"));
    const std::string t = logText();
    size_t first = t.find("message type TK_CHKCSPERR received");
    size_t second = t.find("message type TK_CHKCSPERR received", first + 1);
    ASSERT_NE(second, std::string::npos);
    // Comparing the second saved request with the marker is enough, because the first one stands
    // earlier in the log by construction.
    EXPECT_LT(second, t.find("message type TK_CHECKTHREADS received"));
    // The log line is written on receipt, so the answer may reach EXT_MSGQ a little later.
    ASSERT_TRUE(lumotest::waitFor([&] { return MSGtbl::msgtbl[EXT_MSGQ].MsgReady(); }));
    std::vector<MSG*> ext = take(EXT_MSGQ, TK_CHECKTHREADS);
    ASSERT_EQ(ext.size(), 1u);
    // The descriptor 42 set on the request has to come back in the answer, as it tells which
    // client asked.
    EXPECT_EQ(ext[0]->clientfd, 42);
    EXPECT_EQ(ext[0]->returncode, 0);
    drop(ext);
}

// The database comes ready while the wait sleeps and an attention follows
// at once (a cable pulled as soon as the fabric runs): the loop files it.
TEST_F(RecovLoop, AttentionRightAfterTheDatabaseIsReadyIsFiled)
{
    DeviceDB::db_ready = false;
    // The hook stands in for the sleep of the database wait. Setting the flag and queueing the
    // attention in one call puts both between two polls; the early return keeps later sleeps from
    // queueing a second attention.
    setRecovSleep([](unsigned) {
        if (DeviceDB::db_ready) return;
        DeviceDB::db_ready = true;
        put(attention(1, {{17, 0x20}}, 0x55, 1, 0, false));
    });
    start();
    ASSERT_TRUE(logHas("QMV ACKed Switch Chip Attention Packet with 0x0055."));
    EXPECT_NE(logText().find("Error \"Receiver Internal Error\" added to list successfully."), std::string::npos);
    EXPECT_EQ(logText().find("discarding"), std::string::npos) << logText();
    EXPECT_EQ(requestsOf(DCA_ASYNCACK).size(), 1u);
}

TEST_F(RecovLoop, AttentionIsFiledAndAcknowledgedOnce)
{
    start();
    put(attention(1, {{17, 0x20}}, 0x1234, 1, 0, false));
    ASSERT_TRUE(lumotest::waitFor([&] { return !requestsOf(DCA_ASYNCACK).empty(); }));
    EXPECT_EQ(requestsOf(DCA_ASYNCACK)[0].seq, 0x1234);
    ASSERT_TRUE(logHas("QMV ACKed Switch Chip Attention Packet with 0x1234."));
    EXPECT_NE(logText().find("Error \"Receiver Internal Error\" added to list successfully."), std::string::npos);
    // The same sequence number again: not filed, acknowledged all the same.
    put(attention(1, {{17, 0x20}}, 0x1234, 1, 0, false));
    ASSERT_TRUE(logHas("AD_SWITCHCHIPATTENTION with sequence num 0x1234 already handled. Will not process."));
    ASSERT_TRUE(lumotest::waitFor([&] { return requestsOf(DCA_ASYNCACK).size() == 2; }));
    EXPECT_EQ(recov.wa.locList.size(), 1u);
    // A switch not cleared for errors: its error registers are reset instead.
    SS.setErrorHandling(chipLoc(0, 2), false);
    // Forgets the two acknowledgements above, so that the count below starts from zero.
    clearRequests();
    // Handling was switched off through chip 0 while this attention comes from chip 3, so the
    // setting has to hold for the whole board and not just the chip it was given for.
    put(attention(3, {{30, 0x80}}, 7, 2, 0, false));
    ASSERT_TRUE(logHas("Switch is not cleared for processing errors. Will not process."));
    ASSERT_TRUE(lumotest::waitFor([&] { return requestsOf(DCA_ASYNCACK).size() == 1; }));
    std::vector<recovrig::Req> w = requestsOf(DCA_SWJTAGWRITE);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].regs.size(), 1u);
    EXPECT_EQ(w[0].regs[0].addr, 0x42u);
}

TEST_F(RecovLoop, ExitDuringAReplyWaitEndsTheTask)
{
    // No read is answered, and the 20 s reply wait is longer than the 10 s expectEnds() allows.
    // The task can therefore pass only by noticing the exit message, not by running into its
    // timeout.
    dropReplies = 1000;
    RecovSettings::replyWaitSeconds = 20;
    start();
    put(attention(1, {{12, 0x20}}, 1, 1, 0, false));
    // The exit is posted once a read is on its way; sooner, the loop could take it in its ordinary
    // wait and the reply wait would go untested.
    ASSERT_TRUE(lumotest::waitFor([&] { return !requestsOf(DCA_SWJTAGREAD).empty(); }));
    putExit();
    expectEnds();
}

// The stale purge runs every 10 s, whatever brings the loop round: here
// messages, on seconds not divisible by 10.
TEST_F(RecovLoop, StalePurgeEveryTenSeconds)
{
    auto count = [&](const std::string& s) {
        const std::string t = logText();
        size_t n = 0;
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
        return n;
    };
    const std::string purge = "Check for Stale Errors:", seen = "message type TK_RESETCREDITCOUNT received";
    // Ends in 3, and steps of 5 s give seconds ending in 8 and 3, so a purge tied to seconds
    // divisible by 10 would never run here.
    clockSec = 1700000003;
    start();
    // The first purge comes at the start. It has to be over before the clock moves, since the 10 s
    // are counted from it.
    ASSERT_TRUE(lumotest::waitFor([&] { return count(purge) == 1; }));
    for (size_t i = 1; i <= 4; ++i) {
        clockSec += 5;
        put(tkr(TK_RESETCREDITCOUNT, linkOf(0, 0)));
        ASSERT_TRUE(lumotest::waitFor([&] { return count(seen) == i; }));
        // Integer division gives one more purge for every second message: after 5, 10, 15 and 20 s
        // the totals are 1, 2, 2 and 3.
        ASSERT_TRUE(lumotest::waitFor([&] { return count(purge) == 1 + i / 2; })) << i;
        EXPECT_EQ(count(purge), 1 + i / 2);
    }
}

// The daemon stops while a flooded board's restore waits for its reply:
// the task ends.
TEST_F(RecovLoop, ExitDuringARestoreEndsTheTask)
{
    Link d;
    d.frame = 1;
    d.cage = 1;
    d.linksDisabled = true;
    d.linkFloodTimeInterval = uint32_t(clockSec.load());
    Link::SavedChip c;
    c.id = linkOf(0, 0);
    // These are the seven registers 0x23 to 0x29, saved with all bits on; the restore has to write
    // them back to the chip.
    for (uint32_t a = 0x23; a <= 0x29; ++a) c.regs.emplace_back(a, 0xFFFFFFFFu);
    c.status.assign(16, INITIALIZED);
    d.savedChips.push_back(c);
    // The link list, the disabled list and the count describe the same board and are filled to
    // agree. This happens before start(), while no other thread uses the work area.
    recov.wa.linkList.push_back(d);
    recov.wa.disabledLinks.push_back(d);
    recov.wa.setDisabledCount(1);
    dropReplies = 1000;
    RecovSettings::replyWaitSeconds = 20;
    start();
    ASSERT_TRUE(lumotest::waitFor([&] { return !requestsOf(DCA_SWJTAGWRITE).empty(); }));
    putExit();
    expectEnds();
}

TEST_F(RecovLoop, LinkUpReachesRoutingOnceUntilTheSwitchPowersOff)
{
    start();
    put(tkr(TK_SWITCHLINKUP, linkOf(1, 2)));
    ASSERT_TRUE(lumotest::waitFor([&] { return MSGtbl::msgtbl[ROUTE_MSGQ].MsgReady(); }));
    // MsgReady() turns true at the first of the two messages, so the log line is awaited as well
    // before they are counted.
    ASSERT_TRUE(logHas("is reenabled."));
    std::vector<MSG*> ups = take(ROUTE_MSGQ, TK_SWITCHLINKUP);
    EXPECT_EQ(ups.size(), 2u);
    drop(ups);
    put(tkr(TK_SWITCHLINKUP, linkOf(1, 2)));
    ASSERT_TRUE(logHas("Link up already observed."));
    SwitchPowerOff_MSG* off = new SwitchPowerOff_MSG();
    off->hw.msgtype = TK_SWITCHPOWEROFF;
    // The power-off names chip 0, yet the link forgotten is on chip 1: the erase covers the board.
    off->hw.loc = chipLoc(0);
    put(off);
    ASSERT_TRUE(logHas("Erasing link at nwk 1 plane 0 type 0 frame 1 cage 1 chip 1 port 2."));
    put(tkr(TK_SWITCHLINKUP, linkOf(1, 2)));
    ASSERT_TRUE(lumotest::waitFor([&] {
        std::vector<MSG*> v = take(ROUTE_MSGQ, TK_SWITCHLINKUP);
        bool got = v.size() == 2;
        drop(v);
        return got;
    }));
}

TEST_F(RecovLoop, BadReturnCodeAndUnknownTypesAreOnlyLogged)
{
    start();
    SwChipAttn_MSG* a = attention(1, {{17, 0x20}}, 9, 1, 0, false);
    a->returncode = 3;
    put(a);
    ASSERT_TRUE(logHas("Problem with the async packet from TKR_Comm. Return code of 3."));
    Tkr_MSG* other = tkr(TK_SMALINKDOWN, linkOf(4, 0));
    put(other);
    ASSERT_TRUE(logHas("Unrecognized message type of TK_SMALINKDOWN"));
    // Messages are handled in order, so once the second is logged the first is finished and a
    // missing acknowledgement is final.
    EXPECT_TRUE(requestsOf(DCA_ASYNCACK).empty());
    // A loop that had stopped at either bad message could not log this exit.
    putExit();
    expectEnds();
}

// An adapter attention is filed only when its CEC is IPL_READY; either way
// the master acknowledges it.
TEST_F(RecovLoop, AdapterAttentionIsFiledOnlyForAnIplReadyCec)
{
    const loc_id_t a0 = lumotest::testLoc(2, 9, 0, SMA);
    devDB.createSMAEntries(a0);
    // The CEC has to be known before its state can be changed. SMAS_CONFIGD is the state the log
    // line below prints as 2.
    CS.addCec(a0);
    CS.changeCecState(a0, CecStates::SMAS_CONFIGD);
    start();
    auto attn = [&](uint16_t seq) {
        CSP_ASYNC_MSG* a = new CSP_ASYNC_MSG();
        a->hw.msgtype = AC_SMATKRERROR;
        a->hw.loc = a0;
        // Wire order: the queue's taker decodes it.
        wire::put16be(a->attn.seqnum, seq);
        a->attn.alert = 2;
        a->attn.cspinfo = 0x0F;
        wire::put32be(a->attn.smaid, 0x72);
        wire::put32be(a->attn.prdsig, 0x0020002F);
        put(a);
    };
    attn(0x0042);
    ASSERT_TRUE(logHas("QMV ACKed CSP async message with 0x0042."));
    EXPECT_NE(logText().find("Adapter is not IPL_READY state but instead is 2. Will not process error."), std::string::npos);
    EXPECT_TRUE(recov.wa.locList.empty());
    CS.changeCecState(a0, CecStates::IPL_READY);
    attn(0x0043);
    ASSERT_TRUE(logHas("QMV ACKed CSP async message with 0x0043."));
    EXPECT_NE(logText().find("main: rc = 0."), std::string::npos);
    // One per attention, so the one that was not filed is acknowledged too.
    EXPECT_EQ(requestsOf(CSP_CLEARNOTE).size(), 2u);
}

}  // namespace
