// The force phase on the worker pool. Suite names match 'Pool|Thread|Parallel',
// which the test command also runs under ThreadSanitizer.
#include "dynamics/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dynamics/force.h"
#include "dynamics/motion.h"
#include "outline/index.h"
#include "tests/support.h"

namespace {

void setRandomCharges(Simulation& sim, int n, unsigned seed) {
    freeSimulation(sim);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    for (int i = 0; i < n; ++i) {
        ConductorCharge& c = addConductorCharge(sim);
        c.x = coordinate(random);
        c.y = coordinate(random);
        if (i % 5 == 4) {  // coinciding with an earlier charge
            c.x = sim.charges[i / 2].x;
            c.y = sim.charges[i / 2].y;
        }
    }
}

// The state that every cycle must start from.
void expectBetweenCycles(const ThreadControl& control) {
    EXPECT_EQ(0, control.gate1.load());
    EXPECT_EQ(0, control.gate2.load());
    EXPECT_EQ(0, control.nextCharge.load());
    for (int i = 0; i < MAX_THREADS; ++i) {
        ASSERT_EQ(0u, control.checkpoint1[i].load()) << i;
        ASSERT_EQ(0u, control.checkpoint2[i].load()) << i;
    }
}

}  // namespace

// Every thread count, every kernel and both schedules give exactly the bytes of
// the serial scalar sums, cycle after cycle, with small phases shared out or left
// to the driver. Eight threads on fewer cores make the row blocks of the
// pair-symmetric schedule wait for descheduled predecessors, and a waiting block
// has its thread compute rows from the back across targets.
TEST(ParallelForcePhase, MatchesSerialSumsBitForBit) {
    const int threadCounts[] = {1, 2, 3, 8};
    Simulation sims[4]{};  // one pool per thread count, reused for every n
    for (int t = 1; t < 4; ++t) startWorkers(sims[t], threadCounts[t]);

    for (int n : {0, 1, 7, 8, 9, 25, 50, 1001}) {
        Simulation reference{};
        setRandomCharges(reference, n, unsigned(n));
        for (int i = 0; i < n; ++i) findForceOnConductorCharge(reference, reference.charges[i]);
        const std::vector<double> expected = forces(reference);
        freeSimulation(reference);

        for (ForceKernel kernel : {ForceKernel::scalar, ForceKernel::avx, ForceKernel::avx512}) {
            if (!setForceKernel(kernel)) continue;
            for (int t = 0; t < 4; ++t) {
              for (ForceSchedule schedule : {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric,
                                              ForceSchedule::split}) {
                setForceSchedule(schedule);
                Simulation& sim = sims[t];
                setRandomCharges(sim, n, unsigned(n));
                for (int cycle = 0; cycle < 3; ++cycle) {
                    SCOPED_TRACE(testing::Message() << "n " << n << ", " << forceKernelName(kernel) << ", "
                                                    << forceScheduleName(schedule) << ", threads "
                                                    << threadCounts[t] << ", cycle " << cycle);
                    // Cycle 0 runs the wide pair groups of long phases; cycle 1 has
                    // every waiting row block take up rows from the back; cycle 2
                    // leaves small phases to the driver, as a run does.
                    if (sim.threadControl) {
                        sim.threadControl->minSharedCharges = cycle < 2 ? 0 : MIN_SHARED_CHARGES;
                        sim.threadControl->pairPatience = cycle == 1 ? 0 : PAIR_PATIENCE;
                        sim.threadControl->pairWideCharges = cycle == 0 ? 0 : PAIR_WIDE_CHARGES;
                    }
                    poisonForces(sim);
                    forcePhase(sim);
                    EXPECT_TRUE(sameBytes(expected, forces(sim)));
                    if (sim.threadControl) expectBetweenCycles(*sim.threadControl);
                }
              }
            }
        }
    }
    ASSERT_TRUE(setForceKernel(ForceKernel::widest));
    setForceSchedule(ForceSchedule::acrossTargets);
    for (Simulation& sim : sims) freeSimulation(sim);
}

