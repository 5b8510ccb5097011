// The control channel: events, vports, the registration list, faults,
// closing connections and the state queries.
#include <gtest/gtest.h>

#include <sstream>

#include "SimClient.h"
#include "TestSupport.h"

using namespace simtest;

namespace {

// Reads two hex digits per byte, so "7a00" gives {0x7A, 0x00}. A trailing odd digit is dropped by
// the i + 1 bound, and a pair that does not start with a hex digit makes std::stoi throw, which
// fails the test.
Bytes hex(const std::string& h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

struct Fixture {
    SimThread sim{sampleFabric()};
    ControlClient ctl{sim.controlPort()};
    RawClient console{sim.port()};
    Fixture() { console.registerAs(ip("10.0.0.1")); }
};

}  // namespace

TEST(SimControl, EventsOfEveryKind)
{
    Fixture f;
    // Each command is paired with the header fields and exact payload the console must receive. In
    // the dca case the 0x4C is the letter L, and the two data bytes follow a 16-byte head. The
    // first bpa case gives no mask1= and expects 0xC0 in that byte; the second overrides it with 0
    // and, having no cages, ends after 12 bytes.
    struct Case {
        std::string command;
        uint8_t minor;
        uint32_t vport;
        Bytes payload;
    } cases[] = {
        {"async raw minor=0x77 vport=0x55 data=0a0b", 0x77, 0x55, {0x0A, 0x0B}},
        // [0x7A, 0, letter, cage, frame, seq, tod x8, data]
        {"async dca frame=1 cage=3 letter=L seq=1 data=0102", BPA_ASYNC, 0x101,
         hex("7a004c030001000100000000000000000102")},
        // [0x7B, 0, seq, frame, mask1, mask2, src x5, (cage, content)...]
        {"async bpa frame=2 seq=4 cages=1:0x10,3:0x00", BPA_ASYNC, 0x102, hex("7b00040002c0000000000000011003" "00")},
        {"async bpa frame=2 seq=5 mask1=0", BPA_ASYNC, 0x102, hex("7b000500020000" "0000000000")},
    };
    // Each event is read back before the next command is sent, so a surplus or lost packet shows
    // up at the case that caused it.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.command);
        EXPECT_EQ(f.ctl.cmd(cs.command).substr(0, 2), "ok");
        auto ev = f.console.recv();
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->hdr.major, HS_ASYNC);
        EXPECT_EQ(ev->hdr.minor, cs.minor);
        EXPECT_EQ(ev->hdr.vport, cs.vport);
        EXPECT_EQ(ev->payload, cs.payload);
    }
    // without seq= the events of one source count up from 1
    for (int want = 1; want <= 2; ++want) {
        // The numbering is kept per source: the bpa events with seq=4 and seq=5 from this same
        // frame do not move it, so cage 1 letter P still starts at 1. The 16 bytes are the event
        // head without data, with the big-endian sequence number at offset 6.
        EXPECT_EQ(f.ctl.cmd("async dca frame=2 cage=1 letter=P"), "ok 16 bytes");
        auto e = f.console.recv();
        ASSERT_TRUE(e);
        EXPECT_EQ(be16(e->payload, 6), want);
    }
    // An explicit seq= also moves the counter of its source. The first dca case sent seq=1 for
    // this frame, cage and letter, so the event without seq= must carry 2.
    EXPECT_EQ(f.ctl.cmd("async dca frame=1 cage=3 letter=L"), "ok 16 bytes");   // after seq=1 above
    auto next = f.console.recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(be16(next->payload, 6), 2);

    // a service-processor event: the 44-byte record, alert in byte 11
    EXPECT_EQ(f.ctl.cmd("async csp cec=cecB alert=6 seq=0x1234 event=3 smaid=1"), "ok 44 bytes");
    auto ev = f.console.recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->hdr.minor, CSP_ASYNC);
    EXPECT_EQ(ev->hdr.vport, 0x202u);
    ASSERT_EQ(ev->payload.size(), 44u);
    EXPECT_EQ(ev->payload[0], 0x80);
    EXPECT_EQ(be16(ev->payload, 8), 0x1234);
    EXPECT_EQ(ev->payload[10], 3);
    EXPECT_EQ(ev->payload[11], 6);
    EXPECT_EQ(be32(ev->payload, 16), 1u);

    // Each command has one defect, such as a two-character letter, an unknown frame or cec, a raw
    // event without minor=, a cage without content, an odd number of hex digits or an unknown
    // connection. Only the "error" prefix is compared, so the wording of the messages may change.
    for (const char* bad : {"async", "async dca frame=1 cage=3 letter=LL seq=1", "async dca frame=7 cage=1 letter=L seq=1",
                            "async raw vport=1", "async csp cec=nobody alert=1 seq=1", "async bpa frame=1 seq=1 cages=1",
                            "async raw minor=1 vport=1 data=abc", "async raw minor=1 vport=1 conn=99"})
        EXPECT_EQ(f.ctl.cmd(bad).substr(0, 5), "error") << bad;
}

