// Line continuity between two switch chips and between a chip and an
// adapter, against the register model.

#include "DiagRig.h"

using namespace diagrig;

namespace {

class DiagLine : public Rig {
protected:
    const loc_id_t a = chipLoc(1), b = chipLoc(3, 2);

    std::map<uint32_t, uint32_t> before[2];
    void SetUp() override
    {
        Rig::SetUp();
        remember();
    }
    void remember()
    {
        before[0] = touched(a);
        before[1] = touched(b);
    }
    // Every status of both chips and the registers a run touches are as
    // they were before it.
    void expectRestored()
    {
        int i = 0;
        for (const loc_id_t& l : {a, b}) {
            SCOPED_TRACE(int(l.uid));
            EXPECT_EQ(db.getStatus(l), INITIALIZED);
            for (unsigned p = 0; p < 8; ++p) EXPECT_EQ(db.getStatus(l, p), INITIALIZED) << "port " << p;
            EXPECT_EQ(touched(l), before[i++]);
        }
    }
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::vector<zrk_register_t> testWrites(const std::vector<Req>& w, size_t n)
{
    for (const Req& r : w)
        if (r.regs.size() == n && r.regs[0].addr != 0x30 && r.regs[0].addr != 0x40) return r.regs;
    return {};
}

}  // namespace

TEST_F(DiagLine, TwoChipsPassWithTheExactEnableAndDisableWrites)
{
    clearRequests();
    EXPECT_EQ(run(EXT_LINE_TEST, a, 2), 0);
    EXPECT_EQ(slept.load(), 5u);
    const auto s = testWrites(writesTo(a), 18);
    ASSERT_EQ(s.size(), 18u);
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(s[i].addr, 0x23u + i);
        EXPECT_EQ(s[i].value, 0xDFDFDFDFu);
    }
    EXPECT_EQ(s[7].addr, 0x11Eu);
    EXPECT_EQ(s[7].value, 0x20800000u);
    EXPECT_EQ(s[8].addr, 0x121u);
    EXPECT_EQ(s[8].value, 0x13006C4Bu);
    EXPECT_EQ(s[9].addr, 0x129u);
    EXPECT_EQ(s[9].value, 0x02000000u);
    EXPECT_EQ(s[10].value, 0xFFu);
    EXPECT_EQ(s[11].value, 0xAB116733u);
    EXPECT_EQ(s[16].value, 0xCCBD276Au);
    EXPECT_EQ(s[17].addr, 0x11Eu);
    EXPECT_EQ(s[17].value, 0x20C00000u);
    const auto r = testWrites(writesTo(b), 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0].value, 0xBFBFBFBFu);
    EXPECT_EQ(r[7].addr, 0x11Eu);
    EXPECT_EQ(r[7].value, 0x40800000u);
    // The disabling writes: each chip with its own port.
    const auto d1 = testWrites(writesTo(a), 10), d2 = testWrites(writesTo(b), 10);
    ASSERT_EQ(d1.size(), 10u);
    ASSERT_EQ(d2.size(), 10u);
    EXPECT_EQ(d1[0].value, 0x20000000u);
    EXPECT_EQ(d1[1].addr, 0x42u);
    EXPECT_EQ(d1[1].value, 0x20u);
    EXPECT_EQ(d2[1].value, 0x40u);
    EXPECT_EQ(d1[2].value, 0u);
    EXPECT_EQ(d1[9].value, 0xFFFFFFFFu);
    expectRestored();
    const std::string n = notary();
    EXPECT_TRUE(has(n, "QjSystemEventLog 4113 LineConStart 1 0 1 1 1 2\n")) << n;
    EXPECT_TRUE(has(n, "QjSystemEventLog 4114 LineContEnd 1 0 1 1 1 2 0\n")) << n;
}

TEST_F(DiagLine, RisingErrorCountsFailTheLinkAndStillStopTheTest)
{
    noisy = true;
    EXPECT_EQ(run(EXT_LINE_TEST, a, 2), 23);
    const std::string n = notary();
    EXPECT_TRUE(has(n, "QjMicrocodeLog 61955 comp=0x02 flags=0x100")) << n;
    EXPECT_TRUE(has(n, "text=\"Line Contin.\"")) << n;
    EXPECT_TRUE(has(traces(), "failed."));
    expectRestored();
}

