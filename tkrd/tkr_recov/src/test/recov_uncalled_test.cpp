// The recovery routines that no path of the system calls: the adapter path
// for one message, the test injector and the microprocessor check, against
// the register bench and its SCOM model.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "AdapterError.h"
#include "AsyncTracker.h"
#include "MP_Regs_Cmd.h"
#include "RecovRig.h"
#include "TKR_Recov.h"

namespace {

using namespace recovrig;

// Calls the adapter routines directly on the test's thread, with no message loop running. The
// fixture builds one adapter whose two ports are cabled to switch chips 4 and 5, and the rig
// answers register requests from its SCOM model. Attentions are made in host order, as if already
// taken from the queue, and table rows are picked by their properties instead of by number. An
// exit message has to be queued before a blocking call, because the same thread makes the call.
// The injector is checked by feeding its attention back into the record builder.
const loc_id_t kA0 = lumotest::testLoc(2, 9, 0, SMA);

// The first row of the adapter table that `want` accepts.
const AdaptErr& rowWhere(const std::function<bool(const AdaptErr&)>& want)
{
    // Table order decides when several rows fit. The result refers to the static table itself, so
    // it stays valid for the whole test.
    for (const AdaptErr& r : AdapterError::errTable)
        if (want(r)) return r;
    // Without a fitting row the test has no input; throwing makes it fail here instead of running
    // on with a wrong row.
    throw std::runtime_error("no such row");
}

// The row the lookup finds for a signature.
int rowOf(uint32_t sig)
{
    // The index is compared with the return code of processAdapterError(), and -1 matches what
    // that returns for an unknown signature.
    for (unsigned i = 0; i < AdapterError::TABLE_ROWS; ++i)
        if (AdapterError::errTable[i].PRDsig == sig) return int(i);
    return -1;
}

// An attention of adapter 0 as a task sees it after taking it (host order).
CSP_ASYNC_MSG* attn(uint32_t sig, uint16_t seq, uint8_t info = 0x0F)
{
    CSP_ASYNC_MSG* m = new CSP_ASYNC_MSG();
    m->hw.msgtype = AC_SMACSPERROR;
    m->hw.loc = kA0;
    CSP_ATTN& a = m->attn;
    // The fields are raw bytes, so the values are copied in native order. The loop test writes
    // them big-endian instead, because there the message is still to be decoded.
    std::memcpy(a.seqnum, &seq, 2);
    a.event = 6;
    a.alert = SMA_CSP_ERROR;
    a.cspinfo = info;
    const uint32_t smaid = 0x72;
    std::memcpy(a.smaid, &smaid, 4);
    std::memcpy(a.prdsig, &sig, 4);
    return m;
}

class RecovUncalled : public Rig {
protected:
    void SetUp() override
    {
        Rig::SetUp();
        // The entries have to exist before statuses and neighbours can be set on them.
        devDB.createSMAEntries(kA0);
        devDB.setStatus(kA0, INITIALIZED);
        for (unsigned p : {0u, 1u}) devDB.setStatus(kA0, p, INITIALIZED);
        // Adapter port 0 goes to chip 4 and port 1 to chip 5, so the chip in a log line tells
        // which adapter port was looked at.
        devDB.linkNeighbors(chipLoc(4), 0, kA0, 0);
        devDB.linkNeighbors(chipLoc(5), 0, kA0, 1);
        devDB.setStatus(chipLoc(4), 0, INITIALIZED);
        devDB.setStatus(chipLoc(5), 0, INITIALIZED);
    }
    void TearDown() override
    {
        // The list is global and holds raw pointers, so anything left in it is freed here and does
        // not reach the next test.
        for (MSG* m : deferredAsyncs) delete m;
        deferredAsyncs.clear();
        Rig::TearDown();
    }
    bool logged(const std::string& s) { return logText().find(s) != std::string::npos; }
    static void putExit()
    {
        MSG* m = new MSG();
        m->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
    }
    TKR_Recov recov;
};

TEST_F(RecovUncalled, MicroprocessorAvailabilityIsBitSixty)
{
    // bad is the number of replies that come back with an error code; exit queues the exit message
    // before the call; avail and rc are the two results expected.
    struct Case {
        const char* what;
        uint64_t reg;
        int bad;
        bool exit;
        bool avail;
        int rc;
        const char* line;
    };
    // Bit 60 counts from the least significant end, so the mask is 0x1000000000000000. The second
    // case sets all the other bits and still has to read as not available.
    const Case cases[] = {
        {"bit 60 set", 1ull << 60, 0, false, true, 0, "isMPAvail: Adapter is MP Available.\n"},
        {"bit 60 alone of all", ~(1ull << 60), 0, false, false, 0, "isMPAvail: Adapter is not MP Available.\n"},
        {"zero", 0, 0, false, false, 0, "isMPAvail: Adapter is not MP Available.\n"},
        {"failed reply", 1ull << 60, 1, false, false, -1, "Received return code: 8."},
        {"daemon exiting", 1ull << 60, 0, true, false, -99, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recovCaptureStart();
        clearRequests();
        // Drops late replies and unused messages of the case before, which the next reply wait
        // could otherwise pick up.
        for (auto& q : MSGtbl::msgtbl) q.DiscardAll();
        setScom(kA0, 0x6050, c.reg);
        badReplies = c.bad;
        if (c.exit) putExit();
        AdapterError e;
        e.errLoc.loc_id = kA0;
        // A value the routine never returns, which shows that rc is written on the failing paths
        // too.
        int rc = 12345;
        EXPECT_EQ(e.isMPAvail(rc), c.avail);
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(logged(c.line)) << logText();
        // The verdict may be logged only if the register was really read; a false result with rc
        // -1 or -99 says nothing about the adapter.
        EXPECT_EQ(logged("MP Available"), c.rc == 0);
        // One single-register read of 0x6050 of the adapter, nothing written.
        ASSERT_TRUE(lumotest::waitFor([&] { return !requestsOf(CSP_ACCESSSCOMREG).empty(); }));
        const auto reqs = requestsOf(CSP_ACCESSSCOMREG);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].loc, kA0);
        // The request carries two entries: the first names the register, and the address field of
        // the second carries the command.
        ASSERT_EQ(reqs[0].regs.size(), 2u);
        EXPECT_EQ(reqs[0].regs[0].addr, 0x6050u);
        EXPECT_EQ(reqs[0].regs[1].addr, unsigned(CMD_READ));
        EXPECT_EQ(scomReg(kA0, 0x6050), c.reg);
        badReplies = 0;
    }
}

