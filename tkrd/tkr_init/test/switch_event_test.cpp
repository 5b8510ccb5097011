// The switch event object: the reply dispatch by register address, the read
// builders, the error and masked-write replies, the enables, receiver
// states and credit counts, and the riser and lost-signal events.
#include "SwitchEventRig.h"

#include "AsyncTracker.h"
#include "SwitchInit.h"
#include "TKR_Init.h"

using namespace swevrig;

namespace {

// An empty subclass of the rig's fixture: it gives these tests their own suite name, while the
// helpers and shared state they use come from the rig.
class SwitchEventDispatch : public SwitchEventTest {};

}  // namespace

// Each row hands a fresh event one reply with one register, so the result, the queued writes and
// the trace can come from that register's handler alone.
TEST_F(SwitchEventDispatch, ReplyGoesToTheHandlerOfItsRegister)
{
    struct Case {
        const char* name;
        unsigned eventType;
        // Port p is bit 0x80 >> p, so 0xC0 is ports 0 and 1, 0x20 is port 2 and 0x08 is port 4. In
        // register 0x1F the same port is 0x8000 >> p: the value 0xFFFFDF00 lacks 0x2000, the bit
        // of port 2, and that row expects a masked write. With ports 0 and 1 both on, the handler
        // returns 13 and writes nothing.
        unsigned char portmask;
        unsigned addr;
        uint32_t value;
        int rc;                        // handler result
        int masked;                    // masked writes queued
        int writes;                    // plain writes queued
        const char* traced;            // a line the trace must hold ("" none)
    } cases[] = {
        {"port ids stored", 1, 0, 0x9C, 0x12345678, 0, 0, 0, "SwitchEvent port ids received for f1-1 chip 2: 12345678\n"},
        {"credit count stored", 1, 0, 0xB6, 0x0000000A, 0, 0, 0, ""},
        {"unknown 0x0D", 2, 0, 0x0D, 1, 0, 0, 0, "SwitchEvent::SwJtagReadResp: Unknown register address 0x0000000d"},
        {"unknown 0x0E", 2, 0, 0x0E, 1, 0, 0, 0, "Unknown register address 0x0000000e"},
        {"send enables all on", 2, 0xC0, 0x1F, 0xFFFFFF00, 13, 0, 0, "rc 13 from checkSendEnables\n"},
        {"send enable missing", 2, 0x20, 0x1F, 0xFFFFDF00, 0, 1, 0, "rc 0 from checkSendEnables\n"},
        {"on-board port always written", 2, 0x08, 0x1F, 0xFFFFFF00, 0, 1, 0, "reg in ffffff00 data out 00000800"},
        {"long cable resets the chip", 1, 0, 0x86, 7u << 17, 0, 0, 1, "RESETTING chip f1-1-2"},
        {"short cable does not", 1, 0, 0x86, 6u << 17, 0, 0, 0, ""},
        {"receiver state of ports 0-1", 5, 0x80, 0x0B, 0x00800000, 0, 0, 0, "check rcvr state for f1-1 chip 2 port 0\n"},
        {"neighbour id of an on-board port", 1, 0, 0x98, 0xFFFFFFFF, 0, 0, 0, "neighbor loc invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        unsigned char id = 5;
        SwitchEvent e(chipOf(CAGE_A, 2), id, c.eventType);
        e.sendEnablePortmask = c.portmask;
        // Seeded by hand because a row carries one register only: the delay in 0x86 is judged
        // against a count that must already be stored. With 10 stored, a delay of 7 resets the
        // chip and 6 does not.
        e.vl_value[2][2] = 10;   // credit of port 2, for the cable delays
        // No read was sent here, so the ack that the reply is to settle is entered by hand.
        e.addACK(JREAD, c.addr);
        SwJtagRead_MSG m;
        m.dca.regcnt = 1;
        // The values are indexed by chip, then by position in the request; the entry goes under
        // chip 2 to match the event's location.
        m.regvals[2].emplace_back(c.addr, c.value);
        EXPECT_EQ(e.SwJtagReadResp(&m), c.rc);
        // The ack goes for unknown registers too; if it stayed, the event would go on counting an
        // answer as outstanding.
        EXPECT_FALSE(e.findACK(JREAD, c.addr));
        int masked = 0, writes = 0;
        for (auto& q : taken(OUTPUT_MSGQ)) {
            masked += q->hw.msgtype == DCA_SWJTAGMASK;
            writes += q->hw.msgtype == DCA_SWJTAGWRITE;
            // Each queued request carries the event marker in user1 and the event's id in user2.
            EXPECT_EQ(q->hw.user1, SwitchEvent::CORR_EVENT);
            EXPECT_EQ(q->hw.user2, 5);
        }
        EXPECT_EQ(masked, c.masked);
        EXPECT_EQ(writes, c.writes);
        if (*c.traced) {
            EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        }
        if (c.addr == 0x9C) {
            EXPECT_EQ(e.port_ids_rcvd[2], c.value);
        }
        if (c.addr == 0xB6) {
            // Count registers lie two apart, at 0xB0 + 2 * port, so 0xB6 belongs to port 3.
            EXPECT_EQ(e.vl_value[2][3], c.value);
        }
        // A chip reset is a plain write to 0x42 that leaves its own ack behind, so the event is
        // not finished when the delay read is answered.
        EXPECT_EQ(e.findACK(JWRITE, 0x42), c.writes != 0);
    }
}

TEST_F(SwitchEventDispatch, NeighbourIdsAreVerifiedAfterAnIplAndCheckedOtherwise)
{
    // f1-1 chip 1 port 1 is recorded (INITIALIZED) as cabled to f1-3 chip 2
    // port 3; the hardware now shows f1-3 chip 2 port 0.
    loc_id_t here = chipOf(CAGE_A, 1), there = chipOf(CAGE_B, 2);
    // The link is recorded once, outside the loop, so the order of the types matters: type 3 must
    // leave port 3 in the database for type 2 to have a wrong record to replace.
    devDB.linkNeighbors(here, 1, there, 3);
    devDB.setStatus(here, 1, INITIALIZED);
    for (unsigned type : {3u, 2u}) {
        SCOPED_TRACE(type);
        // The type 3 pass ends with UNKNOWN_NEIGHBOR, so the status is put back before type 2
        // runs.
        devDB.setStatus(here, 1, INITIALIZED);
        unsigned char id = 1;
        SwitchEvent e(here, id, type);
        e.sendEnablePortmask = 0x40;
        e.addACK(JREAD, R_PORTIDS);
        // The neighbour id of port p is read from 0x94 + p, so 0x95 goes with port 1, the port
        // chosen by mask 0x40.
        e.addACK(JREAD, 0x95);
        SwJtagRead_MSG m;
        m.dca.regcnt = 2;
        m.regvals[1] = {{R_PORTIDS, 0x00000000}, {0x95, there.word()}};
        EXPECT_EQ(e.SwJtagReadResp(&m), 0);
        EXPECT_FALSE(e.findACK(JREAD, 0x95));
        loc_id_t nbr;
        // Neither expected port is 9, so a lookup that fills in nothing cannot pass.
        unsigned np = 9;
        devDB.getNeighbor(here, 1, nbr, np);
        if (type == 3) {
            // Verified only: the mismatch is marked, the database kept.
            EXPECT_EQ(devDB.getStatus(here, 1), UNKNOWN_NEIGHBOR);
            EXPECT_EQ(np, 3u);
            EXPECT_FALSE(e.OutstandingAcks());
        } else {
            // The full check: INITIALIZED links are left to the base
            // recording when the status is not yet timed, else recabled.
            EXPECT_NE(trace.find("checkNbrS2S: switch-to-switch link came up\n"), std::string::npos);
            EXPECT_EQ(np, 0u);
        }
        // Requests left over from one type must not be counted with those of the next.
        drainQueues();
    }
}

TEST_F(SwitchEventDispatch, PortIdReadOfAllChipsCountsOneAnswer)
{
    unsigned char id = 3;
    SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
    SwLinkStatChg_MSG up;   // no bit set: only the port-id read
    EXPECT_EQ(e.SwitchLinkUp(&up), 0);
    EXPECT_TRUE(taken(OUTPUT_MSGQ).empty()) << "the port-id read leaves with the next batch";
    // One ack stands for the register on all eight chips, so the single reply below settles it; an
    // ack per chip would leave seven waiting.
    EXPECT_EQ(e.ack_list[JREAD].size(), 1u);
    // The port-id read is held for batching, and this call is what moves it to the output queue.
    pkt.QueueRequests(0);
    Msgs reqs = taken(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 1u);
    auto* r = dynamic_cast<SwJtagRead_MSG*>(reqs[0].get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dca.chipmask, 0xFF);
    for (unsigned c = 0; c < 8; ++c) {
        ASSERT_EQ(r->regvals[c].size(), 1u);
        // A different value for each chip, from 0 to 0x70000000, shows up an answer stored under
        // the wrong chip.
        r->regvals[c][0].value = 0x10000000u * c;
    }
    EXPECT_EQ(e.SwJtagReadResp(r), 0);
    EXPECT_FALSE(e.OutstandingAcks());
    for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(e.port_ids_rcvd[c], 0x10000000u * c);
}

TEST_F(SwitchEventDispatch, ErrorRepliesRemoveTheAcksOfTheirRegisters)
{
    unsigned char id = 2;
    SwitchEvent e(chipOf(CAGE_A, 4), id, 1);
    // Queues one message that reads two registers for port 1, the count at 0xB2 and the cable
    // delay at 0x85, which gives two acks.
    e.readCreditCountRegs(chipOf(CAGE_A, 4), 1);
    e.sendEnablePortmask = 0x40;
    // The register value 0 lacks the enable of port 1, so a masked write of 0x1F is queued and its
    // ack added.
    e.updateSendEnables(0, 4);
    ASSERT_EQ(e.ack_list[JREAD].size(), 2u);
    ASSERT_EQ(e.ack_list[JWRITEM].size(), 1u);
    // The same register now waits in a second list as well; the error reply has to clear it from
    // both, or the final check for outstanding acks fails.
    e.addACK(JREADCONNX, 0xB2);
    Msgs reqs = taken(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 2u);
    for (auto& m : reqs) {
        m->returncode = 8;
        // The traced status begins at index 3 of the array, so 0x12 here appears as "12 00 00".
        dynamic_cast<DCA_MSG*>(m.get())->dca.status[3] = 0x12;
    }
    EXPECT_EQ(e.SwJtagReadResp(dynamic_cast<SwJtagRead_MSG*>(reqs[0].get())), RC_PACKET_ERROR);
    EXPECT_EQ(e.SwJtagMaskResp(dynamic_cast<SwJtagMask_MSG*>(reqs[1].get())), RC_PACKET_ERROR);
    EXPECT_FALSE(e.OutstandingAcks());
    EXPECT_NE(trace.find("SwitchEvent::SwJtagReadResp: error (12 00 00 ) in msg from f1-1\n"), std::string::npos);
    EXPECT_NE(trace.find("SwJtagMaskResp: ERROR (12 00 00 ) in msg from f1-1\n"), std::string::npos);
    // Removing the ack of a failed write must not count as success: the enables stay marked as not
    // done.
    EXPECT_FALSE(e.sendEnablesDone);
}

TEST_F(SwitchEventDispatch, ReadBuildersAskForThePortsOfTheMask)
{
    struct Case {
        unsigned char mask;
        // Register 0x0B serves ports 0 and 1, 0x0C serves ports 2 and 3, and the neighbour id of
        // port p is at 0x94 + p. Mask 0x90 is ports 0 and 3, so the status read asks for 0x9C,
        // then 0x0B with 0x94, then 0x0C with 0x97. Port 4, mask 0x08, adds nothing to 0x9C.
        std::vector<unsigned> rcvrInit, linkStatuses;
    } cases[] = {
        {0x80, {0x0B}, {0x9C, 0x0B, 0x94}},
        {0x40, {0x0B}, {0x9C, 0x0B, 0x95}},
        {0x20, {0x0C}, {0x9C, 0x0C, 0x96}},
        {0x90, {0x0B, 0x0C}, {0x9C, 0x0B, 0x94, 0x0C, 0x97}},
        {0xF0, {0x0B, 0x0C}, {0x9C, 0x0B, 0x94, 0x95, 0x0C, 0x96, 0x97}},
        {0x08, {}, {0x9C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mask));
        unsigned char id = 9;
        SwitchEvent e(chipOf(CAGE_A, 6), id, 3);
        e.sendEnablePortmask = c.mask;
        // The order of these three calls is the order of the messages compared below.
        e.readRcvrInit();
        e.readLinkStatuses();
        e.readSendEnables();
        Msgs reqs = taken(OUTPUT_MSGQ);
        std::vector<std::vector<unsigned>> got;
        for (auto& m : reqs) {
            EXPECT_EQ(m->hw.msgtype, DCA_SWJTAGREAD);
            EXPECT_EQ(m->hw.loc.chip, 6u);
            // The chip mask has bit 1 << chip, so chip 6 gives 0x40; port masks count from the
            // other end.
            EXPECT_EQ(dynamic_cast<DCA_MSG*>(m.get())->dca.chipmask, 0x40);
            EXPECT_EQ(m->hw.user1, 0x80);
            EXPECT_EQ(m->hw.user2, 9);
            got.push_back(addrsOf(m.get()));
        }
        std::vector<std::vector<unsigned>> want;
        // With no receiver register to read, the builder queues no message at all rather than an
        // empty one.
        if (!c.rcvrInit.empty()) want.push_back(c.rcvrInit);
        want.push_back(c.linkStatuses);
        want.push_back({0x1F});
        EXPECT_EQ(got, want);
        // Acks are counted per request, not per register: mask 0x80 asks for 0x0B in two messages
        // and so has 1 + 3 + 1 = 5 entries.
        EXPECT_EQ(e.ack_list[JREAD].size(), c.rcvrInit.size() + c.linkStatuses.size() + 1);
    }
}

TEST_F(SwitchEventDispatch, MaskedWriteRepliesMarkTheSendEnablesOnlyForRegister1F)
{
    unsigned char id = 4;
    SwitchEvent e(chipOf(CAGE_A, 5), id, 6);
    // Queues masked writes to 0x23, 0x24 and 0x27. Their replies must settle the acks without
    // being taken for the reply to 0x1F.
    e.writeNodePortErrorEnables(5, 1, true);
    Msgs reqs = taken(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 3u);
    for (auto& m : reqs) EXPECT_EQ(answer(e, m.get()), 0);
    EXPECT_FALSE(e.sendEnablesDone);
    EXPECT_FALSE(e.OutstandingAcks());
    e.sendEnablePortmask = 0x40;
    // The low half, 0xBEEF, has bit 0x4000 clear, which is the enable of port 1, so a write is
    // really needed.
    e.updateSendEnables(0xFEEDBEEF, 5);
    EXPECT_EQ(answerAll(e), std::vector<int>{0});
    EXPECT_TRUE(e.sendEnablesDone);
}

TEST_F(SwitchEventDispatch, ErrorEnablesOfALinkPort)
{
    struct Case {
        const char* name;
        unsigned cage, chip, port, boardType;
        // Whether 0x1F is written as well: port 0 of chip 5 is left out on a node board but
        // included on an intermediate board.
        bool sendEnable;
    } cases[] = {
        {"switch-to-switch chip 1 port 2", CAGE_A, 1, 2, NSB, true},
        {"node port of a node board", CAGE_A, 5, 0, NSB, false},
        {"same port of an intermediate board", CAGE_B, 5, 0, ISB, true},
    };
    // The board type is recorded before the loop so that the database agrees with the type given
    // in the ISB row's location.
    devDB.setTypeSwitch(FRAME, CAGE_B, ISB, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char id = 1;
        SwitchEvent e(chipOf(c.cage, 0, c.boardType), id, 1);
        e.writeErrorEnables(c.chip, c.port);
        Msgs reqs = taken(OUTPUT_MSGQ);
        // Each entry is the register address, then the pair of mask and value.
        std::vector<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> got;
        for (auto& m : reqs) {
            auto* k = dynamic_cast<SwJtagMask_MSG*>(m.get());
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->dca.chipmask, 1u << c.chip);
            got.push_back({addrsOf(k)[0], maskOf(k)});
        }
        // Each mask is the pattern of port 0 shifted right by the port: for port 2, 0x00800080
        // becomes 0x00200020 and the send enable 0x8000 becomes 0x2000.
        const uint32_t p = c.port;
        std::vector<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> want = {
            {0x23, {0x00800080u >> p, 0x00800080u >> p}}, {0x24, {0x80008080u >> p, 0x80008080u >> p}},
            {0x25, {0x80808080u >> p, 0x80808080u >> p}}, {0x26, {0x00800080u >> p, 0x00800080u >> p}},
            {0x27, {0x80008080u >> p, 0x80008080u >> p}}, {0x28, {0x80808080u >> p, 0x80808080u >> p}}};
        if (c.sendEnable) want.push_back({0x1F, {0x8000u >> p, 0xFFFFFF00u}});
        EXPECT_EQ(got, want);
        EXPECT_EQ(e.ack_list[JWRITEM].size(), want.size());
    }
}

