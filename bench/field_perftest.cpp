// The field picture of a large run: sampling the potential and field over a
// 1000 x 1000 frame with 10,000 charges on a disc, tracing the equipotentials,
// and the whole picture (SVG and PNG), on one thread and on a pool of two.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "bench/support.h"
#include "field/fieldmap.h"
#include "dynamics/pool.h"
#include "model/simulation.h"
#include "outline/index.h"
#include "outline/segment.h"
#include "render/distribution.h"
#include "render/plot.h"

namespace {

// A 1000 x 1000 frame holding a disc of radius 450 as a 1440-gon, with `count`
// charges spread evenly around it, as they settle on a disc.
struct LargeDisc {
    Simulation sim{};
    LargeDisc(int count, int threads) {
        addLargeDisc(sim);
        for (int k = 0; k < count; ++k) {
            ConductorCharge& c = addConductorCharge(sim);
            const double a = 2 * std::numbers::pi * (k + 0.5) / count;
            c.x = 500 + 449.9 * std::cos(a);
            c.y = 500 - 449.9 * std::sin(a);
        }
        // The pool's workers never end; one pool serves every benchmark of its size.
        static Simulation pool{};
        if (threads > 1 && !pool.threadControl) startWorkers(pool, threads);
        sim.threadControl = threads > 1 ? pool.threadControl : nullptr;
    }
    ~LargeDisc() {
        sim.threadControl = nullptr;
        freeSimulation(sim);
    }
};


// Arguments: charges, threads.
void sample(benchmark::State& state) {
    LargeDisc run(int(state.range(0)), int(state.range(1)));
    int64_t direct = 0;
    for (auto _ : state) direct = sampleField(run.sim, fieldPictureSpacing(run.sim), poolParallel(run.sim)).directNodes;
    state.counters["direct nodes"] = double(direct);
}
BENCHMARK(sample)->Args({10000, 1})->Args({10000, 2})->Args({500, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

void contours(benchmark::State& state) {
    LargeDisc run(int(state.range(0)), 1);
    const FieldGrid grid = sampleField(run.sim, fieldPictureSpacing(run.sim), poolParallel(run.sim));
    for (auto _ : state) benchmark::DoNotOptimize(traceContours(grid, grid.levels, poolParallel(run.sim)));
}
BENCHMARK(contours)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same levels one pass each, as the picture traced them before traceContours.
void contoursOneByOne(benchmark::State& state) {
    LargeDisc run(int(state.range(0)), 1);
    const FieldGrid grid = sampleField(run.sim, fieldPictureSpacing(run.sim), poolParallel(run.sim));
    for (auto _ : state)
        for (const double level : grid.levels) benchmark::DoNotOptimize(traceContour(grid, level));
}
BENCHMARK(contoursOneByOne)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole picture: sampling, contours, drawing, SVG and PNG.
void picture(benchmark::State& state) {
    LargeDisc run(int(state.range(0)), int(state.range(1)));
    ScratchFolder folder;
    const Distribution d = measureDistribution(run.sim);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeFieldPicture(run.sim, d, {}, "output/bench-field.svg", "output/bench-field.png"));
}
BENCHMARK(picture)->Args({10000, 1})->Args({10000, 2})->Args({500, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
