// The fast sums of the logarithmic kernel: building (tree, interaction lists and
// the near-field potential coefficients) and summing, against the number of
// sources and targets (S = T = n), the threads and the tolerance, with the
// direct O(S T) sum beside them.
//
// Measured on an AMD EPYC (lscpu: "AMD EPYC", family 26 model 2, 15 vCPUs of a
// KVM guest, AVX-512), Release build, the machine shared with one other busy
// process; medians of three; tolerance 1e-10 (expansion order 34) unless given:
//     n = 100000                 build + one potential   one potential
//                                1 thread   2 threads    1 thread   2 threads
//     elements on circles        244 ms     147 ms       64 ms      38 ms
//     uniform point charges      236 ms     144 ms       134 ms
//     graded outlines            321 ms     190 ms       65 ms
//     circles, tol 1e-6 / 1e-12  218 ms / 267 ms (orders 20 / 40)
// Potential and field on the circles: 193 ms a thread, the near field's closed
// forms taken anew each time. Memory: 950 bytes a target on the circles, 1.4 KB
// on the graded outlines. n = 10^6 circles: 2.2 s on 2 threads. The direct sum
// takes 1.33 s for n = 10000 elements a thread, so some 130 s for n = 100000.
// Up to 2^20 pairs FastSum keeps every pair's coefficient and sums directly: at
// n = 1000 it builds in 13 ms and sums in 0.13 ms, where the expansions would
// build in 1.3 ms and sum in 0.4 ms; it pays from some 40 sums on, and an
// iterative solve takes more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "field/fastsum.h"
#include "field/parallel.h"
#include "model/simulation.h"

namespace {

struct Set {
    std::vector<Vec2> start, end, targets;
    std::vector<double> weight;
};

// n elements on circles of 200, radii 5 to 25 px, in a 1000 px frame; the
// targets are the elements' midpoints, as in a boundary-element solve.
Set circles(int n) {
    Set s;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    constexpr int perCircle = 200;
    for (int c = 0; c < n / perCircle; ++c) {
        const double cx = 1000 * unit(random), cy = 1000 * unit(random), r = 5 + 20 * unit(random);
        for (int k = 0; k < perCircle; ++k) {
            const double t0 = 2 * std::numbers::pi * k / perCircle, t1 = 2 * std::numbers::pi * (k + 1) / perCircle;
            const Vec2 a = {cx + r * std::cos(t0), cy + r * std::sin(t0)};
            const Vec2 b = {cx + r * std::cos(t1), cy + r * std::sin(t1)};
            s.start.push_back(a);
            s.end.push_back(b);
            s.targets.push_back({0.5 * (a.x + b.x), 0.5 * (a.y + b.y)});
            s.weight.push_back(unit(random) - 0.3);
        }
    }
    return s;
}

// n point charges and n other points in a 100 px square.
Set points(int n) {
    Set s;
    std::mt19937 random(2);
    std::uniform_real_distribution<double> unit(0, 100);
    for (int i = 0; i < n; ++i) {
        const Vec2 p = {unit(random), unit(random)};
        s.start.push_back(p);
        s.end.push_back(p);
        s.targets.push_back({unit(random), unit(random)});
        s.weight.push_back(unit(random) / 50 - 1);
    }
    return s;
}

// Closed quadrilaterals of 20 to 80 px in a 2000 px frame until there are n
// elements, each side graded from 1e-4 px at its corners, 1.2 times longer an
// element, up to 2 px: the elements of a boundary-element solve near corners.
Set gradedOutlines(int n) {
    Set s;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    while (int(s.start.size()) < n) {
        const double x = 2000 * unit(random), y = 2000 * unit(random), size = 20 + 60 * unit(random);
        const Vec2 corners[4] = {
            {x, y}, {x + size, y + 0.3 * size}, {x + 0.5 * size, y + size}, {x - 0.2 * size, y + 0.6 * size}};
        for (int c = 0; c < 4; ++c) {
            const Vec2 a = corners[c], b = corners[(c + 1) % 4];
            const double side = std::hypot(b.x - a.x, b.y - a.y);
            std::vector<double> cuts{0};
            for (double h = 1e-4; cuts.back() + h < side / 2; h = std::min(1.2 * h, 2.0))
                cuts.push_back(cuts.back() + h);
            for (size_t k = cuts.size(); k-- > 1;) cuts.push_back(side - cuts[k]);
            cuts.push_back(side);
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                const double f0 = cuts[k] / side, f1 = cuts[k + 1] / side;
                s.start.push_back({a.x + f0 * (b.x - a.x), a.y + f0 * (b.y - a.y)});
                s.end.push_back({a.x + f1 * (b.x - a.x), a.y + f1 * (b.y - a.y)});
                const Vec2 p = s.start.back(), q = s.end.back();
                s.targets.push_back({0.5 * (p.x + q.x), 0.5 * (p.y + q.y)});
                s.weight.push_back(unit(random));
            }
        }
    }
    return s;
}

