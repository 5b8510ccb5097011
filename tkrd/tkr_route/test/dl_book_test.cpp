// The download bookkeeping: how replies are counted by correlator, when an
// adapter and its CEC are finished, and that every window use taken is
// given back once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CSP_MSGs.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "DlBook.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestLoc.h"

namespace {

loc_id_t adapter(unsigned chip) { return lumotest::testLoc(7, 3, chip, SMA); }

// The types taken off a queue, the requests of the route manager by default.
std::vector<int> takenTypes(int queue = OUTPUT_MSGQ)
{
    std::vector<int> out;
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[queue].MsgReady() && MSGtbl::msgtbl[queue].GetMsg(m, &none) == 0) {
        out.push_back(m->hw.msgtype);
        delete m;
    }
    return out;
}

template <class M>
std::unique_ptr<M> reply(loc_id_t loc, unsigned file, unsigned char corr, int rc)
{
    std::unique_ptr<M> m(new M());
    m->hw.msgtype = std::is_same<M, WriteTableEntries_MSG>::value ? CSP_WRITETBL
                    : std::is_same<M, CloseTableEntries_MSG>::value ? CSP_CLOSETBL
                                                                    : CSP_OPENWRITETABLE;
    m->hw.loc = loc;
    m->hw.user1 = corr;
    m->fileid = file;
    m->returncode = rc;
    return m;
}

class Book : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::setQMV(true);
        fresh();
    }
    void TearDown() override
    {
        takenTypes();
        CecStates::clearAll();
        DeviceDB::clearAll();
        TKR_Glob::setQMV(false);
    }
    // Empty lists, registry and database; one CEC of eight adapters.
    void fresh()
    {
        DeviceDB::clearAll();
        CecStates::clearAll();
        takenTypes();
        route.reset(new TKR_Route);
        route->DB = new DBaccess;
        route->routeMagic = 34;
        book.reset(new DlBook(*route));
        cs.addCec(adapter(0));
        for (unsigned c = 0; c < 8; ++c) route->DB->DevDB.createSMAEntries(adapter(c));
    }
    // An adapter whose ideal download is under way.
    void pending(loc_id_t loc)
    {
        routeLocs r;
        r.sentLoc = loc;
        r.routeExpect = route->routeMagic;
        book->pendingLocs.push_back(r);
        book->storeCEC(loc, 0, 1, dlcorr::IDEAL);
    }
    // The CEC holds one window use for its ideal downloads.
    void holdWindow()
    {
        unsigned gen = 0;
        cs.beginWindow(adapter(0), &gen);
        book->downloadedCECs.front().usesNeedsRoutes.add(gen);
    }
    std::unique_ptr<TKR_Route> route;
    std::unique_ptr<DlBook> book;
    CecStates cs;
};

// One failed reply among a route table's 34, wherever it comes: the adapter
// ends failed after the last of them, its path table is never sent, its
// states are IDEAL_FAILED and the CEC's window is given back once.
TEST_F(Book, FailedRouteReplyEndsTheAdapterAfterTheLastReply)
{
    for (int failedAt : {0, 17, 33}) {
        SCOPED_TRACE(failedAt);
        fresh();
        const loc_id_t a = adapter(2), b = adapter(5);
        pending(a);
        pending(b);
        holdWindow();
        for (int i = 0; i < 34; ++i) {
            auto m = reply<WriteTableEntries_MSG>(a, 5, dlcorr::IDEAL, i == failedAt ? MSG_REMOTE_ERR_CSP : 0);
            book->writeTableReply(m.get());
            if (i < 33) {
                EXPECT_EQ(book->finishedLocs.size(), 0u) << i;
            }
        }
        ASSERT_EQ(book->finishedLocs.size(), 1u);
        EXPECT_FALSE(book->finishedLocs.front().success);
        EXPECT_EQ(book->finishedLocs.front().dlErrors.CSPerrors, 1);
        EXPECT_EQ(route->DB->DevDB.getRouteTableValid(a), 0);
        // The first CSP error of the CEC fetched the adapter trace, and
        // nothing else went out: no path table.
        std::vector<int> out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_GETTRACELOG), 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_OPENWRITETABLE), 0);
        // The other adapter is still pending: the window stays.
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), 0);
        // A late duplicate changes nothing.
        auto late = reply<WriteTableEntries_MSG>(a, 5, dlcorr::IDEAL, 0);
        book->writeTableReply(late.get());
        EXPECT_EQ(book->finishedLocs.size(), 1u);

        // The second adapter fails on its MP-flag words: the CEC is done,
        // its one use goes back with the end-download request, and the
        // ideal download is over.
        route->activeIdealDownLoad = true;
        book->pendingLocs.back().routeSuccessCnt = 34;
        book->pendingLocs.back().pathSuccessCnt = book->pendingLocs.back().pathExpect = 10;
        for (int i = 0; i < 6; ++i) {
            auto m = reply<CloseTableEntries_MSG>(b, 3, dlcorr::IDEAL, i == 5 ? MSG_TIMEDOUT_ERR : 0);
            book->closeTableReply(m.get());
        }
        EXPECT_EQ(book->finishedLocs.size(), 2u);
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
        out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), 1);
        EXPECT_FALSE(route->activeIdealDownLoad);
        EXPECT_EQ(book->downloadedCECs.front().usesNeedsRoutes.uses, 0);
    }
}

