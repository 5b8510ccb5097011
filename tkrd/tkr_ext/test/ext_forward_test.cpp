// Requests the external command server hands on: what reaches the hardware
// server's queue or the owning task's queue, the answer the client reads
// once that comes back, the events, refusals for peers on other consoles,
// the environment readings kept per request, and the microcode change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "BPA_MSGs.h"
#include "CecStates.h"
#include "CspUcodeUpdate.h"
#include "DCA_MSGs.h"
#include "DeviceDB.h"
#include "ExtRig.h"
#include "Mutex.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

using namespace extrig;
using namespace lumotest;
using extproto::HEAD_SIZE;

namespace {

// The queues are static and outlive each test, so a message left behind by one test would be taken
// by the next one. SetUp and TearDown both call this.
void drainAll()
{
    for (int q : {OUTPUT_MSGQ, INIT_MSGQ, ROUTE_MSGQ, DIAGS_MSGQ, EXT_MSGQ, SYS_MSGQ})
        MSGtbl::msgtbl[q].DiscardAll();
}

// Waits up to `ms` for a message on queue q and gives nullptr when none comes. The caller then
// owns the message and either deletes it or puts it back on EXT_MSGQ as the answer.
MSG* take(int q, int ms = 5000)
{
    MSG* m = nullptr;
    // Whole seconds and the rest in microseconds: 1500 ms becomes {1, 500000}.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return MSGtbl::msgtbl[q].GetMsg(m, &tv) == 0 ? m : nullptr;
}

// Unlike Client::request, this fills in the location and the user bytes, and the body holds real
// text. The text goes out without a terminating zero, so the server has only hw.length to find its
// end: "P1" gives a length of 2 and a frame of 72 bytes.
std::vector<uint8_t> request(uint8_t type, unsigned frame, unsigned cage, unsigned chip = 0,
                             uint8_t user1 = 0, uint8_t user2 = 0, const std::string& text = "")
{
    XFER_MSG x;
    x.clear();
    x.hw.msgtype = type;
    x.hw.loc.frame = frame;
    x.hw.loc.uid = cage;
    x.hw.loc.chip = chip;
    x.hw.user1 = user1;
    x.hw.user2 = user2;
    x.hw.length = uint16_t(text.size());
    std::vector<uint8_t> b(HEAD_SIZE + text.size(), 0);
    x.encodeHead(b.data());
    std::copy(text.begin(), text.end(), b.begin() + HEAD_SIZE);
    return b;
}

// The database holds one switch board at frame 1, cage 2 and two SMA entries at frame 10, cages 1
// and 2. Tests pick known and unknown locations against exactly these.
class Forward : public ::testing::Test {
protected:
    void SetUp() override
    {
        drainAll();
        DeviceDB::clearAll();
        db.createDeviceAndLinkEntries(1, 2, NSB);
        loc_id_t cec;
        cec.type = SMA;
        cec.frame = 10;
        cec.uid = 1;
        db.createSMAEntries(cec);
        cec.uid = 2;
        db.createSMAEntries(cec);
        // Set only after the entries are in, because requests that need the database wait for this
        // flag.
        DeviceDB::db_ready = true;
    }
    // Runs while the server thread is still alive, since the members are destroyed only
    // afterwards.
    void TearDown() override
    {
        DeviceDB::clearAll();
        DeviceDB::db_ready = false;
        drainAll();
        // The server's thread shares the console list, so it is emptied under the lock. An address
        // left in it would still count as a console in the next test.
        Guard g(TKR_Glob::lock);
        TKR_Glob::HsRegLst.clear();
    }
    // The order of the members matters: they are destroyed in reverse, so the server's thread is
    // joined before the database object and the temporary root go away.
    TempRoot root;
    DeviceDB db;
    Server server;
};

// The test plays the owner of each queue: it takes the forwarded message, checks it, fills in the
// answer in place, returns it on EXT_MSGQ and reads what the client gets. All rows share one
// connection, so a reply with too many or too few bytes would also upset the rows after it.
TEST_F(Forward, EachForwardedTypeReachesItsQueueAndItsAnswerComesBack) {
    struct Case {
        const char* what;
        std::vector<uint8_t> req;
        int queue;          // where the request goes
        uint8_t sentType;   // the type it arrives with
        std::function<void(MSG*)> check;   // of what arrived
        std::function<void(MSG*)> answer;  // the owner's answer, in place
        uint16_t length;    // of the answer the client reads
        int32_t rc;
        std::vector<uint8_t> tail;   // the answer's bytes after the return code
        const char* event;           // in the event log, or null
    };
    // The status byte set here comes back as the first tail byte, so the reply is 4 bytes of
    // return code plus {1, 0, 0, 0}, 8 in all.
    auto dcaStatus = [](MSG* m) {
        auto* d = dynamic_cast<DCA_MSG*>(m);
        ASSERT_NE(d, nullptr);
        d->dca.status[0] = 1;   // the byte the DCA's check leaves alone
    };
    Case cases[] = {
        {"attention support", request(DCA_ATTNSUPPORT, 1, 2), OUTPUT_MSGQ, DCA_ATTNSUPPORT, {},
         dcaStatus, 8, 0, {1, 0, 0, 0}, nullptr},
        {"attention set state", request(DCA_ATTNSETSTATE, 1, 2, 0, 1), OUTPUT_MSGQ,
         DCA_ATTNSETSTATE,
         [](MSG* m) { EXPECT_EQ(m->payload[16], 1); }, {}, 9, 0, {0, 0, 0, 0, 1}, nullptr},
        {"LED list", request(DCA_LEDLIST, 1, 2, 0, 0, 3), OUTPUT_MSGQ, DCA_LEDLIST, {},
         [](MSG* m) {
             // The ring comes from the request's user2. The code is copied with its terminating
             // zero, 6 bytes in all, and has to reappear at offset 8 of the client's 124-byte
             // body.
             EXPECT_EQ(dynamic_cast<DCA_MSG*>(m)->dca.ring, 3);
             std::memcpy(m->payload + 15, "P1-C4", 6);
             m->hw.length = 40;
         },
         124, 0, {}, nullptr},
        {"LED set state, code shortened", request(DCA_LEDSETSTATE, 1, 2, 0, 1, 0,
                                                  "U0000.001.AB12345-P1-C4"),
         OUTPUT_MSGQ, DCA_LEDSETSTATE,
         [](MSG* m) { EXPECT_STREQ(reinterpret_cast<char*>(m->payload + 17), "P1-C4"); }, {}, 9,
         0, {0, 0, 0, 0, 1}, nullptr},
        {"LED get state of the drawer", request(DCA_LEDGETSTATE, 1, 2, 0, 0, 0, "DRAWER"),
         OUTPUT_MSGQ, DCA_LEDGETSTATE,
         [](MSG* m) { EXPECT_EQ(m->payload[17], 0); }, {}, 9, 0,
         {0, 0, 0, 0, 0}, nullptr},
        {"power on", request(EXT_POWER_ON, 1, 2), OUTPUT_MSGQ, BPA_POWERONBOUNDRY, {},
         [](MSG* m) { dynamic_cast<BPA_MSG*>(m)->bpa.cmd = 0; }, 4, 0, {}, "4081"},
        {"power off, expired", request(EXT_POWER_OFF, 1, 2), OUTPUT_MSGQ, BPA_POWEROFFBOUNDRY, {},
         [](MSG* m) {
             // The command byte reports success while the return code is 2, and the client must
             // see the 2.
             dynamic_cast<BPA_MSG*>(m)->bpa.cmd = 0;
             m->returncode = 2;
         },
         4, 2, {}, "4082"},
        {"link verify", request(EXT_LINK_TEST, 1, 2, 3, 0, 4), DIAGS_MSGQ, EXT_LINK_TEST,
         [](MSG* m) {
             // The port is the request's user2 and the chip comes from its location. A message of
             // another class would give nullptr here.
             auto* t = dynamic_cast<LinkVerTest_MSG*>(m);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->port, 4u);
             EXPECT_EQ(t->location_id.chip, 3u);
             EXPECT_EQ(t->msgopcode, 1);
         },
         [](MSG* m) { m->returncode = 21; }, 4, 21, {}, nullptr},
        {"line test", request(EXT_LINE_TEST, 1, 2, 3, 0, 4), DIAGS_MSGQ, EXT_LINE_TEST,
         [](MSG* m) { EXPECT_NE(dynamic_cast<LineContTest_MSG*>(m), nullptr); }, {}, 4, 0, {},
         nullptr},
        {"start wrap", request(EXT_START_WRAP, 1, 2, 3, 0, 4), DIAGS_MSGQ, EXT_START_WRAP,
         [](MSG* m) { EXPECT_NE(dynamic_cast<WrapTest_MSG*>(m), nullptr); }, {}, 4, 0, {},
         nullptr},
        {"multicast status", request(TK_MLT_STATUS, 1, 2), ROUTE_MSGQ, TK_MLT_STATUS, {},
         [](MSG* m) {
             // One entry in each list makes a tail of four integers, lowest byte first: the count
             // 1, expected 7, actual 7 and status 1.
             auto* s = dynamic_cast<EXT_MLT_STATUS_MSG*>(m);
             s->expectedMLT = {7};
             s->actualMLT = {7};
             s->status = {1};
         },
         8, 0, {1, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}, nullptr},
        {"path status", request(EXT_PATH_TABLE_STATUS, 1, 2), ROUTE_MSGQ, TK_PATH_STATUS,
         [](MSG* m) { EXPECT_NE(dynamic_cast<EXT_MSG*>(m), nullptr); }, {}, 8, 0, {0, 0, 0, 0},
         nullptr},
    };
    Client c(server.port);
    ASSERT_TRUE(c.connected);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c.send(k.req));
        MSG* m = take(k.queue);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hw.msgtype, k.sentType);
        EXPECT_EQ(m->hw.loc.frame, 1u);
        EXPECT_EQ(m->hw.loc.uid, 2u);
        // Rows written with {} hold an empty std::function, and calling one would throw, hence the
        // tests here and on the next line.
        if (k.check) k.check(m);
        if (k.answer) k.answer(m);
        // Only messages from the hardware server's queue are marked as replies; those from the
        // task queues go back with their state unchanged.
        if (k.queue == OUTPUT_MSGQ) m->msgstate = MSG_REPLY;
        // The server's thread may consume the message from here on, so m must not be used again.
        MSGtbl::msgtbl[EXT_MSGQ].PutMsg(m);
        XFER_HEAD h;
        ASSERT_TRUE(c.head(h));
        EXPECT_EQ(h.hw.length, k.length);
        EXPECT_EQ(h.returncode, k.rc);
        // The head's length does not always cover the body. Multicast status announces 8 but sends
        // 4 + 16 = 20 bytes, so the larger value is read; otherwise the remainder would be taken
        // for the next head.
        size_t bodyLen = k.sentType == DCA_LEDLIST ? 124 : std::max<size_t>(k.length, 4 + k.tail.size());
        std::vector<uint8_t> b = c.read(bodyLen);
        ASSERT_EQ(b.size(), bodyLen);
        // The return code travels twice, in the head and as the first four body bytes, and both
        // must agree.
        EXPECT_EQ(extproto::getInt(b.data()), k.rc);
        if (!k.tail.empty() && b.size() >= 4 + k.tail.size()) {
            EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 4 + long(k.tail.size())),
                      k.tail);
        }
        if (k.sentType == DCA_LEDLIST) {
            EXPECT_EQ(extproto::getText(b.data() + 8, 116), "P1-C4");
        }
        // The log is polled, as the entry need not be there yet when the reply arrives.
        if (k.event != nullptr) {
            EXPECT_TRUE(waitForText(root.at("/var/lumo/log/notary.log"), k.event));
        }
    }
}

