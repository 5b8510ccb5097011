// The exit road: a broken or closed stream, TKRExit from a task, the
// shutdown's exit messages and the bounded de-registration.

#include <atomic>
#include <chrono>
#include <string>

#include "HardwareTbl.h"
#include "Sys_Task.h"
#include "TKR_Main.h"
#include "XferRig.h"

namespace {

const bool privateRoot = xferrig::runUnderPrivateRoot();

using namespace std::chrono;
using xferrig::answer;

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

struct Broken {
    const char* what;
    std::vector<uint8_t> bytes;   // empty: the hardware server hangs up
    const char* why;              // the error record that names the cause
};

// Named by its text in test listings.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.what; }

std::vector<uint8_t> headerWith(uint32_t start, uint16_t length) {
    std::vector<uint8_t> b(HW_HDR::SIZE, 0);
    wire::put32le(b.data(), start);
    b[4] = HS_ASYNC;
    b[5] = BPA_ASYNC;
    wire::put16le(b.data() + 6, length);
    // Bytes that would follow if the length were believed.
    b.resize(b.size() + 64, 0x5A);
    return b;
}

// The first `keep` bytes of a packet with a 64-byte payload; nothing follows.
std::vector<uint8_t> cutPacket(size_t keep) {
    std::vector<uint8_t> b = headerWith(HW_START, 64);
    b.resize(keep);
    return b;
}

const char* const kBadHeader = "XferLib::ReceiveMsg - Did not read a valid header";
const char* const kNoPayload = "XferLib::ReceiveMsg - Did not read payload from the Hardware Server.";

class XferBrokenStream : public xferrig::Fixture, public ::testing::WithParamInterface<Broken> {};

TEST_P(XferBrokenStream, EndsInTheExitRoadOnce) {
    ASSERT_TRUE(privateRoot);
    const Broken& b = GetParam();
    connect(nullptr);
    std::atomic<bool> inputEnded{false};
    input = std::thread([&] {
        inputTask.svc();
        inputEnded = true;
    });
    startTransmit();
    size_t exitsBefore = countOf(xferrig::logText(), "An TKR Exit message from qid 7");
    // A packet cut short must not hold the stream for long.
    const int restBefore = XferLib::PACKET_REST_MS;
    XferLib::PACKET_REST_MS = 300;

    if (b.bytes.empty())
        peer.hangUp();
    else
        peer.send(b.bytes);

    // The Input task's TKRExit ends the transmit loop normally.
    EXPECT_TRUE(xferrig::waitForLog("An TKR Exit message from qid 7", milliseconds(8000)))
        << "the Input task is stuck on the stream";
    transmit.join();
    XferLib::PACKET_REST_MS = restBefore;
    EXPECT_EQ(transmitRc, 0);
    if (!b.bytes.empty()) {
        EXPECT_TRUE(lumotest::waitFor([&] { return peer.closedByDaemon(); }, milliseconds(3000)))
            << "the daemon drops a stream it cannot follow";
    }

    // The shutdown's exit message for the Input task must survive: the exit
    // road is not taken again on every pass over the dead stream. Two
    // passes of its loop are seen by the stray messages it drops.
    for (int pass = 0; pass < 2; ++pass) {
        const char* dropped = "INPUT_TASK: received illegal MSG, will delete it";
        size_t before = countOf(xferrig::logText(), dropped);
        MSG* stray = new MSG();
        stray->hw.msgtype = 200;
        stray->life.tv_sec = time(nullptr) + 3600;   // not for the expiry to take
        MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(stray);
        EXPECT_TRUE(lumotest::waitFor(
            [&] { return countOf(xferrig::logText(), dropped) > before; }, milliseconds(4000)));
    }
    MSG* e = new MSG();
    e->hw.msgtype = TK_TKREXIT;
    MSGtbl::msgtbl[INPUT_MSGQ].PutMsg(e);
    bool ended = lumotest::waitFor([&] { return inputEnded.load(); }, milliseconds(4000));
    EXPECT_TRUE(ended);
    if (!ended) quittkrd = true;   // lets the thread go, so the test can end
    input.join();
    quittkrd = false;

    std::string log = xferrig::logText();
    EXPECT_EQ(countOf(log, "An TKR Exit message from qid 7") - exitsBefore, 1u);
    EXPECT_NE(log.find(b.why), std::string::npos) << b.why;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, XferBrokenStream,
    ::testing::Values(Broken{"bad start marker", headerWith(0xABABABAA, 4), kBadHeader},
                      Broken{"length above 4096", headerWith(HW_START, 4097), kBadHeader},
                      Broken{"largest length", headerWith(HW_START, 0xFFFF), kBadHeader},
                      Broken{"hang-up", {}, "XferLib::ReceiveMsg - Hardware Server's socket closed."},
                      Broken{"header cut short", cutPacket(12), kBadHeader},
                      Broken{"payload cut short", cutPacket(HW_HDR::SIZE + 10), kNoPayload}),
    [](const ::testing::TestParamInfo<Broken>& i) {
        std::string n = i.param.what;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

class XferExit : public xferrig::Fixture {};

TEST_F(XferExit, TkrExitEndsTheLoopAndShutdownEndsEveryTask) {
    connect(nullptr);   // answers nothing: the first request stays in flight
    bpaUp(0xA01, 101);
    std::atomic<bool> inputEnded{false}, sysEnded{false};
    input = std::thread([&] {
        inputTask.svc();
        inputEnded = true;
    });
    Sys_Task sysTask;
    std::thread sys([&] {
        sysTask.svc();
        sysEnded = true;
    });
    startTransmit();

    PktLib pkt(INIT_MSGQ);
    MSG* inFlight = buildRequest(pkt, BPA_TYPEMODELSERIAL, 101, 0xFF);
    MSG* waiting = buildRequest(pkt, BPA_TYPEMODELSERIAL, 101, 0xFF);
    const char* sentRecord = "XferLib::SendMsg has message ";
    size_t sentBefore = countOf(xferrig::logText(), sentRecord);
    pkt.QueueRequests(0);
    ASSERT_TRUE(lumotest::waitFor([&] { return peer.count() == 1; }));

    std::thread other([] { PktLib(RECOV_MSGQ).TKRExit(); });
    other.join();
    transmit.join();
    EXPECT_EQ(transmitRc, 0);
    // Every send is logged before the loop goes on; the loop has ended.
    EXPECT_EQ(countOf(xferrig::logText(), sentRecord) - sentBefore, 1u)
        << "the request still queued is dropped, not sent";

    TKR_Glob::HsRegLst.clear();
    EXPECT_EQ(comm.Shutdown(0), 0);
    EXPECT_TRUE(lumotest::waitFor([&] { return inputEnded && sysEnded; }, milliseconds(4000)));
    if (!(inputEnded && sysEnded)) quittkrd = true;
    input.join();
    sys.join();
    quittkrd = false;
    for (int q : {INIT_MSGQ, RECOV_MSGQ, ROUTE_MSGQ, DIAGS_MSGQ, EXT_MSGQ, COMM_MSGQ}) {
        std::vector<MSG*> left = takeAll(q);
        ASSERT_EQ(left.size(), 1u) << "queue " << q;
        EXPECT_EQ(left[0]->hw.msgtype, TK_TKREXIT);
        EXPECT_EQ(left[0]->hw.id, q);
        delete left[0];
    }
    EXPECT_TRUE(lumotest::waitFor([&] { return peer.closedByDaemon(); }, milliseconds(3000)));
    std::string log = xferrig::logText();
    EXPECT_NE(log.find("a component is shutting down tkr_daemon"), std::string::npos);
    EXPECT_NE(log.find("TKR closed socket to Palund"), std::string::npos);
    // Deleted by the exit road with everything else it dropped.
    (void)inFlight;
    (void)waiting;
}

TEST_F(XferExit, DeregistrationSendsOnlyItsOwnRequestsAndEndsWithTheirLifetime) {
    // Frame 112 answers, frame 113 stays silent.
    connect([](const PeerPacket& p) {
        if (p.hdr.loc.frame == 113) return std::vector<uint8_t>{};
        std::vector<uint8_t> r(p.payload);
        r[4] = 0;
        return answer(p, r);
    });
    cspUp(0xB01, 112, 1);
    cspUp(0xB02, 113, 2);
    bpaUp(0xB03, 114);
    // Another task's request left on OUTPUT_MSGQ after the exit.
    PktLib other(ROUTE_MSGQ);
    MSG* foreign = buildRequest(other, BPA_TYPEMODELSERIAL, 114, 0xFF);
    other.QueueRequests(0);

    std::vector<loc_id_t> csps(2);
    csps[0].frame = 112;
    csps[0].uid = 1;
    csps[1].frame = 113;
    csps[1].uid = 2;
    auto start = steady_clock::now();
    EXPECT_EQ(comm.CspDeregister(csps), 0);
    auto took = steady_clock::now() - start;
    EXPECT_LT(took, milliseconds(xferrig::kLifetime * 1000 + 4000)) << "bounded by the lifetime";

    std::vector<PeerPacket> sent = peer.received();
    ASSERT_EQ(sent.size(), 2u);
    const uint32_t vports[] = {0xB01, 0xB02};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].hdr.msgtype, CSP_TKRSETEVENT);
        EXPECT_EQ(sent[i].hdr.vport, vports[i]);
        ASSERT_EQ(sent[i].payload.size(), 16u);
        EXPECT_EQ(std::vector<uint8_t>(sent[i].payload.begin() + 8, sent[i].payload.end()),
                  std::vector<uint8_t>(8, 0))
            << "note and mask 0 withdraw the registration";
    }
    std::string log = xferrig::logText();
    EXPECT_EQ(countOf(log, "Found a Csp to de-register"), 2u);
    EXPECT_EQ(countOf(log, "Could not de-register for asyncs with this CSP"), 1u);
    EXPECT_FALSE(MSGtbl::msgtbl[COMM_MSGQ].MsgReady()) << "both replies were taken";
    std::vector<MSG*> out = takeAll(OUTPUT_MSGQ);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], foreign);
    delete foreign;

    TKR_Glob::setQMV(false);
    EXPECT_EQ(comm.CspDeregister(csps), 0);
    EXPECT_EQ(peer.count(), 2u) << "a backup withdraws nothing";
}

}  // namespace

