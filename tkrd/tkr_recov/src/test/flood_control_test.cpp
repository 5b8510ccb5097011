// Flood control of the error store: counting per frame and cage, the
// disable of a whole switch board, and putting back what it changed.

#include <gtest/gtest.h>

#include "FloodWorkArea.h"
#include "RecovRig.h"
#include "SwitchError.h"

namespace {

using recovrig::attention;
using recovrig::chipLoc;

class FloodControl : public recovrig::Rig {
protected:
    void SetUp() override
    {
        Rig::SetUp();
        RecovSettings::floodErrors = 4;
    }
    // A Missing RSEQ Error (IGNORE, hot at once) on the chip and port, or
    // another link row.
    int file(WorkArea& wa, unsigned chip, unsigned port, uint16_t seq, unsigned cage = 1, unsigned row = 17)
    {
        SwChipAttn_MSG* m = attention(chip, {{6 + row, uint8_t(0x80 >> port)}}, seq, cage);
        SwitchError e;
        int rc = e.createSwitchError(m, timeval{clockSec, 0});
        if (rc >= 0) rc = wa.addError(e);
        delete m;
        return rc;
    }
    // Distinct enable values per chip, so a restore shows which went where.
    void presetEnables(unsigned cage)
    {
        for (unsigned c = 0; c < 8; ++c)
            for (uint32_t a = 0x23; a <= 0x29; ++a) setReg(cage, c, a, 0xF0F0F000u | (c << 4) | (a - 0x20));
    }
    void expectBoardDisabled(unsigned cage)
    {
        for (unsigned c = 0; c < 8; ++c) {
            SCOPED_TRACE(c);
            const uint32_t base = 0xF0F0F000u | (c << 4);
            EXPECT_EQ(reg(cage, c, 0x23), (base | 3) & ~0x00FF00FFu);
            EXPECT_EQ(reg(cage, c, 0x24), base | 4);
            EXPECT_EQ(reg(cage, c, 0x25), (base | 5) & ~0x00FF0000u);
            EXPECT_EQ(reg(cage, c, 0x27), (base | 7) & ~0x0000FF00u);
            EXPECT_EQ(reg(cage, c, 0x29), base | 9);
        }
    }
    void expectBoardRestored(unsigned cage)
    {
        for (unsigned c = 0; c < 8; ++c)
            for (uint32_t a = 0x23; a <= 0x29; ++a)
                EXPECT_EQ(reg(cage, c, a), 0xF0F0F000u | (c << 4) | (a - 0x20)) << c << " " << a;
    }
};

TEST_F(FloodControl, FloodDisablesTheBoardAndTheDisableTimeRestoresIt)
{
    RecovSettings::floodErrors = 3;
    WorkArea wa;
    ASSERT_GE(file(wa, 0, 0, 1), 0);   // list A, not where the flood triggers
    devDB.setStatus(chipLoc(5), 2, RCVR_GOOD);
    presetEnables(1);
    // Reserve Type Errors stay below their hot threshold: only the board
    // disable touches the enables.
    for (uint16_t s = 2; s <= 3; ++s) ASSERT_GE(file(wa, 1, 2, s, 1, 7), 0);
    ASSERT_TRUE(wa.areLinksDisabled());
    expectBoardDisabled(1);
    // The flooding error's port on every chip, and the far end of chip 1 port 2.
    for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(devDB.getStatus(chipLoc(c), 2), ERROR_THRESHOLD_REACHED);
    EXPECT_EQ(devDB.getStatus(chipLoc(1, 2), 1), ERROR_THRESHOLD_REACHED);
    // The saved state sits in the flooding location's list, not the first.
    ASSERT_EQ(wa.locList.size(), 2u);
    EXPECT_FALSE(wa.locList[0].holdsSavedState());
    EXPECT_EQ(wa.locList[1].enableSwRegs.size(), 56u);
    EXPECT_EQ(wa.locList[1].portStatus.size(), 128u);

    EXPECT_EQ(wa.reenableLink(), 0);   // before the disable time
    expectBoardDisabled(1);
    clockSec += 60;
    EXPECT_EQ(wa.reenableLink(), 1);
    EXPECT_FALSE(wa.areLinksDisabled());
    expectBoardRestored(1);
    EXPECT_EQ(devDB.getStatus(chipLoc(5), 2), RCVR_GOOD);
    EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), INITIALIZED);
    EXPECT_EQ(devDB.getStatus(chipLoc(1, 2), 1), INITIALIZED);
}

