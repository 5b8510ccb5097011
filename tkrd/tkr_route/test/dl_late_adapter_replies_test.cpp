// A late adapter's download under error replies: it ends failed once every
// reply is in, whichever table the last one belongs to, and the window use
// it held goes back then.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "LateAdapterRig.h"
#include "RouteRig.h"
#include "RtModel.h"

using namespace latetest;

namespace {

TEST_F(LateAdapter, DownloadWithErrorsEndsOnItsLastReplyWhateverItIs)
{
    // The valid words' writes carry no correlator of their own.
    auto validWord = [](const MSG* m) { return m->hw.msgtype == CSP_WRITETBL && m->hw.user1 == 0; };
    int validWrites = 0;
    const struct {
        const char* name;
        std::function<bool(const MSG*)> fails;
        int errors;
    } cases[] = {
        {"every table write", [](const MSG* m) { return m->hw.msgtype == CSP_WRITETBL; }, 32 + 8 + 2},
        {"the last valid word's write", [&](const MSG* m) { return validWord(m) && ++validWrites == 2; }, 1},
        {"a valid word's open",
         [](const MSG* m) {
             auto* o = dynamic_cast<const OpenWriteTable_MSG*>(m);
             return o && o->fileid == 3;
         },
         2},
        {"the path table's writes",
         [](const MSG* m) {
             auto* w = dynamic_cast<const WriteTableEntries_MSG*>(m);
             return w && w->fileid == 6;
         },
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        cs.changeCecState(loc, CecStates::IPL_READY);
        linkUp(false);
        std::vector<MSG*> out = taken();
        answer(out, c.fails);
        out = taken();
        EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), 1);
        drop(out);
        EXPECT_EQ(cs.getWindowUseCount(loc), 0);
        DlBook& dl = downloads(*route);
        EXPECT_TRUE(dl.pendingLocs.empty());
        // Every row runs, whatever an earlier one showed.
        EXPECT_EQ(dl.finishedLocs.size(), 1u);
        if (!dl.finishedLocs.empty()) {
            EXPECT_FALSE(dl.finishedLocs.front().success);
            EXPECT_EQ(dl.finishedLocs.front().dlErrors.CSPerrors, c.errors);
        }
        EXPECT_EQ(route->DB->DevDB.getRouteTableValid(loc), 0);
        EXPECT_EQ(dl.downloadedCECs.size(), 1u);
        if (!dl.downloadedCECs.empty()) {
            EXPECT_EQ(dl.downloadedCECs.front().finishSMAs, dl.downloadedCECs.front().numSMAs);
        }
        EXPECT_TRUE(TKR_Glob::handleNewTopology);
    }
}

}  // namespace

// Every table write refused (status 3): the adapter ends failed, and its
// tables are written again when its CEC is next IPL-ready, in a window of
// their own; until then the tally names it.
TEST_F(LateAdapter, RefusedDownloadIsTriedAgainAtTheCecsNextChance)
{
    cs.changeCecState(loc, CecStates::IPL_READY);
    linkUp(false);
    std::vector<MSG*> out = taken();
    answerType(out, CSP_BEGINDOWNLOAD, 0);
    answer(out, std::function<bool(const MSG*)>([](const MSG* m) { return m->hw.msgtype == CSP_WRITETBL; }));
    out = taken();
    answerType(out, CSP_ENDDOWNLOAD, 0);
    drop(out);
    DlBook& dl = downloads(*route);
    ASSERT_EQ(dl.finishedLocs.size(), 1u);
    EXPECT_FALSE(dl.finishedLocs.front().success);
    ASSERT_EQ(dl.retryLocs.size(), 1u);
    EXPECT_TRUE(dlloc::sameLoc(dl.retryLocs.front(), loc));
    EXPECT_EQ(cs.getWindowUseCount(loc), 0);

    // The service processor says the CEC's adapters are ready again.
    auto* s = new GetCspSysInfo_MSG;
    s->hw.msgtype = CSP_GETSYSINFO;
    s->hw.loc = loc;
    s->adapter_ready = 0xFFFFFFFFu;
    route->dispatch(s);
    out = taken();
    EXPECT_EQ(count(out, CSP_BEGINDOWNLOAD), 1);
    answerType(out, CSP_BEGINDOWNLOAD, 0);
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [&](MSG* m) { return m->hw.msgtype == CSP_WRITETBL && m->hw.user1 == dlcorr::LATE_ADAPTER; }),
              32 + 8);
    answer(out);
    out = taken();
    EXPECT_EQ(count(out, CSP_ENDDOWNLOAD), 1);
    drop(out);
    ASSERT_EQ(dl.finishedLocs.size(), 1u);
    EXPECT_TRUE(dl.finishedLocs.front().success);
    EXPECT_TRUE(dl.retryLocs.empty());
    EXPECT_EQ(cs.getWindowUseCount(loc), 0);
    EXPECT_TRUE(TKR_Glob::handleNewTopology);
    // The bring-up's wake-ups of the ended windows.
    MSGtbl::msgtbl[INIT_MSGQ].DiscardAll();
}

