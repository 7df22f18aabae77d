// Checkpoints: restart file, snapshot, rate, convergence, acceleration, keyboard.
#pragma once

#include <cstdint>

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
    int movedKnown;                       // a checkpoint of this run has counted the moved charges
};

enum class CheckpointResult { goOn, converged, controlC };

// Called at the end of the first cycle: acceleration 1 and the first snapshot.
void firstCycleStep(Simulation& sim, CheckpointState& state);
// Called at the end of every later cycle whose number is a multiple of pngfilter.
CheckpointResult checkpoint(Simulation& sim, CheckpointState& state);
// Releases the two snapshots; safe on a state that never took them.
void freeCheckpointState(CheckpointState& state);
// The figures of the progress line: the last checkpoint's moved count and force
// rate, or before the first checkpoint no count and the rate so far.
RunProgress runProgressOf(const Simulation& sim, const CheckpointState& state);
// The acceleration after a checkpoint whose fastest charge made fastestCharge
// px/cycle: grows towards 4 as the charges slow below minimumChargeSpeed.
double adaptAcceleration(double acceleration, double minimumChargeSpeed, double fastestCharge);