TEST(SimControl, EventsGoToRegisteredConsolesOrOneConnection)
{
    Fixture f;
    RawClient tool(f.sim.port());
    // Waiting for this answer proves that the simulator has taken up the connection. Without it
    // the silence checked below could just mean that the tool was not connected yet.
    tool.ask(tool.header(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, 0), {});
    EXPECT_EQ(f.ctl.cmd("async raw minor=0x70 vport=0x201"), "ok 0 bytes");
    EXPECT_TRUE(f.console.recv());
    EXPECT_TRUE(tool.silentFor(100ms));
    // conn= picks one connection, registered or not
    std::string conns = f.ctl.cmd("query conns");   // "ok 1:10.0.0.1:registered 2:10.0.0.1"
    std::string toolId = conns.substr(conns.rfind(' ') + 1, conns.rfind(':') - conns.rfind(' ') - 1);
    EXPECT_EQ(f.ctl.cmd("async raw minor=0x70 vport=0x201 conn=" + toolId), "ok 0 bytes");
    EXPECT_TRUE(tool.recv());
    EXPECT_TRUE(f.console.silentFor(100ms));
}

TEST(SimControl, VportDownAndUp)
{
    Fixture f;
    // Counts the BPAs the simulator reports at the moment of the call; the reply holds four bytes
    // for each.
    auto bpas = [&] {
        auto r = f.console.ask(f.console.header(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, HS_QUERYBPA), {});
        return r.payload.size() / 4;
    };
    // The order is part of the test: both vports go down before they come up again, and the checks
    // made inside the loop depend on 0x101 being down at that point.
    struct Case {
        std::string command;
        uint8_t minor;
        uint32_t vport;
    } cases[] = {
        {"vport down 0x101", BPA_DOWN_ASYNC, 0x101},
        {"vport down 0x202", CSP_DOWN_ASYNC, 0x202},
        {"vport up 0x101", BPA_UP_ASYNC, 0x101},
        {"vport up 0x202", CSP_UP_ASYNC, 0x202},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.command);
        EXPECT_EQ(f.ctl.cmd(cs.command), "ok");
        auto ev = f.console.recv();
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->hdr.major, HS_ASYNC);
        EXPECT_EQ(ev->hdr.minor, cs.minor);
        EXPECT_EQ(ev->hdr.vport, cs.vport);
        EXPECT_TRUE(ev->payload.empty());
        // Runs after the first case only. With 0x101 down, the query lists one BPA instead of two,
        // a request to it gets an HS_ERROR reply, and an event from its frame is refused, so no
        // extra packet is left for the next case to read.
        if (cs.vport == 0x101 && cs.minor == BPA_DOWN_ASYNC) {
            EXPECT_EQ(bpas(), 1u);
            EXPECT_EQ(f.console.bpa(0x101, BPA_GETFRAME, {0x64, 0}).hdr.major, HS_ERROR);
            EXPECT_EQ(f.ctl.cmd("async dca frame=1 cage=1 letter=L seq=1").substr(0, 5), "error");
        }
    }
    // Both vports are up again, so the list is back to two and frame 1 reports its number as
    // before.
    EXPECT_EQ(bpas(), 2u);
    EXPECT_EQ(f.console.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(f.ctl.cmd("vport down 0x999"), "error no vport 0x999");
    EXPECT_EQ(f.ctl.cmd("vport sideways 0x101").substr(0, 5), "error");
}