// These requests are answered with a bare head before anyone takes the queued message, so the
// client does not wait for the owning task.
TEST_F(Forward, DirectAnswersAndTheQueuesTheyFeed) {
    struct Case {
        const char* what;
        uint8_t type;
        int queue;
        uint8_t queuedType;
    } cases[] = {{"test script", TK_SYS_SCRIPT, SYS_MSGQ, TK_SYS_SCRIPT},
                 {"switch error reset", EXT_RESET_ERROR, INIT_MSGQ, TK_RESETSWITCHERRORS}};
    Client c(server.port);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c.send(Client::request(k.type)));
        XFER_HEAD h;
        ASSERT_TRUE(c.head(h));
        EXPECT_EQ(h.hw.length, 0);
        EXPECT_EQ(h.returncode, 0);
        MSG* m = take(k.queue);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hw.msgtype, k.queuedType);
        EXPECT_NE(m->clientfd, -1);
        delete m;
    }
    // The exit request puts the exit message first on the sending queue.
    ASSERT_TRUE(c.send(Client::request(EXT_TKR_EXIT)));
    MSG* m = take(OUTPUT_MSGQ);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hw.msgtype, TK_TKREXIT);
    delete m;
}

// Frame 7, cage 7 is not in the database. Each request must come back as 51 in both head and body,
// with no message left on a queue.
TEST_F(Forward, UnknownLocationsAreRefusedAndNothingIsSent) {
    Client c(server.port);
    for (uint8_t t : {uint8_t(DCA_LEDSUPPORT), uint8_t(EXT_POWER_ON), uint8_t(EXT_POWER_ENV),
                      uint8_t(TK_MLT_STATUS), uint8_t(EXT_LINK_TEST)}) {
        ASSERT_TRUE(c.send(request(t, 7, 7)));
        XFER_HEAD h;
        ASSERT_TRUE(c.head(h)) << int(t);
        EXPECT_EQ(h.hw.length, 4);
        EXPECT_EQ(h.returncode, 51) << int(t);
        EXPECT_EQ(extproto::getInt(c.read(4).data()), 51);
    }
    for (int q : {OUTPUT_MSGQ, ROUTE_MSGQ, DIAGS_MSGQ}) EXPECT_FALSE(MSGtbl::msgtbl[q].MsgReady());
}