// A block of targets (a rank's share in an MPI job) gets the bits of the serial
// sums, from all charges, and no charge outside it is written.
TEST(ParallelForcePhase, BlockSetsOnlyItsTargets) {
    const int n = 1001;
    Simulation reference{};
    setRandomCharges(reference, n, 7);
    for (int i = 0; i < n; ++i) findForceOnConductorCharge(reference, reference.charges[i]);
    const std::vector<double> expected = forces(reference);
    freeSimulation(reference);

    const struct {
        int begin, end;
    } blocks[] = {{0, 0}, {0, n}, {3, 700}, {333, 667}, {1000, 1001}};
    for (int threads : {1, 2, 3}) {
        Simulation sim{};
        if (threads > 1) startWorkers(sim, threads);
        setRandomCharges(sim, n, 7);
        if (sim.threadControl) sim.threadControl->minSharedCharges = 0;
        for (const auto& b : blocks) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", block " << b.begin << " .. " << b.end);
            poisonForces(sim);
            const std::vector<double> poisoned = forces(sim);
            forcePhaseBlock(sim, b.begin, b.end);
            const std::vector<double> got = forces(sim);
            for (int i = 0; i < n; ++i) {
                const std::vector<double>& want = i >= b.begin && i < b.end ? expected : poisoned;
                ASSERT_TRUE(sameBytes({want[2 * i], want[2 * i + 1]}, {got[2 * i], got[2 * i + 1]})) << "charge " << i;
            }
            if (sim.threadControl) expectBetweenCycles(*sim.threadControl);
        }
        freeSimulation(sim);
    }
}

namespace {

// What a taker saw: the ranges it was handed, and whether each charge's force
// already had its final bits then.
struct TakerLog {
    const std::vector<double>* expected;
    std::vector<std::pair<int, int>> ranges;
    int unfinished;  // charges handed on before their force was final
};
TakerLog takerLog;

// Checks the forces of the range, then moves its charges far away, as a motion
// phase would: the force phase must go on with the positions of its start.
void logAndMove(Simulation& sim, int begin, int end) {
    takerLog.ranges.push_back({begin, end});
    const std::vector<double> got = forces(sim);
    for (int i = begin; i < end; ++i) {
        if (!sameBytes({(*takerLog.expected)[2 * i], (*takerLog.expected)[2 * i + 1]}, {got[2 * i], got[2 * i + 1]}))
            takerLog.unfinished += 1;
        sim.charges[i].x += 1000.0;
        sim.charges[i].y -= 1000.0;
    }
}

}  // namespace

// A phase with a taker hands every charge on once, in ascending ranges, each
// with its final force, and computes every force from the positions packed at
// its start although the taker moves the charges it is handed meanwhile; for
// every schedule and thread count, with runs of a split phase from empty to
// long. The pool is left as every cycle must find it.
TEST(ParallelForcePhase, TakerGetsEveryChargeOnceWithItsFinalForce) {
    const int threadCounts[] = {1, 2, 3, 8};
    for (int n : {0, 1, 9, 250, 1001}) {
        Simulation reference{};
        setRandomCharges(reference, n, unsigned(n) + 11);
        for (int i = 0; i < n; ++i) findForceOnConductorCharge(reference, reference.charges[i]);
        const std::vector<double> expected = forces(reference);
        freeSimulation(reference);
        for (int threads : threadCounts) {
            Simulation sim{};
            if (threads > 1) startWorkers(sim, threads);
            if (sim.threadControl) sim.threadControl->minSharedCharges = 0;
            for (ForceSchedule schedule :
                 {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric, ForceSchedule::split}) {
                SCOPED_TRACE(testing::Message() << "n " << n << ", threads " << threads << ", "
                                                << forceScheduleName(schedule));
                setForceSchedule(schedule);
                setRandomCharges(sim, n, unsigned(n) + 11);
                poisonForces(sim);
                takerLog = {&expected, {}, 0};
                forcePhase(sim, logAndMove);
                EXPECT_EQ(0, takerLog.unfinished);
                int next = 0;
                for (const auto& [begin, end] : takerLog.ranges) {
                    EXPECT_EQ(next, begin);
                    EXPECT_LT(begin, end);
                    next = end;
                }
                EXPECT_EQ(n, next);
                EXPECT_TRUE(sameBytes(expected, forces(sim)));
                if (sim.threadControl) expectBetweenCycles(*sim.threadControl);
            }
            freeSimulation(sim);
        }
    }
    setForceSchedule(ForceSchedule::acrossTargets);
}