// The list can be rearranged by order= or replaced by set. Consoles learn of a change through a
// TKR_LIST_ASYNC event that carries the whole new list.
TEST(SimControl, RegistrationListChanges)
{
    Fixture f;
    // Each case starts from the list the previous one left, and each must change it, because an
    // unchanged list sends nothing and recv would then come back empty. The second and third cases
    // give the same addresses; they differ in the start time 5/6, and that is enough for a
    // notification.
    struct Case {
        std::string command;
        std::vector<uint32_t> list;
    } cases[] = {
        {"reglist order=noquorum", {HS_NO_QUORUM, ip("10.0.0.1")}},
        {"reglist order=other", {ip("10.0.0.2"), ip("10.0.0.1")}},
        {"reglist set 10.0.0.2/5/6 10.0.0.1", {ip("10.0.0.2"), ip("10.0.0.1")}},
        {"reglist set noquorum", {HS_NO_QUORUM}},
        {"reglist order=empty", {}},
        {"reglist order=first", {ip("10.0.0.1")}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.command);
        EXPECT_EQ(f.ctl.cmd(cs.command), "ok " + std::to_string(cs.list.size()) + " entries");
        auto ev = f.console.recv();
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->hdr.minor, TKR_LIST_ASYNC);
        std::vector<uint32_t> got;
        // An entry takes 12 bytes: the address in little-endian order, then the start time. An
        // empty list is still announced, with a payload of no entries.
        for (size_t i = 0; i + 12 <= ev->payload.size(); i += 12) got.push_back(le32(ev->payload, i));
        EXPECT_EQ(got, cs.list);
    }
    // no change, no notification
    EXPECT_EQ(f.ctl.cmd("reglist order=first"), "ok 1 entries");
    EXPECT_TRUE(f.console.silentFor(100ms));
    // a fixed list is what a later registration gets, start times included
    f.ctl.cmd("reglist set 10.0.0.2/5/6 10.0.0.1/7/8");
    // Takes the notification of the set command off the console's queue.
    ASSERT_TRUE(f.console.recv());
    RawClient late(f.sim.port());
    auto r = late.registerAs(ip("10.0.0.3"));
    ASSERT_EQ(r.payload.size(), 24u);
    HsRegisterItem e = HsRegisterItem::decode(r.payload.data());
    EXPECT_EQ(e.ip, ip("10.0.0.2"));
    EXPECT_EQ(e.start.tv_sec, 5);
    EXPECT_EQ(e.start.tv_usec, 6);
    EXPECT_EQ(f.ctl.cmd("query reglist"), "ok 10.0.0.2/5/6 10.0.0.1/7/8");
    for (const char* bad : {"reglist", "reglist order=up", "reglist set 10.0.0", "reglist twice"})
        EXPECT_EQ(f.ctl.cmd(bad).substr(0, 5), "error") << bad;
}

