// Topology recognition of one 32+16 plane (48 boards) on the device
// database stand-in: the whole pass, with the database reads and writes,
// the miswire check and the trace.
#include <benchmark/benchmark.h>

#include "DeviceDB.h"
#include "TKR_Init.h"
#include "TopoFabric.h"

static void BM_RecognizeTopologies32Plus16(benchmark::State& state)
{
    DeviceDB::clearAll();
    DeviceDB db;
    topotest::makePlane(db, topotest::shuffledPlane(16, 32));
    TKR_Init t;
    const int planes = t.findConnectedComponents();
    for (auto _ : state) {
        t.temp_network_list.clear();
        benchmark::DoNotOptimize(t.recognizeTopologies(planes));
    }
    if (db.getSwitchNum(topotest::chipAt(101, 0)) != 1) state.SkipWithError("plane not recognised");
    DeviceDB::clearAll();
}
BENCHMARK(BM_RecognizeTopologies32Plus16)->Unit(benchmark::kMillisecond);
