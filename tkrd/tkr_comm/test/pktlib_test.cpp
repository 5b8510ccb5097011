// The packet library: committing pending requests, transactions, the
// outstanding list, the takes, the exit road and the hardware-server
// builders.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "PktLib.h"
#include "TKR_Glob.h"
#include "TransportRig.h"
#include "Tkr_MSG.h"

namespace {

// The message queues and TKR_Glob are shared by the whole process, so each test drains the queues
// before and after itself. It runs as master unless it calls setQMV(false) on its own.
class PktLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainQueues();
        TKR_Glob::setQMV(true);
        // The builders stamp this address into their headers, and the tests compare against the
        // same value.
        TKR_Glob::myip = 0x0A010203;
    }
    void TearDown() override {
        drainQueues();
        TKR_Glob::setQMV(false);
    }
};

// QueueRequests moves the pending messages from mlist to the output queue and leaves one record
// for each in reqlist. Draining the queue does not touch those records; they go when a reply is
// taken or DeleteReqList is called.
TEST_F(PktLibTest, QueueRequestsSendsPendingInBuildOrderWithRecords) {
    PktLib pkt(INIT_MSGQ);
    MSG* a = buildRequest(pkt, BPA_TYPEMODELSERIAL, 1, 255);
    MSG* b = buildRequest(pkt, BPA_TYPEMODELSERIAL, 2, 255);
    b->retry = 1;
    pkt.QueueRequests(0);

    EXPECT_TRUE(pkt.mlist.empty());
    EXPECT_EQ(pkt.reqlist.size(), 2u);
    std::vector<MSG*> out = takeAll(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(a->msgstate, MSG_REQUEST);
    EXPECT_EQ(a->hw.id, INIT_MSGQ);
    EXPECT_EQ(a->hw.ip, 0x0A010203u);
    EXPECT_EQ(b->retry, 1) << "a zero argument keeps the builder's resends";
    for (MSG* m : out) delete m;

    // The other half of the rule: a nonzero argument overrides the resend count the message was
    // built with.
    PktLib other(RECOV_MSGQ);
    MSG* c = buildRequest(other, BPA_TYPEMODELSERIAL, 3, 255);
    other.QueueRequests(4);
    EXPECT_EQ(c->retry, 4);
    for (MSG* m : takeAll(OUTPUT_MSGQ)) delete m;
}

TEST_F(PktLibTest, TransactionsNumberTheirMembersAndWrapTheirIds) {
    PktLib pkt(ROUTE_MSGQ);
    for (unsigned f = 1; f <= 3; ++f) buildRequest(pkt, BPA_TYPEMODELSERIAL, f, 255);
    // The id counter is static and shared by all PktLib objects, so it is set here to make the
    // next id predictable: 41 + 1 = 42.
    PktLib::trans_id = 41;
    int tid = pkt.QueueTransaction(2);
    EXPECT_EQ(tid, 42);
    std::vector<MSG*> out = takeAll(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out[k]->msgstate, MSG_TRAN);
        EXPECT_EQ(out[k]->tid, 42);
        // Members are numbered from 1 in build order, and each also carries the total, so a
        // receiver can tell the last one by tseq equal to tnum.
        EXPECT_EQ(out[k]->tseq, k + 1);
        EXPECT_EQ(out[k]->tnum, 3);
        EXPECT_EQ(out[k]->retry, 2);
        delete out[k];
    }
    EXPECT_EQ(pkt.QueueTransaction(0), 43) << "an empty pending list still takes an id";

    // Ids wrap at 0x3FFFFFFF, which is never handed out: 0x3FFFFFFD is followed by 0x3FFFFFFE,
    // then 0, then 1. Zero is therefore a valid transaction id.
    PktLib::trans_id = 0x3FFFFFFD;
    EXPECT_EQ(pkt.QueueTransaction(0), 0x3FFFFFFE);
    EXPECT_EQ(pkt.QueueTransaction(0), 0);
    EXPECT_EQ(pkt.QueueTransaction(0), 1);
}