namespace {

// A run's state after its cycles: every charge's position and place on the
// outline, and the motion's counters.
std::vector<uint64_t> cycleState(const Simulation& sim) {
    std::vector<uint64_t> state;
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        state.insert(state.end(), {std::bit_cast<uint64_t>(c.x), std::bit_cast<uint64_t>(c.y), uint64_t(c.surface),
                                   uint64_t(c.atvertex), uint64_t(c.segment ? c.segment - sim.segments : -1)});
    }
    state.insert(state.end(), {uint64_t(sim.surfaceCharges), uint64_t(sim.vertexEnters), sim.vertexExitsNormal,
                               sim.vertexExitsAlt, sim.vertexChargeCollisions, sim.chargeMovements,
                               uint64_t(sim.maxMovesPerCycle)});
    return state;
}

// A 20-gon of radius 40 with 250 charges on a grid inside: in 40 cycles most
// step out, are caught on the outline, slide and park on vertices.
void startCycles(Simulation& sim) {
    std::vector<Vec2> ring;
    for (int k = 0; k < 20; ++k)
        ring.push_back({50 + 40 * std::cos(0.3141592653589793 * k), 50 - 40 * std::sin(0.3141592653589793 * k)});
    buildRings(sim, {ring});
    ASSERT_EQ(nullptr, indexOutline(sim));
    sim.constant = 1;
    sim.acceleration = 1;
    for (int i = 0; i < 250; ++i) {
        ConductorCharge& c = addConductorCharge(sim);
        c.x = 36 + 1.1 * (i % 25);
        c.y = 45 + 1.1 * (i / 25);
    }
}

// startCycles' charges after `cycles` cycles on the driver alone, each moving
// every charge after the whole force phase.
struct SerialCycles {
    std::vector<uint64_t> state;
    int32_t vertexEnters, surfaceCharges;
};
SerialCycles serialCycles(int cycles) {
    Simulation sim{};
    startCycles(sim);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        forcePhase(sim);
        moveCharges(sim);
    }
    SerialCycles result = {cycleState(sim), sim.vertexEnters, sim.surfaceCharges};
    freeSimulation(sim);
    return result;
}

}  // namespace

// Cycles whose motion takes each charge as soon as its force is final end in
// the state of cycles that move every charge after the whole force phase, for
// every schedule and thread count: the order of the moves is the same, and
// the forces come from the positions of the cycle's start. In split phases the
// threads move their own runs, and the captures and parkings of these cycles
// make runs meet at vertices now and then (where depends on how the runs are
// cut, which follows the threads' timing), so that journals fail as well.
TEST(ParallelForcePhase, MotionTakingFinalForcesMatchesMotionAfterThePhase) {
    const SerialCycles reference = serialCycles(40);
    const std::vector<uint64_t>& expected = reference.state;
    ASSERT_GT(reference.vertexEnters, 0);
    ASSERT_GT(reference.surfaceCharges, 200);  // most caught, some still on their way
    for (int threads : {2, 3}) {
        for (ForceSchedule schedule :
             {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric, ForceSchedule::split}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", " << forceScheduleName(schedule));
            Simulation sim{};
            startWorkers(sim, threads);
            sim.threadControl->minSharedCharges = 0;
            setForceSchedule(schedule);
            startCycles(sim);
            for (int cycle = 0; cycle < 40; ++cycle) forcePhase(sim, moveChargeRange);
            EXPECT_EQ(expected, cycleState(sim));
            if (schedule == ForceSchedule::split) {
                EXPECT_EQ(40 * (threads - 1), sim.threadControl->runsJournaled);
            }
            freeSimulation(sim);
        }
    }
    setForceSchedule(ForceSchedule::acrossTargets);
}