TEST_F(SwitchEventDispatch, NodePortErrorReportingOnAndOff)
{
    // Both directions write the same masks and differ only in the value: the mask itself turns the
    // bits on, 0 turns them off and leaves the other ports' bits alone.
    for (bool on : {true, false}) {
        unsigned char id = 1;
        SwitchEvent e(chipOf(CAGE_A, 0), id, 6);
        e.writeNodePortErrorEnables(6, 3, on);
        Msgs reqs = taken(OUTPUT_MSGQ);
        std::vector<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> got;
        for (auto& m : reqs) got.push_back({addrsOf(m.get())[0], maskOf(dynamic_cast<SwJtagMask_MSG*>(m.get()))});
        // For port 3 these come to 0x00100010 and 0x00001010.
        const uint32_t m23 = 0x00800080u >> 3, m24 = 0x00008080u >> 3;
        std::vector<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> want = {
            {0x23, {m23, on ? m23 : 0}}, {0x24, {m24, on ? m24 : 0}}, {0x27, {m24, on ? m24 : 0}}};
        EXPECT_EQ(got, want) << on;
        // The device database takes the enables the chip reads back, not
        // what an earlier link-down left there.
        zrk_register_t stale(0x23, 0x007F007Fu);
        // Puts a value in the database that neither pass expects, so the check at the end passes
        // only if the replies replaced it.
        devDB.updateLinkReporting(chipOf(CAGE_A, 6), stale);
        // The switched-off readback is 0xFFEFFFEF: the two bits of port 3 are clear and the rest
        // are still set.
        const uint32_t back = on ? 0xFFFFFFFFu : 0xFFFFFFFFu & ~m23;
        for (auto& m : reqs) {
            auto* k = dynamic_cast<SwJtagMask_MSG*>(m.get());
            k->regvals[6][0].value = back;
            EXPECT_EQ(answer(e, k), 0);
        }
        LinkTblEntry l;
        ASSERT_EQ(devDB.getLinkEntry(chipOf(CAGE_A, 6), 3, l), 0);
        // The entry of port 3 holds the whole register as read back, not just that port's bits.
        EXPECT_EQ(l.link_reporting_mask, back) << on;
    }
}

