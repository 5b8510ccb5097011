// Every kind of adapter download, with something happening during it: the
// adapter ends (applied or failed), its CEC's counts balance, the window's
// uses all go back with one end-download at most, switch power-on is let
// go afterwards, and the CEC's next download ends its window once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "DlBook.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteRig.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace {

enum Kind { IDEAL, LATE, RECABLE, DELTA, POST_IPL };
enum Event { NONE, PREDOWNLOAD, VPORT_DOWN, LOST_ENDPOINT, REPLACED_MODEL, FAILED_COPY, SECOND_CEC };

const char* kindName(Kind k)
{
    switch (k) {
    case IDEAL: return "ideal";
    case LATE: return "late adapter";
    case RECABLE: return "recable";
    case DELTA: return "reroute delta";
    default: return "post-IPL path check";
    }
}
// The kinds that end as a delta record, not as an adapter download.
bool isDelta(Kind k) { return k == DELTA || k == POST_IPL; }
const char* eventName(Event e)
{
    switch (e) {
    case NONE: return "nothing";
    case PREDOWNLOAD: return "the CEC reboots";
    case VPORT_DOWN: return "its service processor goes away";
    case LOST_ENDPOINT: return "the adapter loses its endpoint";
    case REPLACED_MODEL: return "the route model is replaced";
    case FAILED_COPY: return "its copies into the adapter fail";
    default: return "a second CEC's download beside it";
    }
}

using Fails = std::function<bool(const MSG&)>;

class DownloadEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::setQMV(true);
        rtfab::FabricShape shape;
        rtfab::build(shape);
        CecStates::clearAll();
        rtrig::taken(OUTPUT_MSGQ);
        route.reset(new TKR_Route);
        route->DB = new DBaccess;
        // As the loop's start makes it.
        route->CspAsyncTracker.reset(new AsyncTracker({AC_PREDOWNLOAD}));
        cs.addCec(loc);
        cs.addCec(second);
        route->burstQuietMs = 0;
        route->pathCheckPauseMs = 0;
        ends.clear();
    }
    void TearDown() override
    {
        rtrig::taken(OUTPUT_MSGQ);
        route.reset();
        CecStates::clearAll();
        DeviceDB::clearAll();
        TKR_Glob::setQMV(false);
    }
    void start(Kind k, loc_id_t at)
    {
        if (isDelta(k)) {
            // The adapter got its tables late (its CEC is ready for deltas
            // from then on); then a cable between two chips of its board
            // goes down.
            start(LATE, at);
            pump([](const MSG&) { return false; });
            ends.clear();
            linkDown();
            if (k == DELTA) return;
            // The reroute went into the adapter only, so the check after
            // the CEC's IPL writes the path table into flash and copies it.
            pump([](const MSG&) { return false; });
            ends.clear();
            rtrig::bootList<SmaPathChk_MSG>(*route, TK_SMAPATHCHK, at, CecStates::IPL_READY);
            return;
        }
        if (k == IDEAL) {
            rtrig::bootList<SmaNeedRoutes_MSG>(*route, TK_SMANEEDSROUTES, at);
            return;
        }
        cs.changeCecState(at, CecStates::IPL_READY);
        auto* m = new Tkr_MSG;
        m->hw.loc = at;
        if (k == LATE) {
            m->hw.msgtype = TK_SMALINKUP;
        } else {
            unsigned short scn = 0, epid = 0;
            route->DB->getEP(at, scn, epid);
            m->hw.msgtype = TK_SMARECABLE;
            m->epid = epid;
            m->old_scn = uint16_t(scn + 1);
            m->new_scn = scn;
        }
        route->dispatch(m);
    }
    // What the route manager sent is answered, table requests as `fails`
    // says, until it sends nothing more; end-downloads are counted per CEC.
    void pump(const Fails& fails)
    {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::unique_ptr<MSG>> out = rtrig::taken(OUTPUT_MSGQ);
            if (out.empty()) return;
            for (std::unique_ptr<MSG>& m : out) {
                const int t = m->hw.msgtype;
                if (t == CSP_ENDDOWNLOAD) ++ends[{unsigned(m->hw.loc.frame), unsigned(m->hw.loc.uid)}];
                if (t != CSP_OPENWRITETABLE && t != CSP_WRITETBL && t != CSP_CLOSETBL) continue;
                m->returncode = fails(*m) ? MSG_REMOTE_ERR_CSP : 0;
                route->dispatch(m.release());
            }
        }
        ADD_FAILURE() << "the downloads never went quiet";
    }
    void preDownload()
    {
        auto* a = new CSP_ASYNC_MSG;
        a->hw.msgtype = AC_PREDOWNLOAD;
        a->hw.loc = loc;
        a->attn.seqnum[0] = 7;
        route->dispatch(a);
    }
    void vportDown()
    {
        auto* m = new Tkr_MSG;
        m->hw.msgtype = TK_VPORTDOWN;
        m->hw.loc = loc;
        route->dispatch(m);
    }
    // The adapter's board chip 5 port 4 to chip 0 port 5: its own routes
    // to the other chips' adapters go over it.
    void linkDown()
    {
        const loc_id_t a = rtfab::Layout::chip(0, 1, 5), b = rtfab::Layout::chip(0, 1, 0);
        DeviceDB db;
        db.setStatus(a, 4, NO_SIGNAL);
        db.setStatus(b, 5, NO_SIGNAL);
        auto* m = new Tkr_MSG;
        m->hw.msgtype = TK_SWITCHLINKDOWN;
        m->hw.loc = a;
        m->port = 4;
        route->dispatch(m);
    }
    int endsOf(loc_id_t cec) { return ends[{unsigned(cec.frame), unsigned(cec.uid)}]; }
    // The adapter ended, its CEC's and every other CEC's counts balance,
    // nobody holds a window, switch power-on is let go.
    void expectEnded(loc_id_t at, bool ok, bool delta = false)
    {
        DlBook& dl = downloads(*route);
        for (const routeLocs& p : dl.pendingLocs) EXPECT_FALSE(dlloc::sameLoc(p.sentLoc, at)) << "still pending";
        for (const deltaLocs& p : dl.pendingDeltaList)
            EXPECT_FALSE(dlloc::sameLoc(p.sentLoc, at)) << "delta still pending";
        bool found = false;
        if (delta) {
            // Its last delta, the one the event met.
            for (auto f = dl.finishedDeltaList.rbegin(); f != dl.finishedDeltaList.rend() && !found; ++f)
                if (dlloc::sameLoc(f->sentLoc, at)) {
                    found = true;
                    EXPECT_EQ(f->success, ok);
                }
        }
        for (const routeLocs& f : dl.finishedLocs)
            if (!delta && dlloc::sameLoc(f.sentLoc, at)) {
                found = true;
                EXPECT_EQ(f.success, ok);
            }
        EXPECT_TRUE(found);
        for (const CECs& c : dl.downloadedCECs) {
            EXPECT_EQ(c.finishSMAs, c.numSMAs) << "f" << c.CECframe << "-" << c.CECcage;
            EXPECT_EQ(c.finishSMAs_NeedsRoutes, c.numSMAs_NeedsRoutes);
            EXPECT_EQ(c.usesNeedsRoutes.uses, 0);
        }
        EXPECT_EQ(cs.getWindowUseCount(loc), 0);
        EXPECT_EQ(cs.getWindowUseCount(second), 0);
        EXPECT_FALSE(route->activeIdealDownLoad);
        EXPECT_TRUE(TKR_Glob::handleNewTopology);
    }

    const loc_id_t loc = rtfab::Layout::adapter(0, 5);
    const loc_id_t second = rtfab::Layout::adapter(0, 9);   // another CEC
    std::unique_ptr<TKR_Route> route;
    CecStates cs;
    std::map<std::pair<unsigned, unsigned>, int> ends;
};