TEST(SimControl, FaultsByRequestType)
{
    Fixture f;
    RawClient& c = f.console;
    const Bytes frame{0x64, 0};
    const Bytes scratchRead = RawClient::dcaReq(1, 2, 0x6D);
    const Bytes cspFrame = RawClient::cspReq(1, 9, 2);
    // One row is a fault, the request that should trigger it and the reply expected. Numbers in
    // bpa:, csp: and hs: keys are hex, with or without 0x or leading zeros, while a plain type:
    // number is decimal. A busy or status fault keeps the normal reply minor and alters the status
    // byte, fail uses the failure minor, and error answers with major 0xB0 and the request's own
    // minor.
    struct Case {
        std::string fault;
        uint8_t major, minor;   // of the request
        uint32_t vport;
        Bytes request;
        uint8_t replyMajor, replyMinor;
        Bytes want;   // empty: check only the header
    } cases[] = {
        {"bpa:64 busy", HS_BPA_PASS_THROUGH, 0x54, 0x101, frame, 0x80, 0x55, {0x58, 0}},
        {"type:68 busy", HS_BPA_PASS_THROUGH, 0x54, 0x101, scratchRead, 0x80, 0x55, {0x58, 0}},
        {"csp:1/9/2 busy", HS_CSP_PASS_THROUGH, 0x57, 0x201, cspFrame, 0x40, 0x58, {0x80, 0, 0, 0, 0x0D, 1, 9, 2}},
        {"csp:1/9/2 busy status=0xFF", HS_CSP_PASS_THROUGH, 0x57, 0x201, cspFrame, 0x40, 0x58,
         {0x80, 0, 0, 0, 0xFF, 1, 9, 2}},
        {"bpa:0x64 status status=0x21", HS_BPA_PASS_THROUGH, 0x54, 0x101, frame, 0x80, 0x55, {0x21, 0}},
        {"csp:01/09/02 status status=7", HS_CSP_PASS_THROUGH, 0x57, 0x201, cspFrame, 0x40, 0x58,
         {0x80, 0, 0, 0, 7, 1, 9, 2}},
        {"bpa:64 fail", HS_BPA_PASS_THROUGH, 0x54, 0x101, frame, 0x80, 0x56, {1, 0, 0, 0}},
        {"csp:1/9/2 fail", HS_CSP_PASS_THROUGH, 0x57, 0x201, cspFrame, 0x40, 0x59, {1, 0, 0, 0}},
        {"hs:10/1a fail", HS_QUERY, 0x1A, 0, {}, 0x10, 0x1C, {1, 0, 0, 0}},
        {"hs:10/1a busy", HS_QUERY, 0x1A, 0, {}, 0x10, 0x1C, {1, 0, 0, 0}},
        {"bpa:64 error", HS_BPA_PASS_THROUGH, 0x54, 0x101, frame, 0xB0, 0x54, {1, 0, 0, 0}},
        {"hs:20/40 error status=9", HS_REGISTER, 0x40, 0, Bytes(16, 0), 0xB0, 0x40, {9, 0, 0, 0}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.fault);
        ASSERT_EQ(f.ctl.cmd("fault " + cs.fault), "ok");
        // All rows are sent with type 68, the number the type:68 row matches on; the other rows
        // match on the major and minor or on the command bytes in the payload.
        HW_HDR h = c.header(cs.major, cs.minor, cs.vport, cs.major == HS_CSP_PASS_THROUGH ? 1 : 0xFF, 68);
        // A recognisable value, so the check below shows that the reply carries the request's
        // user1 back.
        h.user1 = 0x5A;
        auto r = c.ask(h, cs.request);
        EXPECT_EQ(r.hdr.major, cs.replyMajor);
        EXPECT_EQ(r.hdr.minor, cs.replyMinor);
        EXPECT_EQ(r.hdr.seqnum, h.seqnum);
        EXPECT_EQ(r.hdr.user1, 0x5A);
        if (!cs.want.empty()) {
            EXPECT_EQ(r.payload, cs.want);
        }
        // These faults have no count and would stay active. Several rows use the same key, so a
        // leftover "bpa:64 busy" could answer for the "bpa:64 fail" row.
        EXPECT_EQ(f.ctl.cmd("fault clear"), "ok");
    }
    // a DCA status: the four status bytes
    f.ctl.cmd("fault dca:2/6d status status=5");
    // The status fills bytes 10 to 13 of a DCA reply, so status=5 gives 05 05 05 05 there while
    // byte 0 stays 0.
    Bytes d = c.dca(0x101, 1, DCA_READFSM, scratchRead).payload;
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(Bytes(d.begin() + 10, d.begin() + 14), Bytes(4, 5));
    // Clears one key only. It is spelled differently from the key that was set, 02/6D against
    // 2/6d, and must still name the same fault.
    f.ctl.cmd("fault clear dca:02/6D");
    EXPECT_EQ(c.dca(0x101, 1, DCA_READFSM, scratchRead).payload[10], 0);
}

