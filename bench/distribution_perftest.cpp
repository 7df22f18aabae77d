// Writing the distribution files for a large run: the CSV, the density plot
// (SVG and PNG) and the heat map of 10,000 charges on a traced disc.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "bench/support.h"
#include "model/simulation.h"
#include "outline/segment.h"
#include "render/distribution.h"
#include "render/plot.h"
#include "util/files.h"

namespace {

// A 1000 x 1000 frame holding a disc of radius 450 as a 1440-gon (a traced disc
// of that size has several hundred vertices), with `count` charges on it at
// random arcs, one in twenty parked on a vertex.
struct LargeRun {
    Simulation sim{};
    explicit LargeRun(int count) {
        addLargeDisc(sim);
        const int vertices = LARGE_DISC_VERTICES;
        std::mt19937_64 random(7);
        for (int k = 0; k < count; ++k) {
            ConductorCharge& c = addConductorCharge(sim);
            const int v = int(random() % vertices);
            PolygonSegment& s = sim.segments[v];
            c.surface = 1;
            c.segment = &s;
            if (k % 20 == 0 && !s.occupant) {
                c.atvertex = 1;
                c.vertexSegment = &s;
                s.occupant = &c;
                c.x = s.x;
                c.y = s.y;
            } else {
                const double along = std::uniform_real_distribution<double>(0, s.length)(random);
                c.x = s.x + s.dx * along;
                c.y = s.y + s.dy * along;
            }
        }
    }
    ~LargeRun() { freeSimulation(sim); }
};


void allThreeFiles(benchmark::State& state) {
    LargeRun run(int(state.range(0)));
    ScratchFolder folder;
    for (auto _ : state) writeDistributionFiles(run.sim);
}
BENCHMARK(allThreeFiles)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void measureAndCsv(benchmark::State& state) {
    LargeRun run(int(state.range(0)));
    ScratchFolder folder;
    for (auto _ : state) {
        const Distribution d = measureDistribution(run.sim);
        benchmark::DoNotOptimize(writeDistributionCsv(run.sim, d, "output/bench.csv"));
    }
}
BENCHMARK(measureAndCsv)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void densityPlot(benchmark::State& state) {
    LargeRun run(int(state.range(0)));
    ScratchFolder folder;
    const Distribution d = measureDistribution(run.sim);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeDensityPlot(run.sim, d, {}, "output/bench-density.svg", "output/bench-density.png"));
}
BENCHMARK(densityPlot)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void heatMap(benchmark::State& state) {
    LargeRun run(int(state.range(0)));
    ScratchFolder folder;
    const Distribution d = measureDistribution(run.sim);
    for (auto _ : state) benchmark::DoNotOptimize(writeHeatMap(run.sim, d, "output/bench-heat.png"));
}
BENCHMARK(heatMap)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
