// The communication task's handlers driven directly: BPA status events,
// service-processor events on COMM, the vote through the scratch records
// and its retry, and the timer that only posts work to the task's queue.

#include <gtest/gtest.h>

#include <vector>

#include "CSP_MSGs.h"
#include "Comm_Task.h"
#include "DCA_MSGs.h"
#include "HardwareTbl.h"
#include "Input_Task.h"
#include "MSG.h"
#include "MSGQ.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"
#include "XferLib.h"

namespace {

// Every message of queue `q`, taken off it; the caller owns them.
std::vector<MSG*> drain(int q) {
    std::vector<MSG*> out;
    MSG* m = nullptr;
    timeval none = {0, 0};
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.push_back(m);
    return out;
}

void drop(std::vector<MSG*>& ms) {
    for (MSG* m : ms) delete m;
    ms.clear();
}

loc_id_t board(unsigned frame, unsigned cage) {
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    return l;
}

class CommTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        TKR_Comm::hwtbl.hwconfig.clear();
        for (int q = 0; q < NUM_MSGQS; ++q) {
            auto ms = drain(q);
            drop(ms);
        }
        own = XferLib::getipaddr();
        task.votePauseSeconds = 0;
        fsm_ack = 0;
        backup_num = 0;
        run_master_manage = run_backup_manage = false;
        master_ip_address = 0xFFFFFFFFu;
    }
    void TearDown() override {
        for (int q = 0; q < NUM_MSGQS; ++q) {
            auto ms = drain(q);
            drop(ms);
        }
        TKR_Glob::setQMV(false);
        TKR_Glob::setNoQuorum(false);
        TKR_Comm::hwtbl.hwconfig.clear();
    }

    // A BPA record of `frame` on `vport` that lists switch boards `cages`.
    void bpaWithBoards(unsigned vport, unsigned frame, std::vector<unsigned> cages) {
        TKR_Comm::hwtbl.NewBpa(vport);
        TKR_Comm::hwtbl.BpaFrame(vport, frame);
        for (unsigned c : cages) TKR_Comm::hwtbl.AddFru(vport, fru_info(uint8_t(c), 0x46, 0));
    }

    // A BPA status event of `frame` whose header length is `length`, the
    // payload from byte 10 holding `pairs` (cage, content) and then `tail`.
    BPA_ASYNC_MSG* statusEvent(unsigned frame, uint16_t length, uint8_t mask1,
                               std::vector<uint8_t> pairs, uint8_t tail = 0) {
        auto* a = new BPA_ASYNC_MSG();
        a->hw.msgtype = AB_STATUSASYNC;
        a->hw.major = HS_ASYNC;
        a->hw.loc.frame = frame;
        a->hw.vport = 0x101;
        a->hw.length = length;
        a->hw.ip = own;
        a->async.mask1 = mask1;
        for (size_t i = 0; i < MSG::PAYLOAD_SIZE - 10; ++i)
            a->payload[10 + i] = i < pairs.size() ? pairs[i] : tail;
        return a;
    }

    int countType(const std::vector<MSG*>& ms, unsigned type) {
        int n = 0;
        for (MSG* m : ms) n += m->hw.msgtype == type;
        return n;
    }

    lumotest::TempRoot root;
    Comm_Task task;
    uint32_t own = 0;
};

