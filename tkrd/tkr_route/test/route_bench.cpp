// The route model's cost: the ideal tables of each topology (catalogue and
// every Endpoint of both planes), and one adapter's or a whole TOP_512
// plane's route tables with their verification and status walks through
// the device database stand-in.
#include <benchmark/benchmark.h>

#include <memory>

#include "RouteDB.h"
#include "RouteFabric.h"
#include "RtModel.h"

static void BM_GenIdealTables(benchmark::State& state)
{
    const Topology_t t = Topology_t(state.range(0));
    double words = 0;
    for (auto _ : state) {
        RouteGeneration rg(t, false);
        rg.generateEndpointRtTbl();
        benchmark::DoNotOptimize(rg.ep_rtbl_ptr.back());
        words = 0;
        for (const Endpoint* e : rg.ep_rtbl_ptr) words += 4.0 * e->destinations();
    }
    const double n = 16.0 * int(t);
    // What the model holds after generation: 2N Endpoints with their words
    // (a route and a hop count each) and the catalogue (the per-adapter
    // tables come later).
    state.counters["model_MB"] =
        (2 * n * sizeof(Endpoint) + words * (sizeof(uint64_t) + 1) + 341.0 * sizeof(ChipRouteGroup)) / (1 << 20);
    state.counters["per_adapter_KB"] =
        (sizeof(AdapterRoutes) + sizeof(PathTable) + sizeof(RouteStatus) + 2 * n * sizeof(unsigned short)) / 1024.0;
}
BENCHMARK(BM_GenIdealTables)->Arg(TOP_16)->Arg(TOP_32)->Arg(TOP_48)->Arg(TOP_64)->Arg(TOP_128)->Arg(TOP_256)
    ->Arg(TOP_512)->Unit(benchmark::kMillisecond);

namespace {

struct Plane512 {
    Plane512()
    {
        rtfab::FabricShape shape;
        shape.topology = TOP_512;
        lay = rtfab::build(shape);
        rg.reset(new RouteGeneration(TOP_512, false));
        rg->setDB(&db);
        rg->generateEndpointRtTbl();
        rg->needNewRoutes(1);
    }
    rtfab::Layout lay;
    DBaccess db;
    std::unique_ptr<RouteGeneration> rg;
};

}  // namespace

// One adapter's routes, their verification (flag 1) and status (flag 2).
static void BM_GenerateAdapterRoutesOne(benchmark::State& state)
{
    Plane512 p;
    loc_id_t a = rtfab::Layout::adapter(0, 300);
    unsigned long long before = p.db.calls;
    long n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.rg->generateAdapterRoutes(a, 1));
        ++n;
    }
    state.counters["db_calls_per_adapter"] = double(p.db.calls - before) / double(n);
}
BENCHMARK(BM_GenerateAdapterRoutesOne)->Unit(benchmark::kMillisecond);

// Every adapter of a TOP_512 plane, with its path table.
static void BM_GenerateAdapterRoutesPlane512(benchmark::State& state)
{
    Plane512 p;
    unsigned long long before = p.db.calls;
    long n = 0;
    for (auto _ : state) {
        for (int e = 0; e < 512; ++e) {
            loc_id_t a = rtfab::Layout::adapter(0, e);
            p.rg->generateAdapterRoutes(a, 1);
            p.rg->generatePathTable(uint16_t(e));
        }
        ++n;
    }
    state.counters["db_calls_per_adapter"] = double(p.db.calls - before) / double(n) / 512.0;
}
BENCHMARK(BM_GenerateAdapterRoutesPlane512)->Unit(benchmark::kMillisecond);
