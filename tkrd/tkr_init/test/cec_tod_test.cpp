// TOD register programming of a CEC's adapters: the read, master, backup
// and slave vectors, and what a TOD read reply does to the TOD list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CSP_MSGs.h"
#include "CecRig.h"
#include "CspInit.h"
#include "CspMssList.h"
#include "InitGlobals.h"
#include "MP_Regs_Cmd.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TestLoc.h"

namespace {

using cecrig::CAGE;
using cecrig::FRAME;
using cecrig::sma;

// Bits are counted from the least significant end, so BIT63 is the top bit of a 64-bit register
// value.
constexpr uint64_t BIT63 = 1ull << 63, BIT39 = 1ull << 39;
// The value lies between 2^30 and 2^31, so shifted left by 27 its highest set bit lands on bit 57
// and cannot reach BIT63.
constexpr long long NOW = 1798000000;  // a fixed time of day, in seconds
long long fixedClock() { return NOW; }

// Another CEC's adapter.
loc_id_t other(unsigned frame, unsigned chip = 0) { return lumotest::testLoc(frame, 1, chip, SMA); }

unsigned chipOf(const MP_Regs_Cmd_t& r) { return MP_Regs_Cmd_t::chipOf(r.chipID); }

// The chips of the records of a vector that touch one register.
std::vector<unsigned> chipsAt(const std::vector<MP_Regs_Cmd_t>& v, uint32_t addr, uint64_t value, uint64_t mask)
{
    // Record order and duplicates are kept, so comparing the result with a list also checks the
    // order of the records. Value and mask must both match exactly: a write of the same bit under
    // a wider mask is not returned.
    std::vector<unsigned> out;
    for (const MP_Regs_Cmd_t& r : v)
        if (r.SCOMaddr == addr && r.regval == value && r.dataMask == mask) out.push_back(chipOf(r));
    return out;
}

// Returns the first match, or null if there is none, so callers assert on the result before using
// it. The pointer refers into the vector passed in and lasts only as long as that vector is
// unchanged.
const MP_Regs_Cmd_t* find(const std::vector<MP_Regs_Cmd_t>& v, uint32_t addr, unsigned chip)
{
    for (const MP_Regs_Cmd_t& r : v)
        if (r.SCOMaddr == addr && chipOf(r) == chip) return &r;
    return nullptr;
}

// Addresses come back in record order with writes skipped, which lets a test check the read
// sequence apart from the writes mixed with it.
std::vector<uint32_t> readAddrs(const std::vector<MP_Regs_Cmd_t>& v)
{
    std::vector<uint32_t> out;
    for (const MP_Regs_Cmd_t& r : v)
        if (r.cmd == CMD_READ) out.push_back(r.SCOMaddr);
    return out;
}

// Matches by sameFrameCage alone, without the separate chip comparison that statusOf makes.
bool stale(const loc_id_t& l)
{
    return std::any_of(MSS_list::mss_stale.begin(), MSS_list::mss_stale.end(),
                       [&](const loc_id_t& s) { return sameFrameCage(s, l); });
}

// An adapter that is not listed gives NONE, so an expected status also proves that the entry
// exists.
mss_status_t statusOf(const loc_id_t& l)
{
    for (const mss_t& e : MSS_list::mss_list)
        if (sameFrameCage(e.locid, l) && e.locid.chip == l.chip) return e.status;
    return mss_t::NONE;
}

// What a TOD read of one adapter shows.
struct TodRegs {
    // The defaults describe a plain slave: timed link, valid TOD, neither role bit set. A test
    // changes just the fields its case is about.
    bool timed = true;
    bool valid = true;
    bool master = false;
    bool backup = false;
    // Both ids are shifted left by 60 when a reply is built, so only their low four bits reach the
    // register value.
    unsigned char id = 0;
    unsigned char masterId = 1;
};

// Fixture for the TOD tests. The list, the counters and the clock are shared static or global
// state, so SetUp puts them into a known state and TearDown clears the lists and restores the
// clock. A test drives a CSPInit object, collects its requests with take() and feeds back answers
// made by reply().
class CecTod : public cecrig::CecTest {
protected:
    void SetUp() override
    {
        CecTest::SetUp();
        // Indexed by ring position and holding chip numbers: position 0 is chip 1, position 1 chip
        // 0, position 2 chip 4. The expected chip orders in the ring tests follow from this table.
        static const unsigned defaultRing[8] = {1, 0, 4, 5, 3, 2, 6, 7};
        for (int i = 0; i < 8; ++i) TKR_Glob::TODRingSelect[i] = defaultRing[i];
        TODGood = TODBad = 0;
        TODMasterInitialized = false;
        // Starts each test in the first read pass. The flag drops to false when the last due read
        // is in, which is how the tests see that the pass has ended.
        initTODreads = true;
        MSSlist.IPL_CEC_counts = 0;
        MSSlist.numInvalidTODs = 0;
        MSSlist.master_takeover = false;
        // Makes the TOD value written by the master set-up predictable, so it can be compared bit
        // for bit.
        CSPInit::TODclock = fixedClock;
    }
    void TearDown() override
    {
        sent.clear();
        MSS_list::clearAll();
        MSSlist.IPL_CEC_counts = 0;
        CSPInit::TODclock = savedClock;
        CecTest::TearDown();
    }
    static void addChips(const std::vector<unsigned>& chips)
    {
        // A failed ASSERT returns from this helper only; the calling test runs on, though it is
        // marked as failed.
        for (unsigned c : chips) ASSERT_EQ(devDB.createSMAEntries(sma(c)), 0);
    }
    // The SCOM requests queued since the last call, oldest first.
    std::vector<SCOMRegister_MSG*> take()
    {
        std::vector<SCOMRegister_MSG*> out;
        for (MSG* m : cecrig::takeQueued(OUTPUT_MSGQ)) {
            // Ownership is taken before the type check, so a message of the wrong type is freed
            // too. The raw pointers handed out stay valid until TearDown clears sent, even after
            // further calls of take().
            sent.emplace_back(m);
            auto* s = dynamic_cast<SCOMRegister_MSG*>(m);
            EXPECT_NE(s, nullptr) << "not a SCOM request: " << m->hw.msgtype;
            if (s != nullptr) out.push_back(s);
        }
        return out;
    }
    // The reply to a request: every record back, reads filled from values.
    static std::unique_ptr<SCOMRegister_MSG> reply(const SCOMRegister_MSG& req, int rc = 0,
                                                   const TodRegs& regs = TodRegs())
    {
        std::unique_ptr<SCOMRegister_MSG> r(new SCOMRegister_MSG());
        r->hw.msgtype = CSP_ACCESSSCOMREG;
        r->hw.loc = req.hw.loc;
        // The user fields are copied because they tell the kinds of request apart: the TOD reads
        // in these tests carry 33 in user1, the role writes 0.
        r->hw.user1 = req.hw.user1;
        r->hw.user2 = req.hw.user2;
        r->returncode = rc;
        r->scomlist = req.scomlist;
        // Written records go back unchanged; only the read records receive a value from regs.
        for (MP_Regs_Cmd_t& x : r->scomlist) {
            if (x.cmd != CMD_READ) continue;
            switch (x.SCOMaddr) {
            case 0x24030: x.regval = regs.timed ? 0x0000100000000000ull : 0x0100000000000000ull; break;
            // A valid TOD has BIT63 set and the seconds starting at bit 27, the same layout the
            // master write test expects. An invalid one reads as zero.
            case 0x20000: x.regval = regs.valid ? BIT63 | (uint64_t(NOW) << 27) : 0; break;
            case 0x21000: x.regval = regs.master ? BIT63 : 0; break;
            case 0x21010: x.regval = regs.backup ? BIT63 : 0; break;
            case 0x21040: x.regval = uint64_t(regs.masterId) << 60; break;
            // The id sits in the top four bits: id 5 gives 0x5070E00000000000.
            case 0x21030: x.regval = (uint64_t(regs.id) << 60) | 0x0070E00000000000ull; break;
            // Filler for reads that no field of TodRegs describes.
            default: x.regval = 0x1234; break;
            }
        }
        return r;
    }