// The start-up exploration's appends to the hardware file are held until it
// ends: a good start drops them (the file is rewritten whole), a failed one
// appends them as they would have come.
TEST_F(CommTaskTest, HardwareFileAppendsOfTheStartUpExplorationAreHeldUntilItEnds) {
    const std::string file = root.at("/var/lumo/log/tkrhw.cfg");
    bpaWithBoards(0x101, 1, {1, 3});
    auto appends = [&] {
        task.hwfile_update(0x101, "BPA re-explore");
        task.hwfile_update(0x101, "");
        task.hwfile_status("BPA Status ASYNC, will re-explore this bpa");
    };
    // The dates of the records, to the second, are no part of the comparison.
    auto undated = [](std::string s) {
        for (size_t at = s.find("New explore: "); at != std::string::npos; at = s.find("New explore: ", at + 1))
            s.replace(at + 13, 18, 18, 'D');
        return s;
    };
    lumotest::writeFile(file, "old\n");
    appends();
    const std::string direct = lumotest::readFile(file);
    ASSERT_NE(direct.find("BPA at Vport 101 Frame 1"), std::string::npos) << direct;

    lumotest::writeFile(file, "old\n");
    task.holdHwFile();
    appends();
    EXPECT_EQ(lumotest::readFile(file), "old\n");
    task.releaseHwFile(true);
    EXPECT_EQ(undated(lumotest::readFile(file)), undated(direct));

    lumotest::writeFile(file, "old\n");
    task.holdHwFile();
    appends();
    task.releaseHwFile(false);
    task.releaseHwFile(true);   // nothing is held any more
    EXPECT_EQ(lumotest::readFile(file), "old\n");
    // Released, the task appends at once again.
    task.hwfile_status("VPORT_UP");
    EXPECT_EQ(lumotest::readFile(file), "old\nVPORT_UP\n");
}

TEST_F(CommTaskTest, StatusEventPairsStayInsideTheEventArea) {
    struct Case {
        const char* what;
        uint16_t length;
        int powerOffs;   // boards reported without power
    };
    // Every pair the event may hold says "no power"; so does everything
    // behind the 74-byte event area.
    const Case cases[] = {
        {"length 0", 0, 0},
        {"length 5", 5, 0},
        {"length 11: no complete pair", 11, 0},
        {"length 13: one pair", 13, 1},
        {"length 74: the whole area", 74, 32},
        {"length 4000: no further than the area", 4000, 32},
    };
    for (const Case& c : cases) {
        task.frame_list.clear();
        std::vector<uint8_t> pairs;
        for (int i = 0; i < 40; ++i) {
            pairs.push_back(uint8_t(i + 1));
            pairs.push_back(0x00);
        }
        task.handle_MSG(statusEvent(1, c.length, 0xC0, pairs, 0x00));
        auto init = drain(INIT_MSGQ);
        auto recov = drain(RECOV_MSGQ);
        auto out = drain(OUTPUT_MSGQ);
        EXPECT_EQ(countType(init, TK_SWITCHPOWEROFF), c.powerOffs) << c.what;
        EXPECT_EQ(countType(recov, TK_SWITCHPOWEROFF), c.powerOffs) << c.what;
        // A frame seen for the first time is explored again.
        EXPECT_EQ(countType(out, BPA_GETAVAILABLEFRUS), 1) << c.what;
        drop(init);
        drop(recov);
        drop(out);
    }
}

TEST_F(CommTaskTest, StatusEventsRememberCageContents) {
    // First event: cage 1 powered, cage 3 not.
    task.handle_MSG(statusEvent(2, 14, 0xC0, {1, 0x10, 3, 0x00}));
    auto init = drain(INIT_MSGQ);
    auto out = drain(OUTPUT_MSGQ);
    ASSERT_EQ(countType(init, TK_SWITCHPOWEROFF), 1);
    EXPECT_EQ(init[0]->hw.loc.frame, 2u);
    EXPECT_EQ(init[0]->hw.loc.uid, 3u);
    EXPECT_EQ(countType(out, BPA_GETAVAILABLEFRUS), 1);
    drop(init);
    drop(out);
    auto recov = drain(RECOV_MSGQ);
    drop(recov);

    // Same length, cage 3 powered now: explored again, nothing powered off.
    task.handle_MSG(statusEvent(2, 14, 0xC0, {1, 0x10, 3, 0x10}));
    init = drain(INIT_MSGQ);
    out = drain(OUTPUT_MSGQ);
    EXPECT_EQ(countType(init, TK_SWITCHPOWEROFF), 0);
    EXPECT_EQ(countType(out, BPA_GETAVAILABLEFRUS), 1);
    drop(init);
    drop(out);

    // Unchanged contents: nothing at all.
    task.handle_MSG(statusEvent(2, 14, 0xC0, {1, 0x10, 3, 0x10}));
    init = drain(INIT_MSGQ);
    out = drain(OUTPUT_MSGQ);
    EXPECT_TRUE(init.empty());
    EXPECT_TRUE(out.empty());
    drop(init);
    drop(out);

    // Without both 0xC0 bits every board of the BPA's record goes dark.
    bpaWithBoards(0x101, 2, {1, 3});
    task.handle_MSG(statusEvent(2, 14, 0x80, {}));
    init = drain(INIT_MSGQ);
    EXPECT_EQ(countType(init, TK_SWITCHPOWEROFF), 2);
    drop(init);
}

