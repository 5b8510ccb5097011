// The adapter events of the route manager outside the boot downloads: a
// recabled adapter's tables are written at once inside a window of its own,
// the others get deltas towards it; a route parity error copies its one
// entry from flash into the adapter and answers the recovery task; an index
// past the endpoint count is refused; a window use is given back only where
// one was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "CecStates.h"
#include "DeviceDB.h"
#include "DlBook.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteRig.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestLoc.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace {

using rtrig::taken;

loc_id_t adapter(unsigned chip) { return lumotest::testLoc(7, 3, chip, SMA); }

std::vector<int> typesOf(const std::vector<rtrig::Req>& v)
{
    std::vector<int> t;
    for (const rtrig::Req& r : v) t.push_back(r.type);
    return t;
}

Tkr_MSG parityMsg(loc_id_t loc, uint32_t index, uint32_t table)
{
    Tkr_MSG t;
    t.hw.msgtype = TK_SMAROUTEPARITYERR;
    t.hw.loc = loc;
    t.tseq = 41;
    t.user1 = 9;
    std::memcpy(t.args, &index, 4);
    std::memcpy(t.args + 4, &table, 4);
    t.args[8] = 1;
    return t;
}

class SmaEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::setQMV(true);
        fresh();
    }
    void TearDown() override
    {
        emptied();
        TKR_Glob::setQMV(false);
    }
    // No message waiting, no CEC registered, an empty database.
    static void emptied()
    {
        taken(OUTPUT_MSGQ);
        taken(RECOV_MSGQ);
        CecStates::clearAll();
        DeviceDB::clearAll();
    }
    // A new controller on 64 endpoints; the CEC of adapter(n) registered.
    void fresh()
    {
        emptied();
        route.reset(new TKR_Route);
        route->DB = new DBaccess;
        route->NumTotalEndPts = 64;
        cs.addCec(adapter(0));
    }
    lumotest::TempRoot root;
    std::unique_ptr<TKR_Route> route;
    CecStates cs;
};

// Subtable t of the entry goes to offset (index + 1024 t) x 8 of the
// adapter's region of flash file 5, opened into the adapter (130) and
// committed, correlator 19; the window is the parity handler's own only
// when the CEC is IPL_READY or IPL_DOWNLOAD, and only that use goes back.
TEST_F(SmaEvents, ParityErrorCopiesTheEntryFromFlashAndAnswersTheRecoveryTask)
{
    const struct {
        const char* what;
        CecStates::cec_state_t state;
        uint32_t index, table;
        bool otherUse;            // another download holds a use of the window
        std::vector<int> sent;
    } cases[] = {
        {"table 2, index 37: entry 2085 inside a window of its own", CecStates::IPL_READY, 37, 2, false,
         {CSP_BEGINDOWNLOAD, CSP_OPENWRITETABLE, CSP_CLOSETBL, CSP_ENDDOWNLOAD}},
        {"the last entry (NumTotalEndPts - 1), subtable 3", CecStates::IPL_DOWNLOAD, 63, 3, false,
         {CSP_BEGINDOWNLOAD, CSP_OPENWRITETABLE, CSP_CLOSETBL, CSP_ENDDOWNLOAD}},
        {"unknown table 7: nothing copied, still answered", CecStates::IPL_READY, 37, 7, false,
         {CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}},
        {"window already open: one more use, given back, the window stays", CecStates::IPL_READY, 0, 0, true,
         {CSP_OPENWRITETABLE, CSP_CLOSETBL}},
        {"booting CEC: no use taken, the other download's use is left alone", CecStates::DOWNLOAD, 5, 1, true,
         {CSP_OPENWRITETABLE, CSP_CLOSETBL}},
        {"booting CEC, no window: nothing to give back", CecStates::WINDOW_WAIT, 5, 1, false,
         {CSP_OPENWRITETABLE, CSP_CLOSETBL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        cs.changeCecState(adapter(0), c.state);
        if (c.otherUse) cs.beginWindow(adapter(0));
        TKR_Glob::handleNewTopology = false;
        Tkr_MSG m = parityMsg(adapter(3), c.index, c.table);
        route->smaRouteParityErr(&m);

        const std::vector<rtrig::Req> out = rtrig::requests();
        EXPECT_EQ(typesOf(out), c.sent);
        for (const rtrig::Req& r : out) {
            if (r.type != CSP_OPENWRITETABLE) continue;
            EXPECT_EQ(r.file, 5u);
            EXPECT_EQ(r.offset, 3u * 0x8000 + (c.index + 1024 * c.table) * 8);
            EXPECT_EQ(r.size, 8u);
            EXPECT_EQ(r.flag, 130u);
            EXPECT_EQ(r.user1, 19u);
        }
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), c.otherUse ? 1 : 0);
        EXPECT_FALSE(route->activeDeltaDownLoad);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);

        // The recovery task gets a copy of the message: header and payload.
        auto back = taken(RECOV_MSGQ);
        ASSERT_EQ(back.size(), 1u);
        auto* t = dynamic_cast<Tkr_MSG*>(back[0].get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->hw.msgtype, TK_SMAROUTEPARITYERR);
        EXPECT_EQ(t->hw.loc.word(), adapter(3).word());
        EXPECT_EQ(t->tseq, 41);
        EXPECT_EQ(t->user1, 9);
        EXPECT_EQ(t->returncode, 0);
        EXPECT_EQ(std::memcmp(t->args, m.args, sizeof m.args), 0);
    }
}

