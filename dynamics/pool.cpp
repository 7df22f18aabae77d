// The force phase: serial, or shared out to a pool of worker threads.
//
// A shared phase, driver (thread 0) and workers (1 .. threadCount - 1):
//   driver: pack positions, open gate1, claim work, wait for every checkpoint1,
//           close gate1, clear checkpoint1, open gate2, wait for every checkpoint2,
//           close gate2, clear checkpoint2, nextCharge = 0, copy the dense
//           forces into the charge records
//   worker: wait for gate1, claim work, set checkpoint1, wait for gate2,
//           set checkpoint2, back to gate1
// The work is chunks of targets, or groups of row blocks of the pair-symmetric
// schedule in ascending order, each waiting on its predecessor's progress
// (release/acquire on BlockProgress), or a task such as tracing field lines. The
// workers write forces only into the dense arrays of ThreadControl::positions,
// never into a charge record, so the records stay in the driver's cache.
// gate1 stays open until every worker has reported, so a worker that finishes
// early waits at gate2, which opens only after gate1 has closed: no worker can
// pass gate1 twice in one cycle. The release stores and acquire loads of the gates
// and reports order the driver's position updates before the workers' reads, and
// the workers' force writes before the driver's motion phase.
#include "dynamics/pool.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include "dynamics/force.h"
#include "dynamics/kernel.h"
#include "platform/platform.h"
#include "util/console.h"
#include "util/fatal.h"

static_assert(PAIR_GROUP_WIDE <= PAIR_GROUP_MAX && PAIR_GROUP_SHARED <= PAIR_GROUP_MAX);

