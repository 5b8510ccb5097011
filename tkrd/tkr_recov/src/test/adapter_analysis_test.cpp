// Adapter errors from attention to action: the lookup by signature, alert
// and info byte, the recoverable, checkstop and microprocessor-fatal paths
// with their SCOM writes, database statuses, route manager messages and
// events, and the wait for the route manager's copy.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "AdapterError.h"
#include "FloodWorkArea.h"
#include "RecovRig.h"
#include "TKR_Recov.h"

namespace {

using namespace recovrig;

// Both adapters sit in frame 2, cage 9, so they count as one CEC. kA0 is the one that reports and
// is cabled to the switch board; kA1 has no cable here and shows whether an action spreads to the
// rest of the CEC.
const loc_id_t kA0 = lumotest::testLoc(2, 9, 0, SMA);
const loc_id_t kA1 = lumotest::testLoc(2, 9, 1, SMA);

// Only SMA_TKR_ERROR travels as AC_SMATKRERROR; every other alert, the CEC ones included, goes out
// as AC_SMACSPERROR, so the lookup has to tell them apart by the alert byte. The caller owns the
// message. With the default smaid of 0x72 the SCOM writes land on kA0.
CSP_ASYNC_MSG* adapterAttn(uint8_t alert, uint32_t sig, uint8_t info, uint32_t smaid = 0x72, uint16_t seq = 7)
{
    CSP_ASYNC_MSG* m = new CSP_ASYNC_MSG();
    m->hw.msgtype = alert == SMA_TKR_ERROR ? AC_SMATKRERROR : AC_SMACSPERROR;
    m->hw.loc = lumotest::testLoc(2, 9, 0, SMA);
    CSP_ATTN& a = m->attn;
    // Sequence number, adapter id and signature are copied in host byte order, without the
    // big-endian conversion that the error files need.
    std::memcpy(a.seqnum, &seq, 2);
    a.event = 4;
    a.alert = alert;
    a.cspinfo = info;
    std::memcpy(a.smaid, &smaid, 4);
    std::memcpy(a.prdsig, &sig, 4);
    return m;
}

class AdapterAnalysis : public Rig {
protected:
    void SetUp() override
    {
        // The base setup comes first because it clears the device database; entries made before it
        // would be lost.
        Rig::SetUp();
        for (const loc_id_t& a : {kA0, kA1}) {
            devDB.createSMAEntries(a);
            devDB.setStatus(a, INITIALIZED);
            devDB.setStatus(a, 0, INITIALIZED);
            devDB.setStatus(a, 1, INITIALIZED);
        }
        // Link 0 of kA0 is cabled to port 0 of switch chip 4 and link 1 to port 0 of chip 5. Tests
        // that expect a switch port to be disabled along with the adapter look at the chip 4 end.
        devDB.linkNeighbors(chipLoc(4), 0, kA0, 0);
        devDB.linkNeighbors(chipLoc(5), 0, kA0, 1);
        devDB.setStatus(chipLoc(4), 0, INITIALIZED);
        devDB.setStatus(chipLoc(5), 0, INITIALIZED);
        // The notary log that events() counts in lies in this directory of the temporary root.
        mkdir(root.at("/var/lumo/log").c_str(), 0755);
    }
    void TearDown() override
    {
        // deferredAsyncs is global and owns its messages, and the base teardown does not touch it.
        // Left alone, they would show up in the counts of the next test.
        for (MSG* m : deferredAsyncs) delete m;
        deferredAsyncs.clear();
        Rig::TearDown();
    }
    // Builds the record and files it as the loop does; the build's result.
    int file(CSP_ASYNC_MSG* m, AdapterError& e, int* filed = nullptr)
    {
        unsigned char ev = 0;
        int rc = e.createAdaptError(m, ev, false, timeval{clockSec.load(), 0}, false);
        // The attention is freed before the record is filed, so filing has to work from what the
        // record took over during the build.
        delete m;
        // A negative build result means there is nothing to file. filed then keeps the caller's
        // start value, which is why callers preset it to -5, a number that differs from 0, -1 and
        // -99.
        if (rc >= 0) {
            int r = wa.addError(e);
            if (filed) *filed = r;
        }
        return rc;
    }
    std::vector<Req> scomWrites()
    {
        std::vector<Req> out;
        // The responder logs each SCOM record as two entries, {address, low data word} and
        // {command, mask}, so regs[1].addr is the command of the first record. Read-modify-write
        // requests are not counted, and a request is judged by its first record alone.
        for (const Req& r : requestsOf(CSP_ACCESSSCOMREG))
            if (r.regs.size() >= 2 && r.regs[1].addr == CMD_WRITE) out.push_back(r);
        return out;
    }
    size_t events()
    {
        // The count covers the whole notary log since the test began, so a caller with several
        // cases takes the difference from an earlier count.
        const std::string t = notary();
        size_t n = 0;
        for (size_t at = t.find("Adaptr Err"); at != std::string::npos; at = t.find("Adaptr Err", at + 1)) ++n;
        return n;
    }
    WorkArea wa;
};

// One attention and the record it should build. A row of -1 means that the signature is not found;
// the fields after it are then not compared.
struct LookupCase {
    const char* what;
    uint8_t alert;
    uint32_t sig;
    uint8_t info;
    int row;
    attnType attention;
    uint32_t eventID;
    unsigned port;
};

// The low four info bits are two pairs, cause then effect: 11 recoverable, 01 checkstop, 10
// microprocessor fatal. So 0x0E is a recoverable cause with a fatal effect, and 0x07 a checkstop
// cause with a recoverable effect. The low signature byte is the bit within the macro: 0x00D00027
// is bit 39, and with the MAC rows starting at 606 it gives row 645.
const LookupCase kLookups[] = {
    {"row class kept when cause and effect differ", SMA_TKR_ERROR, 0x00200013, 0x0E, 86, MP_FATAL, 0xBB602013, 0},
    {"cause and effect alike", SMA_TKR_ERROR, 0x00200013, 0x0F, 86, RECOVERABLE, 0xBB602013, 0},
    {"service processor error keeps the row's id", SMA_CSP_ERROR, 0x00200013, 0x0E, 86, MP_FATAL, 0xBB600020, 0},
    {"CEC recovered", CEC_RECOVERED, 0x12345678, 0x0F, 673, RECOVERABLE, 0xBB6000D0, 0},
    {"CEC recovered, cause and effect differ", CEC_RECOVERED, 0, 0x0D, 673, RECOVERABLE_SA, 0xBB6000D0, 0},
    {"adapter checkstop", SMA_CHECKSTOP, 0, 0x05, 674, CHECKSTOP, 0xBB6000E0, 0},
    {"CEC checkstop", CEC_CHECKSTOP, 0, 0x05, 675, CHECKSTOP, 0xBB6000E8, 0},
    {"alert 0", 0, 0, 0x05, 675, CHECKSTOP, 0xBB6000E8, 0},
    {"MAC link 1", SMA_CSP_ERROR, 0x00D00027, 0x0F, 606 + 39, RECOVERABLE, 0xBB40D027, 1},
    {"MAC link 1, masked row", SMA_CSP_ERROR, 0x00D00028, 0x0F, 606 + 40, MASK, 0xBB600030, 1},
    {"MAC bit 63 stays on port 0", SMA_CSP_ERROR, 0x00D0003F, 0x05, 606 + 63, CHECKSTOP, 0xBB600010, 0},
    {"ATTN row takes the cause", SMA_CSP_ERROR, 0x00100080, 0x07, 64, CHECKSTOP, 0xBB6000A0, 0},
    {"MASK row stays MASK", SMA_TKR_ERROR, 0x0010002A, 0x0A, 42, MASK, 0xBB6000FF, 0},
    {"info pairs 00 keep the initial cause and effect", SMA_CSP_ERROR, 0x00200013, 0x00, 86, RECOVERABLE, 0xBB600020, 0},
    {"signature not in the table", SMA_TKR_ERROR, 0x00700001, 0x0F, -1, MASK, 0, 0},
};

TEST_F(AdapterAnalysis, LookupBySignatureAlertAndInfoByte)
{
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.what);
        AdapterError e;
        unsigned char ev = 0;
        CSP_ASYNC_MSG* m = adapterAttn(c.alert, c.sig, c.info);
        // Only the build runs here, without filing, so the cases need no fresh work area and no
        // hardware state.
        int rc = e.createAdaptError(m, ev, true, timeval{0, 0}, false);
        delete m;
        EXPECT_EQ(rc, c.row);
        if (c.row < 0) continue;
        EXPECT_EQ(e.getAttnType(), c.attention);
        EXPECT_EQ(e.getEventID(), c.eventID);
        EXPECT_EQ(e.getLocation().port, c.port);
        EXPECT_EQ(e.getLocation().loc_id.type, unsigned(SMA));
        EXPECT_EQ(ev, 4);
        EXPECT_EQ(e.getSequenceNum(), 7);
        EXPECT_FALSE(e.getPrevReported());
    }
    // An info byte of 00 leaves a defined cause and effect.
    AdapterError e;
    unsigned char ev = 0;
    CSP_ASYNC_MSG* m = adapterAttn(SMA_CSP_ERROR, 0x00200013, 0x00);
    e.createAdaptError(m, ev, false, timeval{0, 0}, false);
    delete m;
    EXPECT_EQ(e.getCauseAttn(), RECOVERABLE);
    EXPECT_EQ(e.getEffectAttn(), RECOVERABLE);
    EXPECT_EQ(smaChipOf(0x7C), 6u);
    EXPECT_EQ(smaChipOf(0x10), 7u);
}