    CSPInit cec{0, 0, 1, FRAME, CAGE};
    std::vector<std::unique_ptr<MSG>> sent;
    // Initialised when the fixture is constructed, which is before SetUp installs fixedClock, so
    // it holds the clock that was in place before the test.
    long long (*savedClock)() = CSPInit::TODclock;
};

// ---- reads ----------------------------------------------------------------------

TEST_F(CecTod, ReadsEveryPresentAdapterAndVerifiesOnceAllRepliesAreIn)
{
    // Chip 0 is the top bit of the 16-bit mask and chip n is 0x8000 >> n. Here the mask is 0x9000,
    // that is chips 0 and 3.
    cec.sma_present_mask = 0x8000 >> 0 | 0x8000 >> 3;
    cec.TODMasterNeedsCheckFlag = true;
    cec.sendTODreads();
    EXPECT_FALSE(cec.TODMasterNeedsCheckFlag);
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 2u);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    const unsigned chips[] = {0, 3};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const SCOMRegister_MSG& q = *reqs[i];
        EXPECT_EQ(q.hw.user1, 33);
        EXPECT_EQ(q.hw.user2, 0);
        EXPECT_EQ(q.retry, 1);
        // The order matters to this comparison as well as the set of addresses: the link status is
        // asked for first and the adapter's own id register last.
        EXPECT_EQ(readAddrs(q.scomlist), (std::vector<uint32_t>{0x24030, 0x20000, 0x21010, 0x21000, 0x21040, 0x21030}));
        for (const MP_Regs_Cmd_t& r : q.scomlist) EXPECT_EQ(chipOf(r), chips[i]);
    }
    EXPECT_TRUE(cec.findACK(SCOM_READ, 0x20000));

    // A slave's reply: nothing for the list; the pass is not over yet.
    cec.SCOMregResp(reply(*reqs[0]).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 1u);
    EXPECT_TRUE(initTODreads);
    // The acknowledgement for chip 3 is still open, so the same command and address are found
    // although chip 0 has answered.
    EXPECT_TRUE(cec.findACK(SCOM_READ, 0x20000));
    cec.SCOMregResp(reply(*reqs[1]).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 0u);
    EXPECT_FALSE(initTODreads);
    EXPECT_FALSE(cec.OutstandingAcks());
    EXPECT_TRUE(MSS_list::mss_list.empty());
}