namespace {

// Packed positions of the phases that run on the driver alone without a pool.
PackedPositions serialPositions{};

int chunkSizeFor(int targetCount, int threadCount) { return targetCount / threadCount / 16 + 1; }

void cpuRelax() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Threads asleep on a gate or report, or about to be. A waiter counts itself in
// before its last look at the word, a waker looks at the count after its store,
// both sequentially consistent: either the waker sees the sleeper and wakes
// it, or the sleeper's last look sees the store. With release stores and the
// standard library's wait and notify, a two-thread bench run here once slept
// for good (a debugger's attach woke it). That notify skips the wake when its
// own waiter count reads zero, and a release store may still sit in the store
// buffer when that count is read; whatever the cause was, this protocol leaves
// no such gap. One count for every pool: a wake too many costs a system call.
std::atomic<int32_t> sleepers{0};

// Returns once `a` no longer holds `value`. A waiter spins for up to 100 us before
// it sleeps on the futex. Here a phase at n = 500 takes ~90 us on two cores and
// the motion phase between two phases ~35 us, and a phase whose workers have gone
// to sleep takes ~35 us longer (bench: Cycle, gap 200 us against 35 us). The spin
// yields the core now and then, for any thread with more to do.
void waitWhileEqual(const std::atomic<uint32_t>& a, uint32_t value) {
    if (a.load(std::memory_order_acquire) != value) return;
    const int64_t start = monotonicTicks();
    const int64_t spinTicks = ticksPerSecond() / 10000;
    do {
        for (int k = 0; k < 64; ++k) {
            cpuRelax();
            if (a.load(std::memory_order_acquire) != value) return;
        }
        std::this_thread::yield();
    } while (monotonicTicks() - start < spinTicks);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (a.load(std::memory_order_seq_cst) == value) platformSleepWhileEqual(&a, value);
    sleepers.fetch_sub(1, std::memory_order_release);
}

void wakeWaiters(std::atomic<uint32_t>& word, bool all) {
    word.store(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) platformWake(&word, all);
}

void openGate(std::atomic<uint32_t>& gate) { wakeWaiters(gate, true); }

void setReport(std::atomic<uint32_t>& report) { wakeWaiters(report, false); }

// On the driver's thread: hands on the charges from `taken` to `end`, their
// forces copied into the records.
void takeUpTo(ThreadControl& c, int end) {
    if (end <= c.taken) return;
    copyDenseForces(*c.simulation, c.positions, c.taken, end);
    c.take(*c.simulation, c.taken, end);
    notePositions(*c.simulation, c.positions, c.taken, end);
    c.taken = end;
}

// Thread t's share of a `split` phase: its run [splitBounds[t], splitBounds[t + 1]),
// timed from its start to its end (the driver's with the moves of its run).
void computeSplitRun(ThreadControl& c, int t) {
    const int64_t start = monotonicTicks();
    const int lo = c.splitBounds[t], hi = c.splitBounds[t + 1];
    // Only a driver that hands on other runs as they finish reads their progress.
    std::atomic<int32_t>* final = c.take && !c.moveRuns ? &c.runTiming[t].final : nullptr;
    if (lo < hi) findRunForces(denseSink(c.positions), c.positions, lo, hi, c.runScratch[t], final);
    if (t == 0 && c.take) {
        takeUpTo(c, hi);
    } else if (c.moveRuns && lo < hi) {
        Simulation& sim = *c.simulation;
        copyDenseForces(sim, c.positions, lo, hi);
        moveChargeRangeJournaled(sim, lo, hi, c.journal[t]);
        notePositions(sim, c.positions, lo, hi);
    }
    c.runTiming[t].ticks = monotonicTicks() - start;
}

// On the driver's thread, its own run done: hands on every other run's charges
// as their forces become final, the last run's block by block, until all are.
// Waits as a waiting row block does: bare loads, then yielding the core, which
// a worker it waits for may need when threads outnumber free cores. The time
// it spends handing on counts towards its run's, so that the driver's share
// shrinks by what it does for the others.
void takeOtherRuns(ThreadControl& c) {
    const int n = c.positions.count;
    for (int t = 1, looks = 0; c.taken < n;) {
        while (c.splitBounds[t + 1] <= c.taken) ++t;
        const int final = c.runTiming[t].final.load(std::memory_order_acquire);
        if (final > c.taken) {
            const int64_t start = monotonicTicks();
            takeUpTo(c, final);
            c.runTiming[0].ticks += monotonicTicks() - start;
            looks = 0;
        } else if (++looks > c.pairPatience) {
            std::this_thread::yield();
        }
    }
}

// Pair-symmetric claims. Groups of pairGroup row blocks come from the
// front in ascending order; rows from the back, across targets, depend on no
// block, so a thread whose group waits for a descheduled predecessor has
// something to do. A group is taken from the front only while it lies wholly
// below the back's first row.
int claimFrontBlock(ThreadControl& c) {
    const uint64_t rows = uint64_t(pairBlockRows() * c.pairGroup);
    uint64_t s = c.pairClaims.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t front = s >> 32, back = s & 0xffffffffu;
        if ((front + 1) * rows > back) return -1;
        if (c.pairClaims.compare_exchange_weak(s, s + (uint64_t(1) << 32), std::memory_order_relaxed)) return int(front);
    }
}

bool takeBackRows(void* context) {
    ThreadControl& c = *static_cast<ThreadControl*>(context);
    const int64_t rows = pairBlockRows(), frontRows = rows * c.pairGroup;
    uint64_t s = c.pairClaims.load(std::memory_order_relaxed);
    for (;;) {
        const int64_t front = int64_t(s >> 32), back = int64_t(s & 0xffffffffu);
        const int64_t low = back - rows > front * frontRows ? back - rows : front * frontRows;
        if (low >= back) return false;
        if (c.pairClaims.compare_exchange_weak(s, (uint64_t(front) << 32) | uint64_t(low),
                                               std::memory_order_relaxed)) {
            findForces(denseSink(c.positions), c.positions, int(low), int(back));
            return true;
        }
    }
}

