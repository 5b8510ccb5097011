// One switch-chip attention per class of table row, filed in the error
// store: the registers written, the events, the statuses and what the
// route manager hears.

#include <gtest/gtest.h>

#include <functional>

#include "FloodWorkArea.h"
#include "RecovRig.h"
#include "SwitchError.h"

namespace {

using recovrig::attention;
using recovrig::chipLoc;
using recovrig::linkOf;
using Writes = std::vector<std::vector<std::pair<uint32_t, uint32_t>>>;

// Files attentions straight into a WorkArea, on the test's thread, and compares everything that
// comes out with expected values. An attention becomes a SwitchError, addError() counts and
// analyses it, and the results show up as JTAG writes, notary events, link statuses and messages
// to the route manager. Counts live in the WorkArea, so reusing one makes occurrences add up and a
// new one starts afresh. Later tests cover resends, an exit during a wait, and single actions on a
// hand-made error.
class SwitchAnalysis : public recovrig::Rig {
protected:
    int file(WorkArea& wa, unsigned chip, unsigned byte, uint8_t bit, uint16_t seq)
    {
        SwChipAttn_MSG* m = attention(chip, {{byte, bit}}, seq);
        SwitchError e;
        // A record that cannot be built gives a negative code, which is returned without touching
        // the store. The record is new on each call, so repeats are recognised by the store alone.
        int rc = e.createSwitchError(m, timeval{clockSec, 0});
        if (rc >= 0) rc = wa.addError(e);
        delete m;
        return rc;
    }
    Writes writes()
    {
        Writes out;
        // One inner list per request, in the order sent, so a comparison checks both the grouping
        // of registers and the order of the writes.
        for (const recovrig::Req& r : requestsOf(DCA_SWJTAGWRITE)) {
            out.emplace_back();
            for (const zrk_register_t& x : r.regs) out.back().emplace_back(x.addr, x.value);
        }
        return out;
    }
    size_t routeDowns(std::vector<lnk_id_t>* ends = nullptr)
    {
        // Taking empties the queue of these messages, so a call counts just those sent since the
        // one before.
        std::vector<MSG*> v = take(ROUTE_MSGQ, TK_SWITCHLINKDOWN);
        // The ends are copied out before drop(), after which the messages must not be used.
        for (MSG* m : v)
            if (ends) ends->push_back({m->hw.loc, static_cast<Tkr_MSG*>(m)->port});
        size_t n = v.size();
        drop(v);
        return n;
    }
};

struct RowCase {
    const char* what;
    unsigned chip, byte;
    uint8_t bit;
    Writes writes;              // JTAG writes, in order
    const char* event;          // notary text expected, or null for none
    bool event4101;
    status_t status, nbrStatus; // of chip 1 port 2 and its far end
    size_t linkDowns;
};

TEST_F(SwitchAnalysis, FirstOccurrenceOfEachRowClass)
{
    // The attention byte minus 6 is the table row, and 0x20 stands for port 2. Enable registers
    // hold four rows each from 0x23 on, first row in the top byte. Byte 16 is row 10: register
    // 0x25, third byte, so clearing port 2 gives 0xFFFFDFFF. Its reset bit is 31 - 10 = 21, which
    // is 0x00200000 in register 0x40.
    const RowCase cases[] = {
        {"IGNORE, hot at once: enable bit cleared, nothing logged", 1, 6, 0x20,
         {{{0x23, 0xDFFFFFFF}}, {{0x40, 0x80000000}, {0x42, 0}}}, nullptr, false, INITIALIZED, INITIALIZED, 0},
        {"HARDWARE below its thresholds: only the reset", 1, 17, 0x20,
         {{{0x40, 0x00100000}, {0x42, 0}}}, nullptr, false, INITIALIZED, INITIALIZED, 0},
        {"LINK_DOWN: logged, link enables cleared, route manager told", 1, 12, 0x20,
         {{{0x23, 0xFFDFFFDF}, {0x24, 0xFFFFDFFF}, {0x25, 0xFFDFFFFF}, {0x27, 0xFFFFDFFF}, {0x28, 0xDFFFFFFF}},
          {{0x40, 0x02000000}, {0x42, 0}}},
         "QjSwtHWErrLog 1298 comp=0x20 flags=0x100", false, ERROR_DISABLED, ERROR_DISABLED, 2},
        {"ECRC below threshold: the port's bit in 0x08, the sender reset", 1, 26, 0x20,
         {{{0x08, 0x20000000}}, {{0x41, 0x04000000}, {0x42, 0}}}, nullptr, false, INITIALIZED, INITIALIZED, 0},
        {"SOFTWARE, hot at once: disabled, logged, 4101, route manager not told", 1, 16, 0x20,
         {{{0x25, 0xFFFFDFFF}}, {{0x40, 0x00200000}, {0x42, 0}}},
         "QjSwtHWErrLog 1554 comp=0x20 flags=0x100", true, ERROR_THRESHOLD_REACHED, ERROR_THRESHOLD_REACHED, 0},
        {"chip error: the reset carries SEC 0x00A", 1, 30, 0x80,
         {{{0x42, 0x80000000}}}, nullptr, false, INITIALIZED, INITIALIZED, 0},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        devDB.setStatuses(1, 1, INITIALIZED);
        devDB.setStatuses(1, 2, INITIALIZED);
        clearRequests();
        // An enable bit cleared by an earlier case would count as already off, and the write
        // expected here would not happen.
        clearRegs();
        // The notary text keeps growing, so the part added by this case is cut out by length.
        const std::string before = notary();
        // A new store for each case makes its error a first occurrence.
        WorkArea wa;
        ASSERT_GE(file(wa, c.chip, c.byte, c.bit, 1), 0);
        EXPECT_EQ(writes(), c.writes);
        const std::string events = notary().substr(before.size());
        if (c.event)
            EXPECT_NE(events.find(c.event), std::string::npos) << events;
        else
            EXPECT_EQ(events.find("QjSwtHWErrLog"), std::string::npos) << events;
        EXPECT_EQ(events.find("QjSystemEventLog 4101") != std::string::npos, c.event4101) << events;
        EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), c.status);
        EXPECT_EQ(devDB.getStatus(chipLoc(1, 2), 1), c.nbrStatus);
        EXPECT_EQ(routeDowns(), c.linkDowns);
        // Every analysed error leaves its summary line.
        EXPECT_NE(logText().find("EVTSUM_v1: \"Switch\""), std::string::npos);
    }
}