TEST_F(RecovUncalled, OneAdapterMessageThroughTheBuildDuplicateAndFilingRules)
{
    // Searching by policy keeps the test independent of row numbers. Block 0xD0 is left out
    // because there the bit decides which adapter port is meant.
    const AdaptErr& hw = rowWhere([](const AdaptErr& r) {
        return r.attn == RECOVERABLE && r.pol == HARDWARE && r.errMacro != 0xD0;
    });
    const AdaptErr& ignore = rowWhere([](const AdaptErr& r) {
        return r.pol == IGNORE && r.PRDsig != 0x0060002B && r.errMacro != 0xD0 && r.PRDsig != 0;
    });
    const AdaptErr& linkDown = rowWhere([](const AdaptErr& r) { return r.pol == LINK_DOWN; });
    const AdaptErr& noise = rowWhere([](const AdaptErr& r) { return r.pol == NOISE; });
    // Bits 32-62 of the MAC block are the adapter's port 1, cabled to chip 5.
    const unsigned ldChip = linkDown.errMacro == 0xD0 && linkDown.bit >= 32 && linkDown.bit <= 62 ? 5 : 4;
    // A row in block 0xD0 with bit 40, for example, belongs to port 1 and has to name chip 5; with
    // bit 10 it would be chip 4.
    const std::string ldLine = "processAdapterError: Neighboring switch:\n\t nwk 1 plane 0 type 0 frame 1 cage 1 chip " +
                               std::to_string(ldChip) + " port 0 is powered off. Will not process...\n";

    struct Case {
        const char* what;
        uint32_t sig;
        bool chkCSP;
        bool seen;          // the tracker holds the sequence number already
        bool powerOff;      // the adapter port's switch neighbour is off
        bool filed;
        const char* line;
    };
    // The two IGNORE cases differ in chkCSP alone, which is what gets such an error filed. A
    // neighbour that is off holds back link-down and noise errors but not a hardware error. The
    // noise text leaves out the chip, since its row is not examined for the port.
    const Case cases[] = {
        {"recoverable hardware error", hw.PRDsig, false, false, false, true, ""},
        {"same with chkCSP", hw.PRDsig, true, false, false, true, ""},
        {"repeat of a handled number", hw.PRDsig, false, true, false, false,
         "processAdapterError: AC_SMACSPERROR with sequence num 0x0042 already handled. Will not process.\n"},
        {"recoverable without policy", ignore.PRDsig, false, false, false, false, ""},
        {"recoverable without policy, chkCSP", ignore.PRDsig, true, false, false, true, ""},
        {"link down, neighbour off", linkDown.PRDsig, false, false, true, false, ldLine.c_str()},
        {"noise, neighbour off", noise.PRDsig, true, false, true, false, " is powered off. Will not process...\n"},
        {"link down, neighbour on", linkDown.PRDsig, false, false, false, true, ""},
        {"hardware error, neighbour off", hw.PRDsig, false, false, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recovCaptureStart();
        // The list is emptied so that the check for a filed error sees this case alone.
        recov.wa.locList.clear();
        for (unsigned chip : {4u, 5u}) devDB.setStatus(chipLoc(chip), 0, c.powerOff ? POWERED_OFF : INITIALIZED);
        std::unique_ptr<CSP_ASYNC_MSG> m(attn(c.sig, 0x0042));
        AsyncTracker tracker(recov.CSPasyncs);
        tracker.addLoc(kA0);
        // This call both asks and records: the first question about a number answers false and
        // enters it, so the routine then meets 0x0042 as a repeat.
        if (c.seen) tracker.AsyncIsHandled(kA0, AC_SMACSPERROR, 0x0042);
        unsigned short seq = 0;
        unsigned char event = 0;
        // The message stays with the unique_ptr, so the routine must not delete it. Sequence
        // number and event are handed back through the references.
        const int rc = recov.processAdapterError(m.get(), seq, event, tracker, timeval{clockSec.load(), 0}, c.chkCSP);
        EXPECT_EQ(seq, 0x0042);
        EXPECT_EQ(event, 6);
        EXPECT_EQ(recov.getLocation().loc_id.chip, 0u);
        EXPECT_EQ(recov.getLocation().loc_id.frame, 2u);
        EXPECT_TRUE(logged("processAdapterError: Location ID: nwk ")) << logText();
        EXPECT_TRUE(logged(c.line)) << logText();
        EXPECT_EQ(!recov.wa.locList.empty(), c.filed);
        // Not filed: the build's row index comes back.
        if (!c.filed) {
            EXPECT_EQ(rc, rowOf(c.sig));
        }
        // The caller's tracker is not the one the routine used.
        if (!c.seen) {
            EXPECT_FALSE(tracker.AsyncIsHandled(kA0, AC_SMACSPERROR, 0x0042));
        }
    }
}

TEST_F(RecovUncalled, OneAdapterMessageThatCannotBeBuilt)
{
    AsyncTracker tracker(recov.CSPasyncs);
    unsigned short seq = 7;
    unsigned char event = 7;
    // A signature the table does not hold: the build's result, nothing filed.
    std::unique_ptr<CSP_ASYNC_MSG> m(attn(0x00700001, 0x0051));
    EXPECT_EQ(recov.processAdapterError(m.get(), seq, event, tracker, timeval{clockSec.load(), 0}, true), -1);
    // The number is handed back although the build failed, so the caller can still acknowledge the
    // attention.
    EXPECT_EQ(seq, 0x0051);
    EXPECT_TRUE(recov.wa.locList.empty());
    EXPECT_EQ(recov.getLocation().loc_id.frame, 2u);
    // Not an adapter attention: the message's own location is taken, with
    // network and plane.
    Tkr_MSG other;
    other.hw.msgtype = AC_SMACSPERROR;
    // This message lives on the stack and is a plain Tkr_MSG, so the routine has to check the type
    // before it reads any attention fields.
    other.hw.loc = lumotest::testLoc(1, 1, 3, NSB);
    EXPECT_EQ(recov.processAdapterError(&other, seq, event, tracker, timeval{clockSec.load(), 0}, true), -1);
    EXPECT_EQ(recov.getLocation().loc_id, chipLoc(3));
    EXPECT_TRUE(logged("processAdapterError: Location ID: nwk 1 plane 0 type 0 frame 1 cage 1 chip 3 port 0.\n"))
        << logText();
    EXPECT_TRUE(recov.wa.locList.empty());
}

TEST_F(RecovUncalled, InjectorQueuesOneAttentionAfterFiveTicks)
{
    // Every read of the clock is a new second.
    std::atomic<int> reads{0};
    // Returns the present second and then advances it, so a loop that waits by watching the clock
    // ends after a few reads and without real time passing.
    setRecovClock([this, &reads] {
        ++reads;
        return timeval{long(clockSec++), 0};
    });
    injectMsgs();
    // The first hook refers to the local counter and must be replaced before the test returns.
    setRecovClock([this] { return timeval{long(clockSec.load()), 0}; });
    // One read for the start and one for each of the five ticks.
    EXPECT_GE(reads.load(), 6);
    EXPECT_TRUE(logged("------------------------------\nEntered TKR_Recov::injectMsgs()\n")) << logText();
    EXPECT_TRUE(logged("injectMsgs: nwk 1 plane 1 type 1 frame 2 cage 1 chip 3, rc = 0, msg type AC_SMATKRERROR"))
        << logText();
    std::vector<MSG*> got = take(RECOV_MSGQ, AC_SMATKRERROR);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(MSGtbl::msgtbl[RECOV_MSGQ].MsgReady());
    // The attention is one the loop can build a record from.
    got[0]->Decode();
    AdapterError e;
    unsigned char ev = 0;
    // The builder expects host order, hence the Decode() before it. A result of zero or more is a
    // table row; a negative one would mean an unknown signature.
    EXPECT_GE(e.createAdaptError(got[0], ev, false, timeval{clockSec.load(), 0}, false), 0);
    EXPECT_EQ(e.errLoc.loc_id.chip, 3u);
    EXPECT_EQ(e.errLoc.loc_id.frame, 2u);
    EXPECT_EQ(e.errLoc.loc_id.uid, 1u);
    EXPECT_EQ(e.seqNum, 1u);
    drop(got);
}

}  // namespace
