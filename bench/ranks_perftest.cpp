// The force phase across the ranks of an MPI job: pair rate of the whole phase
// (each rank's block on its pool, then the exchange) and the time of the
// exchange alone, against n. Run it under the launcher, for example
//
//   mpirun -np 2 build-bench/bench/ranks_perftest threads=1 phase=2000,10000 exchange=1000,10000,100000
//   build-bench/bench/ranks_perftest threads=2 phase=2000,10000
//
// and, alone in a folder with a copy of examples/disc.bmp, the work that every
// rank repeats in full each cycle (the motion phase) and rank 0's checkpoint
// (the restart file):
//
//   build-bench/bench/ranks_perftest bmp=disc.bmp serial=2000,10000,100000
//
// A plain timed command rather than a Google Benchmark: every rank must run
// the same number of phases, so rank 0 decides the count and tells the others.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dynamics/exchange.h"
#include "dynamics/force.h"
#include "dynamics/motion.h"
#include "dynamics/pool.h"
#include "model/simulation.h"
#include "outline/svg.h"
#include "outline/trace.h"
#include "platform/mpi.h"
#include "platform/platform.h"
#include "run/placement.h"
#include "run/restart.h"

namespace {

double now() { return double(platformClockTicks()) / double(platformClockFrequency()); }

// n charges spread over a disc of radius 1000 px, the same on every rank.
void placeCharges(Simulation& sim, int n) {
    freeSimulation(sim);
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    while (sim.chargeCount < n) {
        const double x = unit(random), y = unit(random);
        if (x * x + y * y > 1.0) continue;
        ConductorCharge& c = addConductorCharge(sim);
        c.x = 1000.0 * x;
        c.y = 1000.0 * y;
    }
}

// Every rank gets rank 0's value.
long agree(long value) {
    if (platformMpiBroadcast(&value, sizeof value, 0) != 0) {
        fprintf(stderr, "MPI_Bcast failed\n");
        platformMpiAbort(1);
    }
    return value;
}

// Seconds per call of `step`, best of five batches that each last about
// `seconds`; rank 0's clock decides. On a shared machine the best batch is the
// one least disturbed by other processes.
template <typename Step>
double secondsPerCall(double seconds, Step step) {
    step();
    const double t0 = now();
    step();
    const long calls = agree(long(seconds / (now() - t0 + 1e-9)) + 1);
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        const double start = now();
        for (long k = 0; k < calls; ++k) step();
        const double perCall = double(agree(long((now() - start) / double(calls) * 1e12))) * 1e-12;
        best = perCall < best ? perCall : best;
    }
    return best;
}

// The median and the least seconds of single calls of `step`, over about
// `seconds`: an exchange is short, and one that waited for a descheduled rank
// says nothing about the exchange.
template <typename Step>
void secondsOfSingleCalls(double seconds, Step step, double& median, double& least) {
    std::vector<double> times;
    const double end = now() + seconds;
    for (long more = 1; more; more = agree(now() < end && times.size() < 100000)) {
        const double t0 = now();
        step();
        times.push_back(now() - t0);
    }
    std::sort(times.begin(), times.end());
    median = times[times.size() / 2];
    least = times[0];
}

// One motion phase, as the driver runs it; returns its seconds.
double motionPhase(Simulation& sim) {
    const double t0 = now();
    moveCharges(sim);
    return now() - t0;
}

// Mean seconds of the motion phase over `cycles` cycles from the present state.
double motionPerCycle(Simulation& sim, int cycles) {
    double motion = 0.0;
    for (int k = 0; k < cycles; ++k) {
        forcePhase(sim);
        motion += motionPhase(sim);
    }
    return motion / cycles;
}