// A failed read still counts as in, and so do the CEC's reads still due
// behind it: one failed adapter does not hold back the list's
// verification, none of its values are used, and the CEC's bring-up fails.
TEST_F(CecTod, FailedReadStillCountsAndVerifies)
{
    cec.readChipTODregs(2);
    cec.readChipTODregs(5);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    // The failed reply carries the values of a valid backup on purpose. If they were evaluated, an
    // entry or a vote would show up in the lists checked below.
    TodRegs backup;
    backup.backup = true;
    backup.id = 4;
    cec.SCOMregResp(reply(*reqs[0], 1, backup).get());
    // One failed reply takes the count from 2 to 0: one for the read itself and one for the read
    // of chip 5 that is still due.
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 0u);
    EXPECT_FALSE(initTODreads);
    EXPECT_EQ(cec.state, CSP_INIT_ERRORS);
    // The read left behind answers later: counted no more, not evaluated.
    initTODreads = true;
    // The flag was raised again just before, so a second verification triggered by this late reply
    // would be seen as it dropping to false. The count must also stay at 0 and not wrap, being
    // unsigned.
    cec.SCOMregResp(reply(*reqs[1], 0, backup).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 0u);
    EXPECT_TRUE(initTODreads);
    EXPECT_FALSE(cec.OutstandingAcks());
    EXPECT_TRUE(MSS_list::mss_list.empty());
    EXPECT_TRUE(MSS_list::master_list.empty());

    // A failed write is no TOD read: the count is left alone.
    MSSlist.IPL_CEC_counts = 1;
    // The count was preset to 1 so that a failed write wrongly treated as a read would show as a
    // drop to 0.
    cec.writeTODslaveRegs(sma(1));
    reqs = take();
    ASSERT_EQ(reqs.size(), 1u);
    cec.SCOMregResp(reply(*reqs[0], 1).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 1u);
    EXPECT_FALSE(cec.OutstandingAcks());
}

// The reads of one CEC fail (expired) while another CEC's read is due: the
// failed CEC's reads still due stop counting at once, and the other CEC's
// reply alone ends the pass. Its next read pass counts as usual.
TEST_F(CecTod, FailedReadsOfOneCecHoldNoOtherCec)
{
    CSPInit second{0, 0, 1, FRAME, CAGE + 1};
    // 0xFF00 marks chips 0 to 7 as present, so this CEC queues eight reads. With the single read
    // of the second CEC the shared count is 9.
    cec.sma_present_mask = 0xFF00;
    cec.sendTODreads();
    second.readChipTODregs(0);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 9u);
    ASSERT_EQ(MSSlist.IPL_CEC_counts, 9u);
    // The count falls from 9 to 1: all eight reads of the failed CEC are taken out, while the one
    // of the other CEC remains.
    cec.SCOMregResp(reply(*reqs[0], MSG_TIMEDOUT_ERR).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 1u);
    EXPECT_TRUE(initTODreads);
    EXPECT_EQ(cec.state, CSP_INIT_ERRORS);
    EXPECT_EQ(second.state, CSP_INIT_IN_PROGRESS);
    // Requests are in queue order, so indexes 0 to 7 belong to the first CEC and index 8 to the
    // second.
    second.SCOMregResp(reply(*reqs[8]).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 0u);
    EXPECT_FALSE(initTODreads);
    // The failed CEC's other reads come back, failed or not: nothing more.
    for (size_t i = 1; i < 8; ++i) cec.SCOMregResp(reply(*reqs[i], i % 2 ? MSG_TIMEDOUT_ERR : 0).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 0u);
    EXPECT_FALSE(cec.OutstandingAcks());
    // The earlier failure must not leave this CEC excluded from counting: its new read raises the
    // count again, and its good reply lowers it by exactly one.
    cec.readChipTODregs(1);
    second.readChipTODregs(1);
    reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 2u);
    cec.SCOMregResp(reply(*reqs[0]).get());
    EXPECT_EQ(MSSlist.IPL_CEC_counts, 1u);
}

