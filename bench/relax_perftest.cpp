// The fast relaxation's force phase at large charge counts: every pair (the
// exact kernel, some 7e-11 s x n^2 on two CPUs) against the fast sums (the
// force from field/fastsum, the stiffness from field/pointtree), on one thread
// and on a pool of two; n charges evenly round the bench disc's outline, each
// iteration a whole phase from new positions.
//
// Measured on an AMD EPYC (Zen 5, "AMD EPYC" in lscpu, 15-vCPU KVM guest,
// AVX-512), pinned to two vCPUs, Release, medians of three, ms a phase:
//     n                       10000   16384   20000   50000   100000
//     every pair, 2 threads     6.7    17.9    26.6   165
//     fast sums, 2 threads      6.0    10.4    12.5    34.3    84.5
//     fast sums, 1 thread       8.8    20.1    19.1    54.0   129
// so the fast sums take over at RELAX_FAST_SUM_CHARGES = 10,000.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "bench/support.h"
#include "dynamics/pool.h"
#include "dynamics/relax.h"
#include "model/simulation.h"

namespace {

struct Phase {
    Simulation sim{};
    OutlineOrder order;
    Phase(int n, int threads) {
        setSimulationDefaults(sim);
        addLargeDisc(sim);
        for (int i = 0; i < n; ++i) {
            ConductorCharge& c = addConductorCharge(sim);
            const double a = 2 * std::numbers::pi * (i + 0.5) / n;
            c.x = 500 + 449.9 * std::cos(a);
            c.y = 500 - 449.9 * std::sin(a);
        }
        allocateRelaxArrays(sim);
        if (threads > 1) startWorkers(sim, threads);
    }
    ~Phase() { freeSimulation(sim); }
    // Every charge a hair along, so that the phase computes anew.
    void nudge(double by) {
        for (int32_t i = 0; i < sim.chargeCount; ++i) sim.charges[i].x += by;
    }
};

void phaseAt(benchmark::State& state, bool fast) {
    const int n = int(state.range(0)), threads = int(state.range(1));
    Phase p(n, threads);
    setRelaxFastSumCharges(fast ? 0 : INT32_MAX);
    double by = 1e-9;
    for (auto _ : state) {
        p.nudge(by);
        by = -by;
        benchmark::DoNotOptimize(relaxForcePhase(p.sim, p.order));
    }
    setRelaxFastSumCharges(RELAX_FAST_SUM_CHARGES);
    state.counters["charges"] = n;
}

void EveryPair(benchmark::State& state) { phaseAt(state, false); }
void FastSums(benchmark::State& state) { phaseAt(state, true); }

}  // namespace

BENCHMARK(EveryPair)->ArgsProduct({{10000, 16384, 20000, 50000}, {2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FastSums)
    ->ArgsProduct({{10000, 16384, 20000, 50000, 100000}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