// Does this thread's part of the phase. Targets: claims chunks of the range
// until it is used up and computes each one; each thread ends with exactly one
// claim at or past the end. Pairs: claims groups of row blocks in ascending
// order, each linked to the one before, which another thread may still be
// computing, and rows from the back until the two meet. Split: computes the
// thread's own run; the driver then hands on its run, whose forces are final,
// while the workers finish theirs.
void claimAndCompute(ThreadControl& control, int thread) {
    const ForceSink out = denseSink(control.positions);
    switch (control.work) {
        case PhaseWork::targets: {
            const int64_t end = control.blockEnd;
            const int64_t chunk = control.chunkSize;
            for (;;) {
                const int64_t s = control.blockBegin + control.nextCharge.fetch_add(chunk);
                if (s >= end) return;
                findForces(out, control.positions, int(s), int(s + chunk < end ? s + chunk : end));
            }
        }
        case PhaseWork::pairs:
            for (;;) {
                const int b = claimFrontBlock(control);
                if (b < 0) {
                    if (!takeBackRows(&control)) return;
                    continue;
                }
                const RowBlockLink link = {b > 0 ? &control.progress[b - 1].columns : nullptr,
                                           &control.progress[b].columns, takeBackRows, &control,
                                           control.pairPatience, control.pairChunk};
                findPairBlocks(out, control.positions, b * control.pairGroup, control.pairGroup, link);
            }
        case PhaseWork::split:
            computeSplitRun(control, thread);
            if (thread == 0 && control.take && !control.moveRuns) takeOtherRuns(control);
            return;
        case PhaseWork::task:
            control.task(control.taskContext, thread);
            return;
    }
}

// Runs the phase set up in control on every thread: the driver opens the gates
// and takes part as thread 0.
void sharePhase(ThreadControl& c) {
    assert(c.nextCharge.load() == 0);
    openGate(c.gate1);
    claimAndCompute(c, 0);
    for (int i = 1; i < c.threadCount; ++i) waitWhileEqual(c.checkpoint1[i], 0);
    c.gate1.store(0, std::memory_order_relaxed);
    for (int i = 1; i < c.threadCount; ++i) c.checkpoint1[i].store(0, std::memory_order_relaxed);

    openGate(c.gate2);  // its release also publishes the closed gate1 and cleared reports
    for (int i = 1; i < c.threadCount; ++i) waitWhileEqual(c.checkpoint2[i], 0);
    c.gate2.store(0, std::memory_order_relaxed);
    for (int i = 1; i < c.threadCount; ++i) c.checkpoint2[i].store(0, std::memory_order_relaxed);
    c.nextCharge.store(0, std::memory_order_relaxed);
}

void computePairsSerially(Simulation& sim, PackedPositions& packed) {
    preparePairs(packed);
    const int blocks = pairBlockCount(sim.chargeCount);
    for (int b = 0; b < blocks; ++b) findPairBlocks(recordSink(sim), packed, b, 1, {});
}

void sharePairs(Simulation& sim, ThreadControl& c) {
    preparePairs(c.positions);
    const bool wide = sim.chargeCount >= c.pairWideCharges;
    c.pairGroup = wide ? PAIR_GROUP_WIDE : PAIR_GROUP_SHARED;
    c.pairChunk = wide ? PAIR_CHUNK_WIDE : PAIR_CHUNK_SHARED;
    const int blocks = (pairBlockCount(sim.chargeCount) + c.pairGroup - 1) / c.pairGroup;  // groups
    if (blocks > c.progressCapacity) {
        delete[] c.progress;
        c.progress = new (std::nothrow) BlockProgress[size_t(blocks)];
        if (!c.progress) logError("out of memory");
        c.progressCapacity = blocks;
    }
    for (int b = 0; b < blocks; ++b) c.progress[b].columns.store(0, std::memory_order_relaxed);
    c.pairClaims.store(uint64_t(sim.chargeCount), std::memory_order_relaxed);
    c.work = PhaseWork::pairs;
    c.blockCount = blocks;
    sharePhase(c);
    copyDenseForces(sim, c.positions, 0, sim.chargeCount);
}