TEST_F(CommTaskTest, EventOfAnInactiveServiceProcessorIsAnsweredOnItsOwnVport) {
    TKR_Glob::setQMV(true);
    auto* a = new CSP_ASYNC_MSG();
    a->hw.msgtype = AC_RESETWARN;
    a->hw.major = HS_ASYNC;
    a->hw.vport = 0x2A7;   // not in the vport table
    a->hw.loc = board(10, 1);
    a->hw.ip = own;
    a->attn.seqnum[0] = 5;
    task.handle_MSG(a);
    auto out = drain(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->hw.msgtype, CSP_CLEARNOTE);
    EXPECT_EQ(out[1]->hw.msgtype, CSP_TKRSETEVENT);
    for (MSG* m : out) EXPECT_EQ(m->hw.vport, 0x2A7u) << m->msgtypestr();
    drop(out);
}

class VoteTest : public CommTaskTest {
protected:
    void SetUp() override {
        CommTaskTest::SetUp();
        TKR_Glob::setNoQuorum(true);
        bpaWithBoards(0x101, 1, {1, 3});
    }

    // The scratch requests now queued for sending, as (type, cage, tag).
    struct Req {
        unsigned type, cage, tag, counter;
    };
    std::vector<Req> sent() {
        std::vector<Req> r;
        auto out = drain(OUTPUT_MSGQ);
        for (MSG* m : out) {
            uint32_t counter = 0;
            if (m->hw.msgtype == DCA_WRITEFSM) {
                // The record's counter in the request's wire form.
                DCAscratch s;
                s.decode(m->payload + 15);
                counter = s.counter;
                EXPECT_EQ(s.ipAddr, own);
            }
            r.push_back({m->hw.msgtype, m->hw.loc.uid, m->hw.user1, counter});
        }
        drop(out);
        return r;
    }
    void writeReply(unsigned cage, uint8_t tag) {
        auto* w = new DcaWriteFsm_MSG();
        w->hw.msgtype = DCA_WRITEFSM;
        w->hw.loc = board(1, cage);
        w->hw.user1 = tag;
        w->hw.ip = own;
        task.handle_MSG(w);
    }
    void readReply(unsigned cage, uint8_t tag, uint32_t ip, uint32_t counter) {
        auto* r = new DcaReadFsm_MSG();
        r->hw.msgtype = DCA_READFSM;
        r->hw.loc = board(1, cage);
        r->hw.user1 = tag;
        r->hw.ip = own;
        r->DCAdata.ipAddr = ip;
        r->DCAdata.counter = counter;
        task.handle_MSG(r);
    }
    void kavuList(uint16_t length) {
        auto* k = new HW_MSG();
        k->hw.msgtype = HS_QUERYKAVU;
        k->hw.major = HS_QUERY;
        k->hw.length = length;
        k->hw.ip = own;
        task.handle_MSG(k);
    }
    // Takes one board from its first write to its decision, with the other
    // console's entry `rival` read in the second phase (0: none).
    void voteBoard(unsigned cage, uint32_t rival) {
        writeReply(cage, 0x11);
        readReply(cage, 0x11, own, 0);               // first phase: write 1
        writeReply(cage, 0x22);                      // pause, read
        if (rival != 0) {
            readReply(cage, 0x22, rival, 7);
            return;
        }
        readReply(cage, 0x22, own, 1);               // collision cleared, write 2
        writeReply(cage, 0x22);
        readReply(cage, 0x22, own, 2);               // held
    }
};