TEST_F(SwitchEventDispatch, ReceiverStatesInitialiseTheLinksInSync)
{
    // Ports 0 and 1 of f1-1 chip 4 lead to adapters 0 and 1, both RCVR_GOOD.
    loc_id_t sw = chipOf(CAGE_A, 4);
    devDB.createSMAEntries(adapter(0));
    devDB.createSMAEntries(adapter(1));
    devDB.linkNeighbors(sw, 0, adapter(0), 0);
    devDB.linkNeighbors(sw, 1, adapter(1), 0);
    setCecState(CecStates::IPL_READY);
    struct Case {
        // Port 0 is in sync when 0x00800000 is set, port 1 when 0x00000080 is set. 0x7F007F00 has
        // many bits set but neither of these, so both links must stay at RCVR_GOOD.
        uint32_t value;
        status_t port0, port1;
    } cases[] = {
        {0x00800000, INITIALIZED, RCVR_GOOD},
        {0x00000080, RCVR_GOOD, INITIALIZED},
        {0x00800080, INITIALIZED, INITIALIZED},
        {0x7F007F00, RCVR_GOOD, RCVR_GOOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Both ends of both links go back to RCVR_GOOD, since the row before may have initialized
        // them.
        for (unsigned p = 0; p < 2; ++p) {
            devDB.setStatus(sw, p, RCVR_GOOD);
            devDB.setStatus(adapter(p), 0, RCVR_GOOD);
        }
        unsigned char id = 1;
        SwitchEvent e(sw, id, 5);
        e.sendEnablePortmask = 0xC0;
        zrk_register_t r(0x0B, c.value);
        EXPECT_EQ(e.checkRcvrStates(4, r), 0);
        EXPECT_EQ(devDB.getStatus(sw, 0), c.port0);
        // A link is initialized at both ends together, so the adapter's status must follow the
        // switch port's.
        EXPECT_EQ(devDB.getStatus(adapter(0), 0), c.port0);
        EXPECT_EQ(devDB.getStatus(sw, 1), c.port1);
        EXPECT_EQ(devDB.getStatus(adapter(1), 0), c.port1);
        // The CEC is IPL ready: each link initialised gets its node-port
        // error reporting (three masked writes).
        int initialised = (c.port0 == INITIALIZED) + (c.port1 == INITIALIZED);
        EXPECT_EQ(int(taken(OUTPUT_MSGQ).size()), 3 * initialised);
    }
}

TEST_F(SwitchEventDispatch, CreditCountAgainstTheCableDelay)
{
    struct Case {
        // The rows fit a limit of count minus 4: 10 allows a delay of 6, so 7 resets the chip,
        // while 11 allows 7. A count of 3 never leads to a reset here, even at delay 127. 0x1FF0A
        // acts as 10, its low byte, so the upper bits must not enter the comparison.
        uint32_t credit, delay;
        bool reset;
    } cases[] = {{3, 0, false}, {3, 127, false}, {10, 7, true}, {11, 7, false}, {0x1FF0A, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.credit);
        unsigned char id = 7;
        SwitchEvent e(chipOf(CAGE_A, 3), id, 1);
        e.readCreditCountRegs(chipOf(CAGE_A, 3), 5);
        Msgs reqs = taken(OUTPUT_MSGQ);
        ASSERT_EQ(reqs.size(), 1u);
        // For port 5 the count is at 0xB0 + 2 * 5 = 0xBA and the delay at 0x84 + 5 = 0x89. They
        // are asked for in this order, and the answers below are given in the same order.
        EXPECT_EQ(addrsOf(reqs[0].get()), (std::vector<unsigned>{0xBA, 0x89}));
        // The delay sits in the register from bit 17 up, hence the shift.
        EXPECT_EQ(answer(e, reqs[0].get(), {c.credit, c.delay << 17}), 0);
        Msgs resets = taken(OUTPUT_MSGQ);
        ASSERT_EQ(resets.size(), c.reset ? 1u : 0u);
        // The read is settled by now, so what is still outstanding can only be the reset write.
        EXPECT_EQ(e.OutstandingAcks(), c.reset);
        if (!c.reset) continue;
        auto* w = dynamic_cast<SwJtagWrite_MSG*>(resets[0].get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->dca.chipmask, 1u << 3);
        ASSERT_EQ(w->regvals[3].size(), 1u);
        EXPECT_EQ(w->regvals[3][0].addr, 0x42u);
        EXPECT_EQ(w->regvals[3][0].value, 0x80u);
        EXPECT_EQ(answer(e, w), 0);
        EXPECT_FALSE(e.OutstandingAcks());
    }
}

TEST_F(SwitchEventDispatch, RiserChangesAreRecordedAndOnlyUnplugsLoggedAsSuch)
{
    loc_id_t board = chipOf(CAGE_A, 0);
    struct Case {
        const char* name;
        unsigned slot;
        uint8_t prev, cur;
        unsigned char dbBefore;             // riser type of the slot's ports before
        // A riser serves two neighbouring ports, p1 and p1 + 1, of one chip; slot 8 is ports 2 and
        // 3 of chip 0, slot 9 its ports 0 and 1.
        unsigned chip, p1;
        unsigned char typeAfter;
        status_t statusAfter;               // of both ports (NO_STATUS: unchanged)
        // A plug into a slot that still has a riser recorded also logs an unplug, while a change
        // from 0x82 to 0x83 logs neither kind of record.
        int unplugRecords, errorRecords;
    } cases[] = {
        {"plug into an empty slot", 8, 0x00, 0x81, 0, 0, 2, RIS_FBC, NO_STATUS, 0, 0},
        {"plug into a slot recorded empty", 8, 0x03, 0x81, RIS_NONE, 0, 2, RIS_FBC, NO_STATUS, 0, 0},
        {"plug while a riser is recorded", 8, 0x00, 0x82, RIS_LDC, 0, 2, RIS_OPT, NO_STATUS, 1, 0},
        {"plug of a riser in error", 5, 0x03, 0xC1, 0, 1, 0, RIS_ERROR, NO_STATUS, 0, 1},
        {"unplug", 9, 0x81, 0x03, RIS_FBC, 0, 0, 0, UNKNOWN, 1, 0},
        {"change of kind while plugged", 0, 0x82, 0x83, RIS_OPT, 3, 2, RIS_OPT, NO_STATUS, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loc_id_t chip = chipOf(CAGE_A, c.chip);
        for (unsigned p = c.p1; p < c.p1 + 2; ++p) {
            devDB.setRiserType(chip, p, c.dbBefore);
            // Starting from INITIALIZED makes a change visible: the unplug alone must turn it into
            // UNKNOWN.
            devDB.setStatus(chip, p, INITIALIZED);
        }
        // The log keeps growing from row to row, so the counts are taken first and only the
        // differences are compared.
        const int unplugs = hwRecords(0x50, 0xFEEB), errors = hwRecords(0x50, 0xC1 & 0xE3);
        RiserStatChg_MSG m;
        m.prev[c.slot] = c.prev;
        m.cur[c.slot] = c.cur;
        unsigned char id = 0;
        SwitchEvent e(board, id, 4);
        EXPECT_EQ(e.RiserStatusChange(&m), 0);
        EXPECT_EQ(hwRecords(0x50, 0xFEEB) - unplugs, c.unplugRecords);
        EXPECT_EQ(hwRecords(0x50, 0xC1 & 0xE3) - errors, c.errorRecords);
        for (unsigned p = c.p1; p < c.p1 + 2; ++p) {
            EXPECT_EQ(devDB.getRiserType(chip, p), c.typeAfter) << p;
            // NO_STATUS is a marker in the table, not a status to find in the database; it stands
            // for the INITIALIZED set above.
            EXPECT_EQ(devDB.getStatus(chip, p), c.statusAfter == NO_STATUS ? INITIALIZED : c.statusAfter) << p;
        }
        EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());
    }
    // The slot's FRU location: riser type 4, card = slot, chip 1.
    EXPECT_NE(lumotest::readFile(lumo::path("/var/lumo/log/notary.log")).find("Riser card unplugged"),
              std::string::npos);
}

TEST_F(SwitchEventDispatch, LostSignalMarksAllButAdapterLinks)
{
    // Chip 5 port 1 appears on both board types below, and the board type is what decides whether
    // its status may change.
    devDB.setTypeSwitch(FRAME, CAGE_B, ISB, 0);
    struct Case {
        unsigned cage, type, chip, port;
        status_t after;
    } cases[] = {
        {CAGE_A, NSB, 5, 1, INITIALIZED},   // adapter link: left alone
        {CAGE_B, ISB, 5, 1, NO_SIGNAL},
        {CAGE_A, NSB, 2, 6, NO_SIGNAL},     // on-board port
        {CAGE_A, NSB, 1, 3, NO_SIGNAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip * 10 + c.port);
        loc_id_t chip = chipOf(c.cage, c.chip, c.type);
        devDB.setStatus(chip, c.port, INITIALIZED);
        SwLinkStatChg_MSG m;
        // Here port p is bit 1 << p, the reverse of the event's port mask: port 6 is 0x40. The bit
        // is set in prev and not in cur, which is how a lost signal is reported.
        m.prev[c.chip] = uint8_t(1u << c.port);
        unsigned char id = 1;
        SwitchEvent e(chipOf(c.cage, 0, c.type), id, 8);
        EXPECT_EQ(e.NoSignal(&m), 0);
        EXPECT_EQ(devDB.getStatus(chip, c.port), c.after);
        // A lost signal only changes the database; nothing is asked of the chips, so the event has
        // no reply to wait for.
        EXPECT_FALSE(e.OutstandingAcks());
        EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());
    }
}

