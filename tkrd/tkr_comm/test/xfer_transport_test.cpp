// Requests through the transmit loop to a scripted hardware server and
// back through the Input task: numbering, reply matching, reply status,
// busy resends, expiry, missing vports, one request per frame and cage.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "LumoPath.h"

#include "Tkr_MSG.h"
#include "XferRig.h"

namespace {

// Sends requests through the transmit loop to a peer scripted by a callback and takes them back
// from the requester's queue once the Input task has matched the replies. Those tests connect the
// peer, bring up vports, start both loops and then queue. Others call XferLib directly on the
// test's thread to see what a request is given before it is written, when statistics are dumped
// and how the address is looked up. XferLib keeps its counters, stream handle and vport table as
// static state, so the tests that depend on a counter set it first.
const bool privateRoot = xferrig::runUnderPrivateRoot();

using namespace std::chrono;
using xferrig::answer;
using xferrig::waitTake;

class XferTransport : public xferrig::Fixture {};

TEST_F(XferTransport, RepliesFindTheirRequestsBySequenceNumber) {
    ASSERT_TRUE(privateRoot);
    // The peer holds its answers until all three requests are in, then
    // answers them in reverse order, each with its frame in byte 2.
    std::mutex mu;
    // Lives outside the callback because the requests arrive one call at a time.
    std::vector<PeerPacket> held;
    connect([&](const PeerPacket& p) {
        std::lock_guard<std::mutex> g(mu);
        held.push_back(p);
        std::vector<uint8_t> out;
        // The first two calls return nothing, so three requests are open at once. This works
        // because they go to three frames: with one request in flight per frame, three for the
        // same frame would never all arrive.
        if (held.size() == 3) {
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                std::vector<uint8_t> b = answer(*it, {0, 0, uint8_t(it->hdr.loc.frame)});
                out.insert(out.end(), b.begin(), b.end());
            }
        }
        return out;
    });
    for (int f = 1; f <= 3; ++f) bpaUp(0x100 + f, f);
    startInput();
    startTransmit();

    PktLib pkt(INIT_MSGQ);
    for (unsigned f = 1; f <= 3; ++f) buildRequest(pkt, BPA_TYPEMODELSERIAL, f, 0xFF);
    pkt.QueueRequests(0);

    // Filed by frame, since the answers were sent in reverse and the order of return is not what
    // is tested.
    std::map<unsigned, MSG*> byFrame;
    for (int i = 0; i < 3; ++i) {
        MSG* r = waitTake(INIT_MSGQ);
        ASSERT_NE(r, nullptr);
        byFrame[r->hw.loc.frame] = r;
    }
    std::vector<PeerPacket> sent = peer.received();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GT(sent[i].hdr.seqnum, sent[i - 1].hdr.seqnum) << "numbered in sending order";
    for (const PeerPacket& p : sent) {
        // A frame that did not come back yields a null entry here, which the next check catches.
        MSG* r = byFrame[p.hdr.loc.frame];
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->hw.seqnum, p.hdr.seqnum);
        EXPECT_EQ(p.hdr.vport, 0x100 + p.hdr.loc.frame) << "mapped to the frame's BPA vport";
        EXPECT_EQ(r->returncode, MSG_GOOD);
        EXPECT_EQ(r->msgstate, MSG_REPLY);
        EXPECT_EQ(r->hw.minor, BPA_DATA_RESPONSE);
        EXPECT_EQ(r->payload[2], p.hdr.loc.frame) << "its own reply came back in it";
    }
    for (auto& kv : byFrame) delete kv.second;

    std::string log = xferrig::logText();
    EXPECT_NE(log.find("Dump Request Packet Sent ===="), std::string::npos);
    EXPECT_NE(log.find("Dump Request Packet Received ===="), std::string::npos);
}