TEST_F(DiagLine, ErrorsAlreadyCapturedAreReportedButDoNotFail)
{
    setReg(a, 0x03, 0x80000000);
    setReg(b, 0x04, 0x00000100);
    EXPECT_EQ(run(EXT_LINE_TEST, a, 2), 0);
    EXPECT_TRUE(has(notary(), "text=\"Errors Set  \""));
    EXPECT_TRUE(has(traces(), "Error: LCRC Error on chip 1 !"));
}

TEST_F(DiagLine, ChecksBeforeTheRunGiveTheirCodes)
{
    struct Case {
        const char* name;
        std::function<void()> set;
        int result;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"no riser", [&] { riser[5 - 1] = 0x03; }, 21, "Reseat Riser"},
        {"link sync", [&] { setReg(a, 0x05, 0x2000); }, 24, "Line Contin\""},
        {"link disabled", [&] { setReg(a, 0x1F, 0); setReg(a, 0x24, 0); }, 27, "Line Contin\""},
        {"far BIST", [&] { setReg(b, 0x36, 0); }, 23, "Self Test   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(root.at("/var/lumo/log/notary.log").c_str());
        for (auto& x : riser) x = 0x81;
        for (const loc_id_t& l : {a, b})
            for (uint32_t r : {0x36u, 0x05u, 0x1Fu, 0x24u}) setReg(l, r, reg(9, 9, r));
        c.set();
        remember();
        EXPECT_EQ(run(EXT_LINE_TEST, a, 2), c.result);
        EXPECT_TRUE(has(notary(), c.label)) << notary();
        expectRestored();
    }
}