TEST_F(SwitchEventDispatch, CreditCountRequestRunsToItsChipResetThroughTheController)
{
    TKR_Init t;
    AsyncTracker dca(t.DcaAsyncs), csp(t.CspAsyncs);
    // The recovery task asks about f1-1 chip 2 port 6.
    auto ask = [&] {
        Tkr_MSG* a = new Tkr_MSG();
        a->hw.msgtype = TK_RESETCREDITCOUNT;
        a->hw.loc = chipOf(CAGE_A, 2);
        a->port = 6;
        MSG* m = a;
        EXPECT_EQ(t.dispatch(m, dca, csp), 0);
        // dispatch leaves the message with its caller, so it is deleted here, as the replies are
        // further down.
        delete m;
    };
    ask();
    ASSERT_EQ(t.SwEventList.size(), 1u);
    // The event's id is kept to check that the read carries it in user2.
    const unsigned char id = t.SwEventList.front().EventCount;
    Msgs reads = taken(OUTPUT_MSGQ);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(addrsOf(reads[0].get()), (std::vector<unsigned>{0xBC, 0x8A}));
    EXPECT_EQ(reads[0]->hw.user2, id);
    // Count 10 against a delay of 7: the chip is reset.
    auto* r = dynamic_cast<SwJtagRead_MSG*>(reads[0].get());
    r->regvals[2][0].value = 10;
    r->regvals[2][1].value = 7u << 17;
    // dispatch works on a plain pointer, so the message is taken out of its owner and deleted by
    // hand afterwards.
    MSG* reply = reads[0].release();
    EXPECT_EQ(t.dispatch(reply, dca, csp), 0);
    delete reply;
    Msgs resets = taken(OUTPUT_MSGQ);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]->hw.msgtype, DCA_SWJTAGWRITE);
    EXPECT_EQ(addrsOf(resets[0].get()), std::vector<unsigned>{0x42});
    // Cleaning removes finished events only. Were this one dropped now, the reply to the reset
    // would find no event.
    t.cleanSwEventList();
    ASSERT_EQ(t.SwEventList.size(), 1u) << "the reset is still to be answered";
    reply = resets[0].release();
    EXPECT_EQ(t.dispatch(reply, dca, csp), 0);
    delete reply;
    EXPECT_FALSE(t.SwEventList.front().OutstandingAcks());
    t.cleanSwEventList();
    EXPECT_TRUE(t.SwEventList.empty());

    // A board whose bring-up failed is left alone, as its link asyncs are.
    for (unsigned c = 0; c < 8; ++c) devDB.setStatus(chipOf(CAGE_A, c), INITIALIZATION_FAILED);
    ask();
    EXPECT_TRUE(t.SwEventList.empty());
    EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());
}