// The runs of a split phase, from each thread's share of the charges.
void setSplitBounds(ThreadControl& c, int n) {
    if (!c.splitShared) {  // equal runs: a charge of any run costs some n terms
        for (int t = 0; t < c.threadCount; ++t) c.splitShare[t] = 1.0 / c.threadCount;
        c.splitShared = true;
    }
    // Runs of 64 charges or more start on a cache line of the packed arrays
    // (8 doubles): a line that two threads write, forces or positions, would
    // travel between their cores twice a phase, and between cores that share no
    // cache (two vCPUs far apart on the host) that cost a cycle at n = 500 some
    // 0.7 us. Shorter runs would lose more to the rounding of their lengths.
    const int align = n >= 64 * c.threadCount ? 8 : 1;
    double before = 0.0;
    for (int t = 0; t < c.threadCount; ++t) {
        c.splitBounds[t] = std::min(n, (int(before * n + 0.5) + align / 2) / align * align);
        before += c.splitShare[t];
    }
    c.splitBounds[c.threadCount] = n;
    for (int t = 0; t < c.threadCount; ++t) {
        if (c.splitBounds[t + 1] < c.splitBounds[t]) c.splitBounds[t + 1] = c.splitBounds[t];
        reserveRunScratch(c.runScratch[t], c.splitBounds[t + 1] - c.splitBounds[t]);
        if (c.moveRuns && t > 0)
            reserveMotionJournal(c.journal[t], c.splitBounds[t + 1] - c.splitBounds[t], c.simulation->segmentCount);
        c.runTiming[t].final.store(c.splitBounds[t], std::memory_order_relaxed);  // gate1 publishes it
    }
}

// Moves each thread's share a quarter of the way towards what would have ended
// every run of the last phase at once, at the rate each thread showed: threads
// differ in speed (a shared host, cores of two kinds), and the driver also moves
// its run. Which thread sums which charge changes no bit.
void rebalanceSplit(ThreadControl& c) {
    double rate[MAX_THREADS], total = 0.0, measured = 0.0;
    for (int t = 0; t < c.threadCount; ++t) {
        const int length = c.splitBounds[t + 1] - c.splitBounds[t];
        rate[t] = length > 0 && c.runTiming[t].ticks > 0 ? length / double(c.runTiming[t].ticks) : 0.0;
        if (rate[t] > 0.0) {
            total += rate[t];
            measured += c.splitShare[t];
        }
    }
    if (total <= 0.0) return;
    // Threads without a run keep their share; the others divide theirs by rate.
    // No share falls below a quarter of an equal one, so that a thread that was
    // slow for a while still runs and is timed again.
    const double least = 0.25 / c.threadCount;
    double sum = 0.0;
    for (int t = 0; t < c.threadCount; ++t) {
        if (rate[t] > 0.0) c.splitShare[t] = 0.75 * c.splitShare[t] + 0.25 * measured * rate[t] / total;
        if (c.splitShare[t] < least) c.splitShare[t] = least;
        sum += c.splitShare[t];
    }
    for (int t = 0; t < c.threadCount; ++t) c.splitShare[t] /= sum;
}

// The other runs' moves, once the driver's run has moved: each journal in
// order, or the run moved again where its journal fails.
void commitOtherRuns(Simulation& sim, ThreadControl& c) {
    for (int t = 1; t < c.threadCount; ++t) {
        const int lo = c.splitBounds[t], hi = c.splitBounds[t + 1];
        if (lo == hi) continue;
        c.runsJournaled += 1;
        if (commitMotionJournal(sim, c.journal[t])) continue;
        moveChargeRange(sim, lo, hi);
        notePositions(sim, c.positions, lo, hi);
        c.runsMovedAgain += 1;
    }
    c.taken = sim.chargeCount;
    c.positions.notedAll = true;
}

