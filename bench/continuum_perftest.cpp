// Continuum solve time against the number of boundary elements: the dense system
// costs O(M^2) to fill (one log and one atan2 per entry) and O(M^3) to factor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "field/capacitance.h"
#include "field/continuum.h"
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

// A coaxial line of about M elements in all, vertices 0.99 px apart, one element
// each: a wire, the hole of a shield 2.3 times as wide, the shield's outside.
void buildCoax(Simulation& sim, int m) {
    const double share[3] = {2.75 / 6.05, 2.3 / 6.05, 1 / 6.05};
    int sizes[3], total = 0;
    for (int r = 0; r < 3; ++r) total += sizes[r] = int(std::lround(m * share[r]));
    sim.segments = static_cast<PolygonSegment*>(calloc(size_t(total + 3), sizeof(PolygonSegment)));
    sim.segmentCount = total + 3;
    sim.ringCount = 3;
    const double centre = 0.99 / (2 * std::sin(std::numbers::pi / sizes[0])) + 1;
    int first = 0;
    for (int r = 0; r < 3; ++r) {
        const int n = sizes[r];
        const double radius = 0.99 / (2 * std::sin(std::numbers::pi / n));
        for (int i = 0; i <= n; ++i) {
            const double t = 2 * std::numbers::pi * (i % n) / n;
            PolygonSegment& s = sim.segments[first + i];
            s.index = first + i;
            s.ring = r;
            s.x = centre + radius * std::cos(t);
            s.y = centre + radius * std::sin(t);
            s.prev = first + (i + n - 1) % n;
            s.next = first + (i + 1) % n;
        }
        for (int i = first; i < first + n; ++i) {
            const PolygonSegment& end = sim.segments[i + 1];
            if (const char* message = updatePolygonSegment(sim.segments[i], end.x, end.y)) {
                fprintf(stderr, "bench outline: %s\n", message);
                std::abort();
            }
        }
        first += n + 1;
    }
}

// Both conductors at potential 1 in turn: one fill (one hypot, two logs and one
// atan2 per entry), one LU of M + 1 unknowns, two solves.
void CapacitanceSolve(benchmark::State& state) {
    Simulation sim{};
    buildCoax(sim, int(state.range(0)));
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    if (conductors.conductorCount != 2) {
        state.SkipWithError("bench outline: not two conductors");
        freeSimulation(sim);
        return;
    }
    for (auto _ : state) {
        CapacitanceSolution solution;
        if (const char* message = solveCapacitance(sim, conductors, solution)) {
            state.SkipWithError(message);
            break;
        }
        benchmark::DoNotOptimize(solution.matrix.data());
    }
    state.counters["elements"] = double(state.range(0));
    freeSimulation(sim);
}
BENCHMARK(CapacitanceSolve)->ArgName("M")->Arg(500)->Arg(1000)->Arg(2000)->Arg(2500)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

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