// An RPC takes exactly one pending request. With two, both go to the caller's own queue as aborted
// and nothing reaches the output queue. The call still returns 0, so a caller has to look at the
// message pointer to learn whether it got an answer.
TEST_F(PktLibTest, QueueRpcHandsBackAnythingButOneRequest) {
    PktLib pkt(DIAGS_MSGQ);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 1, 255);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 2, 255);
    MSG* m = nullptr;
    timeval wait = {0, 1000};
    EXPECT_EQ(pkt.QueueRPC(m, &wait, 0), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(pkt.mlist.empty());
    EXPECT_FALSE(MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady());
    std::vector<MSG*> back = takeAll(DIAGS_MSGQ);
    ASSERT_EQ(back.size(), 2u);
    for (MSG* b : back) {
        EXPECT_EQ(b->returncode, MSG_ABORTED_ERR);
        delete b;
    }
}

TEST_F(PktLibTest, QueueRpcWaitsForItsOwnTransaction) {
    PktLib pkt(DIAGS_MSGQ);
    MSG* req = buildRequest(pkt, BPA_TYPEMODELSERIAL, 1, 255);
    // The answer is already back on the queue, behind an unrelated message.
    MSG* noise = new Tkr_MSG();
    noise->hw.msgtype = TK_INTERNAL;
    MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(noise);
    // Makes the RPC take id 8, which is checked on the request below.
    PktLib::trans_id = 7;
    // Simulate the transport: move the request from OUTPUT to the own queue.
    std::thread transport([&] {
        MSG* m = nullptr;
        timeval w = {2, 0};
        if (MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(m, &w) == 0) MSGtbl::msgtbl[DIAGS_MSGQ].PutMsg(m);
    });
    MSG* got = nullptr;
    timeval wait = {2, 0};
    // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends
    // the whole process.
    EXPECT_EQ(pkt.QueueRPC(got, &wait, 0), 0);
    transport.join();
    EXPECT_EQ(got, req);
    EXPECT_EQ(req->tid, 8);
    EXPECT_EQ(req->tnum, 1);
    EXPECT_TRUE(pkt.reqlist.empty()) << "an RPC leaves no outstanding record";
    delete got;
}

// Records are compared by message type and location. The messages a and b are equal in this sense,
// c differs in type and the stranger in frame.
TEST_F(PktLibTest, OutstandingListRemovesTheFirstEqualRecordOnly) {
    PktLib pkt(INIT_MSGQ);
    MSG* a = buildRequest(pkt, BPA_TYPEMODELSERIAL, 5, 255);
    MSG* b = buildRequest(pkt, BPA_TYPEMODELSERIAL, 5, 255);
    b->hw.vport = 99;   // takes no part in the comparison
    MSG* c = buildRequest(pkt, BPA_GETFRAME, 5, 255);
    pkt.QueueRequests(0);
    // Takes the messages off the queue but does not free them; a, b and c serve as search keys
    // below and are deleted at the end.
    for (MSG* m : takeAll(OUTPUT_MSGQ)) (void)m;
    ASSERT_EQ(pkt.reqlist.size(), 3u);

    MSG* stranger = NewMSG(BPA_TYPEMODELSERIAL);
    stranger->hw.loc.frame = 6;
    pkt.DeleteReqList(stranger);
    EXPECT_EQ(pkt.reqlist.size(), 3u);
    EXPECT_FALSE(pkt.InReqList(stranger));

    // Removes the first equal record, which was made for a. The one made for b stays and matches a
    // just as well, so InReqList(a) is still true.
    pkt.DeleteReqList(b);
    ASSERT_EQ(pkt.reqlist.size(), 2u);
    EXPECT_TRUE(pkt.InReqList(a)) << "the equal second record stays";
    EXPECT_EQ(pkt.reqlist.back().msgtype, BPA_GETFRAME);
    pkt.DeleteReqList(a);
    pkt.DeleteReqList(c);
    EXPECT_TRUE(pkt.ReqListEmpty());
    delete a;
    delete b;
    delete c;
    delete stranger;
}

