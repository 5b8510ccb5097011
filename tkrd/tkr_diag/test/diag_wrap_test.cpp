// Wrap testing and the chip port self test against the register model.

#include "DiagRig.h"

using namespace diagrig;

namespace {

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class DiagWrap : public Rig {
protected:
    // The two ends of one link: port 2 of a faces port 1 of b, so the tests check statuses and
    // registers in those pairs.
    const loc_id_t a = chipLoc(1), b = chipLoc(3, 2);
};

}  // namespace

TEST_F(DiagWrap, OpenRunAndCloseRestoreBroadcastAndStatuses)
{
    // Snapshots from before the open. They are compared whole at the end, so a register that the
    // cancel puts back on only one chip still fails the test.
    const auto a0 = touched(a), b0 = touched(b);
    ASSERT_EQ(run(EXT_START_WRAP, a, 2), 0);
    // Broadcast was on (bits 16-25 of 0x44): both chips are recorded and
    // have it off now.
    EXPECT_EQ(wrapRec.side1_saved, 1u);
    EXPECT_EQ(wrapRec.side2_saved, 1u);
    for (const loc_id_t& l : {a, b}) {
        EXPECT_EQ(reg(l, 0x44), 0x00000010u);
        EXPECT_EQ(reg(l, 0x92), 0x80000000u);
    }
    // The diagnostic value is 0x80000000 plus 0x00800000 shifted right by the port: port 2 gives
    // 0x80200000 on a, port 1 gives 0x80400000 on b.
    EXPECT_EQ(reg(a, 0x30), 0x80200000u);
    EXPECT_EQ(reg(b, 0x30), 0x80400000u);
    EXPECT_EQ(db.getStatus(a, 2), DIAGNOSTIC);
    EXPECT_EQ(db.getStatus(b, 1), DIAGNOSTIC);

    plug(a, 2, true);
    EXPECT_EQ(run(EXT_TOOL_TEST, a, 2), 0);
    EXPECT_EQ(run(EXT_CABLE_TEST, a, 2), 0);
    // Noise alone must turn a passing self test into 25: the plug and the riser are as they were
    // for the two runs that returned 0.
    noisy = true;
    EXPECT_EQ(run(EXT_RISER_TEST, a, 2), 25);
    noisy = false;
    EXPECT_TRUE(has(notary(), "QjMicrocodeLog 62211 comp=0x02 flags=0x100"));
    EXPECT_TRUE(has(notary(), "text=\"Wrap Test   \" data=\"Res Class:S\\nResource Name:SRC\"") ||
                has(notary(), "text=\"Wrap Test   \"")) << notary();

    // Plug still in: 28, nothing restored yet.
    EXPECT_EQ(run(EXT_CANCEL_WRAP, a, 2), 28);
    // A refused cancel must keep the saved record and the DIAGNOSTIC status, because the later
    // cancel restores from that record.
    EXPECT_TRUE(has(notary(), "text=\"Still wrap1\""));
    EXPECT_EQ(wrapRec.side1_saved, 1u);
    EXPECT_EQ(db.getStatus(a, 2), DIAGNOSTIC);

    plug(a, 2, false);
    // Two ports share a register here: 0x0B serves ports 0 and 1, 0x0C starts at port 2, with
    // 0x800000 for the even port and 0x80 for the odd one. The OR keeps the neighbouring port's
    // bits, which the final comparison with a0 would otherwise miss.
    setReg(a, 0x0C, reg(a, 0x0C) | 0x800000);   // the cable back: timed again
    // Register 0x94 plus the port holds the location word of the far end, so port 2 of a names b
    // in 0x96.
    setReg(a, 0x96, b.word());
    EXPECT_EQ(run(EXT_CANCEL_WRAP, a, 2), 0);
    EXPECT_EQ(wrapRec.side1_saved, 0u);
    EXPECT_EQ(wrapRec.side2_saved, 0u);
    EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
    EXPECT_EQ(db.getStatus(b, 1), INITIALIZED);
    auto a1 = touched(a), b1 = touched(b);
    EXPECT_EQ(a1, a0);
    EXPECT_EQ(b1, b0);
    const std::string n = notary();
    EXPECT_TRUE(has(n, "QjSystemEventLog 4115 WrapTstStart 1 0 1 1 1 2\n")) << n;
    // The last three fields are chip, port and result. This record belongs to the refused cancel,
    // which logs its end as well.
    EXPECT_TRUE(has(n, "QjSystemEventLog 4116 WrapTestEnd 1 0 1 1 1 2 28\n")) << n;
}