TEST_F(SwitchAnalysis, HotThresholdDisablesTheLinkAndTellsRouting)
{
    WorkArea wa;
    // Receiver Internal Error, chip 1 port 2: hot at the third occurrence.
    for (uint16_t seq = 1; seq <= 2; ++seq) ASSERT_GE(file(wa, 1, 17, 0x20, seq), 0);
    // Two occurrences stay below the threshold of three, so routing and the event log must still
    // be silent.
    EXPECT_EQ(routeDowns(), 0u);
    EXPECT_EQ(notary().find("4101"), std::string::npos);
    clearRequests();
    ASSERT_GE(file(wa, 1, 17, 0x20, 3), 0);
    // Enable register 0x25 holds rows 8-11, row 11 in the low byte, port 2.
    Writes w = writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], (std::vector<std::pair<uint32_t, uint32_t>>{{0x25, 0xFFFFFFDF}}));
    EXPECT_EQ(reg(1, 1, 0x25), 0xFFFFFFDFu);
    EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), ERROR_THRESHOLD_REACHED);
    // The far end of the cable is marked as well, so neither side is still taken for usable.
    EXPECT_EQ(devDB.getStatus(chipLoc(1, 2), 1), ERROR_THRESHOLD_REACHED);
    const std::string events = notary();
    EXPECT_NE(events.find("QjSystemEventLog 4101 Err Disabled \"Receiver Internal Error\""), std::string::npos) << events;
    EXPECT_NE(events.find("QjSwtHWErrLog 1562 comp=0x20 flags=0x100"), std::string::npos) << events;
    std::vector<lnk_id_t> ends;
    EXPECT_EQ(routeDowns(&ends), 2u);
    ASSERT_EQ(ends.size(), 2u);
    // The end that reported the error comes first, its neighbour second.
    EXPECT_TRUE(sameLink(ends[0], linkOf(1, 2)));
    EXPECT_TRUE(sameLink(ends[1], linkOf(1, 1, 2)));
    // A fourth occurrence in the window is hot again but writes no second event.
    clearRequests();
    ASSERT_GE(file(wa, 1, 17, 0x20, 4), 0);
    EXPECT_EQ(routeDowns(), 0u);
    size_t n = 0;
    // The condition moves p to the next match and ++p steps past its start, so each event is
    // counted once.
    for (size_t p = 0; (p = notary().find("4101", p)) != std::string::npos; ++p) ++n;
    EXPECT_EQ(n, 1u);
}

