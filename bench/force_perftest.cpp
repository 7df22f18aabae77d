// Force phase throughput: pair evaluations per second for every kernel and every
// schedule, on one thread and on the pool, and of whole cycles (force phase and
// motion phase), as a fraction of the division floor of the CPU.
//
// An exact kernel across targets does one IEEE division per pair term, so the
// divider's throughput is its limit: "of_floor" is pair terms/s divided by
// (divisions/s of the fastest vector division on one core) x (cores the phase
// runs on). The pair-symmetric schedule serves two terms with one division and
// can pass 1.0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "dynamics/force.h"
#include "dynamics/kernel.h"
#include "dynamics/motion.h"
#include "dynamics/pool.h"
#include "model/simulation.h"
#include "outline/segment.h"
#include "platform/platform.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// ---- the division floor ----

// Eight independent chains a = c / a per call: a vector division's latency is
// under twice its issue interval, so two chains would already keep the divider
// full; eight leave room for any CPU. Each returns the divisions it made.
constexpr int CHAINS = 8;
constexpr int ROUNDS = 512;
constexpr double NUMERATOR = 1.0000001;

int64_t divideScalar(double& out) {
    double a[CHAINS];
    for (int k = 0; k < CHAINS; ++k) a[k] = 1.0 + 0.001 * k;
    for (int r = 0; r < ROUNDS; ++r)
        for (int k = 0; k < CHAINS; ++k) {
            a[k] = NUMERATOR / a[k];
            asm volatile("" : "+x"(a[k]));  // one divsd each: keeps the compiler from packing them
        }
    out = 0.0;
    for (int k = 0; k < CHAINS; ++k) out += a[k];
    return int64_t(ROUNDS) * CHAINS;
}

#if defined(__x86_64__)
int64_t divideXmm(double& out) {
    __m128d a[CHAINS];
    for (int k = 0; k < CHAINS; ++k) a[k] = _mm_set1_pd(1.0 + 0.001 * k);
    const __m128d c = _mm_set1_pd(NUMERATOR);
    for (int r = 0; r < ROUNDS; ++r)
        for (int k = 0; k < CHAINS; ++k) a[k] = _mm_div_pd(c, a[k]);
    for (int k = 1; k < CHAINS; ++k) a[0] = _mm_add_pd(a[0], a[k]);
    out = _mm_cvtsd_f64(a[0]);
    return int64_t(ROUNDS) * CHAINS * 2;
}

__attribute__((target("avx"))) int64_t divideYmm(double& out) {
    __m256d a[CHAINS];
    for (int k = 0; k < CHAINS; ++k) a[k] = _mm256_set1_pd(1.0 + 0.001 * k);
    const __m256d c = _mm256_set1_pd(NUMERATOR);
    for (int r = 0; r < ROUNDS; ++r)
        for (int k = 0; k < CHAINS; ++k) a[k] = _mm256_div_pd(c, a[k]);
    for (int k = 1; k < CHAINS; ++k) a[0] = _mm256_add_pd(a[0], a[k]);
    out = _mm256_cvtsd_f64(a[0]);
    return int64_t(ROUNDS) * CHAINS * 4;
}

__attribute__((target("avx512f"))) int64_t divideZmm(double& out) {
    __m512d a[CHAINS];
    for (int k = 0; k < CHAINS; ++k) a[k] = _mm512_set1_pd(1.0 + 0.001 * k);
    const __m512d c = _mm512_set1_pd(NUMERATOR);
    for (int r = 0; r < ROUNDS; ++r)
        for (int k = 0; k < CHAINS; ++k) a[k] = _mm512_div_pd(c, a[k]);
    for (int k = 1; k < CHAINS; ++k) a[0] = _mm512_add_pd(a[0], a[k]);
    out = _mm512_cvtsd_f64(a[0]);
    return int64_t(ROUNDS) * CHAINS * 8;
}
#endif

using DivideLoop = int64_t (*)(double&);

struct DivisionWidth {
    const char* name;
    DivideLoop loop;
    ForceKernel needs;  // a kernel that needs the same instructions
};

const DivisionWidth DIVISION_WIDTHS[] = {
    {"scalar", divideScalar, ForceKernel::scalar},
#if defined(__x86_64__)
    {"xmm", divideXmm, ForceKernel::scalar},
    {"ymm", divideYmm, ForceKernel::avx},
    {"zmm", divideZmm, ForceKernel::avx512},
#endif
};

