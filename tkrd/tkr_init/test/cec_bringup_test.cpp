#include <gtest/gtest.h>

#include "CSP_MSGs.h"
#include "CecRig.h"
#include "CecStates.h"
#include "CspInit.h"
#include "CspMssList.h"
#include "InitGlobals.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TestLoc.h"

namespace {

using cecrig::CAGE;
using cecrig::FRAME;
using cecrig::sma;
using cecrig::takeTypes;
using cecrig::Msgs;
using cecrig::queued;
using cecrig::answer;

uint32_t bitOf(unsigned chip) { return 1u << (31 - MSG::ChipToDev(chip)); }

class CecBringUp : public cecrig::CecTest {
protected:
    // A link record: port 0 cabled to the switch chip and port, port 1 to
    // the partner adapter.
    static SmaLinkInfo record(unsigned chip, const loc_id_t& sw, unsigned swPort, bool port0Timing = true)
    {
        SmaLinkInfo r;
        r.link0status = port0Timing ? 0 : 0xFF000000u;
        r.link1status = 0;
        r.mac0status = uint64_t(sw.word()) | (uint64_t(swPort) << 33);
        loc_id_t partner = sma(chip ^ 1);
        uint32_t pw = partner.word();
        pw = (pw & ~0xFF0u) | ((pw & 0xF0u) << 4);
        r.mac1status = uint64_t(pw) | (1ull << 33);
        r.physid = uint32_t((1u << 12) | (16 + chip)) << 16;
        return r;
    }
    CSPInit cec{0, 0, 1, FRAME, CAGE};
};

TEST_F(CecBringUp, SystemInformationClassifiesTheCec)
{
    struct Case {
        const char* what;
        uint8_t bits;
        bool master;
        CSPInit::cec_state_t own;
        CecStates::cec_state_t shared;
        std::vector<int> requests;
    } cases[] = {
        {"adapters not ready", 0x00, true, CSPInit::INITIAL, CecStates::INITIAL,
         {CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL}},
        {"started CEC", 0xE0, true, CSPInit::IPL_READY, CecStates::IPL_READY,
         {CSP_GETSMALINKINFO, CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL, CSP_ENDDOWNLOAD}},
        {"starting CEC inside its window", 0xA0, true, CSPInit::SMAS_CONFIGD, CecStates::WINDOW_WAIT,
         {CSP_GETSMALINKINFO, CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL, CSP_BEGINDOWNLOAD}},
        {"no table access", 0x80, true, CSPInit::TABLES_LOCKED, CecStates::TABLES_LOCKED,
         {CSP_GETSMALINKINFO, CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL}},
        // A backup's close is refused by the builder and comes back to INIT.
        {"inside the window on a backup", 0xA0, false, CSPInit::TABLES_LOCKED, CecStates::TABLES_LOCKED,
         {CSP_GETSMALINKINFO, CSP_OPENREADTABLE, CSP_READTBL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKR_Glob::setQMV(c.master);
        CecStates::clearAll();
        CS.addCec(sma(0));
        CSPInit o(0, 0, 1, FRAME, CAGE);
        o.addACK(GET_SYS, 7);
        GetCspSysInfo_MSG m;
        m.stateInfo = c.bits;
        o.GetCspSysInfoResp(&m);
        EXPECT_EQ(o.cec_state, c.own);
        CecStates::cec_state_t s;
        CS.getCecState(sma(0), s);
        EXPECT_EQ(s, c.shared);
        EXPECT_FALSE(o.findACK(GET_SYS, 7));
        EXPECT_EQ(takeTypes(OUTPUT_MSGQ), c.requests);
        EXPECT_EQ(o.rediscover, c.own == CSPInit::TABLES_LOCKED);
        // A second reply changes nothing.
        o.GetCspSysInfoResp(&m);
        EXPECT_TRUE(takeTypes(OUTPUT_MSGQ).empty());
        if (c.bits == 0xE0) {
            EXPECT_EQ(takeTypes(RECOV_MSGQ), std::vector<int>{TK_CHKCSPERR});
        }
        drain();
    }
}

// Link information: entries created, reused and deleted; bad and skipped
// adapters; partner and switch links; a window on a started CEC.
TEST_F(CecBringUp, LinkInformation)
{
    ASSERT_EQ(devDB.createDeviceAndLinkEntries(1, 1), 0);
    loc_id_t sw = lumotest::testLoc(1, 1, 4, NSB);
    devDB.setStatus(sw, 0, INITIALIZED);
    devDB.setStatus(sw, 1, KNOWN_DISABLED);
    // Chip 6 was known and is gone.
    loc_id_t gone = sma(6);
    ASSERT_EQ(devDB.createSMAEntries(gone), 0);
    ASSERT_EQ(devDB.linkNeighbors(gone, 0, sw, 2), 0);

    GetSmaLinkInfo_MSG m;
    m.hw.loc = sma(0);
    m.SMApresent = bitOf(0) | bitOf(1) | bitOf(2) | bitOf(3) | bitOf(4);
    m.SMAfunctional = bitOf(0) | bitOf(1) | bitOf(3) | bitOf(4);
    m.smainfo.push_back(record(0, sw, 0));
    m.smainfo.push_back(record(1, sw, 1));
    SmaLinkInfo bad = record(3, sw, 3);
    bad.mac0a = uint64_t(lumotest::testLoc(9, 9, 3, NSB).word()) << 20;  // names another location
    m.smainfo.push_back(bad);
    // Chip 4's switch end is not in the database: its link cannot be made.
    m.smainfo.push_back(record(4, lumotest::testLoc(7, 7, 4, NSB), 0));

    cec.cec_state = CSPInit::IPL_READY;
    CS.changeCecState(sma(0), CecStates::IPL_READY);
    cec.addACK(GET_LINK, 6);
    EXPECT_EQ(cec.GetSMALinkInfoResp(&m), 7);
    EXPECT_FALSE(cec.findACK(GET_LINK, 6));
    EXPECT_EQ(cec.sma_present_mask, 0x8000 | 0x4000 | 0x1000 | 0x0800);
    EXPECT_TRUE(cec.functional[0]);
    EXPECT_FALSE(cec.functional[3]);  // location register of another adapter
    EXPECT_EQ(cec.physid[1], 17);
    EXPECT_EQ(cec.network[1], 1);
    EXPECT_EQ(cec.primary_osc, 1u);  // chip 0 first timed: preferred oscillator 1
    EXPECT_TRUE(cec.SmaRemoved[6]);
    EXPECT_NE(devDB.DeviceChipExists(gone), 0);
    // ... and the switch port it was cabled to no longer points at it.
    loc_id_t swSide = sma(6);
    unsigned swPort = 9;
    ASSERT_EQ(devDB.getNeighbor(sw, 2, swSide, swPort), 0);
    EXPECT_EQ(swSide, loc_id_t());
    EXPECT_EQ(swPort, 0u);

    EXPECT_EQ(devDB.getStatus(sma(2)), BAD_SMA);
    EXPECT_EQ(devDB.getStatus(sma(2), 1), BAD_SMA);
    // Switch end INITIALIZED: both link ends initialized, node-port
    // enables; the adapter itself waits for its tables' commit.
    EXPECT_EQ(devDB.getStatus(sma(0)), POWERED_ON);
    EXPECT_EQ(devDB.getStatus(sma(0), 0), INITIALIZED);
    ASSERT_EQ(cec.NodePortUpdates.swList.size(), 1u);
    EXPECT_EQ(cec.NodePortUpdates.swList[0].portMask, 0x80);
    // Switch end not timed: adapter end RCVR_GOOD and a reread.
    EXPECT_EQ(devDB.getStatus(sma(1), 0), RCVR_GOOD);
    ASSERT_EQ(cec.switchUpdates.swList.size(), 1u);
    EXPECT_EQ(cec.switchUpdates.swList[0].portMask, 0x40);
    EXPECT_EQ(cec.pendingRcvrReads, 1u);
    loc_id_t nbr;
    unsigned np = 9;
    ASSERT_EQ(devDB.getNeighbor(sma(1), 0, nbr, np), 0);
    EXPECT_EQ(nbr, sw);
    EXPECT_EQ(np, 1u);
    ASSERT_EQ(devDB.getNeighbor(sma(0), 1, nbr, np), 0);
    EXPECT_EQ(nbr.chip, 1u);
    // A link that could not be recorded is not an initialized adapter.
    EXPECT_NE(devDB.getStatus(sma(4)), INITIALIZED);

    EXPECT_EQ(cec.state, CSP_INIT_IN_PROGRESS);
    EXPECT_TRUE(cec.downloadWindowOpened);
    EXPECT_TRUE(cec.findACK(BEGIN_DLOAD, 8));
    // The window request, then the TOD reads of a CEC that is not in the
    // TOD list yet (SCOM reads, none while those reads are not built).
    std::vector<int> sent = takeTypes(OUTPUT_MSGQ);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], CSP_BEGINDOWNLOAD);
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], CSP_ACCESSSCOMREG) << i;
    EXPECT_FALSE(cec.TODCheckBackupsFlag);
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 1);
}

