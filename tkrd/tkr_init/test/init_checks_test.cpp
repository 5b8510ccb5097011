// Reply checks and the parts of the dispatch that need no hardware: orphan
// replies, their transport errors, the frame-down update, the CSP reset
// warning, and the async filter's acknowledge-then-drop rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "AsyncTracker.h"
#include "CSP_MSGs.h"
#include "CspInit.h"
#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "SmaEvent.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TestSupport.h"

namespace {

class ChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceDB::clearAll();
        initTraceCapture = &trace;
        db.createDeviceAndLinkEntries(3, 1, 0);
    }
    void TearDown() override
    {
        initTraceCapture = nullptr;
        DeviceDB::clearAll();
    }
    std::vector<std::string> notary() const
    {
        return lumotest::readLines(root.at("/var/lumo/log/notary.log"));
    }

    lumotest::TempRoot root;
    std::string trace;
    DeviceDB db;
    TKR_Init t;
};

loc_id_t board()
{
    loc_id_t l;
    l.frame = 3;
    l.uid = 1;
    return l;
}

TEST_F(ChecksTest, OrphanRepliesTable)
{
    struct Case {
        const char* name;
        bool csp;
        int rc;
        uint8_t status;          // CSP status byte / DCA status byte 14
        int expect;
        const char* traced;      // "" for no further trace
        bool unreachable;
    };
    const Case cases[] = {
        {"dca ok", false, 0, 0, RC_NOT_FOUND, "", false},
        {"dca frame down", false, MSG_FRAMEDOWN_ERR, 0, MSG_FRAMEDOWN_ERR,
         "checkSwEvent: Frame Down Error for frame 3. Updating Device DB\n", true},
        {"dca remote", false, MSG_REMOTE_ERR_DCA, 0x12, MSG_REMOTE_ERR_DCA,
         "checkSwEvent: remote error. Status bytes 12 00 00\n", false},
        {"dca malformed", false, MSG_REMOTE_ERR, 0x80, MSG_REMOTE_ERR, "checkSwEvent: remote error - malformed packet\n",
         false},
        {"dca hs", false, MSG_HS_ERR, 0, MSG_HS_ERR, "checkSwEvent: Hardware Server Error\n", false},
        {"csp remote", true, MSG_REMOTE_ERR_CSP, 0x0D, MSG_REMOTE_ERR_CSP,
         "TKR_Init::CSPpktError: CSP table access remote error for f3-1 (status 0d)\n", false},
        {"csp frame down", true, MSG_FRAMEDOWN_ERR, 0, MSG_FRAMEDOWN_ERR,
         "TKR_Init::CSPpktError: Frame Down Error for frame 3. Updating Device DB\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        db.setStatuses(3, 1, UNKNOWN);
        MSG* m = c.csp ? static_cast<MSG*>(new CSP_MSG()) : static_cast<MSG*>(new SwJtagRead_MSG());
        m->hw.msgtype = c.csp ? CSP_READTBL : DCA_SWJTAGREAD;
        m->hw.loc = board();
        m->returncode = c.rc;
        m->payload[c.csp ? 4 : 14] = c.status;
        int r = c.csp ? t.checkCSPInit(t.CSPInitList.end(), m) : t.checkSwInit(t.SwInitList.end(), m);
        EXPECT_EQ(r, c.expect);
        std::string head = std::string("Error: ") + m->msgtypestr() + " msg for f3-1 has no " +
                           (c.csp ? "CSPInit" : "SwitchInit") + " entry\n";
        EXPECT_EQ(trace, head + c.traced);
        EXPECT_EQ(db.getStatus(board()) == UNREACHABLE_ON_SERVICE_NETWORK, c.unreachable);
        delete m;
    }
    // A reply whose object exists is not examined, whatever its code.
    t.SwInitList.push_back(SwitchInit(0, 0, 0, 3, 1));
    SwJtagRead_MSG m;
    m.returncode = MSG_FRAMEDOWN_ERR;
    trace.clear();
    EXPECT_EQ(t.checkSwInit(t.SwInitList.begin(), &m), 0);
    EXPECT_TRUE(trace.empty());
}

// Two CECs of one frame: the frame-down reply of one marks its own cage.
TEST_F(ChecksTest, CecFrameDownMarksItsCageOnly)
{
    loc_id_t own = board(), sibling = board();
    own.frame = sibling.frame = 101;
    sibling.uid = 2;
    own.type = sibling.type = SMA;
    ASSERT_EQ(db.createSMAEntries(own), 0);
    ASSERT_EQ(db.createSMAEntries(sibling), 0);
    SMAEvent e(own);
    CSP_MSG m;
    m.hw.loc = own;
    m.returncode = MSG_FRAMEDOWN_ERR;
    e.CSPpktError(&m);
    EXPECT_EQ(db.getStatus(own), UNREACHABLE_ON_SERVICE_NETWORK);
    EXPECT_NE(db.getStatus(sibling), UNREACHABLE_ON_SERVICE_NETWORK);
    EXPECT_NE(db.getStatus(sibling, 0), UNREACHABLE_ON_SERVICE_NETWORK);
}

TEST_F(ChecksTest, CspStatus29WritesOneResetWarning)
{
    CSP_MSG m;
    m.hw.msgtype = CSP_OPENREADTABLE;
    m.hw.loc = board();
    m.returncode = MSG_REMOTE_ERR_CSP;
    m.payload[4] = 29;
    EXPECT_EQ(t.checkSMAEvent(t.SMAEventList.end(), &m), MSG_REMOTE_ERR_CSP);
    int warnings = 0;
    for (const auto& l : notary())
        if (l.find("QjMicrocodeLog 61686 ") == 0 && l.find("Reset warning from CSP") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_NE(trace.find("Conflicting flash accesses on CSP!! and begin Log error for CSP_RESET_WARN at line 258\n"),
              std::string::npos);
}

// A DCA async repeated with its sequence number is acknowledged again on the
// master but handled once; another type of the same board is its own.
TEST_F(ChecksTest, RepeatedAsyncIsAcknowledgedButHandledOnce)
{
    AsyncTracker dca(t.DcaAsyncs), csp(t.CspAsyncs);
    auto linkUp = [](unsigned type, uint16_t seq) {
        MSG* m = NewMSG(static_cast<unsigned char>(type));
        m->hw.loc = board();
        DCA_ASYNC_MSG* a = dynamic_cast<DCA_ASYNC_MSG*>(m);
        std::memcpy(a->attn.seqno, &seq, 2);
        return m;
    };
    TKR_Glob::setQMV(true);
    for (auto [type, seq, handled] : std::vector<std::tuple<unsigned, uint16_t, bool>>{
             {AD_NOSIGNAL, 5, true}, {AD_NOSIGNAL, 5, false}, {AD_RISERUNPLUG, 5, true}, {AD_NOSIGNAL, 6, true}}) {
        MSG* m = linkUp(type, seq);
        loc_id_t track;
        trace.clear();
        EXPECT_EQ(t.acceptAsync(m, dca, csp, track), handled) << m->msgtypestr() << " " << seq;
        EXPECT_NE(trace.find("QMV acking " + m->msgtypestr() + " for f3-1"), std::string::npos);
        delete m;
    }
    TKR_Glob::setQMV(false);
    // The acknowledgements went out; nobody sends them here.
    MSG* ack = nullptr;
    timeval none = {0, 0};
    int acks = 0;
    while (MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady() && MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(ack, &none) == 0) {
        acks += ack->hw.msgtype == DCA_ASYNCACK;
        delete ack;
    }
    EXPECT_EQ(acks, 4);
}

// A switch power-on on the master while the routes of the previous
// topology are downloaded waits: dropped before it is acknowledged or
// filtered, so that its repeat is handled later.
TEST_F(ChecksTest, PowerOnDuringRouteDownloadIsDroppedUnacknowledged)
{
    AsyncTracker dca(t.DcaAsyncs), csp(t.CspAsyncs);
    TKR_Glob::setQMV(true);
    TKR_Glob::handleNewTopology = false;
    MSG* m = NewMSG(AD_POWERONSEQUENCECOMPLETE);
    m->hw.loc = board();
    uint16_t seq = 7;
    std::memcpy(dynamic_cast<DCA_ASYNC_MSG*>(m)->attn.seqno, &seq, 2);
    EXPECT_EQ(t.dispatch(m, dca, csp), 0);
    EXPECT_NE(trace.find("Route download in progress for prior topology, postpone handling switch power-on\n"),
              std::string::npos);
    EXPECT_EQ(trace.find("QMV acking"), std::string::npos);
    EXPECT_FALSE(MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady());
    EXPECT_EQ(dca.locateEntry(board()), dca.currentAsyncs.size());
    TKR_Glob::handleNewTopology = true;
    TKR_Glob::setQMV(false);
    delete m;
}

// The power-on record names the board (frame and cage), whichever chip the
// event came from.
TEST_F(ChecksTest, PowerOnRecordNamesTheBoard)
{
    AsyncTracker dca(t.DcaAsyncs), csp(t.CspAsyncs);
    std::vector<std::string> recs;
    for (unsigned chip : {0u, 5u}) {
        MSG* m = NewMSG(AD_POWERONSEQUENCECOMPLETE);
        m->hw.loc = board();
        m->hw.loc.chip = chip;
        uint16_t seq = uint16_t(20 + chip);
        std::memcpy(dynamic_cast<DCA_ASYNC_MSG*>(m)->attn.seqno, &seq, 2);
        t.dispatch(m, dca, csp);
        delete m;
    }
    for (const auto& l : notary())
        if (l.find("Switch Powered On") != std::string::npos) recs.push_back(l);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], recs[1]);
    MSG* m = nullptr;
    timeval none = {0, 0};
    while (MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady() && MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &none) == 0) delete m;
}