TEST_F(XferTransport, ReplyStatusDecidesTheReturnCode) {
    struct Row {
        const char* what;
        unsigned char type;
        uint8_t major;           // 0: the reply's class
        uint8_t minorStep;       // 1 response, 2 failure
        std::vector<uint8_t> payload;
        int rc;
    };
    std::vector<uint8_t> dcaGood(12, 0);
    // In the DCA reply, byte 5 is data and byte 10 the status. The 0x42 is found again at byte 6
    // of the returned message, behind the leading 0x71.
    dcaGood[5] = 0x42;
    std::vector<uint8_t> dcaBad(12, 0);
    dcaBad[10] = 3;
    std::vector<uint8_t> cspGood = {0x80, 0, 0, 0, 0, 1, 1, 0x46};
    // Differs from the good answer in byte 4 alone, the CSP status.
    std::vector<uint8_t> cspBad = {0x80, 0, 0, 0, 0x21, 1, 1, 0x46};
    std::vector<uint8_t> cspLong(2000, 0xEE);
    // Cleared so that the length is the only thing wrong; 0xEE in this byte would read as an error
    // status.
    cspLong[4] = 0;
    const std::vector<Row> rows = {
        {"BPA good", BPA_TYPEMODELSERIAL, 0, 1, {0, 0, 7}, MSG_GOOD},
        {"BPA error status", BPA_TYPEMODELSERIAL, 0, 1, {0x21, 0}, MSG_REMOTE_ERR_BPA},
        {"BPA failure minor", BPA_TYPEMODELSERIAL, 0, 2, {0, 0}, MSG_HS_ERR},
        {"DCA good", DCA_READFSM, 0, 1, dcaGood, MSG_GOOD},
        {"DCA status", DCA_READFSM, 0, 1, dcaBad, MSG_REMOTE_ERR_DCA},
        {"CSP good", CSP_GETCECTOD, 0, 1, cspGood, MSG_GOOD},
        {"CSP status", CSP_GETCECTOD, 0, 1, cspBad, MSG_REMOTE_ERR_CSP},
        {"CSP error packet", CSP_GETCECTOD, HS_ERROR, 1, cspGood, MSG_HS_ERR},
        {"CSP too long", CSP_GETCECTOD, 0, 1, cspLong, MSG_PKTLIB_ERR},
    };
    std::map<unsigned, const Row*> byFrame;
    // The frame number tells which row a packet belongs to, on the peer's side and on return. Row
    // 0 uses frame 20 and row 8 frame 28.
    for (size_t i = 0; i < rows.size(); ++i) byFrame[20 + i] = &rows[i];
    connect([&](const PeerPacket& p) {
        const Row* r = byFrame.at(p.hdr.loc.frame);
        HW_HDR h = p.hdr;
        // The step is added to the minor of the request: 1 gives the response to it and 2 the
        // failure.
        h.minor = uint8_t(p.hdr.minor + r->minorStep);
        if (r->major) h.major = r->major;
        return packetBytes(h, r->payload);
    });
    for (auto& kv : byFrame) {
        // Each frame gets both kinds of vport, so a row can use any family. Frame 20 has BPA vport
        // 0x214 and, for cage 1, CSP vport 0x314.
        bpaUp(0x200 + kv.first, int(kv.first));
        cspUp(0x300 + kv.first, int(kv.first), 1);
    }
    startInput();
    startTransmit();
    PktLib pkt(RECOV_MSGQ);
    for (auto& kv : byFrame) buildRequest(pkt, kv.second->type, kv.first, 1);
    pkt.QueueRequests(0);

    for (size_t i = 0; i < rows.size(); ++i) {
        MSG* m = waitTake(RECOV_MSGQ);
        ASSERT_NE(m, nullptr);
        // Requests to different frames may finish in any order, so the row is looked up by frame
        // and not by i.
        const Row& r = *byFrame.at(m->hw.loc.frame);
        EXPECT_EQ(m->returncode, r.rc) << r.what;
        if (r.type == DCA_READFSM) {
            EXPECT_EQ(m->payload[0], 0x71) << r.what << ": laid out like its request";
            EXPECT_EQ(m->hw.length, 12) << r.what;
            EXPECT_EQ(m->payload[6], r.payload[5]) << r.what;
        }
        if (r.rc == MSG_PKTLIB_ERR) {
            EXPECT_EQ(m->payload[1399], 0xEE) << "the first 1400 bytes come back";
            EXPECT_EQ(m->payload[1400], 0) << "and no more";
        }
        delete m;
    }
}