TEST_F(VoteTest, OwnEntryReadBackTwiceWinsEveryBoard) {
    TKR_Glob::setQMV(true);   // already master: no tasks to start here
    kavuList(8);
    auto first = sent();
    ASSERT_EQ(first.size(), 2u);
    for (const Req& r : first) {
        EXPECT_EQ(r.type, unsigned(DCA_WRITEFSM));
        EXPECT_EQ(r.tag, 0x11u);
        EXPECT_EQ(r.counter, 0u);
    }
    EXPECT_EQ(fsm_ack, 2);
    voteBoard(1, 0);
    EXPECT_FALSE(run_master_manage);   // the other board is still open
    voteBoard(3, 0);
    EXPECT_EQ(fsm_ack, 0);
    EXPECT_TRUE(run_master_manage);
    EXPECT_FALSE(run_backup_manage);
    EXPECT_EQ(master_ip_address, own);
    EXPECT_TRUE(TKR_Glob::isaQMV());
    for (const kavu_master_vote& v : task.kavu_master_vote_list) EXPECT_TRUE(v.master);
}

TEST_F(VoteTest, GreaterAddressMakesThisConsoleTheBackupWithTheWinnerListedFirst) {
    uint32_t rival = own + 1;
    {
        // Registration list as the hardware server gives it without quorum.
        Guard g(TKR_Glob::lock);
        TKR_Glob::HsRegLst.clear();
        HsRegisterItem marker;
        marker.ip = 0xFFFFFFFFu;
        HsRegisterItem self;
        self.ip = own;
        self.start = {100, 500};
        TKR_Glob::HsRegLst = {marker, self};
    }
    kavuList(8);
    sent();
    voteBoard(1, rival);
    voteBoard(3, rival);
    EXPECT_EQ(fsm_ack, 0);
    EXPECT_TRUE(run_backup_manage);
    EXPECT_FALSE(TKR_Glob::isaQMV());
    EXPECT_EQ(master_ip_address, rival);
    Guard g(TKR_Glob::lock);
    ASSERT_EQ(TKR_Glob::ext_HsRegLst.size(), 2u);
    EXPECT_EQ(TKR_Glob::ext_HsRegLst[0].ip, rival);
    EXPECT_EQ(TKR_Glob::ext_HsRegLst[0].start.tv_usec, 440);
    EXPECT_EQ(TKR_Glob::ext_HsRegLst[1].ip, own);
    TKR_Glob::HsRegLst.clear();
    TKR_Glob::ext_HsRegLst.clear();
}

// The hardware server sends a new console list while the vote runs (a
// registration list changed): the vote under way is not started twice.
TEST_F(VoteTest, ConsoleListDuringTheVoteStartsNoSecondVote) {
    TKR_Glob::setQMV(true);
    kavuList(8);
    EXPECT_EQ(sent().size(), 2u);
    kavuList(8);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(fsm_ack, 2);
    voteBoard(1, 0);
    voteBoard(3, 0);
    EXPECT_EQ(fsm_ack, 0);
    EXPECT_TRUE(run_master_manage);
    sent();
    // Once decided, a new list votes again.
    kavuList(8);
    auto r = sent();
    ASSERT_EQ(r.size(), 2u);
    for (const Req& q : r) EXPECT_EQ(q.tag, 0x11u);
}

TEST_F(VoteTest, LowerAddressIsOverwrittenFromTheFirstPhase) {
    kavuList(8);
    sent();
    writeReply(1, 0x11);
    readReply(1, 0x11, own, 0);
    writeReply(1, 0x22);
    sent();
    readReply(1, 0x22, own - 1, 4);
    auto r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, unsigned(DCA_READFSM));
    EXPECT_EQ(r[0].tag, 0x11u);
    readReply(1, 0x11, own - 1, 4);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, unsigned(DCA_WRITEFSM));
    EXPECT_EQ(r[0].counter, 5u);
}

