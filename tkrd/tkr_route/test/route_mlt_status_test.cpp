// The MLT handlers in-process: the download at bring-up, the status reads
// and their answers (each to the client that asked, errors for missing
// values), the path status of an adapter.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DCA_MSGs.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteDB.h"
#include "RouteFabric.h"
#include "RouteLog.h"
#include "RouteRig.h"
#include "RtMlt.h"
#include "RtModel.h"
#include "TKR_Glob.h"
#include "TKR_Route.h"
#include "TestSupport.h"
#include "Tkr_MSG.h"

namespace {

using rtrig::taken;

// A TOP_64 fabric without ideal tables: each test sends TK_GENERATEIDEALROUTES itself, so that it
// can also look at the behaviour before they exist. The static helpers build messages that are
// handed over to run().
struct Rig : rtrig::LoopRig {
    Rig()
    {
        rtfab::FabricShape shape;
        shape.topology = TOP_64;
        lay = rtfab::build(shape);
    }
    static MSG* tkr(unsigned type, loc_id_t loc)
    {
        auto* m = new Tkr_MSG();
        m->hw.msgtype = uint8_t(type);
        m->hw.loc = loc;
        return m;
    }
    // clientfd names the client to answer. The tests use different numbers to see which request an
    // answer belongs to.
    static MSG* status(loc_id_t loc, int fd)
    {
        auto* m = new EXT_MLT_STATUS_MSG();
        m->hw.msgtype = TK_MLT_STATUS;
        m->hw.loc = loc;
        m->clientfd = fd;
        return m;
    }
    // The read reply of a board as the hardware server sends it (from
    // another console's address, so the decoder takes the addresses from
    // the reply): chip i reads values[i]; a shorter list cuts the reply.
    static MSG* readReply(loc_id_t loc, const std::vector<unsigned>& values)
    {
        auto* r = new SwJtagRead_MSG();
        r->hw.loc = loc;
        r->hw.ip = 0x0A0000FE;
        r->dca.chipmask = 0xFF;
        r->dca.regcnt = 1;
        r->payload[15] = 0;
        r->payload[16] = 0x92;
        for (size_t c = 0; c < values.size() && c < 8; ++c) {
            const unsigned v = values[c];
            // Values start at payload byte 17, four bytes each, high byte first. Chip 3 is at
            // bytes 29 to 32.
            uint8_t* p = r->payload + 17 + 4 * c;
            p[0] = uint8_t(v >> 24);
            p[1] = uint8_t(v >> 16);
            p[2] = uint8_t(v >> 8);
            p[3] = uint8_t(v);
        }
        // The length follows the number of values given: 17 + 32 = 49 for a full board, 37 for
        // five values. A decoder that goes by the length finds the last three missing, although
        // chipmask still names all eight chips.
        r->hw.length = uint16_t(17 + 4 * values.size());
        return r;
    }
    // Generates the expected values afresh from the topology and the board's switch number,
    // independent of what the route handler holds.
    std::vector<unsigned> expected(loc_id_t board)
    {
        unsigned short sw = 0;
        DBaccess().getSwNum(board, sw);
        MltGeneration g(TOP_64);
        g.generateMltEntries();
        std::vector<unsigned> v;
        g.getMltEntry(sw, v);
        return v;
    }
    rtfab::Layout lay;
};

TEST(RouteMlt, DownloadNeedsTheIdealTablesAndWritesEightValues)
{
    Rig r;
    loc_id_t board = rtfab::Layout::chip(0, 1, 0);
    r.run({Rig::tkr(TK_MLTDOWNLOAD, board)});
    EXPECT_EQ(r.count("MltDownLoad - ERROR. GENERATE_IDEAL not complete."), 1u);
    EXPECT_TRUE(taken(OUTPUT_MSGQ).empty());

    loc_id_t sma = rtfab::Layout::adapter(0, 0);
    // Order matters within this run: the tables have to be there before the download. The request
    // for an adapter is refused, so one write is left on the queue.
    r.run({Rig::tkr(TK_GENERATEIDEALROUTES, loc_id_t()), Rig::tkr(TK_MLTDOWNLOAD, board),
           Rig::tkr(TK_MLTDOWNLOAD, sma)});
    EXPECT_EQ(r.count("MltDownLoad - ERROR. Not a switch locid."), 1u);
    auto out = taken(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->hw.msgtype, DCA_SWJTAGMULTI);

    // The multi-write's reply marks every chip.
    auto* reply = new SwJtagMulti_MSG();
    reply->hw.msgtype = DCA_SWJTAGMULTI;
    reply->hw.loc = board;
    // A nonzero return code makes this an error reply, and all eight chips of the board must then
    // show MLT_ERROR, not just the chip in its location.
    reply->returncode = 10;
    r.run({reply});
    EXPECT_EQ(r.count("SwJtagMulti reply - ERROR from SwJtagMulti(): 10"), 1u);
    DeviceDB db;
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t chip = board;
        chip.chip = c;
        DeviceTblEntry e;
        ASSERT_EQ(db.getDeviceEntry(chip, e), 0) << c;
        EXPECT_EQ(e.mltValid, MLT_ERROR) << c;
    }
}