TEST_F(XferTransport, BusyBpaAnswerIsResentAfterTwoSeconds) {
    std::atomic<int> answers{0};
    connect([&](const PeerPacket& p) {
        // The old value is compared: the first answer is busy and each later one good.
        uint8_t status = answers++ == 0 ? BPA_STATUS_BUSY : 0;
        return answer(p, {status, 0, 9});
    });
    bpaUp(0x401, 41);
    startInput();
    startTransmit();
    PktLib pkt(INIT_MSGQ);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 41, 0xFF);
    pkt.QueueRequests(0);
    auto start = steady_clock::now();
    MSG* m = waitTake(INIT_MSGQ);
    auto took = steady_clock::now() - start;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->returncode, MSG_GOOD);
    EXPECT_EQ(m->busytry, 2);
    std::vector<PeerPacket> sent = peer.received();
    // Two packets for one request: the one answered busy and its resend.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].hdr.seqnum, sent[1].hdr.seqnum) << "a resend keeps its number";
    // The clock starts after the queueing and so may miss a little of the delay; the bound is
    // therefore just under two seconds.
    EXPECT_GE(took, milliseconds(1900));
    EXPECT_LT(took, milliseconds(4500));
    delete m;
}

TEST_F(XferTransport, UnansweredRequestsExpireWithCode2AfterTheirResends) {
    connect([](const PeerPacket&) { return std::vector<uint8_t>{}; });
    bpaUp(0x501, 51);
    bpaUp(0x502, 52);
    startInput();
    startTransmit();
    PktLib pkt(ROUTE_MSGQ);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 51, 0xFF);
    // The argument is the number of resends. Each request is queued by its own call so that frame
    // 51 gets none and frame 52 gets one.
    pkt.QueueRequests(0);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 52, 0xFF);
    pkt.QueueRequests(1);

    auto start = steady_clock::now();
    // Frame 51 is given back after one lifetime. Frame 52 is sent again at that point and needs a
    // second lifetime, so it comes back later.
    MSG* first = waitTake(ROUTE_MSGQ, milliseconds(10000));
    auto took = steady_clock::now() - start;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hw.loc.frame, 51u) << "the one without resends comes back first";
    EXPECT_EQ(first->returncode, MSG_TIMEDOUT_ERR);
    EXPECT_GE(took, milliseconds(xferrig::kLifetime * 1000));
    EXPECT_LT(took, milliseconds(xferrig::kLifetime * 1000 + 3500));

    MSG* second = waitTake(ROUTE_MSGQ, milliseconds(10000));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->returncode, MSG_TIMEDOUT_ERR);
    std::vector<PeerPacket> sent = peer.received();
    int sendsOf52 = 0;
    for (const PeerPacket& p : sent)
        if (p.hdr.loc.frame == 52) {
            ++sendsOf52;
            // The resend carries the number of the first send, so a late reply to either one would
            // still match.
            EXPECT_EQ(p.hdr.seqnum, second->hw.seqnum);
        }
    EXPECT_EQ(sendsOf52, 2) << "sent once more after its first lifetime";
    delete first;
    delete second;
}