// One TOD read reply of chip 3 while another read is still due (the list
// is not verified in between, so the votes stay visible).
TEST_F(CecTod, ReadReplyEvaluation)
{
    // The preset is what the list holds before the reply arrives. ID_TAKEN means that an adapter
    // of another frame already holds id 5, the id the reply shows.
    enum Preset { NOTHING, OWN_BACKUP, OWN_MASTER, ID_TAKEN };
    enum Vote { NO_VOTE, BACKUP_VOTE, MASTER_VOTE };
    struct Case {
        const char* what;
        TodRegs regs;
        bool firstPass;
        Preset preset;
        // An adapter missing from the list also reads as TOD_SLAVE, so this value covers both a
        // slave and a dropped or refused entry. The stale field separates the two.
        tod_type listed;
        bool stale;
        int invalid;
        Vote vote;
    };
    auto regs = [](bool timed, bool valid, bool master, bool backup, unsigned char id) {
        TodRegs r;
        r.timed = timed;
        r.valid = valid;
        r.master = master;
        r.backup = backup;
        r.id = id;
        r.masterId = 1;
        return r;
    };
    // Two pairs are worth comparing. A backup without a TOD goes stale in the first pass but is
    // merely counted as invalid in a later one. With its id taken, a backup still votes for its
    // master, whereas a master leaves no vote; neither gets listed.
    const Case cases[] = {
        {"valid timed backup", regs(true, true, false, true, 5), true, NOTHING, TOD_BACKUP, false, 0, BACKUP_VOTE},
        {"backup on an untimed link", regs(false, true, false, true, 5), true, NOTHING, TOD_SLAVE, true, 0, NO_VOTE},
        {"listed backup on an untimed link", regs(false, true, false, true, 5), false, OWN_BACKUP, TOD_SLAVE, true, 0,
         NO_VOTE},
        {"backup without TOD, first pass", regs(true, false, false, true, 5), true, NOTHING, TOD_SLAVE, true, 0,
         NO_VOTE},
        {"backup without TOD, later pass", regs(true, false, false, true, 5), false, NOTHING, TOD_SLAVE, false, 1,
         NO_VOTE},
        {"backup whose id is taken", regs(true, true, false, true, 5), true, ID_TAKEN, TOD_SLAVE, true, 0,
         BACKUP_VOTE},
        {"valid timed master", regs(true, true, true, false, 5), true, NOTHING, TOD_MASTER, false, 0, MASTER_VOTE},
        {"master on an untimed link", regs(false, true, true, false, 5), true, NOTHING, TOD_SLAVE, true, 0, NO_VOTE},
        {"master without TOD", regs(true, false, true, false, 5), true, NOTHING, TOD_SLAVE, true, 0, NO_VOTE},
        {"master whose id is taken", regs(true, true, true, false, 5), true, ID_TAKEN, TOD_SLAVE, true, 0, NO_VOTE},
        {"slave", regs(true, true, false, false, 0), true, NOTHING, TOD_SLAVE, false, 0, NO_VOTE},
        {"listed backup reads as slave", regs(true, true, false, false, 0), true, OWN_BACKUP, TOD_SLAVE, true, 0,
         NO_VOTE},
        {"listed master reads as slave", regs(true, true, false, false, 0), true, OWN_MASTER, TOD_SLAVE, true, 0,
         NO_VOTE},
    };
    const loc_id_t me = sma(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MSS_list::clearAll();
        MSSlist.numInvalidTODs = 0;
        initTODreads = c.firstPass;
        loc_id_t l = me, o = other(9);
        // The conditional picks at most one entry to add; NOTHING gives 0, which passes the same
        // check as a successful add.
        const int added = c.preset == OWN_BACKUP   ? MSSlist.addToList(l, 5, TOD_BACKUP)
                          : c.preset == OWN_MASTER ? MSSlist.addToList(l, 5, TOD_MASTER)
                          : c.preset == ID_TAKEN   ? MSSlist.addToList(o, 5, TOD_BACKUP)
                                                   : 0;
        ASSERT_EQ(added, 0);

        CSPInit obj(0, 0, 1, FRAME, CAGE);
        obj.readChipTODregs(3);
        std::vector<SCOMRegister_MSG*> reqs = take();
        ASSERT_EQ(reqs.size(), 1u);
        // Overrides the count of 1 left by the single read. The reply then lowers it to 1 instead
        // of 0, which keeps the end-of-pass verification from running.
        MSSlist.IPL_CEC_counts = 2;  // another adapter's read is still due
        obj.SCOMregResp(reply(*reqs[0], 0, c.regs).get());
        EXPECT_EQ(MSSlist.IPL_CEC_counts, 1u);

        // A start value that no case uses as an id, so a listed role whose id was not filled in
        // fails the comparison.
        unsigned char id = 99;
        EXPECT_EQ(MSSlist.getPersonality(l, id), c.listed);
        if (c.listed != TOD_SLAVE) {
            EXPECT_EQ(id, c.regs.id);
            EXPECT_EQ(statusOf(me), mss_t::HW_READ);
        }
        EXPECT_EQ(stale(me), c.stale);
        EXPECT_EQ(MSSlist.numInvalidTODs, c.invalid);
        // The entry that held the id first must survive the conflict; it is the newcomer that goes
        // stale.
        EXPECT_EQ(MSSlist.inMSSlist(o), c.preset == ID_TAKEN);
        switch (c.vote) {
        case NO_VOTE: EXPECT_TRUE(MSS_list::master_list.empty()); break;
        case BACKUP_VOTE:
            ASSERT_EQ(MSS_list::master_list.size(), 1u);
            // A backup votes for the master id it reads at 0x21040, which is 1 here, and not for
            // its own id 5.
            EXPECT_EQ(MSS_list::master_list[0].master_id, 1);
            ASSERT_EQ(MSS_list::master_list[0].backups.size(), 1u);
            EXPECT_EQ(MSS_list::master_list[0].backups[0].chip, 3u);
            break;
        case MASTER_VOTE:
            ASSERT_EQ(MSS_list::master_list.size(), 1u);
            // A master's vote is filed under its own id 5, although the reply shows 1 at 0x21040.
            EXPECT_EQ(MSS_list::master_list[0].master_id, 5);
            EXPECT_EQ(MSS_list::master_list[0].master_loc.chip, 3u);
            EXPECT_TRUE(MSS_list::master_list[0].backups.empty());
            break;
        }
        EXPECT_FALSE(obj.OutstandingAcks());
    }
}