// A link-down error takes the link out at its first occurrence: the route
// manager hears of it then, and not again when it turns hot in the window.
TEST_F(SwitchAnalysis, LinkDownTellsRoutingOnceAWindow)
{
    WorkArea wa;
    // Row 6 is attention byte 12, a link-down row. The threshold has to exceed 1, or the first
    // occurrence and the hot one would be the same and the test would show nothing.
    const unsigned hot = SwitchError::errTable[6].hotThresh;
    ASSERT_GT(hot, 1u);
    size_t downs = 0;
    for (uint16_t seq = 1; seq <= hot; ++seq) {
        ASSERT_GE(file(wa, 1, 6 + 6, 0x20, seq), 0);
        downs += routeDowns();
    }
    // Confirms that the loop really reached the threshold; otherwise a count of two would prove
    // nothing about the hot step.
    EXPECT_TRUE(wa.locList[0].getError(0)->errorHot);
    EXPECT_EQ(downs, 2u);   // both ends, once
}

TEST_F(SwitchAnalysis, HotWindowRestartsAfterItsEnd)
{
    WorkArea wa;
    for (uint16_t seq = 1; seq <= 2; ++seq) ASSERT_GE(file(wa, 1, 17, 0x20, seq), 0);
    // The window is 1440 minutes, or 86400 s, and one second more puts the next occurrence outside
    // it.
    clockSec += 1440 * 60 + 1;
    ASSERT_GE(file(wa, 1, 17, 0x20, 3), 0);
    // The third occurrence would be the hot one within the window; here it starts a new count at
    // 1.
    EXPECT_EQ(wa.locList[0].getError(0)->hotCount, 1u);
    EXPECT_EQ(notary().find("4101"), std::string::npos);
}

TEST_F(SwitchAnalysis, ExitDuringAJtagWaitEndsTheFiling)
{
    WorkArea wa;
    dropReplies = 1000;
    RecovSettings::replyWaitSeconds = 5;
    // file() blocks this thread in its reply wait, so the exit has to come from another one. It
    // works whether it arrives before the wait or during it.
    std::thread stopper([] {
        MSG* m = new MSG();
        m->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(m);
    });
    // The exit code of the reply wait passes up through the analysis and addError() unchanged, so
    // the caller can tell an ending daemon from a failed access.
    EXPECT_EQ(file(wa, 1, 12, 0x20, 1), -99);
    stopper.join();
}

TEST_F(SwitchAnalysis, ReadsAreResentAndGiveUpAfterThreeSilentWaits)
{
    SwitchError e;
    e.setLocation(linkOf(3, 0));
    SwJtagRead_MSG* reply = nullptr;
    // Two requests go unanswered and the third gets a reply, which makes three requests in all.
    dropReplies = 2;
    ASSERT_EQ(e.readRegister({0x23}, reply, e.errLoc), 0);
    ASSERT_NE(reply, nullptr);
    // The values are indexed by chip first, then by register as requested: chip 3, first and sole
    // register.
    EXPECT_EQ(reply->regvals[3][0].value, 0xFFFFFFFFu);
    // A successful read hands the reply over to the caller.
    delete reply;
    EXPECT_EQ(requestsOf(DCA_SWJTAGREAD).size(), 3u);
    clearRequests();
    // With the third request silent too, the read fails and no fourth is sent.
    dropReplies = 3;
    EXPECT_EQ(e.readRegister({0x23}, reply, e.errLoc), -1);
    EXPECT_EQ(requestsOf(DCA_SWJTAGREAD).size(), 3u);
    clearRequests();
    // Bad return codes: a write gives up at the tenth.
    badReplies = 10;
    EXPECT_EQ(e.writeRegister({zrk_register_t(0x40, 1)}, e.errLoc), -1);
    // Error replies have a limit of their own: ten attempts, against three for silence.
    EXPECT_EQ(requestsOf(DCA_SWJTAGWRITE).size(), 10u);
}