// The motion phase's and the restart file's time for n charges placed in the
// traced bitmap: at the start of a run (charges inside, each step tested
// against the outline), and once a huge step has thrown every charge onto the
// surface, where a run spends most of its cycles.
void measureSerialWork(const char* bmp, int n) {
    static char name[256];
    snprintf(name, sizeof name, "%.*s", int(strcspn(bmp, ".")), bmp);
    Simulation sim{};
    setSimulationDefaults(sim);
    const char* svg = convertBmpToSvg(name);
    if (!svg || makeSvgConductor(sim, svg)) {
        printf("serial    n %7d: cannot trace %s\n", n, bmp);
        return;
    }
    sim.name = name;
    sim.requestedCharges = uint32_t(n);
    sim.chargesperpixel = 4.0;  // room for 100,000 charges in a 200 x 200 disc
    placeInitialCharges(sim, double(sim.xdim / 2), double(sim.ydim / 2));
    sim.totalVertices = sim.segmentCount - 1;
    sim.acceleration = 1.0;
    const int cycles = n > 20000 ? 2 : 10;
    const double inside = motionPerCycle(sim, cycles);
    sim.constant = 1e6;
    for (int k = 0; k < 20 && sim.surfaceCharges < sim.chargeCount; ++k) motionPerCycle(sim, 1);
    sim.constant = 0.005;
    const double surface = motionPerCycle(sim, cycles);

    const double t0 = now();
    writeRestartFile(sim);
    const double restart = now() - t0;
    printf("serial    n %7d: motion %7.0f ns/charge inside, %5.0f ns/charge on the surface (%d of %d); "
           "restart file %.1f ms\n",
           n, inside / n * 1e9, surface / n * 1e9, sim.surfaceCharges, n, restart * 1e3);
    freeSimulation(sim);
}

std::vector<int> listOf(const char* text) {
    std::vector<int> values;
    for (char* end; *text; text = *end ? end + 1 : end) values.push_back(int(strtol(text, &end, 10)));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    if (platformMpiStart(&argc, &argv) != 0) return 1;
    int threads = 1;
    double seconds = 1.0;
    std::vector<int> phase, exchange, serial;
    const char* bmp = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (!strncmp(argv[a], "threads=", 8)) threads = atoi(argv[a] + 8);
        if (!strncmp(argv[a], "seconds=", 8)) seconds = atof(argv[a] + 8);
        if (!strncmp(argv[a], "phase=", 6)) phase = listOf(argv[a] + 6);
        if (!strncmp(argv[a], "exchange=", 9)) exchange = listOf(argv[a] + 9);
        if (!strncmp(argv[a], "serial=", 7)) serial = listOf(argv[a] + 7);
        if (!strncmp(argv[a], "bmp=", 4)) bmp = argv[a] + 4;
    }
    const int rank = platformMpiRank(), ranks = platformMpiRankCount();
    static Simulation sim{};
    placeCharges(sim, 1);
    if (threads > 1) startWorkers(sim, threads);
    if (rank == 0)
        printf("%d rank(s) x %d thread(s), kernel %s\n", ranks, threads, forceKernelName(activeForceKernel()));

    for (int n : phase) {
        placeCharges(sim, n);
        const double t = secondsPerCall(seconds, [&] { forcePhaseAcrossRanks(sim); });
        if (rank == 0)
            printf("phase     n %7d: %10.1f us/cycle  %.3g pairs/s\n", n, t * 1e6, double(n) * double(n - 1) / t);
    }
    for (int n : exchange) {
        // MPI_Allgatherv alone, on a buffer laid out as the exchange's, with this
        // rank's part rewritten before each call as a force phase would.
        std::vector<double> forces(2 * size_t(n) + 1, 0.0);
        std::vector<int> counts(static_cast<size_t>(ranks)), offsets(static_cast<size_t>(ranks));
        for (int r = 0; r < ranks; ++r) {
            const RankBlock b = blockOfRank(n, r, ranks);
            offsets[size_t(r)] = 2 * b.begin;
            counts[size_t(r)] = 2 * (b.end - b.begin);
        }
        double median = 0.0, least = 0.0, wholeMedian = 0.0, wholeLeast = 0.0;
        double value = 0.0;
        secondsOfSingleCalls(seconds / 2, [&] {
            for (int k = offsets[size_t(rank)]; k < offsets[size_t(rank)] + counts[size_t(rank)]; ++k) forces[size_t(k)] = value;
            value += 1.0;
            platformMpiAllGather(forces.data(), counts.data(), offsets.data());
        }, median, least);
        // The whole exchange: the block's forces packed, gathered, and every
        // charge's force unpacked.
        placeCharges(sim, n);
        secondsOfSingleCalls(seconds / 2, [&] { exchangeForces(sim); }, wholeMedian, wholeLeast);
        if (rank == 0)
            printf("exchange  n %7d: MPI_Allgatherv median %9.2f us, least %9.2f us; with packing median %9.2f us, "
                   "least %9.2f us (%d bytes)\n",
                   n, median * 1e6, least * 1e6, wholeMedian * 1e6, wholeLeast * 1e6, 16 * n);
    }
    if (bmp && ranks == 1)
        for (int n : serial) measureSerialWork(bmp, n);
    fflush(stdout);
    platformMpiEnd();
    return 0;
}