bool cpuRuns(ForceKernel kernel) {
    const ForceKernel saved = activeForceKernel();
    const bool runs = setForceKernel(kernel);
    setForceKernel(saved);
    return runs;
}

// Divisions per second on one core: the best of five runs of 40 ms, so that a
// burst of other work on the machine does not lower the floor.
double measureDivisions(DivideLoop loop) {
    double best = 0.0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        int64_t divisions = 0;
        double sink = 0.0;
        std::chrono::duration<double> elapsed{};
        do {
            for (int k = 0; k < 16; ++k) divisions += loop(sink);
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < 0.04);
        benchmark::DoNotOptimize(sink);
        if (double(divisions) / elapsed.count() > best) best = double(divisions) / elapsed.count();
    }
    return best;
}

void benchDivision(benchmark::State& state, DivideLoop loop) {
    int64_t divisions = 0;
    for (auto _ : state) {
        double out;
        divisions += loop(out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["div/s"] = benchmark::Counter(double(divisions), benchmark::Counter::kIsRate);
}

// ---- the force phase ----

double floorPerCore = 0.0;  // divisions/s of the fastest vector division, one core
int processorCount = 1;

// One Simulation per (n, threads), each with its own pool, kept for the whole run.
Simulation& benchSimulation(int n, int threads) {
    static std::map<std::pair<int, int>, Simulation*> made;
    Simulation*& sim = made[{n, threads}];
    if (!sim) {
        sim = new Simulation{};
        std::mt19937_64 random{uint64_t(n)};
        std::uniform_real_distribution<double> coordinate(-200.0, 200.0);
        while (sim->chargeCount < n) {  // uniform in a disc of radius 200 px
            const double x = coordinate(random), y = coordinate(random);
            if (x * x + y * y > 200.0 * 200.0) continue;
            ConductorCharge& c = addConductorCharge(*sim);
            c.x = x + 250.0;
            c.y = y + 250.0;
        }
        if (threads > 1) startWorkers(*sim, threads);
    }
    return *sim;
}

void benchForcePhase(benchmark::State& state, ForceKernel kernel, ForceSchedule schedule, int threads, int n,
                     bool alwaysShare) {
    Simulation& sim = benchSimulation(n, threads);
    if (!setForceKernel(kernel)) {
        state.SkipWithError("the CPU lacks this kernel");
        return;
    }
    setForceSchedule(schedule);
    if (sim.threadControl) sim.threadControl->minSharedCharges = alwaysShare ? 0 : MIN_SHARED_CHARGES;
    for (auto _ : state) forcePhase(sim);
    const double pairs = double(state.iterations()) * n * (n - 1);
    const int cores = threads < processorCount ? threads : processorCount;
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    state.counters["of_floor"] = benchmark::Counter(pairs / (floorPerCore * cores), benchmark::Counter::kIsRate);
}

// A run's cycle: after each phase the driver spends gap microseconds on the motion
// phase (reading every force, writing every position) while the workers wait at
// gate1. Only the force phase is timed. A gap longer than the waiters' spin puts
// the workers to sleep, so the next phase starts with a wake-up.
void benchCycle(benchmark::State& state, int threads, int n, int gapMicros) {
    using Clock = std::chrono::steady_clock;
    Simulation& sim = benchSimulation(n, threads);
    setForceKernel(ForceKernel::widest);
    setForceSchedule(ForceSchedule::acrossTargets);
    if (sim.threadControl) sim.threadControl->minSharedCharges = MIN_SHARED_CHARGES;
    for (auto _ : state) {
        const auto start = Clock::now();
        forcePhase(sim);
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        double sum = 0.0;
        for (int i = 0; i < sim.chargeCount; ++i) {
            ConductorCharge& c = sim.charges[i];
            sum += c.fx + c.fy;
            c.x += 0.0;  // stores the same value: the line is written, as a move writes it
            c.y += 0.0;
        }
        benchmark::DoNotOptimize(sum);
        while (Clock::now() - end < std::chrono::microseconds(gapMicros)) {
        }
    }
    const double pairs = double(state.iterations()) * n * (n - 1);
    const int cores = threads < processorCount ? threads : processorCount;
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    state.counters["of_floor"] = benchmark::Counter(pairs / (floorPerCore * cores), benchmark::Counter::kIsRate);
}

// ---- the cores' distance ----

// One cache line handed from one thread to the other and back: what every
// gate, report and shared line of a cycle costs. Two threads of the process's
// CPUs, each waiting for its turn with bare loads. Under a hypervisor two
// vCPUs may sit on cores that share a cache or on cores far apart (Zen 5
// guest: 0.1 us against 0.5 us), and the host may move them from one minute to
// the next; a shared cycle at n = 500 is some 25% slower on the far ones.
struct alignas(64) TripWord {
    std::atomic<int64_t> value{0};
};

// The time per iteration is one round trip: a store seen by the partner thread,
// and its answer seen here.
void benchRoundTrip(benchmark::State& state) {
    static TripWord ping, pong;
    ping.value.store(0);
    pong.value.store(0);
    std::thread partner([] {
        for (int64_t seen = 0;;) {
            const int64_t v = ping.value.load(std::memory_order_acquire);
            if (v == seen) continue;
            if (v < 0) return;
            seen = v;
            pong.value.store(v, std::memory_order_release);
        }
    });
    int64_t i = 0;
    for (auto _ : state) {
        ping.value.store(++i, std::memory_order_release);
        while (pong.value.load(std::memory_order_acquire) != i) {
        }
    }
    ping.value.store(-1, std::memory_order_release);
    partner.join();
}

// ---- timing only: kernels no run can select ----

// The one-set pair bodies (the chain of a step shows) and every vector body with
// its division replaced by a multiply, which is NOT exact: what a kernel costs
// once division is cheap. Each phase packs the positions as forcePhase does and
// runs on this thread alone.
struct KernelVariant {
    const char* name;
    int needs;  // 0: AVX, 1: AVX2, 2: AVX-512F
    ForceKernelBody targets;  // or null: a pair body
    PairBlockBody pairs;
    int rows;
};

#if defined(__x86_64__)
const KernelVariant KERNEL_VARIANTS[] = {
    {"avx/targets/multiply", 0, findForcesAvxMultiplyNotExact, nullptr, 0},
    {"avx512/targets/multiply", 2, findForcesAvx512MultiplyNotExact, nullptr, 0},
    {"avx2/pairs/multiply", 1, nullptr, pairBlockAvx2MultiplyNotExact, PAIR_ROWS_AVX2},
    {"avx2/pairs_oneset/divide", 1, nullptr, pairBlockAvx2OneSet, 4},
    {"avx2/pairs_oneset/multiply", 1, nullptr, pairBlockAvx2OneSetMultiplyNotExact, 4},
    {"avx512/pairs/multiply", 2, nullptr, pairBlockAvx512MultiplyNotExact, PAIR_ROWS_AVX512},
    {"avx512/pairs_oneset/divide", 2, nullptr, pairBlockAvx512OneSet, 8},
    {"avx512/pairs_oneset/multiply", 2, nullptr, pairBlockAvx512OneSetMultiplyNotExact, 8},
};
#endif

void benchKernelVariant(benchmark::State& state, const KernelVariant* variant, int n) {
    Simulation& sim = benchSimulation(n, 1);
    static PackedPositions packed{};
    for (auto _ : state) {
        packPositions(sim, packed);
        if (variant->targets) {
            variant->targets(recordSink(sim), packed.x, packed.y, n, 0, n);
            continue;
        }
        preparePairs(packed);
        const PairData data = {packed.x, packed.y, packed.xrStore + PAIR_PAD, packed.yrStore + PAIR_PAD,
                               packed.sx, packed.sy, n};
        for (int i0 = 0; i0 < n; i0 += variant->rows) variant->pairs(recordSink(sim), data, i0, 1, {});
    }
    const double pairs = double(state.iterations()) * n * (n - 1);
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    state.counters["of_floor"] = benchmark::Counter(pairs / floorPerCore, benchmark::Counter::kIsRate);
}

// ---- whole cycles ----

// A run near its end: a disc of radius 200 px traced into 400 vertices, every
// charge on the outline, spread evenly over the segments, moving with
// acceleration 1. One Simulation per (n, threads), kept for the whole run.
Simulation& cycleSimulation(int n, int threads) {
    static std::map<std::pair<int, int>, Simulation*> made;
    Simulation*& sim = made[{n, threads}];
    if (sim) return *sim;
    sim = new Simulation{};
    setSimulationDefaults(*sim);
    sim->xdim = sim->ydim = 500;
    sim->acceleration = 1.0;
    const int vertices = 400;
    for (int v = 0; v <= vertices; ++v) {  // counterclockwise on the image (y down); the last closes the ring
        PolygonSegment* s = addPolygonSegment(*sim);
        const double a = 6.283185307179586 * (v % vertices) / vertices;
        s->x = 250.0 + 200.0 * std::cos(a);
        s->y = 250.0 - 200.0 * std::sin(a);
        s->prev = v == 0 ? vertices - 1 : v - 1;
        s->next = v + 1 == vertices ? 0 : v + 1;
    }
    sim->ringCount = 1;
    for (int v = 0; v < vertices; ++v) {
        PolygonSegment& s = sim->segments[v];
        if (const char* message = updatePolygonSegment(s, sim->segments[s.next].x, sim->segments[s.next].y)) {
            fprintf(stderr, "bench outline: %s\n", message);
            std::abort();
        }
    }
    const int perSegment = (n + vertices - 1) / vertices;
    for (int i = 0; i < n; ++i) {
        ConductorCharge& c = addConductorCharge(*sim);
        PolygonSegment& s = sim->segments[i % vertices];
        const double along = s.length * (i / vertices + 0.5) / (perSegment + 1);
        c.x = s.x + s.dx * along;
        c.y = s.y + s.dy * along;
        c.surface = 1;
        c.segment = &s;
        sim->surfaceCharges += 1;
    }
    sim->totalCharges = n;
    sim->totalVertices = vertices;
    if (threads > 1) startWorkers(*sim, threads);
    chooseFastestForcePath(*sim);
    for (int cycle = 0; cycle < 20; ++cycle) {  // let the charges settle into their slides
        forcePhase(*sim);
        moveCharges(*sim);
    }
    return *sim;
}

// What a run's statistics report gives as force calculations/sec: n(n-1) per
// cycle over the time of the force and motion phases together. The fastest path
// for the charge count is chosen as a run chooses it; the label names it. As in
// a run, the motion takes each charge once its force is final, overlapping the
// force phase; `overlap` false runs the motion phase after the force phase
// instead, and `motion_us` then counts its time per cycle.
void benchWholeCycle(benchmark::State& state, int threads, int n, bool overlap, int schedule) {
    using Clock = std::chrono::steady_clock;
    Simulation& sim = cycleSimulation(n, threads);
    chooseFastestForcePath(sim);
    if (schedule >= 0) {
        settleForcePath();
        setForceSchedule(ForceSchedule(schedule));
    }
    Clock::duration motion{};
    for (auto _ : state) {
        if (overlap) {
            forcePhase(sim, moveChargeRange);
            continue;
        }
        forcePhase(sim);
        const auto forcesDone = Clock::now();
        moveCharges(sim);
        motion += Clock::now() - forcesDone;
    }
    if (sim.threadControl && sim.threadControl->runsJournaled > 0)
        state.counters["moved_again"] =
            double(sim.threadControl->runsMovedAgain) / double(sim.threadControl->runsJournaled);
    if (!overlap)
        state.counters["motion_us"] =
            std::chrono::duration<double, std::micro>(motion).count() / double(state.iterations());
    const double pairs = double(state.iterations()) * n * (n - 1);
    const int cores = threads < processorCount ? threads : processorCount;
    state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
    state.counters["of_floor"] = benchmark::Counter(pairs / (floorPerCore * cores), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(forceKernelName(activeForceKernel())) + "/" +
                   forceScheduleName(activeForceSchedule()));
}

// The motion phase alone, on the same state; the force phase between two runs
// of it is left out of the timing.
void benchMotionPhase(benchmark::State& state, int n) {
    Simulation& sim = cycleSimulation(n, 1);
    for (auto _ : state) {
        state.PauseTiming();
        forcePhase(sim);
        state.ResumeTiming();
        moveCharges(sim);
    }
    state.counters["charges/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    uint32_t count = 1;
    if (platformProcessorCount(count) != 0 || count < 1) count = 1;
    processorCount = int(count);
    const int defaultThreads = processorCount < MAX_THREADS ? processorCount : MAX_THREADS - 1;

    // The floor is the fastest vector division: on some CPUs 4 lanes divide more
    // elements per second than 8.
    const DivisionWidth* widest = &DIVISION_WIDTHS[0];
    for (const DivisionWidth& width : DIVISION_WIDTHS) {
        if (!cpuRuns(width.needs)) continue;
        widest = &width;
        const double rate = measureDivisions(width.loop);
        if (rate > floorPerCore) floorPerCore = rate;
    }
    char floorText[64];
    snprintf(floorText, sizeof floorText, "%.4g divisions/s per core", floorPerCore);
    benchmark::AddCustomContext("division floor", floorText);
    benchmark::AddCustomContext("default threads", std::to_string(defaultThreads));

    for (const DivisionWidth& width : DIVISION_WIDTHS)
        if (cpuRuns(width.needs))
            benchmark::RegisterBenchmark((std::string("Division/") + width.name).c_str(), benchDivision, width.loop)
                ->UseRealTime();
    // Whether the cores have a divider each: all of them dividing at once.
    if (defaultThreads > 1)
        benchmark::RegisterBenchmark((std::string("Division/") + widest->name).c_str(), benchDivision, widest->loop)
            ->Threads(defaultThreads)
            ->UseRealTime();

    if (defaultThreads > 1) benchmark::RegisterBenchmark("CoreRoundTrip", benchRoundTrip)->UseRealTime();

    const int sizes[] = {100, 500, 2000, 10000};
    for (ForceSchedule schedule : {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric, ForceSchedule::split}) {
        for (ForceKernel kernel : {ForceKernel::scalar, ForceKernel::avx, ForceKernel::avx512}) {
            if (!cpuRuns(kernel)) continue;
            for (int threads : {1, defaultThreads}) {
                for (int n : sizes) {
                    const std::string name = std::string("ForcePhase/") + forceKernelName(kernel) + "/" +
                                             forceScheduleName(schedule) + "/threads:" + std::to_string(threads) +
                                             "/n:" + std::to_string(n);
                    benchmark::RegisterBenchmark(name.c_str(), benchForcePhase, kernel, schedule, threads, n, false)
                        ->UseRealTime();
                }
                if (defaultThreads == 1) break;
            }
        }
    }
#if defined(__x86_64__)
    for (const KernelVariant& variant : KERNEL_VARIANTS) {
        __builtin_cpu_init();
        const bool runs = variant.needs == 0   ? __builtin_cpu_supports("avx")
                          : variant.needs == 1 ? __builtin_cpu_supports("avx2")
                                               : __builtin_cpu_supports("avx512f");
        if (!runs) continue;
        for (int n : sizes) {
            const std::string name =
                std::string("KernelVariant/") + variant.name + "/threads:1/n:" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), benchKernelVariant, &variant, n)->UseRealTime();
        }
    }
#endif
    // What sharing a small phase would cost: the pool with MIN_SHARED_CHARGES set aside.
    if (defaultThreads > 1) {
        for (int n : {64, 100, 128, 160, 200, 256}) {
            const std::string name = std::string("ForcePhase/widest/threads:") + std::to_string(defaultThreads) +
                                     "/alwaysshared/n:" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), benchForcePhase, ForceKernel::widest,
                                         ForceSchedule::acrossTargets, defaultThreads, n, true)
                ->UseRealTime();
        }
    }
    // The default run: 500 charges, its motion phase takes some 35 us on this machine.
    for (int threads : {1, defaultThreads}) {
        for (int gap : {35, 200}) {
            const std::string name = "Cycle/widest/threads:" + std::to_string(threads) + "/gap_us:" +
                                     std::to_string(gap) + "/n:500";
            benchmark::RegisterBenchmark(name.c_str(), benchCycle, threads, 500, gap)->UseManualTime();
        }
        if (defaultThreads == 1) break;
    }
    // Whole cycles as a run's report counts them, on the path a run would choose.
    for (bool overlap : {true, false}) {
        for (int threads : {1, defaultThreads}) {
            for (int n : {500, 2000, 10000}) {
                const std::string name = std::string(overlap ? "WholeCycle" : "WholeCycle/motion_after") +
                                         "/threads:" + std::to_string(threads) + "/n:" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(), benchWholeCycle, threads, n, overlap, -1)->UseRealTime();
            }
            if (defaultThreads == 1) break;
        }
    }
    // Whole cycles on each shared schedule, with the kernel the choice takes.
    if (defaultThreads > 1) {
        for (ForceSchedule schedule : {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric, ForceSchedule::split})
            for (int n : {500, 2000, 10000}) {
                const std::string name = std::string("WholeCycle/") + forceScheduleName(schedule) +
                                         "/threads:" + std::to_string(defaultThreads) + "/n:" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(), benchWholeCycle, defaultThreads, n, true, int(schedule))
                    ->UseRealTime();
            }
    }
    for (int n : {500, 2000, 10000})
        benchmark::RegisterBenchmark(("MotionPhase/n:" + std::to_string(n)).c_str(), benchMotionPhase, n);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
