/*
 * Checks how the MSS list is ordered, filled, voted on and read from a second thread. The fixture
 * tests act through one MSS_list object but look at its static lists, so state outlives the object
 * and is wiped before and after each test. Entries arrive either through addToList with a given
 * id, or as candidates that MSSselect numbers itself. The vote tests need three steps in order:
 * list the entries, cast the votes, then call checkMasterVoteList, which drops the losers from the
 * list and puts them on the stale list.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CspMssList.h"
#include "TestLoc.h"

namespace {

loc_id_t A(unsigned cage, unsigned chip = 0) { return lumotest::testLoc(2, cage, chip, SMA); }

class MssList : public ::testing::Test {
protected:
    void SetUp() override { MSS_list::clearAll(); }
    void TearDown() override { MSS_list::clearAll(); }
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (const mss_t& e : MSS_list::mss_list) out.push_back(e.id);
        return out;
    }
    // The ASSERT leaves only this helper when it fails; the calling test carries on with the entry
    // not added.
    void add(unsigned cage, unsigned char id, tod_type p)
    {
        loc_id_t l = A(cage);
        ASSERT_EQ(mss.addToList(l, id, p), 0);
    }
    // Reading empties the stale list, so a second call returns nothing and each result can be
    // checked just once.
    std::vector<unsigned> staleCages()
    {
        std::list<loc_id_t> s;
        mss.getStaleList(s);
        std::vector<unsigned> out;
        for (const loc_id_t& l : s) out.push_back(l.uid);
        return out;
    }
    MSS_list mss;
};

TEST(MssListRange, LegalBackupIds)
{
    // Ids wrap after 15: from master 12 the ids 13, 15, 0 and 3 lie 1, 3, 4 and 7 steps ahead and
    // are legal. The reach differs by master: eight steps is legal from 1 to 9, but not from 12 to
    // 4 or from 8 to 0. The master's own id and a master id of 16 are refused.
    struct {
        int m, t;
        bool legal;
    } cases[] = {{12, 13, true}, {12, 15, true}, {12, 0, true}, {12, 3, true}, {12, 4, false},
                 {12, 12, false}, {16, 1, false}, {1, 9, true},  {8, 0, false}, {8, 15, true}};
    for (auto c : cases)
        EXPECT_EQ(MSS_list::in_legal_range((unsigned char)c.m, (unsigned char)c.t), c.legal) << c.m << " " << c.t;
}

TEST_F(MssList, RingInsertion)
{
    add(1, 12, TOD_MASTER);
    add(2, 13, TOD_BACKUP);
    add(3, 2, TOD_BACKUP);
    EXPECT_EQ(ids(), (std::vector<int>{12, 13, 2}));
    // Backups are kept by their distance from master 12, not by arrival or plain value: 14 is 2
    // steps ahead and 2 is 6 steps ahead, so 14 goes between 13 and 2. Id 0, at 4 steps, then
    // lands between those two.
    add(4, 14, TOD_BACKUP);
    EXPECT_EQ(ids(), (std::vector<int>{12, 13, 14, 2}));
    add(5, 0, TOD_BACKUP);
    EXPECT_EQ(ids(), (std::vector<int>{12, 13, 14, 0, 2}));
    add(6, 5, TOD_BACKUP);  // not legal under 12: at the front
    EXPECT_EQ(ids(), (std::vector<int>{5, 12, 13, 14, 0, 2}));

    loc_id_t dup = A(7);
    // Two refusals with different return codes: 14 when another adapter holds id 13, 9 when this
    // adapter already holds it. Neither adds an entry.
    EXPECT_EQ(mss.addToList(dup, 13, TOD_BACKUP), 14);
    EXPECT_EQ(MSS_list::mss_list.size(), 6u);
    loc_id_t same = A(2);
    EXPECT_EQ(mss.addToList(same, 13, TOD_BACKUP), 9);
    // Re-adding an adapter under another id replaces its entry.
    EXPECT_EQ(mss.addToList(same, 15, TOD_BACKUP), 0);
    EXPECT_EQ(ids(), (std::vector<int>{5, 12, 14, 15, 0, 2}));

    loc_id_t l;
    unsigned char id;
    // Id 5 stands at the front but is not a successor of master 12, so the search starts behind
    // the master. It gives 14 because 13 has just been replaced.
    mss.getNextBackup(l, id);
    EXPECT_EQ(id, 14);
    unsigned char got = 0;
    EXPECT_EQ(mss.getPersonality(same, got), TOD_BACKUP);
    EXPECT_EQ(got, 15);
    loc_id_t none = A(9);
    EXPECT_EQ(mss.getPersonality(none, got), TOD_SLAVE);
    EXPECT_EQ(mss.getID(none), 255);
}

TEST_F(MssList, NextBackupWrapsAndFallsBackOnTheMaster)
{
    loc_id_t l;
    unsigned char id;
    mss.getNextBackup(l, id);
    // 255 stands for no id, both here on an empty list and from getID for an unlisted adapter.
    EXPECT_EQ(id, 255);
    add(1, 15, TOD_MASTER);
    mss.getNextBackup(l, id);
    EXPECT_EQ(id, 15);  // alone
    add(2, 2, TOD_BACKUP);
    add(3, 0, TOD_BACKUP);
    // From master 15, id 0 is one step ahead and id 2 three, so 0 is next although it was added
    // last.
    mss.getNextBackup(l, id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(l.uid, 3u);
}

TEST_F(MssList, SelectionFromCandidates)
{
    for (unsigned c : {1u, 2u, 3u}) mss.addCandidate(A(c));
    mss.addCandidate(A(2, 5));  // same CEC as a candidate: not added
    std::list<loc_id_t> added;
    // On an empty list the ids are dealt from 1 in candidate order, and the first candidate
    // becomes master.
    mss.MSSselect(added);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added.front().uid, 1u);
    EXPECT_TRUE(mss.isMaster(A(1)));
    for (const mss_t& e : MSS_list::mss_list) EXPECT_EQ(e.status, mss_t::BUILT);
    EXPECT_TRUE(MSS_list::mss_candidates.empty());

    // A candidate of a listed CEC is dropped; the list fills to 8 and the
    // rest is discarded.
    for (unsigned c : {1u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) mss.addCandidate(A(c, 1));
    added.clear();
    mss.MSSselect(added);
    EXPECT_EQ(MSS_list::mss_list.size(), 8u);
    EXPECT_EQ(added.size(), 5u);
    EXPECT_TRUE(MSS_list::mss_candidates.empty());
    EXPECT_FALSE(mss.needsWork());

    // Full: nothing changes, the candidates stay.
    mss.addCandidate(A(11));
    added.clear();
    mss.MSSselect(added);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(MSS_list::mss_candidates.size(), 1u);

    // The entries were added with chip 1, so the status is set with that same location. Of the
    // eight entries just these two, one APPLYING and one APPLIED, are counted as initialized
    // backups.
    mss.setStatus(A(4, 1), APPLYING);
    mss.setStatus(A(5, 1), mss_t::APPLIED);
    std::list<loc_id_t> backups;
    mss.getInitializedBackups(backups);
    EXPECT_EQ(backups.size(), 2u);

    mss.removeFromList(A(4, 7));  // any adapter of the CEC
    loc_id_t gone = A(4);
    EXPECT_FALSE(mss.CECinMSSlist(gone));
    EXPECT_TRUE(mss.needsWork());
}

TEST_F(MssList, StaleListKeepsOneAdapterPerCec)
{
    mss.addToStale(A(1, 2));
    mss.addToStale(A(1, 3));
    mss.addToStale(A(2, 0));
    EXPECT_EQ(staleCages(), (std::vector<unsigned>{1, 2}));
    EXPECT_TRUE(staleCages().empty());
}

TEST_F(MssList, VoteWithMostBackupsWins)
{
    add(1, 3, TOD_MASTER);   // A
    add(2, 4, TOD_BACKUP);   // B
    add(3, 5, TOD_BACKUP);   // C
    add(4, 6, TOD_BACKUP);   // D
    add(5, 7, TOD_BACKUP);   // E
    // The vote for master 3 has one backup, cage 2, and the vote for master 5 has two, cages 4 and
    // 5. The losing side goes stale with its backup ahead of its master, hence the order 2, 1.
    mss.setMasterVoteID(3, A(1));
    mss.addToMasterList(3, A(2));
    mss.setMasterVoteID(5, A(3));
    mss.addToMasterList(5, A(4));
    mss.addToMasterList(5, A(5));
    mss.addToMasterList(5, A(5));  // once only
    mss.checkMasterVoteList();
    EXPECT_EQ(staleCages(), (std::vector<unsigned>{2, 1}));
    std::vector<unsigned> left;
    for (const mss_t& e : MSS_list::mss_list) left.push_back(e.locid.uid);
    EXPECT_EQ(left, (std::vector<unsigned>{3, 4, 5}));
    EXPECT_TRUE(MSS_list::master_list.empty());
    EXPECT_FALSE(mss.master_takeover);
}

TEST_F(MssList, TieGoesToTheHigherMasterId)
{
    mss.setMasterVoteID(3, A(1));
    mss.setMasterVoteID(9, A(2));
    // Neither vote has a backup, so the ids decide: 9 beats 3 and cage 1, the master of vote 3,
    // goes stale.
    mss.checkMasterVoteList();
    EXPECT_EQ(staleCages(), (std::vector<unsigned>{1}));
}

TEST_F(MssList, VotesWithoutAMaster)
{
    // Nobody reports itself master: the legal backup with the lowest id
    // takes over.
    add(2, 7, TOD_BACKUP);
    add(3, 4, TOD_BACKUP);
    // The vote holds locations only, and the ids come from the list entries: 7 and 4 are both
    // legal under 3, so cage 3 with id 4 is promoted and moves to the front.
    mss.addToMasterList(3, A(2));
    mss.addToMasterList(3, A(3));
    mss.checkMasterVoteList();
    EXPECT_TRUE(mss.master_takeover);
    ASSERT_FALSE(MSS_list::mss_list.empty());
    EXPECT_EQ(MSS_list::mss_list.front().locid.uid, 3u);
    EXPECT_TRUE(MSS_list::mss_list.front().is_master);
    EXPECT_EQ(MSS_list::mss_list.front().status, mss_t::BUILT);

    // No legal backup: all stale, nobody master.
    MSS_list::clearAll();
    // The first round left this flag true; it is reset so that the check below reflects this round
    // alone.
    mss.master_takeover = false;
    add(2, 1, TOD_BACKUP);
    add(3, 2, TOD_BACKUP);
    mss.addToMasterList(3, A(2));
    mss.addToMasterList(3, A(3));
    mss.checkMasterVoteList();
    EXPECT_FALSE(mss.master_takeover);
    EXPECT_TRUE(MSS_list::mss_list.empty());
    EXPECT_EQ(staleCages(), (std::vector<unsigned>{2, 3}));

    // Several votes, none with a master location: everything goes stale.
    add(4, 1, TOD_MASTER);
    mss.addToMasterList(3, A(5));
    mss.addToMasterList(6, A(6));
    mss.checkMasterVoteList();
    EXPECT_TRUE(MSS_list::mss_list.empty());
    // Only the listed entry turns up as stale. The voters, cages 5 and 6, were never in the list,
    // and cages 2 and 3 were taken out by the previous read.
    EXPECT_EQ(staleCages(), (std::vector<unsigned>{4}));
}

// The recovery thread asks while the INIT thread changes the list.
TEST_F(MssList, ReaderOnAnotherThread)
{
    // The answer of inMSSlist is ignored, since it depends on timing; what counts is that lookups
    // run while entries come and go.
    std::thread reader([this] {
        for (int i = 0; i < 2000; ++i) {
            loc_id_t l = A(unsigned(i % 8));
            mss.inMSSlist(l);
        }
    });
    for (int i = 0; i < 200; ++i) {
        mss.addCandidate(A(unsigned(i % 8)));
        std::list<loc_id_t> added;
        mss.MSSselect(added);
        if (i % 3 == 0) mss.removeFromList(A(unsigned(i % 8)));
    }
    // The join comes before the direct read of the static list, and a std::thread destroyed while
    // still joinable would end the program.
    reader.join();
    EXPECT_LE(MSS_list::mss_list.size(), 8u);
}

}  // namespace
