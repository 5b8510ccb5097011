// Flood control of the error store: counting per frame and cage, the
// disable of a whole switch board, and putting back what it changed.

#include <gtest/gtest.h>

#include <functional>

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
    // What goes back is kept in the disabled entry: 8 chips, 7 enables and
    // 16 statuses each.
    ASSERT_EQ(wa.disabledLinks.size(), 1u);
    ASSERT_EQ(wa.disabledLinks[0].savedChips.size(), 8u);
    for (const Link::SavedChip& c : wa.disabledLinks[0].savedChips) {
        EXPECT_EQ(c.regs.size(), 7u);
        EXPECT_EQ(c.status.size(), 16u);
    }

    const size_t before = logText().size();
    EXPECT_EQ(wa.reenableLink(), 0);   // before the disable time
    expectBoardDisabled(1);
    // The wait line ends with the parenthesis, no period.
    const std::string wait = logText().substr(before);
    const size_t at = wait.find("reenableLink: Gets reenabled at ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(wait.substr(wait.find(" (", at), 22), " (60 sec. remaining)\n");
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

TEST_F(FloodControl, FailedChipReadStillRestoresTheChipsMasked)
{
    presetEnables(1);
    silentBoardReadMask = 0x08;   // chip 3 never answers the board read
    WorkArea wa;
    for (uint16_t s = 1; s <= 3; ++s) ASSERT_GE(file(wa, 2, s, s, 1, 7), 0);
    EXPECT_EQ(file(wa, 2, 0, 4, 1, 7), -1);
    // Chips 0-2 were masked before the failure; chip 3 on is untouched.
    EXPECT_EQ(reg(1, 2, 0x23), (0xF0F0F023u) & ~0x00FF00FFu);
    EXPECT_EQ(reg(1, 3, 0x23), 0xF0F0F033u);
    // The entry lists what was masked, so it comes back at its time.
    ASSERT_TRUE(wa.areLinksDisabled());
    EXPECT_EQ(wa.disabledLinks[0].savedChips.size(), 3u);
    silentBoardReadMask = 0;
    clockSec += 60;
    EXPECT_EQ(wa.reenableLink(), 1);
    EXPECT_FALSE(wa.areLinksDisabled());
    expectBoardRestored(1);
}

// Whatever happens to the error lists while the board is disabled, it
// comes back at its time; a failed write is tried again.
TEST_F(FloodControl, DisabledBoardAlwaysComesBack)
{
    struct Case {
        const char* what;
        std::function<void(WorkArea&)> meanwhile;
        int failedWrites;   // restore write replies lost
    } cases[] = {
        {"nothing", [](WorkArea&) {}, 0},
        {"the stale sweep empties every list",
         [this](WorkArea& wa) {
             clockSec += 3600;
             wa.checkForStaleErrors();
             wa.checkForStaleErrors();
             EXPECT_TRUE(wa.locList.empty());
         },
         0},
        {"a link-up at the far end erases the flooding list",
         [this](WorkArea& wa) {
             SwitchError up;
             up.setLocation(recovrig::linkOf(1, 1, 2));
             wa.enableSwLink(up);
             for (const ErrorList& l : wa.locList) EXPECT_FALSE(sameLink(l.getLocation(), recovrig::linkOf(1, 2)));
             clearLinkState();
         },
         0},
        {"the first restore write fails", [](WorkArea&) {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presetEnables(1);
        WorkArea wa;
        for (uint16_t s = 1; s <= 4; ++s) ASSERT_GE(file(wa, 1, 2, s, 1, 7), 0);
        ASSERT_TRUE(wa.areLinksDisabled());
        expectBoardDisabled(1);
        c.meanwhile(wa);
        clockSec += 60;
        if (c.failedWrites != 0) {
            dropReplies = c.failedWrites;
            EXPECT_EQ(wa.reenableLink(), 0);
            EXPECT_TRUE(wa.areLinksDisabled());
            EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), ERROR_THRESHOLD_REACHED);
            EXPECT_EQ(wa.reenableLink(), 0) << "tried again before another disable time";
            clockSec += 60;
        }
        EXPECT_EQ(wa.reenableLink(), 1);
        EXPECT_FALSE(wa.areLinksDisabled());
        expectBoardRestored(1);
        EXPECT_EQ(devDB.getStatus(chipLoc(1), 2), INITIALIZED);
        EXPECT_EQ(devDB.getStatus(chipLoc(1, 2), 1), INITIALIZED);
    }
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
    // Each adapter and each register its own value: a restore that puts
    // back the wrong register's or the wrong adapter's value shows.
    const std::map<uint32_t, uint64_t> v0 = {{0x2F060, 0x0000111100001111ull}, {0x2F820, 0x0000222200002222ull}};
    const std::map<uint32_t, uint64_t> v1 = {{0x2F060, 0x0000333300003333ull}, {0x2F820, 0x0000444400004444ull}};
    const std::pair<loc_id_t, std::map<uint32_t, uint64_t>> adapters[] = {{a0, v0}, {a1, v1}};
    for (const auto& a : adapters) {
        devDB.createSMAEntries(a.first);
        devDB.setStatus(a.first, 0, INITIALIZED);
        for (const auto& kv : a.second) setScom(a.first, kv.first, kv.second);
    }
    devDB.linkNeighbors(chipLoc(4), 0, a0, 0);
    for (int failedWrites : {0, 1}) {
        SCOPED_TRACE(failedWrites);
        WorkArea wa;
        AdapterFake first("first", a0), second("second", a0);
        ASSERT_GE(wa.addError(first), 0);
        ASSERT_GE(wa.addError(second), 0);
        ASSERT_TRUE(wa.areLinksDisabled());
        const uint64_t mask = 0xFEFFFFFFFEFFFFFFull;
        for (const auto& a : adapters) {
            EXPECT_EQ(scomReg(a.first, 0x2F820), a.second.at(0x2F820) | mask);
            EXPECT_EQ(devDB.getStatus(a.first, 0), ERROR_THRESHOLD_REACHED);
        }
        EXPECT_EQ(devDB.getStatus(chipLoc(4), 0), ERROR_THRESHOLD_REACHED);

        clockSec += 60;
        if (failedWrites != 0) {
            // The first adapter's write fails: the entry stays and the next
            // pass starts again with that adapter and its own value.
            badReplies = failedWrites;
            EXPECT_EQ(wa.reenableLink(), 0);
            EXPECT_TRUE(wa.areLinksDisabled());
            clockSec += 60;
        }
        EXPECT_EQ(wa.reenableLink(), 1);
        // What the disable masked is what comes back, and so do the statuses.
        for (const auto& a : adapters) {
            for (const auto& kv : a.second) EXPECT_EQ(scomReg(a.first, kv.first), kv.second) << std::hex << kv.first;
            EXPECT_EQ(devDB.getStatus(a.first, 0), INITIALIZED);
        }
        EXPECT_EQ(devDB.getStatus(chipLoc(4), 0), INITIALIZED);
    }
}

}  // namespace
