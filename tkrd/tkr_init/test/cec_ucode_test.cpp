/*
 * Runs a CEC microcode download with the test standing in for the service processor: messages are
 * collected from OUTPUT_MSGQ, checked, then handed back through answer() as good or failed
 * replies. Replies drive the sequence, so order matters: the begin reply releases the open and
 * block writes, the last write reply releases the close, and the close reply commits the level.
 * The tests share the global CS state, the pending list on disk and the fixture's CSPInit object,
 * which SetUp puts back to a known start. Refused images, a failed block, a refused window and the
 * link information wait are covered alongside the good path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CSP_MSGs.h"
#include "CecRig.h"
#include "CecStates.h"
#include "CspInit.h"
#include "CspUcodeUpdate.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"
#include "TestSupport.h"

namespace {

using cecrig::answer;
using cecrig::sma;
using cecrig::TableReq;
using cecrig::tableReq;

using cecrig::Msgs;
using cecrig::types;

// Smallest image accepted: 600 leading bytes that are not sent, then 128 blocks of 1024 bytes,
// 131672 bytes in all.
constexpr size_t WHOLE = 600 + 128 * 1024;

Msgs queued() { return cecrig::queued(OUTPUT_MSGQ); }

class CecUcode : public cecrig::CecTest {
protected:
    void SetUp() override
    {
        cecrig::CecTest::SetUp();
        std::filesystem::create_directories(root.at("/var/lumo/correctiveservice/adapter"));
        CS.changeCecState(sma(0), CecStates::IPL_READY);
        CS.changeUcodeLevel(sma(0), "OLD1");
        CS.changePendingLevel(sma(0), "LVL1");
        // Two CECs wait for the same level. The second entry, frame 7, must survive a commit for
        // the first, which shows that removal goes by location and not by level.
        std::list<ucodeInfo> pending = {{cecrig::FRAME, cecrig::CAGE, "LVL1"}, {7, 1, "LVL1"}};
        ASSERT_EQ(UcodeUpdate().ucodeWrite(pending), 0);
        // Assigned afresh because SetUp also runs between cases inside one test, where the member
        // initialiser does not run again.
        o = CSPInit(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        o.usage_tag = CSPInit::UCODE_DOWNLOAD;
        o.cec_state = CSPInit::IPL_READY;
    }
    // An image file whose every byte tells its position.
    std::vector<char> image(const std::string& level, size_t size)
    {
        std::vector<char> b(size);
        // The i / 251 term keeps neighbouring blocks different. With i * 7 alone the pattern
        // repeats every 256 bytes, so all 1024-byte blocks would match and a swapped block would
        // pass; with it, byte 0 is 0 and byte 1024 is 4.
        for (size_t i = 0; i < size; ++i) b[i] = char((i * 7 + i / 251) & 0xFF);
        std::ofstream(root.at("/var/lumo/correctiveservice/adapter/" + level + ".ucode"), std::ios::binary)
            .write(b.data(), std::streamsize(b.size()));
        return b;
    }
    // Started download: the begin request answered, the 129 requests back.
    Msgs started()
    {
        // Checks here are EXPECT, since gtest's ASSERT macros need a void function. Callers
        // therefore assert the request count before indexing the result.
        EXPECT_EQ(o.writeAdapterUcode("LVL1"), 0);
        Msgs begin = queued();
        EXPECT_EQ(types(begin), std::vector<int>{CSP_BEGINDOWNLOAD});
        if (begin.empty()) return {};
        EXPECT_EQ(begin[0]->hw.user1, 48);
        answer(o, begin[0].get());
        return queued();
    }
    std::list<ucodeInfo> pendingList()
    {
        std::list<ucodeInfo> l;
        UcodeUpdate().ucodeRead(l);
        return l;
    }
    lumotest::TempRoot root;
    CSPInit o{0, 0, 1, cecrig::FRAME, cecrig::CAGE};
};

TEST_F(CecUcode, ImageGoesOutInBlocksAndIsCommitted)
{
    struct Case {
        const char* what;
        bool otherUser;  // another user holds the CEC's window
        bool closeFails;
    } cases[] = {{"sole user", false, false}, {"shared window", true, false}, {"failed close", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the rig for each case, as a finished download changes the CEC's level, its
        // pending list and the state of o.
        TearDown();
        SetUp();
        const std::vector<char> file = image("LVL1", WHOLE);
        // Taken before the download starts, so the download's release brings the use count down to
        // 1 instead of 0.
        if (c.otherUser) CS.beginWindow(sma(0));
        Msgs reqs = started();
        EXPECT_EQ(o.cec_state, CSPInit::IPL_DOWNLOAD);
        // One open request plus 128 block writes; the open announces the total of 128 * 1024 =
        // 131072 bytes.
        ASSERT_EQ(reqs.size(), 129u);
        const TableReq open = tableReq(reqs[0].get());
        EXPECT_EQ(open.type, CSP_OPENWRITETABLE);
        EXPECT_EQ(open.file, 8u);
        EXPECT_EQ(open.offset, 0u);
        EXPECT_EQ(open.size, 131072u);
        EXPECT_EQ(open.flag, 193u);
        for (unsigned k = 0; k < 128; ++k) {
            const TableReq w = tableReq(reqs[1 + k].get());
            ASSERT_EQ(w.type, CSP_WRITETBL);
            EXPECT_EQ(w.offset, 1024u * k);
            ASSERT_EQ(w.size, 1024u);
            // Offsets in the table start after the 600 skipped bytes: block 127 has table offset
            // 130048 and is read from file byte 130648, ending exactly at WHOLE.
            EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(),
                                   reinterpret_cast<const uint8_t*>(file.data()) + 600 + 1024 * k))
                << "block " << k;
        }
        EXPECT_EQ(char(tableReq(reqs[128].get()).data.back()), file.back());
        EXPECT_EQ(o.operationCount, 0);

        answer(o, reqs[0].get());
        for (unsigned k = 1; k < 128; ++k) answer(o, reqs[k].get());
        EXPECT_TRUE(queued().empty()) << "nothing before the last block's reply";
        // Write acknowledgements for file 8 stay outstanding until the last block is answered, and
        // that is what holds back the close.
        EXPECT_TRUE(o.findACK(TBL_WRITE, 8));
        answer(o, reqs[128].get());
        EXPECT_FALSE(o.findACK(TBL_WRITE, 8));
        Msgs tail = queued();
        // The end request goes out only when the last window use is given back. That happens along
        // with the close, before the close is answered.
        const std::vector<int> want = c.otherUser ? std::vector<int>{CSP_CLOSETBL}
                                                  : std::vector<int>{CSP_CLOSETBL, CSP_ENDDOWNLOAD};
        ASSERT_EQ(types(tail), want);
        const TableReq close = tableReq(tail[0].get());
        EXPECT_EQ(close.flag, 1u);
        EXPECT_EQ(close.user1, 8u);
        EXPECT_EQ(CS.getWindowUseCount(sma(0)), c.otherUser ? 1 : 0);

        answer(o, tail[0].get(), c.closeFails ? 7 : 0);
        EXPECT_FALSE(o.OutstandingAcks());
        // The level is committed on a good close reply, not when the last block is written. After
        // a failed close the old level and both pending entries remain.
        if (c.closeFails) {
            EXPECT_EQ(CS.getUcodeLevel(sma(0)), "OLD1");
            EXPECT_EQ(pendingList().size(), 2u);
            EXPECT_EQ(o.state, CSP_INIT_ERRORS);
            continue;
        }
        EXPECT_EQ(CS.getUcodeLevel(sma(0)), "LVL1");
        EXPECT_EQ(CS.getPendingLevel(sma(0)), "");
        EXPECT_FALSE(o.adapterUcodeDownloading);
        EXPECT_EQ(o.state, CSP_INIT);
        EXPECT_EQ(o.cec_state, CSPInit::IPL_READY);
        std::list<ucodeInfo> left = pendingList();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.front().frame, 7);
    }
}

// Nothing is asked of the service processor for a file that cannot be
// flashed whole or a level that is no file name.
TEST_F(CecUcode, RefusedImages)
{
    struct Case {
        const char* what;
        const char* level;
        size_t size;  // 0: no file
    } cases[] = {{"missing file", "LVL1", 0},
                 {"one byte short", "LVL1", WHOLE - 1},
                 {"header only", "LVL1", 600},
                 {"path outside the folder", "../LVL1", WHOLE},
                 {"folder in the level", "x/LVL1", WHOLE},
                 {"empty level", "", WHOLE}};
    // The file the refused levels would reach.
    image("../LVL1", WHOLE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the image left by the previous row, so a short file cannot stand in for a later
        // case.
        std::filesystem::remove(root.at("/var/lumo/correctiveservice/adapter/LVL1.ucode"));
        // Rows with another level write nothing here, so their size has no effect.
        if (c.size != 0 && std::string(c.level) == "LVL1") image("LVL1", c.size);
        CSPInit x(0, 0, 1, cecrig::FRAME, cecrig::CAGE);
        EXPECT_EQ(x.writeAdapterUcode(c.level), -1);
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(CS.getWindowUseCount(sma(0)), 0);
        EXPECT_FALSE(x.downloadWindowOpened);
        EXPECT_TRUE(x.buffer.empty());
    }
}

TEST_F(CecUcode, FailedBlockWriteSendsNoClose)
{
    image("LVL1", WHOLE + 77);  // what follows the image is ignored
    Msgs reqs = started();
    ASSERT_EQ(reqs.size(), 129u);
    answer(o, reqs[0].get());
    for (unsigned k = 1; k <= 128; ++k) {
        // Request 6 is the block at offset 5120, as request 0 is the open. The remaining 122
        // blocks are still answered, since their requests were queued before the failure.
        answer(o, reqs[k].get(), k == 6 ? 7 : 0);
        if (k == 6) {
            EXPECT_EQ(o.state, CSP_INIT_ERRORS);
            // The window use goes back at once; this object was its last user.
            EXPECT_EQ(types(queued()), std::vector<int>{CSP_ENDDOWNLOAD});
            EXPECT_FALSE(o.downloadWindowOpened);
        }
        // A failed reply also settles its own acknowledgement, so the count runs out at block 128
        // as in a good download.
        EXPECT_EQ(o.findACK(TBL_WRITE, 8), k < 128) << k;
    }
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(o.UcodeTableWriteErrors, 1);
    // The failed block is counted apart from the good ones: 127 + 1 = 128.
    EXPECT_EQ(o.UcodeTableWriteCounts, 127);
    EXPECT_EQ(o.state, CSP_INIT_ERRORS);
    EXPECT_FALSE(o.OutstandingAcks());
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 0);
    EXPECT_EQ(CS.getUcodeLevel(sma(0)), "OLD1");
    EXPECT_EQ(pendingList().size(), 2u);
}

// A download that cannot start or is not committed does not stay in
// progress: the clean-up drops its object and the next pass tries again.
TEST_F(CecUcode, RefusedWindowEndsTheObjectAndIsTriedAgain)
{
    image("LVL1", WHOLE);
    TKR_Init init;
    ASSERT_EQ(init.updateAdapterUcode(), 0);
    ASSERT_EQ(init.CSPInitList.size(), 1u);
    Msgs begin = queued();
    ASSERT_EQ(types(begin), std::vector<int>{CSP_BEGINDOWNLOAD});
    // The queued begin message is reused as its own reply, with a non-zero return code marking the
    // refusal.
    MSG* refused = begin[0].get();
    refused->hw.ip = TKR_Glob::myip;
    refused->returncode = 7;
    refused->payload[4] = 5;
    init.beginDownloadReply(refused);
    // Refers to the element inside the list, so it must not be used once the clean-up below has
    // removed that element.
    const CSPInit& c = init.CSPInitList.front();
    EXPECT_EQ(c.state, CSP_INIT_ERRORS);
    EXPECT_FALSE(c.OutstandingAcks());
    EXPECT_FALSE(c.downloadWindowOpened);
    EXPECT_EQ(CS.getWindowUseCount(sma(0)), 0);
    EXPECT_EQ(init.cleanCSPInitList(), 0);
    EXPECT_TRUE(init.CSPInitList.empty());
    EXPECT_EQ(init.updateAdapterUcode(), 0);
    EXPECT_EQ(init.CSPInitList.size(), 1u);
    EXPECT_EQ(types(queued()), std::vector<int>{CSP_BEGINDOWNLOAD});
}

// A microcode download does not hold back the bring-up's wait for the
// CECs' link information.
TEST_F(CecUcode, DownloadDoesNotHoldBackTheLinkInformation)
{
    TKR_Init init;
    CSPInit own(0, 0, 1, 9, 1);
    own.MP_FlagsLIDread = true;
    init.CSPInitList.push_back(own);
    init.CSPInitList.push_back(o);
    EXPECT_TRUE(init.allCSPInfoRcvd());
    // Changes the list's copy, as push_back copied own. The result turning false shows that an
    // ordinary entry is still waited for while the download entry is passed over.
    init.CSPInitList.front().MP_FlagsLIDread = false;
    EXPECT_FALSE(init.allCSPInfoRcvd());
}

}  // namespace
