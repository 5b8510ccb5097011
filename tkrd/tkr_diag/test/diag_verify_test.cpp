// The dispatcher and the link verify test against the register model.

#include <sys/stat.h>

#include "DiagRig.h"

using namespace diagrig;

namespace {

class DiagVerify : public Rig {};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST_F(DiagVerify, GoodLinkPassesAndLeavesBothEndsAsFound)
{
    const loc_id_t a = chipLoc(1), b = chipLoc(3, 2);
    setReg(a, 0x30, 0);
    EXPECT_EQ(run(EXT_LINK_TEST, a, 2), 0);
    EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
    EXPECT_EQ(db.getStatus(b, 1), INITIALIZED);
    // Both chips were put into the diagnostic state of their own port, then out.
    auto wa = writesTo(a), wb = writesTo(b);
    ASSERT_EQ(wa.size(), 2u);
    EXPECT_EQ(wa[0].regs[0].addr, 0x30u);
    EXPECT_EQ(wa[0].regs[0].value, 0x80200000u);
    EXPECT_EQ(wa[1].regs[0].value, 0u);
    ASSERT_EQ(wb.size(), 2u);
    EXPECT_EQ(wb[0].regs[0].value, 0x80400000u);
    const std::string n = notary();
    EXPECT_TRUE(has(n, "QjSystemEventLog 4111 LinkVerStart 1 0 1 1 1 2\n")) << n;
    EXPECT_TRUE(has(n, "QjSystemEventLog 4112 LinkVerifEnd 1 0 1 1 1 2 0\n")) << n;
    EXPECT_FALSE(has(n, "QjMicrocodeLog"));
}

// The external server forwards link verify and line continuity in their
// own message classes: each is taken as its test.
TEST_F(DiagVerify, RequestsInEachForwardedClassAreRun)
{
    const loc_id_t a = chipLoc(1);
    request<LinkVerTest_MSG>(EXT_LINK_TEST, a, 2);
    EXPECT_EQ(answer(), 0);
    request<LineContTest_MSG>(EXT_LINE_TEST, a, 2);
    EXPECT_EQ(answer(), 0);
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4114 LineContEnd 1 0 1 1 1 2 0\n")) << notary();
    // A message of another class under a test's type is dropped unanswered.
    Tkr_MSG* m = new Tkr_MSG();
    m->hw.msgtype = EXT_LINK_TEST;
    MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(m);
    request(EXT_LINK_TEST, a, 2, 8);
    int fd = 0;
    EXPECT_EQ(answer(&fd), 0);
    EXPECT_EQ(fd, 8);
}

// Each fault of the exec phase: its result, its serviceable event, and the
// link ends restored whatever the result.
TEST_F(DiagVerify, FaultsGiveTheirCodesAndEvents)
{
    const loc_id_t a = chipLoc(1), b = chipLoc(3, 2);
    struct Case {
        const char* name;
        std::function<void()> set;
        int result;
        const char* event;   // nullptr: none
    };
    const std::vector<Case> cases = {
        {"bad BIST near", [&] { setReg(a, 0x36, 0x1234); }, 22, "QjMicrocodeLog 61699 comp=0x02 flags=0x100"},
        {"bad BIST far", [&] { setReg(b, 0x36, 0); }, 22, "text=\"Self Test   \""},
        {"no riser near", [&] { riser[5 - 1] = 0x03; }, 21, "QjMicrocodeLog 61698"},
        {"no riser far (slot 2 of chip 3)", [&] { riser[2 - 1] = 0x20; }, 21, "text=\"Link Verify\""},
        {"link sync bit", [&] { setReg(a, 0x05, 0x2000); }, 24, "QjMicrocodeLog 61699"},
        {"fec link sync", [&] { setReg(b, 0x03, 0x02000000); }, 24, "QjMicrocodeLog 61699"},
        {"link disabled", [&] { setReg(a, 0x1F, 0); setReg(a, 0x24, 0); }, 27, "text=\"Link Verify\""},
        {"reporting off", [&] { setReg(a, 0x24, 0); }, 24, "QjMicrocodeLog 61699"},
        {"wrap card near ends at once", [&] { riser[5 - 1] = 0x83; setReg(a, 0x05, 0x2000); }, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(root.at("/var/lumo/log/notary.log").c_str());
        for (auto& x : riser) x = 0x81;
        for (const loc_id_t& l : {a, b})
            for (uint32_t r : {0x36u, 0x05u, 0x03u, 0x1Fu, 0x24u}) setReg(l, r, reg(9, 9, r));
        c.set();
        EXPECT_EQ(run(EXT_LINK_TEST, a, 2), c.result);
        const std::string n = notary();
        if (c.event)
            EXPECT_TRUE(has(n, c.event)) << n;
        else
            EXPECT_FALSE(has(n, "QjMicrocodeLog")) << n;
        EXPECT_TRUE(has(n, "LinkVerifEnd 1 0 1 1 1 2 " + std::to_string(c.result) + "\n")) << n;
        EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
        EXPECT_EQ(db.getStatus(b, 1), INITIALIZED);
        EXPECT_EQ(reg(a, 0x30), 0u);
        EXPECT_EQ(reg(b, 0x30), 0u);
    }
}

TEST_F(DiagVerify, EventCarriesTheRegisterBlockOfTheEndAtFault)
{
    const loc_id_t a = chipLoc(1);
    setReg(a, 0x03, 0x00000001);
    setReg(a, 0x36, 0x0BAD0BAD);
    EXPECT_EQ(run(EXT_LINK_TEST, a, 2), 22);
    const std::string n = notary();
    // FRU: chip 1, port 2, riser, switch cage 1, frame 1.
    EXPECT_TRUE(has(n, "ref=0x0000000010104012")) << n;
    EXPECT_TRUE(has(n, "refcodeExt_endptDevs=N/A refcodeExt_riserDevs=N/A serviceClass=S snapFNList=N/A")) << n;
}

TEST_F(DiagVerify, LinkReadThatFailsFailsTheTest)
{
    const loc_id_t a = chipLoc(1);
    // Requests: diag state x2, BIST x2, riser x2, then the near link check.
    expireAt = 7;
    clearRequests();
    EXPECT_EQ(run(EXT_LINK_TEST, a, 2), 8);
    EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
    EXPECT_EQ(db.getStatus(chipLoc(3, 2), 1), INITIALIZED);
    expireAt = 0;
    clearRequests();
    foreignAt = 7;
    EXPECT_EQ(run(EXT_LINK_TEST, a, 2), 7);
    foreignAt = 0;
}

TEST_F(DiagVerify, InitFailureRestoresWhatItHadSet)
{
    const loc_id_t a = chipLoc(1), b = chipLoc(3, 2);
    // The far end's diagnostic state write expires: the near end's must
    // come off again and neither status stays DIAGNOSTIC.
    clearRequests();
    expireAt = 2;
    EXPECT_EQ(run(EXT_LINK_TEST, a, 2), 19);
    EXPECT_EQ(reg(a, 0x30), 0u);
    EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
    EXPECT_EQ(db.getStatus(b, 1), INITIALIZED);
    expireAt = 0;
}

TEST_F(DiagVerify, NoNeighbourTestsTheNearEndAlone)
{
    const loc_id_t a = chipLoc(2);
    clearRequests();
    EXPECT_EQ(run(EXT_LINK_TEST, a, 5), 0);
    for (const Req& r : requests()) EXPECT_EQ(r.chipmask, 1u << 2);
    // Port 5 stays on the board: no riser inventory.
    for (const Req& r : requests()) EXPECT_NE(r.type, DCA_RISERINVENTORY);
    EXPECT_TRUE(has(traces(), "The device dataBase does not have a neighbor location identifier"));
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4112 LinkVerifEnd"));
}

TEST_F(DiagVerify, AdapterFarEndGetsNoChipChecks)
{
    const loc_id_t a = chipLoc(5);
    clearRequests();
    EXPECT_EQ(run(EXT_LINK_TEST, a, 0), 0);
    for (const Req& r : requests()) EXPECT_EQ(r.loc.type, unsigned(NSB));
    EXPECT_EQ(db.getStatus(adapterLoc(), 1), INITIALIZED);
}

TEST_F(DiagVerify, LineContinuityWithoutNeighbourAnswers20WithoutHardware)
{
    clearRequests();
    EXPECT_EQ(run(EXT_LINE_TEST, chipLoc(2), 6), 20);
    EXPECT_TRUE(requests().empty());
    const std::string n = notary();
    // The start has its end, with the answer.
    EXPECT_TRUE(has(n, "QjSystemEventLog 4113 LineConStart 1 0 1 1 2 6\n")) << n;
    EXPECT_TRUE(has(n, "QjSystemEventLog 4114 LineContEnd 1 0 1 1 2 6 20\n")) << n;
}

// A port that no chip or adapter has, straight on the queue: every test
// request is answered 20 without hardware or events.
TEST_F(DiagVerify, PortOutOfRangeIsRefusedByEveryTest)
{
    const loc_id_t c = chipLoc(1), ad = adapterLoc();
    plug(c, 0, true);
    for (unsigned port : {32u, 40u, 0xFFFFFFFFu})
        for (uint8_t type = EXT_LINK_TEST; type <= EXT_CANCEL_WRAP; ++type) {
            SCOPED_TRACE(std::to_string(type) + " port " + std::to_string(port));
            std::remove(root.at("/var/lumo/log/notary.log").c_str());
            clearRequests();
            EXPECT_EQ(run(type, type == EXT_ADAPTER_TEST ? ad : c, port), 20);
            EXPECT_TRUE(requests().empty());
            EXPECT_EQ(notary(), "");
        }
    EXPECT_EQ(wrapRec.side1_saved, 0u);
}

// A riser inventory that another console answered, or that the exit cut
// short, says nothing about the riser card: no "Reseat Riser" event, and
// the test goes on (or ends with the daemon).
TEST_F(DiagVerify, RiserQueryWithoutItsReplyIsNoMissingRiser)
{
    const loc_id_t a = chipLoc(1);
    plug(a, 2, true);
    struct Case {
        const char* name;
        uint8_t type;
        int riserReq;          // the riser inventory's request number
        const char* reseat;    // the test's "Reseat Riser" event
    };
    const Case cases[] = {
        {"link verify", EXT_LINK_TEST, 5, "QjMicrocodeLog 61698"},   // diag state x2, BIST x2, then the riser
        {"line continuity", EXT_LINE_TEST, 3, "QjMicrocodeLog 61954"},   // diag state x2, then the riser
        {"wrap test", EXT_TOOL_TEST, 1, "QjMicrocodeLog 62210"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::remove(root.at("/var/lumo/log/notary.log").c_str());
        clearRequests();
        foreignAt = k.riserReq;
        EXPECT_EQ(run(k.type, a, 2), 0);
        foreignAt = 0;
        ASSERT_GE(int(requests().size()), k.riserReq);
        EXPECT_EQ(requests()[size_t(k.riserReq - 1)].type, DCA_RISERINVENTORY);
        EXPECT_FALSE(has(notary(), k.reseat)) << notary();

        // The exit during the same wait: no serviceable event at all.
        std::remove(root.at("/var/lumo/log/notary.log").c_str());
        clearRequests();
        dropAt = k.riserReq;
        request(k.type, a, 2);
        ASSERT_TRUE(lumotest::waitFor([&] { return int(requests().size()) >= k.riserReq; }, std::chrono::seconds(20)));
        sendExit();
        ASSERT_TRUE(lumotest::waitFor([&] { return ended.load(); }, std::chrono::seconds(20)));
        dropAt = 0;
        EXPECT_FALSE(has(notary(), "QjMicrocodeLog")) << notary();
        EXPECT_TRUE(has(notary(), "QjSystemEventLog 4119 DiagThdExit\n")) << notary();
        EXPECT_TRUE(lumotest::waitFor([&] { return !pending(); }, std::chrono::seconds(20)));
        restartDispatcher();
    }
}

TEST_F(DiagVerify, RequestsDuringATestWaitTheirTurn)
{
    hold = true;
    request(EXT_LINK_TEST, chipLoc(1), 2, 11);
    ASSERT_TRUE(lumotest::waitFor([&] { return pending(); }, std::chrono::seconds(20)));
    Tkr_MSG* chk = new Tkr_MSG();
    chk->hw.msgtype = TK_CHECKTHREADS;
    chk->clientfd = 12;
    MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(chk);
    request(EXT_LINK_TEST, chipLoc(2), 5, 13);
    hold = false;
    int fd = 0;
    uint8_t type = 0;
    EXPECT_EQ(answer(&fd, &type), 0);
    EXPECT_EQ(fd, 11);
    EXPECT_EQ(answer(&fd, &type), 0);
    EXPECT_EQ(fd, 12);
    EXPECT_EQ(type, TK_CHECKTHREADS);
    EXPECT_EQ(answer(&fd, &type), 0);
    EXPECT_EQ(fd, 13);
}

TEST_F(DiagVerify, ExitDuringAHardwareStepEndsTheTask)
{
    hold = true;
    request(EXT_LINK_TEST, chipLoc(1), 2);
    ASSERT_TRUE(lumotest::waitFor([&] { return pending(); }, std::chrono::seconds(20)));
    MSG* x = new Tkr_MSG();
    x->hw.msgtype = TK_TKREXIT;
    MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(x);
    ASSERT_TRUE(lumotest::waitFor([&] { return ended.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4119 DiagThdExit\n"));
    MSG* m = nullptr;
    timeval none{0, 0};
    EXPECT_NE(MSGtbl::msgtbl[EXT_MSGQ].GetMsg(m, &none), 0);
    hold = false;
}

TEST(DiagTables, RiserSlotsAndMessageTexts)
{
    EXPECT_EQ(riserSlot(5, 2), 3);
    EXPECT_EQ(riserPort(5, 2), 1);
    EXPECT_EQ(riserSlot(0, 1), 10);
    EXPECT_EQ(riserPort(3, 3), 2);
    EXPECT_EQ(riserSlot(2, 4), -1);
    EXPECT_EQ(riserSlot(8, 0), -1);
    EXPECT_STREQ(DiagMsgStr(64), "DCA_RISERINVENTORY - Query Riser Type response ");
    EXPECT_STREQ(DiagMsgStr(232), "TK_LINKVERI_START - Link Verify Test is starting");
    EXPECT_STREQ(DiagMsgStr(151), "Unknown message type");
    EXPECT_EQ(diagStateValue(3), 0x80100000u);
    EXPECT_EQ(diagStateValue(7), 0x80010000u);
}

TEST_F(DiagVerify, EventLogThatThrowsChangesNoResult)
{
    // A directory where the event log's file should be: every record throws.
    const std::string path = root.at("/var/lumo/log/notary.log");
    std::remove(path.c_str());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    setReg(chipLoc(1), 0x36, 0);
    EXPECT_EQ(run(EXT_LINK_TEST, chipLoc(1), 2), 22);
    EXPECT_TRUE(has(traces(), "QjSystemEventLog 4111 failed, exception"));
    EXPECT_TRUE(has(traces(), "QjMicrocodeLog 0xf103 \"Self Test   \" failed, exception"));
    EXPECT_EQ(db.getStatus(chipLoc(1), 2), INITIALIZED);
    ::rmdir(path.c_str());
}

TEST_F(DiagVerify, OtherMessagesAreTracedAndDropped)
{
    clearRequests();
    for (uint8_t type : {uint8_t(AD_RISERUNPLUG), uint8_t(151), uint8_t(133)}) {
        Tkr_MSG* m = new Tkr_MSG();
        m->hw.msgtype = type;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(m);
    }
    // The next test's answer is the first thing on queue EXT.
    EXPECT_EQ(run(EXT_LINK_TEST, chipLoc(2), 5), 0);
    EXPECT_TRUE(requests().size() > 0);
    for (const Req& r : requests()) EXPECT_EQ(r.chipmask, 1u << 2);
    const std::string t = traces();
    EXPECT_TRUE(has(t, "TKR_Diag: A Riser Card has been unplugged"));
    EXPECT_TRUE(has(t, "TKR_Diag: Unrecognized request type 151"));
    EXPECT_TRUE(has(t, "TKR_Diag: Request type AD_SWITCHLINKUP - Switch Link up received"));
    MSG* m = nullptr;
    timeval none{0, 0};
    EXPECT_NE(MSGtbl::msgtbl[EXT_MSGQ].GetMsg(m, &none), 0);
}

TEST_F(DiagVerify, FirstErrorCaptureNamesItsBits)
{
    // A wrap test reads the FECR before its self test and names what it finds.
    const loc_id_t a = chipLoc(1);
    setReg(a, 0x03, 0x82000000);
    EXPECT_EQ(run(EXT_TOOL_TEST, a, 2), 25);
    const std::string t = traces();
    EXPECT_TRUE(has(t, "Error: LCRC Error on chip 1 !"));
    EXPECT_TRUE(has(notary(), "text=\"Errors Set  \""));
    setReg(a, 0x03, 0x00000001);
    diagCaptureStart();
    EXPECT_EQ(run(EXT_TOOL_TEST, a, 2), 25);
    EXPECT_FALSE(has(traces(), "Error: "));
}
