// Packets that are not this console's replies: asynchronous events (the
// message each becomes, its source frame and cage, the queue it goes to,
// what a backup drops) and other consoles' replies passed on as broadcasts.

#include <string>
#include <vector>

#include "XferRig.h"

namespace {

// Runs during static initialisation, before any test body, and the first test asserts that it
// succeeded.
const bool privateRoot = xferrig::runUnderPrivateRoot();

constexpr uint32_t kBpa7 = 0x901;        // ACTIVE BPA of frame 7
constexpr uint32_t kCsp9 = 0x902;        // ACTIVE CSP of frame 9 cage 4
constexpr uint32_t kCspDown = 0x903;     // CSP of frame 10 cage 5, DOWN
constexpr uint32_t kCspNoCage = 0x904;   // CSP of frame 11, cage awaited
constexpr uint32_t kBpaNew = 0x905;      // BPA reported, frame unknown
constexpr uint32_t kUnknown = 0x9FF;     // not in the vport table

// One message seen on a task queue. Equality lets a whole delivery list be compared at once, so
// order counts as well as content.
struct Delivery {
    int queue;
    unsigned char type;
    bool operator==(const Delivery& o) const { return queue == o.queue && type == o.type; }
};

std::ostream& operator<<(std::ostream& os, const Delivery& d) {
    // The cast prints the type as a number; an unsigned char would come out as a raw character.
    return os << "{q" << d.queue << " type " << unsigned(d.type) << "}";
}

// Builds a 30-byte event. Its first two bytes are the envelope that ReceiveMsg strips, so the
// letter at offset 2 becomes the first byte of the delivered payload.
std::vector<uint8_t> dcaEvent(char letter, uint8_t cage) {
    std::vector<uint8_t> p(30, 0);
    p[0] = DCA_EVENT_MARK;
    p[2] = uint8_t(letter);
    p[3] = cage;
    p[7] = 1;   // event sequence number
    return p;
}

std::vector<uint8_t> bpaStatusEvent() {
    std::vector<uint8_t> p(20, 0);
    p[0] = BPA_STATUS_EVENT;
    return p;
}

// CSP events have no envelope to strip: all 44 bytes are delivered, and the alert code at offset
// 11 decides the message type and queue.
std::vector<uint8_t> cspEvent(uint8_t alert) {
    std::vector<uint8_t> p(44, 0);
    p[0] = 0x80;
    p[11] = alert;
    return p;
}

// The last three fields have defaults so that event rows can stop at want; rows for replies set
// them by position, so the field order matters.
struct Row {
    const char* what;
    uint8_t major, minor;
    uint32_t vport;
    bool master;
    std::vector<uint8_t> payload;
    std::vector<Delivery> want;
    uint32_t ip = 0;       // 0: this console's address
    uint8_t id = 0;        // hw.id of a broadcast
    unsigned char msgtype = 0;
};

class XferAsync : public xferrig::Fixture {
protected:
    void SetUp() override {
        xferrig::Fixture::SetUp();
        bpaUp(kBpa7, 7);
        cspUp(kCsp9, 9, 4);
        cspUp(kCspDown, 10, 5);
        // Down is refused for a vport the table does not hold, so the entry has to be brought up
        // first.
        XferLib::vt.Down(kCspDown);
        XferLib::vt.NewCSP(kCspNoCage);
        // Without a CSPID call the entry stays short of active, which is the state the "cage not
        // yet known" row needs.
        XferLib::vt.CSPFrame(kCspNoCage, 11);
        XferLib::vt.NewBPA(kBpaNew);
    }

    // Feeds one packet through ReceiveMsg and collects what reached the
    // task queues.
    std::vector<Delivery> feed(const Row& r, std::vector<MSG*>& got) {
        HW_HDR h;
        h.major = r.major;
        h.minor = r.minor;
        h.vport = r.vport;
        // A row's ip of 0 means this console's own address; any other address makes a reply count
        // as another console's broadcast.
        h.ip = r.ip ? r.ip : XferLib::getipaddr();
        h.id = r.id;
        h.msgtype = r.msgtype;
        h.seqnum = 0x7777;
        peer.send(packetBytes(h, r.payload));
        // The role must be set before ReceiveMsg runs, because the same link-up packet is
        // delivered on a master and dropped on a backup.
        TKR_Glob::setQMV(r.master);
        MSG* m = nullptr;
        timeval wait = {3, 0};
        // The result is 0 for dropped packets too, so only the queues tell whether something was
        // delivered.
        EXPECT_EQ(xfer.ReceiveMsg(m, &wait), 0) << r.what;
        std::vector<Delivery> out;
        // Queues are emptied in ascending order, so a row expecting two deliveries must list the
        // lower queue first. Draining all eight also exposes a message on a wrong queue and leaves
        // nothing for the next row.
        for (int q = 1; q <= 8; ++q)
            for (MSG* x : takeAll(q)) {
                out.push_back({q, x->hw.msgtype});
                // The messages now belong to the caller, which has to delete them.
                got.push_back(x);
            }
        return out;
    }

