// Lookups the route manager makes most, on the largest fabric: 32 node
// switch boards and 16 intermediate ones, an adapter on every node-board
// port that faces adapters (512 adapters in 64 CECs).
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <vector>

#include "DeviceDB.h"
#include "TestLoc.h"

namespace {

struct Fabric {
    std::vector<loc_id_t> chips;   // every switch chip
    std::vector<unsigned> ports;   // a port per lookup
    std::vector<loc_id_t> probe;   // a chip per lookup
};

loc_id_t chipLoc(unsigned frame, unsigned cage, unsigned chip, unsigned type)
{
    return lumotest::testLoc(frame, cage, chip, type);
}

const Fabric& fabric()
{
    static Fabric f = [] {
        Fabric fb;
        DeviceDB db;
        DeviceDB::clearAll();
        // Boards: NSBs in frames 1-4 (8 cages each), ISBs in frames 5-6.
        for (unsigned b = 0; b < 48; ++b) {
            unsigned frame = 1 + b / 8, cage = 1 + b % 8, type = b < 32 ? NSB : ISB;
            db.createDeviceAndLinkEntries(frame, cage, type);
            db.setTypeSwitch(frame, cage, type, b < 32 ? b + 1 : b - 31);
            for (unsigned c = 0; c < 8; ++c) {
                fb.chips.push_back(chipLoc(frame, cage, c, type));
                db.setPlaneID(chipLoc(frame, cage, c, type), 1);
            }
            // On-board wiring.
            for (unsigned a = 0; a < 4; ++a)
                for (unsigned k = 0; k < 4; ++k)
                    db.linkNeighbors(chipLoc(frame, cage, a, type), 4 + k, chipLoc(frame, cage, 4 + k, type), 4 + a);
        }
        // Adapters on NSB chips 4-7, ports 0-3: CEC n holds 8 of them.
        unsigned n = 0;
        for (unsigned b = 0; b < 32; ++b)
            for (unsigned c = 4; c < 8; ++c)
                for (unsigned p = 0; p < 4; ++p, ++n) {
                    loc_id_t sma = chipLoc(20 + n / 64, 1 + (n / 8) % 8, n % 8, SMA);
                    db.createSMAEntries(sma);
                    db.linkNeighbors(chipLoc(1 + b / 8, 1 + b % 8, c, NSB), p, sma, 0);
                }
        // Switch-to-switch: NSB chips 0-3 to ISB chips 4-7.
        for (unsigned b = 0; b < 32; ++b)
            for (unsigned c = 0; c < 4; ++c)
                for (unsigned p = 0; p < 4; ++p) {
                    unsigned isb = 32 + (b + c + p) % 16;
                    db.linkNeighbors(chipLoc(1 + b / 8, 1 + b % 8, c, NSB), p,
                                     chipLoc(1 + isb / 8, 1 + isb % 8, 4 + c, ISB), (b / 4) % 4);
                }
        db.createNetworkEntry(NetworkTblEntry{1, 1, 1, {16, 32, 512}, {16, 32, 512}});
        db.setNetworkPlane(1, 1, 1, 1, 512);
        std::mt19937 rng(7);
        for (int i = 0; i < 4096; ++i) {
            fb.probe.push_back(fb.chips[rng() % fb.chips.size()]);
            fb.ports.push_back(rng() % 8);
        }
        return fb;
    }();
    return f;
}

void BM_getNeighbor(benchmark::State& state)
{
    const Fabric& f = fabric();
    DeviceDB db;
    size_t i = size_t(state.thread_index()) * 977;
    for (auto _ : state) {
        loc_id_t nbr;
        unsigned np = 0;
        benchmark::DoNotOptimize(db.getNeighbor(f.probe[i & 4095], f.ports[i & 4095], nbr, np));
        benchmark::DoNotOptimize(nbr);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_getStatusPort(benchmark::State& state)
{
    const Fabric& f = fabric();
    DeviceDB db;
    size_t i = size_t(state.thread_index()) * 977;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.getStatus(f.probe[i & 4095], f.ports[i & 4095]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_getNetworkPlane(benchmark::State& state)
{
    const Fabric& f = fabric();
    DeviceDB db;
    size_t i = size_t(state.thread_index()) * 977;
    for (auto _ : state) {
        loc_id_t l = f.probe[i & 4095];
        benchmark::DoNotOptimize(db.getNetworkPlane(l));
        benchmark::DoNotOptimize(l);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// Thread 0 writes link statuses without pause; the others read (the three
// lookups in turn). Items are the readers' calls only.
void BM_readersWithWriter(benchmark::State& state)
{
    const Fabric& f = fabric();
    DeviceDB db;
    size_t i = size_t(state.thread_index()) * 977;
    bool writer = state.thread_index() == 0;
    for (auto _ : state) {
        const loc_id_t& l = f.probe[i & 4095];
        unsigned p = f.ports[i & 4095];
        if (writer) {
            db.setStatus(l, p, (i & 1) ? INITIALIZED : TIMING);
        } else {
            loc_id_t nbr, lp = l;
            unsigned np = 0;
            switch (i % 3) {
            case 0: benchmark::DoNotOptimize(db.getNeighbor(l, p, nbr, np)); break;
            case 1: benchmark::DoNotOptimize(db.getStatus(l, p)); break;
            default: benchmark::DoNotOptimize(db.getNetworkPlane(lp)); break;
            }
        }
        ++i;
    }
    if (!writer) state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Real time: items_per_second is the throughput of all threads together.
BENCHMARK(BM_getNeighbor)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_getStatusPort)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_getNetworkPlane)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_readersWithWriter)->Threads(2)->Threads(3)->Threads(5)->Threads(9)->UseRealTime();