namespace {

struct ShutdownCase {
    const char* what;
    bool master;
    size_t consoles;     // entries of the registration list
    bool connected;      // hwserver_up
    size_t deregistrations;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.what; }

class XferShutdown : public xferrig::Fixture,
                     public ::testing::WithParamInterface<ShutdownCase> {
protected:
    void TearDown() override {
        for (unsigned v : {0xC01u, 0xC02u, 0xC03u}) TKR_Comm::hwtbl.DownVPort(v);
        TKR_Glob::HsRegLst.clear();
        hwserver_up = false;
        xferrig::Fixture::TearDown();
    }
};

TEST_P(XferShutdown, DeregistersOnlyAsTheOnlyConnectedMaster) {
    const ShutdownCase& c = GetParam();
    connect([](const PeerPacket& p) {
        std::vector<uint8_t> r(p.payload);
        if (r.size() > 4) r[4] = 0;
        return answer(p, r);
    });
    // Two service processors and one BPA in the hardware table.
    cspUp(0xC01, 121, 1);
    cspUp(0xC02, 122, 2);
    bpaUp(0xC03, 123);
    vport_info a, b, bpa;
    a.vport = 0xC01, a.isabpa = false, a.frame = 121, a.cage = 1;
    b.vport = 0xC02, b.isabpa = false, b.frame = 122, b.cage = 2;
    bpa.vport = 0xC03, bpa.isabpa = true, bpa.frame = 123, bpa.cage = 255;
    for (const vport_info& v : {a, b, bpa}) TKR_Comm::hwtbl.NewVPort(v);
    TKR_Glob::HsRegLst.assign(c.consoles, HsRegisterItem());
    TKR_Glob::setQMV(c.master);
    hwserver_up = c.connected;

    EXPECT_EQ(comm.Shutdown(0), 0);
    std::vector<PeerPacket> sent = peer.received();
    EXPECT_EQ(sent.size(), c.deregistrations) << c.what;
    for (const PeerPacket& p : sent) EXPECT_EQ(p.hdr.msgtype, CSP_TKRSETEVENT) << c.what;
    for (int q = INIT_MSGQ; q <= COMM_MSGQ; ++q) {
        std::vector<MSG*> left = takeAll(q);
        ASSERT_EQ(left.size(), 1u) << c.what << ": queue " << q;
        EXPECT_EQ(left[0]->hw.msgtype, TK_TKREXIT);
        delete left[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, XferShutdown,
    ::testing::Values(ShutdownCase{"only console, master", true, 1, true, 2},
                      ShutdownCase{"backup", false, 1, true, 0},
                      ShutdownCase{"two consoles", true, 2, true, 0},
                      ShutdownCase{"connection lost", true, 1, false, 0}),
    [](const ::testing::TestParamInfo<ShutdownCase>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace

namespace {

class XferStalledShutdown : public XferShutdown {};

// A hardware server that answers nothing cannot hold the stop: the request
// a task queued on its way out (INIT ending a download window) still
// leaves, and the whole road ends within its bound.
TEST_F(XferStalledShutdown, SendsTheExitRoadRequestAndEndsWithinItsBound) {
    connect(nullptr);
    cspUp(0xC01, 121, 1);
    cspUp(0xC02, 122, 2);
    vport_info a, b;
    a.vport = 0xC01, a.isabpa = false, a.frame = 121, a.cage = 1;
    b.vport = 0xC02, b.isabpa = false, b.frame = 122, b.cage = 2;
    for (const vport_info& v : {a, b}) TKR_Comm::hwtbl.NewVPort(v);
    TKR_Glob::HsRegLst.assign(1, HsRegisterItem());
    TKR_Glob::setQMV(true);
    hwserver_up = true;
    PktLib init(INIT_MSGQ);
    buildRequest(init, CSP_GETSYSINFO, 121, 1);
    init.QueueRequests(0);

    auto start = steady_clock::now();
    EXPECT_EQ(comm.Shutdown(0), 0);
    auto took = steady_clock::now() - start;
    EXPECT_LT(took, seconds(TKR_Comm::kExitExchangeSeconds + 2));
    std::vector<PeerPacket> sent = peer.received();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].hdr.msgtype, CSP_GETSYSINFO);
    EXPECT_EQ(sent[0].hdr.id, INIT_MSGQ);
    for (int q = INIT_MSGQ; q <= COMM_MSGQ; ++q) {
        std::vector<MSG*> left = takeAll(q);
        for (MSG* m : left) delete m;
    }
    std::vector<MSG*> parked = takeAll(INPUT_MSGQ);
    for (MSG* m : parked) delete m;
}

}  // namespace