TEST_F(DiagWrap, SelfTestWithoutPlugOrRiserFails)
{
    EXPECT_EQ(run(EXT_TOOL_TEST, a, 2), 25);   // no plug
    EXPECT_TRUE(has(traces(), "The wrap plug has NOT been installed to chip 1, port 2"));
    // Nothing was written to the self-test registers.
    for (const Req& r : writesTo(a))
        for (const auto& x : r.regs) EXPECT_NE(x.addr, 0x11Eu);
    plug(a, 2, true);
    // Slot 5, at index 4, carries port 2 of chip 1. With the plug in place, the missing riser is
    // the only reason left for the 25.
    riser[5 - 1] = 0x03;
    clearRequests();
    EXPECT_EQ(run(EXT_TOOL_TEST, a, 2), 25);
    EXPECT_TRUE(has(notary(), "QjMicrocodeLog 62210"));
    // The requests were cleared after the first run, so this covers the second alone: the riser is
    // checked before the chip is written.
    EXPECT_TRUE(writesTo(a).empty());
}

TEST_F(DiagWrap, SelfTestOnPortSevenUsesItsOwnRegisters)
{
    const loc_id_t c = chipLoc(4);
    plug(c, 7, true);
    clearRequests();
    EXPECT_EQ(run(EXT_TOOL_TEST, c, 7), 0);
    EXPECT_EQ(slept.load(), 7u);
    // Port 7 has no riser slot: nothing is asked of the board's risers.
    for (const Req& r : requests()) EXPECT_NE(r.type, DCA_RISERINVENTORY);
    std::vector<zrk_register_t> start, stop;
    // The start and stop writes are told apart by their register count, 18 and 10. The size
    // assertions below also keep the indexing off an empty vector when no such write was made.
    for (const Req& r : writesTo(c)) {
        if (r.regs.size() == 18) start = r.regs;
        if (r.regs.size() == 10) stop = r.regs;
    }
    ASSERT_EQ(start.size(), 18u);
    EXPECT_EQ(start[0].value, 0xFEFEFEFEu);
    EXPECT_EQ(start[7].value, 0x01800000u);
    EXPECT_EQ(start[8].addr, 0x126u);
    EXPECT_EQ(start[9].addr, 0x12Eu);
    EXPECT_EQ(start[9].value, 0x07000000u);
    EXPECT_EQ(start[17].value, 0x01C00000u);
    ASSERT_EQ(stop.size(), 10u);
    EXPECT_EQ(stop[1].addr, 0x42u);
    EXPECT_EQ(stop[1].value, 0x01u);
    EXPECT_EQ(reg(c, 0x11E), 0u);
    EXPECT_EQ(reg(c, 0x23), 0xFFFFFFFFu);
    // The port reset pulsed 0x1F and 0x20 of port 7 and left them as found.
    EXPECT_EQ(reg(c, 0x1F), 0x0000FFFFu);
    EXPECT_EQ(reg(c, 0x20), 0u);
}

// Whichever request of a chip wrap test fails, the self test is off and
// the link's registers are as before.
TEST_F(DiagWrap, EveryFailurePointOfTheSelfTestLeavesTheChipAsFound)
{
    plug(a, 2, true);
    const auto before = touched(a);
    clearRequests();
    ASSERT_EQ(run(EXT_TOOL_TEST, a, 2), 0);
    // The good run gives the number of requests to fail one by one. It includes those that switch
    // the self test off, so failures during cleanup are tried too.
    const int n = int(requests().size());
    for (int at = 1; at <= n; ++at) {
        SCOPED_TRACE(at);
        // expireAt counts from the last clear, so without this the chosen request would be missed
        // from the second round on.
        clearRequests();
        expireAt = at;
        // The result is left unchecked because it depends on the step that failed; what must hold
        // at each step is the register state.
        run(EXT_TOOL_TEST, a, 2);
        EXPECT_EQ(touched(a), before);
    }
    expireAt = 0;
}