// kind 0: circles, 1: points, 2: graded outlines.
Set makeSet(int64_t kind, int n) { return kind == 0 ? circles(n) : kind == 1 ? points(n) : gradedOutlines(n); }

FastSumOptions withTolerance(int64_t exponent) {
    FastSumOptions options;
    options.tolerance = std::pow(10.0, -double(exponent));
    return options;
}

// Build and one potential: what a caller pays for a single sum.
void FastSumBuildAndPotential(benchmark::State& state) {
    const Set s = makeSet(state.range(1), int(state.range(0)));
    const Parallel parallel = parallelOfOwnThreads(int(state.range(2)));
    const FastSumOptions options = withTolerance(state.range(3));
    std::vector<double> phi(s.targets.size());
    int order = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const FastSum sum(s.start, s.end, s.targets, options, parallel);
        sum.potential(s.weight.data(), phi.data(), parallel);
        order = sum.expansionOrder();
        bytes = sum.bytes();
        benchmark::DoNotOptimize(phi.data());
    }
    state.counters["order"] = order;
    state.counters["bytes/target"] = double(bytes) / double(s.targets.size());
}
BENCHMARK(FastSumBuildAndPotential)->ArgNames({"n", "kind", "threads", "tol"})
    ->Args({100000, 0, 1, 10})->Args({100000, 0, 2, 10})->Args({100000, 1, 1, 10})->Args({100000, 1, 2, 10})
    ->Args({100000, 2, 1, 10})->Args({100000, 2, 2, 10})
    ->Args({100000, 0, 1, 6})->Args({100000, 0, 1, 12})->Args({10000, 0, 1, 10})->Args({1000000, 0, 2, 10})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

// Built once; what each product of an iterative solve costs.
void FastSumPotential(benchmark::State& state) {
    const Set s = makeSet(state.range(1), int(state.range(0)));
    const Parallel parallel = parallelOfOwnThreads(int(state.range(2)));
    const FastSum sum(s.start, s.end, s.targets, FastSumOptions{}, parallel);
    std::vector<double> phi(s.targets.size()), ex(s.targets.size()), ey(s.targets.size());
    const bool field = state.range(3) != 0;
    for (auto _ : state) {
        if (field)
            sum.potentialAndField(s.weight.data(), phi.data(), ex.data(), ey.data(), parallel);
        else
            sum.potential(s.weight.data(), phi.data(), parallel);
        benchmark::DoNotOptimize(phi.data());
    }
    state.counters["direct"] = sum.direct();
}
BENCHMARK(FastSumPotential)->ArgNames({"n", "kind", "threads", "field"})
    ->Args({100000, 0, 1, 0})->Args({100000, 0, 2, 0})->Args({100000, 0, 1, 1})->Args({100000, 1, 1, 0})
    ->Args({100000, 2, 1, 0})
    ->Args({1000, 0, 1, 0})->Args({1200, 0, 1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Every pair term by term.
void DirectSum(benchmark::State& state) {
    const Set s = makeSet(state.range(1), int(state.range(0)));
    const Parallel parallel = parallelOfOwnThreads(int(state.range(2)));
    std::vector<double> phi(s.targets.size());
    for (auto _ : state) {
        directSum(s.start, s.end, s.targets, s.weight.data(), phi.data(), nullptr, nullptr, parallel);
        benchmark::DoNotOptimize(phi.data());
    }
}
BENCHMARK(DirectSum)->ArgNames({"n", "kind", "threads"})
    ->Args({1000, 0, 1})->Args({10000, 0, 1})->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
