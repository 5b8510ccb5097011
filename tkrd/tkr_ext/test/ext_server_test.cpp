// The external command server's connections: framing in pieces, several
// requests per connection, admission, refusals of bad heads, the writer
// that keeps unsent bytes, and the answers of queued messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

#include "BPA_MSGs.h"
#include "ExtRig.h"
#include "Mutex.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"
#include "hardwareList.h"

using namespace extrig;
using extproto::HEAD_SIZE;

namespace {

// Drops whatever an earlier test left on a queue.
void drain(int q) { MSGtbl::msgtbl[q].DiscardAll(); }

// The server has to keep a partial head between reads and answer only when the last byte is in.
// The same connection then carries further requests.
TEST(ExtServer, HeadInSingleBytesAndTwoRequestsOnOneConnection) {
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.connected);
    std::vector<uint8_t> r = Client::request(EXT_VERIFY_MODE);
    for (uint8_t b : r) ASSERT_TRUE(c.send({b}));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_VERIFY_MODE);
    EXPECT_EQ(h.hw.length, 4);
    EXPECT_EQ(c.read(4).size(), 4u);

    // Two requests in one write: both answered, in order.
    std::vector<uint8_t> two = Client::request(EXT_RPM_VERSION);
    // The second request can already be in the server's buffer when the first is answered, so
    // bytes left over after one request must be taken as the start of the next, without waiting
    // for more input.
    std::vector<uint8_t> second = Client::request(EXT_VERIFY_MODE);
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(c.send(two));
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_RPM_VERSION);
    EXPECT_EQ(h.hw.length, 30);
    EXPECT_EQ(c.read(30).size(), 30u);
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_VERIFY_MODE);
}

TEST(ExtServer, UnservedTypesGetNothingAndTheConnectionStaysUsable) {
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.connected);
    // A payload split across writes, on a type that is not served.
    std::vector<uint8_t> r = Client::request(EXT_HW_INFO, 10);
    // The first write ends inside the request. The payload has to be consumed even though the type
    // gets no answer, or its remaining bytes would be taken for the next head.
    ASSERT_TRUE(c.send(std::vector<uint8_t>(r.begin(), r.begin() + 75)));
    ASSERT_TRUE(c.send(std::vector<uint8_t>(r.begin() + 75, r.end())));
    for (uint8_t t : {uint8_t(EXT_MLT_TABLE_STATUS), uint8_t(0), uint8_t(EXT_HW_INFO)})
        ASSERT_TRUE(c.send(Client::request(t)));
    // Answers come in request order, so when the first head to arrive is this one's, none of the
    // four requests before it was answered.
    ASSERT_TRUE(c.send(Client::request(EXT_VERIFY_MODE)));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_VERIFY_MODE);
}

TEST(ExtServer, HeadAnnouncingMoreThan4096BytesClosesTheConnection) {
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.connected);
    std::vector<uint8_t> r = Client::request(EXT_VERIFY_MODE);
    // 4097 is one more than a head may announce. No payload follows, so the server has to decide
    // from the head alone.
    wire::put16le(r.data() + extproto::OFF_LENGTH, 4097);
    ASSERT_TRUE(c.send(r));
    // An empty read could also mean that the wait ran out; closedByPeer tells a closed connection
    // from a silent one.
    EXPECT_TRUE(c.read(1).empty());
    EXPECT_TRUE(c.closedByPeer);
    // The server goes on serving others.
    Client d(s.port);
    ASSERT_TRUE(d.send(Client::request(EXT_VERIFY_MODE)));
    XFER_HEAD h;
    EXPECT_TRUE(d.head(h));
}