// The timing stamps every reply, a delayed one when it finally leaves, under
// the request's own header (its requester queue and user1 included).
TEST(SimControl, TimingStampsDelayedRepliesToo)
{
    struct Stamp {
        char kind;
        uint32_t seq;
        uint8_t id, user1;
        std::chrono::steady_clock::time_point when;
    };
    // The mutex and the vector are declared before the simulator, so they are destroyed after it.
    // The callback refers to both and may run as long as the simulator does.
    std::mutex lock;
    std::vector<Stamp> stamps;
    SimThread sim(sampleFabric(), [&](char k, const HW_HDR& h, std::chrono::steady_clock::time_point t) {
        std::lock_guard<std::mutex> g(lock);
        stamps.push_back({k, h.seqnum, h.id, h.user1, t});
    });
    ControlClient ctl(sim.controlPort());
    RawClient c(sim.port());
    c.registerAs(ip("10.0.0.1"));
    ASSERT_EQ(ctl.cmd("fault csp:1/9/2 answer delay=50"), "ok");
    HW_HDR slow = c.header(HS_CSP_PASS_THROUGH, 0x57, 0x201, 1, CSP_GETFRAMENUMBER);
    // The slow request gets its own id and user1, so a stamp made from the other request's header
    // would be noticed.
    slow.id = 3;
    slow.user1 = 25;
    HW_HDR fast = c.header(HS_BPA_PASS_THROUGH, 0x54, 0x101, 0xFF, BPA_GETFRAME);
    c.send(slow, RawClient::cspReq(1, 9, 2));
    c.send(fast, {0x64, 0});
    // Waits for both replies without caring which comes first; the stamps are matched by sequence
    // number.
    ASSERT_TRUE(c.recv() && c.recv());
    // The last reply's stamp is taken as its write starts: wait for it.
    auto find = [&](char k, uint32_t seq) -> std::optional<Stamp> {
        std::lock_guard<std::mutex> g(lock);
        for (const Stamp& s : stamps)
            if (s.kind == k && s.seq == seq) return s;
        return std::nullopt;
    };
    ASSERT_TRUE(lumotest::waitFor([&] { return find('R', slow.seqnum) && find('R', fast.seqnum); }, 3000ms));
    for (const HW_HDR& h : {slow, fast}) {
        auto q = find('Q', h.seqnum), r = find('R', h.seqnum);
        ASSERT_TRUE(q && r) << h.seqnum;
        EXPECT_EQ(r->id, h.id);
        EXPECT_EQ(r->user1, h.user1);
        EXPECT_LE(q->when, r->when);
    }
    // Measured between the simulator's own two stamps, so the client's scheduling does not matter.
    // A reply stamped when it was prepared instead of when it left would fall short of the 50 ms.
    EXPECT_GE(find('R', slow.seqnum)->when - find('Q', slow.seqnum)->when, 50ms);
}

TEST(SimControl, DropDelayAndCount)
{
    Fixture f;
    RawClient& c = f.console;
    // drop: no answer at all; the next request is answered
    f.ctl.cmd("fault bpa:64 drop count=1");
    c.send(c.header(HS_BPA_PASS_THROUGH, 0x54, 0x101, 0xFF, BPA_GETFRAME), {0x64, 0});
    EXPECT_TRUE(c.silentFor(150ms));
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 1}));

    // delay: a later, undelayed request overtakes the delayed one
    f.ctl.cmd("fault csp:1/9/2 answer delay=300");
    HW_HDR slow = c.header(HS_CSP_PASS_THROUGH, 0x57, 0x201, 1, CSP_GETFRAMENUMBER);
    HW_HDR fast = c.header(HS_BPA_PASS_THROUGH, 0x54, 0x101, 0xFF, BPA_GETFRAME);
    // Taken before the first send, so the measured time includes the full 300 ms delay.
    auto t0 = std::chrono::steady_clock::now();
    c.send(slow, RawClient::cspReq(1, 9, 2));
    c.send(fast, {0x64, 0});
    // The two declarators are evaluated from left to right, so first really is the reply that
    // arrived first.
    auto first = c.recv(), second = c.recv();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->hdr.seqnum, fast.seqnum);
    EXPECT_EQ(second->hdr.seqnum, slow.seqnum);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    f.ctl.cmd("fault clear");

    // count: two busy answers, then the real one
    f.ctl.cmd("fault type:46 busy count=2");
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload[0], 0x58);
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload[0], 0x58);
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 1}));

    // reply: the normal header with a payload of the test's (a frame of 0)
    f.ctl.cmd("fault bpa:64 reply data=00000000 count=1");
    auto zero = c.bpa(0x101, BPA_GETFRAME, {0x64, 0});
    EXPECT_EQ(zero.hdr.minor, BPA_DATA_RESPONSE);
    EXPECT_EQ(zero.payload, Bytes(4, 0));
    EXPECT_EQ(c.bpa(0x101, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 1}));

    // Covers options that do not fit the action as well as malformed keys: reply needs data=, busy
    // does not take it, status needs a value, a count of 0 is refused and a csp: key needs at
    // least three parts.
    for (const char* bad : {"fault bpa:64 reply", "fault bpa:64 busy data=00", "fault", "fault bpa:64", "fault bpa:zz busy", "fault bpa:64 explode", "fault csp:1/2 busy",
                            "fault bpa:64 status", "fault bpa:64 busy count=0", "fault bpa:64 busy colour=red",
                            "fault clear dca:1"})
        EXPECT_EQ(f.ctl.cmd(bad).substr(0, 5), "error") << bad;
}