// An index at or past the endpoint count names no destination of this
// fabric: nothing is sent and no window is touched; the recovery task's
// copy comes back with an error code. So is any index while the endpoint
// count is not known.
TEST_F(SmaEvents, ParityIndexAtOrPastTheEndpointCountIsRefused)
{
    const struct {
        int endpoints;
        uint32_t index;
    } cases[] = {{16, 16}, {16, 17}, {16, 1023}, {16, 0xFFFFFFFFu}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " of " << c.endpoints);
        fresh();
        route->NumTotalEndPts = c.endpoints;
        cs.changeCecState(adapter(0), CecStates::IPL_READY);
        TKR_Glob::handleNewTopology = true;
        Tkr_MSG m = parityMsg(adapter(3), c.index, 0);
        route->smaRouteParityErr(&m);
        EXPECT_TRUE(rtrig::requests().empty());
        auto back = taken(RECOV_MSGQ);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0]->hw.msgtype, TK_SMAROUTEPARITYERR);
        EXPECT_NE(back[0]->returncode, 0);
        EXPECT_EQ(cs.getWindowUseCount(adapter(0)), 0);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);
    }
    // A failed message is not answered either.
    fresh();
    Tkr_MSG bad = parityMsg(adapter(3), 1, 0);
    bad.returncode = MSG_TIMEDOUT_ERR;
    route->smaRouteParityErr(&bad);
    EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());
    EXPECT_TRUE(taken(RECOV_MSGQ).empty());
}

// One request as the recable test compares it: its type, and for a table
// request its file and correlator.
struct Req {
    int type;
    unsigned file;
    unsigned corr;
    bool operator==(const Req& o) const { return type == o.type && file == o.file && corr == o.corr; }
};

std::ostream& operator<<(std::ostream& os, const Req& r) { return os << r.type << "/" << r.file << "/" << r.corr; }

// The requests to loc's CEC that are not table requests of another adapter.
std::vector<Req> requestsTo(const std::vector<rtrig::Req>& out, loc_id_t loc)
{
    std::vector<Req> v;
    for (const rtrig::Req& r : out) {
        if (!dlloc::sameCec(r.loc, loc)) continue;
        if (r.file != 0 && r.loc.chip != loc.chip) continue;
        v.push_back({r.type, r.file, r.file ? r.user1 : 0});
    }
    return v;
}

// What a recable of a booted CEC's adapter sends it, in order: the window,
// the route table into flash (34, correlator 27) and its four subtables
// copied into the adapter (64 open/close pairs, 19), the path table (10,
// 27) and its copy (16 entries: one pair). The window is ended only after
// the last reply.
std::vector<Req> recableRequests(bool ownWindow)
{
    std::vector<Req> v;
    if (ownWindow) v.push_back({CSP_BEGINDOWNLOAD, 0, 0});
    auto table = [&](unsigned file, int writes, int copies) {
        v.push_back({CSP_OPENWRITETABLE, file, 27});
        for (int i = 0; i < writes; ++i) v.push_back({CSP_WRITETBL, file, 27});
        v.push_back({CSP_CLOSETBL, file, 27});
        for (int i = 0; i < copies; ++i) {
            v.push_back({CSP_OPENWRITETABLE, file, 19});
            v.push_back({CSP_CLOSETBL, file, 19});
        }
    };
    table(5, 32, 64);
    table(6, 8, 1);
    return v;
}