TEST_F(DownloadEvents, EveryDownloadEndsItsCountsBalanceAndItsWindowEndsOnce)
{
    const Fails none = [](const MSG&) { return false; };
    const Fails all = [](const MSG&) { return true; };
    for (Kind k : {IDEAL, LATE, RECABLE, DELTA, POST_IPL})
        for (Event e : {NONE, PREDOWNLOAD, VPORT_DOWN, LOST_ENDPOINT, REPLACED_MODEL, FAILED_COPY, SECOND_CEC}) {
            SCOPED_TRACE(std::string(kindName(k)) + " download, " + eventName(e));
            TearDown();
            SetUp();
            unsigned short scn = 0, epid = 0;
            ASSERT_EQ(route->DB->getEP(loc, scn, epid), 0);
            start(k, loc);
            if (isDelta(k)) {
                const std::list<deltaLocs>& p = downloads(*route).pendingDeltaList;
                ASSERT_TRUE(std::any_of(p.begin(), p.end(), [&](const deltaLocs& d) {
                    return dlloc::sameLoc(d.sentLoc, loc) && (k == DELTA || d.corr == dlcorr::PATHCHK_POST_IPL);
                })) << "nothing was sent";
            }
            Fails fails = none;
            bool ok = true;
            int endsBefore = 1;   // the download's own window
            switch (e) {
            case NONE: break;
            case PREDOWNLOAD:
                cs.resetWindowUseCount(loc);   // the bring-up's copy
                preDownload();
                // Its adapters end at once, not with the lost replies.
                for (const routeLocs& p : downloads(*route).pendingLocs)
                    EXPECT_FALSE(dlloc::sameCec(p.sentLoc, loc)) << "pending after the reboot";
                fails = all;
                ok = false;
                endsBefore = 0;   // the window went with the reboot
                break;
            case VPORT_DOWN:
                cs.resetWindowUseCount(loc, true);
                vportDown();
                fails = all;
                ok = false;
                endsBefore = 0;
                break;
            case LOST_ENDPOINT:
                EP_map().removeLoc(loc);
                // The whole-table kinds have sent everything already.
                ok = k != IDEAL;
                break;
            case REPLACED_MODEL:
                ASSERT_GE(route->GenIdealTables(), 0);
                ok = k != IDEAL;
                break;
            case FAILED_COPY:
                // The ideal download and the reroute copy nothing: one of
                // their writes fails.
                fails = [k, first = true](const MSG& m) mutable {
                    if (k != IDEAL && k != DELTA) return m.hw.user1 == dlcorr::FROM_FLASH;
                    const bool f = first && m.hw.msgtype == CSP_WRITETBL && (k == DELTA || m.hw.user1 == dlcorr::IDEAL);
                    if (f) first = false;
                    return f;
                };
                ok = false;
                break;
            case SECOND_CEC: start(LATE, second); break;
            }
            pump(fails);
            expectEnded(loc, ok, isDelta(k));
            EXPECT_EQ(endsOf(loc), endsBefore);
            if (e == SECOND_CEC) {
                expectEnded(second, true);
                EXPECT_EQ(endsOf(second), 1);
            }
            if (e == LOST_ENDPOINT) {
                ASSERT_EQ(EP_map().addToMap(loc, epid, scn), 0);
            }

            // The CEC's next download (after a reboot: of the same adapter,
            // as it boots) balances and ends its window once.
            ends.clear();
            start(k == IDEAL || e == PREDOWNLOAD ? IDEAL : LATE, loc);
            pump(none);
            expectEnded(loc, true);
            EXPECT_EQ(endsOf(loc), 1);
        }
}

