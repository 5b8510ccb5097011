// The BPA, DCA and CSP builders and decoders end to end: requests built
// here go through the transmit loop and the transport to the hardware
// server simulator, and come back decoded on the requester's queue.

#include <chrono>
#include <functional>
#include <string>

#include "BPA_MSGs.h"
#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "SimRig.h"

namespace {

// Initialised with the other namespace-scope objects, before the tests start. Each test asserts it
// first, so a false result ends the body before any request is built.
const bool privateRoot = xferrig::runUnderPrivateRoot();

// Passed as text to startSim, and the source of many values expected below: the seeded register,
// the LED location, the FRU id, the machine type and serial, and the two adapters. An edit here
// must be matched in the assertions. Cage 9 of frame 1 is deliberately not described, because the
// failure checks address it.
const char* const FABRIC =
    "frame num=1\n"
    "frame num=10\n"
    "bpa vport=0x101 frame=1 code=0x00012345\n"
    "switch frame=1 cage=3 code=0x00030201 led=U1.3-P1\n"
    "fru frame=1 cage=2 id=0x41\n"
    "reg frame=1 cage=3 chip=all addr=0x36 value=0xD1C4F2EF\n"
    "cec name=cecA frame=10 cage=2 mtms=5310-410 serial=10A1B2C\n"
    "csp vport=0x201 cec=cecA\n"
    "adapter cec=cecA chip=0\n"
    "adapter cec=cecA chip=1\n";

// The cage number goes into uid. The requests addressed to the frame controller itself pass 0xFF
// as the cage, where BOARD and CEC name real cages from FABRIC.
loc_id_t at(unsigned frame, unsigned cage, unsigned chip = 0)
{
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.chip = chip;
    return l;
}

const loc_id_t BOARD = at(1, 3);
const loc_id_t CEC = at(10, 2);

class FamilyPalsim : public xferrig::SimFixture {
protected:
    void SetUp() override
    {
        xferrig::Fixture::SetUp();
        // If startSim fails fatally, SetUp returns here and no vport is brought up against a
        // simulator that is not running. The vports below must agree with FABRIC: 0x101 serves
        // frame 1, and 0x201 serves cage 2 of frame 10.
        ASSERT_NO_FATAL_FAILURE(startSim(FABRIC));
        bpaUp(0x101, 1);
        cspUp(0x201, 10, 2);
        startInput();
        startTransmit();
    }
    void TearDown() override { stopSim(); }

    // Queues what `build` made and takes the decoded reply.
    template <class T>
    std::unique_ptr<T> ask(const std::function<int(PktLib&)>& build)
    {
        PktLib pkt(INIT_MSGQ);
        EXPECT_EQ(build(pkt), 0);
        pkt.QueueRequests(0);
        // Stays null if GetReply delivers nothing. The caller then gets an empty pointer, which
        // its ASSERT_TRUE turns into a clean stop of the test.
        MSG* m = nullptr;
        // Ten seconds and no microseconds, the limit handed to GetReply so that a lost reply does
        // not hold up the run.
        timeval tv = {10, 0};
        EXPECT_EQ(pkt.GetReply(m, &tv), 0);
        if (m == nullptr) return nullptr;
        // The decoder chooses the reply's class at run time, so a wrong choice shows up as a null
        // cast. In that case m still owns the message and is deleted below; otherwise the same
        // object passes to the unique_ptr, so it is freed exactly once.
        T* t = dynamic_cast<T*>(m);
        EXPECT_NE(t, nullptr) << "reply class of type " << unsigned(m->hw.msgtype);
        if (t == nullptr) delete m;
        return std::unique_ptr<T>(t);
    }
};

TEST_F(FamilyPalsim, FrameControllerRequests)
{
    ASSERT_TRUE(privateRoot);
    auto frame = ask<GetFrame_MSG>([](PktLib& p) { return p.BPAGetFrame(at(1, 0xFF), 0x101); });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetRet(), MSG_GOOD);
    EXPECT_EQ(frame->frame, 1);

    auto frus = ask<GetAvailableFRUs_MSG>([](PktLib& p) { return p.GetAvailableFRUs(at(1, 0xFF), 0x101); });
    ASSERT_TRUE(frus);
    EXPECT_EQ(frus->GetRet(), MSG_GOOD);
    bool board = false, other = false;
    for (const fru_info& f : frus->frulist) {
        // The flags accumulate over the whole list, so neither the order of the entries nor extra
        // entries matter. The board in cage 3 comes from the switch line of FABRIC, and cage 2
        // with id 0x41 from the fru line.
        board |= f.uid == 3 && f.fru == 0x90;
        other |= f.uid == 2 && f.fru == 0x41;
    }
    EXPECT_TRUE(board);
    EXPECT_TRUE(other);