TEST_F(Book, RepliesThatAreNotCountedAndCountsWithoutEntries)
{
    loc_id_t out;
    auto m = reply<OpenWriteTable_MSG>(adapter(1), 5, dlcorr::IDEAL, 0);
    EXPECT_EQ(book->incSuccessCnt(m.get(), 5, out), -2);
    pending(adapter(2));
    EXPECT_EQ(book->incSuccessCnt(m.get(), 5, out), -1);
    // The valid-word clearing is answered but never counted.
    auto clear = reply<CloseTableEntries_MSG>(adapter(2), 3, dlcorr::CLEAR_FLAGS, 0);
    book->closeTableReply(clear.get());
    EXPECT_EQ(book->returnSuccCnt(adapter(2), 3), 0);
    // A late adapter's failed reply is counted and ends it once all its
    // replies are in.
    book->pendingLocs.front().whichSmaNeedsRoutes = -1;
    book->pendingLocs.front().expect = 34 + 10 + 6;
    book->pendingLocs.front().routeSuccessCnt = 34;
    book->pendingLocs.front().pathSuccessCnt = 10;
    book->pendingLocs.front().MPflagsSuccessCnt = 5;
    auto bad = reply<CloseTableEntries_MSG>(adapter(2), 3, dlcorr::LATE_ADAPTER, MSG_TIMEDOUT_ERR);
    book->closeTableReply(bad.get());
    EXPECT_TRUE(book->pendingLocs.empty());
    EXPECT_EQ(std::string(DlBook::commLayerErr(9)), "");
    EXPECT_EQ(std::string(DlBook::commLayerErr(2)), " MSG_TIMEDOUT_ERR ");
}

// Path checks: the boot one (43) finishes its adapter on the CEC and gives
// the CEC's window use back with its last reply; the post-IPL one (44) gave
// its use back when it was queued, and still counts its adapter finished.
TEST_F(Book, PathChecksFinishTheirAdaptersOnTheCec)
{
    const struct {
        unsigned char corr;
        int addFlag;
        bool holdsUse;
    } cases[] = {{dlcorr::PATHCHK_BOOT, 1, true}, {dlcorr::PATHCHK_POST_IPL, 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.corr));
        fresh();
        TKR_Glob::handleNewTopology = false;
        const loc_id_t a = adapter(6);
        book->storeCEC(a, 0, c.addFlag, c.corr);
        if (c.holdsUse) {
            unsigned gen = 0;
            cs.beginWindow(a, &gen);
            book->downloadedCECs.front().usesPathChk.add(gen);
        }
        deltaLocs d;
        d.sentLoc = a;
        d.magic = 3;
        book->pendingDeltaList.push_back(d);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(route->DB->DevDB.getPathTableValid(a), 0) << i;
            auto m = reply<CloseTableEntries_MSG>(a, 0x8006, c.corr, 0);
            book->closeTableReply(m.get());
        }
        EXPECT_TRUE(book->pendingDeltaList.empty());
        ASSERT_EQ(book->finishedDeltaList.size(), 1u);
        EXPECT_EQ(route->DB->DevDB.getPathTableValid(a), DB_PATHVALID);
        ASSERT_EQ(book->downloadedCECs.size(), 1u);
        EXPECT_EQ(book->downloadedCECs.front().finishSMAs, book->downloadedCECs.front().numSMAs);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);
        EXPECT_EQ(cs.getWindowUseCount(a), 0);
        const std::vector<int> out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), c.holdsUse ? 1 : 0);
    }
}

