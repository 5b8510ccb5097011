// Error records and per-location lists: filing, repeats, failed analyses,
// the stale sweep, FRU locations and the summary line's common frame.

#include <gtest/gtest.h>

#include "ErrList.h"
#include "RecovRig.h"
#include "SwitchError.h"

namespace {

using recovrig::linkOf;

// An error kind whose analysis gives a chosen result and opens a hot
// window of one minute.
class FakeError : public Error {
public:
    // The result defaults to 0, a successful analysis. A test passes another value to see how
    // addError treats a failure.
    FakeError(const std::string& n, int rc = 0) : Error(n, 1, 1, 1, 1, NOISE), result(rc) {}
    int analyzeError() override
    {
        hotCount += 1;
        // The window is set once and not extended by later analyses, so its end stays 60 seconds
        // after the first one.
        if (hotTimeIntervalExpires == 0) hotTimeIntervalExpires = (unsigned long)recovNow().tv_sec + 60;
        return result;
    }
    int result;
};

class ErrorLists : public recovrig::Rig {};

// addError returns the entry's index on success. The later steps depend on the entries filed
// before them, because a failed analysis is treated differently for a new error and for a repeat.
TEST_F(ErrorLists, FilingNewAndRepeatedErrors)
{
    ErrorList l;
    FakeError a("A"), b("B"), c("C");
    EXPECT_EQ(l.addError(a), 0);
    EXPECT_EQ(l.addError(b), 1);
    // A separate object with the same name and location counts as the same error, so it lands on
    // index 1 and raises that entry's count instead of adding one.
    FakeError b2("B");
    EXPECT_EQ(l.contains(b2), 1);
    EXPECT_EQ(l.addError(b2), 1);
    EXPECT_EQ(l.getSize(), 2u);
    EXPECT_EQ(l.getError(1)->errorCount, 2u);
    EXPECT_EQ(l.addError(c), 2);

    FakeError bad("D", 5);
    // A new error whose analysis fails is not stored, and the caller gets the analysis code
    // itself.
    EXPECT_EQ(l.addError(bad), 5);
    EXPECT_EQ(l.getSize(), 3u);
    EXPECT_NE(logText().find("ErrorList::addError: Error \"D\" not added to list."), std::string::npos);

    FakeError again("A", 5);
    const unsigned hot = l.getError(0)->hotCount;
    // For a repeat the failure comes back as -1, not 5. The occurrence is still counted, but the
    // stored hot count must stay as it was.
    EXPECT_EQ(l.addError(again), -1);
    EXPECT_EQ(l.getError(0)->errorCount, 2u);
    EXPECT_EQ(l.getError(0)->hotCount, hot);

    FakeError stop("B", -99);
    // -99 is passed through unchanged even though "B" is already listed, unlike the 5 above.
    EXPECT_EQ(l.addError(stop), -99);
}

TEST_F(ErrorLists, StaleSweepLooksAtTheMovedEntryNextTime)
{
    ErrorList l;
    FakeError a("A"), b("B"), c("C");
    l.addError(a);
    l.addError(b);
    l.addError(c);
    // One second past the 60-second windows, so all three entries are stale.
    clockSec += 61;
    // Removing A moves B to index 0 while the sweep goes on to index 1, now C. Two entries go and
    // B is left for the next sweep.
    EXPECT_EQ(l.checkForStaleErrors(), 2u);
    ASSERT_EQ(l.getSize(), 1u);
    EXPECT_EQ(l.getError(0)->name, "B");
    EXPECT_EQ(l.checkForStaleErrors(), 1u);
    EXPECT_EQ(l.getSize(), 0u);
}

TEST_F(ErrorLists, FruLocations)
{
    struct Case {
        const char* what;
        lnk_id_t link;
        ELA::deviceType type;
        // Expected location fields. For a riser they differ from the switch chip and port given:
        // chip 3 port 5 becomes card 0, chip 1, port 2.
        unsigned card, chip, port, cageType, fruType;
    };
    lnk_id_t adapter;
    adapter.loc_id = lumotest::testLoc(2, 9, 2, SMA);
    const Case cases[] = {
        {"riser of chip 3 port 5", linkOf(3, 5), ELA::RISER, 0, 1, 2, 0, 4},
        {"riser of chip 0 port 0", linkOf(0, 0), ELA::RISER, 9, 1, 1, 0, 4},
        {"switch chip 6 port 1", linkOf(6, 1), ELA::SWITCH, 1, 6, 1, 0, 3},
        {"adapter chip 2", adapter, ELA::ADAPTER, 2, 2, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error e("x", 1, 1, 1, 1, IGNORE);
        e.setExtRefCodeLoc(c.link, c.type);
        FRU_loc_id_t f = e.getExtRefCodeLoc();
        EXPECT_EQ(unsigned(f.card), c.card);
        EXPECT_EQ(unsigned(f.chip), c.chip);
        EXPECT_EQ(unsigned(f.port), c.port);
        EXPECT_EQ(unsigned(f.cage_type), c.cageType);
        EXPECT_EQ(unsigned(f.type), c.fruType);
    }
    Error e("x", 1, 1, 1, 1, IGNORE);
    lnk_id_t other = linkOf(6, 1);
    // Network and plane must not change the code: the same chip and port on another network is the
    // same part.
    other.loc_id.network = 5;
    other.loc_id.plane = 1;
    EXPECT_EQ(e.getLongExtRefCode(e.getExtRefCodeLoc(other, ELA::SWITCH)),
              e.getLongExtRefCode(e.getExtRefCodeLoc(linkOf(6, 1), ELA::SWITCH)));
    // The last four digits, 3161, match the switch case above: type 3, card 1, chip 6, port 1.
    EXPECT_EQ(e.getLongExtRefCode(e.getExtRefCodeLoc(linkOf(6, 1), ELA::SWITCH)), 0x10103161ull);
}

TEST_F(ErrorLists, SummaryLineOfAnErrorNeverLogged)
{
    // Bit 0x20 is 0x80 >> 2, so port 2 of chip 1. The error is row 6, which createSwitchError
    // returns, and the same 0x20 shows up as byte 6 of the data words in the line.
    SwChipAttn_MSG* m = recovrig::attention(1, {{12, 0x20}}, 3);
    SwitchError e;
    ASSERT_EQ(e.createSwitchError(m, timeval{clockSec, 0}), 6);
    recovCaptureStart();
    e.printEvent();
    const std::string line = logText();
    // rfind from position 0 matches only at the very start, so the summary must be the first text
    // captured.
    EXPECT_EQ(line.rfind("\nEVTSUM_v1: \"Switch\", \"", 0), 0u) << line;
    EXPECT_NE(line.find("\", \"bb200512\", \"Link Synchronization Failure Error\", \"0010103112\", \"\", \"\", "
                        "\"LINK_DOWN\", \"0/1\", \"N/A\", \"0/9\", \"0\", \"N/A\", \"N/A\", \"N/A\", \"N/A\", "
                        "\"00000000\", \"00000000 00002000 00000000 00000000 00000000 00000000 00000000\", "
                        "\"0000000000000077\""),
              std::string::npos)
        << line;
    delete m;
}

}  // namespace