// A type-3 send-enable event whose first read fails counts the CEC's
// pending send enables down once, whatever its 0x1F read then answers.
TEST_F(SwitchEventDispatch, AFailedSendEnableEventCountsItsCecDownOnce)
{
    struct Case {
        const char* name;
        // The port mask 0x40 is port 1, whose enable is 0x4000. 0xF000 contains it, so no write
        // follows; 0 lacks it, so a masked write is queued and must be answered too.
        uint32_t enables;   // the 0x1F value
    } cases[] = {{"send enables on already", 0xF000}, {"send enable written", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKR_Init t;
        AsyncTracker dca(t.DcaAsyncs), csp(t.CspAsyncs);
        t.CSPInitList.emplace_back(0, 0, 1, CEC_FRAME, CEC_CAGE);
        // Starting at 2 makes a double count visible: one count leaves 1, a second would leave 0.
        t.CSPInitList.back().pendingSendEnables = 2;
        swUpdate u;
        u.loc = chipOf(CAGE_A, 1);
        u.portMask = 0x40;
        // Ties the update to the CEC whose counter is checked at the end.
        u.addCecLoc(adapter(0));
        std::vector<swUpdate> ups{u};
        t.checkSwitchUpdates(ups, 3);
        auto reply = [&](std::unique_ptr<MSG>& q) {
            MSG* m = q.release();
            EXPECT_EQ(t.dispatch(m, dca, csp), 0);
            delete m;
        };
        bool failed = false;
        // This goes through the requests queued so far; those that the replies give rise to are
        // collected by the second loop.
        for (auto& q : taken(OUTPUT_MSGQ)) {
            auto* r = dynamic_cast<SwJtagRead_MSG*>(q.get());
            if (r == nullptr) continue;
            // The enable read is recognised by asking for 0x1F alone. The first other read is made
            // to fail, and later ones are answered as they stand.
            if (addrsOf(r) == std::vector<unsigned>{R_ENABLES1F}) {
                r->regvals[1][0].value = c.enables;
            } else if (!failed) {
                r->returncode = 2;
                failed = true;
            }
            reply(q);
        }
        // Without a failed read the count below would prove nothing about the failure path.
        ASSERT_TRUE(failed);
        for (auto& q : taken(OUTPUT_MSGQ))
            if (q->hw.msgtype == DCA_SWJTAGMASK) reply(q);
        // The failure and the later answer to 0x1F both end the wait for this event, yet together
        // they may take only one off the counter.
        EXPECT_EQ(t.CSPInitList.front().pendingSendEnables, 1u);
        drainQueues();
    }
}