// The CEC's next chance for a failed adapter: its service processor ready
// again, or a path check of another of its adapters while the window asked
// for after the IPL is still unanswered. A chance that finds the adapter's
// tables being written again is owed to it: when that try fails too, they
// go out again at once.
TEST_F(LateAdapter, FailedAdapterTakesEveryChanceOfItsCec)
{
    const loc_id_t other = rtfab::Layout::adapter(0, 4);   // the same CEC
    const auto lateWrites = [](const std::vector<MSG*>& out) {
        return std::count_if(out.begin(), out.end(), [](MSG* m) {
            return m->hw.msgtype == CSP_WRITETBL && m->hw.user1 == dlcorr::LATE_ADAPTER;
        });
    };
    const auto writesOf = [&](const MSG* m) {
        return m->hw.msgtype == CSP_WRITETBL && dlloc::sameLoc(m->hw.loc, loc);
    };
    struct Row {
        const char* name;
        bool pathCheck;   // else the service processor's ready
        bool underWay;    // the chance comes while a retry is being written
    } rows[] = {
        {"ready again, retry under way", false, true},
        {"path check while the window is asked", true, false},
        {"path check while the window is asked, retry under way", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        cs.addCec(other);
        const auto ready = [&] {
            auto* s = new GetCspSysInfo_MSG;
            s->hw.msgtype = CSP_GETSYSINFO;
            s->hw.loc = loc;
            s->adapter_ready = 0xFFFFFFFFu;
            route->dispatch(s);
        };
        const auto chance = [&] {
            // The other adapter's tables are the model's: its check reads
            // nothing back first.
            unsigned short scn = 0, epId = 0;
            ASSERT_EQ(route->DB->getEP(other, scn, epId), 0);
            ASSERT_TRUE(route->RtTable);
            ASSERT_GE(route->RtTable->generatePathTable(epId), 0);
            if (r.pathCheck)
                rtrig::bootList<SmaPathChk_MSG>(*route, TK_SMAPATHCHK, other, CecStates::PENDING_WINDOW_RESPONSE);
            else
                ready();
        };
        // Every write of the first download refused.
        cs.changeCecState(loc, CecStates::IPL_READY);
        linkUp(false);
        std::vector<MSG*> out = taken();
        answerType(out, CSP_BEGINDOWNLOAD, 0);
        answer(out, writesOf);
        drop(taken());
        DlBook& dl = downloads(*route);
        ASSERT_EQ(dl.retryLocs.size(), 1u);

        std::vector<MSG*> retry;
        if (r.underWay) {
            ready();
            retry = taken();
            ASSERT_EQ(lateWrites(retry), 32 + 8);
            ASSERT_TRUE(dl.downloading(loc));
        }
        chance();
        out = taken();
        if (r.underWay) {
            EXPECT_EQ(lateWrites(out), 0) << "written twice at once";
            answer(out);
            // The try under way fails too: the chance it met is taken now.
            answer(retry, writesOf);
            out = taken();
        }
        EXPECT_EQ(lateWrites(out), 32 + 8);
        answer(out);
        drop(taken());
        EXPECT_TRUE(dl.retryLocs.empty());
        EXPECT_FALSE(dl.downloading(loc));
        MSGtbl::msgtbl[INIT_MSGQ].DiscardAll();
    }
}

// A whole path table written into the adapter only (a reroute) leaves its
// flash copy behind the model: the path check of the CEC's next boot writes
// it into flash although the model finds nothing changed, so the adapters
// do not load the old paths again.
TEST_F(LateAdapter, PathsWrittenOnlyIntoTheAdapterGoToFlashAtTheNextBoot)
{
    cs.changeCecState(loc, CecStates::IPL_READY);
    linkUp(false);
    std::vector<MSG*> out = taken();
    answerType(out, CSP_BEGINDOWNLOAD, 0);
    answer(out);
    out = taken();
    answerType(out, CSP_ENDDOWNLOAD, 0);
    drop(out);
    DlBook& dl = downloads(*route);
    ASSERT_TRUE(dl.finishedLocs.front().success);
    EXPECT_FALSE(dl.isFlashStale(loc));

    route->RtTable->ptmod_locs.push_back(loc);
    dl.fullPathDlProcessing();
    out = taken();
    answerType(out, CSP_BEGINDOWNLOAD, 0);
    EXPECT_GT(count(out, CSP_OPENWRITETABLE), 0);
    answer(out);
    out = taken();
    answerType(out, CSP_ENDDOWNLOAD, 0);
    drop(out);
    EXPECT_TRUE(dl.isFlashStale(loc));

    // The CEC boots again; the bring-up asks for the path check.
    rtrig::bootList<SmaPathChk_MSG>(*route, TK_SMAPATHCHK, loc);
    out = taken();
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [](MSG* m) {
                                auto* o = dynamic_cast<OpenWriteTable_MSG*>(m);
                                return o && o->fileid == rttable::PATHS && m->hw.user1 == dlcorr::PATHCHK_BOOT;
                            }),
              1);
    answerType(out, CSP_BEGINDOWNLOAD, 0);
    answer(out);
    drop(taken());
    EXPECT_FALSE(dl.isFlashStale(loc));
    EXPECT_TRUE(dl.pendingDeltaList.empty());
    EXPECT_EQ(cs.getWindowUseCount(loc), 0);
    MSGtbl::msgtbl[INIT_MSGQ].DiscardAll();
}
