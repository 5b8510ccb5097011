#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CecRig.h"
#include "CecStates.h"
#include "CspInit.h"
#include "CspTables.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "TKR_Init.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Main.h"
#include "Tkr_MSG.h"

namespace {

using cecrig::answer;
using cecrig::sma;
using cecrig::TableReq;
using cecrig::tableReq;

using cecrig::Msgs;
using cecrig::queued;
using cecrig::types;

std::vector<uint8_t> mpFlags(uint32_t flagValid, uint32_t regsValid, std::vector<uint32_t> pathValid)
{
    std::vector<uint8_t> b(MP_Flags::SIZE, 0);
    wire::put32le(b.data(), flagValid);
    wire::put32le(b.data() + 4, regsValid);
    for (unsigned c = 0; c < pathValid.size(); ++c) wire::put32le(b.data() + 80 + 4 * c, pathValid[c]);
    return b;
}

std::vector<uint8_t> le(std::initializer_list<uint8_t> bytes) { return bytes; }

// A CEC inside its granted window: adapters 0-2 present, functional, in
// network 1 of the database and (0, 1) in the endpoint map.
class CecTables : public cecrig::CecTest {
protected:
    // The object's request for the window, as the bring-up sends it.
    static std::unique_ptr<MSG> askWindow(CSPInit& o)
    {
        pkt.CspBeginDownload(sma(0), SMAEvent::WINDOW_SECONDS, 0, 0);
        o.noteBeginSent();
        o.addACK(BEGIN_DLOAD, 8);
        pkt.QueueRequests(0);
        Msgs m = queued(OUTPUT_MSGQ);
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? nullptr : std::move(m.front());
    }
    void SetUp() override
    {
        cecrig::CecTest::SetUp();
        for (unsigned c = 0; c < 3; ++c) {
            loc_id_t l = sma(c);
            l.network = 1;
            ASSERT_EQ(devDB.createSMAEntries(l), 0);
            cec.functional[c] = true;
            cec.sma_present_mask = uint16_t(cec.sma_present_mask | (0x8000u >> c));
            if (c < 2) {
                ASSERT_EQ(EPmap.addToMap(l, uint16_t(20 + c), uint16_t(20 + c)), 0);
            }
        }
        NetworkTblEntry n;
        n.network_id = 1;
        n.logical.num_NSBs = 4;
        devDB.createNetworkEntry(n);
        CS.changeCecState(sma(0), CecStates::DOWNLOAD);
        cec.cec_state = CSPInit::IPL_READY;
        CS.beginWindow(sma(0), &cec.windowGen);
        cec.downloadWindowOpened = true;
    }
    void TearDown() override
    {
        resetScratchPads = false;
        cecrig::CecTest::TearDown();
    }
    // The grant of the window, and the six read requests it brings.
    Msgs grant(unsigned char user1 = 0)
    {
        cec.addACK(BEGIN_DLOAD, 8);
        CSP_MSG ok;
        ok.hw.user1 = user1;
        cec.CspBeginDownloadResp(&ok);
        return queued(OUTPUT_MSGQ);
    }
    void answerReads(Msgs& reqs, const std::vector<uint8_t>& flags, const std::vector<uint8_t>& level)
    {
        for (auto& m : reqs) {
            const TableReq r = tableReq(m.get());
            answer(cec, m.get(), 0, r.type == CSP_READTBL ? (r.file == 3 ? flags : level) : std::vector<uint8_t>{});
        }
    }
    CSPInit cec{0, 0, 1, cecrig::FRAME, cecrig::CAGE};
};

TEST_F(CecTables, GrantReadsValidFlagsAndMicrocodeLevel)
{
    Msgs reqs = grant();
    EXPECT_EQ(cec.cec_state, CSPInit::IPL_DOWNLOAD);
    ASSERT_EQ(reqs.size(), 6u);
    const unsigned want[6][5] = {// type, file, offset, count, close byte
                                 {CSP_OPENREADTABLE, 3, 0, 0, 0}, {CSP_READTBL, 3, 32, 112, 0},
                                 {CSP_CLOSETBL, 3, 0, 0, 128},    {CSP_OPENREADTABLE, 8, 0, 0, 0},
                                 {CSP_READTBL, 8, 8, 8, 0},       {CSP_CLOSETBL, 8, 0, 0, 128}};
    for (unsigned i = 0; i < 6; ++i) {
        const TableReq r = tableReq(reqs[i].get());
        EXPECT_EQ(r.type, int(want[i][0])) << i;
        EXPECT_EQ(r.file, want[i][1]) << i;
        if (r.type == CSP_READTBL) {
            EXPECT_EQ(r.offset, want[i][2]) << i;
            EXPECT_EQ(r.size, want[i][3]) << i;
        }
        EXPECT_EQ(r.flag, want[i][4]) << i;
        EXPECT_EQ(r.user1, 0u) << i;
    }
    EXPECT_EQ(cec.operationCount, 6);
    // An 8-character level comes without a terminator.
    answerReads(reqs, mpFlags(1, 1, {4, 0, 2}), le({'L', 'V', 'L', '-', '0', '4', '.', '7'}));
    EXPECT_EQ(cec.operationCount, 0);
    EXPECT_FALSE(cec.OutstandingAcks());
    EXPECT_TRUE(cec.MP_FlagsLIDread);
    EXPECT_TRUE(cec.MP_RegsLIDvalid);
    EXPECT_EQ(cec.RouteTableValid[0], 4u);
    EXPECT_EQ(cec.RouteTableValid[2], 2u);
    EXPECT_EQ(devDB.getRouteTableValid(sma(0)), 20);
    EXPECT_EQ(devDB.getRouteTableValid(sma(1)), 0);
    EXPECT_EQ(CS.getUcodeLevel(sma(0)), "LVL-04.7");
    EXPECT_EQ(cec.state, CSP_INIT_IN_PROGRESS);
    EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
}

// How the MP_FLAGS words are taken.
TEST_F(CecTables, ValidFlagsEvaluation)
{
    struct Case {
        const char* what;
        uint32_t flagValid, regsValid;
        bool scratchValidButBroken;
        bool regsBefore;
        bool regsAfter;
        unsigned routeValid0;  // RouteTableValid[0] after, 7 before
    } cases[] = {
        {"flags not valid leave the path-valid words", 0, 1, false, false, true, 7},
        {"valid flags take the path-valid words", 1, 1, false, false, true, 4},
        {"a broken adapter with a scratchpad entry needs the table rewritten", 1, 1, true, false, false, 4},
        {"a table not valid leaves the object's view", 1, 0, false, true, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        o.downloadWindowOpened = true;
        o.functional[0] = o.functional[1] = true;
        o.RouteTableValid[0] = 7;
        o.MP_RegsLIDvalid = c.regsBefore;
        if (c.scratchValidButBroken) o.SMAstate[2].valid = 1;
        o.CspBeginDownloadResp(nullptr);
        Msgs reqs = queued(OUTPUT_MSGQ);
        for (auto& m : reqs)
            answer(o, m.get(), 0, tableReq(m.get()).file == 3 ? mpFlags(c.flagValid, c.regsValid, {4}) : le({0}));
        EXPECT_TRUE(o.MP_FlagsLIDread);
        EXPECT_EQ(o.MP_RegsLIDvalid, c.regsAfter);
        EXPECT_EQ(o.RouteTableValid[0], c.routeValid0);
        EXPECT_EQ(o.operationCount, 0);
    }
}

TEST_F(CecTables, TakeoverAndResetVariants)
{
    {
        SCOPED_TRACE("takeover read");
        Msgs reqs = grant(2);
        EXPECT_EQ(cec.TakeOverDataOutstanding, 3u);
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(reqs[i]->hw.user1, 2) << i;
        answerReads(reqs, mpFlags(1, 1, {}), le({'A', 0}));
        EXPECT_EQ(cec.TakeOverDataOutstanding, 0u);
        EXPECT_EQ(cec.operationCount, 0);
    }
    // A takeover read that fails still counts as answered: nothing else
    // would let the bring-up go on.
    for (const char* fails : {"open", "read", "close"}) {
        SCOPED_TRACE(std::string("failed takeover ") + fails);
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        o.downloadWindowOpened = true;
        o.addACK(BEGIN_DLOAD, 8);
        CSP_MSG ok;
        ok.hw.user1 = 2;
        o.CspBeginDownloadResp(&ok);
        Msgs reqs = queued(OUTPUT_MSGQ);
        EXPECT_EQ(o.TakeOverDataOutstanding, 3u);
        const int failing = std::string(fails) == "open" ? CSP_OPENREADTABLE
                            : std::string(fails) == "read" ? CSP_READTBL
                                                           : CSP_CLOSETBL;
        for (auto& m : reqs) {
            const TableReq r = tableReq(m.get());
            const bool fail = r.file == 3 && r.type == failing;
            answer(o, m.get(), fail ? 7 : 0,
                   r.type == CSP_READTBL ? (r.file == 3 ? mpFlags(1, 1, {}) : le({'A', 0})) : std::vector<uint8_t>{});
        }
        EXPECT_EQ(o.TakeOverDataOutstanding, 0u);
    }
    {
        SCOPED_TRACE("reset clears the flags first, uncounted");
        resetScratchPads = true;
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        o.downloadWindowOpened = true;
        o.CspBeginDownloadResp(nullptr);
        Msgs reqs = queued(OUTPUT_MSGQ);
        ASSERT_EQ(reqs.size(), 8u);
        const TableReq open = tableReq(reqs[0].get()), close = tableReq(reqs[1].get());
        EXPECT_EQ(open.type, CSP_OPENWRITETABLE);
        EXPECT_EQ(open.offset, 32u);
        EXPECT_EQ(open.size, 160u);
        EXPECT_EQ(open.flag, 193u);
        EXPECT_EQ(open.user1, 16u);
        EXPECT_EQ(close.type, CSP_CLOSETBL);
        EXPECT_EQ(close.flag, 1u);
        EXPECT_EQ(o.operationCount, 6);
    }
    {
        SCOPED_TRACE("a window that is not the object's");
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        o.CspBeginDownloadResp(nullptr);
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
        EXPECT_EQ(o.cec_state, CSPInit::DOWNLOAD);
    }
}

// The whole adapter init table, then the valid flags, then the hand-over.
TEST_F(CecTables, InitTableWriteThenValidFlags)
{
    ASSERT_EQ(cec.createRegsLID(), 0);
    Msgs reqs = queued(OUTPUT_MSGQ);
    ASSERT_EQ(reqs.size(), 4u);
    const TableReq open = tableReq(reqs[0].get()), w1 = tableReq(reqs[1].get()), w2 = tableReq(reqs[2].get()),
                   close = tableReq(reqs[3].get());
    EXPECT_EQ(open.type, CSP_OPENWRITETABLE);
    EXPECT_EQ(open.file, 4u);
    EXPECT_EQ(open.offset, 32u);
    EXPECT_EQ(open.size, 8160u);
    EXPECT_EQ(open.flag, 193u);
    EXPECT_EQ(w1.offset, 0u);
    EXPECT_EQ(w1.size, 1280u);
    EXPECT_EQ(w2.offset, 1280u);
    EXPECT_EQ(w2.size, 512u);
    EXPECT_EQ(close.type, CSP_CLOSETBL);
    EXPECT_EQ(close.flag, 1u);
    EXPECT_EQ(close.user1, 0u);
    EXPECT_EQ(cec.operationCount, 4);
    ASSERT_TRUE(cec.AdapInitTbl);
    EXPECT_EQ(cec.AdapInitTbl->cmds.size(), 56u);
    // The second piece starts with record 40: chip 5's second record.
    std::vector<uint8_t> all = w1.data;
    all.insert(all.end(), w2.data.begin(), w2.data.end());
    EXPECT_EQ(all, cec.AdapInitTbl->tableBytes());

    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty()) << "flags before the last reply " << i;
        answer(cec, reqs[i].get());
    }
    EXPECT_EQ(cec.operationCount, 3);
    Msgs flags = queued(OUTPUT_MSGQ);
    ASSERT_EQ(flags.size(), 3u);
    const TableReq fo = tableReq(flags[0].get()), fw = tableReq(flags[1].get()), fc = tableReq(flags[2].get());
    EXPECT_EQ(fo.file, 3u);
    EXPECT_EQ(fo.offset, 32u);
    EXPECT_EQ(fo.size, 8u);
    EXPECT_EQ(fo.flag, 129u);
    EXPECT_EQ(fw.offset, 0u);
    EXPECT_EQ(fw.data, le({1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(fc.flag, 1u);
    EXPECT_EQ(fc.user1, 8u);

    for (auto& m : flags) answer(cec, m.get());
    EXPECT_EQ(cec.operationCount, 0);
    EXPECT_TRUE(cec.checkedForRouteDownload);
    EXPECT_FALSE(cec.downloadWindowOpened);
    EXPECT_EQ(cec.cec_state, CSPInit::IPL_READY);
    EXPECT_EQ(cec.state, CSP_INIT);
    EXPECT_FALSE(cec.findACK(TBL_CLOSE, 3));
    // The bring-up's own use is given back, but every message to the route
    // manager carries a use taken for it: the window stays open for the
    // route and path writes, and no end-download request leaves yet.
    Msgs toRoute = queued(ROUTE_MSGQ);
    ASSERT_FALSE(toRoute.empty());
    int held = 0;
    for (auto& m : toRoute) {
        bool use = false;
        if (auto* n = dynamic_cast<SmaNeedRoutes_MSG*>(m.get())) use = n->windowUse;
        if (auto* p = dynamic_cast<SmaPathChk_MSG*>(m.get())) use = p->windowUse;
        if (auto* u = dynamic_cast<SmaNotUsed_MSG*>(m.get())) use = u->windowUse;
        EXPECT_TRUE(use) << m->msgtypestr();
        held += use ? 1 : 0;
    }
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), held);
    std::vector<int> after = types(queued(OUTPUT_MSGQ));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(std::count(after.begin(), after.end(), CSP_ENDDOWNLOAD), 0);
    EXPECT_EQ(after.front(), CSP_OPENWRITETABLE);
}

// A failed reply of the table-4 write: counted once, no valid flags, and
// the window use goes back exactly once.
TEST_F(CecTables, InitTableWriteFailures)
{
    struct Case {
        const char* what;
        unsigned failing;  // index of the failing reply
        int countAfterFailure;
    } cases[] = {{"open", 0, 3}, {"first write", 1, 2}, {"second write", 2, 1}, {"close", 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        o.sma_present_mask = 0xE000;
        o.cec_state = CSPInit::IPL_DOWNLOAD;
        CS.beginWindow(sma(0), &o.windowGen);
        o.downloadWindowOpened = true;
        ASSERT_EQ(o.createRegsLID(), 0);
        o.RegsLidWriteInProgress = true;
        Msgs reqs = queued(OUTPUT_MSGQ);
        ASSERT_EQ(reqs.size(), 4u);
        for (unsigned i = 0; i < 4; ++i) {
            answer(o, reqs[i].get(), i == c.failing ? 7 : 0);
            if (i == c.failing) {
                EXPECT_EQ(o.operationCount, c.countAfterFailure);
                EXPECT_EQ(o.state, CSP_INIT_ERRORS);
                EXPECT_FALSE(o.downloadWindowOpened);
            }
        }
        EXPECT_EQ(o.operationCount, 0);
        EXPECT_EQ(o.RegsTableWriteErrors, 1);
        EXPECT_FALSE(o.checkedForRouteDownload);
        // The fixture's object still holds its use: no end request.
        EXPECT_EQ(CS.getWindowUseCount(sma(0)), 1);
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
    }
}

// Failed reads and a failed valid-flag write end the object's table work
// and give the window back; the last user sends the end request.
TEST_F(CecTables, ReadAndFlagWriteFailures)
{
    cec.downloadWindowOpened = false;  // only the objects below hold uses
    CS.endWindow(sma(0));
    {
        SCOPED_TRACE("MP_FLAGS read");
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        CS.beginWindow(sma(0), &o.windowGen);
        o.downloadWindowOpened = true;
        o.CspBeginDownloadResp(nullptr);
        Msgs reqs = queued(OUTPUT_MSGQ);
        answer(o, reqs[0].get());
        answer(o, reqs[1].get(), 7);
        EXPECT_EQ(o.state, CSP_INIT_ERRORS);
        EXPECT_FALSE(o.MP_FlagsLIDread);
        EXPECT_EQ(o.operationCount, 4);
        EXPECT_EQ(types(queued(OUTPUT_MSGQ)), std::vector<int>{CSP_ENDDOWNLOAD});
        answer(o, reqs[2].get(), 7);  // a second failure gives nothing back
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
        EXPECT_EQ(CS.getWindowUseCount(sma(0)), 0);
    }
    {
        SCOPED_TRACE("valid-flag write");
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        CS.beginWindow(sma(0), &o.windowGen);
        o.downloadWindowOpened = true;
        o.operationCount = 1;
        o.RegsLidWriteResp();
        Msgs flags = queued(OUTPUT_MSGQ);
        ASSERT_EQ(flags.size(), 3u);
        answer(o, flags[0].get());
        answer(o, flags[1].get(), 7);
        EXPECT_EQ(o.state, CSP_INIT_ERRORS);
        EXPECT_EQ(types(queued(OUTPUT_MSGQ)), std::vector<int>{CSP_ENDDOWNLOAD});
        // The commit's reply after a failure hands nothing over and does
        // not report the CEC initialised.
        answer(o, flags[2].get());
        EXPECT_EQ(o.operationCount, 0);
        EXPECT_EQ(o.state, CSP_INIT_ERRORS);
        EXPECT_FALSE(o.checkedForRouteDownload);
        EXPECT_TRUE(queued(ROUTE_MSGQ).empty());
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
    }
}

// An object whose use was dropped by a reset of the count (the CEC went
// away with it counted, and came back): its failure gives nothing back, so
// the window of the user that came after it stays, with no end request.
TEST_F(CecTables, UseDroppedByAResetIsNotGivenBack)
{
    cec.downloadWindowOpened = false;  // only the objects below hold uses
    CS.endWindow(sma(0));
    CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
    CS.beginWindow(sma(0), &o.windowGen);
    o.downloadWindowOpened = true;
    o.CspBeginDownloadResp(nullptr);
    Msgs reqs = queued(OUTPUT_MSGQ);
    CS.resetWindowUseCount(sma(0));
    EXPECT_EQ(CS.beginWindow(sma(0)), 1);  // the later user
    answer(o, reqs[0].get());
    answer(o, reqs[1].get(), 7);
    EXPECT_EQ(o.state, CSP_INIT_ERRORS);
    EXPECT_FALSE(o.downloadWindowOpened);
    EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 1);
}

TEST_F(CecTables, ScratchpadRead)
{
    std::vector<uint8_t> pad(64, 0);
    // Chip 0 valid (scn 300, epid 33, network 1), chip 1 never written,
    // chip 2 written but not valid.
    const uint8_t e0[8] = {0x2C, 0x01, 33, 0, 1, 1, 0, 0};
    const uint8_t e2[8] = {5, 0, 6, 0, 1, 0, 0, 0};
    std::copy(e0, e0 + 8, pad.begin());
    std::copy(e2, e2 + 8, pad.begin() + 16);
    EPmap.removeLoc(sma(0));
    ReadTableEntries_MSG r;
    r.hw.msgtype = CSP_READTBL;
    r.fileid = 7;
    answer(cec, &r, 0, pad);
    EXPECT_EQ(cec.SMAstate[0].scn, 300);
    EXPECT_EQ(cec.SMAstate[0].epid, 33);
    SMAstate_t st;
    ASSERT_EQ(devDB.getScratchData(sma(0), st), 0);
    EXPECT_EQ(st.epid, 33);
    EXPECT_EQ(EPmap.getEPid(sma(0)), 33);
    // Never written: gone from the map, no endpoint id.
    EXPECT_EQ(EPmap.getEPinfo(sma(1)), -1);
    ASSERT_EQ(devDB.getScratchData(sma(2), st), 0);
    EXPECT_EQ(st.valid, 0);
    EXPECT_EQ(st.scn, 4095);
}

TEST_F(CecTables, NeedRoutesListChoice)
{
    // Chip 0 holds its tables (path-valid 4 = NSBs, valid entry in
    // network 1); chip 1 is in the map; chip 2 is not.
    cec.RouteTableValid[0] = 4;
    SMAstate_t held;
    held.scn = 20;
    held.epid = 20;
    held.network = 1;
    held.valid = 1;
    ASSERT_EQ(devDB.setScratchData(sma(0), held), 0);
    // Chip 1's scratchpad entry valid with no tables: its download was cut
    // off (the entry is written before the tables are). On a started CEC
    // whose window the object holds it gets them as a late adapter (flash
    // and the copies into the adapter), not through the boot download's
    // flash writes.
    struct Case {
        CecStates::cec_state_t shared;
        bool cutOff, window;
        std::vector<unsigned> needs, check, unused, late;
    } cases[] = {
        {CecStates::DOWNLOAD, false, true, {1}, {0}, {2}, {}},
        {CecStates::IPL_DOWNLOAD, false, true, {}, {0}, {}, {}},
        {CecStates::IPL_DOWNLOAD, true, true, {}, {0}, {}, {1}},
        {CecStates::IPL_DOWNLOAD, true, false, {}, {0}, {}, {}},
        {CecStates::TABLES_LOCKED, true, true, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CecStates::stateName(c.shared)) + (c.cutOff ? ", cut off" : "") +
                     (c.window ? "" : ", no window"));
        CS.changeCecState(sma(0), c.shared);
        SMAstate_t one;
        if (c.cutOff) {
            one.scn = one.epid = 21;
            one.network = 1;
            one.valid = 1;
        }
        ASSERT_EQ(devDB.setScratchData(sma(1), one), 0);
        CSPInit o = cec;
        o.downloadWindowOpened = c.window;
        o.SmaNeedRoutes();
        std::vector<unsigned> got[3], late;
        for (auto& m : queued(ROUTE_MSGQ)) {
            if (auto* up = dynamic_cast<Tkr_MSG*>(m.get())) {
                EXPECT_EQ(int(m->hw.msgtype), TK_SMALINKUP);
                EXPECT_EQ(up->hw.loc.network, 1u);
                // The window this object holds stays open for it.
                EXPECT_TRUE(up->windowUse);
                late.push_back(up->hw.loc.chip);
                continue;
            }
            const std::list<loc_id_t>* l = nullptr;
            unsigned k = 3;
            if (auto* n = dynamic_cast<SmaNeedRoutes_MSG*>(m.get())) l = &n->sma_list, k = 0;
            if (auto* p = dynamic_cast<SmaPathChk_MSG*>(m.get())) l = &p->sma_list, k = 1;
            if (auto* u = dynamic_cast<SmaNotUsed_MSG*>(m.get())) l = &u->sma_list, k = 2;
            ASSERT_LT(k, 3u);
            static const int kinds[3] = {TK_SMANEEDSROUTES, TK_SMAPATHCHK, TK_SMANOTUSED};
            EXPECT_EQ(int(m->hw.msgtype), kinds[k]);
            EXPECT_FALSE(l->empty());
            for (const loc_id_t& a : *l) {
                EXPECT_EQ(a.network, 1u);
                got[k].push_back(a.chip);
            }
        }
        EXPECT_EQ(got[0], c.needs);
        EXPECT_EQ(got[1], c.check);
        EXPECT_EQ(got[2], c.unused);
        EXPECT_EQ(late, c.late);
        queued(OUTPUT_MSGQ);
        o.SmaNeedRoutes();  // once per object
        EXPECT_TRUE(queued(ROUTE_MSGQ).empty());
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
    }
}