TEST_F(SwitchAnalysis, ActionEdgeCases)
{
    struct Case {
        const char* what;
        std::function<void(SwitchError&)> act;
        Writes writes;
    };
    const lnk_id_t port2 = linkOf(1, 2);
    // Row and counters are set by hand to reach one branch at a time. Row 5 with 0xFFDFFFFF has
    // port 2 already off in the second byte of 0x24, so no write follows. Row 24 is a chip error,
    // so its bit in 0x29 is the top one whatever the port.
    const Case cases[] = {
        {"ECRC at its threshold: the port's bit leaves 0x1F",
         [this](SwitchError& e) {
             setReg(1, 1, 0x1F, 0xFFFFFFFF);
             e.index = 20;
             e.hotCount = e.hotThresh = 3;
             EXPECT_EQ(e.processECRCerror(), 0);
         },
         {{{0x1F, 0xFFFFDFFF}}}},
        {"ECRC below it with the bit off in 0x27: set it, then 0x08",
         [this](SwitchError& e) {
             setReg(1, 1, 0x27, 0);
             e.index = 20;
             e.hotCount = 1;
             e.hotThresh = 3;
             EXPECT_EQ(e.processECRCerror(), 0);
         },
         {{{0x27, 0x20000000}}, {{0x08, 0x20000000}}}},
        {"enable bit already clear: nothing written",
         [](SwitchError& e) {
             e.index = 5;
             zrk_register_t reg(0x24, 0xFFDFFFFF);
             EXPECT_EQ(e.disableErrorReporting(reg, e.errLoc), 0);
             EXPECT_FALSE(e.errorDisabled);
         },
         {}},
        {"chip error row 24: bit 31 of 0x29",
         [](SwitchError& e) {
             e.index = 24;
             zrk_register_t reg(0x29, 0xFFFFFFFF);
             EXPECT_EQ(e.disableErrorReporting(reg, e.errLoc), 0);
             EXPECT_TRUE(e.errorDisabled);
         },
         {{{0x29, 0x7FFFFFFF}}}},
        {"reset with only FEC bits 0-4: the chip error register alone",
         [](SwitchError& e) {
             e.FECbits = 0x1F;
             EXPECT_EQ(e.resetError(), 0);
         },
         {{{0x42, 0}}}},
        {"reset with receiver, sender and chip bits",
         [](SwitchError& e) {
             // Bits 30 and 17 keep their places in register 0x40, and bit 8 becomes bit 23 of
             // 0x41.
             e.FECbits = 0x40020140;   // bit 30, bit 17, bit 8, bit 6
             e.swMsg.regs.assign(8, zrk_register_t(0, 0));
             // The last of the eight attention registers supplies the value written to 0x42.
             e.swMsg.regs[7].value = 0x00400000;
             EXPECT_EQ(e.resetError(), 0);
         },
         {{{0x40, 0x4002FF00}, {0x41, 0x00800000}, {0x42, 0x00400000}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearRequests();
        clearRegs();
        SwitchError e;
        e.setLocation(port2);
        // The actions pick their register bits by the port mask, so it is set along with the
        // location.
        e.setPortMask(port2);
        c.act(e);
        EXPECT_EQ(writes(), c.writes);
    }
}

TEST_F(SwitchAnalysis, LinkDownOnAnAdapterCableOnlyForgetsTheLinkUp)
{
    const loc_id_t adapter = lumotest::testLoc(2, 9, 0, SMA);
    devDB.createSMAEntries(adapter);
    devDB.linkNeighbors(chipLoc(5), 2, adapter, 0);
    {
        // The block ends the lock before file() runs, because file() changes the same list and a
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> g(recovListLock);
        linkUpList.push_back(linkOf(5, 2));
    }
    WorkArea wa;
    ASSERT_GE(file(wa, 5, 12, 0x20, 1), 0);
    EXPECT_EQ(routeDowns(), 0u);
    EXPECT_NE(logText().find("processLinkDown: Sw-SMA link. Will not notify Routing."), std::string::npos);
    std::lock_guard<std::mutex> g(recovListLock);
    // The entry has to go although routing is not told; left in place, the next link-up would be
    // dismissed as already observed.
    EXPECT_TRUE(linkUpList.empty());
}

TEST_F(SwitchAnalysis, RecoveryOptionReadsButNeverDisables)
{
    TKR_Glob::swrecovoption = true;
    WorkArea wa;
    ASSERT_GE(file(wa, 1, 16, 0x20, 1), 0);   // SOFTWARE, hot at once
    TKR_Glob::swrecovoption = false;
    // The same error clears a bit of 0x25 when the option is off, so an untouched register shows
    // that the option held the write back.
    EXPECT_EQ(reg(1, 1, 0x25), 0xFFFFFFFFu);
    EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), INITIALIZED);
    bool readEnable = false;
    // A read of 0x25 alone is the first step of disabling; finding it shows that the analysis got
    // that far and stopped before the write.
    for (const recovrig::Req& r : requestsOf(DCA_SWJTAGREAD))
        if (r.regs.size() == 1 && r.regs[0].addr == 0x25) readEnable = true;
    EXPECT_TRUE(readEnable);
}

}  // namespace
