// Checkpoints: restart file, snapshot, rate, convergence, acceleration, keyboard.
#include "run/checkpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/png.h"
#include "run/report.h"
#include "run/restart.h"
#include "util/console.h"
#include "util/fatal.h"

namespace {

constexpr double MINIMUM_CHARGE_SPEED = 0.001;  // px/cycle
// A charge "moved" when it went more than sqrt(2) px: further than from one
// pixel corner to the diagonally opposite one.
constexpr double MOVED_SQUARED = 2.0;
constexpr double ACCELERATION_GAIN = 0.1;
constexpr double ACCELERATION_RAW_LIMIT = 3.0;
constexpr double ACCELERATION_MAX = 4.0;

void copyPositions(const Simulation& sim, double* out) {
    for (int i = 0; i < sim.chargeCount; ++i) {
        out[2 * i] = sim.charges[i].x;
        out[2 * i + 1] = sim.charges[i].y;
    }
}

// A zero-charge run takes zero-byte snapshots; malloc(0) may give null then,
// which is not a failure.
double* allocateSnapshot(uint64_t size) {
    auto* block = static_cast<double*>(malloc(size_t(size)));
    if (!block && size != 0) logError("out of memory");
    return block;
}

// Any key prints the report here and the run goes on; Ctrl+C (or SIGINT) ends it.
CheckpointResult answerKeyboard(Simulation& sim) {
    if (!keyPending()) return CheckpointResult::goOn;
    if (ctrlCPressed()) return CheckpointResult::controlC;
    dumpCounters(sim);
    // Keys pressed while the report was printing must not pile up into more reports.
    while (keyPending() && readKey() >= 0) {
    }
    return CheckpointResult::goOn;
}

}  // namespace

double adaptAcceleration(double acceleration, double minimumChargeSpeed, double fastestCharge) {
    if (!(minimumChargeSpeed > fastestCharge && ACCELERATION_MAX > acceleration)) return acceleration;
    // g = (vmin / v - 1) * 0.1; v = 0 gives g = inf and so the cap.
    const double g = (minimumChargeSpeed / fastestCharge - 1.0) * ACCELERATION_GAIN;
    return g > ACCELERATION_RAW_LIMIT ? ACCELERATION_MAX : g + 1.0;
}

namespace {

// Moved charges of a fast run: those that went further than
// RELAX_SETTLED_DISPLACEMENT along the outline since the window began (the
// shorter way round their ring). Takes the new arcs as the next window's start.
int countFastMoved(const Simulation& sim, CheckpointState& state, double& largest) {
    const OutlineOrder& order = *state.order;
    int moved = 0;
    largest = 0;
    for (int i = 0; i < sim.chargeCount; ++i) {
        const double arc = outlineArc(sim, order, i);
        const double length = order.ringLength[size_t(order.ringOf[size_t(i)])];
        double d = std::fabs(arc - state.arcPrevious[i]);
        d = std::fmin(d, length - d);
        if (d > RELAX_SETTLED_DISPLACEMENT) ++moved;
        largest = std::fmax(largest, d);
        state.arcPrevious[i] = arc;
    }
    state.windowStart = sim.chargeMovements;
    return moved;
}

// The largest tangential force over stiffness against the mean |force| over
// stiffness, from the last force phase: 0 when no charge is driven.
double largestDrive(const Simulation& sim, const OutlineOrder& order) {
    double largest = 0, mean = 0;
    for (int i = 0; i < sim.chargeCount; ++i) {
        largest = std::fmax(largest, std::fabs(order.drive[size_t(i)]));
        const double k = sim.stiffness[i];
        if (k > 0) mean += std::hypot(sim.charges[i].fx, sim.charges[i].fy) / k;
    }
    mean /= sim.chargeCount > 0 ? sim.chargeCount : 1;
    return mean > 0 ? largest / mean : 0;
}

// The classic dynamics may never settle (on the notched plate charges keep
// jumping past each other along its long straight edge); after
// CLASSIC_STALL_CHECKPOINTS checkpoints in a row with moving charges and no new
// low in their count the run says so once, on stderr, and goes on. Measured at
// 500 charges: the bundled disc and ellipse, which settle, go up to 8 such
// checkpoints; the L-shape, unsettled after 4.9 million cycles, 990.
void watchClassicProgress(const Simulation& sim, CheckpointState& state, int moved) {
    // A checkpoint at which nothing moved far is progress too: the rest of the
    // charges are only still on their way out of the interior.
    if (state.fewestMoved < 0 || moved < state.fewestMoved || moved == 0) {
        state.fewestMoved = moved;
        state.checkpointsWithoutFall = 0;
        return;
    }
    if (++state.checkpointsWithoutFall < CLASSIC_STALL_CHECKPOINTS || state.notSettlingSaid) return;
    state.notSettlingSaid = 1;
    clearProgress();
    fprintf(stderr,
            "the classic dynamics do not settle on this drawing with %d charges: no fewer charges moved in %u "
            "checkpoints; relax=fast does settle\n",
            sim.totalCharges, CLASSIC_STALL_CHECKPOINTS);
}

}  // namespace