// The build itself switches the reporting off and then returns -1, so the hardware write happens
// although the error never reaches the work area. Signature 0x0060002B is macro 0x60, bit 43;
// counted from the most significant bit, that is 0x8000000000000000 >> 43 = 0x100000.
TEST_F(AdapterAnalysis, NoPathErrorIsSwitchedOffAndNotFiled)
{
    AdapterError e;
    int rc = file(adapterAttn(SMA_TKR_ERROR, 0x0060002B, 0x0F), e);
    EXPECT_EQ(rc, -1);
    auto w = scomWrites();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].regs[0].addr, 0x2E820u);
    EXPECT_EQ(scomReg(kA0, 0x2E820), 0x0000000000100000ull);
    EXPECT_EQ(wa.locList.size(), 0u);
}

struct PathCase {
    const char* what;
    uint8_t alert;
    uint32_t sig;
    uint8_t info;
    uint32_t writeAddr;     // the one SCOM write on the adapter, 0 for none
    uint64_t writeValue;
    status_t a0status;      // the reporting adapter (its link for a link error)
    status_t a1status;      // the other adapter of the CEC
    status_t switchStatus;  // the switch port cabled to the reporting link
    size_t events;
    int routeMsgs;          // TK_SMALINKDOWN
};

// A reset writes all ones except the error's own bit: signature 0x0020002F is bit 47, so the value
// is 0xFFFFFFFFFFFEFFFF. Switching reporting off writes just the one bit instead. The two
// microprocessor cases differ only in info bit 0x20, which says that the service processor has
// already reset it, and then nothing is disabled.
const PathCase kPaths[] = {
    {"recoverable below its hot threshold: LEM reset", SMA_CSP_ERROR, 0x0020002F, 0x0F, 0xC7060,
     ~(0x8000000000000000ull >> 47), INITIALIZED, INITIALIZED, INITIALIZED, 1, 0},
    {"IGNORE at its hot threshold: reporting off", SMA_CSP_ERROR, 0x00100019, 0x0F, 0x9F820,
     0x8000000000000000ull >> 25, INITIALIZED, INITIALIZED, INITIALIZED, 0, 0},
    {"HARDWARE at its hot threshold: adapter disabled", SMA_CSP_ERROR, 0x0040000E, 0x0F, 0, 0, ERROR_DISABLED,
     INITIALIZED, INITIALIZED, 1, 0},
    {"checkstop: every adapter of the CEC", SMA_CSP_ERROR, 0x00100001, 0x05, 0, 0, ERROR_DISABLED, ERROR_DISABLED,
     INITIALIZED, 1, 0},
    {"microprocessor fatal: adapter and its switch port", SMA_CSP_ERROR, 0x00200013, 0x0A, 0, 0, ERROR_DISABLED,
     INITIALIZED, ERROR_DISABLED, 1, 0},
    {"microprocessor reset by the service processor", SMA_CSP_ERROR, 0x00200013, 0x2A, 0, 0, INITIALIZED,
     INITIALIZED, INITIALIZED, 1, 0},
    {"link sync: route manager told, link and switch end disabled", SMA_TKR_ERROR, 0x00D00007, 0x0F, 0x2F060,
     ~(0x8000000000000000ull >> 7), ERROR_DISABLED, INITIALIZED, ERROR_DISABLED, 1, 1},
};