TEST_F(SmaEvents, RecabledAdapterGetsItsTablesAndTheOthersTheirDeltas)
{
    const struct {
        const char* what;
        CecStates::cec_state_t state;
        bool otherUse;     // a window use held by another download
        bool idealBefore;  // another adapter's ideal download under way
        bool finished;     // adapters whose downloads ended, and no adapter holds route tables
        bool failCopies;   // every copy from flash into the adapter fails
    } cases[] = {
        {"booted CEC, no window open", CecStates::IPL_READY, false, false, false, false},
        {"window already open: it stays", CecStates::IPL_DOWNLOAD, true, false, false, false},
        {"another ideal download keeps switch power-on held off", CecStates::IPL_READY, false, true, false, false},
        {"deltas from the successful finished downloads", CecStates::IPL_READY, false, false, true, false},
        {"failed copies into the adapter fail the recable", CecStates::IPL_READY, false, false, false, true},
        {"booting CEC: nothing is sent, the recable ends failed", CecStates::DOWNLOAD, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        rtfab::FabricShape shape;
        rtfab::build(shape);
        const loc_id_t a = rtfab::Layout::adapter(0, 1), good = rtfab::Layout::adapter(0, 2),
                       failed = rtfab::Layout::adapter(0, 3), other = rtfab::Layout::adapter(0, 5);
        for (const loc_id_t& l : {a, other}) cs.addCec(l);
        cs.changeCecState(a, c.state);
        cs.changeCecState(other, CecStates::IPL_READY);
        if (c.otherUse) cs.beginWindow(a);
        DlBook& book = downloads(*route);
        if (c.finished) {
            for (const loc_id_t& l : {good, failed, a}) {
                routeLocs r;
                r.sentLoc = l;
                r.success = !dlloc::sameLoc(l, failed);
                book.finishedLocs.push_back(r);
            }
            book.storeCEC(good, 0, 2, dlcorr::READY);
        }
        if (c.idealBefore) {
            // The other CEC's adapter is under its ideal download.
            routeLocs r;
            r.sentLoc = other;
            book.pendingLocs.push_back(r);
            book.storeCEC(other, 0, 1, dlcorr::IDEAL);
            route->activeIdealDownLoad = true;
        }
        TKR_Glob::handleNewTopology = !c.idealBefore;
        unsigned short scn = 0, epid = 0;
        ASSERT_EQ(route->DB->getEP(a, scn, epid), 0);
        Tkr_MSG m;
        m.hw.msgtype = TK_SMARECABLE;
        m.hw.loc = a;
        m.epid = epid;
        m.old_scn = uint16_t(scn + 1);
        m.new_scn = scn;
        route->smaRecable(&m);

        std::vector<std::unique_ptr<MSG>> msgs = taken(OUTPUT_MSGQ);
        const std::vector<rtrig::Req> out = rtrig::decoded(msgs);
        const bool booted = c.state != CecStates::DOWNLOAD;
        std::vector<Req> own = requestsTo(out, a);
        if (c.finished) {
            // The successful adapter of the same CEC got its route delta
            // towards the recabled one (correlator 28) inside the CEC's
            // window; the failed one got nothing.
            std::vector<Req> delta = requestsTo(out, good);
            EXPECT_NE(std::find(delta.begin(), delta.end(), Req{CSP_OPENWRITETABLE, 5, 28}), delta.end());
            EXPECT_EQ(std::find(delta.begin(), delta.end(), Req{CSP_OPENWRITETABLE, 5, 27}), delta.end());
            std::vector<Req> none = requestsTo(out, failed);
            EXPECT_EQ(std::count_if(none.begin(), none.end(), [](const Req& r) { return r.file != 0; }), 0);
        }
        const std::vector<Req> want = booted ? recableRequests(!c.otherUse) : std::vector<Req>{};
        EXPECT_EQ(own, want);
        EXPECT_TRUE(requestsTo(out, other).empty());
        EXPECT_EQ(route->numRecable, 1);
        const int others = (c.otherUse ? 1 : 0) + (c.finished ? 1 : 0);
        if (!booted) {
            // Ended failed at once, off the CEC's tally.
            EXPECT_TRUE(book.pendingLocs.empty());
            ASSERT_EQ(book.finishedLocs.size(), 1u);
            EXPECT_FALSE(book.finishedLocs.front().success);
            EXPECT_EQ(book.finishedLocs.front().whichSmaNeedsRoutes, -2);
            EXPECT_EQ(cs.getWindowUseCount(a), 0);
            EXPECT_FALSE(route->activeIdealDownLoad);
            EXPECT_TRUE(TKR_Glob::handleNewTopology);
            continue;
        }
        // Pending as a recabled adapter, holding its use, until its last
        // reply; switch power-on stays held off meanwhile.
        ASSERT_EQ(book.pendingLocs.size(), c.idealBefore ? 2u : 1u);
        EXPECT_EQ(book.pendingLocs.back().whichSmaNeedsRoutes, -2);
        EXPECT_EQ(book.pendingLocs.back().scn, scn);
        EXPECT_TRUE(book.pendingLocs.back().onTally);
        for (const routeLocs& f : book.finishedLocs) EXPECT_FALSE(dlloc::sameLoc(f.sentLoc, a));
        EXPECT_EQ(cs.getWindowUseCount(a), others + 1);
        EXPECT_TRUE(route->activeIdealDownLoad);
        EXPECT_FALSE(TKR_Glob::handleNewTopology);

        rtrig::answerTables(*route, msgs, a, [&](const MSG& r) { return c.failCopies && r.hw.user1 == 19; });
        const std::vector<rtrig::Req> after = rtrig::requests();
        // Ends on its CEC, applied or failed; its use goes back, and the
        // window is ended only when nobody else holds it.
        EXPECT_EQ(std::count_if(book.pendingLocs.begin(), book.pendingLocs.end(),
                                [&](const routeLocs& p) { return dlloc::sameLoc(p.sentLoc, a); }),
                  0);
        auto f = std::find_if(book.finishedLocs.begin(), book.finishedLocs.end(),
                              [&](const routeLocs& r) { return dlloc::sameLoc(r.sentLoc, a); });
        ASSERT_NE(f, book.finishedLocs.end());
        EXPECT_EQ(f->success, !c.failCopies);
        EXPECT_EQ(cs.getWindowUseCount(a), others);
        EXPECT_EQ(rtrig::countType(after, CSP_ENDDOWNLOAD), others == 0 ? 1u : 0u);
        for (const CECs& e : book.downloadedCECs)
            if (e.CECframe == int(a.frame) && e.CECcage == int(a.uid)) {
                EXPECT_EQ(e.finishSMAs, e.numSMAs);
            }
        EXPECT_EQ(route->activeIdealDownLoad, c.idealBefore);
        EXPECT_EQ(TKR_Glob::handleNewTopology, !c.idealBefore);
    }
}

// The adapter moved to the port of another (the two swapped cables) and is
// not counted good yet, so the map from the last preparation still holds its
// old number: its own tables still route to itself through its new port.
TEST_F(SmaEvents, RecabledAdapterNotYetGoodRoutesToItselfThroughItsNewPort)
{
    const rtfab::Layout lay = rtfab::build(rtfab::FabricShape());
    const loc_id_t a = rtfab::Layout::adapter(0, 1), b = rtfab::Layout::adapter(0, 2);
    cs.addCec(a);
    cs.changeCecState(a, CecStates::IPL_READY);
    static const TKR_Route::PrepTexts texts = {"", "", "", "", ""};
    ASSERT_GT(route->prepareRoutes(texts, false), 0);
    unsigned short scnA = 0, idA = 0, scnB = 0, idB = 0;
    ASSERT_EQ(route->DB->getEP(a, scnA, idA), 0);
    ASSERT_EQ(route->DB->getEP(b, scnB, idB), 0);
    DeviceDB db;
    EP_map ep;
    db.linkNeighbors(a, 0, lay.nodeChip(0, 2), 2);
    db.linkNeighbors(b, 0, lay.nodeChip(0, 1), 1);
    ep.setCurrentSCN(1, idA, scnB);
    ep.setCurrentSCN(1, idB, scnA);
    db.setStatus(a, POWERED_ON);

    Tkr_MSG m;
    m.hw.msgtype = TK_SMARECABLE;
    m.hw.loc = a;
    m.epid = idA;
    m.old_scn = scnA;
    m.new_scn = scnB;
    route->smaRecable(&m);
    taken(OUTPUT_MSGQ);
    ASSERT_LT(idA, route->RtTable->adapt_rtbl_ptr.size());
    const AdapterRoutes* own = route->RtTable->adapt_rtbl_ptr[idA];
    ASSERT_NE(own, nullptr);
    const rtfab::Cabling cabling;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cabling.walk(a, own->getRoute(idA, k)), int(idA)) << "route " << k;
}

// An adapter's link down is only traced: nothing is sent, the routes change
// through the switch link events.
TEST(SmaLinkDown, IsTracedAndSendsNothing)
{
    rtrig::LoopRig rig;
    auto* down = new Tkr_MSG();
    down->hw.msgtype = TK_SMALINKDOWN;
    down->hw.loc = adapter(5);
    down->port = 1;
    auto* failed = new Tkr_MSG();
    failed->hw.msgtype = TK_SMALINKDOWN;
    failed->hw.loc = adapter(6);
    failed->returncode = MSG_TIMEDOUT_ERR;
    rig.run({down, failed});
    EXPECT_EQ(rig.count("SmaLinkDown. port=1\n"), 1u);
    EXPECT_EQ(rig.count("SmaLinkDown: ERROR in TK_SMALINKDOWN msg: "), 1u);
    EXPECT_EQ(rig.count("not handled yet"), 0u);
    EXPECT_TRUE(rtrig::requests().empty());
}

}  // namespace