TEST_F(Forward, RequestsThatChangeTheMachineAreServedToLocalPeersOnly) {
    {
        Guard g(TKR_Glob::lock);
        HsRegisterItem r;
        r.ip = 0x7F000003;   // 127.0.0.3
        TKR_Glob::HsRegLst.push_back(r);
    }
    Client remote(server.port, "127.0.0.3");
    ASSERT_TRUE(remote.connected);
    // The power, attention and LED requests name the board that SetUp created, so an unknown
    // location, which would give 51, cannot be the reason they are turned down.
    std::vector<std::vector<uint8_t>> changes = {
        request(EXT_TKR_EXIT, 0, 0),        request(EXT_POWER_ON, 1, 2),
        request(EXT_POWER_OFF, 1, 2),       request(DCA_ATTNSETSTATE, 1, 2, 0, 1),
        request(DCA_LEDSETSTATE, 1, 2, 0, 1, 0, "P1"), request(TK_INTERNAL, 0, 0),
        request(TK_SYS_SCRIPT, 0, 0),       request(EXT_SWITCH_STATISTICS, 1, 2),
        request(EXT_RESET_ERROR, 0, 0),     request(EXT_CHANGE_UCODE, 0, 0, 0, 0, 0, "10,1|LVL|")};
    // The link tests and the wrap start take a link out of service.
    for (unsigned t = EXT_LINK_TEST; t <= EXT_CANCEL_WRAP; ++t) changes.push_back(request(uint8_t(t), 1, 2, 3, 0, 4));
    // Refused before any wait for the database.
    DeviceDB::db_ready = false;
    for (const auto& r : changes) {
        ASSERT_TRUE(remote.send(r));
        XFER_HEAD h;
        ASSERT_TRUE(remote.head(h)) << int(r[extproto::OFF_MSGTYPE]);
        EXPECT_EQ(h.hw.length, 4);
        EXPECT_EQ(h.returncode, extproto::RC_REFUSED) << int(r[extproto::OFF_MSGTYPE]);
        EXPECT_EQ(extproto::getInt(remote.read(4).data()), extproto::RC_REFUSED);
    }
    // The reading request below needs the database, so the flag must be back before it is sent.
    DeviceDB::db_ready = true;
    for (int q : {OUTPUT_MSGQ, INIT_MSGQ, SYS_MSGQ, ROUTE_MSGQ, DIAGS_MSGQ})
        EXPECT_FALSE(MSGtbl::msgtbl[q].MsgReady()) << q;
    // Reading requests are served to the other console.
    ASSERT_TRUE(remote.send(request(DCA_ATTNGETSTATE, 1, 2)));
    MSG* m = take(OUTPUT_MSGQ);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hw.msgtype, DCA_ATTNGETSTATE);
    delete m;
    // The same change from this console is served.
    Client local(server.port);
    ASSERT_TRUE(local.send(request(EXT_POWER_OFF, 1, 2)));
    m = take(OUTPUT_MSGQ);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hw.msgtype, BPA_POWEROFFBOUNDRY);
    delete m;
}