// GetAsync and GetReply read the same queue but pick different messages. A record leaves reqlist
// when its reply is taken, while an asynchronous event or the exit message leaves the list as it
// is.
TEST_F(PktLibTest, TakesDropRecordsOnlyForReplies) {
    PktLib pkt(RECOV_MSGQ);
    MSG* req = buildRequest(pkt, BPA_TYPEMODELSERIAL, 1, 255);
    pkt.QueueRequests(0);
    for (MSG* m : takeAll(OUTPUT_MSGQ)) (void)m;

    MSG* async = NewMSG(AD_SWITCHLINKUP);
    async->hw.id = RECOV_MSGQ;
    MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(async);
    MSG* exitMsg = new MSG();
    exitMsg->hw.msgtype = TK_TKREXIT;
    MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(exitMsg);
    // Putting the sent request back by hand plays the transport's part. It lies behind the exit
    // message, so the first GetReply must return the exit and the second the request.
    MSGtbl::msgtbl[RECOV_MSGQ].PutMsg(req);

    // One millisecond is enough because the messages are already queued; it bounds the wait if one
    // is missing.
    timeval none = {0, 1000};
    MSG* m = nullptr;
    ASSERT_EQ(pkt.GetAsync(m, &none), 0);
    EXPECT_EQ(m, async);
    EXPECT_EQ(pkt.reqlist.size(), 1u);
    delete m;

    ASSERT_EQ(pkt.GetReply(m, &none), 0);
    EXPECT_EQ(m, exitMsg) << "the exit message wakes a task waiting for a reply";
    delete m;
    ASSERT_EQ(pkt.GetReply(m, &none), 0);
    EXPECT_EQ(m, req);
    EXPECT_TRUE(pkt.ReqListEmpty());
    delete m;
}

// TKRExit clears requests both from the output queue and from the input queue, where sent requests
// wait for their answers, and then leaves the exit message as the sole entry for the sender.
TEST_F(PktLibTest, TkrExitDropsQueuedAndParkedRequestsAndLeadsWithTheExit) {
    PktLib pkt(COMM_MSGQ);
    MSG* queued = buildRequest(pkt, BPA_TYPEMODELSERIAL, 1, 255);
    pkt.QueueRequests(0);
    MSG* parked = NewMSG(BPA_TYPEMODELSERIAL);
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(parked);

    EXPECT_EQ(pkt.TKRExit(), 0);
    EXPECT_FALSE(MSGtbl::msgtbl[INPUT_MSGQ].MsgReady());
    std::vector<MSG*> out = takeAll(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->hw.msgtype, TK_TKREXIT);
    delete out[0];
    // The exit road deletes what it drops (the leak checker sees a leak
    // otherwise), so the test must not free them again.
    (void)queued;
    (void)parked;
}