// The start-up choice tries schedules on a run's first cycles, its taker
// included; the cycles keep the bits of cycles on one path, and the trial ends
// within a hundred cycles on one of the paths.
TEST(ParallelForcePhase, TrialOfPathsOverFirstCyclesChangesNoBit) {
    const std::vector<uint64_t> expected = serialCycles(100).state;
    Simulation sim{};
    startWorkers(sim, 2);
    sim.threadControl->minSharedCharges = 0;
    startCycles(sim);
    chooseFastestForcePath(sim);
    bool tried = forcePathOnTrial();
    for (int cycle = 0; cycle < 100; ++cycle) forcePhase(sim, moveChargeRange);
    EXPECT_EQ(expected, cycleState(sim));
    EXPECT_FALSE(forcePathOnTrial());
    RecordProperty("trial", tried ? "yes" : "no schedule came close enough");
    freeSimulation(sim);
    setForceKernel(ForceKernel::widest);
    setForceSchedule(ForceSchedule::acrossTargets);
}

// Waits long enough that the threads waiting on the pool go to sleep: the
// driver on a worker's report while that worker is busy, the workers on gate1
// while the driver is. Every round must wake them; a lost wake-up hangs here.
TEST(WorkerPool, SleepingThreadsAreWokenEveryRound) {
    struct Rounds {
        std::atomic<int> calls[3];
        int round;
    };
    const auto busy = [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(150);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    Simulation sim{};
    startWorkers(sim, 3);
    Rounds rounds{};
    for (rounds.round = 0; rounds.round < 120; ++rounds.round) {
        runOnEveryThread(
            sim,
            [](void* context, int thread) {
                Rounds& r = *static_cast<Rounds*>(context);
                if (thread == 1 + r.round % 2) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(150);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                }
                r.calls[thread] += 1;
            },
            &rounds);
        if (rounds.round % 3 == 0) busy();
    }
    for (int t = 0; t < 3; ++t) EXPECT_EQ(120, rounds.calls[t].load()) << t;
    expectBetweenCycles(*sim.threadControl);
    freeSimulation(sim);
}

// Every thread of the pool runs the task exactly once per call, the driver's
// thread as thread 0, and the call returns only after all of them.
TEST(WorkerPool, RunOnEveryThreadCallsEachThreadOnce) {
    struct Calls {
        std::atomic<int> perThread[8];
    };
    for (int threads : {1, 2, 5}) {
        Simulation sim{};
        if (threads > 1) startWorkers(sim, threads);
        ASSERT_EQ(threads, poolThreadCount(sim));
        Calls calls{};
        for (int round = 0; round < 3; ++round) {
            runOnEveryThread(
                sim, [](void* context, int thread) { static_cast<Calls*>(context)->perThread[thread] += 1; }, &calls);
            for (int t = 0; t < 8; ++t) EXPECT_EQ(t < threads ? round + 1 : 0, calls.perThread[t].load()) << t;
            if (sim.threadControl) expectBetweenCycles(*sim.threadControl);
        }
        freeSimulation(sim);
    }
}

TEST(WorkerPool, ChunkSizeIsAShareOverSixteen) {
    const struct {
        int charges, threads, chunkSize;
    } cases[] = {
        {500, 8, 4},  // 500 / 8 = 62, 62 / 16 = 3, + 1
        {10, 16, 1},
    };
    for (const auto& c : cases) {
        Simulation sim{};
        setRandomCharges(sim, c.charges, 1);
        startWorkers(sim, c.threads);
        EXPECT_EQ(c.threads, sim.threadControl->threadCount);
        EXPECT_EQ(c.chunkSize, sim.threadControl->chunkSize) << c.charges << " charges, " << c.threads << " threads";
        freeSimulation(sim);
    }
}

// Every thread's first claim is already past the end; each must still report.
TEST(WorkerPool, ZeroChargesComplete) {
    Simulation sim{};
    startWorkers(sim, 4);
    sim.threadControl->minSharedCharges = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        forcePhase(sim);
        EXPECT_EQ(1, sim.threadControl->chunkSize);
        expectBetweenCycles(*sim.threadControl);
    }
}