// The CEC boots again while an adapter's download still has requests out
// (its service processor bounced): the new boot's download of the adapter
// starts before the old requests are answered. Their replies come first and
// count for nobody: the new download writes every table itself, valid words
// last, and ends applied with its CEC's counts balanced.
TEST_F(DownloadEvents, RepliesOfAReplacedDownloadCountForNobody)
{
    struct Cut {
        const char* what;
        Kind first;
        std::function<bool(const MSG&)> heldFrom;   // the first request left unanswered
    };
    const auto file = [](const MSG& m) { return wire::get32be(m.payload + 8); };
    int routeWrites = 0;
    const Cut cuts[] = {
        {"in its route table", IDEAL,
         [&](const MSG& m) { return file(m) == rttable::ROUTES && m.hw.msgtype == CSP_WRITETBL && ++routeWrites > 10; }},
        {"in its path table", IDEAL, [&](const MSG& m) { return file(m) == rttable::PATHS; }},
        {"in its valid words", IDEAL,
         [&](const MSG& m) { return file(m) == rttable::MP_FLAGS && m.hw.user1 != dlcorr::CLEAR_FLAGS; }},
        {"in a late adapter's whole tables", LATE, [&](const MSG& m) { return file(m) == rttable::PATHS; }},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        routeWrites = 0;
        start(c.first, loc);
        // Answered up to the cut; from there on its requests stay out.
        std::vector<std::unique_ptr<MSG>> held;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::unique_ptr<MSG>> out = rtrig::taken(OUTPUT_MSGQ);
            if (out.empty()) break;
            for (std::unique_ptr<MSG>& m : out) {
                const int t = m->hw.msgtype;
                if (t != CSP_OPENWRITETABLE && t != CSP_WRITETBL && t != CSP_CLOSETBL) continue;
                if (!held.empty() || (dlloc::sameLoc(m->hw.loc, loc) && c.heldFrom(*m))) {
                    held.push_back(std::move(m));
                    continue;
                }
                route->dispatch(m.release());
            }
        }
        ASSERT_FALSE(held.empty());
        ASSERT_TRUE(downloads(*route).downloading(loc));

        rtrig::bootList<SmaNeedRoutes_MSG>(*route, TK_SMANEEDSROUTES, loc);
        std::vector<std::unique_ptr<MSG>> queued = rtrig::taken(OUTPUT_MSGQ);
        for (std::unique_ptr<MSG>& m : held) route->dispatch(m.release());
        EXPECT_TRUE(downloads(*route).downloading(loc)) << "the earlier download's replies ended the new one";

        // The new download's requests, answered good until it goes quiet.
        std::vector<rtrig::Req> sent;
        for (int round = 0; round < 20 && !queued.empty(); ++round) {
            for (std::unique_ptr<MSG>& m : queued) {
                if (dlloc::sameLoc(m->hw.loc, loc)) sent.push_back(rtrig::decoded(m));
                const int t = m->hw.msgtype;
                if (t == CSP_ENDDOWNLOAD) ++ends[{unsigned(m->hw.loc.frame), unsigned(m->hw.loc.uid)}];
                if (t != CSP_OPENWRITETABLE && t != CSP_WRITETBL && t != CSP_CLOSETBL) continue;
                m->returncode = 0;
                route->dispatch(m.release());
            }
            queued = rtrig::taken(OUTPUT_MSGQ);
        }
        EXPECT_TRUE(queued.empty()) << "the downloads never went quiet";
        expectEnded(loc, true);
        EXPECT_EQ(endsOf(loc), 1);
        // Every table of its own: routes, paths, and the two valid words
        // set after the clearing.
        size_t routes = 0, paths = 0, words = 0;
        for (const rtrig::Req& r : sent) {
            if (r.type != CSP_WRITETBL) continue;
            routes += r.file == rttable::ROUTES;
            paths += r.file == rttable::PATHS;
            words += r.file == rttable::MP_FLAGS && r.user1 == 0;
        }
        EXPECT_EQ(routes, 32u);
        EXPECT_EQ(paths, 8u);
        EXPECT_EQ(words, 2u);
    }
}

}  // namespace