TEST(SimControl, CloseConnections)
{
    Fixture f;
    RawClient other(f.sim.port());
    other.registerAs(ip("10.0.0.2"));
    ASSERT_TRUE(f.console.recv());   // the copy of other's registration
    EXPECT_EQ(f.ctl.cmd("close ip=10.0.0.2"), "ok 1 closed");
    EXPECT_TRUE(other.closedWithin());
    auto ev = f.console.recv();   // the list without it
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->hdr.minor, TKR_LIST_ASYNC);
    // One entry of 12 bytes is left, the console's own.
    EXPECT_EQ(ev->payload.size(), 12u);

    RawClient third(f.sim.port());
    // The third connection stays unregistered, so its entry in the list has a single colon and the
    // id can be cut out as "N" from "N:address".
    third.ask(third.header(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, 0), {});
    std::string conns = f.ctl.cmd("query conns");
    std::string id = conns.substr(conns.rfind(' ') + 1, conns.rfind(':') - conns.rfind(' ') - 1);
    EXPECT_EQ(f.ctl.cmd("close conn=" + id), "ok 1 closed");
    EXPECT_TRUE(third.closedWithin());
    // The id is gone once its connection is closed, so a second close must fail instead of
    // reporting 0 closed.
    EXPECT_EQ(f.ctl.cmd("close conn=" + id).substr(0, 5), "error");
    // Only the console is left, as the other two were closed above.
    EXPECT_EQ(f.ctl.cmd("close all"), "ok 1 closed");
    EXPECT_TRUE(f.console.closedWithin());
    EXPECT_EQ(f.ctl.cmd("query conns"), "ok");
    EXPECT_EQ(f.ctl.cmd("close"), "error close conn=N | ip=A.B.C.D | all");
}

// Every key family a request is counted under (a pass-through request too
// short for its family's key counts by its major); a fault finds a request
// by the same keys.
TEST(SimControl, CountsEveryKeyFamily)
{
    Fixture f;
    RawClient& c = f.console;
    // The payloads are chosen to reach each kind of key. The empty bpa request and the two-byte
    // csp request are too short for a command key, so they appear as major:80 and major:40. The
    // two csp requests of type 0x22 carry data that gives them a longer key beside the short one:
    // 12 34 56 for 01/08/1d and 03 for 06/08/1b.
    c.bpa(0x101, 0x11, {0x33, 0});
    c.bpa(0x101, 0x12, {});
    c.bpa(0x101, 0x13, {0x71, 0, 1});
    c.dca(0x101, 1, 0xF0, RawClient::dcaReq(1, 0x49, 0x41));
    c.csp(0x201, 1, 0x21, RawClient::cspReq(1, 9, 2));
    c.csp(0x201, 1, 0x22, RawClient::cspReq(1, 8, 0x1D, {0, 0x12, 0x34, 0x56}));
    c.csp(0x201, 1, 0x22, RawClient::cspReq(6, 8, 0x1B, {0, 0, 0, 3, 0}));
    c.csp(0x201, 1, 0x23, RawClient::cspReq(1, 8, 0x19));
    c.csp(0x201, 1, 0x24, {0x80, 0});
    c.ask(c.header(HS_QUERY, QUERY_GLOBAL_BPAS_REQUEST, 0, 0, 0), {});
    c.ask(c.header(0x55, 1, 0, 0, 0xFF), {});
    // The total of 12 is the 11 requests above plus the registration made by the fixture, which is
    // hs:20/40. Each request adds one to "all" and one to its type, so the type counts also sum to
    // 12. Keys are sorted as text, which puts type:240 before type:33.
    EXPECT_EQ(f.ctl.cmd("query counts"),
              "ok all=12 bpa:33=1 bpa:71=1 csp:01/08/19=1 csp:01/08/1d=1 csp:01/08/1d/123456=1 csp:01/09/02=1 "
              "csp:06/08/1b=1 csp:06/08/1b/03=1 dca:49/41=1 hs:10/1a=1 hs:20/40=1 major:40=1 major:55=1 "
              "major:80=1 type:0=1 type:1=1 type:17=1 type:18=1 type:19=1 type:240=1 type:255=1 type:33=1 "
              "type:34=2 type:35=1 type:36=1");
    // The longer 1d key is listed among the counts but is not accepted as a request key, while the
    // longer 1b key is.
    EXPECT_EQ(f.ctl.cmd("query count csp:1/8/1d/123456"), "error bad request key 'csp:1/8/1d/123456'");
    EXPECT_EQ(f.ctl.cmd("query count csp:6/8/1b/3"), "ok 1");
    EXPECT_EQ(f.ctl.cmd("query count type:0x22"), "ok 2");

    ASSERT_EQ(f.ctl.cmd("fault csp:6/8/1b/3 status status=5 count=1"), "ok");
    ASSERT_EQ(f.ctl.cmd("fault dca:49/41 status status=6 count=1"), "ok");
    // The request with 4 in place of 3 does not match the longer key, so it gets its normal status
    // and leaves the fault's single use for the next request.
    EXPECT_EQ(c.csp(0x201, 1, 0x22, RawClient::cspReq(6, 8, 0x1B, {0, 0, 0, 4, 0})).payload[CSP_STATUS_BYTE], 0);
    EXPECT_EQ(c.csp(0x201, 1, 0x22, RawClient::cspReq(6, 8, 0x1B, {0, 0, 0, 3, 0})).payload[CSP_STATUS_BYTE], 5);
    EXPECT_EQ(c.dca(0x101, 1, 0xF0, RawClient::dcaReq(1, 0x49, 0x41)).payload[10], 6);
    // The fault is spent. The test asks only that the 6 is gone, not what the ordinary status is.
    EXPECT_NE(c.dca(0x101, 1, 0xF0, RawClient::dcaReq(1, 0x49, 0x41)).payload[10], 6);
}

