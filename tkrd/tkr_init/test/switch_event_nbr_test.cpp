// The neighbour checks of a link up: the sorting of a neighbour answer, the
// switch-to-switch outcomes and the switch-to-adapter outcomes, each against
// the device database, the event log and the messages to the other tasks.
#include "SwitchEventRig.h"

#include "InitLocs.h"
#include "SwitchInit.h"

using namespace swevrig;

namespace {

class SwitchEventNbr : public SwitchEventTest {
protected:
    // f1-1 chip 1 port 2 (this side) and f1-3 chip 2 port 3 (its cable).
    loc_id_t here = chipOf(CAGE_A, 1), there = chipOf(CAGE_B, 2), other = chipOf(CAGE_B, 0);
    // P is the port on this side and NP the port at the far end. They differ, so a mix-up of the
    // two shows in the recorded neighbours.
    static constexpr unsigned P = 2, NP = 3;
};

// A link end by location and port.
struct End {
    loc_id_t loc;
    unsigned port;
};

// Only the low 24 bits of the location are compared, so two locations that differ in the top byte,
// for instance in the adapter type bit 1u << 24, still count as the same end.
bool same(const End& a, const loc_id_t& l, unsigned p) { return (a.loc.word() & 0xFFFFFF) == (l.word() & 0xFFFFFF) && a.port == p; }

// The lookup fills its last two arguments. The End starts out value-initialized, so port is 0 if
// nothing is written to it.
End nbrOf(const loc_id_t& l, unsigned p)
{
    End e{};
    devDB.getNeighbor(l, p, e.loc, e.port);
    return e;
}

}  // namespace