TEST_F(VoteTest, LostScratchReplyStartsTheVoteAgainAtTheNextTimer) {
    kavuList(8);
    sent();
    writeReply(1, 0x11);
    sent();
    // Board 3's write comes back expired: that board can never decide.
    auto* w = new DcaWriteFsm_MSG();
    w->hw.msgtype = DCA_WRITEFSM;
    w->hw.loc = board(1, 3);
    w->hw.user1 = 0x11;
    w->returncode = MSG_TIMEDOUT_ERR;
    task.handle_error(w);
    EXPECT_TRUE(task.voteRetry);

    task.timer_work();
    auto r = sent();
    ASSERT_EQ(r.size(), 2u);
    for (const Req& q : r) {
        EXPECT_EQ(q.type, unsigned(DCA_WRITEFSM));
        EXPECT_EQ(q.tag, 0x11u);
    }
    EXPECT_EQ(fsm_ack, 2);
    EXPECT_FALSE(task.voteRetry);
    EXPECT_EQ(task.kavu_master_vote_list.size(), 2u);
}

TEST_F(VoteTest, VoteWhoseRepliesStopComingIsStartedAgain) {
    kavuList(8);
    sent();
    writeReply(1, 0x11);
    sent();
    // Board 3 never answers: one quiet period is tolerated, a second is not.
    task.timer_work();
    EXPECT_TRUE(sent().empty());
    task.timer_work();
    EXPECT_TRUE(sent().empty());
    task.timer_work();
    auto r = sent();
    ASSERT_EQ(r.size(), 2u);
    for (const Req& q : r) EXPECT_EQ(q.tag, 0x11u);
}

TEST_F(VoteTest, QuorumBackResetsTheVote) {
    kavuList(8);
    sent();
    TKR_Glob::setNoQuorum(false);
    writeReply(1, 0x11);
    EXPECT_EQ(fsm_ack, 0);
    EXPECT_TRUE(task.kavu_master_vote_list.empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(VoteTest, MasterRecheckAndBackupWatch) {
    // A decided master re-reads and re-writes each board every timer.
    TKR_Glob::setQMV(true);
    kavuList(8);
    sent();
    voteBoard(1, 0);
    voteBoard(3, 0);
    ASSERT_TRUE(run_master_manage);
    sent();
    task.timer_work();
    auto r = sent();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tag, 0x33u);
    readReply(1, 0x33, own, 9);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].counter, 10u);

    // The backup: three unchanged reads on every board start a new vote.
    run_master_manage = false;
    run_backup_manage = true;
    for (kavu_master_vote& v : task.kavu_master_vote_list) v.counter = 4;
    for (int round = 0; round < 3; ++round) {
        readReply(1, 0x44, own + 1, 4);
        readReply(3, 0x44, own + 1, 4);
    }
    EXPECT_FALSE(run_backup_manage);
    r = sent();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tag, 0x11u);
}

// Both consoles read their own entry at nearly the same moment; the lower
// one's collision rewrite lands on the greater one's write, so the lower one
// reads its own entry back and holds every board. It reads them once more
// before it takes the fabric.
TEST_F(VoteTest, FirstWinIsReadBackBeforeTheFabricIsTaken) {
    struct Case {
        const char* what;
        uint32_t reread;     // what board 3 holds a pause after the win
        bool backup;         // decided as backup at once
        unsigned firstPhase; // boards sent back into the vote
    } cases[] = {
        {"greater console wrote meanwhile", own + 1, true, 0},
        {"lower console wrote meanwhile", own - 1, false, 1},
    };
    for (const Case& c : cases) {
        kavuList(8);
        sent();
        voteBoard(1, 0);
        voteBoard(3, 0);
        EXPECT_FALSE(TKR_Glob::isaQMV()) << c.what;
        EXPECT_FALSE(run_master_manage) << c.what;
        // The vote's own requests, then the reads of every board.
        auto r = sent();
        ASSERT_GE(r.size(), 2u) << c.what;
        for (size_t i = r.size() - 2; i < r.size(); ++i) {
            EXPECT_EQ(r[i].type, unsigned(DCA_READFSM)) << c.what;
            EXPECT_EQ(r[i].tag, 0x33u) << c.what;
        }
        for (size_t i = 0; i + 2 < r.size(); ++i) EXPECT_NE(r[i].tag, 0x33u) << c.what;
        EXPECT_EQ(fsm_ack, 2) << c.what;
        readReply(1, 0x33, own, 2);
        readReply(3, 0x33, c.reread, 5);
        EXPECT_FALSE(TKR_Glob::isaQMV()) << c.what;
        EXPECT_EQ(run_backup_manage, c.backup) << c.what;
        EXPECT_FALSE(run_master_manage) << c.what;
        if (c.backup) {
            EXPECT_EQ(master_ip_address, c.reread) << c.what;
        }
        r = sent();
        unsigned back = 0;
        for (const Req& q : r) back += q.type == unsigned(DCA_READFSM) && q.tag == 0x11u;
        EXPECT_EQ(back, c.firstPhase) << c.what;
        EXPECT_EQ(fsm_ack, int(c.firstPhase)) << c.what;
        task.reset_vote();
        run_backup_manage = false;
        master_ip_address = 0xFFFFFFFFu;
    }
}

