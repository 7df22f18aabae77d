// The force phase: serial, or shared out to a pool of worker threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "dynamics/force.h"
#include "dynamics/motion.h"
#include "field/parallel.h"
#include "model/simulation.h"

constexpr int MAX_THREADS = 1024;  // per-thread tables; at most MAX_THREADS - 1 threads share a phase

// What forcePhase hands the charges [begin, end) to once their forces are final.
using ForceTaker = void (*)(Simulation& sim, int begin, int end);

// A phase with fewer charges runs on the driver's thread alone. Shared on two
// cores, n = 128 runs at 0.87 and n = 200 at 1.25 times the speed of one thread
// (bench/RESULTS.md).
constexpr int MIN_SHARED_CHARGES = 200;

// Looks at its predecessor's progress (bare loads: a few ns each while the line
// stays, some 200 ns when it has moved) that a pair-symmetric row block waits
// before its thread takes up rows from the back instead: a microsecond or so.
// Two threads at n = 2000 took 320-340 us a phase with 100 to 300 looks, 375
// with 1000 and 560 with no back rows at all (Zen 5, 1 thread: 410 us).
constexpr int PAIR_PATIENCE = 300;

// Row blocks per claim of a shared pair-symmetric phase, run interleaved on one
// thread (dynamics/kernel.h): the column sums cross to another core once per
// group instead of once per block. Within a group they stay in the core's cache.
// A group reports its progress to the next every PAIR_CHUNK_SHARED columns.
constexpr int PAIR_GROUP_SHARED = 2;
constexpr int PAIR_CHUNK_SHARED = 64;
// From PAIR_WIDE_CHARGES on, wider groups report less often: every report is a
// line that the next group's core fetches, some 200 ns between two vCPUs of a
// Zen 5 host, and in a long phase the wider lag between groups costs nothing.
// Two threads at n = 10000 took 6.3 ms a phase with groups of two blocks and
// 64 columns, 5.5 ms with four and 256; at n = 2000 both about the same.
constexpr int PAIR_WIDE_CHARGES = 4000;
constexpr int PAIR_GROUP_WIDE = 4;
constexpr int PAIR_CHUNK_WIDE = 256;

// Per group of row blocks of a pair-symmetric phase: how far it has stored its columns.
struct alignas(64) BlockProgress {
    std::atomic<int32_t> columns;
};

// What the threads do once gate1 opens.
enum class PhaseWork : int32_t {
    targets,  // claim chunks of blockBegin .. blockEnd - 1, forces across targets
    pairs,    // claim groups of row blocks in order from the front, pair-symmetric, and rows across
              //   targets from the back while a block waits or none is left
    split,    // each thread computes its own run of the charges (ForceSchedule::split)
    task,     // call task(taskContext, thread) once on every thread
};

// The control block of the pool, shared by the driver's thread and the workers.
// threadCount threads share each phase: the driver's thread as thread 0, which
// opens and closes the gates and claims chunks like the others, and workers 1 to
// threadCount - 1. Per cycle each worker passes gate1 and gate2 once and sets its
// two reports once; between cycles both gates are closed, every report is clear
// and nextCharge is 0. Allocated once and never freed: the workers never end.
struct ThreadControl {
    // ---- read-only while the workers run; written by the driver between phases ----
    int32_t chunkSize;         // charges per claim: block size / threadCount / 16 + 1, set every shared phase
    int32_t blockBegin;        // a `targets` phase computes the targets blockBegin .. blockEnd - 1
    int32_t blockEnd;          //   (all charges, or this rank's block in an MPI job)
    int32_t threadCount;       // threads sharing a phase, driver included: 2 .. MAX_THREADS - 1
    int32_t minSharedCharges;  // smaller phases run on the driver alone; MIN_SHARED_CHARGES, tests may lower it
    Simulation* simulation;    // the charges whose forces the workers compute
    PackedPositions positions; // packed by the driver at the start of every shared phase
    PhaseWork work;            // of the current phase
    int32_t blockCount;               // groups of pairGroup row blocks of a `pairs` phase
    int32_t pairWideCharges;          // PAIR_WIDE_CHARGES; tests may lower it
    int32_t pairGroup;                // row blocks per group of a `pairs` phase
    int32_t pairChunk;                // columns between two reports of a group to the next
    BlockProgress* progress;          // blockCount entries, 0 at the start of a `pairs` phase; owned
    int32_t progressCapacity;         // entries allocated
    int32_t pairPatience;             // spins a row block waits before it takes up rows from the back
                                      //   (PAIR_PATIENCE; tests may lower it)
    void (*task)(void* context, int thread);  // the body of a `task` phase
    void* taskContext;
    // A split phase with a taker (forcePhase): the driver hands on its own run
    // while the workers compute theirs; `taken` charges have gone to it.
    ForceTaker take;
    int32_t taken;  // the driver's alone
    // A split phase whose taker is the motion phase (moveChargeRange): every
    // thread moves its own run once its forces are final, the driver's run
    // directly, the others' into journal[t], which the driver commits in order
    // after the phase, or moves the run again where a journal fails.
    bool moveRuns;
    MotionJournal journal[MAX_THREADS];
    int64_t runsJournaled;   // runs moved into a journal, over the whole run
    int64_t runsMovedAgain;  //   ... of which moved again
    RunScratch runScratch[MAX_THREADS];  // thread t's for its run of a split phase; reserved by the driver
    // Thread t's run of a split phase: [splitBounds[t], splitBounds[t + 1]), from
    // splitShare[t], the fraction of the charges it takes, which the driver
    // adjusts after every split phase to the time each run took.
    int32_t splitBounds[MAX_THREADS + 1];
    double splitShare[MAX_THREADS];
    bool splitShared;  // splitShare is set
    struct alignas(64) RunTiming {
        int64_t ticks;                // of thread t's last run; written by thread t
        std::atomic<int32_t> final;   // the run's charges below this have their final forces
    } runTiming[MAX_THREADS];