// An ideal download steps by the counts of its own requests, whatever a
// later download (a post-IPL path check of another CEC, 3 a chunk) left in
// pathMagic: its valid words leave neither early nor never.
TEST_F(Book, IdealDownloadStepsByItsOwnPathCount)
{
    for (int other : {3, 24}) {
        SCOPED_TRACE(other);
        fresh();
        const loc_id_t a = adapter(2);
        pending(a);
        routeLocs& r = book->pendingLocs.back();
        r.routeSuccessCnt = 34;
        r.pathExpect = 10;
        route->pathMagic = other;
        for (int i = 0; i < 10; ++i) {
            auto m = reply<CloseTableEntries_MSG>(a, 6, dlcorr::IDEAL, 0);
            book->closeTableReply(m.get());
            const std::vector<int> out = takenTypes();
            // The two valid words: open, write, close each.
            EXPECT_EQ(std::count(out.begin(), out.end(), CSP_OPENWRITETABLE), i == 9 ? 2 : 0) << i;
        }
    }
}

// A copy from flash (19: a parity refresh) is counted by no delta: the
// delta of the same adapter still waits for its own replies, and its
// window use with it; a whole-table download waiting at the adapter counts
// it, and fails when it failed.
TEST_F(Book, CopyRepliesBelongToTheDownloadThatSentThem)
{
    const loc_id_t a = adapter(3);
    book->storeCEC(a, 0, 2, dlcorr::READY);
    unsigned gen = 0;
    cs.beginWindow(a, &gen);
    deltaLocs d;
    d.sentLoc = a;
    d.magic = 3;
    d.held.taken.add(gen);
    book->pendingDeltaList.push_back(d);
    for (int rc : {0, int(MSG_REMOTE_ERR_CSP)}) {
        auto m = reply<CloseTableEntries_MSG>(a, 5, dlcorr::FROM_FLASH, rc);
        book->closeTableReply(m.get());
    }
    ASSERT_EQ(book->pendingDeltaList.size(), 1u);
    EXPECT_EQ(book->pendingDeltaList.front().cnt, 0);
    EXPECT_EQ(cs.getWindowUseCount(a), 1);

    const loc_id_t late = adapter(5);
    routeLocs r;
    r.sentLoc = late;
    r.whichSmaNeedsRoutes = -1;
    r.routeSuccessCnt = 34;
    r.pathSuccessCnt = 10;
    r.MPflagsSuccessCnt = 6;
    r.copyExpect = 2;
    r.expect = 34 + 10 + 6 + 2;
    book->pendingLocs.push_back(r);
    for (int rc : {0, int(MSG_REMOTE_ERR_CSP)}) {
        auto m = reply<CloseTableEntries_MSG>(late, 6, dlcorr::FROM_FLASH, rc);
        book->closeTableReply(m.get());
    }
    EXPECT_TRUE(book->pendingLocs.empty());
    ASSERT_EQ(book->finishedLocs.size(), 1u);
    EXPECT_FALSE(book->finishedLocs.front().success);
    EXPECT_EQ(route->DB->DevDB.getRouteTableValid(late), 0);
}