// An adapter whose route download is still to come is shown INITIALIZED
// only once the route manager has both its tables in: a configured one
// sent for them on a started CEC (a late adapter), and one on the boot
// download of a booting CEC.
TEST_F(CecTables, LateTablesAreAwaitedBeforeTheAdapterIsInitialized)
{
    SMAstate_t one;
    one.scn = one.epid = 21;
    one.network = 1;
    one.valid = 1;
    struct Case {
        const char* what;
        routeTblStatus route, path;
        bool initialized, stillAwaited, stillAwaitedBooting;
    } cases[] = {
        {"nothing written yet", IDEAL_PENDING, IDEAL_PENDING, false, true, true},
        {"routes without the path table", IDEAL_APPLIED, IDEAL_PENDING, false, true, true},
        {"both tables in", IDEAL_APPLIED, IDEAL_APPLIED, true, false, false},
        {"after deltas", DELTAS_APPLIED, IDEAL_APPLIED, true, false, false},
        // Started: tried again in a window of its own (see below); booting:
        // its IPL is the next chance.
        {"a failed download", IDEAL_FAILED, IDEAL_PENDING, false, true, false},
    };
    for (bool booting : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (booting ? ", booting" : ", started"));
            tablesAwaited.clear();
            CS.changeCecState(sma(0), booting ? CecStates::DOWNLOAD : CecStates::IPL_DOWNLOAD);
            // Booting, chip 1 is not configured yet: the boot download
            // brings its tables.
            ASSERT_EQ(devDB.setScratchData(sma(1), booting ? SMAstate_t() : one), 0);
            // Chip 0 holds its tables.
            SMAstate_t held = one;
            held.scn = held.epid = 20;
            ASSERT_EQ(devDB.setScratchData(sma(0), held), 0);
            // What an earlier download left is not taken for this one.
            devDB.setRouteTableValid(sma(1), IDEAL_APPLIED);
            devDB.setPathTableValid(sma(1), unsigned(IDEAL_APPLIED));
            CSPInit o = cec;
            o.RouteTableValid[0] = 4;
            o.awaitingCommit[0] = o.awaitingCommit[1] = true;
            o.SmaNeedRoutes();
            bool sent = false;
            for (auto& m : queued(ROUTE_MSGQ)) {
                auto* n = dynamic_cast<SmaNeedRoutes_MSG*>(m.get());
                auto* up = dynamic_cast<Tkr_MSG*>(m.get());
                if ((n && n->sma_list.size() == 1 && n->sma_list.front().chip == 1) ||
                    (up && up->hw.msgtype == TK_SMALINKUP && up->hw.loc.chip == 1))
                    sent = true;
            }
            EXPECT_TRUE(sent);
            queued(OUTPUT_MSGQ);
            EXPECT_EQ(devDB.getStatus(sma(0)), INITIALIZED);
            EXPECT_NE(devDB.getStatus(sma(1)), INITIALIZED);
            checkTablesAwaited();
            EXPECT_NE(devDB.getStatus(sma(1)), INITIALIZED);
            // The end of the window wakes the check.
            EXPECT_TRUE(CS.takeReadyWake(sma(0)));
            devDB.setRouteTableValid(sma(1), c.route);
            devDB.setPathTableValid(sma(1), unsigned(c.path));
            checkTablesAwaited();
            queued(ROUTE_MSGQ);
            EXPECT_EQ(devDB.getStatus(sma(1)) == INITIALIZED, c.initialized);
            EXPECT_EQ(tablesAwaited.size(), (booting ? c.stillAwaitedBooting : c.stillAwaited) ? 1u : 0u);
        }
    tablesAwaited.clear();
}