TEST_F(AdapterAnalysis, OneErrorPerPath)
{
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave adapters and ports disabled, so the statuses compared below are put
        // back first.
        for (const loc_id_t& a : {kA0, kA1}) {
            devDB.setStatus(a, INITIALIZED);
            devDB.setStatus(a, 0, INITIALIZED);
            devDB.setStatus(a, 1, INITIALIZED);
        }
        devDB.setStatus(chipLoc(4), 0, INITIALIZED);
        clearRequests();
        clearRegs();
        // Notary and log keep growing over the cases; these marks limit the checks to what the
        // current case adds.
        const size_t eventsBefore = events();
        const size_t logBefore = logText().size();
        // A fresh work area makes each case the first occurrence of its error. The cases described
        // as being at their hot threshold must therefore reach it with a single error.
        wa = WorkArea();
        AdapterError e;
        int filed = -5;
        ASSERT_GE(file(adapterAttn(c.alert, c.sig, c.info), e, &filed), 0);
        EXPECT_EQ(filed, 0);
        auto w = scomWrites();
        if (c.writeAddr == 0) {
            EXPECT_TRUE(w.empty());
        } else {
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].regs[0].addr, c.writeAddr);
            EXPECT_EQ(scomReg(kA0, c.writeAddr), c.writeValue);
        }
        // A link error disables the link and leaves the adapter itself alone, so its result is
        // read from link 0; the other policies act on the adapter's own status.
        const bool linkError = e.getPolicy() == LINK_DOWN;
        EXPECT_EQ(linkError ? devDB.getStatus(kA0, 0) : devDB.getStatus(kA0), c.a0status);
        EXPECT_EQ(devDB.getStatus(kA1), c.a1status);
        EXPECT_EQ(devDB.getStatus(chipLoc(4), 0), c.switchStatus);
        EXPECT_EQ(events() - eventsBefore, c.events);
        // Taking the messages off the queue also keeps them out of the next case's count.
        auto down = take(ROUTE_MSGQ, TK_SMALINKDOWN);
        EXPECT_EQ(int(down.size()), c.routeMsgs);
        drop(down);
        const std::string log = logText().substr(logBefore);
        EXPECT_NE(log.find("EVTSUM_v1: \"Adapter\""), std::string::npos);
        // The case is picked by its description, so rewording that text in the table would
        // silently skip these checks.
        if (std::strstr(c.what, "microprocessor fatal")) {
            // The switch port's enables lose port 0's bits, over JTAG.
            auto jw = requestsOf(DCA_SWJTAGWRITE);
            ASSERT_EQ(jw.size(), 1u);
            ASSERT_EQ(jw[0].regs.size(), 5u);
            // Port 0 has the port mask 0x80, which sits in a different byte of each enable
            // register. The first register holds it twice, at shifts 0 and 16, giving 0x800080, so
            // all ones become 0xFF7FFF7F.
            EXPECT_EQ(jw[0].regs[0].value, 0xFFFFFFFFu & ~0x800080u);
            EXPECT_EQ(jw[0].regs[1].value, 0xFFFFFFFFu & ~0x8000u);
            EXPECT_EQ(jw[0].regs[2].value, 0xFFFFFFFFu & ~0x800000u);
            EXPECT_EQ(jw[0].regs[4].value, 0xFFFFFFFFu & ~0x80000000u);
            EXPECT_NE(log.find("Hot Threshold reached. Disabling switch ports..."), std::string::npos);
        }
    }
}