    XferLib xfer;
};

TEST_F(XferAsync, EventsAndBroadcastsReachTheQueueTheirKindNames) {
    ASSERT_TRUE(privateRoot);
    connect(nullptr);
    const uint32_t otherConsole = 0x0A0B0C0D;
    std::vector<uint8_t> bpaReply = {0, 0, 5};
    // The nonzero first byte marks an error reply. Its row expects no delivery, while the same
    // broadcast with bpaReply reaches ROUTE_MSGQ.
    std::vector<uint8_t> bpaReplyError = {0x21, 0};
    // A backup drops DCA and CSP events but still delivers BPA status, vport changes and
    // registration lists. Download end goes to two queues, and the CSP's state picks them: INIT
    // and ROUTE when active, ROUTE and COMM when down.
    const std::vector<Row> rows = {
        {"link up, master", HS_ASYNC, BPA_ASYNC, kBpa7, true, dcaEvent('L', 5),
         {{INIT_MSGQ, AD_SWITCHLINKUP}}},
        {"link up, backup", HS_ASYNC, BPA_ASYNC, kBpa7, false, dcaEvent('L', 5), {}},
        {"no signal", HS_ASYNC, BPA_ASYNC, kBpa7, true, dcaEvent('S', 5), {{INIT_MSGQ, AD_NOSIGNAL}}},
        {"chip attention", HS_ASYNC, BPA_ASYNC, kBpa7, true, dcaEvent('A', 2),
         {{RECOV_MSGQ, AD_SWITCHCHIPATTENTION}}},
        {"unknown DCA letter", HS_ASYNC, BPA_ASYNC, kBpa7, true, dcaEvent('Z', 2), {}},
        {"BPA status, backup", HS_ASYNC, BPA_ASYNC, kBpa7, false, bpaStatusEvent(),
         {{COMM_MSGQ, AB_STATUSASYNC}}},
        {"link up from a BPA not yet active", HS_ASYNC, BPA_ASYNC, kBpaNew, true, dcaEvent('L', 1),
         {}},
        {"link up from an unknown vport", HS_ASYNC, BPA_ASYNC, kUnknown, true, dcaEvent('L', 1), {}},
        {"download end", HS_ASYNC, CSP_ASYNC, kCsp9, true, cspEvent(6),
         {{INIT_MSGQ, AC_DOWNLOADEND}, {ROUTE_MSGQ, AC_DOWNLOADEND}}},
        {"download end, CSP down", HS_ASYNC, CSP_ASYNC, kCspDown, true, cspEvent(6),
         {{ROUTE_MSGQ, AC_DOWNLOADEND}, {COMM_MSGQ, AC_DOWNLOADEND}}},
        {"adapters initialised", HS_ASYNC, CSP_ASYNC, kCsp9, true, cspEvent(4),
         {{ROUTE_MSGQ, AC_SMAINITIALIZED}}},
        {"adapter TKR error", HS_ASYNC, CSP_ASYNC, kCsp9, true, cspEvent(2),
         {{RECOV_MSGQ, AC_SMATKRERROR}}},
        {"service packet", HS_ASYNC, CSP_ASYNC, kCsp9, true, cspEvent(0x40),
         {{DIAGS_MSGQ, AC_SERVICEPACKETATTN}}},
        {"alert code 9", HS_ASYNC, CSP_ASYNC, kCsp9, true, cspEvent(9), {}},
        {"CSP event, backup", HS_ASYNC, CSP_ASYNC, kCsp9, false, cspEvent(6), {}},
        {"CSP event, cage not yet known", HS_ASYNC, CSP_ASYNC, kCspNoCage, true, cspEvent(1), {}},
        {"CSP vport up", HS_ASYNC, CSP_UP_ASYNC, 0x9FE, false, {}, {{COMM_MSGQ, HS_CSPUP}}},
        {"BPA vport down", HS_ASYNC, BPA_DOWN_ASYNC, kBpa7, false, {}, {{COMM_MSGQ, HS_BPADOWN}}},
        {"registration list", HS_ASYNC, TKR_LIST_ASYNC, 0, false, std::vector<uint8_t>(12, 1),
         {{COMM_MSGQ, HS_REGISTRATION}}},
        {"event-log list", HS_ASYNC, EL_LIST_ASYNC, 0, true, {}, {}},
        {"another console's registration", HS_REGISTER, REG_MASK_RESPONSE, 0, true,
         std::vector<uint8_t>(12, 2), {{COMM_MSGQ, HS_REGISTRATION}}, otherConsole, 0,
         HS_REGISTRATION},
        {"another console's BPA reply", HS_BPA_PASS_THROUGH, BPA_DATA_RESPONSE, kBpa7, true,
         bpaReply, {{ROUTE_MSGQ, BPA_TYPEMODELSERIAL}}, otherConsole, ROUTE_MSGQ,
         BPA_TYPEMODELSERIAL},
        {"another console's BPA error", HS_BPA_PASS_THROUGH, BPA_DATA_RESPONSE, kBpa7, true,
         bpaReplyError, {}, otherConsole, ROUTE_MSGQ, BPA_TYPEMODELSERIAL},
        {"another console's reply for OUTPUT", HS_BPA_PASS_THROUGH, BPA_DATA_RESPONSE, kBpa7, true,
         bpaReply, {}, otherConsole, OUTPUT_MSGQ, BPA_TYPEMODELSERIAL},
        {"own reply nobody waits for", HS_BPA_PASS_THROUGH, BPA_DATA_RESPONSE, kBpa7, true,
         bpaReply, {}, 0, INIT_MSGQ, BPA_TYPEMODELSERIAL},
    };
    for (const Row& r : rows) {
        std::vector<MSG*> got;
        EXPECT_EQ(feed(r, got), r.want) << r.what;
        for (MSG* m : got) delete m;
    }
    // The log is read once after all rows, so these checks show that some row caused each record,
    // not which one.
    std::string log = xferrig::logText();
    EXPECT_NE(log.find("TKR is operation as a backup, this DCA Async packet is being dumped"),
              std::string::npos);
    EXPECT_NE(log.find("XferLib:ReceiveMsg - Invalid packet arrived"), std::string::npos);
}

TEST_F(XferAsync, EventsCarryTheirSourceAndTheirOwnPayload) {
    connect(nullptr);
    // The expected values after delivery: length counts the bytes left once any envelope is gone,
    // and uid holds the cage.
    struct Source {
        const char* what;
        uint8_t minor;
        uint32_t vport;
        std::vector<uint8_t> payload;
        unsigned frame, uid;
        uint16_t length;
        uint32_t vportKept;
    };
    std::vector<uint8_t> linkUp = dcaEvent('L', 5);
    // BPA lengths lose the two envelope bytes: 30 gives 28 and 20 gives 18. The one-byte event
    // must give 0, since 1 - 2 would wrap to 65535 in 16 bits. The last vport is not in the table,
    // so frame and uid are 0 while the vport itself is kept.
    const std::vector<Source> rows = {
        {"link up", BPA_ASYNC, kBpa7, linkUp, 7, 5, 28, kBpa7},
        {"BPA status", BPA_ASYNC, kBpa7, bpaStatusEvent(), 7, 0, 18, kBpa7},
        {"CSP event", CSP_ASYNC, kCsp9, cspEvent(1), 9, 4, 44, kCsp9},
        {"a one-byte BPA event", BPA_ASYNC, kBpa7, {BPA_STATUS_EVENT}, 7, 0, 0, kBpa7},
        {"CSP vport up", CSP_UP_ASYNC, 0x9FE, {}, 0, 0, 0, 0x9FE},
    };
    for (const Source& r : rows) {
        std::vector<MSG*> got;
        // The want list stays empty because this test ignores feed's result and inspects the
        // messages themselves. The master role is needed, as a backup would drop some of these
        // events.
        Row in{r.what, HS_ASYNC, r.minor, r.vport, true, r.payload, {}};
        feed(in, got);
        // Must stop the test on failure, since got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << r.what;
        MSG* m = got[0];
        EXPECT_EQ(m->hw.loc.frame, r.frame) << r.what;
        // For link up the uid is the cage byte inside the event, 5; for the CSP event it is the
        // cage stored for the vport, 4.
        EXPECT_EQ(m->hw.loc.uid, r.uid) << r.what;
        EXPECT_EQ(m->hw.length, r.length) << r.what;
        EXPECT_EQ(m->hw.vport, r.vportKept) << r.what;
        // The length test skips the one-byte event, whose payload has no offset 2 to compare from.
        if (r.minor == BPA_ASYNC && r.length > 0) {
            EXPECT_EQ(0, std::memcmp(m->payload, r.payload.data() + 2, r.length))
                << r.what << ": the BPA envelope is stripped";
        }
        if (r.minor == CSP_ASYNC) {
            EXPECT_EQ(0, std::memcmp(m->payload, r.payload.data(), r.length)) << r.what;
        }
        delete m;
    }
}

}  // namespace
