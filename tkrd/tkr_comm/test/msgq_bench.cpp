#include <benchmark/benchmark.h>

#include <thread>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"

namespace {

// Ping-pong between two threads over two queues: one iteration is two
// hand-offs (put, wake, take), so half the time is the cost of one.
void BM_HandOffPingPong(benchmark::State& state)
{
    MSGQ ping, pong;
    MSG m;
    MSG stop;
    stop.hw.msgtype = TK_TKREXIT;
    std::thread echo([&] {
        for (;;) {
            MSG* got;
            if (ping.GetMsg(got, nullptr) != 0) continue;
            pong.PutMsg(got);
            if (got == &stop) return;
        }
    });
    for (auto _ : state) {
        ping.PutMsg(&m);
        MSG* back;
        pong.GetMsg(back, nullptr);
        benchmark::DoNotOptimize(back);
    }
    ping.PutMsg(&stop);
    MSG* back;
    pong.GetMsg(back, nullptr);
    echo.join();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_HandOffPingPong)->UseRealTime();

// A producer streaming into a queue that another thread drains with a
// selective take (the reply class), as a task waits for its replies.
void BM_StreamSelectiveTake(benchmark::State& state)
{
    MSGQ q;
    MSG reply;
    reply.hw.msgtype = 20;
    const int batch = 64;
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < batch; ++i) q.PutMsg(&reply);
        });
        for (int i = 0; i < batch; ++i) {
            MSG* got;
            q.GetReply(got, nullptr);
            benchmark::DoNotOptimize(got);
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_StreamSelectiveTake)->UseRealTime();

// The queue's own cost without a thread switch: one put and one take.
void BM_PutTakeOneThread(benchmark::State& state)
{
    MSGQ q;
    MSG m;
    for (auto _ : state) {
        q.PutMsg(&m);
        MSG* got;
        q.GetMsg(got, nullptr);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_PutTakeOneThread);

}  // namespace