// The driver's run of a split phase goes to the taker while the workers finish;
// with the motion phase as taker, each thread moves its own run.
void shareSplit(Simulation& sim, ThreadControl& c, ForceTaker take) {
    c.work = PhaseWork::split;
    c.take = take;
    c.taken = 0;
    c.moveRuns = take == moveChargeRange;
    setSplitBounds(c, sim.chargeCount);
    sharePhase(c);
    rebalanceSplit(c);
    if (c.moveRuns)
        commitOtherRuns(sim, c);
    else if (take)
        takeUpTo(c, sim.chargeCount);
    else
        copyDenseForces(sim, c.positions, 0, sim.chargeCount);
    c.take = nullptr;
    c.moveRuns = false;
}

void shareTargets(Simulation& sim, ThreadControl& c, int begin, int end) {
    c.work = PhaseWork::targets;
    c.blockBegin = begin;
    c.blockEnd = end;
    c.chunkSize = chunkSizeFor(end - begin, c.threadCount);
    sharePhase(c);
    copyDenseForces(sim, c.positions, begin, end);
}

}  // namespace

void startWorkers(Simulation& sim, int threadCount) {
    assert(threadCount >= 2 && threadCount < MAX_THREADS);
    auto* control = new (std::nothrow) ThreadControl{};
    if (!control) logError("memory allocation failed");
    control->threadCount = threadCount;
    control->chunkSize = chunkSizeFor(sim.chargeCount, threadCount);
    control->minSharedCharges = MIN_SHARED_CHARGES;
    control->pairPatience = PAIR_PATIENCE;
    control->pairWideCharges = PAIR_WIDE_CHARGES;
    control->simulation = &sim;
    sim.threadControl = control;
    // No affinity: the scheduler places the workers, and Linux has no processor
    // groups that would keep a thread from part of the machine.
    for (int i = 1; i < threadCount; ++i) {
        try {
            std::thread(workerThreadEntry, std::ref(*control), i).detach();
        } catch (const std::exception& e) {  // std::system_error: the library's only way to fail
            logError("std::thread: %s", e.what());
        }
    }
}

void workerThreadEntry(ThreadControl& control, int worker) {
    for (;;) {
        waitWhileEqual(control.gate1, 0);
        claimAndCompute(control, worker);
        setReport(control.checkpoint1[worker]);
        waitWhileEqual(control.gate2, 0);
        setReport(control.checkpoint2[worker]);
    }
}

namespace {

struct ForcePath {
    ForceKernel kernel;
    ForceSchedule schedule;
    int64_t best;  // fewest ticks of one phase, or of one cycle on trial
};

// The paths on trial over a run's first cycles (chooseFastestForcePath).
struct CycleTrial {
    int count;  // 0: no trial
    int cycles; // trial cycles so far, taken round by round
    ForcePath paths[3];
};
CycleTrial trial{};
// Each path runs TRIAL_BLOCK cycles in a row, of which the first TRIAL_WARM
// are not counted: a split cycle after cycles on another schedule first moves
// the records of its runs to the threads that move them now. TRIAL_ROUNDS
// blocks a path.
constexpr int TRIAL_BLOCK = 8;
constexpr int TRIAL_WARM = 3;
constexpr int TRIAL_ROUNDS = 3;

void runForcePhase(Simulation& sim, ForceTaker take);

// One trial cycle on the next path of the round; after the last round the
// fastest path stays.
void runTrialPhase(Simulation& sim, ForceTaker take) {
    ForcePath& path = trial.paths[trial.cycles / TRIAL_BLOCK % trial.count];
    setForceKernel(path.kernel);
    setForceSchedule(path.schedule);
    const int64_t t0 = monotonicTicks();
    runForcePhase(sim, take);
    const int64_t ticks = monotonicTicks() - t0;
    if (trial.cycles % TRIAL_BLOCK >= TRIAL_WARM && ticks < path.best) path.best = ticks;
    if (++trial.cycles < TRIAL_ROUNDS * TRIAL_BLOCK * trial.count) return;
    const ForcePath* fastest = &trial.paths[0];
    for (int p = 1; p < trial.count; ++p)
        if (trial.paths[p].best < fastest->best) fastest = &trial.paths[p];
    setForceKernel(fastest->kernel);
    setForceSchedule(fastest->schedule);
    trial.count = 0;
}

}  // namespace

