// The boundary-element solves: the single-layer system on M elements by dense LU
// (O(M^2) to fill, O(M^3) to factor) and by GMRES with fast sums (O(M) a product),
// and whole capacitance and continuum solves (graded elements, then their
// halves) against the length of the outline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "field/capacitance.h"
#include "field/continuum.h"
#include "field/parallel.h"
#include "field/singlelayer.h"
#include "model/simulation.h"
#include "outline/segment.h"

namespace {

// A circle of n vertices 0.99 px apart.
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

// A coaxial line of about m px of outline in all, vertices 0.99 px apart: a
// wire, the hole of a shield 2.3 times as wide, the shield's outside.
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

// One right-hand side on M uniform elements of a 1 px circle polygon, on
// state.range(2) threads, dense (range(1) = 0) or iterative (1).
void SingleLayerSolve(benchmark::State& state) {
    const int M = int(state.range(0));
    Simulation sim{};
    buildCircle(sim, M);
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    ElementSet set;
    buildUniformElements(sim, conductors, 1.0, set);
    const Parallel parallel = parallelOfOwnThreads(int(state.range(2)));
    const SolveMethod method = state.range(1) ? SolveMethod::iterative : SolveMethod::dense;
    int32_t iterations = 0;
    for (auto _ : state) {
        SingleLayer A(set, parallel, method);
        if (const char* message = A.prepare()) {
            state.SkipWithError(message);
            break;
        }
        std::vector<std::vector<double>> b(1, std::vector<double>(set.elements.size(), 1.0));
        if (const char* message = A.solve(b)) {
            state.SkipWithError(message);
            break;
        }
        iterations = A.iterations();
        benchmark::DoNotOptimize(b[0].data());
    }
    state.counters["elements"] = double(set.elements.size());
    state.counters["iterations"] = iterations;
    freeSimulation(sim);
}
BENCHMARK(SingleLayerSolve)->ArgNames({"M", "iterative", "threads"})
    ->Args({500, 0, 1})->Args({500, 1, 1})->Args({1000, 0, 1})->Args({1000, 1, 1})->Args({1000, 0, 2})->Args({1000, 1, 2})
    ->Args({2000, 0, 1})->Args({2000, 1, 1})->Args({2000, 0, 2})
    ->Args({2000, 1, 2})->Args({8000, 1, 1})->Args({8000, 1, 2})->Args({32000, 1, 2})->Args({128000, 1, 2})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

// A coaxial line of the given outline length (vertices 0.99 px apart), the
// whole capacitance solve on two threads: graded elements, then their halves.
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
    size_t elements = 0;
    for (auto _ : state) {
        CapacitanceSolution solution;
        if (const char* message = solveCapacitance(sim, conductors, solution, parallelOfOwnThreads(2))) {
            state.SkipWithError(message);
            break;
        }
        elements = solution.conductorZero.elements.size();
        benchmark::DoNotOptimize(solution.matrix.data());
    }
    state.counters["elements"] = double(elements);
    freeSimulation(sim);
}
BENCHMARK(CapacitanceSolve)->ArgName("outline")->Arg(2000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

void ContinuumSolve(benchmark::State& state) {
    Simulation sim{};
    buildCircle(sim, int(state.range(0)));
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    const double charge = 1000;
    size_t elements = 0;
    for (auto _ : state) {
        ContinuumSolution solution;
        if (const char* message = solveContinuum(sim, conductors, &charge, solution, parallelOfOwnThreads(2))) {
            state.SkipWithError(message);
            break;
        }
        elements = solution.elements.size();
        benchmark::DoNotOptimize(solution.elements.data());
    }
    state.counters["elements"] = double(elements);
    freeSimulation(sim);
}
BENCHMARK(ContinuumSolve)->ArgName("outline")->Arg(500)->Arg(2000)->Arg(8000)->Arg(32000)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