TEST_F(FloodControl, CountingWindowAndOneThresholdRule)
{
    struct Case {
        const char* what;
        unsigned errors;      // attentions at distinct new locations
        long gapSeconds;      // before the last one
        bool disabled;
    } cases[] = {
        {"below the threshold", 3, 0, false},
        {"a new location reaching it", 4, 0, true},
        {"a new location past it", 5, 0, true},
        {"the window ended before the last", 4, 301, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkArea wa;
        for (unsigned i = 0; i < c.errors; ++i) {
            if (i + 1 == c.errors) clockSec += c.gapSeconds;
            ASSERT_GE(file(wa, i % 8, i / 8, uint16_t(i + 1)), 0);
        }
        EXPECT_EQ(wa.areLinksDisabled(), c.disabled);
        if (wa.areLinksDisabled()) {
            clockSec += 60;
            wa.reenableLink();
        }
        EXPECT_FALSE(wa.areLinksDisabled());
    }
}

TEST_F(FloodControl, SecondHitWhileDisabledWritesNothing)
{
    WorkArea wa;
    for (uint16_t s = 1; s <= 4; ++s) ASSERT_GE(file(wa, 2, s % 4, s), 0);
    ASSERT_TRUE(wa.areLinksDisabled());
    clearRequests();
    clockSec += 30;
    ASSERT_GE(file(wa, 2, 1, 5), 0);
    ASSERT_GE(file(wa, 2, 1, 6), 0);
    ASSERT_GE(file(wa, 2, 1, 7), 0);
    ASSERT_GE(file(wa, 2, 1, 8), 0);
    EXPECT_NE(logText().find("Frame 1 Cage 1 already disabled."), std::string::npos);
    for (const recovrig::Req& r : requestsOf(DCA_SWJTAGREAD))
        for (const zrk_register_t& x : r.regs) EXPECT_FALSE(x.addr == 0x26) << "a second board disable";
    EXPECT_EQ(wa.getDisabledCount(), 1u);
}

TEST_F(FloodControl, FailedChipReadStopsTheDisable)
{
    presetEnables(1);
    silentBoardReadMask = 0x08;   // chip 3 never answers the board read
    WorkArea wa;
    for (uint16_t s = 1; s <= 3; ++s) ASSERT_GE(file(wa, 2, s, s, 1, 7), 0);
    EXPECT_EQ(file(wa, 2, 0, 4, 1, 7), -1);
    EXPECT_FALSE(wa.areLinksDisabled());
    // Chips 0-2 were masked before the failure and stay so; chip 3 on is untouched.
    EXPECT_EQ(reg(1, 2, 0x23), (0xF0F0F023u) & ~0x00FF00FFu);
    EXPECT_EQ(reg(1, 3, 0x23), 0xF0F0F033u);
    EXPECT_EQ(wa.locList.back().enableSwRegs.size(), 21u);
    // The next error past the threshold tries again; what goes back later
    // is still what the chips held before the first try.
    silentBoardReadMask = 0;
    ASSERT_GE(file(wa, 2, 0, 5, 1, 7), 0);
    ASSERT_TRUE(wa.areLinksDisabled());
    EXPECT_EQ(wa.locList.back().enableSwRegs.size(), 56u);
    EXPECT_EQ(wa.locList.back().portStatus.size(), 128u);
    clockSec += 60;
    EXPECT_EQ(wa.reenableLink(), 1);
    expectBoardRestored(1);
}

// An adapter error of a test kind whose analysis does nothing.
class AdapterFake : public Error {
public:
    AdapterFake(const std::string& n, const loc_id_t& at) : Error(n, 1, 1, 1, 1, NOISE)
    {
        err = ADAPTER_ERROR;
        errLoc.loc_id = at;
    }
};

TEST_F(FloodControl, FloodedCecIsMaskedAndPutBack)
{
    RecovSettings::floodErrors = 2;
    const loc_id_t a0 = lumotest::testLoc(2, 9, 0, SMA), a1 = lumotest::testLoc(2, 9, 1, SMA);
    for (const loc_id_t& a : {a0, a1}) {
        devDB.createSMAEntries(a);
        devDB.setStatus(a, 0, INITIALIZED);
        setScom(a, 0x2F060, 0x0000111100002222ull);
        setScom(a, 0x2F820, 0x0000111100002222ull);
    }
    devDB.linkNeighbors(chipLoc(4), 0, a0, 0);
    WorkArea wa;
    AdapterFake first("first", a0), second("second", a0);
    ASSERT_GE(wa.addError(first), 0);
    ASSERT_GE(wa.addError(second), 0);
    ASSERT_TRUE(wa.areLinksDisabled());
    const uint64_t mask = 0xFEFFFFFFFEFFFFFFull;
    for (const loc_id_t& a : {a0, a1}) {
        EXPECT_EQ(scomReg(a, 0x2F820), 0x0000111100002222ull | mask);
        EXPECT_EQ(devDB.getStatus(a, 0), ERROR_THRESHOLD_REACHED);
    }
    EXPECT_EQ(devDB.getStatus(chipLoc(4), 0), ERROR_THRESHOLD_REACHED);

    clockSec += 60;
    EXPECT_EQ(wa.reenableLink(), 1);
    // What the disable masked is what comes back, and so do the statuses.
    for (const loc_id_t& a : {a0, a1}) {
        EXPECT_EQ(scomReg(a, 0x2F820), 0x0000111100002222ull);
        EXPECT_EQ(scomReg(a, 0x2F060), 0x0000111100002222ull);
        EXPECT_EQ(devDB.getStatus(a, 0), INITIALIZED);
    }
    EXPECT_EQ(devDB.getStatus(chipLoc(4), 0), INITIALIZED);
}

}  // namespace