// Finished deltas are kept only as many as the tally needs to show, and
// counted all.
TEST_F(Book, FinishedDeltasAreBoundedAndAllCounted)
{
    const loc_id_t a = adapter(4);
    book->storeCEC(a, 0, 2, dlcorr::READY);
    const int n = int(DlBook::FINISHED_DELTAS_KEPT) + 40;
    for (int i = 0; i < n; ++i) {
        deltaLocs d;
        d.sentLoc = a;
        d.magic = 1;
        book->pendingDeltaList.push_back(d);
        auto m = reply<CloseTableEntries_MSG>(a, 5, dlcorr::DELTA_IO, i % 2 ? MSG_REMOTE_ERR_CSP : 0);
        book->closeTableReply(m.get());
    }
    EXPECT_TRUE(book->pendingDeltaList.empty());
    EXPECT_EQ(book->finishedDeltaList.size(), DlBook::FINISHED_DELTAS_KEPT);
    EXPECT_EQ(book->deltaTally.finished, n);
    EXPECT_EQ(book->deltaTally.failed, n / 2);
}

// A delta that queues nothing is not recorded, and the planner's window is
// opened and ended once.
TEST_F(Book, DeltaThatQueuesNothingIsNotRecorded)
{
    route->RtTable = new RouteGeneration(TOP_16);
    book->storeCEC(adapter(4), 0, 2, dlcorr::READY);
    deltaRoutes d;
    d.deltaLoc = adapter(4);
    d.index = 3;
    d.deltaType = DELTA_MISMATCH;
    d.VR.routes = {1, 2, 3, 4};
    d.VR.validUpdate = {false, false, false, false};
    route->RtTable->DeltaRoutes.push_back(d);
    book->deltaProcessing(dlcorr::DELTA_IO);
    EXPECT_TRUE(book->pendingDeltaList.empty());
    EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
    EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
    const std::vector<int> out = takenTypes();
    EXPECT_EQ(out, (std::vector<int>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
    // Nothing was queued: nothing reads as pending either.
    std::list<RouteTblStatus> st;
    route->DB->DevDB.getRouteDBStatus(adapter(4), st);
    for (const RouteTblStatus& e : st) EXPECT_NE(e.status, DELTAS_PENDING) << e.epID;
}

// A recable's delta whose last reply is one of its path words (correlator
// 7) still ends as a recable delta: its destination reads applied.
TEST_F(Book, RecableDeltaEndsByItsOwnKindWhateverAnswersLast)
{
    const loc_id_t a = adapter(4);
    book->storeCEC(a, 0, 2, dlcorr::READY);
    deltaLocs d;
    d.sentLoc = a;
    d.magic = 2;
    d.corr = dlcorr::RECABLE_DELTA;
    d.indices = {3};
    book->pendingDeltaList.push_back(d);
    for (unsigned char corr : {dlcorr::RECABLE_DELTA, dlcorr::DELTA_IO}) {
        auto m = reply<CloseTableEntries_MSG>(a, 0x8006, corr, 0);
        book->closeTableReply(m.get());
    }
    EXPECT_TRUE(book->pendingDeltaList.empty());
    std::list<RouteTblStatus> st;
    route->DB->DevDB.getRouteDBStatus(a, st);
    bool applied = false;
    for (const RouteTblStatus& e : st) applied = applied || (e.epID == 3 && e.status == DELTAS_APPLIED);
    EXPECT_TRUE(applied);
}

// The window mode of a delta download, decided by the first location's
// estimate against the cutoff (400): (12 n + 2) x (K / n + 1) for n indices
// of the first adapter and K deltas of the other adapters of its CEC.
TEST_F(Book, DeltaWindowsPerCecOrPerAdapterByTheEstimate)
{
    const struct {
        const char* name;
        int firstIndices;
        int otherDeltas;
        int uses;   // window uses: one per adapter or one for the CEC
    } cases[] = {
        {"10 indices and 35 others: 488 > 400, one window per adapter", 10, 35, 2},
        {"1 index and 3 others: 56, one window for the CEC", 1, 3, 1},
        {"1 index alone: 14", 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        route->RtTable = new RouteGeneration(TOP_16);
        book->storeCEC(adapter(0), 0, 2, dlcorr::READY);
        auto add = [&](unsigned chip, int index) {
            deltaRoutes d;
            d.deltaLoc = adapter(chip);
            d.index = index;
            d.deltaType = DELTA_MISMATCH;
            d.VR.routes = {1, 2, 3, 4};
            d.VR.validUpdate = {true, false, false, false};
            route->RtTable->DeltaRoutes.push_back(d);
        };
        for (int i = 0; i < c.firstIndices; ++i) add(1, i);
        for (int i = 0; i < c.otherDeltas; ++i) add(2, i);
        book->deltaProcessing(dlcorr::DELTA_IO);
        EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
        std::vector<int> out = takenTypes();
        // The first use opens the window; the others join it.
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_BEGINDOWNLOAD), 1);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front(), CSP_BEGINDOWNLOAD);
        // One record per adapter, expecting what was queued for it: an open,
        // a write per index, a close, and an open/close copy per index.
        ASSERT_EQ(book->pendingDeltaList.size(), c.otherDeltas ? 2u : 1u);
        EXPECT_EQ(book->pendingDeltaList.front().magic, 2 + 3 * c.firstIndices);
        // The window uses are held until the replies are in: no end yet.
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), 0);
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), c.uses);
        std::vector<std::pair<loc_id_t, int>> expected;
        for (const deltaLocs& d : book->pendingDeltaList) expected.emplace_back(d.sentLoc, d.magic);
        for (size_t k = 0; k < expected.size(); ++k) {
            for (int i = 0; i < expected[k].second; ++i) {
                auto m = reply<CloseTableEntries_MSG>(expected[k].first, 5, dlcorr::DELTA_IO, 0);
                book->closeTableReply(m.get());
            }
            // Each use goes back once the writes it covers are answered; the
            // window ends with the last.
            out = takenTypes();
            const bool last = k + 1 == expected.size();
            EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), last ? 1 : 0) << k;
            EXPECT_EQ(cs.getWindowUseCount(adapter(0)), last ? 0 : c.uses == 1 ? 1 : c.uses - 1) << k;
        }
        EXPECT_TRUE(book->pendingDeltaList.empty());
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
    }
}

