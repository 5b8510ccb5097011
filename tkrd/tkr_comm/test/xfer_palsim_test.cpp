// The transport against the hardware-server simulator, run in this
// process: many requests in flight over several frames, and the answers
// the simulator's faults give.

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "SimRig.h"
#include "TestSupport.h"

namespace {

// Sends BPA requests through the transmit loop to a simulator in the same process and takes the
// answers from the requesters' queues. Set-up starts the simulator from a fabric text, brings up
// one BPA vport per frame and then starts the Input and transmit loops. The tests queue requests
// through PktLib objects bound to a queue, give the simulator faults by text commands, and delete
// the messages they take back.
const bool privateRoot = xferrig::runUnderPrivateRoot();

using namespace std::chrono;
using xferrig::waitTake;

constexpr int kFrames = 8;
constexpr uint8_t kGetFrame = 0x64;   // BPA command: the frame number

std::string fabricText() {
    std::ostringstream f;
    for (int i = 1; i <= kFrames; ++i) f << "frame num=" << i << "\n";
    // Frame 3 gets vport 0x103. Set-up gives bpaUp the same 0x100 + frame, so the two must change
    // together. The stream stays in hex until std::dec, which therefore comes before the frame
    // number.
    for (int i = 1; i <= kFrames; ++i)
        f << "bpa vport=0x" << std::hex << (0x100 + i) << std::dec << " frame=" << i << "\n";
    f << "registration order=first\n";
    return f.str();
}

class XferPalsim : public xferrig::SimFixture {
protected:
    void SetUp() override {
        xferrig::Fixture::SetUp();
        // A fatal assertion inside startSim returns from startSim alone; the macro makes set-up
        // stop there too.
        ASSERT_NO_FATAL_FAILURE(startSim(fabricText()));
        for (int f = 1; f <= kFrames; ++f) bpaUp(0x100 + f, f);
        startInput();
        startTransmit();
    }
    void TearDown() override { stopSim(); }

