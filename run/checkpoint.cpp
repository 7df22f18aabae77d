// Checkpoints: restart file, snapshot, rate, convergence, acceleration, keyboard.
#include "run/checkpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    state.windowStart = sim.cycles;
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

namespace {

// The state every checkpoint compares against, from the positions as they are.
void startComparing(Simulation& sim, CheckpointState& state) {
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
    state.skippedTicksPrevious = state.skippedTicks;
    state.fewestMoved = -1;
}

}  // namespace

void firstCycleStep(Simulation& sim, CheckpointState& state) {
    startComparing(sim, state);
    if (state.order) {
        state.arcPrevious = allocateSnapshot(8 * uint64_t(sim.chargeCount));
        double largest;
        countFastMoved(sim, state, largest);
    }
}

void resumeFastRun(Simulation& sim, CheckpointState& state) {
    startComparing(sim, state);
    state.arcPrevious = allocateSnapshot(8 * uint64_t(sim.chargeCount));
    const std::vector<double>& arcs = restartWindowArcs();
    if (arcs.size() == size_t(sim.chargeCount)) {
        std::copy(arcs.begin(), arcs.end(), state.arcPrevious);
        state.windowStart = sim.fastWindowStart;
    } else {
        // A file without its window (an earlier version's): a new one begins here.
        double largest;
        countFastMoved(sim, state, largest);
    }
    // On the other ranks of a job, which have no arcs, the window rank 0 has.
    state.windowStart = sim.fastWindowStart;
}

bool fastRestTestDue(const Simulation& sim, const CheckpointState& state) {
    return state.order && sim.pngfilter > RELAX_SETTLED_CYCLES && sim.cycles - state.windowStart >= RELAX_SETTLED_CYCLES;
}

void followFastWindow(const Simulation& sim, CheckpointState& state) {
    if (state.order && sim.cycles - state.windowStart >= RELAX_SETTLED_CYCLES) state.windowStart = sim.cycles;
}

CheckpointResult checkpoint(Simulation& sim, CheckpointState& state, bool periodic) {
    // A fast run writes its file once the window is counted, with the window:
    // the file is then all a restart needs to go on as this run goes on.
    if (!state.order) writeRestartFile(sim);
    if (periodic && sim.periodicpngs) writePngFile(sim, 0);

    // The rate covers the cycles that computed forces, the files just written
    // not counted: in a classic run every cycle. A stretch that computed none
    // keeps the figure of the last that did (or, before any, of the run so far).
    const uint64_t dt = (sim.computeTime - state.computeTimePrevious) - (state.skippedTicks - state.skippedTicksPrevious);
    const uint64_t dF = sim.forceCalculations - state.forceCalculationsPrevious;
    state.computeTimePrevious = sim.computeTime;
    state.forceCalculationsPrevious = sim.forceCalculations;
    state.skippedTicksPrevious = state.skippedTicks;
    const double frequency = double(uint64_t(ticksPerSecond()));
    const uint64_t computing = sim.computeTime - state.skippedTicks;
    if (dt != 0 && dF != 0)
        sim.forceCalculationsPerSec = uint64_t(frequency * (double(dF) / double(dt)));
    else if (sim.forceCalculationsPerSec == 0 && computing != 0)
        sim.forceCalculationsPerSec = uint64_t(frequency * (double(sim.forceCalculations) / double(computing)));

    if (state.order) {
        // A window shorter than RELAX_SETTLED_CYCLES goes on to the next checkpoint.
        const uint64_t window = sim.cycles - state.windowStart;
        bool converged = false;
        if (window >= RELAX_SETTLED_CYCLES) {
            double largest;
            const int moved = countFastMoved(sim, state, largest);
            sim.pngFileDifferences = moved;
            converged = moved == 0 && largestDrive(sim, *state.order) <= RELAX_SETTLED_DRIVE;
            if (!converged) {
                sim.fastestCharge = largest / double(window);
                state.movedKnown = 1;
            }
        }
        // From RELAX_FAST_SUM_CHARGES charges on, at most every
        // FAST_RESTART_INTERVAL seconds of checkpoints, and always at the first
        // one and at the one that ends the run.
        const FastWindow kept = {state.windowStart, state.arcPrevious};
        const int64_t now = monotonicTicks();
        const bool due = converged || (periodic && (state.restartWritten == 0 || sim.chargeCount < RELAX_FAST_SUM_CHARGES ||
                                                    double(now - state.restartWritten) >= FAST_RESTART_INTERVAL * frequency));
        if (due) {
            writeRestartFile(sim, &kept);
            state.restartWritten = now;
        }
        if (converged) {
            dumpCounters(sim);
            return CheckpointResult::converged;
        }
        if (progressDue(now, true)) showRunProgress(runProgressOf(sim, state), now);
        // The keyboard and Ctrl+C wait for the checkpoints proper.
        if (!periodic) return CheckpointResult::goOn;
        const CheckpointResult result = answerKeyboard(sim);
        if (result != CheckpointResult::goOn && !due) writeRestartFile(sim, &kept);
        return result;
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
    const uint64_t computing = sim.computeTime - state.skippedTicks;
    if (!state.movedKnown && computing != 0)
        p.forceRate = uint64_t(double(uint64_t(ticksPerSecond())) * (double(sim.forceCalculations) / double(computing)));
    return p;
}

void freeCheckpointState(CheckpointState& state) {
    free(state.chargePrevious);
    free(state.chargeCurrent);
    free(state.arcPrevious);
    state.chargePrevious = state.chargeCurrent = state.arcPrevious = nullptr;
}