// A reroute as the first location of the call: the cutoff doubles (800) and
// the estimate is three requests per changed route word of the CEC, so a
// CEC's window is shared or taken per adapter by that count; the words go
// straight into the adapters, an open, a write and a close each.
TEST_F(Book, RerouteDeltasDoubleTheCutoffAndCountTheirChangedWords)
{
    const struct {
        const char* name;
        int perAdapter;   // deltas of each of two adapters
        int flags;        // changed words per delta
        int uses;         // window uses held: 1 for the CEC, 2 per adapter
    } cases[] = {
        {"66 deltas of 4 words: 792, not above 800: one use for the CEC", 33, 4, 1},
        {"68 deltas of 4 words: 816 > 800: one use per adapter", 34, 4, 2},
        {"68 deltas of 1 word: 204: one use for the CEC", 34, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        route->RtTable = new RouteGeneration(TOP_16);
        book->storeCEC(adapter(0), 0, 2, dlcorr::READY);
        for (unsigned chip : {1u, 2u})
            for (int i = 0; i < c.perAdapter; ++i) {
                deltaRoutes d;
                d.deltaLoc = adapter(chip);
                d.index = i;
                d.deltaType = DELTA_REROUTE;
                d.VR.routes = {1, 2, 3, 4};
                d.VR.validUpdate = {true, c.flags > 1, c.flags > 2, c.flags > 3};
                route->RtTable->DeltaRoutes.push_back(d);
            }
        book->deltaProcessing(dlcorr::REROUTE);
        EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), c.uses);
        timeval none = {0, 0};
        MSG* m = nullptr;
        int begins = 0, toAdapter = 0;
        while (MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady() && MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &none) == 0) {
            begins += m->hw.msgtype == CSP_BEGINDOWNLOAD ? 1 : 0;
            if (auto* o = dynamic_cast<OpenWriteTable_MSG*>(m)) toAdapter += o->fileid == 0x8005 ? 1 : 0;
            if (m->hw.msgtype != CSP_BEGINDOWNLOAD) {
                EXPECT_EQ(m->hw.user1, dlcorr::REROUTE);
            }
            delete m;
        }
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(toAdapter, 2 * c.perAdapter * c.flags);
        ASSERT_EQ(book->pendingDeltaList.size(), 2u);
        for (const deltaLocs& d : book->pendingDeltaList) EXPECT_EQ(d.magic, 3 * c.perAdapter * c.flags);
    }
}