    auto info = ask<BPA_MSG>([](PktLib& p) { return p.GetFRUInfo(BOARD, 0x90, 0x101); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetRet(), MSG_GOOD);
    EXPECT_EQ(info->payload[7], 0x46);

    // A request that fails at the far end still yields a decoded message. The failure is carried
    // in GetRet, so the pointer must be valid here too.
    auto missing = ask<BPA_MSG>([](PktLib& p) { return p.GetFRUInfo(at(1, 9), 0x90, 0x101); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->GetRet(), MSG_REMOTE_ERR_BPA);
}

TEST_F(FamilyPalsim, SwitchBoardRequests)
{
    ASSERT_TRUE(privateRoot);
    // The second argument is a chip mask: 0x03 selects chips 0 and 1. Results are indexed as
    // regvals[chip][position in the register list], so regvals[1][1] is register 0x10 of chip 1.
    // It must be read before the write below, while it still holds 0.
    auto rd = ask<SwJtagRead_MSG>([](PktLib& p) { return p.SwJtagRead(BOARD, 0x03, {0x36, 0x10}, 0, 0); });
    ASSERT_TRUE(rd);
    EXPECT_EQ(rd->GetRet(), MSG_GOOD);
    ASSERT_EQ(rd->regvals[1].size(), 2u);
    EXPECT_EQ(rd->regvals[0][0].value, 0xD1C4F2EFu);
    EXPECT_EQ(rd->regvals[1][0].value, 0xD1C4F2EFu);
    EXPECT_EQ(rd->regvals[1][1].value, 0u);

    auto wr = ask<SwJtagWrite_MSG>(
        [](PktLib& p) { return p.SwJtagWrite(BOARD, 0x02, {{0x10, 0x12345678}}, 0, 0); });
    ASSERT_TRUE(wr);
    EXPECT_EQ(wr->GetRet(), MSG_GOOD);
    // Mask 0x05 selects chips 0 and 2, and the values are handed out to the selected chips in
    // ascending order: chip 0 gets 7 and chip 2 gets 9. Chip 1 is skipped and consumes no value,
    // which the read below confirms.
    auto mu = ask<SwJtagMulti_MSG>([](PktLib& p) { return p.SwJtagMulti(BOARD, 0x05, 0x11, {7, 9}, 0, 0); });
    ASSERT_TRUE(mu);
    EXPECT_EQ(mu->GetRet(), MSG_GOOD);
    auto back = ask<SwJtagRead_MSG>([](PktLib& p) { return p.SwJtagRead(BOARD, 0x07, {0x10, 0x11}, 0, 0); });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRet(), MSG_GOOD);
    EXPECT_EQ(back->regvals[1][0].value, 0x12345678u);
    EXPECT_EQ(back->regvals[0][0].value, 0u) << "the write named chip 1 only";
    EXPECT_EQ(back->regvals[0][1].value, 7u);
    EXPECT_EQ(back->regvals[2][1].value, 9u);
    EXPECT_EQ(back->regvals[1][1].value, 0u);

    // Only the number of values and the fact that one was read are checked, so the result of the
    // mask operation itself is not pinned down.
    auto mask = ask<SwJtagMask_MSG>([](PktLib& p) { return p.SwJtagMask(BOARD, 0x01, 0x36, {{0xFF, 0x01}}, 0, 0); });
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetRet(), MSG_GOOD);
    ASSERT_EQ(mask->regvals[0].size(), 1u);
    EXPECT_NE(mask->regvals[0][0].value, JTAG_UNREAD);

