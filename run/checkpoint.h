// Checkpoints: restart file, snapshot, rate, convergence, acceleration, keyboard.
#pragma once

#include <cstdint>

#include "dynamics/relax.h"
#include "model/simulation.h"
#include "util/progress.h"

struct CheckpointState {
    int firsttime;                        // set until the first cycle has ended
    double minimumChargeSpeed;            // px/cycle below which the acceleration grows
    uint64_t chargeSnapshotSize;          // 16 * chargeCount bytes
    double* chargePrevious;               // x, y per charge at the previous checkpoint
    double* chargeCurrent;                // x, y per charge at this checkpoint
    uint64_t computeTimePrevious;         // computeTime at the previous checkpoint
    uint64_t forceCalculationsPrevious;   // forceCalculations at the previous checkpoint
    // The force rate counts the cycles whose force phase computed: a settled fast
    // run skips its phases, and its idle cycles would otherwise bring it to 0.
    uint64_t skippedTicks;                // compute ticks of the cycles that computed no forces
    uint64_t skippedTicksPrevious;        // skippedTicks at the previous checkpoint
    int movedKnown;                       // a checkpoint of this run has counted the moved charges
    // A classic run that does not settle says so once (classicNotSettling).
    int32_t fewestMoved;                  // fewest moved charges at any checkpoint so far; -1 before the first
    uint32_t checkpointsWithoutFall;      // checkpoints since the moved count last fell below fewestMoved
    int notSettlingSaid;                  // the message was printed
    // A fast run measures its charges along the outline.
    const OutlineOrder* order;            // the rings' arcs; null in a classic run
    double* arcPrevious;                  // arc of each charge where the current window began, px
    uint64_t windowStart;                 // the cycle at which it began
    int64_t restartWritten;               // monotonicTicks() of the last restart file written; 0 before it
};

// A fast run of RELAX_FAST_SUM_CHARGES charges or more writes its restart file
// at a checkpoint only when this many seconds have passed since the last one,
// and always at its first checkpoint and at the one that ends the run, with the
// same bytes as before: from some 10^4 charges on its checkpoints come every
// few cycles, and at 100,000 charges each file (16 MB) took as long as the
// cycle itself. Smaller runs write it at every checkpoint.
constexpr double FAST_RESTART_INTERVAL = 5.0;

// Checkpoints in a row with moved charges, and no fewer than before, after which
// a classic run says that it does not settle.
constexpr uint32_t CLASSIC_STALL_CHECKPOINTS = 1000;

enum class CheckpointResult { goOn, converged, controlC };

// Called at the end of the first cycle: acceleration 1 and the first snapshot.
void firstCycleStep(Simulation& sim, CheckpointState& state);
// Instead of firstCycleStep before the first cycle of a run continued from a
// fast run's restart file: the state is the one after the checkpoint that wrote
// it, and the convergence window is the file's (a new one when it has none).
void resumeFastRun(Simulation& sim, CheckpointState& state);
// Called at the end of every later cycle whose number is a multiple of pngfilter
// (`periodic`), and in a fast run also at those where fastRestTestDue says so:
// there only the test for rest, its restart file and report when it converged.
CheckpointResult checkpoint(Simulation& sim, CheckpointState& state, bool periodic = true);
// Whether a fast run tests for rest at the end of this cycle although no
// checkpoint is due. A period longer than the window would otherwise leave a
// settled run cycling to its next checkpoint: the bundled drawings settle within
// some 300 cycles and the default period at 500 charges is 4,000, so each ran
// 8,000. With checkpoints at most RELAX_SETTLED_CYCLES apart the test keeps to
// them, as before. The same on every rank of a job.
bool fastRestTestDue(const Simulation& sim, const CheckpointState& state);
// The window of a fast run's rest test begins anew at the end of this cycle:
// checkpoint() did that on rank 0; the other ranks follow with this.
void followFastWindow(const Simulation& sim, CheckpointState& state);
// Releases the two snapshots; safe on a state that never took them.
void freeCheckpointState(CheckpointState& state);
// The figures of the progress line: the last checkpoint's moved count and force
// rate, or before the first checkpoint no count and the rate so far.
RunProgress runProgressOf(const Simulation& sim, const CheckpointState& state);
// The acceleration after a checkpoint whose fastest charge made fastestCharge
// px/cycle: grows towards 4 as the charges slow below minimumChargeSpeed.
double adaptAcceleration(double acceleration, double minimumChargeSpeed, double fastestCharge);