// Deltas of a CEC that is not ready for them are neither sent nor dropped:
// they wait in their order behind what was handled, hold no window use,
// and go once the CEC is ready. A CEC the downloads have not seen is made
// ready when its registry state says it booted.
TEST_F(Book, DeltasOfACecThatIsNotReadyWaitInTheirOrder)
{
    const loc_id_t other = lumotest::testLoc(7, 4, 1, SMA);
    const loc_id_t booted = lumotest::testLoc(7, 5, 2, SMA);
    cs.addCec(other);
    cs.addCec(booted);
    cs.changeCecState(booted, CecStates::IPL_READY);
    route->RtTable = new RouteGeneration(TOP_16);
    book->storeCEC(adapter(0), 0, 2, dlcorr::READY);
    book->storeCEC(other, 0, 3, 0);   // registered, not ready
    auto add = [&](loc_id_t at, int index) {
        deltaRoutes d;
        d.deltaLoc = at;
        d.index = index;
        d.deltaType = DELTA_MISMATCH;
        d.VR.routes = {1, 2, 3, 4};
        d.VR.validUpdate = {true, false, false, false};
        d.VR.path = {0};
        route->RtTable->DeltaRoutes.push_back(d);
    };
    add(other, 1);
    add(adapter(3), 2);
    add(other, 3);
    add(booted, 4);
    book->deltaProcessing(dlcorr::DELTA_IO);
    std::vector<int> waiting;
    for (const deltaRoutes& d : route->RtTable->DeltaRoutes) {
        EXPECT_TRUE(dlloc::sameLoc(d.deltaLoc, other));
        waiting.push_back(d.index);
    }
    EXPECT_EQ(waiting, (std::vector<int>{1, 3}));
    ASSERT_EQ(book->pendingDeltaList.size(), 2u);
    EXPECT_TRUE(dlloc::sameLoc(book->pendingDeltaList.front().sentLoc, adapter(3)));
    EXPECT_TRUE(dlloc::sameLoc(book->pendingDeltaList.back().sentLoc, booted));
    EXPECT_EQ(book->isCECDeltaReady(booted), 1);
    EXPECT_EQ(cs.getWindowUseCount(other), 0);
    EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 1);
    EXPECT_EQ(cs.getWindowUseCount(booted), 1);
    takenTypes();

    // Ready now: both go in one download of that adapter.
    book->setDeltaReady(other, dlcorr::READY, 0);
    book->deltaProcessing(dlcorr::DELTA_IO);
    EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
    ASSERT_EQ(book->pendingDeltaList.size(), 3u);
    EXPECT_EQ(book->pendingDeltaList.back().indices, (std::vector<int>{1, 3}));
    EXPECT_EQ(cs.getWindowUseCount(other), 1);
}