TEST(ExtServer, AdmitsLocalAndRegisteredPeersAndClosesOthersWithoutAByte) {
    Server s;
    {
        // The server's threads share this list, so it is changed under the lock. The block ends
        // before a client connects, so the test does not hold the lock while the server decides on
        // admission.
        Guard g(TKR_Glob::lock);
        TKR_Glob::HsRegLst.clear();
    }
    Client stranger(s.port, "127.0.0.2");
    ASSERT_TRUE(stranger.connected);
    stranger.send(Client::request(EXT_VERIFY_MODE));
    EXPECT_TRUE(stranger.read(1).empty());
    EXPECT_TRUE(stranger.closedByPeer);

    {
        Guard g(TKR_Glob::lock);
        HsRegisterItem r;
        // The address is a number with the first octet in the top byte: 0x7F is 127 and the low
        // byte is 3.
        r.ip = 0x7F000003;   // 127.0.0.3
        TKR_Glob::HsRegLst.push_back(r);
    }
    Client registered(s.port, "127.0.0.3");
    ASSERT_TRUE(registered.send(Client::request(EXT_VERIFY_MODE)));
    XFER_HEAD h;
    EXPECT_TRUE(registered.head(h));

    Client local(s.port);
    ASSERT_TRUE(local.send(Client::request(EXT_VERIFY_MODE)));
    EXPECT_TRUE(local.head(h));
    // The list outlives the test and is emptied for the ones that follow. Being declared last,
    // this guard releases the lock before the clients and the server are destroyed.
    Guard g(TKR_Glob::lock);
    TKR_Glob::HsRegLst.clear();
}

TEST(ExtServer, ThreadChecksAreAnsweredForTheExtAndLoggingThreads) {
    // Declared before the server so that it is destroyed after it: the log checked at the end lies
    // under this root, and the server must not outlive it.
    lumotest::TempRoot root;
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.connected);
    for (uint8_t q : {uint8_t(EXT_MSGQ), uint8_t(SYS_MSGQ)}) {
        ASSERT_TRUE(c.send(Client::request(TK_CHECKTHREADS, 0, q)));
        XFER_HEAD h;
        ASSERT_TRUE(c.head(h)) << int(q);
        EXPECT_EQ(h.hw.msgtype, TK_CHECKTHREADS);
        EXPECT_EQ(h.hw.length, 4);
        std::vector<uint8_t> rc = c.read(4);
        ASSERT_EQ(rc.size(), 4u);
        EXPECT_EQ(extproto::getInt(rc.data()), 0);
    }
    // No thread behind queue 7: no answer; the next request is served.
    ASSERT_TRUE(c.send(Client::request(TK_CHECKTHREADS, 0, 7)));
    // Queue 7 is shown to stay silent by this request: had it been answered, its TK_CHECKTHREADS
    // head would arrive first.
    ASSERT_TRUE(c.send(Client::request(EXT_VERIFY_MODE)));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(h.hw.msgtype, EXT_VERIFY_MODE);
    // The log is polled for the text, as the answers received so far do not prove that it has been
    // written yet.
    EXPECT_TRUE(lumotest::waitForText(root.at("/var/lumo/log/notary.log"), "4084"));
}