// Whether the daemon was sent on its exit road (and the queue emptied).
bool exitQueued() {
    bool exit = false;
    auto out = drain(OUTPUT_MSGQ);
    for (MSG* m : out) exit = exit || m->hw.msgtype == TK_TKREXIT;
    drop(out);
    return exit;
}

TEST_F(VoteTest, ConsoleListOfOtherThanTwoConsolesWithoutQuorum) {
    struct Case {
        const char* what;
        uint16_t length;
        bool master;
        bool staysMaster;
        bool exits;
    } cases[] = {
        // The one console left keeps the fabric instead of leaving it unmanaged.
        {"master left alone", 4, true, true, false},
        {"backup left alone", 4, false, false, false},
        {"master among three", 12, true, false, true},
        {"backup among three", 12, false, false, false},
    };
    for (const Case& c : cases) {
        TKR_Glob::exitCode = 0;
        TKR_Glob::setQMV(c.master);
        kavuList(c.length);
        EXPECT_EQ(TKR_Glob::isaQMV(), c.staysMaster) << c.what;
        EXPECT_EQ(exitQueued(), c.exits) << c.what;
        EXPECT_EQ(TKR_Glob::exitCode.load(), c.exits ? TKR_EXIT_VOTE : 0) << c.what;
        EXPECT_EQ(fsm_ack, 0) << c.what << ": no vote";
    }
    TKR_Glob::exitCode = 0;
}

TEST_F(VoteTest, MasterRecheckAfterAStopYieldsToTheConsoleThatTookOver) {
    struct Case {
        const char* what;
        bool stopped;        // the timer ran more than two periods late
        uint32_t reader;     // the address read back from the board
        bool exits;
        bool askedTwice = false;   // a second timer work before the reply
    } cases[] = {
        {"own entry after a stop", true, own, false},
        {"lower console took over during a stop", true, own - 1, true},
        {"lower console took over, the timer asked twice on resume", true, own - 1, true, true},
        {"lower console seen while running: overwritten", false, own - 1, false},
        {"greater console seen while running", false, own + 1, true},
    };
    for (const Case& c : cases) {
        TKR_Glob::exitCode = 0;
        TKR_Glob::setQMV(true);
        kavuList(8);
        sent();
        voteBoard(1, 0);
        voteBoard(3, 0);
        ASSERT_TRUE(run_master_manage) << c.what;
        sent();
        task.stalledRecheck = false;   // no stop left over from the row before
        task.lastTimerWork = std::chrono::steady_clock::now() -
                             std::chrono::seconds(c.stopped ? 3 * task.timerSeconds : 1);
        task.timer_work();
        if (c.askedTwice) task.timer_work();
        sent();
        readReply(1, 0x33, c.reader, 9);
        EXPECT_EQ(exitQueued(), c.exits) << c.what;
        EXPECT_EQ(TKR_Glob::exitCode.load(), c.exits ? TKR_EXIT_VOTE : 0) << c.what;
        task.reset_vote();
    }
    TKR_Glob::exitCode = 0;
}