// Whole path tables: a CEC that is not ready keeps its adapters on the
// list, and one whose adapter has no endpoint gets nothing recorded and
// gives its window use back at once.
TEST_F(Book, FullPathTablesWaitForTheirCecAndSkipAdaptersWithoutEndpoint)
{
    const loc_id_t other = lumotest::testLoc(7, 4, 1, SMA);
    cs.addCec(other);
    route->RtTable = new RouteGeneration(TOP_16);
    route->NumTotalEndPts = 16;
    book->storeCEC(adapter(0), 0, 2, dlcorr::READY);
    book->storeCEC(other, 0, 3, 0);
    route->RtTable->ptmod_locs = {other, adapter(2)};
    book->fullPathDlProcessing();
    ASSERT_EQ(route->RtTable->ptmod_locs.size(), 1u);
    EXPECT_TRUE(dlloc::sameLoc(route->RtTable->ptmod_locs.front(), other));
    EXPECT_TRUE(book->pendingDeltaList.empty());
    EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
    EXPECT_EQ(cs.getWindowUseCount(other), 0);
    EXPECT_EQ(takenTypes(), (std::vector<int>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
}

// Route deltas of one adapter where only one destination's path word
// changed: that word goes into the adapter at its own destination, the
// others carry none, and the record expects both downloads' requests.
TEST_F(Book, MismatchDeltasCarryTheChangedPathWordsOfTheirOwnDestinations)
{
    route->RtTable = new RouteGeneration(TOP_16);
    book->storeCEC(adapter(0), 0, 2, dlcorr::READY);
    for (int index : {2, 6, 9}) {
        deltaRoutes d;
        d.deltaLoc = adapter(1);
        d.index = index;
        d.deltaType = DELTA_MISMATCH;
        d.VR.routes = {1, 2, 3, 4};
        d.VR.validUpdate = {true, false, false, false};
        d.VR.path = {index == 6 ? 0x1234u : 0u};
        route->RtTable->DeltaRoutes.push_back(d);
    }
    book->deltaProcessing(dlcorr::DELTA_IO);
    timeval none = {0, 0};
    MSG* m = nullptr;
    std::vector<unsigned> pathOffsets;
    while (MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady() && MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &none) == 0) {
        if (auto* o = dynamic_cast<OpenWriteTable_MSG*>(m))
            if (o->fileid == 0x8006) pathOffsets.push_back(o->realoffset % 8192);
        delete m;
    }
    EXPECT_EQ(pathOffsets, (std::vector<unsigned>{6 * 8}));
    ASSERT_EQ(book->pendingDeltaList.size(), 1u);
    // Route words: open, 3 writes, close, an open/close copy each; path: an
    // open, a write and a close.
    EXPECT_EQ(book->pendingDeltaList.front().magic, 2 + 3 * 3 + 3);
}

// The bring-up waits for a CEC to leave its window before it brings in a
// late adapter; the window the route manager ends is news to it only when
// it asked, or when a late adapter's download held the use.
TEST_F(Book, EndedWindowWakesTheBringUpThatWaitsForIt)
{
    const loc_id_t cec = adapter(0);
    auto ended = [&] {
        CspEndDownload_MSG e;
        e.hw.msgtype = CSP_ENDDOWNLOAD;
        e.hw.loc = cec;
        e.returncode = 0;
        book->endDownloadReply(&e);
        return takenTypes(INIT_MSGQ);
    };
    takenTypes(INIT_MSGQ);
    cs.changeCecState(cec, CecStates::IPL_DOWNLOAD);
    EXPECT_EQ(ended(), std::vector<int>{}) << "nobody asked";

    cs.changeCecState(cec, CecStates::IPL_DOWNLOAD);
    EXPECT_EQ(cs.askReadyWake(cec), CecStates::IPL_DOWNLOAD);
    EXPECT_EQ(ended(), std::vector<int>{TK_INTERNAL});
    cs.changeCecState(cec, CecStates::IPL_DOWNLOAD);
    EXPECT_EQ(ended(), std::vector<int>{}) << "one wake-up per asking";

    // Asked while already out of its window: nothing to wait for.
    cs.changeCecState(cec, CecStates::IPL_READY);
    EXPECT_EQ(cs.askReadyWake(cec), CecStates::IPL_READY);
    EXPECT_FALSE(cs.takeReadyWake(cec));
    EXPECT_EQ(cs.askReadyWake(lumotest::testLoc(9, 9, 0, SMA)), CecStates::UNKNOWN);
}

}  // namespace