// Two backups without a valid TOD after the first pass: once the last read
// is in, the next backup becomes master and the old master a slave.
TEST_F(CecTod, TwoInvalidBackupsReplaceTheMaster)
{
    // Invalid TODs are counted for replacement in a later pass; in the first pass such a backup
    // would go stale instead, as the table above shows.
    initTODreads = false;
    loc_id_t master = other(7), mine = sma(2), theirs = other(8);
    ASSERT_EQ(MSSlist.addToList(master, 1, TOD_MASTER), 0);
    ASSERT_EQ(MSSlist.addToList(mine, 2, TOD_BACKUP), 0);
    ASSERT_EQ(MSSlist.addToList(theirs, 3, TOD_BACKUP), 0);
    CSPInit second(theirs);
    cec.readChipTODregs(2);
    second.readChipTODregs(0);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    ASSERT_EQ(MSSlist.IPL_CEC_counts, 2u);

    TodRegs bad;
    bad.valid = false;
    bad.backup = true;
    bad.id = 2;
    // The first invalid reply leaves one read due, so it is merely counted and the master stays in
    // place.
    cec.SCOMregResp(reply(*reqs[0], 0, bad).get());
    EXPECT_EQ(MSSlist.numInvalidTODs, 1);
    EXPECT_FALSE(cec.TODMasterReWriteFlag);
    EXPECT_TRUE(MSSlist.isMaster(master));
    bad.id = 3;
    second.SCOMregResp(reply(*reqs[1], 0, bad).get());

    // The rewrite request lands on the object whose reply ended the pass, not on the one that owns
    // the new master. Its slave_loc names the old master, which has to be written as a slave.
    EXPECT_TRUE(second.TODMasterReWriteFlag);
    EXPECT_EQ(second.slave_loc, master);
    EXPECT_FALSE(MSSlist.inMSSlist(master));
    EXPECT_TRUE(MSSlist.isMaster(mine));
    // The new master keeps the id it had as a backup, 2, and the count of invalid TODs starts
    // again from 0.
    EXPECT_EQ(MSSlist.getMasterid(), 2);
    EXPECT_TRUE(MSSlist.inMSSlist(theirs));
    EXPECT_EQ(MSSlist.numInvalidTODs, 0);
    EXPECT_FALSE(cec.TODMasterReWriteFlag);
}

// ---- role writes -------------------------------------------------------------------