TEST(ExtServer, InternalRequestsGoOnlyToQueuesThatTakeThem) {
    // The queues are static and shared by the tests. A message left over would make the refused
    // queue look used, or be taken below for the one this test sends.
    drain(OUTPUT_MSGQ);
    drain(ROUTE_MSGQ);
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.connected);
    struct Case {
        uint8_t queue;
        int32_t rc;
    } cases[] = {{OUTPUT_MSGQ, extproto::RC_BAD_QUEUE}, {RECOV_MSGQ, extproto::RC_BAD_QUEUE},
                 {9, extproto::RC_BAD_QUEUE}, {ROUTE_MSGQ, 0}};
    for (const Case& k : cases) {
        std::vector<uint8_t> r = Client::request(TK_INTERNAL, 0, k.queue);
        // Two different values in two head fields show that each reaches its own place in the
        // queued message: 5 must come out as port, 77 as vport.
        r[XFER_HEAD::OFF_HW + HW_HDR::OFF_USER2] = 5;
        wire::put32le(r.data() + XFER_HEAD::OFF_HW + HW_HDR::OFF_VPORT, 77);
        ASSERT_TRUE(c.send(r));
        XFER_HEAD h;
        ASSERT_TRUE(c.head(h));
        // The result travels in the head's returncode with no payload, for a refusal and for an
        // accepted request alike.
        EXPECT_EQ(h.hw.length, 0) << int(k.queue);
        EXPECT_EQ(h.returncode, k.rc) << int(k.queue);
    }
    // All four answers are in by now, so a refused request that had been queued all the same would
    // be visible here.
    EXPECT_FALSE(MSGtbl::msgtbl[OUTPUT_MSGQ].MsgReady());
    MSG* m = nullptr;
    timeval tv{5, 0};
    // Waits up to five seconds for the message. GetMsg hands it over to the caller, which is why
    // the test deletes it.
    ASSERT_EQ(MSGtbl::msgtbl[ROUTE_MSGQ].GetMsg(m, &tv), 0);
    auto* t = dynamic_cast<Tkr_MSG*>(m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hw.msgtype, TK_INTERNAL);
    EXPECT_EQ(t->port, 5u);
    EXPECT_EQ(t->hw.vport, 77u);
    // The message carries the handle of the asking connection, so that a later answer can find its
    // way back to it.
    EXPECT_GE(t->clientfd, 0);
    delete m;
}

TEST(ExtServer, ConsoleListVersionAndComponents) {
    lumotest::TempRoot root;
    // The first line is longer than the answer's 30 bytes. The client must get 29 characters and a
    // closing zero, and nothing of the second line.
    lumotest::writeFile(root.at("/opt/lumo/data/QMV_RPM"),
                        std::string(40, 'v') + "\nsecond line\n");
    {
        Guard g(TKR_Glob::lock);
        TKR_Glob::ext_HsRegLst.clear();
        for (uint32_t ip : {0x0A000001u, 0x0A000002u}) {
            HsRegisterItem r;
            r.ip = ip;
            r.start.tv_sec = 100;
            r.start.tv_usec = 5;
            TKR_Glob::ext_HsRegLst.push_back(r);
        }
    }
    loc_id_t loc;
    loc.frame = 7;
    loc.uid = 3;
    // The name has 18 characters and its field 16 bytes. The location code lies behind the name in
    // the record, so checking it also shows that the long name did not run over.
    TKR_Glob::HWList.addComponent(loc, "a-name-of-16-chars", "DCA", "U7.3-P1");
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.connected);

    ASSERT_TRUE(c.send(Client::request(EXT_LIST_KAVU)));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    // Two entries of 12 bytes each, so the second one starts at offset 12.
    ASSERT_EQ(h.hw.length, 24);
    std::vector<uint8_t> b = c.read(24);
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(HsRegisterItem::decode(b.data() + 12).ip, 0x0A000002u);
    EXPECT_EQ(HsRegisterItem::decode(b.data()).start.tv_sec, 100);

    ASSERT_TRUE(c.send(Client::request(EXT_RPM_VERSION)));
    ASSERT_TRUE(c.head(h));
    b = c.read(30);
    ASSERT_EQ(b.size(), 30u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 29), std::string(29, 'v'));
    EXPECT_EQ(b[29], 0);

    ASSERT_TRUE(c.send(Client::request(EXT_GET_COMP)));
    ASSERT_TRUE(c.head(h));
    ASSERT_GE(h.hw.length, 1);
    b = c.read(size_t(h.hw.length) * extproto::ComponentRecord::SIZE);
    bool found = false;
    // The hardware list is shared by the whole process and may hold other components, so the
    // record is looked up by frame and cage and not by position.
    for (size_t at = 0; at + 48 <= b.size(); at += 48) {
        extproto::ComponentRecord r = extproto::ComponentRecord::decode(b.data() + at);
        if (r.frame == 7 && r.cage == 3) {
            found = true;
            EXPECT_EQ(r.type, "DCA");
            EXPECT_EQ(r.lcode, "U7.3-P1");
        }
    }
    EXPECT_TRUE(found);
    TKR_Glob::HWList.removeComponent(loc);
}