TEST_F(XferTransport, SteadyTrafficDoesNotHoldBackExpiry) {
    connect([](const PeerPacket&) { return std::vector<uint8_t>{}; });
    bpaUp(0x511, 53);
    startInput();
    startTransmit();
    std::atomic<bool> stop{false};
    // An event every 100 ms keeps the stream from falling quiet. An expiry check made only after a
    // quiet wait would not get its turn.
    std::thread chatter([&] {
        HW_HDR h;
        h.major = HS_ASYNC;
        h.minor = EL_LIST_ASYNC;   // an event that makes no message
        while (!stop) {
            peer.send(packetBytes(h, {}));
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    PktLib pkt(ROUTE_MSGQ);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 53, 0xFF);
    auto start = steady_clock::now();
    pkt.QueueRequests(0);
    MSG* m = waitTake(ROUTE_MSGQ, milliseconds(10000));
    auto took = steady_clock::now() - start;
    // Stopped and joined before the first fatal check: leaving the test with the thread still
    // joinable would end the process.
    stop = true;
    chatter.join();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->returncode, MSG_TIMEDOUT_ERR);
    EXPECT_LT(took, milliseconds(xferrig::kLifetime * 1000 + 3500));
    delete m;
}

TEST_F(XferTransport, RequestsThatCannotLeaveComeBackAtOnce) {
    connect([](const PeerPacket& p) { return answer(p, {0, 0}); });
    XferLib::vt.NewBPA(0x601);   // reported, frame not yet known
    // This frame is up, so the 4097-byte request can fail for its length alone.
    bpaUp(0x602, 63);
    startInput();
    startTransmit();
    struct Row {
        const char* what;
        unsigned char type;
        unsigned frame, cage;
        uint16_t length;
        int rc;
    };
    const Row rows[] = {
        {"BPA of a frame without vport", BPA_TYPEMODELSERIAL, 61, 0xFF, 2, MSG_FRAMEDOWN_ERR},
        {"CSP of a cage without vport", CSP_GETCECTOD, 62, 3, 8, MSG_FRAMEDOWN_ERR},
        {"longer than a packet", BPA_TYPEMODELSERIAL, 63, 0xFF, 4097, MSG_PKTLIB_ERR},
    };
    PktLib pkt(DIAGS_MSGQ);
    for (const Row& r : rows) buildRequest(pkt, r.type, r.frame, r.cage, r.length);
    pkt.QueueRequests(0);
    for (size_t i = 0; i < std::size(rows); ++i) {
        MSG* m = waitTake(DIAGS_MSGQ);
        ASSERT_NE(m, nullptr);
        // The three frames differ, so each returned message meets exactly one row.
        for (const Row& r : rows)
            if (r.frame == m->hw.loc.frame) {
                EXPECT_EQ(m->returncode, r.rc) << r.what;
            }
        delete m;
    }
    // Looked at after all three have come back, when a packet written for one of them would have
    // been seen.
    EXPECT_EQ(peer.count(), 0u) << "never written to the stream";
}

TEST_F(XferTransport, OneRequestInFlightPerFrameAndCage) {
    std::atomic<int> inFlight{0};
    std::atomic<int> worst{0};
    std::mutex mu;
    std::vector<PeerPacket> pending;
    connect([&](const PeerPacket& p) {
        // Counted up when a request arrives and down just before its answer is sent, so worst
        // holds the most that were open together.
        int n = ++inFlight;
        worst = std::max(worst.load(), n);
        std::lock_guard<std::mutex> g(mu);
        pending.push_back(p);
        // Nothing is answered here. The test sends each answer itself and thereby decides how long
        // a request stays in flight.
        return std::vector<uint8_t>{};
    });
    bpaUp(0x701, 71);
    startInput();
    startTransmit();
    PktLib pkt(INIT_MSGQ);
    // The messages stay with pkt until QueueRequests, so a header field can still be set after
    // building.
    for (int i = 0; i < 3; ++i) buildRequest(pkt, BPA_TYPEMODELSERIAL, 71, 0xFF)->hw.user1 = uint8_t(i);
    pkt.QueueRequests(0);

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lumotest::waitFor([&] {
            std::lock_guard<std::mutex> g(mu);
            return !pending.empty();
        }));
        // Nothing else for this frame leaves while one is in flight.
        std::this_thread::sleep_for(milliseconds(200));
        // Copied out under the lock and used after it, so the callback is not held up while the
        // answer is sent.
        PeerPacket p;
        {
            std::lock_guard<std::mutex> g(mu);
            ASSERT_EQ(pending.size(), 1u);
            p = pending.front();
            pending.clear();
        }
        EXPECT_EQ(p.hdr.user1, i) << "in the order queued";
        // Has to come before the answer is sent. The answer can release the next request at once,
        // and its arrival would then be counted as a second one in flight.
        --inFlight;
        peer.send(answer(p, {0, 0}));
        MSG* m = waitTake(INIT_MSGQ);
        ASSERT_NE(m, nullptr);
        delete m;
    }
    EXPECT_EQ(worst.load(), 1);
}

TEST_F(XferTransport, ThreadCheckIsAnsweredOnTheExtQueueAndTheLoopGoesOn) {
    connect([](const PeerPacket& p) { return answer(p, {0, 0}); });
    bpaUp(0x801, 81);
    startInput();
    startTransmit();
    MSG* check = new Tkr_MSG();
    // Goes through the transmit loop's own queue, so an answer shows that this loop is running.
    // The clientfd must come back unchanged, as it ties the answer to the asker.
    check->hw.msgtype = TK_CHECKTHREADS;
    check->clientfd = 42;
    MSGtbl::msgtbl[OUTPUT_MSGQ].PutMsg(check);
    MSG* m = waitTake(EXT_MSGQ);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hw.msgtype, TK_CHECKTHREADS);
    EXPECT_EQ(m->clientfd, 42);
    EXPECT_EQ(m->returncode, 0);
    EXPECT_NE(m, check) << "a new message answers";
    delete m;

    // An ordinary request afterwards shows that the check did not end the loop.
    PktLib pkt(INIT_MSGQ);
    buildRequest(pkt, BPA_TYPEMODELSERIAL, 81, 0xFF);
    pkt.QueueRequests(0);
    MSG* r = waitTake(INIT_MSGQ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->returncode, MSG_GOOD);
    delete r;
}

}  // namespace