    DCAscratch s;
    std::memset(s.unused, 0, sizeof s.unused);
    s.scn_low = 0x20;
    s.ipAddr = 0x0A000001;
    s.counter = 3;
    s.setNetwork(2);
    s.setPlane(1);
    auto w = ask<DcaWriteFsm_MSG>([&](PktLib& p) { return p.WriteFsm(BOARD, s, 0x11); });
    ASSERT_TRUE(w);
    EXPECT_EQ(w->GetRet(), MSG_GOOD);
    EXPECT_EQ(w->hw.user1, 0x11);
    // Reads back what the preceding WriteFsm stored on the same board, so the two requests must
    // stay in this order. Their different tags, 0x11 and 0x22, belong to the requests and not to
    // the stored data.
    auto r = ask<DcaReadFsm_MSG>([](PktLib& p) { return p.ReadFsm(BOARD, 0x22); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetRet(), MSG_GOOD);
    EXPECT_EQ(r->DCAdata.ipAddr, 0x0A000001u);
    EXPECT_EQ(r->DCAdata.counter, 3u);
    EXPECT_EQ(r->DCAdata.scn_low, 0x20);
    EXPECT_EQ(r->DCAdata.getNetwork(), 2u);

    auto power = ask<SwitchPowerStat_MSG>([](PktLib& p) { return p.GetSwitchPowerStatus(BOARD, 0x41); });
    ASSERT_TRUE(power);
    EXPECT_EQ(power->GetRet(), MSG_GOOD);
    EXPECT_EQ(power->power_status, 0x91);
    EXPECT_EQ(power->por_progress, 0x80);
    // The tag given to the builder returns in user1 of the reply.
    EXPECT_EQ(power->hw.user1, 0x41);

    auto bist = ask<DcaRiserBist_MSG>([](PktLib& p) { return p.ReadRiserBist(BOARD, 0); });
    ASSERT_TRUE(bist);
    EXPECT_EQ(bist->GetRet(), MSG_GOOD);
    for (uint32_t v : bist->SwitchBist) EXPECT_EQ(v, 0x28279BE6u);

    auto list = ask<LedList_MSG>([](PktLib& p) { return p.LedList(BOARD, 0); });
    ASSERT_TRUE(list);
    EXPECT_EQ(list->locations, "U1.3-P1");
    // The state set here is what LedGetState must report next. The location text has to be the one
    // in the led field of FABRIC.
    auto set = ask<LedSetState_MSG>([](PktLib& p) { return p.LedSetState(BOARD, "U1.3-P1", 1); });
    ASSERT_TRUE(set);
    EXPECT_EQ(set->GetRet(), MSG_GOOD);
    auto get = ask<LedGetState_MSG>([](PktLib& p) { return p.LedGetState(BOARD, "U1.3-P1"); });
    ASSERT_TRUE(get);
    EXPECT_EQ(get->GetRet(), MSG_GOOD);
    EXPECT_EQ(get->state, 1);

    auto none = ask<SwitchPowerStat_MSG>([](PktLib& p) { return p.GetSwitchPowerStatus(at(1, 9), 0); });
    ASSERT_TRUE(none);
    EXPECT_NE(none->GetRet(), MSG_GOOD) << "no board in that cage";
}

TEST_F(FamilyPalsim, ServiceProcessorRequests)
{
    ASSERT_TRUE(privateRoot);
    auto frame = ask<GetFrameNumber_MSG>([](PktLib& p) { return p.GetFrameNumber(CEC, 0x201); });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetRet(), MSG_GOOD);
    EXPECT_EQ(frame->frame, 10);

    auto mtms = ask<GetCECMTMS_MSG>([](PktLib& p) { return p.GetCECMTMS(CEC, 0); });
    ASSERT_TRUE(mtms);
    EXPECT_EQ(mtms->GetRet(), MSG_GOOD);
    // The request passed 0 as its vport. The reply carries 0x201 because SetUp registered that
    // vport for frame 10, cage 2, the location in CEC.
    EXPECT_EQ(mtms->hw.vport, 0x201u) << "looked up from the vport table";
    EXPECT_EQ(mtms->machine, "5310-410");
    EXPECT_EQ(mtms->sn, "10A1B2C");

    auto code = ask<GetCECLocationCode_MSG>([](PktLib& p) { return p.GetCECLocationCode(CEC, 0x201); });
    ASSERT_TRUE(code);
    EXPECT_EQ(code->GetRet(), MSG_GOOD);
    // The code contains the frame and the cage: frame 10 and cage 2 give U10.2.
    EXPECT_EQ(code->locode, "U10.2-P1");
    EXPECT_EQ(code->cage, 2);

    auto links = ask<GetSmaLinkInfo_MSG>([](PktLib& p) { return p.GetSmaLinkInfo(CEC, 0x201); });
    ASSERT_TRUE(links);
    EXPECT_EQ(links->GetRet(), MSG_GOOD);
    EXPECT_EQ(links->smainfo.size(), 2u) << "one record per functional adapter";
    // The simulator and the daemon must agree on which bit is which adapter.
    for (unsigned chip = 0; chip < 8; ++chip) {
        EXPECT_EQ(links->isPresent(chip), chip < 2 ? 1u : 0u) << "chip " << chip;
        EXPECT_EQ(links->isFunctional(chip), chip < 2 ? 1u : 0u) << "chip " << chip;
    }

    auto sys = ask<GetCspSysInfo_MSG>([](PktLib& p) { return p.GetCspSysInfo(CEC, 0xA0000000); });
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->GetRet(), MSG_GOOD);
    // Chips 0 and 1 have adapter lines in FABRIC and are ready; chip 2 has none.
    EXPECT_TRUE(sys->isReady(0));
    EXPECT_TRUE(sys->isReady(1));
    EXPECT_FALSE(sys->isReady(2));

    auto poll = ask<GetPollFreq_MSG>([](PktLib& p) { return p.GetPollFreq(CEC, 0x201); });
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->GetRet(), MSG_GOOD);

    auto delay = ask<SetIplDelay_MSG>([](PktLib& p) { return p.SetIplDelay(CEC, 6); });
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->GetRet(), MSG_GOOD);

    // A command the simulated service processor does not know.
    auto status = ask<CSP_MSG>([](PktLib& p) { return p.GetCECStatus(CEC); });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->GetRet(), MSG_REMOTE_ERR_CSP);
}

}  // namespace