// Each request fans out into five hardware messages whose readings are gathered into one reply.
// Readings kept in common would mix the two clients' values.
TEST_F(Forward, TwoEnvironmentRequestsAtOnceEachGetTheirOwnReadings) {
    Client a(server.port), b(server.port);
    ASSERT_TRUE(a.send(request(EXT_POWER_ENV, 1, 2)));
    std::vector<MSG*> first;
    // All five are taken before the second client sends, which is what ties this set to the first
    // client.
    for (int i = 0; i < 5; ++i) first.push_back(take(OUTPUT_MSGQ));
    ASSERT_TRUE(b.send(request(EXT_POWER_ENV, 1, 2)));
    std::vector<MSG*> second;
    for (int i = 0; i < 5; ++i) second.push_back(take(OUTPUT_MSGQ));
    // Volts and current are each asked for twice under the same type, so the place in this order
    // tells them apart: the first pair fills the G2 fields, the second the G1 fields.
    uint8_t want[] = {BPA_READVOLTAGEVOLTS, BPA_READVOLTAGECURRENT, BPA_READVOLTAGEVOLTS,
                      BPA_READVOLTAGECURRENT, BPA_GETENVIRONMENTAL};
    // The replies come interleaved; each carries its own reading.
    for (int i = 0; i < 5; ++i) {
        for (auto* set : {&first, &second}) {
            MSG* m = (*set)[size_t(i)];
            // A take that timed out stored nullptr in the set, and it is caught here.
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->hw.msgtype, want[i]);
            auto* bm = dynamic_cast<BPA_MSG*>(m);
            // All six bytes get the same value, so it does not matter which of them the server
            // uses. Reading 2 is 0x12 for the first client and 0x82 for the second.
            for (int k = 0; k < 6; ++k) bm->bpa.b[k] = uint8_t((set == &first ? 0x10 : 0x80) + i);
            m->msgstate = MSG_REPLY;
            MSGtbl::msgtbl[EXT_MSGQ].PutMsg(m);
        }
    }
    for (Client* c : {&a, &b}) {
        XFER_HEAD h;
        ASSERT_TRUE(c->head(h));
        EXPECT_EQ(h.hw.length, 22);
        std::vector<uint8_t> e = c->read(22);
        ASSERT_EQ(e.size(), 22u);
        uint8_t base = c == &a ? 0x10 : 0x80;
        EXPECT_EQ(e[extproto::ENV_VOL_G2], base + 0);
        EXPECT_EQ(e[extproto::ENV_CUR_G2], base + 1);
        EXPECT_EQ(e[extproto::ENV_VOL_G1], base + 2);
        EXPECT_EQ(e[extproto::ENV_CUR_G1], base + 3);
        EXPECT_EQ(e[extproto::ENV_TEMP + 5], base + 4);
    }
}