// The adapters ahead of the master on the ring get the oscillator bit in
// the first vector and lose it in the second, the master's own included.
TEST_F(CecTod, MasterWritesWalkTheRing)
{
    struct Case {
        const char* what;
        std::vector<unsigned> chips;
        unsigned master;
        // Chips in ring order. For master 5 the walk passes 1, 0 and 4 before reaching it. In the
        // bounded case four adapters allow four positions, chips 1, 0, 4 and 5; 4 and 5 are absent
        // and chip 6 at position 6 is not reached, so it is missing from the cleared list.
        std::vector<unsigned> set, cleared;
    } cases[] = {
        {"master on chip 5 of eight", {0, 1, 2, 3, 4, 5, 6, 7}, 5, {1, 0, 4}, {1, 0, 4, 5}},
        {"master first on the ring", {0, 1, 2, 3, 4, 5, 6, 7}, 1, {}, {1}},
        {"absent adapters skipped", {0, 2, 3, 5, 6, 7}, 5, {0}, {0, 5}},
        // The walk covers as many ring positions as the CEC has adapters.
        {"walk bounded by the adapter count", {0, 1, 2, 6}, 6, {1, 0}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceDB::clearAll();
        addChips(c.chips);
        // The counters and the flag start with values other than the expected ones, so the checks
        // prove that starting a master set-up resets them.
        TODGood = 3;
        TODBad = 2;
        TODMasterInitialized = true;
        CSPInit obj(0, 0, 1, FRAME, CAGE);
        obj.writeTODmasterRegs(sma(c.master), 6);
        EXPECT_TRUE(obj.TODMasterInitPending);
        EXPECT_FALSE(TODMasterInitialized);
        EXPECT_EQ(TODGood, 0);
        EXPECT_EQ(TODBad, 0);
        std::vector<SCOMRegister_MSG*> reqs = take();
        ASSERT_EQ(reqs.size(), 2u);
        for (const SCOMRegister_MSG* q : reqs) {
            EXPECT_EQ(q->hw.user1, 0);
            EXPECT_EQ(q->retry, 0);
            // Both requests are addressed to the master's adapter even though their records also
            // touch other chips.
            EXPECT_EQ(q->hw.loc.chip, c.master);
        }
        const std::vector<MP_Regs_Cmd_t>& first = reqs[0]->scomlist;
        const std::vector<MP_Regs_Cmd_t>& second = reqs[1]->scomlist;
        // The master is not in the set list because its own oscillator bit goes in with the
        // wider-masked write of 0x21030 checked below, and chipsAt wants an exact mask.
        EXPECT_EQ(chipsAt(first, 0x21030, BIT39, BIT39), c.set);
        EXPECT_EQ(chipsAt(second, 0x21030, 0, BIT39), c.cleared);

        const unsigned m = c.master;
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.front().SCOMaddr, 0x21010u);  // backup enable off first
        EXPECT_EQ(chipsAt(first, 0x21010, 0, BIT63), std::vector<unsigned>{m});
        // Id 6 is in the top four bits and BIT39 is set too. The backup and slave values checked
        // in the later tests leave that bit clear.
        EXPECT_EQ(chipsAt(first, 0x21030, 0x6070E08000000000ull, 0xF0F8F88000000000ull), std::vector<unsigned>{m});
        EXPECT_EQ(chipsAt(first, 0x21000, BIT63, BIT63), std::vector<unsigned>{m});
        const MP_Regs_Cmd_t* tod = find(first, 0x20000, m);
        ASSERT_NE(tod, nullptr);
        EXPECT_EQ(tod->cmd, CMD_WRITE);
        EXPECT_EQ(tod->regval, BIT63 | (uint64_t(NOW) << 27));
        EXPECT_EQ(tod->regval & ((1ull << 27) - 1), 0u);
        EXPECT_EQ(tod->dataMask, ~0ull);
        // Four records belong to the master: backup enable off, role and id, master enable, and
        // the TOD value. With three chips ahead on the ring the vector has seven records.
        EXPECT_EQ(first.size(), c.set.size() + 4);

        EXPECT_EQ(chipsAt(second, 0x2e820, 0x1F0000, ~0ull), std::vector<unsigned>{m});
        EXPECT_EQ(readAddrs(second), (std::vector<uint32_t>{0x2e000, 0x2f000, 0x2e020, 0x2f020, 0x21000}));
        // Besides the cleared oscillator bits there are five reads and five other records, 0x2e820
        // among them. For master 5 of eight that makes 4 + 10 = 14.
        EXPECT_EQ(second.size(), c.cleared.size() + 5 + 5);
        drain();
    }
}

// The master's replies: the first (writes only) leaves the list alone, the
// read-back as master completes the set-up and asks for the backup check.
TEST_F(CecTod, MasterReadBackCompletesTheSetUp)
{
    addChips({0, 1, 2, 3, 4, 5, 6, 7});
    loc_id_t m = sma(4);
    ASSERT_EQ(MSSlist.addToList(m, 1, TOD_MASTER), 0);
    MSSlist.setStatus(m, APPLYING);
    // The controller's object for a CEC without one carries the adapter.
    CSPInit tod(m);
    tod.usage_tag = CSPInit::TOD;
    tod.writeTODmasterRegs(m, 1);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    // Without a read of 0x21000 this reply says nothing about the role, so the adapter must
    // neither leave the list nor end the pending state.
    tod.SCOMregResp(reply(*reqs[0]).get());
    EXPECT_TRUE(MSSlist.isMaster(m));
    EXPECT_TRUE(tod.TODMasterInitPending);
    EXPECT_FALSE(stale(m));

    TodRegs asMaster;
    asMaster.master = true;
    // The second vector reads 0x21000 back, and finding the master bit there is what completes the
    // set-up and moves the entry from APPLYING to APPLIED.
    tod.SCOMregResp(reply(*reqs[1], 0, asMaster).get());
    EXPECT_FALSE(tod.TODMasterInitPending);
    EXPECT_TRUE(TODMasterInitialized);
    EXPECT_TRUE(tod.TODMasterNeedsCheckFlag);
    EXPECT_TRUE(MSSlist.isMaster(m));
    EXPECT_EQ(statusOf(m), mss_t::APPLIED);
    EXPECT_FALSE(tod.OutstandingAcks());
}