void forcePhase(Simulation& sim, ForceTaker take) {
    if (trial.count > 0 && take && sim.threadControl && sim.chargeCount >= sim.threadControl->minSharedCharges) {
        runTrialPhase(sim, take);
        return;
    }
    runForcePhase(sim, take);
}

namespace {

void runForcePhase(Simulation& sim, ForceTaker take) {
    ThreadControl* control = sim.threadControl;
    const bool pairs = activeForceSchedule() != ForceSchedule::acrossTargets;  // split alone: pairs
    if (!control || sim.chargeCount < control->minSharedCharges) {
        PackedPositions& packed = control ? control->positions : serialPositions;
        packPositions(sim, packed);
        if (pairs)
            computePairsSerially(sim, packed);
        else
            findForces(recordSink(sim), packed, 0, sim.chargeCount);
        if (take && sim.chargeCount > 0) take(sim, 0, sim.chargeCount);
        return;
    }
    ThreadControl& c = *control;
    assert(c.simulation == &sim);
    packPositions(sim, c.positions);
    switch (activeForceSchedule()) {
        case ForceSchedule::split:
            shareSplit(sim, c, take);
            return;
        case ForceSchedule::pairSymmetric: sharePairs(sim, c); break;
        case ForceSchedule::acrossTargets: shareTargets(sim, c, 0, sim.chargeCount); break;
    }
    if (take && sim.chargeCount > 0) take(sim, 0, sim.chargeCount);
}

}  // namespace

void forcePhaseBlock(Simulation& sim, int begin, int end) {
    assert(0 <= begin && begin <= end && end <= sim.chargeCount);
    ThreadControl* control = sim.threadControl;
    if (!control || end - begin < control->minSharedCharges) {
        PackedPositions& packed = control ? control->positions : serialPositions;
        packPositions(sim, packed);
        findForces(recordSink(sim), packed, begin, end);
        return;
    }
    packPositions(sim, control->positions);
    shareTargets(sim, *control, begin, end);
}

Parallel poolParallel(Simulation& sim) {
    Parallel p;
    p.threads = poolThreadCount(sim);
    if (sim.threadControl)
        p.runner = [](void* owner, ThreadTask task, void* context) {
            runOnEveryThread(*static_cast<Simulation*>(owner), task, context);
        };
    p.owner = &sim;
    return p;
}

int poolThreadCount(const Simulation& sim) { return sim.threadControl ? sim.threadControl->threadCount : 1; }

void runOnEveryThread(Simulation& sim, void (*task)(void* context, int thread), void* context) {
    ThreadControl* control = sim.threadControl;
    if (!control) {
        task(context, 0);
        return;
    }
    control->work = PhaseWork::task;
    control->task = task;
    control->taskContext = context;
    sharePhase(*control);
}

// A shared schedule whose phases came within TRIAL_MARGIN of the fastest is
// tried on whole cycles. Zen 5, n = 500 on two cores: split phases alone 2-7%
// slower than phases across targets, whole cycles 10% faster.
constexpr double TRIAL_MARGIN = 1.25;