    // ---- the hand-off; each on its own cache line ----
    alignas(64) std::atomic<uint32_t> gate1;  // 1 while open: a phase may be computed; set by the driver
    alignas(64) std::atomic<uint32_t> gate2;  // 1 while open: gate1 is closed again; set by the driver
    alignas(64) std::atomic<int64_t> nextCharge;  // first target not yet claimed, from blockBegin; one fetch_add per claim
    // A `pairs` phase claims row blocks from the front, in order, and rows from
    // the back, across targets, which depend on no block: (front blocks claimed)
    // << 32 | (first row claimed from the back). The two meet; n at the start.
    alignas(64) std::atomic<uint64_t> pairClaims;
    // Entry i is set by worker i; the driver clears it. Entry 0 (the driver) stays clear.
    alignas(64) std::atomic<uint32_t> checkpoint1[MAX_THREADS];  // 1: its claims are done and computed
    alignas(64) std::atomic<uint32_t> checkpoint2[MAX_THREADS];  // 1: it has passed gate2
};

// Starts threadCount - 1 workers (threadCount 2 .. MAX_THREADS - 1) once and sets
// sim.threadControl. A failed start ends the run with "std::thread: <system text>".
void startWorkers(Simulation& sim, int threadCount);
// Computes the force on every charge with the active kernel and schedule, shared
// out over the pool when there is one and the phase is large enough. The forces
// are the same bits either way.
//
// With a taker, the driver's thread calls take(sim, begin, end) for ranges of
// charges whose forces are final and in their records, in ascending order,
// covering [0, chargeCount) once, and returns when every range has been taken.
// In a split phase the first range goes to it while the workers compute the
// rest: the motion phase (moveChargeRange) overlaps the force phase. The force
// phase reads the positions packed at its start, so the taker may move the
// charges it is handed; it must touch no other charge's record.
void forcePhase(Simulation& sim, ForceTaker take = nullptr);
// Computes the forces of the charges [begin, end) only, across targets (each sum
// on its own), on the pool when there is one and the range is large enough;
// writes no other charge. The same bits as forcePhase.
void forcePhaseBlock(Simulation& sim, int begin, int end);
// Calls task(context, t) once on each thread t of the pool, the driver's thread
// as t = 0 (threadCount calls in all), or once with t = 0 without a pool; returns
// when every call has returned. The task must share out its own work.
void runOnEveryThread(Simulation& sim, void (*task)(void* context, int thread), void* context);
// The pool as the field code takes its threads: runOnEveryThread, or the
// calling thread alone without a pool.
Parallel poolParallel(Simulation& sim);
// Threads that runOnEveryThread calls the task on.
int poolThreadCount(const Simulation& sim);
// Times whole force phases of sim's charges with every kernel this CPU runs and
// every schedule, and keeps the fastest for the rest of the run. Which vector
// width and schedule win differs between CPUs and charge counts; the forces are
// the same bits whichever wins. Takes a few phases' time; call before the cycles.
// On a pool, the schedules whose phases came close are then tried on the first
// cycles whose phase has a taker, the taker's time included (some 50 to 70
// cycles), and the fastest of those stays: a schedule that moves charges
// while it computes others' forces wins only there.
void chooseFastestForcePath(Simulation& sim);
// True while cycles try paths; settleForcePath ends the trial on the path it
// has set, so that setForceKernel and setForceSchedule hold again.
bool forcePathOnTrial();
void settleForcePath();
// The body of worker `worker` (1 .. threadCount - 1); never returns.
[[noreturn]] void workerThreadEntry(ThreadControl& control, int worker);