// The new root holds no version file. The answer keeps its full 30 bytes, so a client can read a
// fixed size whether or not the file exists.
TEST(ExtServer, VersionFileMissingGivesThirtyZeroBytes) {
    lumotest::TempRoot root;
    Server s;
    Client c(s.port);
    ASSERT_TRUE(c.send(Client::request(EXT_RPM_VERSION)));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_EQ(c.read(30), std::vector<uint8_t>(30, 0));
}

TEST(ExtServer, APortThatStaysTakenEndsTheServerAfterSixBinds) {
    lumotest::Listener taken;
    ASSERT_TRUE(taken.ok);
    // The listener already holds this port, so each bind fails. The variable has to be set before
    // startServer is called.
    setenv("TKR_EXT_PORT", std::to_string(taken.port).c_str(), 1);
    // Shortens the static delay for this test: five waits of 10 ms give the 50 ms checked below.
    // With the ten seconds put back afterwards they would take 50 seconds.
    ServerSocket::bindRetryDelay = std::chrono::milliseconds(10);
    TkrExt ext;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ext.startServer(), 1);
    // Five waits between the six attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    ServerSocket::bindRetryDelay = std::chrono::seconds(10);
    unsetenv("TKR_EXT_PORT");
}

// The socket pair with a reader that takes everything the server flushes.
struct Pair : SocketPair {
    // No server thread runs here, so the test flushes by hand: each round sends what the socket
    // takes and then reads to make room for more. It waits up to a second while bytes are pending,
    // but only 50 ms once all are flushed, and that silence ends the loop. An empty result
    // therefore means nothing came within that time.
    std::vector<uint8_t> readAll(TkrExt& ext, ConnectionRecord& c)
    {
        std::vector<uint8_t> got;
        uint8_t buf[8192];
        for (;;) {
            ext.ext_server.flushOut(c);
            pollfd p{fds[1], POLLIN, 0};
            if (poll(&p, 1, c.outPending() ? 1000 : 50) <= 0) break;
            ssize_t k = ::read(fds[1], buf, sizeof buf);
            if (k <= 0) break;
            got.insert(got.end(), buf, buf + k);
        }
        return got;
    }
};

TEST(ExtServer, AnswersMeetingAFullSocketBufferArriveWholeAndInOrder) {
    Pair p;
    TkrExt ext;
    ext.connection_list.emplace_back(unsigned(p.fds[0]));
    ConnectionRecord& c = ext.connection_list.back();
    std::vector<uint8_t> first(300000), second(1000);
    // One pattern climbs by 7 per byte and the other counts down, so bytes that are swapped, mixed
    // or sent twice do not match the expected sequence.
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7);
    for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(255 - i);
    ASSERT_EQ(ext.ext_server.reply(c, first), 0);
    // The socket cannot take 300000 bytes at once while nobody reads. reply still returns 0,
    // because the rest is kept in the connection and not lost.
    EXPECT_TRUE(c.outPending());
    // This answer must line up behind the unsent rest of the first; written straight to the
    // socket, it could land in the middle of it.
    ASSERT_EQ(ext.ext_server.reply(c, second), 0);
    std::vector<uint8_t> want = first;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(p.readAll(ext, c), want);
    EXPECT_FALSE(c.outPending());
    ext.connection_list.clear();
}