TEST_F(DiagWrap, AdapterWrapJudgesTheAdaptersResult)
{
    const loc_id_t ad = adapterLoc();
    clearRequests();
    EXPECT_EQ(run(EXT_ADAPTER_TEST, ad, 1), 0);
    ASSERT_EQ(requests().size(), 1u);
    const auto v = requests()[0].payload;
    EXPECT_EQ(wire::get32be(&v[24]), 0x0Eu);
    EXPECT_EQ(wire::get32be(&v[28]), 1u);
    EXPECT_EQ(v[32], 0x0F);
    EXPECT_EQ(v[39], 1);
    // The request itself still completes; only the result the adapter reports is bad, which gives
    // 25 and an event. A request that expires gives 8 instead.
    adapterRc = 1;
    EXPECT_EQ(run(EXT_ADAPTER_TEST, ad, 1), 25);
    EXPECT_TRUE(has(notary(), "QjMicrocodeLog 61955"));
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4118 WrapTestEnd"));
    adapterRc = 0;
    clearRequests();
    expireAt = 1;
    EXPECT_EQ(run(EXT_ADAPTER_TEST, ad, 1), 8);
    expireAt = 0;
}

TEST_F(DiagWrap, WrapOpenedOnAnAdapterRestoresItsSwitchNeighbour)
{
    const loc_id_t ad = adapterLoc(), c = chipLoc(5);
    const auto c0 = touched(c);
    // A status other than INITIALIZED shows that the cancel gives back the saved value: one that
    // simply set INITIALIZED would pass unnoticed.
    db.setStatus(ad, 1, RCVR_GOOD);
    ASSERT_EQ(run(EXT_START_WRAP, ad, 1), 0);
    EXPECT_EQ(unsigned(wrapRec.side2_locid.chip), 5u);
    EXPECT_EQ(unsigned(wrapRec.side2_locid.uid), 1u);
    EXPECT_EQ(db.getStatus(ad, 1), DIAGNOSTIC);
    EXPECT_EQ(reg(c, 0x92), 0x80000000u);
    setReg(c, 0x0B, 0x800000);   // the cable reseated
    EXPECT_EQ(run(EXT_CANCEL_WRAP, ad, 1), 0);
    EXPECT_EQ(db.getStatus(ad, 1), RCVR_GOOD);
    EXPECT_EQ(db.getStatus(c, 0), INITIALIZED);
    auto c1 = touched(c);
    EXPECT_EQ(c1, c0);
}

TEST_F(DiagWrap, WrapOnAChipWithAnAdapterNeighbour)
{
    const loc_id_t ad = adapterLoc(), c = chipLoc(5);
    const auto c0 = touched(c);
    ASSERT_EQ(run(EXT_START_WRAP, c, 0), 0);
    // Side 1 is the end the request named and side 2 its neighbour. The adapter counts as a saved
    // side too, since its status has to be given back.
    EXPECT_EQ(wrapRec.side1_locid, c);
    EXPECT_EQ(wrapRec.side2_saved, 1u);
    EXPECT_EQ(db.getStatus(ad, 1), DIAGNOSTIC);
    EXPECT_EQ(run(EXT_CANCEL_WRAP, c, 0), 0);
    EXPECT_EQ(db.getStatus(ad, 1), INITIALIZED);
    EXPECT_EQ(db.getStatus(c, 0), INITIALIZED);
    auto c1 = touched(c);
    EXPECT_EQ(c1, c0);
}

TEST_F(DiagWrap, CancelWithoutStartWritesNothing)
{
    clearRequests();
    EXPECT_EQ(run(EXT_CANCEL_WRAP, a, 2), 0);
    // With neither side saved there is nothing to restore, so the cancel succeeds without
    // hardware, yet it still logs its end.
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(has(notary(), "4115"));
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4116 WrapTestEnd"));
    EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
}