// An adapter is INITIALIZED once the CEC's tables are committed (the
// hand-over to the route manager), and INITIALIZATION_FAILED when a table
// step fails first; an adapter whose link was not made keeps its status.
TEST_F(CecBringUp, AdaptersAreInitializedOnlyOnceTheirTablesAreCommitted)
{
    ASSERT_EQ(devDB.createDeviceAndLinkEntries(1, 1), 0);
    const loc_id_t sw = lumotest::testLoc(1, 1, 4, NSB);
    devDB.setStatus(sw, 0, INITIALIZED);
    devDB.setStatus(sw, 1, INITIALIZED);
    struct Case {
        const char* name;
        bool fail;  // the adapter init table's open is answered with an error
        status_t after;
    } cases[] = {
        {"tables committed", false, INITIALIZED},
        {"table write failed", true, INITIALIZATION_FAILED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CSPInit c(0, 0, 1, FRAME, CAGE);
        c.cec_state = CSPInit::IPL_READY;
        CS.changeCecState(sma(0), CecStates::IPL_READY);
        GetSmaLinkInfo_MSG m;
        m.hw.loc = sma(0);
        m.SMApresent = m.SMAfunctional = bitOf(0) | bitOf(1) | bitOf(2);
        m.smainfo.push_back(record(0, sw, 0));
        m.smainfo.push_back(record(1, sw, 1));
        m.smainfo.push_back(record(2, lumotest::testLoc(7, 7, 4, NSB), 0));  // switch end unknown
        ASSERT_EQ(c.GetSMALinkInfoResp(&m), 7);
        drain();
        EXPECT_EQ(devDB.getStatus(sma(0)), POWERED_ON);
        EXPECT_EQ(devDB.getStatus(sma(1)), POWERED_ON);
        EXPECT_EQ(devDB.getStatus(sma(2)), INITIALIZATION_FAILED);
        EXPECT_TRUE(c.tablesPending());
        if (k.fail) {
            ASSERT_EQ(c.createRegsLID(), 0);
            Msgs sent = queued(OUTPUT_MSGQ);
            ASSERT_FALSE(sent.empty());
            answer(c, sent[0].get(), 7);
            EXPECT_EQ(c.state, CSP_INIT_ERRORS);
        } else {
            c.SmaNeedRoutes();
        }
        drain();
        EXPECT_EQ(devDB.getStatus(sma(0)), k.after);
        EXPECT_EQ(devDB.getStatus(sma(1)), k.after);
        EXPECT_EQ(devDB.getStatus(sma(2)), INITIALIZATION_FAILED);
        EXPECT_FALSE(c.tablesPending());
        CS.resetWindowUseCount(sma(0));
    }
}

// The IPL seen before the system-information reply (a service processor
// back while its CEC boots): the bring-up goes on as for a started CEC and
// still writes its init table and scratchpad.
TEST_F(CecBringUp, IplDuringStartUpKeepsTheBringUpGoing)
{
    ASSERT_EQ(devDB.createDeviceAndLinkEntries(1, 1), 0);
    const loc_id_t sw = lumotest::testLoc(1, 1, 4, NSB);
    devDB.setStatus(sw, 0, INITIALIZED);
    cec.changeState("test", CSP_INIT_IN_PROGRESS);
    cec.addACK(GET_SYS, 7);
    CS.changeCecState(sma(0), CecStates::IPL_READY);
    cec.IPL_Ready(nullptr);
    EXPECT_EQ(cec.state, CSP_INIT_IN_PROGRESS);
    EXPECT_EQ(cec.cec_state, CSPInit::IPL_READY);
    EXPECT_EQ(takeTypes(OUTPUT_MSGQ),
              (std::vector<int>{CSP_GETSMALINKINFO, CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL}));
    GetCspSysInfo_MSG sys;
    sys.stateInfo = 0xE0;
    cec.GetCspSysInfoResp(&sys);
    EXPECT_TRUE(takeTypes(OUTPUT_MSGQ).empty());
    GetSmaLinkInfo_MSG m;
    m.hw.loc = sma(0);
    m.SMApresent = m.SMAfunctional = bitOf(0);
    m.smainfo.push_back(record(0, sw, 0));
    ASSERT_EQ(cec.GetSMALinkInfoResp(&m), 7);
    EXPECT_EQ(cec.state, CSP_INIT_IN_PROGRESS);
    EXPECT_TRUE(cec.downloadWindowOpened);
    EXPECT_TRUE(cec.tablesPending());
    drain();
    // The init table is still owed (written in this state, not in CSP_INIT).
    EXPECT_FALSE(cec.MP_RegsLIDvalid);
    cec.SmaNeedRoutes();
    EXPECT_EQ(devDB.getStatus(sma(0)), INITIALIZED);
    CS.resetWindowUseCount(sma(0));
}

TEST_F(CecBringUp, NoUsableAdapter)
{
    GetSmaLinkInfo_MSG m;
    m.hw.loc = sma(0);
    m.SMApresent = bitOf(0) | bitOf(5);
    EXPECT_EQ(cec.GetSMALinkInfoResp(&m), 0);
    EXPECT_EQ(cec.state, CSP_NO_SMAS);
    EXPECT_EQ(devDB.getStatus(sma(5)), BAD_SMA);

    // Adapters without a timing switch link give their window back.
    CSPInit other(0, 0, 1, FRAME, CAGE);
    CS.beginWindow(sma(0), &other.windowGen);
    other.downloadWindowOpened = true;
    GetSmaLinkInfo_MSG n;
    n.hw.loc = sma(0);
    n.SMApresent = n.SMAfunctional = bitOf(0);
    n.smainfo.push_back(record(0, lumotest::testLoc(1, 1, 4, NSB), 0, false));
    EXPECT_EQ(other.GetSMALinkInfoResp(&n), 7);
    EXPECT_EQ(other.state, CSP_NO_SWITCHLINKS);
    EXPECT_FALSE(other.downloadWindowOpened);
    EXPECT_EQ(devDB.getStatus(sma(0), 0), PROBABLY_DISABLED);
    EXPECT_EQ(takeTypes(OUTPUT_MSGQ), std::vector<int>{CSP_ENDDOWNLOAD});
}

TEST_F(CecBringUp, DownloadAsyncsAndStates)
{
    CS.changeCecState(sma(0), CecStates::SMAS_CONFIGD);
    cec.BeginDownload(nullptr);  // unknown CEC: configured first
    EXPECT_EQ(cec.cec_state, CSPInit::SMAS_CONFIGD);
    EXPECT_EQ(takeTypes(OUTPUT_MSGQ), (std::vector<int>{CSP_GETSMALINKINFO, CSP_BEGINDOWNLOAD}));
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 1);
    cec.EndDownload(nullptr);
    EXPECT_EQ(cec.cec_state, CSPInit::TABLES_LOCKED);
    EXPECT_EQ(cec.state, CSP_WAIT_FOR_READY);
    cec.IPL_Ready(nullptr);
    EXPECT_EQ(cec.state, CSP_INIT);
    EXPECT_TRUE(cec.SendEnablesGathered);
    EXPECT_STREQ(CS.CecStateStr(sma(0)), "IPL Ready");
    EXPECT_STREQ(CSPInit::StateStr(csp_state_t(0)), "Undefined");
    EXPECT_STREQ(CSPInit::CecStateStr(CSPInit::IPL_DOWNLOAD), "IPL_DOWNLOAD");
    EXPECT_TRUE(cec.AdapterInitTblFlagsChanged());
    EXPECT_FALSE(cec.AdapterInitTblFlagsChanged());

    CSPInit t(0, 0, 1, FRAME, CAGE);
    t.ReadTakeoverData();
    EXPECT_EQ(t.TakeOverDataOutstanding, 3u);
    EXPECT_TRUE(t.TakeOverCheck);
    EXPECT_EQ(takeTypes(OUTPUT_MSGQ),
              (std::vector<int>{CSP_BEGINDOWNLOAD, CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL}));
}

}  // namespace
