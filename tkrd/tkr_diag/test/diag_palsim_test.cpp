// The link tests end to end: the DIAGS dispatcher on its own thread, its
// requests through the daemon's transport to the hardware-server simulator
// and its switch-chip and CEC models, the waits shortened.

#include <gtest/gtest.h>

#include <thread>

#include "../../tkr_comm/test/SimRig.h"
#include "DeviceDB.h"
#include "Diags.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "TKR_Diag.h"
#include "TestLoc.h"
#include "Tkr_MSG.h"

namespace {

// Runs during static initialization, before gtest starts a test; SetUp stops a test at once when
// the result is false.
const bool privateRoot = xferrig::runUnderPrivateRoot();

std::string fabricText(const std::string& name)
{
    return lumotest::readFile(std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name);
}

// The network is set by hand after testLoc; frame 1 is also what the simulator commands below
// spell as frame=1.
loc_id_t chip(unsigned cage, unsigned c)
{
    loc_id_t l = lumotest::testLoc(1, cage, c, NSB);
    l.network = 1;
    return l;
}

loc_id_t adapter(unsigned c)
{
    loc_id_t l = lumotest::testLoc(101, 1, c, SMA);
    l.network = 1;
    return l;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Both ends of two links are prepared here: port 2 of chip 0 in cage 1 to port 2 of chip 0 in cage
// 3, and port 0 of chip 4 in cage 1 to port 0 of adapter 0.
class DiagPalsim : public xferrig::SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        ASSERT_TRUE(privateRoot);
        DeviceDB::clearAll();
        ASSERT_NO_FATAL_FAILURE(startSim(fabricText("nsb2.fab")));
        for (const auto& b : sim->fabric().bpas) bpaUp(b.vport, b.frame);
        // 101 and 1 are the frame and cage that adapter() builds its location from.
        cspUp(0x201, 101, 1);
        startInput();
        startTransmit();
        for (unsigned cage : {1u, 3u}) {
            db.createDeviceAndLinkEntries(1, cage);
            db.setStatuses(1, cage, INITIALIZED);
        }
        db.createSMAEntries(adapter(0));
        db.setStatuses(adapter(0), INITIALIZED);
        db.linkNeighbors(chip(1, 0), 2, chip(3, 0), 2);
        db.linkNeighbors(chip(1, 4), 0, adapter(0), 0);
        DeviceDB::db_ready = true;
        // The boards as their bring-up leaves them: links enabled, errors
        // reported.
        for (const char* c : {"cage=1 chip=0", "cage=3 chip=0", "cage=1 chip=4"}) {
            // 0xFF00 holds the enables of ports 0 to 7, one bit each, from 0x8000 for port 0 down
            // to 0x0100 for port 7.
            ASSERT_EQ(cmd(std::string("reg set frame=1 ") + c + " addr=0x1F value=0xFF00"), "ok");
            for (unsigned a = 0x23; a <= 0x29; ++a)
                ASSERT_EQ(cmd(std::string("reg set frame=1 ") + c + " addr=" + std::to_string(a) + " value=0xFFFFFFFF"), "ok");
        }
        // Replaced before the dispatcher thread starts, so that no test of this fixture sits
        // through a real wait.
        setDiagSleep([](unsigned) {});
        dispatcher = std::thread([] {
            TKR_Diag d;
            d.main();
        });
    }

    // The dispatcher is joined first, because it may still use the sleep hook, the database and
    // the simulator that the later steps take away. wrapRec is global, so a wrap left open by one
    // test would otherwise reach the next.
    void TearDown() override
    {
        MSG* x = new Tkr_MSG();
        x->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(x);
        dispatcher.join();
        setDiagSleep(nullptr);
        DeviceDB::db_ready = false;
        wrapRec = WrapRecord();
        stopSim();
    }