// A TOD master error reads the adapter's TOD role by its SCOM device number
// and tells the TOD list; a refused read is the error's result, not a success.
TEST_F(AdapterAnalysis, TodMasterErrorReachesTheTodList)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        wa = WorkArea();
        clearRequests();
        // Just the first reply is refused, with return code 8. That is the read of the TOD role at
        // 0x21000, on which the list message depends.
        badReplies = refused ? 1 : 0;
        AdapterError e;
        int filed = -5;
        ASSERT_GE(file(adapterAttn(SMA_CSP_ERROR, 0x00600010, 0x0F), e, &filed), 0);
        auto scom = requestsOf(CSP_ACCESSSCOMREG);
        ASSERT_FALSE(scom.empty());
        EXPECT_EQ(scom[0].regs[0].addr, 0x21000u);
        auto sent = take(INIT_MSGQ, TK_MSSLISTCHANGE);
        // After a refused read the role is unknown, so no list change may be sent and the filing
        // must report the failure.
        EXPECT_EQ(sent.size(), refused ? 0u : 1u);
        if (refused)
            EXPECT_LT(filed, 0);
        else
            EXPECT_EQ(filed, 0);
        drop(sent);
    }
}

// The daemon stops while an adapter path waits for the reply of its last
// hardware write: -99 comes back from the filing, unchanged.
TEST_F(AdapterAnalysis, ExitDuringAPathsWriteIsPassedUp)
{
    // silentFrom counts requests from clearRequests on. The switch port path reads the enables as
    // request 1 and writes them as request 2, so silence from 2 lets the read succeed and leaves
    // the write waiting.
    struct Case {
        const char* what;
        uint8_t alert;
        uint32_t sig;
        uint8_t info;
        uint8_t lastWrite;   // the request type the exit waits for
        int silentFrom;      // its number
    } cases[] = {
        {"the switched-off signature's reporting write", SMA_TKR_ERROR, 0x0060002B, 0x0F, CSP_ACCESSSCOMREG, 1},
        {"the microprocessor-fatal switch port write", SMA_CSP_ERROR, 0x00200013, 0x0A, DCA_SWJTAGWRITE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wa = WorkArea();
        for (const loc_id_t& a : {kA0, kA1}) devDB.setStatus(a, INITIALIZED);
        devDB.setStatus(chipLoc(4), 0, INITIALIZED);
        clearRequests();
        silentFrom = c.silentFrom;
        // The reply wait is made longer than the exit needs to arrive; otherwise the wait could
        // time out first and return a plain failure instead of -99.
        RecovSettings::replyWaitSeconds = 5;
        std::thread stopper([&] {
            // The exit is posted only once the write is on its way, so that it meets the wait for
            // that very reply and not an earlier step.
            lumotest::waitFor([&] { return !requestsOf(c.lastWrite).empty(); });
            MSG* m = new MSG();
            m->hw.msgtype = TK_TKREXIT;
            MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
        });
        AdapterError e;
        int filed = -5;
        const int built = file(adapterAttn(c.alert, c.sig, c.info), e, &filed);
        stopper.join();
        // The switched-off signature writes during the build, so -99 comes from there and filed
        // stays -5. The switch port write belongs to the filing, so there the build succeeds and
        // filed carries the -99.
        EXPECT_EQ(built < 0 ? built : filed, -99);
        silentFrom = 0;
        RecovSettings::replyWaitSeconds = 1;
    }
}

// A service-processor reply that never comes: the wait ends at its bound
// and the access fails; the recovery task goes on.
TEST_F(AdapterAnalysis, LostScomReplyEndsTheWaitAtItsBound)
{
    // One second replaces the usual 300, while the test allows 20, so a slow machine does not look
    // like an endless wait.
    RecovSettings::scomWaitSeconds = 1;
    clearRequests();
    silentFrom = 1;
    AdapterError e;
    int filed = 0;
    std::atomic<bool> done{false};
    // The filing runs on its own thread so that the test can notice a wait that does not end, and
    // break it.
    std::thread t([&] {
        file(adapterAttn(SMA_CSP_ERROR, 0x0020002F, 0x0F), e, &filed);
        done = true;
    });
    const bool ended = lumotest::waitFor([&] { return done.load(); }, std::chrono::seconds(20));
    if (!ended) {
        // Unstuck by the exit, so that the test itself ends.
        MSG* m = new MSG();
        m->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
    }
    t.join();
    silentFrom = 0;
    // Checked only after the join, since the thread uses locals of this test.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(requestsOf(CSP_ACCESSSCOMREG).empty());
    // The -1 shows that the wait ended by its time limit; an exit message would have given -99.
    EXPECT_NE(logText().find("accessSCOMregister: SCOM Reply rc = -1"), std::string::npos) << logText();
}

TEST_F(AdapterAnalysis, RouteParityErrorWaitsForTheCopyAndKeepsWhatArrives)
{
    // The top ten bits are set, and the message carries them shifted down: 0xFFC0000000000000 >>
    // 54 = 0x3FF, the first word checked below.
    setScom(kA0, 0x28830, 0xFFC0000000000000ull);
    AdapterError e;
    int filed = -5;
    // Filing blocks until the route manager's copy arrives, so it needs its own thread while the
    // test plays the route manager.
    std::thread t([&] { file(adapterAttn(SMA_CSP_ERROR, 0x00600026, 0x0F), e, &filed); });
    std::vector<MSG*> sent;
    ASSERT_TRUE(lumotest::waitFor([&] {
        auto v = take(ROUTE_MSGQ, TK_SMAROUTEPARITYERR);
        sent.insert(sent.end(), v.begin(), v.end());
        return !sent.empty();
    }, std::chrono::milliseconds(5000)));
    Tkr_MSG* p = dynamic_cast<Tkr_MSG*>(sent[0]);
    ASSERT_NE(p, nullptr);
    uint32_t w0, w1;
    std::memcpy(&w0, p->args, 4);
    std::memcpy(&w1, p->args + 4, 4);
    EXPECT_EQ(w0, 0x3FFu);
    EXPECT_EQ(w1, 2u);
    // This byte is 1 when the sender waits for a copy; a hot error sends 0 and does not wait.
    EXPECT_EQ(p->args[8], 1);
    // Other asyncs arrive before the copy: kept, in order.
    for (uint8_t type : {uint8_t(TK_CHECKTHREADS), uint8_t(TK_SWITCHLINKUP), uint8_t(TK_SMAROUTEPARITYERR)}) {
        // The copy comes back under the same message type as the request, but on the RECOV queue.
        // It is put last, so the two others have to be set aside before the wait can end.
        Tkr_MSG* m = new Tkr_MSG();
        m->hw.msgtype = type;
        MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
    }
    t.join();
    EXPECT_EQ(filed, 0);
    // The copy ends the wait and is not kept; only the two unrelated messages are, in order of
    // arrival.
    ASSERT_EQ(deferredAsyncs.size(), 2u);
    EXPECT_EQ(deferredAsyncs[0]->hw.msgtype, TK_CHECKTHREADS);
    EXPECT_EQ(deferredAsyncs[1]->hw.msgtype, TK_SWITCHLINKUP);
    drop(sent);
}

// Other messages keep coming and no copy does: the wait still ends one wait
// time after the send, and keeps no more of them than its cap.
TEST_F(AdapterAnalysis, RouteParityWaitHasOneDeadlineAndACap)
{
    setScom(kA0, 0x28830, 0);
    for (bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "a burst past the cap" : "a steady trickle");
        wa = WorkArea();
        for (MSG* m : deferredAsyncs) delete m;
        deferredAsyncs.clear();
        std::atomic<bool> done{false};
        // The burst is queued before the filing starts, so the wait finds more messages than it
        // may keep. The feeder thread then does nothing.
        if (burst)
            for (size_t i = 0; i < kMaxDeferredAsyncs + 10; ++i) {
                Tkr_MSG* m = new Tkr_MSG();
                m->hw.msgtype = TK_CHECKTHREADS;
                MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
            }
        const auto start = std::chrono::steady_clock::now();
        std::thread feeder([&] {
            // A message every 100 ms would keep restarting a wait that counts its time anew for
            // each one. Such a wait would last as long as the feeder, six seconds, and miss the
            // four-second limit below.
            while (!burst && !done && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
                Tkr_MSG* m = new Tkr_MSG();
                m->hw.msgtype = TK_CHECKTHREADS;
                MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        AdapterError e;
        file(adapterAttn(SMA_CSP_ERROR, 0x00600026, 0x0F), e);
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        feeder.join();
        EXPECT_LT(took, std::chrono::seconds(4));
        EXPECT_LE(deferredAsyncs.size(), kMaxDeferredAsyncs);
        if (burst) {
            EXPECT_EQ(deferredAsyncs.size(), kMaxDeferredAsyncs);
        }
        auto rest = take(RECOV_MSGQ, TK_CHECKTHREADS);
        if (burst) {
            // Of the cap plus 10 messages queued, the cap is kept and the other 10 must still be
            // on the queue, not lost.
            EXPECT_EQ(rest.size(), 10u);
        }
        drop(rest);
        auto sent = take(ROUTE_MSGQ, TK_SMAROUTEPARITYERR);
        drop(sent);
    }
}

TEST_F(AdapterAnalysis, HotRouteParityErrorIsSentWithoutWaiting)
{
    setScom(kA0, 0x28830, 0);
    AdapterError e;
    unsigned char ev = 0;
    CSP_ASYNC_MSG* m = adapterAttn(SMA_CSP_ERROR, 0x00600024, 0x0F);
    ASSERT_GE(e.createAdaptError(m, ev, false, timeval{0, 0}, false), 0);
    delete m;
    // The hot flag is set by hand and the routing step called directly, so no threshold has to be
    // reached. No second thread is needed, because the call must return without a copy.
    e.setErrorHot(true);
    EXPECT_EQ(e.processRoutingError(), 0);
    auto sent = take(ROUTE_MSGQ, TK_SMAROUTEPARITYERR);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(dynamic_cast<Tkr_MSG*>(sent[0])->args[8], 0);
    drop(sent);
}

TEST_F(AdapterAnalysis, LemRegisterAddressing)
{
    struct C {
        uint8_t macro;
        uint32_t bit;
        attnType attention, cause;
        uint32_t addr;
        uint64_t mask;
    };
    // The macro gives the register block and the cause, not the attention type, the register in
    // it: 0x060 recoverable, 0x050 checkstop, 0x070 microprocessor fatal. Bit 43 gives the mask
    // 0x100000; bit 128 lies outside the 64-bit register and gives an empty mask. Macro 0xFF
    // yields address 0.
    const C cases[] = {
        {0x60, 43, MASK, RECOVERABLE, 0x2E060, 0x0000000000100000ull},
        {0xD0, 0, RECOVERABLE, CHECKSTOP, 0x2F050, 0x8000000000000000ull},
        {0xD0, 128, MP_FATAL, MP_FATAL, 0x2F070, 0},
        {0xFF, 208, RECOVERABLE, RECOVERABLE, 0, 0},
    };
    for (const C& c : cases) {
        AdapterError e;
        e.setLEM(c.macro);
        e.setBit(c.bit);
        e.setAttnType(c.attention);
        e.setCauseAttn(c.cause);
        sma_register_t r;
        e.getRegister(r);
        EXPECT_EQ(r.addr, c.addr) << int(c.macro) << "/" << c.bit;
        EXPECT_EQ(r.value, c.mask) << int(c.macro) << "/" << c.bit;
    }
}

// The error files of one CEC: each read once in a call however many wait
// (the list comes cut at 24), one that cannot be built stops no other, and
// another CEC's entries of the opened-file list stay.
TEST_F(AdapterAnalysis, ErrorFilesAreEachReadOnce)
{
    const uint32_t first = 0xE0000001;
    // Thirty files need more than one listing, as a list stops at 24. File 27 carries the
    // signature whose build returns -1, and the files after it must still be read.
    for (uint32_t i = 0; i < 30; ++i)
        addErrorFile(first + i, 2, SMA_CSP_ERROR, 0x0F, 0x72, i == 27 ? 0x0060002B : 0x0020002F);
    // An entry of a CEC in frame 3, which the responder does not serve; the call for frame 2 must
    // leave it in the global list.
    cspFile other;
    other.fileid = 0xE0000100;
    other.loc = lumotest::testLoc(3, 9, 0, SMA);
    cspFileList.push_back(other);
    TKR_Recov rec;
    lnk_id_t at;
    at.loc_id = kA0;
    rec.setLocation(at);
    EXPECT_GE(rec.getSMAerrorsFromFile(), 0);
    // The responder goes on listing a file after it is closed, so a count of exactly one means the
    // reader remembers what it has read.
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(fileReadCount(first + i), 1) << i;
    bool kept = false;
    for (const cspFile& f : cspFileList) kept = kept || f.fileid == other.fileid;
    EXPECT_TRUE(kept);
    cspFileList.clear();
}

TEST_F(AdapterAnalysis, ErrorFileContents)
{
    struct C {
        uint8_t alert;
        uint8_t type;
        uint8_t firstReg;
        unsigned records;
    };
    // The alert decides the message type, with 0 treated like a CEC checkstop, and the id of the
    // first record decides how many records are decoded: 59, 86 or 22.
    const C cases[] = {
        {2, AC_SMATKRERROR, 0x01, 59}, {3, AC_SMACSPERROR, 0xE0, 86}, {16, AC_CECRECOVERED, 0xFF, 22},
        {17, AC_SMACHECKSTOP, 0x01, 59}, {18, AC_CECCHECKSTOP, 0x01, 59}, {0, AC_CECCHECKSTOP, 0x01, 59},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(int(c.alert));
        uint8_t f[1400] = {};
        f[12] = c.alert;
        f[14] = 0x30;
        f[15] = 0x0E;
        wire::put32be(f + 17, 0x76);
        wire::put32be(f + 21, 0x1234);
        wire::put32be(f + 25, 0x00200013);
        wire::put64be(f + 33, 0x0102030405060708ull);
        // Records: {id, 4, value, 2 skipped}, then one of length 3.
        f[43] = c.firstReg;
        // A record is id, length, value and two skipped bytes: the first takes 43 to 50, so the
        // next starts at 51. Length 3 is not a value size, so that record has no value bytes,
        // reads as 0 and ends after 4 bytes, at 55. The 8-byte record then runs up to 66.
        f[44] = 4;
        wire::put32be(f + 45, 0xCAFEF00D);
        f[51] = 0x02;
        f[52] = 3;
        f[55] = 0x03;
        f[56] = 8;
        wire::put64be(f + 57, 0x1122334455667788ull);
        // Two-byte records of 6 bytes each fill the rest, so that the decoder stops at its record
        // count and not at the end of the data.
        for (size_t pos = 67; pos + 6 <= sizeof f; pos += 6) {
            f[pos] = 0x09;
            f[pos + 1] = 2;
        }
        AdapterError e;
        CSP_ASYNC_MSG m;
        lnk_id_t l;
        l.loc_id = kA0;
        e.decodeSMAfile(f, sizeof f, l, m);
        EXPECT_EQ(m.hw.msgtype, c.type);
        EXPECT_EQ(m.attn.alert, c.alert);
        EXPECT_EQ(m.attn.cspinfo, 0x0E);
        EXPECT_EQ(m.attn.datasize, 0x30);
        EXPECT_EQ(wire::host32(m.attn.smaid), 0x76u);
        EXPECT_EQ(wire::host32(m.attn.prdsig), 0x00200013u);
        EXPECT_EQ(wire::host64(m.attn.tod), 0x0102030405060708ull);
        EXPECT_EQ(e.getTOD(), 0x0102030405060708ull);
        EXPECT_EQ(e.regData[0].value, 0xCAFEF00Du);
        EXPECT_EQ(e.regData[1].length, 3u);
        EXPECT_EQ(e.regData[1].value, 0u);
        EXPECT_EQ(e.regData[2].regID, 0x03u);
        EXPECT_EQ(e.regData[2].value, 0x1122334455667788ull);
        // The record count follows the first id.
        EXPECT_EQ(e.regData[c.records - 1].regID, 0x09u);
        // The slot after the last record must stay empty, which shows that decoding stopped at the
        // count. The 86-record case is left out of this check.
        if (c.records < 86) {
            EXPECT_EQ(e.regData[c.records].regID, 0u);
        }
    }
    // A short file is zero-filled.
    AdapterError e;
    CSP_ASYNC_MSG m;
    const uint8_t tiny[3] = {1, 2, 3};
    e.decodeSMAfile(tiny, sizeof tiny, lnk_id_t(), m);
    // The alert byte at offset 12 lies past the three bytes given, so it reads as 0, which maps to
    // a CEC checkstop.
    EXPECT_EQ(m.hw.msgtype, AC_CECCHECKSTOP);
}

}  // namespace