TEST_F(DiagLine, ChipToAdapterUsesTheAdaptersLinkDataVerify)
{
    const loc_id_t c = chipLoc(5);
    clearRequests();
    EXPECT_EQ(run(EXT_LINE_TEST, c, 0), 0);
    std::vector<uint8_t> v;
    for (const Req& r : requests())
        if (r.type == CSP_VERIFYLINKDATA) v = r.payload;
    ASSERT_EQ(v.size(), 64u);
    EXPECT_EQ(wire::get32be(&v[16]), 2u);
    EXPECT_EQ(wire::get32be(&v[20]), 3u);
    EXPECT_EQ(wire::get32be(&v[24]), 10u);
    const uint8_t route[8] = {0, 0xF0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(std::equal(route, route + 8, v.begin() + 32));
    EXPECT_EQ(db.getStatus(adapterLoc()), INITIALIZED);
    EXPECT_EQ(db.getStatus(adapterLoc(), 1), INITIALIZED);
}

// The verify's verdict is the reply's return code alone: a failing one
// answers 23 with the serviceable event (end 1's FRU, the adapter's
// register block) and the end event carrying 23.
TEST_F(DiagLine, ChipToAdapterVerdictIsTheVerifyRepliesReturnCode)
{
    const loc_id_t c = chipLoc(5);
    struct Case {
        const char* name;
        int verifyRc;       // the reply's returncode
        uint32_t bytes;     // the adapter's return code in bytes 84-87
        bool expire;        // the verify request expires (returncode 2)
        int result;
    };
    const Case cases[] = {
        {"good", 0, 0, false, 0},
        {"service processor failed the verify", MSG_REMOTE_ERR_CSP, 0, false, 23},
        {"failed, with the adapter's code as well", MSG_REMOTE_ERR_CSP, 1, false, 23},
        {"verify expired", 0, 0, true, 23},
        {"only bytes 84-87 set", 0, 1, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::remove(root.at("/var/lumo/log/notary.log").c_str());
        verifyRc = k.verifyRc;
        adapterRc = k.bytes;
        clearRequests();
        expireAt = k.expire ? 5 : 0;   // diag state, riser, FECR, BIST, then the verify
        EXPECT_EQ(run(EXT_LINE_TEST, c, 0), k.result);
        const std::string n = notary();
        EXPECT_TRUE(has(n, "QjSystemEventLog 4114 LineContEnd 1 0 1 1 5 0 " + std::to_string(k.result) + "\n")) << n;
        // FRU of end 1: chip 5, port 0, riser, switch cage 1, frame 1.
        EXPECT_EQ(has(n, "QjMicrocodeLog 61955 comp=0x02 flags=0x100 ref=0x0000000010104050"), k.result != 0) << n;
        EXPECT_EQ(has(n, "text=\"Line Contin.\""), k.result != 0) << n;
        EXPECT_EQ(db.getStatus(adapterLoc(), 1), INITIALIZED);
        EXPECT_EQ(db.getStatus(c, 0), INITIALIZED);
    }
    expireAt = 0;
    verifyRc = 0;
    adapterRc = 0;
}

// The daemon stops (TK_TKREXIT) while the test waits for any of its
// replies, the one in flight lost: what the test changed on the chips
// (diagnostic state, error enables, line continuity or self test control,
// link enables) and the statuses are given back on the way out. Line
// continuity, and the other tests that change the chips the same way.
TEST_F(DiagLine, ExitAtAnyStepGivesBackWhatTheTestChanged)
{
    struct Case {
        const char* name;
        uint8_t type;
        bool plugged;   // a wrap plug on the port
    };
    const Case cases[] = {
        {"line continuity", EXT_LINE_TEST, false},
        {"link verify", EXT_LINK_TEST, false},
        {"wrap self test", EXT_TOOL_TEST, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        plug(a, 2, k.plugged);
        remember();
        clearRequests();
        ASSERT_EQ(run(k.type, a, 2), 0);
        const int n = int(requests().size());
        for (int at = 1; at <= n; ++at) {
            SCOPED_TRACE(at);
            clearRequests();
            dropAt = at;
            request(k.type, a, 2);
            ASSERT_TRUE(lumotest::waitFor([&] { return int(requests().size()) >= at; }, std::chrono::seconds(20)));
            sendExit();
            ASSERT_TRUE(lumotest::waitFor([&] { return ended.load(); }, std::chrono::seconds(20)));
            EXPECT_TRUE(lumotest::waitFor(
                [&] { return !pending() && touched(a) == before[0] && touched(b) == before[1]; },
                std::chrono::seconds(20)))
                << "0x11E " << std::hex << reg(a, 0x11E) << " " << reg(b, 0x11E) << ", 0x30 " << reg(a, 0x30) << " "
                << reg(b, 0x30) << ", 0x23 " << reg(a, 0x23) << " " << reg(b, 0x23) << ", 0x1F " << reg(a, 0x1F);
            expectRestored();
            dropAt = 0;
            restartDispatcher();
        }
    }
}

// Whichever request fails, the test fails, and the statuses and registers
// the test touched are as they were before it.
TEST_F(DiagLine, EveryFailurePointLeavesTheLinkAsFound)
{
    clearRequests();
    ASSERT_EQ(run(EXT_LINE_TEST, a, 2), 0);
    const int n = int(requests().size());
    ASSERT_GT(n, 30);
    int failed = 0;
    for (int at = 1; at <= n; ++at) {
        SCOPED_TRACE(at);
        clearRequests();
        expireAt = at;
        const int rc = run(EXT_LINE_TEST, a, 2);
        // A failed diagnostic-state write, test write or snapshot fails the
        // test; the link resets and the error-capture check only get traced.
        const auto reqs = requests();
        ASSERT_GE(int(reqs.size()), at);
        const Req& f = reqs[size_t(at - 1)];
        const bool judged = (f.type == DCA_SWJTAGWRITE && (f.regs[0].addr == 0x30 || f.regs[0].addr == 0x23 ||
                                                          f.regs[0].addr == 0x11E)) ||
                            (f.type == DCA_SWJTAGREAD && f.regs.size() >= 4) || f.type == DCA_RISERINVENTORY;
        if (judged) {
            EXPECT_NE(rc, 0);
        }
        if (rc != 0) ++failed;
        expectRestored();
    }
    expireAt = 0;
    EXPECT_GT(failed, 10);
}