TEST(SimControl, QueriesAndPresets)
{
    Fixture f;
    RawClient& c = f.console;
    c.bpa(0x101, BPA_GETFRAME, {0x64, 0});
    c.bpa(0x102, BPA_GETFRAME, {0x64, 0});
    c.dca(0x101, 1, DCA_READFSM, RawClient::dcaReq(1, 2, 0x6D));
    EXPECT_EQ(f.ctl.cmd("query count type:46"), "ok 2");
    EXPECT_EQ(f.ctl.cmd("query count bpa:0x64"), "ok 2");
    EXPECT_EQ(f.ctl.cmd("query count dca:2/6d"), "ok 1");
    EXPECT_EQ(f.ctl.cmd("query count hs:20/40"), "ok 1");
    EXPECT_EQ(f.ctl.cmd("query count csp:1/9/2"), "ok 0");
    // The registration, two frame requests and one DCA read. Commands on the control channel are
    // not counted.
    EXPECT_EQ(f.ctl.cmd("query count all"), "ok 4");
    std::string all = f.ctl.cmd("query counts");
    EXPECT_NE(all.find(" bpa:64=2"), std::string::npos) << all;
    EXPECT_NE(all.find(" type:68=1"), std::string::npos) << all;

    // presets the next requests see
    std::string rec(64, '0');
    // Two digits make a byte, so digit 12 is byte 6 of the 32-byte record. The bytes 02 00 00 0a
    // read as 0x0A000002 in little-endian order, which is 10.0.0.2.
    rec.replace(12, 8, "0200000a");   // ipAddr 10.0.0.2, little-endian
    EXPECT_EQ(f.ctl.cmd("scratch set frame=1 cage=3 data=" + rec), "ok");
    Bytes s = c.dca(0x101, 3, DCA_READFSM, RawClient::dcaReq(3, 2, 0x6D)).payload;
    // The record starts at offset 14 of the reply, after the four status bytes, and the address is
    // 6 bytes into it.
    EXPECT_EQ(le32(s, 14 + 6), ip("10.0.0.2"));
    EXPECT_EQ(f.ctl.cmd("query scratch frame=1 cage=3"), "ok " + rec);
    EXPECT_EQ(f.ctl.cmd("reg set frame=1 cage=1 chip=7 addr=0x36 value=0xD1C4F2EF"), "ok");
    Bytes r = c.dca(0x101, 1, DCA_SWJTAGREAD, RawClient::dcaReq(1, 2, 0x72, 0, 0x80, 3, 1, {0, 0x36})).payload;
    // The register value comes back in big-endian order at offset 16, as D1 C4 F2 EF.
    EXPECT_EQ(be32(r, 16), 0xD1C4F2EFu);

    for (const char* bad : {"query", "query scratch frame=1 cage=2", "query count", "query count nonsense",
                            "query reg frame=1 cage=1 chip=8 addr=1", "query events vport=0x101", "scratch set frame=1 cage=1 data=00",
                            "reg set frame=1 cage=1 chip=0 addr=1", "frobnicate", ""})
        EXPECT_EQ(f.ctl.cmd(bad).substr(0, 5), "error") << bad;
    // The control channel must still answer after the refused commands.
    EXPECT_EQ(f.ctl.cmd("ping"), "ok");

    // send: bytes as they are, e.g. a reply to a request never made
    HW_HDR h;
    h.major = HS_BPA_PASS_THROUGH;
    h.minor = BPA_DATA_RESPONSE;
    // A sequence number the test can recognise and that belongs to no request it has sent, so the
    // packet read below can only be the injected one.
    h.seqnum = 0x7777;
    Bytes pkt = RawClient::encode(h, {0, 0, 0, 9});
    std::string hexPkt;
    for (uint8_t b : pkt) {
        // Room for two hex digits and the terminating NUL that snprintf writes.
        char x[3];
        std::snprintf(x, sizeof x, "%02x", b);
        hexPkt += x;
    }
    // Without conn= the bytes go to the open connections, here just the console.
    EXPECT_EQ(f.ctl.cmd("send data=" + hexPkt), "ok 1 connections");
    auto got = c.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->hdr.seqnum, 0x7777u);
    EXPECT_EQ(got->payload, (Bytes{0, 0, 0, 9}));
    EXPECT_EQ(f.ctl.cmd("send data=zz").substr(0, 5), "error");
    EXPECT_EQ(f.ctl.cmd("send conn=99 data=00").substr(0, 5), "error");
}