TEST_F(DiagWrap, BroadcastThatDoesNotReadBackKeepsTheSide)
{
    ASSERT_EQ(run(EXT_START_WRAP, a, 2), 0);
    setReg(a, 0x0C, 0x800000);
    setReg(a, 0x96, b.word());
    setReg(b, 0x0B, 0x80);
    setReg(b, 0x95, a.word());
    // The read-back of 0x92 on side 1 expires: the side stays taken.
    clearRequests();
    hold = false;
    // resetChipPort (3 reads, 2 writes), location ids, resetLinkSync (2 reads,
    // 1 write), the broadcast write, then its read-back.
    expireAt = 11;
    EXPECT_EQ(run(EXT_CANCEL_WRAP, a, 2), 19);
    EXPECT_EQ(wrapRec.side1_saved, 1u);
    expireAt = 0;
    // The retry works because side 1 was kept: the saved 0x92 value is still there to be written
    // again.
    EXPECT_EQ(run(EXT_CANCEL_WRAP, a, 2), 0);
    EXPECT_EQ(reg(a, 0x92), 0x12345678u);
    EXPECT_EQ(reg(b, 0x92), 0x12345678u);
    EXPECT_EQ(db.getStatus(a, 2), INITIALIZED);
}

// Wrap testing opened more than once on a link, or opened on one end and
// closed from the other: cleanup gives back what was there before the
// first open, on both chips and in the device database.
TEST_F(DiagWrap, CleanupRestoresWhatWasThereBeforeTheFirstStart)
{
    const loc_id_t ad = adapterLoc(), c = chipLoc(5);
    struct End {
        loc_id_t loc;
        unsigned port;
    };
    struct Case {
        const char* name;
        std::vector<End> starts;
        End cancel;
    };
    // In the names, 238 is a start request and 239 the cancel. The cases run one after another on
    // the same rig, so each has to leave the link as it found it for the next.
    const Case cases[] = {
        {"238, 238, 239 on one chip end", {{a, 2}, {a, 2}}, {a, 2}},
        {"238 again from the far chip", {{a, 2}, {b, 1}}, {a, 2}},
        {"238, 238, 239 on an adapter end", {{ad, 1}, {ad, 1}}, {ad, 1}},
        {"238 again from the adapter's switch end", {{ad, 1}, {c, 0}}, {ad, 1}},
        {"opened on an adapter, cancelled from its switch end", {{ad, 1}}, {c, 0}},
        {"opened on a chip, cancelled from its adapter", {{c, 0}}, {ad, 1}},
    };
    db.setStatus(ad, 1, RCVR_GOOD);
    // The adapter comes last because it has no chip registers to compare: indexes 0 to 2 have a
    // register snapshot, while all four have a status.
    const End ends[] = {{a, 2}, {b, 1}, {c, 0}, {ad, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::map<uint32_t, uint32_t> regs[3];
        int st[4];
        for (int i = 0; i < 4; ++i) {
            if (i < 3) regs[i] = touched(ends[i].loc);
            st[i] = db.getStatus(ends[i].loc, ends[i].port);
        }
        for (const End& e : k.starts) EXPECT_EQ(run(EXT_START_WRAP, e.loc, e.port), 0);
        EXPECT_EQ(db.getStatus(k.starts[0].loc, k.starts[0].port), DIAGNOSTIC);
        EXPECT_EQ(run(EXT_CANCEL_WRAP, k.cancel.loc, k.cancel.port), 0);
        EXPECT_EQ(wrapRec.side1_saved, 0u);
        EXPECT_EQ(wrapRec.side2_saved, 0u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            if (i < 3) {
                EXPECT_EQ(touched(ends[i].loc), regs[i]);
            }
            // A second start that saved the current state over the first record would bring back
            // DIAGNOSTIC here instead of the status from before the first start.
            EXPECT_EQ(db.getStatus(ends[i].loc, ends[i].port), st[i]);
        }
    }
}
