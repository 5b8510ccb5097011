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
        CS.beginWindow(l, &e.windowGen);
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

// A granted window: the adapter's init-table block; once it is committed,
// its scratchpad entry, its port-0 link INITIALIZED and TK_SMALINKUP to the
// route manager.
TEST_F(CecAdapterEvent, GrantedWindowWritesTheAdapterTables)
{
    SMAEvent e = windowHolder();
    CSP_MSG ok = reply(0, 0);
    e.CspBeginDownloadResp(&ok);
    const std::vector<std::pair<int, int>> block = {
        {CSP_OPENWRITETABLE, 0x80}, {CSP_WRITETBL, 0x80}, {CSP_CLOSETBL, 0x88}};
    EXPECT_EQ(sent(), block);
    EXPECT_TRUE(e.findACK(TBL_CLOSE, 4));
    EXPECT_FALSE(e.findACK(BEGIN_DLOAD, 8));
    EXPECT_TRUE(takeQueued(ROUTE_MSGQ).empty());
    EXPECT_NE(devDB.getStatus(e.locid, 0), INITIALIZED);
    e.removeACK(TBL_OPEN, 4);  // the open and write replies, as the dispatch hands them on
    e.removeACK(TBL_WRITE, 4);

    // The table-4 close: the scratchpad entry is written, the route manager
    // is asked for the routes with a use of the window, and the bring-up's
    // own use goes back; the window stays open for the route manager, whose
    // last use ends it.
    CloseTableEntries_MSG close;
    close.fileid = 4;
    close.hw.user1 = 0x88;
    e.TableCloseResp(&close);
    EXPECT_EQ(sent(), block);
    EXPECT_TRUE(e.findACK(TBL_CLOSE, 7));
    EXPECT_EQ(e.SMAstate.epid, 40);
    EXPECT_EQ(devDB.getStatus(e.locid, 0), INITIALIZED);
    EXPECT_EQ(devDB.getStatus(e.locid), INITIALIZED);
    auto route = takeQueued(ROUTE_MSGQ);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0]->hw.msgtype, TK_SMALINKUP);
    EXPECT_EQ(dynamic_cast<Tkr_MSG*>(route[0])->port, 0u);
    EXPECT_TRUE(dynamic_cast<Tkr_MSG*>(route[0])->windowUse);
    delete route[0];
    EXPECT_EQ(CS.getWindowUseCount(e.locid), 1);
    EXPECT_EQ(CS.endWindow(e.locid), 0);
    // The scratchpad close with the commit correlator stores the entry.
    close.fileid = 7;
    e.TableCloseResp(&close);
    e.removeACK(TBL_OPEN, 7);
    e.removeACK(TBL_WRITE, 7);
    SMAstate_t st;
    ASSERT_EQ(devDB.getScratchData(e.locid, st), 0);
    EXPECT_EQ(st.epid, 40);
    EXPECT_FALSE(e.OutstandingAcks());
}

// Every path that took a window use gives it back; an init-table block not
// written (its open, write or close failed) leaves the adapter failed, with
// no scratchpad entry and no routes.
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
    const struct {
        const char* name;
        int writeRc;  // the write reply's
        int closeRc;
    } failures[] = {{"failed table close", 0, 7}, {"failed table write", 7, 0}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        TearDown();
        SetUp();
        SMAEvent e = windowHolder();
        CSP_MSG ok = reply(0, 18);  // already in the window: granted
        e.CspBeginDownloadResp(&ok);
        sent();
        WriteTableEntries_MSG write;
        write.fileid = 4;
        write.returncode = f.writeRc;
        write.payload[4] = 3;
        e.removeACK(TBL_OPEN, 4);
        e.removeACK(TBL_WRITE, 4);
        e.eventWriteResp(&write, 4);
        CloseTableEntries_MSG close;
        close.fileid = 4;
        close.hw.user1 = 0x88;
        close.returncode = f.closeRc;
        close.payload[4] = 3;
        e.TableCloseResp(&close);
        // The last use: the window is ended.
        EXPECT_EQ(CS.getWindowUseCount(e.locid), 0);
        const std::vector<std::pair<int, int>> end = {{CSP_ENDDOWNLOAD, 0}};
        EXPECT_EQ(sent(), end);
        EXPECT_TRUE(takeQueued(ROUTE_MSGQ).empty());
        EXPECT_EQ(devDB.getStatus(e.locid), INITIALIZATION_FAILED);
        EXPECT_NE(devDB.getStatus(e.locid, 0), INITIALIZED);
        EXPECT_FALSE(e.OutstandingAcks());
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