    static MSG* getFrame(PktLib& pkt, unsigned frame) {
        MSG* m = buildRequest(pkt, BPA_TYPEMODELSERIAL, frame, 0xFF);
        m->payload[0] = kGetFrame;
        return m;
    }
};

TEST_F(XferPalsim, ManyRequestsInFlightAllComeBackToTheirRequesters) {
    ASSERT_TRUE(privateRoot);
    constexpr int kPerFrame = 6;
    PktLib init(INIT_MSGQ), route(ROUTE_MSGQ);
    // Odd frames ask for INIT and even ones for ROUTE, 48 requests in all. user2 carries the
    // round, 0 to 5, so the order within one frame can be checked later.
    for (int k = 0; k < kPerFrame; ++k)
        for (int f = 1; f <= kFrames; ++f) getFrame(f % 2 ? init : route, unsigned(f))->hw.user2 = uint8_t(k);
    init.QueueRequests(0);
    route.QueueRequests(0);

    std::set<uint32_t> seqs;
    std::map<unsigned, int> nextOfFrame;
    auto deadline = steady_clock::now() + seconds(10);
    // i moves on only when a reply was taken. The deadline is looked at when both queues are
    // empty, so a slow run that still delivers is not cut short.
    for (int i = 0; i < kFrames * kPerFrame;) {
        MSG* m = waitTake(INIT_MSGQ, milliseconds(10));
        if (m == nullptr) m = waitTake(ROUTE_MSGQ, milliseconds(10));
        if (m == nullptr) {
            ASSERT_LT(steady_clock::now(), deadline) << "only " << i << " replies";
            continue;
        }
        ++i;
        unsigned f = m->hw.loc.frame;
        EXPECT_EQ(m->hw.id, f % 2 ? INIT_MSGQ : ROUTE_MSGQ);
        EXPECT_EQ(m->returncode, MSG_GOOD);
        EXPECT_EQ(wire::get16be(m->payload + 2), f) << "the simulator's answer for its frame";
        // The map starts a new frame at 0, which is the user2 of that frame's first request.
        EXPECT_EQ(m->hw.user2, nextOfFrame[f]++) << "one frame's requests in the order queued";
        EXPECT_TRUE(seqs.insert(m->hw.seqnum).second) << "every request its own number";
        delete m;
    }
}

TEST_F(XferPalsim, SimulatorFaultsGiveTheirReturnCodes) {
    struct Row {
        const char* fault;
        int rc;
        milliseconds atLeast;
    };
    // The busy row still ends in MSG_GOOD, but only after the resend about two seconds later. The
    // drop row has no answer at all and comes back when its lifetime is over.
    const Row rows[] = {
        {"fault bpa:64 busy count=1", MSG_GOOD, milliseconds(1900)},
        {"fault bpa:64 status status=0x21 count=1", MSG_REMOTE_ERR_BPA, milliseconds(0)},
        {"fault bpa:64 error count=1", MSG_HS_ERR, milliseconds(0)},
        {"fault bpa:64 fail count=1", MSG_HS_ERR, milliseconds(0)},
        {"fault bpa:64 drop count=1", MSG_TIMEDOUT_ERR, milliseconds(xferrig::kLifetime * 1000)},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(sim->command(r.fault).rfind("ok", 0), 0u) << r.fault;
        PktLib pkt(RECOV_MSGQ);
        getFrame(pkt, 3);
        auto start = steady_clock::now();
        pkt.QueueRequests(0);
        MSG* m = waitTake(RECOV_MSGQ, milliseconds(10000));
        ASSERT_NE(m, nullptr) << r.fault;
        EXPECT_EQ(m->returncode, r.rc) << r.fault;
        EXPECT_GE(steady_clock::now() - start, r.atLeast) << r.fault;
        delete m;
    }
}

// A request answered at once leaves at once, even while the hardware server
// holds the answer to a request just sent to another frame (it then has
// nothing to send that would acknowledge that request).
TEST_F(XferPalsim, ARequestDoesNotWaitForAnotherFramesHeldAnswer) {
    ASSERT_TRUE(privateRoot);
    for (int f = 1; f < kFrames; ++f) {
        const std::string fault = "fault bpa:64 answer delay=2000 vport=" + std::to_string(0x100 + f);
        ASSERT_EQ(sim->command(fault).rfind("ok", 0), 0u) << fault;
    }
    auto received = [&] { return std::stoi(sim->command("query count bpa:64").substr(3)); };
    PktLib slow(INIT_MSGQ), fast(ROUTE_MSGQ);
    microseconds total(0);
    std::string each;
    for (int f = 1; f < kFrames; ++f) {
        // Counted before the slow request is queued, so a higher count proves that the simulator
        // has it before the fast one starts.
        const int before = received();
        getFrame(slow, unsigned(f));
        slow.QueueRequests(0);
        ASSERT_TRUE(lumotest::waitFor([&] { return received() > before; }, milliseconds(5000)));
        getFrame(fast, kFrames);
        const auto start = steady_clock::now();
        fast.QueueRequests(0);
        MSG* m = waitTake(ROUTE_MSGQ, milliseconds(5000));
        ASSERT_NE(m, nullptr) << "frame " << f;
        EXPECT_EQ(m->returncode, MSG_GOOD);
        delete m;
        const auto took = duration_cast<microseconds>(steady_clock::now() - start);
        // Seven rounds are summed against one limit of 60 ms, under 9 ms a round on average.
        total += took;
        each += " " + std::to_string(took.count()) + " us";
    }
    // Held until the server's delayed acknowledgement, each would take tens
    // of ms.
    EXPECT_LT(total, milliseconds(60)) << each;
    for (int f = 1; f < kFrames; ++f) {
        MSG* m = waitTake(INIT_MSGQ, milliseconds(10000));
        ASSERT_NE(m, nullptr) << "only " << f - 1 << " held answers";
        delete m;
    }
}

}  // namespace
