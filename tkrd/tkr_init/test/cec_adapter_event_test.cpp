#include <gtest/gtest.h>

#include "CSP_MSGs.h"
#include "CecRig.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "SmaEvent.h"
#include "TKR_Glob.h"
#include "TestLoc.h"
#include "Tkr_MSG.h"

namespace {

using cecrig::sma;
using cecrig::takeQueued;

class CecAdapterEvent : public cecrig::CecTest {
protected:
    std::vector<std::pair<int, int>> sent()  // (type, user1) in order
    {
        std::vector<std::pair<int, int>> out;
        for (MSG* m : takeQueued(OUTPUT_MSGQ)) {
            out.emplace_back(m->hw.msgtype, m->hw.user1);
            if (m->hw.msgtype != CSP_ENDDOWNLOAD) {
                EXPECT_EQ(m->hw.user2, 3) << int(m->hw.msgtype);
            }
            delete m;
        }
        return out;
    }
    // An adapter known in network 1 with its endpoint id, holding one use
    // of the CEC's window.
    SMAEvent windowHolder()
    {
        loc_id_t l = sma(3);
        l.network = 1;
        EXPECT_EQ(devDB.createSMAEntries(l), 0);
        EXPECT_EQ(EPmap.addToMap(l, 40, 40), 0);
        SMAEvent e(l);
        CS.changeCecState(l, CecStates::IPL_READY);
        CS.beginWindow(l);
        e.downloadWindowOpened = true;
        e.addACK(BEGIN_DLOAD, 8);
        return e;
    }
    static CSP_MSG reply(int rc, uint8_t status)
    {
        CSP_MSG m;
        m.returncode = rc;
        m.payload[4] = status;
        return m;
    }
};

TEST_F(CecAdapterEvent, Acknowledgements)
{
    SMAEvent e(sma(5));
    EXPECT_EQ(e.eventId, 5);
    e.addACK(TBL_WRITE, 4);
    e.addACK(TBL_WRITE, 4);
    e.removeACK(TBL_WRITE, 4);
    EXPECT_TRUE(e.findACK(TBL_WRITE, 4));
    e.removeACK(TBL_WRITE, 4);
    e.removeACK(TBL_WRITE, 4);
    EXPECT_FALSE(e.OutstandingAcks());
}

// A granted window: the adapter's init-table block, its scratchpad entry,
// its port-0 link INITIALIZED and TK_SMALINKUP to the route manager.
TEST_F(CecAdapterEvent, GrantedWindowWritesTheAdapterTables)
{
    SMAEvent e = windowHolder();
    CSP_MSG ok = reply(0, 0);
    e.CspBeginDownloadResp(&ok);
    const std::vector<std::pair<int, int>> want = {
        {CSP_OPENWRITETABLE, 0x80}, {CSP_WRITETBL, 0x80}, {CSP_CLOSETBL, 0x88},
        {CSP_OPENWRITETABLE, 0x80}, {CSP_WRITETBL, 0x80}, {CSP_CLOSETBL, 0x88}};
    EXPECT_EQ(sent(), want);
    EXPECT_TRUE(e.findACK(TBL_CLOSE, 4));
    EXPECT_TRUE(e.findACK(TBL_CLOSE, 7));
    EXPECT_FALSE(e.findACK(BEGIN_DLOAD, 8));
    EXPECT_EQ(e.SMAstate.epid, 40);
    EXPECT_EQ(devDB.getStatus(e.locid, 0), INITIALIZED);
    auto route = takeQueued(ROUTE_MSGQ);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0]->hw.msgtype, TK_SMALINKUP);
    EXPECT_EQ(dynamic_cast<Tkr_MSG*>(route[0])->port, 0u);
    // One use travels with the message: the route manager's writes keep
    // the window open after the bring-up's own use.
    EXPECT_TRUE(dynamic_cast<Tkr_MSG*>(route[0])->windowUse);
    EXPECT_EQ(CS.getWindowUseCount(e.locid), 2);
    delete route[0];

    // The table-4 close gives the bring-up's use back; the window stays
    // open for the route manager, whose last use ends it.
    CloseTableEntries_MSG close;
    close.fileid = 4;
    close.hw.user1 = 0x88;
    e.TableCloseResp(&close);
    EXPECT_EQ(CS.getWindowUseCount(e.locid), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(CS.endWindow(e.locid), 0);
    // The scratchpad close with the commit correlator stores the entry.
    close.fileid = 7;
    e.TableCloseResp(&close);
    for (unsigned t : {4u, 7u}) {  // the open and write replies, as the dispatch hands them on
        e.removeACK(TBL_OPEN, t);
        e.removeACK(TBL_WRITE, t);
    }
    SMAstate_t st;
    ASSERT_EQ(devDB.getScratchData(e.locid, st), 0);
    EXPECT_EQ(st.epid, 40);
    EXPECT_FALSE(e.OutstandingAcks());
}

// Every path that took a window use gives it back.
TEST_F(CecAdapterEvent, WindowUseGoesBackOnFailures)
{
    {
        SCOPED_TRACE("refused window");
        SMAEvent e = windowHolder();
        CS.beginWindow(e.locid);  // another user keeps the window
        CSP_MSG refused = reply(7, 5);
        e.CspBeginDownloadResp(&refused);
        EXPECT_FALSE(e.downloadWindowOpened);
        EXPECT_EQ(CS.getWindowUseCount(e.locid), 1);
        EXPECT_TRUE(sent().empty());
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("failed table write");
        SMAEvent e = windowHolder();
        CSP_MSG ok = reply(0, 18);  // already in the window: granted
        e.CspBeginDownloadResp(&ok);
        sent();
        CloseTableEntries_MSG close;
        close.fileid = 4;
        close.returncode = 7;
        close.payload[4] = 3;
        e.TableCloseResp(&close);
        // The use handed to the route manager with its message stays.
        EXPECT_EQ(CS.getWindowUseCount(e.locid), 1);
        EXPECT_TRUE(sent().empty());
        for (MSG* m : takeQueued(ROUTE_MSGQ)) delete m;
        EXPECT_EQ(CS.endWindow(e.locid), 0);
        EXPECT_EQ(devDB.getStatus(e.locid), INITIALIZATION_FAILED);
        // A second close cannot give back a use it no longer holds.
        e.TableCloseResp(&close);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(CecAdapterEvent, NoNetworkNoBringIn)
{
    loc_id_t l = sma(3);
    ASSERT_EQ(devDB.createSMAEntries(l), 0);
    SMAEvent e(l);
    e.eventType = 1;
    EXPECT_EQ(e.writeConfigRegs(), 1);
    e.bringInNewSMA();
    EXPECT_TRUE(e.eventInProgress);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(CS.getWindowUseCount(l), 0);
}

TEST_F(CecAdapterEvent, ErrorEnables)
{
    SMAEvent e(sma(3));
    e.enableSmaErrors();
    for (unsigned a : {0x2e040u, 0x2e060u, 0x2f040u, 0x2f060u}) EXPECT_TRUE(e.findACK(SCOM_WRITE, a));
    EXPECT_EQ(sent(), (std::vector<std::pair<int, int>>{{CSP_ACCESSSCOMREG, 0x80}}));
}

}  // namespace