// The reactor counts only the time its loop waited: after the process was
// stopped for longer than a period, the purge tick asks for the checks at once.
TEST_F(CommTaskTest, StopLongerThanAPeriodAsksForTheTimerWork) {
    Input_Task input;
    input.handle_timeout(TimeVal(0, 0), nullptr);
    auto comm = drain(COMM_MSGQ);
    EXPECT_TRUE(comm.empty());
    drop(comm);
    input.lastTick = std::chrono::steady_clock::now() -
                     std::chrono::seconds(TKR_Glob::TKR_Commlayer.timerSeconds + 5);
    input.handle_timeout(TimeVal(0, 0), nullptr);
    comm = drain(COMM_MSGQ);
    ASSERT_EQ(comm.size(), 1u);
    EXPECT_EQ(comm[0]->hw.msgtype, unsigned(TK_INTERNAL));
    drop(comm);
    TKR_Glob::TKR_Commlayer.timerPending = false;
}

TEST_F(CommTaskTest, TimerOnlyPostsOneRequestToTheTaskQueue) {
    task.handle_timeout(TimeVal(0, 0), nullptr);
    task.handle_timeout(TimeVal(0, 0), nullptr);
    auto comm = drain(COMM_MSGQ);
    EXPECT_EQ(comm.size(), 1u);
    EXPECT_TRUE(drain(OUTPUT_MSGQ).empty());
    drop(comm);
}

}  // namespace

// A service processor back while one of its events, come while its vport
// was not up, dropped this console's registration: the query that follows
// the drop is answered "not registered" after the vport has become the
// CEC's path and its new registration is on its way. The path stays in use
// (the CEC's requests would find no vport), and is given up only for a
// drop this console asked last.
TEST_F(CommTaskTest, StaleRegistrationAnswerKeepsTheNewPath) {
    TKR_Glob::setQMV(true);
    const bool wasRunning = svc_run_flag;
    svc_run_flag = true;
    const unsigned vport = 0x2B1;
    const auto answer = [&](MSG* m) {
        m->hw.major = HS_CSP_PASS_THROUGH;
        m->hw.ip = own;
        m->hw.vport = vport;
        m->hw.loc = board(65, 1);
        task.handle_MSG(m);
    };
    const auto getEvent = [&](uint32_t events) {
        auto* g = new TkrGetEvent_MSG();
        g->hw.msgtype = CSP_TKRGETEVENT;
        g->events = events;
        answer(g);
    };
    const auto sent = [&](unsigned type) {
        auto out = drain(OUTPUT_MSGQ);
        const int n = countType(out, type);
        drop(out);
        return n;
    };
    XferLib::vt.NewCSP(vport);
    XferLib::vt.CSPFrame(vport, 65);
    // An event while the vport is not up: acknowledged, registration dropped.
    auto* a = new CSP_ASYNC_MSG();
    a->hw.msgtype = AC_DOWNLOADEND;
    a->hw.major = HS_ASYNC;
    a->hw.vport = vport;
    a->hw.loc = board(65, 1);
    a->hw.ip = own;
    task.handle_MSG(a);
    EXPECT_EQ(sent(CSP_TKRSETEVENT), 1);
    auto* loc = new GetCECLocationCode_MSG();
    loc->hw.msgtype = CSP_GETCECLOCATIONCODE;
    loc->cage = 1;
    answer(loc);
    EXPECT_EQ(sent(CSP_TKRSETEVENT), 1);
    EXPECT_EQ(XferLib::vt.GetVPort(65, 1), int(vport));
    // The drop's reply, its query, answered before the registration.
    auto* set = new CSP_MSG();
    set->hw.msgtype = CSP_TKRSETEVENT;
    answer(set);
    EXPECT_EQ(sent(CSP_TKRGETEVENT), 1);
    getEvent(0);
    EXPECT_EQ(XferLib::vt.GetVPort(65, 1), int(vport));
    getEvent(256);
    EXPECT_EQ(XferLib::vt.GetVPort(65, 1), int(vport));
    // A drop asked last: the answer gives the path up.
    task.setEvents(board(65, 1), 0, 0, vport);
    task.pkt.QueueRequests(0);
    EXPECT_EQ(sent(CSP_TKRSETEVENT), 1);
    getEvent(0);
    EXPECT_EQ(XferLib::vt.GetVPort(65, 1), -1);
    svc_run_flag = wasRunning;
    XferLib::vt.Down(vport);
    for (int q = 0; q < NUM_MSGQS; ++q) {
        auto ms = drain(q);
        drop(ms);
    }
}