// A CEC whose routes are in goes to CSP_INIT, and the Init log says so.
TEST_F(ChecksTest, RouteDownloadCheckTracesTheStateChange)
{
    CSPInit c(0, 0, 1, 9, 1);
    c.state = CSP_INIT_IN_PROGRESS;
    c.MP_RegsLIDvalid = true;
    c.checkedForRouteDownload = true;
    t.CSPInitList.push_back(c);
    t.checkForRouteDownload();
    EXPECT_EQ(t.CSPInitList.front().state, CSP_INIT);
    EXPECT_NE(trace.find("TKR_Init::checkForRouteDownload: CSPInit state change CSP_INIT_IN_PROGRESS -> CSP_INIT\n"),
              std::string::npos)
        << trace;
}

// Boards whose location ids must be rewritten get a location-id event each
// and end their initialisation with event 4032.
TEST_F(ChecksTest, LocationIdUpdateEndsTheSwitchInitialisation)
{
    // A board whose bring-up failed has not ended its initialisation: no
    // location-id writes, no event 4032; it stays pending.
    for (bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "failed board" : "board brought up");
        SwitchStates::clearForTest();
        t.SwEventList.clear();
        trace.clear();
        SS.addSwitch(board());
        SS.setUpdatelocids(board(), true);
        if (failed) {
            loc_id_t chip = board();
            for (unsigned c = 0; c < 8; ++c) {
                chip.chip = c;
                db.setStatuses(chip, INITIALIZATION_FAILED);
            }
        }
        const size_t before = notary().size();
        t.updateSwitchLocids();
        ASSERT_EQ(t.SwEventList.size(), failed ? 0u : 1u);
        if (!failed) {
            EXPECT_EQ(t.SwEventList.front().eventType, 7u);
        }
        int ended = 0;
        const std::vector<std::string> n = notary();
        for (size_t i = before; i < n.size(); ++i) ended += n[i] == "QjSystemEventLog 4032 SwtInitEnd 3 1";
        EXPECT_EQ(ended, failed ? 0 : 1);
        EXPECT_EQ(trace.find("SYSEVENT: Initialization ended for switch in frame 3, cage 1 and Begin Log system event "
                             "for SWT_INIT_END\n") != std::string::npos,
                  !failed);
        EXPECT_EQ(trace.find("initialization failed for switch in f3-1, location ids not written\n") !=
                      std::string::npos,
                  failed);
        std::vector<loc_id_t> pending;
        SS.getListUpdateLocids(pending);
        EXPECT_EQ(pending.size(), 1u);
        MSG* m = nullptr;
        timeval none = {0, 0};
        while (MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady() && MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &none) == 0) delete m;
    }
    SwitchStates::clearForTest();
}

}  // namespace