namespace {

// What the transport gives a request before writing it: a number, a
// lifetime and its vport.
TEST_F(XferTransport, SendingNumbersTimesAndMapsEachRequest) {
    bpaUp(0x901, 91);
    cspUp(0x902, 92, 3);
    struct Row {
        const char* what;
        unsigned char type;
        uint8_t major;
        unsigned frame, cage;
        uint32_t givenVport;
        int wantVport;     // -1: returned with rc 4
        int extraLife;     // seconds beyond the lifetime
    };
    // Where 91 or 92 is given as vport, it is the frame number and has to be replaced by the
    // mapped vport, as 91 by 0x901. The query for frame 99 keeps 0x777 although that frame has no
    // vport. A raw request keeps 0x555 but has 0 filled in from its frame.
    const Row rows[] = {
        {"BPA command", BPA_TYPEMODELSERIAL, HS_BPA_PASS_THROUGH, 91, 0xFF, 91, 0x901, 0},
        {"DCA command", DCA_READFSM, HS_BPA_PASS_THROUGH, 91, 2, 91, 0x901, 0},
        {"CSP command", CSP_GETCECTOD, HS_CSP_PASS_THROUGH, 92, 3, 92, 0x902, 0},
        {"slow CSP command", CSP_WRITETBL, HS_CSP_PASS_THROUGH, 92, 3, 92, 0x902, 30},
        {"frame query keeps its vport", BPA_GETFRAME, HS_BPA_PASS_THROUGH, 99, 0xFF, 0x777, 0x777, 0},
        {"raw with a vport", HS_RAW, HS_BPA_PASS_THROUGH, 91, 0xFF, 0x555, 0x555, 0},
        {"raw without one", HS_RAW, HS_BPA_PASS_THROUGH, 91, 0xFF, 0, 0x901, 0},
        {"registration event without one", CSP_TKRSETEVENT, HS_CSP_PASS_THROUGH, 92, 3, 0, 0x902, 0},
        {"hardware-server query", HS_QUERYBPA, HS_QUERY, 0, 0, 0, 0, 0},
        {"CSP of a cage not up", CSP_GETCECTOD, HS_CSP_PASS_THROUGH, 92, 4, 92, -1, 0},
    };
    // Neither loop runs in this test; AddXfer is called directly, and the message stays with the
    // test.
    XferLib xfer;
    PktLib pkt(INIT_MSGQ);
    uint32_t lastSeq = 0;
    for (const Row& r : rows) {
        MSG* m = NewMSG(r.type);
        loc_id_t loc;
        loc.frame = r.frame;
        loc.uid = r.cage;
        pkt.FillHeader(m, r.type, r.major, 0, uint8_t(r.cage), r.givenVport, 0, loc);
        // Read before the call, so the life measured is at least the full lifetime. If the second
        // changes in between it is one more, which the upper bound allows.
        time_t before = time(nullptr);
        int rc = xfer.AddXfer(m);
        if (r.wantVport == -1) {
            EXPECT_EQ(rc, -1) << r.what;
        } else {
            EXPECT_EQ(rc, 0) << r.what;
            EXPECT_EQ(m->hw.vport, uint32_t(r.wantVport)) << r.what;
        }
        // Checked for the refused request as well: it also uses up a number and is given a
        // lifetime.
        EXPECT_GT(m->hw.seqnum, lastSeq) << r.what;
        lastSeq = m->hw.seqnum;
        long life = m->life.tv_sec - before;
        EXPECT_GE(life, xferrig::kLifetime + r.extraLife) << r.what;
        EXPECT_LE(life, xferrig::kLifetime + r.extraLife + 1) << r.what;
        // A resend keeps its number.
        xfer.AddXfer(m);
        EXPECT_EQ(m->hw.seqnum, lastSeq) << r.what;
        delete m;
    }
}

TEST_F(XferTransport, StatisticsAreWrittenAtTheDumpPointsOnly) {
    const std::string stats = lumo::path("/var/lumo/log/comm_time.lst");
    XferLib xfer;
    PktLib pkt(INIT_MSGQ);
    // Sends one query and returns the number it was given, read before the message is deleted.
    auto numberOne = [&] {
        MSG* m = NewMSG(HS_QUERYBPA);
        pkt.FillHeader(m, HS_QUERYBPA, HS_QUERY, 0x1A, 0, 0, 0, loc_id_t());
        xfer.AddXfer(m);
        uint32_t s = m->hw.seqnum;
        delete m;
        return s;
    };
    struct Row {
        int before;        // the counter before the request
        int dumpAt;        // the next dump point
        bool written;
        int nextDumpAt;
    };
    // A counter at 255 gives the request number 256, which meets the dump point: the file is
    // written and the point moves to 512. Number 5120 moves the point to 6144 without writing.
    // Number 301 is short of 512 and changes nothing.
    const Row rows[] = {
        {255, 256, true, 512},
        {767, 768, true, 1024},
        {1023, 1024, true, 2048},
        {4095, 4096, true, 5120},
        {5119, 5120, false, 6144},
        {300, 512, false, 512},
    };
    for (const Row& r : rows) {
        // Removed for each row, so a file found afterwards was written by this row's request.
        std::remove(stats.c_str());
        XferLib::seqnum = r.before;
        XferLib::xferdumpnum = r.dumpAt;
        EXPECT_EQ(numberOne(), uint32_t(r.before + 1));
        EXPECT_EQ(lumotest::fileExists(stats), r.written) << "request " << r.before + 1;
        EXPECT_EQ(XferLib::xferdumpnum, r.nextDumpAt) << "request " << r.before + 1;
    }
}

// While the daemon runs the dump points are written by the statistics
// writer; the last dump (at the end) stops it and writes the whole table.
TEST_F(XferTransport, StatisticsWriterWritesDumpPointsAndTheLastDump) {
    const std::string stats = lumo::path("/var/lumo/log/comm_time.lst");
    std::remove(stats.c_str());
    XferLib::StartStatsWriter();
    XferLib xfer;
    PktLib pkt(INIT_MSGQ);
    MSG* m = NewMSG(HS_QUERYBPA);
    pkt.FillHeader(m, HS_QUERYBPA, HS_QUERY, 0x1A, 0, 0, 0, loc_id_t());
    // The next request becomes number 256 and meets the dump point.
    XferLib::seqnum = 255;
    XferLib::xferdumpnum = 256;
    xfer.AddXfer(m);
    // The dump point moves within the call, while the file comes from the writer in its own time
    // and has to be waited for.
    EXPECT_EQ(XferLib::xferdumpnum, 512);
    EXPECT_TRUE(lumotest::waitFor([&] { return lumotest::fileExists(stats); })) << "dump point 256";
    // A request timed after the dump point is in the last table.
    m->hw.seqnum = 0x4242;
    // Start and Stop record a timing under the number just set, without a request being sent. The
    // table prints it in hex, as Seq#4242.
    XferLib::measure.Start(m);
    XferLib::measure.Stop(m);
    delete m;
    // Zero asks for the last dump. The file is read straight afterwards, so it has to be complete
    // when the call returns.
    XferLib::DumpStats(0);
    EXPECT_NE(lumotest::readFile(stats).find("Seq#4242 took "), std::string::npos);
    // Stopped: a later dump point is written at once again.
    std::remove(stats.c_str());
    // With the writer stopped, the calling thread writes the file, so no wait is needed.
    XferLib::DumpStats(512);
    EXPECT_TRUE(lumotest::fileExists(stats));
}

}  // namespace