TEST(RouteMlt, StatusAnswersEachClientAndRefusesMissingValues)
{
    Rig r;
    loc_id_t a = rtfab::Layout::chip(0, 1, 0), b = rtfab::Layout::chip(0, 2, 0);
    r.run({Rig::tkr(TK_GENERATEIDEALROUTES, loc_id_t())});
    const std::vector<unsigned> ea = r.expected(a), eb = r.expected(b);
    // Guards the index 3 and the range of five values used below.
    ASSERT_EQ(ea.size(), 8u);
    ASSERT_EQ(eb.size(), 8u);
    std::vector<unsigned> changed = ea;
    // Flipping one bit makes chip 3 differ from its expected value whatever that value is.
    changed[3] ^= 0x10;
    // Three requests overlap; the reads come back board b first.
    r.run({Rig::status(a, 7), Rig::status(b, 9), Rig::status(a, 8), Rig::readReply(b, eb),
           Rig::readReply(a, changed), Rig::readReply(a, std::vector<unsigned>(ea.begin(), ea.begin() + 5))});
    auto out = taken(OUTPUT_MSGQ);
    EXPECT_EQ(out.size(), 6u) << "a masked write and a read per request";
    auto answers = taken(EXT_MSGQ);
    ASSERT_EQ(answers.size(), 3u) << r.log.str();
    struct Want {
        int fd;
        int rc;
        std::vector<int> status;
    };
    // Answers come in the order of the replies: board b for client 9, then board a for 7 and 8 in
    // the order they asked. The altered value gives status 0 for chip 3 with return code 0, since
    // the read itself worked. The cut reply gives return code 9 and empty lists.
    const Want want[] = {{9, 0, {1, 1, 1, 1, 1, 1, 1, 1}}, {7, 0, {1, 1, 1, 0, 1, 1, 1, 1}}, {8, 9, {}}};
    for (size_t i = 0; i < 3; ++i) {
        auto* s = dynamic_cast<EXT_MLT_STATUS_MSG*>(answers[i].get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->hw.msgtype, TK_MLT_STATUS);
        EXPECT_EQ(s->clientfd, want[i].fd) << i;
        EXPECT_EQ(s->GetRet(), want[i].rc) << i;
        EXPECT_EQ(s->status, want[i].status) << i;
        EXPECT_EQ(s->expectedMLT.size(), want[i].rc == 0 ? 8u : 0u) << i;
    }
    // The client gets the value that was read, not the expected one.
    EXPECT_EQ(dynamic_cast<EXT_MLT_STATUS_MSG*>(answers[1].get())->actualMLT[3], changed[3]);

    // Not a board: answered at once.
    r.run({Rig::status(rtfab::Layout::adapter(0, 0), 5)});
    answers = taken(EXT_MSGQ);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->GetRet(), 51);
    EXPECT_EQ(answers[0]->clientfd, 5);
    EXPECT_EQ(r.count("Internal - ERROR. Not a Switch"), 1u);
}

TEST(RouteMlt, PathStatusGivesThePreferredBitsOfEachDestination)
{
    Rig r;
    // Makes the route handler build the tables of adapter 0, among them the path table that is
    // compared below. Adapter 1 is left out on purpose for the last request.
    auto* need = new SmaNeedRoutes_MSG;
    need->hw.msgtype = TK_SMANEEDSROUTES;
    need->sma_list.push_back(rtfab::Layout::adapter(0, 0));
    auto path = [](loc_id_t loc, int fd) {
        auto* m = new EXT_MSG();
        m->hw.msgtype = TK_PATH_STATUS;
        m->hw.loc = loc;
        m->clientfd = fd;
        return m;
    };
    // One run covers three states in order: no tables at all, a path table for adapter 0, and
    // tables made but none for adapter 1. Moving the first request behind the generation would
    // lose the first case.
    r.run({path(rtfab::Layout::adapter(0, 0), 3), Rig::tkr(TK_GENERATEIDEALROUTES, loc_id_t()), need,
           path(rtfab::Layout::adapter(0, 0), 4), path(rtfab::Layout::adapter(0, 1), 6)});
    auto answers = taken(EXT_MSGQ);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]->GetRet(), 58) << "no tables yet";
    EXPECT_EQ(answers[2]->GetRet(), 58) << "no path table of that adapter";
    EXPECT_EQ(answers[1]->GetRet(), 0);
    EXPECT_EQ(answers[1]->clientfd, 4);
    // One byte for each of the 64 destinations.
    EXPECT_EQ(answers[1]->hw.length, 64u);
    PathTable* pt = r.route.RtTable->path_tbl_ptr[0];
    ASSERT_NE(pt, nullptr);
    // Each byte is the low half of the path word's top byte, bits 56 to 59; a top byte of 0x25
    // would give 5.
    for (int d = 0; d < 64; ++d) EXPECT_EQ(answers[1]->payload[d], (pt->getPath(d) >> 56) & 0xF) << d;
}

}  // namespace