TEST_F(SwitchEventNbr, NeighbourAnswersAreSortedByLinkAndStatus)
{
    // The last column is a piece of trace text, which shows the branch taken even where the
    // branches leave the same status. A value of 0 asks the loop to supply a fitting neighbour.
    struct Case {
        const char* name;
        unsigned chip, port;
        status_t status;
        uint32_t value;       // the neighbour id register
        unsigned nbrPort;
        const char* traced;
    } cases[] = {
        {"all ones", 1, 2, RCVR_GOOD, 0xFFFFFFFF, 3, "is up but neighbor loc invalid"},
        {"adapter type only", 5, 0, RCVR_GOOD, 1u << 24, 0, "is up but neighbor loc invalid"},
        {"error disabled", 1, 2, ERROR_DISABLED, 0, 3, "ignoring LINK_UP in ERROR_DISABLED state"},
        {"not yet timed", 1, 2, UNKNOWN, 0, 3, "Switch::checkNbrRcvd: nw"},
        {"on-board", 1, 5, RCVR_GOOD, 0, 1, "onboard link came up, calling Switch::checkNbrRcvd"},
        {"wrapped", 1, 2, RCVR_GOOD, 0, 2, "is wrapped"},
        {"switch to switch", 1, 2, RCVR_GOOD, 0, 3, "checkNbrS2S: switch-to-switch link came up"},
        {"switch to adapter", 5, 1, RCVR_GOOD, 0, 0, "checkNbrSma: switch-to-sma link came up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, text traced by an earlier row could satisfy the search.
        trace.clear();
        loc_id_t chip = chipOf(CAGE_A, c.chip);
        devDB.setStatus(chip, c.port, c.status);
        uint32_t value = c.value;
        // A wrapped port answers with its own chip, and its row also names its own port, 2. Chips
        // 4 and up face adapters and the others face a switch chip.
        if (value == 0) value = std::string(c.name) == "wrapped" ? chip.word()
                                 : c.chip >= 4 ? adapter(1).word() : there.word();
        unsigned char id = 1;
        SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
        // The port id word holds four bits per port with port 0 at the top: neighbour port 3 seen
        // from port 2 is 3 << 20, or 0x00300000. It must be in place before the check, which takes
        // the neighbour's port from it.
        e.port_ids_rcvd[c.chip] = c.nbrPort << (28 - 4 * c.port);
        EXPECT_EQ(e.checkNbrRcvd(c.chip, c.port, value), 0);
        EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        // The event was created for chip 0; the check moves its location to the chip being
        // handled.
        EXPECT_EQ(e.locid.chip, c.chip);
        if (std::string(c.name) == "wrapped") {
            EXPECT_EQ(devDB.getStatus(chip, c.port), WRAPPED);
            // A wrapped port is recorded as its own neighbour, on the same port.
            EXPECT_TRUE(same(nbrOf(chip, c.port), chip, c.port));
            EXPECT_EQ(hwRecords(0x20, 0xF0FE), 1);
        }
        // The rows that reach the switch or adapter checks queue messages, which are discarded
        // before the next row.
        drainQueues();
    }
}

TEST_F(SwitchEventNbr, SwitchToSwitchOutcomes)
{
    // A link up goes to recovery only when both ends finish as RCVR_GOOD. With a matching
    // database, the end whose expectation is wrong becomes MISWIRED by itself; on a first sighting
    // or a recable, a wrong expectation here marks both ends. A far end that is UNKNOWN_DEVICE
    // keeps that status and holds the link up back.
    struct Case {
        const char* name;
        bool dbLinked;            // the database pairs this port with `there`
        bool dbOther;             // ... with `other` port 1 instead
        bool expHere, expThere;   // expected neighbours recorded as cabled
        bool expWrongHere, expWrongThere;
        status_t thereBefore;
        status_t hereAfter, thereAfter;
        int linkUps, recables;
        bool thereOther;          // the far end is linked to `other` port 0
    } cases[] = {
        {"database agrees", true, false, true, true, false, false, UNKNOWN, RCVR_GOOD, RCVR_GOOD, 1, 0, false},
        {"agrees, this side expected elsewhere", true, false, false, true, true, false, UNKNOWN, MISWIRED, UNKNOWN, 0,
         0, false},
        {"agrees, far side expected elsewhere", true, false, true, false, false, true, UNKNOWN, RCVR_GOOD, MISWIRED, 0,
         0, false},
        {"agrees, no expectations", true, false, false, false, false, false, UNKNOWN, RCVR_GOOD, RCVR_GOOD, 1, 0, false},
        {"first sighting as expected", false, false, true, true, false, false, UNKNOWN, RCVR_GOOD, RCVR_GOOD, 1, 0, false},
        {"first sighting, far side unexplored", false, false, true, true, false, false, UNKNOWN_DEVICE, RCVR_GOOD,
         UNKNOWN_DEVICE, 0, 0, false},
        {"first sighting miswired", false, false, false, false, true, false, UNKNOWN, MISWIRED, MISWIRED, 0, 0, false},
        {"recabled as expected", false, true, true, true, false, false, UNKNOWN, RCVR_GOOD, RCVR_GOOD, 1, 1, false},
        {"recabled miswired", false, true, false, false, true, false, UNKNOWN, MISWIRED, MISWIRED, 0, 1, false},
        {"first sighting, far end linked elsewhere", false, false, true, true, false, false, UNKNOWN, RCVR_GOOD,
         RCVR_GOOD, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row leaves neighbours, expectations and statuses behind, so both boards are built
        // anew.
        DeviceDB::clearAll();
        devDB.createDeviceAndLinkEntries(FRAME, CAGE_A, NSB);
        devDB.createDeviceAndLinkEntries(FRAME, CAGE_B, NSB);
        devDB.setStatus(here, P, RCVR_GOOD);
        devDB.setStatus(there, NP, c.thereBefore);
        if (c.dbLinked) devDB.linkNeighbors(here, P, there, NP);
        // Pairs this port with a different far end, which makes the answer from `there` a recable.
        // Linking only the far end elsewhere, as the last row does, logs no recable event.
        if (c.dbOther) devDB.linkNeighbors(here, P, other, 1);
        if (c.thereOther) devDB.linkNeighbors(there, NP, other, 0);
        if (c.expHere) devDB.setExpNeighbor(here, P, there, NP);
        if (c.expWrongHere) devDB.setExpNeighbor(here, P, other, 0);
        if (c.expThere) devDB.setExpNeighbor(there, NP, here, P);
        if (c.expWrongThere) devDB.setExpNeighbor(there, NP, other, 0);
        // The log keeps growing across rows while the database is rebuilt, so only the increase is
        // checked.
        const int recables = records("QjSystemEventLog 4038 SWTRecable"), alerts = hwRecords(0x60, 0x0510);
        unsigned char id = 1;
        SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
        // Index 1 is the chip of `here`, and the shift puts port 3 into the four bits of port 2.
        e.port_ids_rcvd[1] = NP << (28 - 4 * P);
        EXPECT_EQ(e.checkNbrRcvd(1, P, there.word()), 0);
        EXPECT_EQ(devDB.getStatus(here, P), c.hereAfter);
        EXPECT_EQ(devDB.getStatus(there, NP), c.thereAfter);
        // This relies on queued taking the messages off the queue: the first row expects one link
        // up and the second none, with no drain in between.
        EXPECT_EQ(queued(RECOV_MSGQ, TK_SWITCHLINKUP), c.linkUps);
        EXPECT_EQ(records("QjSystemEventLog 4038 SWTRecable") - recables, c.recables);
        // One alert record is written in each row, whether the cable is right, miswired or moved.
        EXPECT_EQ(hwRecords(0x60, 0x0510) - alerts, 1);
        // Every outcome leaves the cable recorded as it is now.
        EXPECT_TRUE(same(nbrOf(here, P), there, NP));
        EXPECT_TRUE(same(nbrOf(there, NP), here, P));
        if (c.dbOther) {
            EXPECT_TRUE(emptyLocation(nbrOf(other, 1).loc)) << "the old far end is unhooked";
        }
        if (c.thereOther) {
            EXPECT_TRUE(emptyLocation(nbrOf(other, 0).loc)) << "the far end's old partner is unhooked";
        }
        // Error enables of the port (six registers and its send enable).
        Msgs reqs = taken(OUTPUT_MSGQ);
        // The same seven requests go out in every row, so even a miswired port gets its error
        // reporting and send enable.
        EXPECT_EQ(reqs.size(), 7u);
    }
}

TEST_F(SwitchEventNbr, TheRecableEventNamesTheOldAndNewNeighbour)
{
    devDB.setStatus(here, P, RCVR_GOOD);
    devDB.linkNeighbors(here, P, other, 1);
    // With this expectation the new cable is the right one. The event does not depend on it: a
    // recable that ends miswired is logged too.
    devDB.setExpNeighbor(here, P, there, NP);
    unsigned char id = 1;
    SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
    e.port_ids_rcvd[1] = NP << (28 - 4 * P);
    char want[128];
    // Old neighbour and its port 1 come first, then the new neighbour and its port 3. The closing
    // newline makes the last number match as a whole, so 3 cannot match the start of a longer one.
    std::snprintf(want, sizeof want, "QjSystemEventLog 4038 SWTRecable 0 %d 1 %d %d\n", int(other.word()),
                  int(there.word()), int(NP));
    const int before = records(want);
    e.checkNbrRcvd(1, P, there.word());
    EXPECT_EQ(records(want) - before, 1) << lumotest::readFile(lumo::path("/var/lumo/log/notary.log"));
}

namespace {

// f1-1 (board 1, network 1 plane 0) chip 5 port 1 takes the cable of
// adapter 1 of the CEC at f10-1.
class SwitchEventSma : public SwitchEventTest {
protected:
    // Also called by hand for each table row after the database is cleared, so everything the
    // adapter tests need has to be set up here.
    void SetUp() override
    {
        SwitchEventTest::SetUp();
        for (unsigned c = 0; c < 8; ++c) {
            devDB.setPlaneID(chipOf(CAGE_A, c), 1);
            devDB.setPlaneID(chipOf(CAGE_B, c), 1);
        }
        devDB.setTypeSwitch(FRAME, CAGE_A, NSB, 1);
        devDB.setTypeSwitch(FRAME, CAGE_B, NSB, 2);
        devDB.setNetworkPlane(1, 1, 0, 1, 32);
        devDB.createSMAEntries(adapter(1));
        // Comes after the boards have their numbers and planes and the adapter its entry. The scn
        // expected after a move, 5, is tied to board 1, chip 5, port 1.
        devDB.setAllScns();
        sw = chipOf(CAGE_A, 5);
        // Fills network and plane into the location. The tests use sw as the adapter's expected
        // neighbour, and one without a network would end the comparison early, as one row of the
        // table shows.
        devDB.getNetworkPlane(sw);
        old = chipOf(CAGE_B, 4);
        devDB.getNetworkPlane(old);
    }
    loc_id_t sw, old;
    static constexpr unsigned P = 1, OP = 2;
};

}  // namespace

// A move is seen when the database still pairs the adapter with another switch port. Normally that
// ends INITIALIZED with a route message and a node link entry; in verify mode both ends are only
// marked RECABLED. An adapter missing from the endpoint map gets the recable event and loses its
// old link, but is otherwise not processed further.
TEST_F(SwitchEventSma, SwitchToAdapterOutcomes)
{
    enum Db { SAME, NONE, OTHER };
    struct Case {
        const char* name;
        Db db;                    // what this port's database entry holds
        bool adapterLinked;       // the adapter was cabled to f1-3 chip 4 port 2
        bool adapterKnown;        // the adapter's port has a database entry
        unsigned expNetwork, expPlane;   // of the adapter's expected neighbour
        unsigned hwPlane;         // the plane the register shows
        bool verify, inEpMap;
        status_t swAfter, smaAfter;
        lnkup_type_t entry;       // SMA_UNKNOWN: none
        int smaRecables, recableEvents, sendEnables;
        bool oldCleared;
    } cases[] = {
        {"confirmed", SAME, false, true, 1, 0, 0, false, true, INITIALIZED, INITIALIZED, SMA_UNKNOWN, 0, 0, 0, false},
        {"same neighbour, other plane", SAME, false, true, 1, 1, 0, false, true, MISWIRED, MISWIRED, SMA_UNKNOWN, 0, 0,
         0, false},
        {"adapter unknown to the database", NONE, false, false, 1, 0, 0, false, true, RCVR_GOOD, NO_STATUS,
         SMA_UNKNOWN, 0, 0, 0, false},
        {"expected neighbour without network", NONE, false, true, 0, 0, 0, false, true, RCVR_GOOD, UNKNOWN,
         SMA_UNKNOWN, 0, 0, 0, false},
        {"cabled to the wrong plane", NONE, false, true, 1, 1, 0, false, true, RCVR_GOOD, MISWIRED, SMA_UNKNOWN, 0, 0,
         0, false},
        {"new adapter", NONE, false, true, 1, 0, 0, false, true, RCVR_GOOD, UNKNOWN, SMA_NEW, 0, 0, 1, false},
        {"moved adapter", NONE, true, true, 1, 0, 0, false, true, INITIALIZED, INITIALIZED, SMA_RECABLE, 1, 1, 1, true},
        {"moved adapter, verify mode", NONE, true, true, 1, 0, 0, true, true, RECABLED, RECABLED, SMA_UNKNOWN, 0, 1, 0,
         true},
        {"moved adapter not in the endpoint map", NONE, true, true, 1, 0, 0, false, false, RCVR_GOOD, UNKNOWN,
         SMA_UNKNOWN, 0, 1, 0, true},
        {"port held another adapter, this one moved", OTHER, true, true, 1, 0, 0, false, true, INITIALIZED,
         INITIALIZED, SMA_RECABLE, 1, 1, 0, true},
        {"port held another adapter, this one new", OTHER, false, true, 1, 0, 0, false, true, RCVR_GOOD, UNKNOWN,
         SMA_UNKNOWN, 0, 0, 0, false},
        {"other neighbour, moved, verify mode", OTHER, true, true, 1, 0, 0, true, true, RECABLED, RECABLED,
         SMA_UNKNOWN, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceDB::clearAll();
        // Restores boards, planes and adapter 1 after the clear. It runs before verifyMode is set,
        // so the row's own value is the one in force.
        SetUp();
        TKR_Glob::verifyMode = c.verify;
        // This is what the register reports. The database calls use adapter(1) instead, so the
        // reading and the stored record can be varied separately.
        loc_id_t a = adapter(1, 1, c.hwPlane);
        // SetUp has created the adapter, so the unknown case is made by deleting it again; its
        // status then reads NO_STATUS.
        if (!c.adapterKnown) devDB.deleteRecords(adapter(1));
        devDB.setStatus(sw, P, RCVR_GOOD);
        if (c.db == SAME) devDB.linkNeighbors(sw, P, adapter(1), 0);
        if (c.db == OTHER) {
            // SetUp creates adapter 1 only, so adapter 3 needs its own entries before it can be
            // linked.
            devDB.createSMAEntries(adapter(3));
            devDB.linkNeighbors(sw, P, adapter(3), 0);
        }
        if (c.adapterLinked) devDB.linkNeighbors(old, OP, adapter(1), 0);
        // The expected neighbour is this very switch port with network and plane replaced. The
        // switch is on plane 0, so an expected plane of 1 makes the cable wrong although chip and
        // port agree.
        loc_id_t exp = sw;
        exp.network = c.expNetwork;
        exp.plane = c.expPlane;
        if (c.adapterKnown) devDB.setExpNeighbor(adapter(1), 0, exp, P);
        // Read before the event, because a move gives the adapter a new scn, and both the map
        // entry and the route message need the old one.
        const unsigned short oldScn = devDB.getScn(adapter(1));
        if (c.inEpMap) EPmap.addToMap(adapter(1), 12, oldScn);
        const int events = records("QjSystemEventLog 4039 SMARecable"), alerts = hwRecords(0x60, 0x0060);

        unsigned char id = 1;
        SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
        e.port_ids_rcvd[5] = 0;
        EXPECT_EQ(e.checkNbrRcvd(5, P, a.word()), 0);

        EXPECT_EQ(devDB.getStatus(sw, P), c.swAfter);
        EXPECT_EQ(devDB.getStatus(adapter(1), 0), c.smaAfter);
        EXPECT_EQ(hwRecords(0x60, 0x0060) - alerts, 1);
        EXPECT_EQ(records("QjSystemEventLog 4039 SMARecable") - events, c.recableEvents);
        // At most one entry is made per link up. SMA_UNKNOWN in the table means that none is
        // expected.
        EXPECT_EQ(e.node_links.size(), c.entry == SMA_UNKNOWN ? 0u : 1u);
        if (!e.node_links.empty()) {
            const node_lnk_t& l = e.node_links.front();
            EXPECT_EQ(l.lnkup_type, c.entry);
            EXPECT_EQ(l.loc.chip, 1u);
            // The entry names the adapter and the switch port exactly, but leaves the adapter's
            // own port open.
            EXPECT_EQ(l.port, INVALID_PORT);
            EXPECT_EQ(l.sw_nbr_loc.chip, 5u);
            EXPECT_EQ(l.sw_nbr_port, P);
        }
        Msgs route = taken(ROUTE_MSGQ);
        // An ASSERT, since the lines below read route[0].
        ASSERT_EQ(int(route.size()), c.smaRecables);
        if (!route.empty()) {
            auto* t = dynamic_cast<Tkr_MSG*>(route[0].get());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->hw.msgtype, TK_SMARECABLE);
            EXPECT_EQ(t->epid, 12);
            EXPECT_EQ(t->old_scn, oldScn);
            EXPECT_EQ(t->new_scn, 5) << "board 1, chip 5, port 1";
            EXPECT_NE(t->old_scn, t->new_scn);
            // The map must carry the new scn as well as the message, or later lookups of the
            // adapter would still give the old one.
            unsigned short scn = 0, epid = 0;
            EPmap.getEPinfo(adapter(1), scn, epid);
            EXPECT_EQ(scn, t->new_scn) << "the endpoint map follows the move";
        }
        int sendEnables = 0;
        for (auto& m : taken(OUTPUT_MSGQ)) {
            auto* k = dynamic_cast<SwJtagMask_MSG*>(m.get());
            // The queue also holds other requests, so only masked writes that start at register
            // 0x1F are counted. Value and mask carry one and the same bit, 0x4000, which is 0x8000
            // >> 1 for port 1, so no other port is touched.
            if (k == nullptr || addrsOf(k)[0] != 0x1F) continue;
            ++sendEnables;
            EXPECT_EQ(maskOf(k), std::make_pair(0x4000u, 0x4000u));
        }
        EXPECT_EQ(sendEnables, c.sendEnables);
        if (c.adapterLinked) {
            // The old switch port is emptied in every row where the adapter had been linked there,
            // including verify mode and the adapter missing from the map.
            EXPECT_EQ(emptyLocation(nbrOf(old, OP).loc), c.oldCleared);
        }
        if (c.adapterKnown && c.entry != SMA_UNKNOWN) {
            EXPECT_TRUE(same(nbrOf(sw, P), adapter(1), 0));
        }
        EXPECT_EQ(queued(RECOV_MSGQ, TK_SWITCHLINKUP), 0) << "the CEC is not IPL ready";
    }
    // The flag is global and would otherwise stay set for the tests that follow.
    TKR_Glob::verifyMode = false;
}

TEST_F(SwitchEventSma, MovedAdapterFoundMiswiredLeavesNoStaleNeighbour)
{
    // The adapter's network is 2 now, this switch is in network 1.
    loc_id_t a = adapter(1, 1, 0);
    devDB.setStatus(sw, P, RCVR_GOOD);
    devDB.linkNeighbors(old, OP, adapter(1), 0);
    loc_id_t exp = sw;
    devDB.setExpNeighbor(adapter(1), 0, exp, P);
    loc_id_t rec = adapter(1, 2, 0);
    // The entry made by SetUp has network 1. It is deleted with its links and made again with
    // network 2, so the database disagrees with the network 1 that the register shows.
    devDB.deleteRecords(adapter(1));
    devDB.createSMAEntries(rec);
    devDB.linkNeighbors(old, OP, rec, 0);
    exp.network = 1;
    devDB.setExpNeighbor(rec, 0, exp, P);
    const int events = records("QjSystemEventLog 4039 SMARecable");
    unsigned char id = 1;
    SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
    EXPECT_EQ(e.checkNbrRcvd(5, P, a.word()), 0);
    EXPECT_EQ(devDB.getStatus(sw, P), MISWIRED);
    EXPECT_EQ(devDB.getStatus(rec, 0), MISWIRED);
    // The move is logged and the old port released even though the adapter ends up MISWIRED; what
    // is left out is the node link entry and the route message.
    EXPECT_EQ(records("QjSystemEventLog 4039 SMARecable") - events, 1);
    EXPECT_TRUE(emptyLocation(nbrOf(old, OP).loc)) << "the old switch port no longer names the adapter";
    EXPECT_TRUE(e.node_links.empty());
    EXPECT_TRUE(taken(ROUTE_MSGQ).empty());
}

TEST_F(SwitchEventSma, IplReadyCecGetsErrorEnablesAndTheLinkUp)
{
    // The comparison with IPL_READY below uses the order of the enum: IPL_DOWNLOAD counts as
    // ready, TABLES_LOCKED does not. For UNKNOWN no state is set at all after the clear.
    for (auto state : {CecStates::UNKNOWN, CecStates::TABLES_LOCKED, CecStates::IPL_READY, CecStates::IPL_DOWNLOAD}) {
        SCOPED_TRACE(int(state));
        CecStates::clearAll();
        if (state != CecStates::UNKNOWN) setCecState(state);
        devDB.linkNeighbors(sw, P, adapter(1), 0);
        devDB.setExpNeighbor(adapter(1), 0, sw, P);
        // The previous round left the port INITIALIZED, so it is put back to what a link up finds.
        devDB.setStatus(sw, P, RCVR_GOOD);
        unsigned char id = 1;
        SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
        e.checkNbrRcvd(5, P, adapter(1).word());
        const bool ready = state >= CecStates::IPL_READY;
        // Six error-reporting registers, no send enable on a node port.
        EXPECT_EQ(taken(OUTPUT_MSGQ).size(), ready ? 6u : 0u);
        EXPECT_EQ(queued(RECOV_MSGQ, TK_SWITCHLINKUP), ready ? 1 : 0);
        EXPECT_EQ(devDB.getStatus(adapter(1), 0), INITIALIZED) << "the comparison runs in every state";
    }
}

// A link up and its neighbour answer for each port class, status before
// and CEC state: an ERROR_DISABLED port is never turned back on.
TEST_F(SwitchEventSma, ErrorDisabledStaysAcrossALinkUp)
{
    enum Cls { S2S, NODE, ONBOARD };
    // CEC readiness changes the result for node ports alone: they join the enable update and
    // report a link up once the CEC is ready. A switch-to-switch port that was INITIALIZED keeps
    // its status and needs no update, but still reports. On-board ports do neither.
    struct Case {
        Cls cls;
        status_t before;
        bool cecReady;
        status_t afterUp;
        bool inUpdate;
        int linkUps;
    } cases[] = {
        {S2S, ERROR_DISABLED, false, ERROR_DISABLED, false, 0},
        {S2S, ERROR_DISABLED, true, ERROR_DISABLED, false, 0},
        {S2S, INITIALIZED, false, INITIALIZED, false, 1},
        {S2S, INITIALIZED, true, INITIALIZED, false, 1},
        {S2S, UNKNOWN, false, RCVR_GOOD, true, 1},
        {S2S, UNKNOWN, true, RCVR_GOOD, true, 1},
        {NODE, ERROR_DISABLED, false, ERROR_DISABLED, false, 0},
        {NODE, ERROR_DISABLED, true, ERROR_DISABLED, false, 0},
        {NODE, INITIALIZED, false, RCVR_GOOD, false, 0},
        {NODE, INITIALIZED, true, RCVR_GOOD, true, 1},
        {NODE, UNKNOWN, false, RCVR_GOOD, false, 0},
        {NODE, UNKNOWN, true, RCVR_GOOD, true, 1},
        {ONBOARD, ERROR_DISABLED, false, ERROR_DISABLED, false, 0},
        {ONBOARD, ERROR_DISABLED, true, ERROR_DISABLED, false, 0},
        {ONBOARD, INITIALIZED, false, RCVR_GOOD, false, 0},
        {ONBOARD, INITIALIZED, true, RCVR_GOOD, false, 0},
        {ONBOARD, UNKNOWN, false, RCVR_GOOD, false, 0},
        {ONBOARD, UNKNOWN, true, RCVR_GOOD, false, 0},
    };
    const loc_id_t there = chipOf(CAGE_B, 2), mate = chipOf(CAGE_A, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.cls)) + " " + std::to_string(int(c.before)) + " " +
                     std::to_string(int(c.cecReady)));
        DeviceDB::clearAll();
        SetUp();
        if (c.cecReady) setCecState(CecStates::IPL_READY);
        // The node case is chip 5 port 1 with adapter port 0, the switch case chip 1 port 2 with
        // port 3, and the on-board case chip 1 port 5 with port 4 of chip 3.
        const unsigned chip = c.cls == NODE ? 5 : 1, port = c.cls == NODE ? P : c.cls == S2S ? 2 : 5,
                       nbrPort = c.cls == NODE ? 0 : c.cls == S2S ? 3 : 4;
        loc_id_t me = chipOf(CAGE_A, chip);
        devDB.getNetworkPlane(me);
        loc_id_t nbr = c.cls == NODE ? adapter(1) : c.cls == S2S ? there : mate;
        if (c.cls != ONBOARD) {
            devDB.linkNeighbors(me, port, nbr, nbrPort);
            devDB.setExpNeighbor(me, port, nbr, nbrPort);
            devDB.setExpNeighbor(nbr, nbrPort, me, port);
        }
        devDB.setStatus(me, port, c.before);
        // Taken after the links are made, so a disabled port can be shown to keep exactly this
        // neighbour.
        const End nbrBefore = nbrOf(me, port);

        unsigned char id = 1;
        SwitchEvent e(chipOf(CAGE_A, 0), id, 1);
        SwLinkStatChg_MSG m;
        // In this message port n is bit 1 << n, so port 2 is 0x04, the reverse of the order used
        // in the port masks of the registers.
        m.prev[chip] = uint8_t(1u << port);
        trace.clear();
        EXPECT_EQ(e.SwitchLinkUp(&m), 0);
        EXPECT_EQ(devDB.getStatus(me, port), c.afterUp);
        EXPECT_EQ(e.SwEnableUpdates.swList.size(), c.inUpdate ? 1u : 0u);

        // The port ids and the neighbour id come back.
        for (auto& r : taken(OUTPUT_MSGQ)) {
            auto* rd = dynamic_cast<SwJtagRead_MSG*>(r.get());
            // Until an answer arrives only reads may be queued. Writes depend on the neighbour
            // check, and requests it adds are not in this batch but stay for the next taken call.
            ASSERT_NE(rd, nullptr);
            // The address tells the two reads apart. The port id read gets the neighbour's port in
            // this port's four bits, 4 << 8 = 0x400 in the on-board case, and the other read gets
            // the neighbour's location.
            const bool ids = addrsOf(rd) == std::vector<unsigned>{R_PORTIDS};
            for (auto& regs : rd->regvals)
                for (auto& v : regs) v.value = ids ? nbrPort << (28 - 4 * port) : nbr.word();
            // The request itself, with its values filled in, serves as the response.
            e.SwJtagReadResp(rd);
        }
        EXPECT_EQ(queued(RECOV_MSGQ, TK_SWITCHLINKUP), c.linkUps);
        if (c.before == ERROR_DISABLED) {
            // Checked a second time because the answers run the neighbour check, which could
            // change the status after the link up had left it alone.
            EXPECT_EQ(devDB.getStatus(me, port), ERROR_DISABLED);
            EXPECT_TRUE(same(nbrOf(me, port), nbrBefore.loc, nbrBefore.port));
            EXPECT_TRUE(taken(OUTPUT_MSGQ).empty()) << "no error reporting or send enable written";
            EXPECT_NE(trace.find("ignoring LINK_UP in ERROR_DISABLED state"), std::string::npos);
        }
        drainQueues();
    }
}