// The CEC's service processor went away with a download under way (the
// bring-up reset the count) and came back, and another task took the first
// use of the new window: the old download's failed replies give nothing
// back, so no end-download leaves under the new user, whose own give-back
// then ends the window.
TEST_F(Book, UseTakenBeforeTheCountWasResetIsNotGivenBack)
{
    const loc_id_t a = adapter(2);
    const struct {
        const char* name;
        bool delta;   // a delta download, else an ideal one
    } cases[] = {{"ideal download", false}, {"delta download", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        cs.changeCecState(adapter(0), CecStates::IPL_READY);
        int replies = 34;
        if (c.delta) {
            route->RtTable = new RouteGeneration(TOP_16);
            book->storeCEC(a, 0, 2, dlcorr::READY);
            deltaRoutes d;
            d.deltaLoc = a;
            d.index = 0;
            d.deltaType = DELTA_MISMATCH;
            d.VR.routes = {1, 2, 3, 4};
            d.VR.validUpdate = {true, false, false, false};
            route->RtTable->DeltaRoutes.push_back(d);
            book->deltaProcessing(dlcorr::DELTA_IO);
            ASSERT_EQ(book->pendingDeltaList.size(), 1u);
            replies = book->pendingDeltaList.front().magic;
        } else {
            pending(a);
            holdWindow();
        }
        ASSERT_EQ(cs.getWindowUseCount(adapter(0)), 1);
        takenTypes();

        cs.resetWindowUseCount(adapter(0));
        cs.changeCecState(adapter(0), CecStates::IPL_READY);
        EXPECT_EQ(cs.beginWindow(adapter(0)), 1);   // the new user, who asks for the window

        for (int i = 0; i < replies; ++i) {
            if (c.delta) {
                auto m = reply<CloseTableEntries_MSG>(a, 5, dlcorr::DELTA_IO, MSG_TIMEDOUT_ERR);
                book->closeTableReply(m.get());
            } else {
                auto m = reply<WriteTableEntries_MSG>(a, 5, dlcorr::IDEAL, MSG_TIMEDOUT_ERR);
                book->writeTableReply(m.get());
            }
        }
        EXPECT_TRUE(book->pendingLocs.empty());
        EXPECT_TRUE(book->pendingDeltaList.empty());
        const std::vector<int> out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), 0);
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 1);
        EXPECT_EQ(cs.endWindow(adapter(0)), 0);
    }
}

// The begin-download reply: only a granted window (status 0, or 18 "already
// in the window") counts as open. A failure that carries no status (0, it
// failed on the way) is a refusal: the uses are dropped, so the next user
// asks for the window again instead of writing as if inside it; one that
// was not answered in time may have opened it, and is ended.
TEST_F(Book, FailedBeginDownloadIsARefusal)
{
    const struct {
        const char* name;
        int rc;
        unsigned char status;
        bool granted;
        int ends;
    } cases[] = {
        {"granted", 0, 0, true, 0},
        {"already in the window", MSG_REMOTE_ERR_CSP, 18, true, 0},
        {"refused by the service processor", MSG_REMOTE_ERR_CSP, 5, false, 0},
        {"hardware server error, no status", MSG_HS_ERR, 0, false, 0},
        {"not answered in time", MSG_TIMEDOUT_ERR, 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        cs.changeCecState(adapter(0), CecStates::IPL_READY);
        unsigned gen = 0;
        book->takeWindow("Test", adapter(0), 1800, nullptr, gen);
        takenTypes();
        auto m = std::make_unique<CspBeginDownload_MSG>();
        m->hw.msgtype = CSP_BEGINDOWNLOAD;
        m->hw.loc = adapter(0);
        m->returncode = c.rc;
        m->csp.status = c.status;
        book->beginDownloadReply(m.get());
        CecStates::cec_state_t st = CecStates::UNKNOWN;
        cs.getCecState(adapter(0), st);
        EXPECT_EQ(st, c.granted ? CecStates::IPL_DOWNLOAD : CecStates::IPL_READY);
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), c.granted ? 1 : 0);
        std::vector<int> out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), c.ends);
        // The next user: it joins a granted window, and asks again for one
        // that was not.
        unsigned next = 0;
        book->takeWindow("Test", adapter(0), 1800, nullptr, next);
        out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_BEGINDOWNLOAD), c.granted ? 0 : 1);
        // The first user's give-back: it ends a granted window only with
        // the second; a refused one dropped it.
        book->giveWindow("Test", adapter(0), gen);
        out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), 0);
        book->giveWindow("Test", adapter(0), next);
        out = takenTypes();
        EXPECT_EQ(std::count(out.begin(), out.end(), CSP_ENDDOWNLOAD), 1);
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
    }
}