TEST(ExtServer, QueuedAnswersByType) {
    Pair p;
    TkrExt ext;
    ext.connection_list.emplace_back(unsigned(p.fds[0]));
    ConnectionRecord& c = ext.connection_list.back();

    // Multicast status: count and records only when the return code is 0.
    auto* mlt = new EXT_MLT_STATUS_MSG();
    mlt->hw.msgtype = TK_MLT_STATUS;
    mlt->clientfd = c.handle();
    mlt->expectedMLT = {1, 2};
    mlt->actualMLT = {1, 3};
    mlt->status = {1, 0};
    EXPECT_TRUE(ext.processQueued(mlt));
    std::vector<uint8_t> b = p.readAll(ext, c);
    // After the head come 4 bytes of return code, 4 of count and two records of 12. The head's
    // length of 8 covers only the first two, so a reader needs the count to find the end. The
    // second record starts at 8 + 12 = 20.
    ASSERT_EQ(b.size(), HEAD_SIZE + 8 + 24);
    XFER_HEAD h;
    h.decodeHead(b.data());
    EXPECT_EQ(h.hw.length, 8);
    EXPECT_EQ(extproto::getInt(b.data() + HEAD_SIZE + 4), 2);
    EXPECT_EQ(extproto::MLT_status::decode(b.data() + HEAD_SIZE + 20).actualMLT, 3u);

    // processQueued has deleted the first message, so a new one is needed; the old pointer must
    // not be used again.
    mlt = new EXT_MLT_STATUS_MSG();
    mlt->hw.msgtype = TK_MLT_STATUS;
    mlt->clientfd = c.handle();
    // With a code other than 0 the answer ends after the 4 bytes of return code, although the
    // message holds a status entry.
    mlt->returncode = 2;
    mlt->status = {1};
    ext.processQueued(mlt);
    EXPECT_EQ(p.readAll(ext, c).size(), HEAD_SIZE + 4);

    // The environment answer waits for all five readings.
    struct Reading {
        uint8_t type, group, first;
    } readings[] = {{BPA_READVOLTAGEVOLTS, 2, 0x10}, {BPA_READVOLTAGECURRENT, 2, 0x20},
                    {BPA_READVOLTAGEVOLTS, 1, 0x30}, {BPA_READVOLTAGECURRENT, 1, 0x40},
                    {BPA_READVOLTAGECURRENT, 9, 0x50}, {BPA_GETENVIRONMENTAL, 0, 0x60}};
    for (const Reading& r : readings) {
        // Checked before each message, so the connection must still be silent after the first
        // five, the one for group 9 included.
        EXPECT_TRUE(p.readAll(ext, c).empty());
        auto* m = new BPA_MSG();
        m->hw.msgtype = r.type;
        m->hw.user1 = r.group;
        m->clientfd = c.handle();
        // Each message gets its own run of values, so a byte of the answer names its source: 0x42
        // could only be the third byte of the current for group 1.
        for (int k = 0; k < 6; ++k) m->bpa.b[k] = uint8_t(r.first + k);
        ext.processQueued(m);
    }
    b = p.readAll(ext, c);
    ASSERT_EQ(b.size(), HEAD_SIZE + 22);
    const uint8_t* e = b.data() + HEAD_SIZE;
    // The places in the answer are fixed and do not follow arrival: the voltage of group 2 came
    // first but stands at offset 8, behind both currents. Each of these takes four bytes, and the
    // temperatures fill the last six.
    EXPECT_EQ(e[0], 0x20);    // current, group 2
    EXPECT_EQ(e[4], 0x40);    // current, group 1
    EXPECT_EQ(e[8], 0x10);    // voltage, group 2
    EXPECT_EQ(e[12], 0x30);   // voltage, group 1
    EXPECT_EQ(e[16], 0x60);   // temperatures
    EXPECT_EQ(e[21], 0x65);

    // An answer for a client that has gone is dropped, and the message
    // still deleted (the sanitizer sees a leak otherwise).
    auto* gone = new Tkr_MSG();
    gone->hw.msgtype = TK_CHECKTHREADS;
    gone->clientfd = 999;
    EXPECT_TRUE(ext.processQueued(gone));
    auto* exit = new MSG();
    exit->hw.msgtype = TK_TKREXIT;
    // False is the result for the exit message alone among those tried here; the dropped answer
    // above still gives true, so a client that has gone does not end the processing.
    EXPECT_FALSE(ext.processQueued(exit));
    ext.connection_list.clear();
}

}  // namespace