// An adapter whose service processor went away while it awaited its tables
// keeps its unreachable status whatever its download did, is not tried
// again, and is not sent again at an IPL: the bring-up after the service
// processor's return takes it.
TEST_F(CecTables, UnreachableAdapterIsNoLongerAwaited)
{
    TKR_Init init;
    struct Case {
        const char* what;
        routeTblStatus route, path;
    } cases[] = {
        {"still pending", IDEAL_PENDING, IDEAL_PENDING},
        {"failed", IDEAL_FAILED, IDEAL_PENDING},
        {"both tables in", IDEAL_APPLIED, IDEAL_APPLIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tablesAwaited.clear();
        CS.changeCecState(sma(0), CecStates::IPL_READY);
        awaitTables(sma(1));
        sendTablesAgain(sma(1), false, true);
        queued(ROUTE_MSGQ);
        devDB.setStatus(sma(1), UNREACHABLE_ON_SERVICE_NETWORK);
        devDB.setRouteTableValid(sma(1), c.route);
        devDB.setPathTableValid(sma(1), unsigned(c.path));
        checkTablesAwaited();
        EXPECT_EQ(devDB.getStatus(sma(1)), UNREACHABLE_ON_SERVICE_NETWORK);
        EXPECT_TRUE(tablesAwaited.empty());
        EXPECT_TRUE(queued(ROUTE_MSGQ).empty());
    }
    // At an IPL, without its tables.
    devDB.setRouteTableValid(sma(0), IDEAL_APPLIED);
    devDB.setPathTableValid(sma(0), unsigned(IDEAL_APPLIED));
    devDB.setRouteTableValid(sma(1), IDEAL_FAILED);
    CS.changeCecState(sma(0), CecStates::TABLES_LOCKED);
    CspIplReady_MSG ipl;
    ipl.hw.msgtype = AC_IPLREADY;
    ipl.hw.loc = sma(0);
    init.cecAsync(&ipl, sma(0));
    for (auto& m : queued(ROUTE_MSGQ)) EXPECT_NE(int(m->hw.msgtype), TK_SMALINKUP);
    EXPECT_EQ(devDB.getStatus(sma(1)), UNREACHABLE_ON_SERVICE_NETWORK);
    EXPECT_TRUE(tablesAwaited.empty());
    queued(RECOV_MSGQ);
    queued(OUTPUT_MSGQ);
}

// A late adapter's download that fails (under load its requests expire) is
// tried again in a window of its own, a few times from one chance of its
// started CEC; the CEC's next chance (its bring-up, its IPL) renews the
// tries, and a CEC not started waits for its IPL.
TEST_F(CecTables, FailedLateTablesAreTriedAgain)
{
    const auto sentAgain = [&] {
        int n = 0;
        for (auto& m : queued(ROUTE_MSGQ)) {
            auto* up = dynamic_cast<Tkr_MSG*>(m.get());
            if (up && up->hw.msgtype == TK_SMALINKUP && up->hw.loc.chip == 1 && !up->windowUse) {
                EXPECT_EQ(up->hw.loc.network, 1u);
                ++n;
            }
        }
        return n;
    };
    const auto fail = [&] {
        devDB.setRouteTableValid(sma(1), IDEAL_FAILED);
        checkTablesAwaited();
    };
    CS.changeCecState(sma(0), CecStates::IPL_READY);
    awaitTables(sma(1));
    sendTablesAgain(sma(1), false, true);
    EXPECT_EQ(sentAgain(), 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        fail();
        EXPECT_EQ(sentAgain(), 1);
        ASSERT_EQ(tablesAwaited.size(), 1u);
        // What the failed try left is not taken for the next one.
        DeviceTblEntry d;
        ASSERT_EQ(devDB.getDeviceEntry(sma(1), d), 0);
        EXPECT_EQ(d.RouteTblState, unsigned(IDEAL_PENDING));
        EXPECT_NE(devDB.getStatus(sma(1)), INITIALIZED);
    }
    fail();
    EXPECT_EQ(sentAgain(), 0);
    EXPECT_TRUE(tablesAwaited.empty());
    EXPECT_NE(devDB.getStatus(sma(1)), INITIALIZED);
    // The next chance.
    awaitTables(sma(1));
    sendTablesAgain(sma(1), false, true);
    EXPECT_EQ(sentAgain(), 1);
    fail();
    EXPECT_EQ(sentAgain(), 1);
    devDB.setRouteTableValid(sma(1), IDEAL_APPLIED);
    devDB.setPathTableValid(sma(1), unsigned(IDEAL_APPLIED));
    checkTablesAwaited();
    EXPECT_EQ(devDB.getStatus(sma(1)), INITIALIZED);
    EXPECT_TRUE(tablesAwaited.empty());
    // Booting: no window of its own before the IPL.
    CS.changeCecState(sma(0), CecStates::DOWNLOAD);
    awaitTables(sma(1));
    sendTablesAgain(sma(1), false, true);
    EXPECT_EQ(sentAgain(), 1);
    fail();
    EXPECT_EQ(sentAgain(), 0);
    EXPECT_TRUE(tablesAwaited.empty());
    queued(OUTPUT_MSGQ);
}

// After a service-processor bounce the requests of the dropped bring-up
// object come back late (their lifetime ends behind the bounce): they count
// neither for the CEC's new object nor against the window's later users.
TEST_F(CecTables, RepliesOfAnEarlierBringUpAreNotCounted)
{
    TKR_Init init;
    CSPInit old = cec;
    ASSERT_EQ(old.createRegsLID(), 0);
    Msgs lost = queued(OUTPUT_MSGQ);
    ASSERT_EQ(lost.size(), 4u);
    lost.push_back(askWindow(old));
    // The bounce: the uses go with the reset, the new object asks for the
    // system information, and the route manager holds a use of its own.
    CS.resetWindowUseCount(sma(0), true);
    CSPInit fresh(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
    fresh.addACK(GET_SYS, 7);
    init.CSPInitList.push_back(fresh);
    unsigned routeGen = 0;
    ASSERT_EQ(CS.beginWindow(sma(0), &routeGen), 1);
    for (auto& m : lost) {
        m->hw.ip = TKR_Glob::myip;
        m->returncode = MSG_TIMEDOUT_ERR;
        if (m->hw.msgtype == CSP_BEGINDOWNLOAD)
            init.beginDownloadReply(m.get());
        else
            init.tableReply(m.get());
    }
    const CSPInit& now = init.CSPInitList.front();
    EXPECT_EQ(now.operationCount, 0);
    EXPECT_EQ(now.state, CSP_INIT_IN_PROGRESS);
    EXPECT_EQ(now.RegsTableWriteErrors, 0);
    EXPECT_TRUE(now.findACK(GET_SYS, 7));
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 1);
    EXPECT_TRUE(queued(OUTPUT_MSGQ).empty()) << "no end-download while the route manager holds the window";
    // A reply the object waits for still counts.
    CSPInit& asks = init.CSPInitList.front();
    asks.cec_state = CSPInit::IPL_READY;
    asks.downloadWindowOpened = true;
    auto grant = askWindow(asks);
    grant->hw.ip = TKR_Glob::myip;
    init.beginDownloadReply(grant.get());
    EXPECT_EQ(asks.operationCount, 6);
    queued(OUTPUT_MSGQ);
}

// Five bounces of the service processor, each dropping the bring-up object
// whose window request is out: the requests' late answers (time-outs, a
// grant) do not drop the uses of the last object and of the route manager,
// nor count for the last object, whose own answer still does.
TEST_F(CecTables, FiveBouncesLeaveTheUsesOfTheHoldersSince)
{
    TKR_Init init;
    Msgs late;
    for (int b = 0; b < 5; ++b) {
        CSPInit o(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        CS.beginWindow(sma(0), &o.windowGen);
        o.downloadWindowOpened = true;
        late.push_back(askWindow(o));
        init.CSPInitList.push_back(o);
        Tkr_MSG down;
        down.hw.msgtype = TK_VPORTDOWN;
        down.hw.loc = sma(0);
        init.vportDown(&down);
        EXPECT_TRUE(init.CSPInitList.empty());
        EXPECT_EQ(CS.getWindowUseCount(sma(0)), 0) << "bounce " << b;
    }
    CSPInit last(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
    last.cec_state = CSPInit::IPL_READY;
    EXPECT_EQ(CS.beginWindow(sma(0), &last.windowGen), 1);
    last.downloadWindowOpened = true;
    auto own = askWindow(last);
    init.CSPInitList.push_back(last);
    unsigned routeGen = 0;
    EXPECT_EQ(CS.beginWindow(sma(0), &routeGen), 2);
    for (size_t i = 0; i < late.size(); ++i) {
        late[i]->hw.ip = TKR_Glob::myip;
        late[i]->returncode = i == 2 ? 0 : MSG_TIMEDOUT_ERR;
        init.beginDownloadReply(late[i].get());
    }
    const CSPInit& now = init.CSPInitList.front();
    EXPECT_EQ(now.state, CSP_INIT_IN_PROGRESS);
    EXPECT_TRUE(now.findACK(BEGIN_DLOAD, 8));
    EXPECT_EQ(now.operationCount, 0);
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 2);
    EXPECT_TRUE(queued(OUTPUT_MSGQ).empty()) << "no end-download while the window is held";
    own->hw.ip = TKR_Glob::myip;
    init.beginDownloadReply(own.get());
    EXPECT_EQ(now.operationCount, 6);
    EXPECT_FALSE(now.findACK(BEGIN_DLOAD, 8));
    queued(OUTPUT_MSGQ);
    // Each holder's give-back counts once; the last ends the window.
    EXPECT_EQ(CS.endWindow(sma(0), routeGen), 1);
    EXPECT_EQ(CS.endWindow(sma(0), now.windowGen), 0);
}

// The exit road ends the windows it holds even mid-download (a window held
// on is worse); its log names the adapters it leaves without tables.
TEST_F(CecTables, ExitRoadNamesTheAdaptersLeftWithoutTables)
{
    // Chip 0 downloaded; chip 1 routes in, path table still pending; chip 2
    // untouched by the route manager, its valid word read as 0.
    devDB.setRouteTableValid(sma(0), IDEAL_APPLIED);
    devDB.setPathTableValid(sma(0), unsigned(IDEAL_APPLIED));
    devDB.setRouteTableValid(sma(1), IDEAL_APPLIED);
    devDB.setPathTableValid(sma(1), unsigned(IDEAL_PENDING));
    devDB.setRouteTableValid(sma(2), 0u);
    EXPECT_EQ(CecStates::adaptersWithoutTables(sma(0)), " 1 2");
    // A valid word of the topology read at bring-up counts as tables.
    devDB.setRouteTableValid(sma(2), 4u);
    devDB.setPathTableValid(sma(1), unsigned(DELTAS_APPLIED));
    EXPECT_EQ(CecStates::adaptersWithoutTables(sma(0)), "");
    devDB.setPathTableValid(sma(1), unsigned(IDEAL_FAILED));
    std::vector<loc_id_t> ended;
    CecStates::takeOpenWindows(ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 0);
    EXPECT_EQ(CecStates::adaptersWithoutTables(ended[0]), " 1");
}

// The CEC's IPL is the next chance of the adapters a download left without
// tables (it failed, or a stall cut it off): the bring-up sends each one
// known to the endpoint map to the route manager as a late adapter, and
// shows it INITIALIZED only once both of its tables are in.
TEST_F(CecTables, IplSendsTheAdaptersLeftWithoutTablesAgain)
{
    TKR_Init init;
    // Chip 0 downloaded; chip 1's route download failed; chip 2 has no
    // endpoint.
    devDB.setRouteTableValid(sma(0), IDEAL_APPLIED);
    devDB.setPathTableValid(sma(0), unsigned(IDEAL_APPLIED));
    devDB.setRouteTableValid(sma(1), IDEAL_FAILED);
    devDB.setPathTableValid(sma(1), unsigned(IDEAL_APPLIED));
    devDB.setStatus(sma(1), INITIALIZED);
    devDB.setRouteTableValid(sma(2), 0u);
    CS.changeCecState(sma(0), CecStates::TABLES_LOCKED);
    CspIplReady_MSG ipl;
    ipl.hw.msgtype = AC_IPLREADY;
    ipl.hw.loc = sma(0);
    init.cecAsync(&ipl, sma(0));
    CecStates::cec_state_t st = CecStates::UNKNOWN;
    CS.getCecState(sma(0), st);
    EXPECT_EQ(st, CecStates::IPL_READY);
    std::vector<unsigned> late;
    for (auto& m : queued(ROUTE_MSGQ)) {
        if (m->hw.msgtype != TK_SMALINKUP) continue;
        late.push_back(m->hw.loc.chip);
        EXPECT_EQ(m->hw.loc.network, 1u);
    }
    EXPECT_EQ(late, std::vector<unsigned>{1});
    EXPECT_NE(devDB.getStatus(sma(1)), INITIALIZED);
    checkTablesAwaited();
    EXPECT_NE(devDB.getStatus(sma(1)), INITIALIZED);
    devDB.setRouteTableValid(sma(1), IDEAL_APPLIED);
    devDB.setPathTableValid(sma(1), unsigned(IDEAL_APPLIED));
    checkTablesAwaited();
    EXPECT_EQ(devDB.getStatus(sma(1)), INITIALIZED);
    EXPECT_TRUE(tablesAwaited.empty());
    // A CEC with every table in sends nothing at its IPL.
    init.cecAsync(&ipl, sma(0));
    for (auto& m : queued(ROUTE_MSGQ)) EXPECT_NE(int(m->hw.msgtype), TK_SMALINKUP);
    queued(RECOV_MSGQ);
    queued(OUTPUT_MSGQ);
}

// The service processor back is a new bring-up of its CEC while any of its
// adapters is unreachable, also when the adapter the event names got its
// tables meanwhile (a late download ending after the loss), or when every
// adapter was marked again meanwhile (a retry of its tables awaits them); a
// CEC never lost is left alone, and so is one whose loss a bring-up took.
TEST_F(CecTables, ServiceProcessorBackIsANewChanceForItsAdapters)
{
    struct Case {
        const char* what;
        bool lost;
        bool chip0Back;
        bool bringUp;
        bool allAwaited = false;
        bool backTwice = false;
    } cases[] = {
        {"never lost", false, false, false},
        {"every adapter unreachable", true, false, true},
        {"the named adapter back meanwhile", true, true, true},
        {"every adapter awaiting its tables again meanwhile", true, false, true, true},
        {"back a second time", true, false, false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TKR_Init init;
        AsyncTracker filter(init.CspAsyncs);
        for (unsigned c = 0; c < 3; ++c) devDB.setStatus(sma(c), INITIALIZED);
        Tkr_MSG down;
        down.hw.msgtype = TK_VPORTDOWN;
        down.hw.loc = sma(0);
        if (k.lost) init.vportDown(&down);
        if (k.chip0Back) devDB.setStatus(sma(0), INITIALIZED);
        if (k.allAwaited)
            for (unsigned c = 0; c < 3; ++c) devDB.setStatus(sma(c), POWERED_ON);
        Tkr_MSG back;
        back.hw.msgtype = TK_NEWCSP;
        back.hw.loc = sma(0);
        init.newCspMessage(&back, filter);
        if (k.backTwice) {
            for (unsigned c = 0; c < 3; ++c) devDB.setStatus(sma(c), INITIALIZED);
            init.CSPInitList.clear();
            init.NewCspList.clear();
            queued(OUTPUT_MSGQ);
            init.newCspMessage(&back, filter);
        }
        const bool brought = !init.CSPInitList.empty() || init.inNewCspList(sma(0));
        EXPECT_EQ(brought, k.bringUp);
        queued(OUTPUT_MSGQ);
    }
}

TEST_F(CecTables, ScratchpadUpdate)
{
    // Entries as the map has them for chips 0 and 1; chip 2 has no map
    // entry and so none to write.
    for (unsigned c = 0; c < 2; ++c) {
        cec.SMAstate[c].scn = uint16_t(20 + c);
        cec.SMAstate[c].epid = uint16_t(20 + c);
        cec.SMAstate[c].network = 1;
        cec.SMAstate[c].valid = 1;
    }
    cec.MP_RegsLIDvalid = true;
    {
        SCOPED_TRACE("nothing changed");
        EXPECT_EQ(cec.updateCSPscratchpad(), 0);
        EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
        EXPECT_EQ(cec.state, CSP_INIT);
    }
    {
        SCOPED_TRACE("a removed adapter");
        cec.state = CSP_INIT_IN_PROGRESS;
        cec.sma_present_mask = 0x8000;  // chip 1 gone
        cec.SmaRemoved[1] = true;
        EXPECT_EQ(cec.updateCSPscratchpad(), 0);
        Msgs reqs = queued(OUTPUT_MSGQ);
        ASSERT_EQ(reqs.size(), 3u);
        const TableReq open = tableReq(reqs[0].get()), w = tableReq(reqs[1].get()), close = tableReq(reqs[2].get());
        EXPECT_EQ(open.file, 7u);
        EXPECT_EQ(open.offset, 0u);
        EXPECT_EQ(open.size, 64u);
        EXPECT_EQ(open.flag, 129u);
        ASSERT_EQ(w.data.size(), 64u);
        EXPECT_EQ(std::vector<uint8_t>(w.data.begin(), w.data.begin() + 16),
                  le({20, 0, 20, 0, 1, 1, 0, 0, 0xFF, 0x0F, 0xFF, 0x0F, 0, 0, 0, 0}));
        EXPECT_EQ(close.user1, 8u);
        EXPECT_EQ(cec.state, CSP_INIT_IN_PROGRESS);
        // The commit's reply moves a started CEC on.
        for (auto& m : reqs) answer(cec, m.get());
        EXPECT_EQ(cec.state, CSP_INIT);
        EXPECT_FALSE(cec.findACK(TBL_CLOSE, 7));
        EXPECT_EQ(cec.operationCount, 0);
    }
    {
        SCOPED_TRACE("a new scn is written");
        cec.SmaRemoved[1] = false;
        cec.SMAstate[0].scn = 99;
        cec.updateCSPscratchpad();
        Msgs reqs = queued(OUTPUT_MSGQ);
        ASSERT_EQ(reqs.size(), 3u);
        EXPECT_EQ(tableReq(reqs[1].get()).data[0], 20);
    }
}

}  // namespace

namespace {

// The controller's own scratchpad reads (a CEC whose adapters are not
// ready, and the read-back dump) take the entries in the table's byte
// order, as the bring-up writes them.
TEST_F(CecTables, ControllerReadsTheScratchpadInTheTablesByteOrder)
{
    ReadTableEntries_MSG r;
    r.hw.msgtype = CSP_READTBL;
    r.hw.loc = sma(0);
    r.fileid = 7;
    uint8_t e3[8];
    SMAstate_t st;
    st.scn = 300;
    st.epid = 33;
    st.network = 1;
    st.valid = 1;
    CspScratchpad::encodeEntry(st, e3);
    std::fill(r.payload + 20, r.payload + 20 + 64, 0);
    std::copy(e3, e3 + 8, r.payload + 20 + 24);
    r.dataoffset = r.payload + 20;
    r.bytecount = 64;
    EPmap.removeLoc(sma(3));
    std::string trace;
    initTraceCapture = &trace;
    TKR_Init init;
    init.InfoResponse(&r);
    init.printCSPscratchpad(&r);
    initTraceCapture = nullptr;
    loc_id_t a = sma(3);
    a.network = 1;
    EXPECT_EQ(EPmap.getEPid(a), 33);
    EXPECT_NE(trace.find("Chip 3: network 1 epid 33 scn 300 valid 1\n"), std::string::npos) << trace;
}

}  // namespace
