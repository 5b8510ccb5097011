// Requests per second through the whole road (PktLib, transmit loop, the
// hardware-server simulator, Input task, the requester's queue) with many
// frames in flight, and the time of one round trip.
//
// Run with LUMO_ROOT pointing at a directory with var/lumo/log, so that the
// daemon log is written as in a real run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "Input_Task.h"
#include "MSG.h"
#include "MSGQ.h"
#include "PalSim.h"
#include "PktLib.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "XferLib.h"

namespace {

constexpr int kMaxFrames = 64;

// One daemon road and one simulator for the whole program.
struct Road {
    Road() {
        std::ostringstream f;
        for (int i = 1; i <= kMaxFrames; ++i) f << "frame num=" << i << "\n";
        for (int i = 1; i <= kMaxFrames; ++i)
            f << "bpa vport=" << (0x100 + i) << " frame=" << i << "\n";
        palsim::Options o;
        o.port = 0;
        o.controlPort = -1;
        o.log = [](const std::string&) {};
        sim = std::make_unique<palsim::PalSim>(palsim::Fabric::parse(f.str()), o);
        sim->start();
        simThread = std::thread([this] { sim->run(); });
        TKR_Glob::startup();
        setenv("PALUND_PORT", std::to_string(sim->port()).c_str(), 1);
        std::strcpy(TKR_Glob::hostname, "localhost");
        XferLib::Init();
        XferLib::getipaddr();
        TKR_Glob::setQMV(true);
        for (int i = 1; i <= kMaxFrames; ++i) {
            XferLib::vt.NewBPA(0x100 + i);
            XferLib::vt.BPAFrame(0x100 + i, i);
        }
        input = std::thread([this] { inputTask.svc(); });
        transmit = std::thread([this] { comm.OutputProcess(); });
    }
    ~Road() {
        MSG* e = new MSG();
        e->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[OUTPUT_MSGQ].InsertMsg(e);
        transmit.join();
        e = new MSG();
        e->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[INPUT_MSGQ].InsertMsg(e);
        input.join();
        XferLib::Close();
        sim->stop();
        simThread.join();
    }

    // Queues `n` frame-number requests spread over `frames` frames and waits
    // for every reply.
    bool roundTrips(PktLib& pkt, int n, int frames) {
        for (int i = 0; i < n; ++i) {
            MSG* m = NewMSG(BPA_TYPEMODELSERIAL);
            loc_id_t loc;
            loc.frame = unsigned(1 + i % frames);
            loc.uid = 0xFF;
            pkt.FillHeader(m, BPA_TYPEMODELSERIAL, HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST,
                           HS_BPA_CAGEID, loc.frame, 2, loc);
            m->payload[0] = 0x64;
            pkt.Append(m);
        }
        pkt.QueueRequests(0);
        for (int i = 0; i < n; ++i) {
            MSG* r = nullptr;
            timeval wait = {10, 0};
            if (pkt.GetReply(r, &wait) != 0) return false;
            bool good = r->returncode == MSG_GOOD;
            delete r;
            if (!good) return false;
        }
        return true;
    }

    std::unique_ptr<palsim::PalSim> sim;
    std::thread simThread, input, transmit;
    Input_Task inputTask;
    TKR_Comm comm;
};

Road& road() {
    static Road r;
    return r;
}

void BM_RoundTrip(benchmark::State& state) {
    PktLib pkt(INIT_MSGQ);
    for (auto _ : state)
        if (!road().roundTrips(pkt, 1, 1)) state.SkipWithError("a request failed");
}
BENCHMARK(BM_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor the transport is measured against: one 30-byte request and its
// 32-byte reply over a loopback TCP connection to a thread that echoes it,
// with nothing else in the way.
void BM_RawLoopback(benchmark::State& state) {
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(lfd, 1) != 0 || ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    int sfd = ::accept(lfd, nullptr, nullptr);
    int one = 1;
    ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto readAll = [](int fd, uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    };
    std::thread echo([&] {
        uint8_t req[30], rep[32] = {};
        while (readAll(sfd, req, sizeof req))
            if (::write(sfd, rep, sizeof rep) != ssize_t(sizeof rep)) break;
    });
    uint8_t req[30] = {}, rep[32];
    for (auto _ : state) {
        if (::write(cfd, req, sizeof req) != ssize_t(sizeof req) || !readAll(cfd, rep, sizeof rep)) {
            state.SkipWithError("loopback failed");
            break;
        }
    }
    ::shutdown(cfd, SHUT_WR);
    echo.join();
    ::close(cfd);
    ::close(sfd);
    ::close(lfd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawLoopback)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Batches of 256 requests over `frames` frames: one in flight per frame.
void BM_Throughput(benchmark::State& state) {
    const int frames = int(state.range(0));
    constexpr int kBatch = 256;
    PktLib pkt(ROUTE_MSGQ);
    for (auto _ : state)
        if (!road().roundTrips(pkt, kBatch, frames)) state.SkipWithError("a request failed");
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