// The program as other tests run it: ready file, then both ports in use.
TEST(SimControl, ProgramReportsReadiness)
{
    // Declared before the processes, so the directory outlives them when the test ends.
    lumotest::TempRoot root;
    std::string fab = root.at("/tmp/f.fab"), ready = root.at("/tmp/ready"), logPath = root.at("/tmp/palsim.log");
    lumotest::writeFile(fab, sampleFabric());
    int port = lumotest::freePort();
    lumotest::Process p(lumotest::binDir() + "/palsim",
                        {"--fabric", fab, "--port", std::to_string(port), "--ready-file", ready, "--log", logPath}, {}, "",
                        root.at("/tmp"));
    // The ready text is the signal that connecting is possible. It also gives the control port,
    // which the test did not choose and cannot know beforehand.
    ASSERT_TRUE(lumotest::waitForText(ready, "palsim ready port=" + std::to_string(port) + " control="));
    std::string line = lumotest::readFile(ready);
    // Skips the 8 characters of "control="; std::stoi then stops at the newline that ends the
    // line.
    int ctlPort = std::stoi(line.substr(line.find("control=") + 8));
    // The same line must appear on standard output. Its last character, the newline, is left out
    // of the search.
    EXPECT_NE(p.out().find(line.substr(0, line.size() - 1)), std::string::npos);
    ControlClient ctl(ctlPort);
    EXPECT_EQ(ctl.cmd("ping"), "ok");
    RawClient c(port);
    // The answer 2 for vport 0x102 shows that the program is serving the fabric file it was given.
    EXPECT_EQ(c.bpa(0x102, BPA_GETFRAME, {0x64, 0}).payload, (Bytes{0, 0, 0, 2}));
    EXPECT_TRUE(lumotest::waitForText(logPath, "palsim: connection "));
    // SIGTERM has to end in an orderly exit with code 0, not in death by signal.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);

    // a bad fabric file: the line in the message, exit 1
    lumotest::writeFile(fab, "frame num=1\nwidget\n");
    lumotest::Process bad(lumotest::binDir() + "/palsim", {"--fabric", fab, "--port", "0"}, {}, "", root.at("/tmp"));
    EXPECT_EQ(bad.wait(), 1);
    EXPECT_NE(bad.err().find("line 2: unknown keyword 'widget'"), std::string::npos) << bad.err();
}