void firstCycleStep(Simulation& sim, CheckpointState& state) {
    state.firsttime = 0;
    sim.acceleration = 1.0;
    state.minimumChargeSpeed = MINIMUM_CHARGE_SPEED;
    // chargeCount is fixed from here on, so the snapshot size stays right.
    state.chargeSnapshotSize = 16 * uint64_t(sim.chargeCount);
    state.chargePrevious = allocateSnapshot(state.chargeSnapshotSize);
    state.chargeCurrent = allocateSnapshot(state.chargeSnapshotSize);
    copyPositions(sim, state.chargePrevious);
    state.computeTimePrevious = sim.computeTime;
    state.forceCalculationsPrevious = sim.forceCalculations;
    state.fewestMoved = -1;
    if (state.order) {
        state.arcPrevious = allocateSnapshot(8 * uint64_t(sim.chargeCount));
        double largest;
        countFastMoved(sim, state, largest);
    }
}

CheckpointResult checkpoint(Simulation& sim, CheckpointState& state) {
    const bool throttled = state.order != nullptr;
    const int64_t started = monotonicTicks();
    const uint32_t pngcount = sim.pngcount;  // as the file would have had it here
    bool written = false;
    if (!throttled || state.restartWritten == 0 ||
        double(started - state.restartWritten) >= FAST_RESTART_INTERVAL * double(uint64_t(ticksPerSecond()))) {
        writeRestartFile(sim);
        state.restartWritten = started;
        written = true;
    }
    const auto ending = [&](CheckpointResult result) {
        if (result != CheckpointResult::goOn && !written) {
            const uint32_t now = sim.pngcount;
            sim.pngcount = pngcount;
            writeRestartFile(sim);
            sim.pngcount = now;
        }
        return result;
    };
    if (sim.periodicpngs) writePngFile(sim, 0);

    // The rate covers compute time only: the files just written don't count.
    const uint64_t dt = sim.computeTime - state.computeTimePrevious;
    const uint64_t dF = sim.forceCalculations - state.forceCalculationsPrevious;
    state.computeTimePrevious = sim.computeTime;
    state.forceCalculationsPrevious = sim.forceCalculations;
    if (dt != 0) {
        const double frequency = double(uint64_t(ticksPerSecond()));
        sim.forceCalculationsPerSec = uint64_t(frequency * (double(dF) / double(dt)));
    }

    if (state.order) {
        // A window shorter than RELAX_SETTLED_CYCLES goes on to the next checkpoint.
        const uint64_t window = sim.chargeMovements - state.windowStart;
        if (window >= RELAX_SETTLED_CYCLES) {
            double largest;
            const int moved = countFastMoved(sim, state, largest);
            sim.pngFileDifferences = moved;
            if (moved == 0 && largestDrive(sim, *state.order) <= RELAX_SETTLED_DRIVE) {
                dumpCounters(sim);
                return ending(CheckpointResult::converged);
            }
            sim.fastestCharge = largest / double(window);
            state.movedKnown = 1;
        }
        const int64_t now = monotonicTicks();
        if (progressDue(now, true)) showRunProgress(runProgressOf(sim, state), now);
        return ending(answerKeyboard(sim));
    }

    copyPositions(sim, state.chargeCurrent);
    const double* previous = state.chargePrevious;
    const double* current = state.chargeCurrent;
    int moved = 0;
    double largest = 0.0;  // largest squared displacement
    for (int i = 0; i < sim.chargeCount; ++i) {
        const double dx = previous[2 * i] - current[2 * i];
        const double dy = previous[2 * i + 1] - current[2 * i + 1];
        const double d = dx * dx + dy * dy;
        if (d > MOVED_SQUARED) ++moved;
        if (d > largest) largest = d;
    }
    sim.pngFileDifferences = moved;

    // Settled: fastestCharge and acceleration keep the previous checkpoint's values.
    if (moved == 0 && sim.totalCharges == sim.surfaceCharges) {
        dumpCounters(sim);
        return CheckpointResult::converged;
    }

    watchClassicProgress(sim, state, moved);
    if (state.chargeSnapshotSize != 0)
        memcpy(state.chargePrevious, state.chargeCurrent, size_t(state.chargeSnapshotSize));
    sim.fastestCharge = std::sqrt(largest) / double(sim.pngfilter);
    sim.acceleration = adaptAcceleration(sim.acceleration, state.minimumChargeSpeed, sim.fastestCharge);
    state.movedKnown = 1;
    const int64_t now = monotonicTicks();
    if (progressDue(now, true)) showRunProgress(runProgressOf(sim, state), now);
    return answerKeyboard(sim);
}

RunProgress runProgressOf(const Simulation& sim, const CheckpointState& state) {
    RunProgress p{};
    p.computeTicks = sim.computeTime;
    p.cycles = sim.cycles;
    p.surfaceCharges = sim.surfaceCharges;
    p.totalCharges = sim.totalCharges;
    p.moved = state.movedKnown ? sim.pngFileDifferences : -1;
    p.acceleration = sim.acceleration;
    p.forceRate = sim.forceCalculationsPerSec;
    if (!state.movedKnown && sim.computeTime != 0)
        p.forceRate = uint64_t(double(uint64_t(ticksPerSecond())) * (double(sim.forceCalculations) / double(sim.computeTime)));
    return p;
}

void freeCheckpointState(CheckpointState& state) {
    free(state.chargePrevious);
    free(state.chargeCurrent);
    free(state.arcPrevious);
    state.chargePrevious = state.chargeCurrent = state.arcPrevious = nullptr;
}