TEST_F(PktLibTest, AbortTransactionReturnsEveryOtherMemberWithCode11) {
    PktLib pkt(INIT_MSGQ);
    for (unsigned f = 1; f <= 3; ++f) buildRequest(pkt, BPA_TYPEMODELSERIAL, f, 255);
    MSG* unrelated = buildRequest(pkt, BPA_TYPEMODELSERIAL, 9, 255);
    // Takes the unrelated request off the pending list again, so that QueueTransaction numbers
    // three members and not four. It is put on the output queue afterwards without belonging to
    // the transaction.
    pkt.mlist.pop_back();
    int tid = pkt.QueueTransaction(0);
    MSGtbl::msgtbl[OUTPUT_MSGQ].PutMsg(unrelated);
    // The first member is in flight, the others still wait to be sent.
    MSG* first = nullptr;
    timeval none = {0, 1000};
    ASSERT_EQ(MSGtbl::msgtbl[OUTPUT_MSGQ].GetMsg(first, &none), 0);
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(first);

    // Built on a different queue than the requests. The members still come back on INIT_MSGQ, so
    // the abort returns them to the queue that issued them and not to the aborter's.
    PktLib aborter(OUTPUT_MSGQ);
    EXPECT_EQ(aborter.AbortTransaction(tid), 0);
    std::vector<MSG*> back = takeAll(INIT_MSGQ);
    // All three members return: the one in flight and the two still queued.
    ASSERT_EQ(back.size(), 3u);
    for (MSG* m : back) {
        EXPECT_EQ(m->tid, tid);
        EXPECT_EQ(m->returncode, MSG_ABORTED_ERR);
        delete m;
    }
    std::vector<MSG*> left = takeAll(OUTPUT_MSGQ);
    // The request outside the transaction keeps its place on the output queue.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], unrelated);
    delete unrelated;
}

// Each format letter covers a group of bytes that is reversed: s two, i four, h eight, while b
// steps over one. For "bi" byte 1 stays and 2 3 4 5 become 5 4 3 2. In "bxi" the unknown x ends
// the conversion, so the i after it has no effect.
TEST(PktLibEndian, ConvertsByteGroupsInPlace) {
    struct Case {
        const char* fmt;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"s", {2, 1, 3, 4, 5, 6, 7, 8}},
        {"i", {4, 3, 2, 1, 5, 6, 7, 8}},
        {"h", {8, 7, 6, 5, 4, 3, 2, 1}},
        {"bi", {1, 5, 4, 3, 2, 6, 7, 8}},
        {"ss", {2, 1, 4, 3, 5, 6, 7, 8}},
        {"bxi", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7, 8};
        PktLib::EndianConvert(buf.data(), c.fmt);
        EXPECT_EQ(buf, c.want) << "format \"" << c.fmt << "\"";
    }
    // A null format leaves the buffer unchanged.
    std::vector<uint8_t> buf = {1, 2};
    PktLib::EndianConvert(buf.data(), nullptr);
    EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2}));
}

// The builders only fill a message and leave it on mlist; nothing is sent. These four requests
// address no frame, cage or vport, so those fields must be zero, while the sender's queue id and
// address are set.
TEST_F(PktLibTest, HardwareServerBuildersFillTheirHeaders) {
    struct Case {
        int (*build)(PktLib&);
        unsigned char type;
        uint8_t major, minor;
        uint16_t length;
    };
    const Case cases[] = {
        {[](PktLib& p) { return p.QueryKavus(); }, HS_QUERYKAVU, 0x10, 0x26, 0},
        {[](PktLib& p) { return p.EnumBpa(); }, HS_QUERYBPA, 0x10, 0x1A, 0},
        {[](PktLib& p) { return p.EnumCsp(); }, HS_QUERYCSP, 0x10, 0x17, 0},
        {[](PktLib& p) { return p.Registration(timeval{100, 200}); }, HS_REGISTRATION, 0x20, 0x40,
         16},
    };
    for (const Case& c : cases) {
        PktLib pkt(COMM_MSGQ);
        ASSERT_EQ(c.build(pkt), 0);
        ASSERT_EQ(pkt.mlist.size(), 1u);
        MSG* m = pkt.mlist.front();
        EXPECT_NE(dynamic_cast<HW_MSG*>(m), nullptr);
        EXPECT_EQ(m->hw.msgtype, c.type);
        EXPECT_EQ(m->hw.major, c.major);
        EXPECT_EQ(m->hw.minor, c.minor);
        EXPECT_EQ(m->hw.length, c.length);
        EXPECT_EQ(m->hw.id, COMM_MSGQ);
        EXPECT_EQ(m->hw.vport, 0u);
        EXPECT_EQ(m->hw.cageid, 0);
        EXPECT_EQ(m->hw.loc.word(), 0u);
        EXPECT_EQ(m->hw.ip, 0x0A010203u);
        delete m;
    }
}