// The diagnostics own a port under test: its link up and lost signal
// change neither its status nor its neighbour.
TEST_F(SwitchEventNbr, DiagnosticPortsAreLeftToTheDiagnostics)
{
    devDB.linkNeighbors(here, P, there, NP);
    devDB.setStatus(here, P, DIAGNOSTIC);
    unsigned char id = 1;
    SwitchEvent up(chipOf(CAGE_A, 0), id, 1);
    SwLinkStatChg_MSG m;
    m.prev[1] = uint8_t(1u << P);
    EXPECT_EQ(up.SwitchLinkUp(&m), 0);
    EXPECT_EQ(devDB.getStatus(here, P), DIAGNOSTIC);
    EXPECT_TRUE(up.SwEnableUpdates.swList.empty());
    // A wrap plug answers with the port itself.
    up.port_ids_rcvd[1] = P << (28 - 4 * P);
    EXPECT_EQ(up.checkNbrRcvd(1, P, here.word()), 0);
    EXPECT_EQ(devDB.getStatus(here, P), DIAGNOSTIC);
    EXPECT_TRUE(same(nbrOf(here, P), there, NP)) << "not linked to itself";
    EXPECT_EQ(queued(RECOV_MSGQ, TK_SWITCHLINKUP), 0);

    // A separate event handles the loss of signal, using the same message and so the same port
    // bit. The status must still be DIAGNOSTIC afterwards.
    SwitchEvent down(chipOf(CAGE_A, 0), id, 8);
    EXPECT_EQ(down.NoSignal(&m), 0);
    EXPECT_EQ(devDB.getStatus(here, P), DIAGNOSTIC);
    EXPECT_NE(trace.find("DIAGNOSTIC"), std::string::npos);
}