// A read-back that does not show the master: the set-up is not complete
// and the adapter leaves the list.
TEST_F(CecTod, MasterReadBackWithoutTheRole)
{
    addChips({0, 1, 2, 3, 4, 5, 6, 7});
    loc_id_t m = sma(4);
    ASSERT_EQ(MSSlist.addToList(m, 1, TOD_MASTER), 0);
    CSPInit tod(m);
    tod.writeTODmasterRegs(m, 1);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    tod.SCOMregResp(reply(*reqs[0]).get());
    // The default register values show a slave, which contradicts the list entry. The pending flag
    // therefore stays up while the adapter is dropped and marked stale.
    tod.SCOMregResp(reply(*reqs[1]).get());
    EXPECT_TRUE(tod.TODMasterInitPending);
    EXPECT_FALSE(TODMasterInitialized);
    EXPECT_FALSE(tod.TODMasterNeedsCheckFlag);
    EXPECT_FALSE(MSSlist.inMSSlist(m));
    EXPECT_TRUE(stale(m));
}

// A backup's read-back: valid counts as good; invalid before the master is
// set up only lowers the pending count; invalid after it rereads.
TEST_F(CecTod, BackupReadBack)
{
    struct Case {
        const char* what;
        bool valid, masterInitialized;
        int good;
        // Replies still wanted from a reread: raised when the TOD is invalid after the master
        // set-up and lowered again when the reread is evaluated.
        unsigned verifyPending;
        mss_status_t status;
        size_t rereads;
    } cases[] = {
        {"valid TOD", true, true, 1, 0, mss_t::APPLIED, 0},
        {"invalid before the master is set up", false, false, 0, 0, APPLYING, 0},
        {"invalid after the master is set up", false, true, 0, 1, APPLYING, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MSS_list::clearAll();
        // Keeps the reread out of the first pass, where an invalid backup would be marked stale
        // instead of counted as bad.
        initTODreads = false;
        TODGood = TODBad = 0;
        TODMasterInitialized = c.masterInitialized;
        loc_id_t b = sma(2);
        ASSERT_EQ(MSSlist.addToList(b, 4, TOD_BACKUP), 0);
        MSSlist.setStatus(b, APPLYING);
        CSPInit obj(0, 0, 1, FRAME, CAGE);
        obj.writeTODbackupRegs(b, 4);
        EXPECT_EQ(obj.TODBackupInitPending, 1u);
        std::vector<SCOMRegister_MSG*> reqs = take();
        ASSERT_EQ(reqs.size(), 1u);
        const std::vector<MP_Regs_Cmd_t>& v = reqs[0]->scomlist;
        EXPECT_EQ(reqs[0]->retry, 1);
        EXPECT_EQ(reqs[0]->hw.user1, 0);
        EXPECT_EQ(chipsAt(v, 0x21000, 0, BIT63), std::vector<unsigned>{2});
        // Id 4 is in the top four bits and BIT39 is clear. The mask includes BIT39, so an
        // oscillator bit left from an earlier master role is cleared by the same write.
        EXPECT_EQ(chipsAt(v, 0x21030, 0x4070E00000000000ull, 0xF0F8F88000000000ull), std::vector<unsigned>{2});
        EXPECT_EQ(chipsAt(v, 0x21010, BIT63, BIT63), std::vector<unsigned>{2});
        EXPECT_EQ(chipsAt(v, 0x2f060, 0xAE1F3FFFAE1F3FFFull, ~0ull), std::vector<unsigned>{2});
        EXPECT_EQ(readAddrs(v), (std::vector<uint32_t>{0x2e000, 0x2f000, 0x2e020, 0x2f020, 0x20000, 0x21010}));

        TodRegs r;
        r.valid = c.valid;
        r.backup = true;
        obj.SCOMregResp(reply(*reqs[0], 0, r).get());
        // The pending count falls in all three cases. In the third, the open work moves to
        // TODVerifyPending, from 0 to 1.
        EXPECT_EQ(obj.TODBackupInitPending, 0u);
        EXPECT_EQ(obj.TODVerifyPending, c.verifyPending);
        EXPECT_EQ(TODGood, c.good);
        EXPECT_EQ(TODBad, 0);
        EXPECT_EQ(statusOf(b), c.status);
        EXPECT_TRUE(MSSlist.inMSSlist(b));
        EXPECT_FALSE(stale(b));
        std::vector<SCOMRegister_MSG*> again = take();
        ASSERT_EQ(again.size(), c.rereads);
        if (c.rereads == 0) continue;
        // The reread is an ordinary TOD read, so it takes part in the shared count like the reads
        // of a normal pass.
        EXPECT_EQ(again[0]->hw.user1, 33);
        EXPECT_EQ(MSSlist.IPL_CEC_counts, 1u);

        // The reread still invalid: a bad TOD, counted once.
        obj.SCOMregResp(reply(*again[0], 0, r).get());
        EXPECT_EQ(obj.TODVerifyPending, 0u);
        EXPECT_EQ(TODBad, 1);
        EXPECT_EQ(MSSlist.IPL_CEC_counts, 0u);
        // A second invalid result must not cause another reread, or an adapter without a TOD would
        // be read without end.
        EXPECT_TRUE(take().empty());
    }
}

// A slave gets a single request. It turns the backup and master enables off in its first two
// records, writes id 0 with BIT39 clear, and reads nothing back.
TEST_F(CecTod, SlaveWrites)
{
    cec.writeTODslaveRegs(sma(6));
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 1u);
    const std::vector<MP_Regs_Cmd_t>& v = reqs[0]->scomlist;
    EXPECT_EQ(reqs[0]->retry, 1);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0].SCOMaddr, 0x21010u);
    EXPECT_EQ(v[1].SCOMaddr, 0x21000u);
    EXPECT_EQ(chipsAt(v, 0x21010, 0, BIT63), std::vector<unsigned>{6});
    EXPECT_EQ(chipsAt(v, 0x21000, 0, BIT63), std::vector<unsigned>{6});
    EXPECT_EQ(chipsAt(v, 0x21030, 0x0070E00000000000ull, 0xF0F8F88000000000ull), std::vector<unsigned>{6});
    EXPECT_EQ(chipsAt(v, 0x2e040, 0xFFFF5FFFFFFFFFFFull, ~0ull), std::vector<unsigned>{6});
    EXPECT_TRUE(readAddrs(v).empty());
    // With no read in the vector, the acknowledgement is found as a write on 0x2e820.
    EXPECT_TRUE(cec.findACK(SCOM_WRITE, 0x2e820));
}