    // Sends each kind of test as a WrapTest_MSG, with msgtype choosing the test, and waits up to
    // 60 seconds for the answer on EXT_MSGQ. -1000 means that no answer came and is none of the
    // result codes expected here. The answer is deleted here once its return code is read.
    int run(uint8_t type, const loc_id_t& loc, unsigned port)
    {
        WrapTest_MSG* m = new WrapTest_MSG();
        m->hw.msgtype = type;
        m->clientfd = 9;
        m->location_id = loc;
        m->port = port;
        MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(m);
        MSG* r = nullptr;
        timeval t{60, 0};
        if (MSGtbl::msgtbl[EXT_MSGQ].GetMsg(r, &t) != 0 || r == nullptr) return -1000;
        const int rc = r->returncode;
        delete r;
        return rc;
    }

    std::string cmd(const std::string& c) { return sim->command(c); }
    // The hex value starts after the three characters "ok "; any other answer gives all ones.
    uint32_t reg(unsigned cage, unsigned c, unsigned addr)
    {
        std::string r = cmd("query reg frame=1 cage=" + std::to_string(cage) + " chip=" + std::to_string(c) +
                            " addr=" + std::to_string(addr));
        return r.rfind("ok ", 0) == 0 ? uint32_t(std::stoul(r.substr(3), nullptr, 16)) : 0xFFFFFFFF;
    }
    // Keyed by address, so comparing two snapshots covers the whole set at once and a mismatch
    // shows which register differs.
    std::map<unsigned, uint32_t> touched(unsigned cage, unsigned c)
    {
        std::map<unsigned, uint32_t> m;
        for (unsigned a : {0x1Fu, 0x20u, 0x30u, 0x44u, 0x92u, 0x11Eu, 0x23u, 0x24u, 0x29u}) m[a] = reg(cage, c, a);
        return m;
    }
    std::string notary() { return lumotest::readFile(lumo::path("/var/lumo/log/notary.log")); }

    DeviceDB db;
    std::thread dispatcher;
};

}  // namespace

TEST_F(DiagPalsim, LinkVerifyOnAGoodLinkAndItsFaults)
{
    const auto a0 = touched(1, 0), b0 = touched(3, 0);
    EXPECT_EQ(run(EXT_LINK_TEST, chip(1, 0), 2), 0);
    EXPECT_EQ(touched(1, 0), a0);
    EXPECT_EQ(touched(3, 0), b0);
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4111 LinkVerStart 1 0 1 1 0 2\n"));
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4112 LinkVerifEnd 1 0 1 1 0 2 0\n"));

    // The far chip's self-test value is spoilt, which gives 22; it is put back two lines on so
    // that the following 21 can come from the riser alone.
    ASSERT_EQ(cmd("reg set frame=1 cage=3 chip=0 addr=0x36 value=0x12345678"), "ok");
    EXPECT_EQ(run(EXT_LINK_TEST, chip(1, 0), 2), 22);
    ASSERT_EQ(cmd("reg set frame=1 cage=3 chip=0 addr=0x36 value=0xD1C4F2EF"), "ok");
    // Chip 0 ports 2-3 leave through riser slot 9.
    ASSERT_EQ(cmd("riser frame=1 cage=1 slot=9 id=0x03").substr(0, 2), "ok");
    EXPECT_EQ(run(EXT_LINK_TEST, chip(1, 0), 2), 21);
    EXPECT_TRUE(has(notary(), "QjMicrocodeLog 61698"));
    EXPECT_EQ(db.getStatus(chip(1, 0), 2), INITIALIZED);
    EXPECT_EQ(db.getStatus(chip(3, 0), 2), INITIALIZED);
}