namespace {

// Right after the workers start, the scheduler may keep one on the driver's
// core: two threads pinned to two vCPUs here shared one for 23 to 77 ms, and
// more than 100 ms now and then. Phases timed then measure one core shared by
// two threads, and the choice goes wrong (the bundled disc chose the pairs
// schedule and took 14.9 s instead of 10.2). Phases in which every thread spins
// for 200 us tell: shared out they take 200 us. A worker woken from sleep is
// placed on an idle core, so between two such phases the driver pauses long
// enough for the workers to sleep; the first pause has done it every time
// here. Gives up after 100 ms (more threads than free cores never get there).
void waitForWorkersOnTheirOwnCores(Simulation& sim) {
    const int64_t perSecond = ticksPerSecond(), start = monotonicTicks();
    int64_t spin = perSecond / 5000;
    while (monotonicTicks() - start < perSecond / 10) {
        const int64_t t0 = monotonicTicks();
        runOnEveryThread(
            sim,
            [](void* context, int) {
                const int64_t until = monotonicTicks() + *static_cast<const int64_t*>(context);
                while (monotonicTicks() < until) {
                }
            },
            &spin);
        if (monotonicTicks() - t0 < spin * 3 / 2) return;
        // A worker woken from sleep is placed on an idle core: the pause
        // lets the workers fall asleep at gate1.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

}  // namespace

void chooseFastestForcePath(Simulation& sim) {
    ForcePath paths[6];
    int count = 0;
    trial.count = 0;
    // The scalar kernel never beats a vector one, and the 4-lane one may beat the
    // 8-lane one: a CPU may divide 4 lanes at more than half the 8-lane rate.
    // Without a pool to share it, a split phase is a pair-symmetric one.
    const bool shared = sim.threadControl && sim.chargeCount >= sim.threadControl->minSharedCharges;
    for (ForceKernel kernel : {ForceKernel::avx, ForceKernel::avx512})
        if (setForceKernel(kernel))
            for (ForceSchedule schedule :
                 {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric, ForceSchedule::split})
                if (shared || schedule != ForceSchedule::split) paths[count++] = {kernel, schedule, INT64_MAX};
    if (count == 0 || sim.chargeCount < 2) {
        setForceKernel(ForceKernel::widest);
        setForceSchedule(ForceSchedule::acrossTargets);
        return;
    }
    if (shared) waitForWorkersOnTheirOwnCores(sim);
    // Rounds take each path in turn, so that a burst of other work on the machine
    // slows them alike; the best of each path counts. At least five rounds, up
    // to twenty while they are quick, fewer when a single phase is long.
    const int64_t start = monotonicTicks(), budget = ticksPerSecond() * 2 / 5;
    for (int round = 0; round < 20; ++round) {
        for (int p = 0; p < count; ++p) {
            setForceKernel(paths[p].kernel);
            setForceSchedule(paths[p].schedule);
            const int64_t t0 = monotonicTicks();
            forcePhase(sim);
            const int64_t ticks = monotonicTicks() - t0;
            if (ticks < paths[p].best) paths[p].best = ticks;
        }
        const int64_t spent = monotonicTicks() - start;
        if ((round >= 4 && spent > budget / 4) || spent > budget) break;
    }
    const ForcePath* fastest = &paths[0];
    for (int p = 1; p < count; ++p)
        if (paths[p].best < fastest->best) fastest = &paths[p];
    setForceKernel(fastest->kernel);
    setForceSchedule(fastest->schedule);
    if (!shared) return;
    // These phases move no charge. A shared phase given the motion as its taker
    // moves charges while it computes others' forces, and how much of the
    // motion each schedule hides shows only in whole cycles: each schedule that
    // came close, on its fastest kernel, then takes turns on the first cycles.
    for (ForceSchedule schedule : {ForceSchedule::acrossTargets, ForceSchedule::pairSymmetric, ForceSchedule::split}) {
        const ForcePath* best = nullptr;
        for (int p = 0; p < count; ++p)
            if (paths[p].schedule == schedule && (!best || paths[p].best < best->best)) best = &paths[p];
        if (best && double(best->best) <= double(fastest->best) * TRIAL_MARGIN)
            trial.paths[trial.count++] = {best->kernel, best->schedule, INT64_MAX};
    }
    trial.cycles = 0;
    if (trial.count < 2) trial.count = 0;
}

void settleForcePath() { trial.count = 0; }

bool forcePathOnTrial() { return trial.count > 0; }