// Each adapter of the CEC is written by its role in the list.
TEST_F(CecTod, AdapterWritesFollowTheList)
{
    addChips({0, 1, 2, 3});
    loc_id_t b = sma(2);
    ASSERT_EQ(MSSlist.addToList(b, 3, TOD_BACKUP), 0);
    cec.writeAdapterTOD = true;
    cec.sma_present_mask = 0xF000;
    // With every link timed, the first ring position qualifies, which is why chip 1 is expected as
    // the primary oscillator.
    for (unsigned c = 0; c < 4; ++c) cec.functional[c] = cec.OnboardTimed[c] = cec.SwPortTimed[c] = true;
    cec.writeAdapterTODregs();
    EXPECT_FALSE(cec.writeAdapterTOD);
    EXPECT_EQ(cec.primary_osc, 1u);
    EXPECT_EQ(statusOf(b), APPLYING);
    EXPECT_EQ(cec.TODBackupInitPending, 1u);
    std::vector<SCOMRegister_MSG*> reqs = take();
    ASSERT_EQ(reqs.size(), 4u);
    // Chip 2 is a backup with id 3, giving 3 in the top digit. The other three are not in the list
    // and so receive the slave value.
    const uint64_t role[] = {0x0070E00000000000ull, 0x0070E00000000000ull, 0x3070E00000000000ull,
                             0x0070E00000000000ull};
    // Requests are expected in chip order, so request c must hold a record for chip c.
    for (unsigned c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const MP_Regs_Cmd_t* g = find(reqs[c]->scomlist, 0x21030, c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->regval, role[c]);
    }
}

// The candidates are the even ring positions, chips 1, 4, 3 and 6 in that order. A result of 8 is
// no chip number and means that none qualifies.
TEST_F(CecTod, PrimaryOscillatorAdapter)
{
    struct Case {
        const char* what;
        // In 0xBF00 the bit 0x4000 is clear, so chip 1 is absent and the choice moves on to chip
        // 4.
        unsigned short present;
        std::vector<unsigned> notFunctional, notOnboard, notSwPort;
        unsigned expect;
    } cases[] = {
        {"first on the ring", 0xFF00, {}, {}, {}, 1},
        {"first not functional", 0xFF00, {1}, {}, {}, 4},
        {"first's partner port untimed", 0xFF00, {}, {}, {0}, 4},
        {"first's onboard link untimed", 0xFF00, {}, {1}, {}, 4},
        {"odd ring positions never chosen", 0xFF00, {1, 4, 3, 6}, {}, {}, 8},
        {"first absent", 0xBF00, {}, {}, {}, 4},
        {"none", 0x0000, {}, {}, {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSPInit o(0, 0, 1, FRAME, CAGE);
        o.sma_present_mask = c.present;
        // Everything starts out usable and each case takes away single conditions. The port that
        // rules out chip 1 is that of chip 0, its neighbour on the ring, while the onboard link is
        // that of chip 1 itself.
        for (unsigned i = 0; i < 8; ++i) o.functional[i] = o.OnboardTimed[i] = o.SwPortTimed[i] = true;
        for (unsigned i : c.notFunctional) o.functional[i] = false;
        for (unsigned i : c.notOnboard) o.OnboardTimed[i] = false;
        for (unsigned i : c.notSwPort) o.SwPortTimed[i] = false;
        EXPECT_EQ(o.selectPrimarySMA(), c.expect);
    }
}

}  // namespace