// The rows build on each other: each expected file is what the earlier rows left. Accepted pairs
// move to the front with the new level, older entries for them vanish, and the rest keep their
// order. One bad or unknown pair rejects the whole request, even where 10,1 is known.
TEST_F(Forward, MicrocodeChangeRewritesThePendingListOrLeavesItAlone) {
    std::string list = root.at(UcodeUpdate::FILE_PATH);
    writeFile(list, "10 1 OLD_LVL\n14 1 OTHER\n");
    struct Case {
        const char* what;
        std::string payload;
        int32_t answer;
        const char* fileAfter;
        std::vector<unsigned> queuedCages;   // frame 10
    } cases[] = {
        {"a level with a slash", "10,1|../x|", extproto::RC_REFUSED, "10 1 OLD_LVL\n14 1 OTHER\n",
         {}},
        {"an odd count of numbers", "10,1,10|LVL|", extproto::RC_REFUSED,
         "10 1 OLD_LVL\n14 1 OTHER\n", {}},
        {"a number that is not decimal", "10,0x1|LVL|", extproto::RC_REFUSED,
         "10 1 OLD_LVL\n14 1 OTHER\n", {}},
        {"a cage out of range", "10,300|LVL|", extproto::RC_REFUSED,
         "10 1 OLD_LVL\n14 1 OTHER\n", {}},
        {"no closing bar", "10,1|LVL", extproto::RC_REFUSED, "10 1 OLD_LVL\n14 1 OTHER\n", {}},
        {"an unknown pair among known ones", "10,1,12,9|SB240_10|", 51,
         "10 1 OLD_LVL\n14 1 OTHER\n", {}},
        {"a switch board's frame and cage", "1,2|SB240_10|", 51, "10 1 OLD_LVL\n14 1 OTHER\n", {}},
        {"two known CECs", "10,1,10,2|SB240_10|", 0,
         "10 1 SB240_10\n10 2 SB240_10\n14 1 OTHER\n", {1, 2}},
        {"a repeated pair", "10,2,10,2|SB240_11|", 0,
         "10 2 SB240_11\n10 1 SB240_10\n14 1 OTHER\n", {2}},
    };
    // The CEC states are static, so they are cleared before and after the test.
    CecStates::clearAll();
    CecStates cecs;
    for (unsigned cage : {1u, 2u}) {
        loc_id_t cec;
        cec.type = SMA;
        cec.frame = 10;
        cec.uid = cage;
        cecs.addCec(cec);
    }
    Client c(server.port);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c.send(request(EXT_CHANGE_UCODE, 0, 0, 0, 0, 0, k.payload)));
        XFER_HEAD h;
        ASSERT_TRUE(c.head(h));
        EXPECT_EQ(h.hw.length, 4);
        EXPECT_EQ(extproto::getInt(c.read(4).data()), k.answer);
        // The file is read right after the answer, so the rewrite must be finished before the
        // server replies.
        EXPECT_EQ(readFile(list), k.fileAfter);
        // One message per distinct pair, in request order: "10,2,10,2" queues cage 2 once.
        for (unsigned cage : k.queuedCages) {
            MSG* m = take(INIT_MSGQ);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->hw.msgtype, TK_CHANGE_UCODE);
            EXPECT_EQ(m->hw.loc.type, unsigned(SMA));
            EXPECT_EQ(m->hw.loc.uid, cage);
            delete m;
        }
        // The other CEC's pending entry is not queued again.
        EXPECT_FALSE(MSGtbl::msgtbl[INIT_MSGQ].MsgReady());
    }
    // A list that cannot be rewritten is answered as a failure, and
    // nothing is queued.
    mkdir((list + ".tmp").c_str(), 0755);
    // The directory occupies the temporary file's name, so the new list cannot be written there
    // and the old one must survive.
    ASSERT_TRUE(c.send(request(EXT_CHANGE_UCODE, 0, 0, 0, 0, 0, "10,1|SB240_12|")));
    XFER_HEAD h;
    ASSERT_TRUE(c.head(h));
    EXPECT_NE(extproto::getInt(c.read(4).data()), 0);
    // Still the contents left by the last row of the table.
    EXPECT_EQ(readFile(list), "10 2 SB240_11\n10 1 SB240_10\n14 1 OTHER\n");
    EXPECT_FALSE(MSGtbl::msgtbl[INIT_MSGQ].MsgReady());
    CecStates::clearAll();
    EXPECT_TRUE(waitForText(root.at("/var/lumo/log/notary.log"), "4083"));
}

}  // namespace
