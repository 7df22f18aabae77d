// Continuum solve time against the number of boundary elements: the dense system
// costs O(M^2) to fill (one log and one atan2 per entry) and O(M^3) to factor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "dynamics/continuum.h"
#include "model/simulation.h"
#include "outline/segment.h"

namespace {

// A circle of n vertices 0.99 px apart: one element per segment, so M = n.
void buildCircle(Simulation& sim, int n) {
    const double r = 0.99 / (2 * std::sin(std::numbers::pi / n));
    sim.segments = static_cast<PolygonSegment*>(calloc(size_t(n + 1), sizeof(PolygonSegment)));
    sim.segmentCount = n + 1;
    sim.ringCount = 1;
    for (int i = 0; i <= n; ++i) {
        const double t = 2 * std::numbers::pi * (i % n) / n;
        PolygonSegment& s = sim.segments[i];
        s.index = i;
        s.x = r + 1 + r * std::cos(t);
        s.y = r + 1 + r * std::sin(t);
        s.prev = (i + n - 1) % n;
        s.next = (i + 1) % n;
    }
    for (int i = 0; i < n; ++i)
        if (const char* message = updatePolygonSegment(sim.segments[i], sim.segments[i + 1].x, sim.segments[i + 1].y)) {
            fprintf(stderr, "bench outline: %s\n", message);
            std::abort();
        }
}

void ContinuumSolve(benchmark::State& state) {
    Simulation sim{};
    buildCircle(sim, int(state.range(0)));
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    const double charge = 1000;
    for (auto _ : state) {
        ContinuumSolution solution;
        if (const char* message = solveContinuum(sim, conductors, &charge, solution)) {
            state.SkipWithError(message);
            break;
        }
        benchmark::DoNotOptimize(solution.elements.data());
    }
    state.counters["elements"] = double(state.range(0));
    freeSimulation(sim);
}
BENCHMARK(ContinuumSolve)->ArgName("M")->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(2500)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