TEST_F(PktLibTest, RegistrationCarriesAddressStartAndMask) {
    // The mask is the part that depends on exploreMode; address and start time must come out the
    // same either way.
    for (bool explore : {false, true}) {
        TKR_Glob::exploreMode = explore;
        PktLib pkt(COMM_MSGQ);
        pkt.Registration(timeval{0x11223344, 0x55});
        MSG* m = pkt.mlist.front();
        HsRegistration r = HsRegistration::decode(m->payload);
        EXPECT_EQ(r.self.ip, 0x0A010203u);
        // 0x0A010203 is stored as 03 02 01 0A.
        EXPECT_EQ(m->payload[0], 0x03) << "little-endian, first octet last";
        EXPECT_EQ(r.self.start.tv_sec, 0x11223344);
        EXPECT_EQ(r.self.start.tv_usec, 0x55);
        EXPECT_EQ(r.mask, explore ? 16u : 2103u);
        delete m;
    }
    // The fixture does not reset this global, so it has to be restored for the tests that follow.
    TKR_Glob::exploreMode = false;
}

TEST_F(PktLibTest, EventRegistrationIsMasterOnly) {
    loc_id_t loc;
    loc.frame = 0x12;
    loc.uid = 3;
    PktLib pkt(COMM_MSGQ);
    ASSERT_EQ(pkt.TkrSetEvent(loc, 256, 0x01020304, 0), 0);
    ASSERT_EQ(pkt.mlist.size(), 1u);
    MSG* m = pkt.mlist.front();
    // The test takes over the message, and the list must be empty again because the same PktLib is
    // used for the refused request below.
    pkt.mlist.clear();
    EXPECT_EQ(m->hw.msgtype, CSP_TKRSETEVENT);
    EXPECT_EQ(m->hw.major, HS_CSP_PASS_THROUGH);
    EXPECT_EQ(m->hw.minor, 0x57);
    EXPECT_EQ(m->hw.cageid, 3);
    EXPECT_EQ(m->hw.vport, 0u) << "mapped from frame and cage when sent";
    EXPECT_EQ(m->hw.length, 16);
    const std::vector<uint8_t> head(m->payload, m->payload + 16);
    // The last eight bytes are the two arguments in big-endian order: 256 as 0 0 1 0 and
    // 0x01020304 as 1 2 3 4.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x80, 0, 0, 0, 0, 6, 1, 0x46, 0, 0, 1, 0, 1, 2, 3, 4}));
    delete m;

    TKR_Glob::setQMV(false);
    // A refusal still returns 0 and leaves nothing pending; the request itself carries the error
    // code. The last argument, 7, shows up as its vport.
    EXPECT_EQ(pkt.TkrSetEvent(loc, 0, 0, 7), 0);
    EXPECT_TRUE(pkt.mlist.empty());
    std::vector<MSG*> back = takeAll(COMM_MSGQ);
    ASSERT_EQ(back.size(), 1u) << "a backup gets its refused request back at once";
    EXPECT_EQ(back[0]->returncode, MSG_NOTQMV_ERR);
    EXPECT_EQ(back[0]->hw.vport, 7u);
    delete back[0];
}

TEST_F(PktLibTest, DumpReqListNamesTypeFrameAndCage) {
    PktLib pkt(INIT_MSGQ);
    buildRequest(pkt, BPA_GETFRAME, 0x1A, 0xFF);
    pkt.QueueRequests(0);
    // The messages are freed before the dump, so the records must hold their own copies of type
    // and location.
    for (MSG* m : takeAll(OUTPUT_MSGQ)) delete m;
    std::ostringstream os;
    pkt.DumpReqList(os);
    EXPECT_EQ(os.str(), "REQUESTLIST: \n[BPA_GETFRAME f1a-ff]");
}

}  // namespace