TEST_F(DiagPalsim, LineContinuityBetweenChipsAndToAnAdapter)
{
    const auto a0 = touched(1, 0), b0 = touched(3, 0);
    EXPECT_EQ(run(EXT_LINE_TEST, chip(1, 0), 2), 0);
    // The path reads frame/cage/chip/port, so the errors rise at the far end in cage 3 while the
    // test is started from cage 1.
    ASSERT_EQ(cmd("diag noisy 1/3/0/2 on"), "ok");
    EXPECT_EQ(run(EXT_LINE_TEST, chip(1, 0), 2), 23);
    EXPECT_TRUE(has(notary(), "text=\"Line Contin.\""));
    EXPECT_EQ(touched(1, 0), a0);
    EXPECT_EQ(touched(3, 0), b0);
    // The sending chip's exact test writes, as the simulator holds them.
    EXPECT_TRUE(has(cmd("query chip frame=1 cage=1 chip=0"), "0x129=0xccbd276a"));
    // Neither 0x129 nor 0x121 is among the registers of touched(), so both can still show the
    // test's values after a run that put the others back.
    EXPECT_TRUE(has(cmd("query chip frame=1 cage=1 chip=0"), "0x121=0x13006c4b"));

    EXPECT_EQ(run(EXT_LINE_TEST, chip(1, 4), 0), 0);
    // One successful run to the adapter sends the service processor exactly one verify.
    EXPECT_EQ(std::stol(cmd("query count csp:6/7/53").substr(3)), 1);
    // The service processor fails the verify: the reply's return code says so.
    ASSERT_EQ(cmd("fault csp:6/7/53 status status=1 count=1").substr(0, 2), "ok");
    EXPECT_EQ(run(EXT_LINE_TEST, chip(1, 4), 0), 23);
    EXPECT_TRUE(has(notary(), "QjSystemEventLog 4114 LineContEnd 1 0 1 1 4 0 23\n")) << notary();
    EXPECT_TRUE(has(notary(), "QjMicrocodeLog 61955 comp=0x02 flags=0x100 ref=0x0000000010104040")) << notary();
    EXPECT_EQ(db.getStatus(adapter(0), 0), INITIALIZED);
    EXPECT_EQ(db.getStatus(chip(1, 4), 0), INITIALIZED);
}

TEST_F(DiagPalsim, WrapTestingRestoresBroadcastAndStatuses)
{
    const auto a0 = touched(1, 0), b0 = touched(3, 0);
    EXPECT_EQ(run(EXT_START_WRAP, chip(1, 0), 2), 0);
    EXPECT_EQ(reg(1, 0, 0x92), 0x80000000u);
    EXPECT_EQ(reg(3, 0, 0x92), 0x80000000u);
    EXPECT_EQ(reg(1, 0, 0x44) & 0x03FF0000u, 0u);
    // The port stays in DIAGNOSTIC between requests, from the start of wrap testing until a cancel
    // succeeds.
    EXPECT_EQ(db.getStatus(chip(1, 0), 2), DIAGNOSTIC);
    EXPECT_EQ(run(EXT_TOOL_TEST, chip(1, 0), 2), 25);   // no plug yet
    ASSERT_EQ(cmd("diag wrap 1/1/0/2 in"), "ok");
    EXPECT_EQ(run(EXT_TOOL_TEST, chip(1, 0), 2), 0);
    ASSERT_EQ(cmd("diag selftest 1/1/0/2 fail"), "ok");
    EXPECT_EQ(run(EXT_RISER_TEST, chip(1, 0), 2), 25);
    // Cancelling with the plug still in is refused with 28 and leaves the port in DIAGNOSTIC; once
    // the plug is out the same request gives 0 and both chips match their first snapshots.
    EXPECT_EQ(run(EXT_CANCEL_WRAP, chip(1, 0), 2), 28);
    EXPECT_EQ(db.getStatus(chip(1, 0), 2), DIAGNOSTIC);
    ASSERT_EQ(cmd("diag wrap 1/1/0/2 out"), "ok");
    EXPECT_EQ(run(EXT_CANCEL_WRAP, chip(1, 0), 2), 0);
    EXPECT_EQ(touched(1, 0), a0);
    EXPECT_EQ(touched(3, 0), b0);
    EXPECT_EQ(db.getStatus(chip(1, 0), 2), INITIALIZED);
    EXPECT_EQ(db.getStatus(chip(3, 0), 2), INITIALIZED);

    EXPECT_EQ(run(EXT_ADAPTER_TEST, adapter(0), 0), 0);
    ASSERT_EQ(cmd("diag verify cec1:0 rc=1"), "ok");
    EXPECT_EQ(run(EXT_ADAPTER_TEST, adapter(0), 0), 25);
}