namespace {

// A failed interface listing is logged as a record, not as an error, and
// the address stays unknown so the next request looks again.
TEST_F(XferTransport, FailedInterfaceListIsARecordAndIsTriedAgain) {
    ASSERT_TRUE(privateRoot);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Kept because the second look-up needs the real socket again.
    const int saved = XferLib::client.get_handle();
    XferLib::client.set_handle(pipeFds[0]);   // not a socket: the listing fails
    // Zero means that the address is not known yet and makes getipaddr look for it. After the
    // failure it has to be zero still.
    TKR_Glob::myip = 0;
    EXPECT_EQ(XferLib::getipaddr(), 0u);
    XferLib::client.set_handle(saved);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::string text = "XferLib::getipaddr(), ioctl failed with errno = " + std::to_string(ENOTTY);
    ASSERT_TRUE(xferrig::waitForLog(text));
    std::string log = xferrig::logText();
    size_t at = log.find(text);
    // Finds the start of the line that holds the text: one past the newline before it, or 0 when
    // it is the first line. The prefix there tells a record from an error.
    size_t lineStart = log.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    EXPECT_EQ(log.compare(lineStart, 5, "LOG: "), 0) << log.substr(lineStart, at - lineStart);
    // Looked up again, the host's own address is found.
    EXPECT_NE(XferLib::getipaddr(), 0u);
}

}  // namespace
