// Switch error event records: when logError writes the event, its blocks,
// and an attention that reports several errors at once.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FloodWorkArea.h"
#include "RecovRig.h"
#include "SwitchError.h"

namespace {

using recovrig::attention;
using recovrig::chipLoc;
using recovrig::linkOf;

class SwitchRecords : public recovrig::Rig {
protected:
    size_t events() { return count(notary(), "QjSwtHWErrLog"); }
    static size_t count(const std::string& t, const std::string& w)
    {
        size_t n = 0;
        for (size_t p = 0; (p = t.find(w, p)) != std::string::npos; p += w.size()) ++n;
        return n;
    }
};

TEST_F(SwitchRecords, WhichCountsOfALogWindowWriteTheEvent)
{
    struct Case {
        const char* what;
        policy pol;
        unsigned logThresh;
        std::vector<unsigned> writtenAt;   // calls (1-based) that write
    } cases[] = {
        {"HARDWARE at its threshold only", HARDWARE, 3, {3}},
        {"NOISE at its threshold only", NOISE, 3, {3}},
        {"LOGIC_ERROR at the first count and at the threshold", LOGIC_ERROR, 3, {1, 3}},
        {"LINK_DOWN with threshold 1: once", LINK_DOWN, 1, {1}},
        {"SOFTWARE at the first count only", SOFTWARE, 3, {1}},
        {"SOFTWARE with threshold 1: once", SOFTWARE, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwChipAttn_MSG* m = attention(1, {{17, 0x20}}, 1);
        SwitchError e;
        ASSERT_GE(e.createSwitchError(m, timeval{clockSec, 0}), 0);
        e.pol = c.pol;
        e.logThresh = c.logThresh;
        std::vector<unsigned> written;
        for (unsigned call = 1; call <= 4; ++call) {
            const size_t before = events();
            ASSERT_EQ(e.logError(), 0);
            if (events() > before) written.push_back(call);
        }
        EXPECT_EQ(written, c.writtenAt);
        delete m;
    }
}

TEST_F(SwitchRecords, PoweredOffNeighbourStopsTheEventButNotItsTime)
{
    devDB.setStatus(chipLoc(1, 2), 1, POWERED_OFF);
    SwChipAttn_MSG* m = attention(1, {{12, 0x20}}, 1);
    SwitchError e;
    ASSERT_EQ(e.createSwitchError(m, timeval{clockSec, 0}), 6);
    EXPECT_EQ(e.logError(), 0);
    EXPECT_EQ(events(), 0u);
    EXPECT_EQ(e.logTime.tv_sec, clockSec.load());
    delete m;
}

TEST_F(SwitchRecords, EventFailureIsPassedUp)
{
    // The event log cannot be written: a directory stands where it would be.
    ASSERT_EQ(mkdir(root.at("/var/lumo/log/notary.log").c_str(), 0755), 0);
    SwChipAttn_MSG* m = attention(1, {{12, 0x20}}, 1);
    SwitchError e;
    ASSERT_EQ(e.createSwitchError(m, timeval{clockSec, 0}), 6);
    // The first call opens the log window and writes at once.
    EXPECT_LT(e.logError(), 0);
    EXPECT_NE(logText().find("Received an exception of"), std::string::npos);
    delete m;
}

TEST_F(SwitchRecords, PrimaryBlocksOfLinkAndChipErrors)
{
    struct Case {
        const char* what;
        unsigned chip, byte;
        uint8_t bit;
        const char* block;
    } cases[] = {
        {"link to a switch, port 2", 1, 12, 0x20,
         "refcodeExt_endptDevs=10203111\nrefcodeExt_riserDevs=10104411,10204512\nserviceClass=S\nsnapFNList=N/A\n"},
        {"link on an on-board port without a neighbour: no riser", 1, 12, 0x02,
         "refcodeExt_endptDevs=\nrefcodeExt_riserDevs=\nserviceClass=S\nsnapFNList=N/A\n"},
        {"link without a neighbour", 1, 12, 0x40,
         "refcodeExt_endptDevs=\nrefcodeExt_riserDevs=10104512\nserviceClass=S\nsnapFNList=N/A\n"},
        {"chip error: only port 2 has a neighbour", 1, 30, 0x80,
         "refcodeExt_endptDevs=10203111,\nrefcodeExt_riserDevs=10104511,10104512,10104411,10204512,10104412\nserviceClass=S\nsnapFNList=N/A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwChipAttn_MSG* m = attention(c.chip, {{c.byte, c.bit}}, 1);
        SwitchError e;
        ASSERT_GE(e.createSwitchError(m, timeval{clockSec, 0}), 0);
        EXPECT_EQ(e.getPrimaryDataBlock(), c.block);
        delete m;
    }
}

TEST_F(SwitchRecords, AttentionWithThreeErrorsFilesThreeAndCountsOnce)
{
    WorkArea wa;
    SwChipAttn_MSG* m = attention(1, {{31, 0x10}, {8, 0x01}, {17, 0x20}}, 1);
    SwitchError e;
    ASSERT_EQ(e.createSwitchError(m, timeval{clockSec, 0}), 35);
    EXPECT_TRUE(e.errorTableLookup() >= 0);   // the lookup is idempotent until the bit is cleared
    ASSERT_GE(wa.addError(e), 0);
    // The chip error and two link errors on chip 1 (ports 7 and 2): three lists.
    size_t entries = 0;
    for (ErrorList& l : wa.locList) entries += l.getSize();
    EXPECT_EQ(entries, 3u);
    ASSERT_EQ(wa.linkList.size(), 1u);
    EXPECT_EQ(wa.linkList[0].floodCount, 2u);   // first of all: at creation, and once for the last error
    // Only the last error reset the chip's error registers.
    size_t resets = 0;
    for (const recovrig::Req& r : requestsOf(DCA_SWJTAGWRITE))
        for (const zrk_register_t& x : r.regs)
            if (x.addr == 0x42) ++resets;
    EXPECT_EQ(resets, 1u);
    EXPECT_NE(logText().find("Multiple Errors = True."), std::string::npos);
    delete m;
}

}  // namespace
