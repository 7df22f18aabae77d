// Checkpoints: the moved count, the stop test, the fastest charge, the
// acceleration rule, the rate and the keyboard.
#include "run/checkpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support.h"
#include "util/console.h"

struct AccelerationCase {
    double acceleration, fastest, expected;
};
const AccelerationCase kAccelerationCases[] = {
    {1.0, 0.0005, 1.1},        // g = (2 - 1) * 0.1
    {1.0, 0.0001, 1.9},
    {1.0, 0.001 / 30, 3.9},
    {1.0, 0.001 / 31, 4.0},    // g = 3.0 is not above the cap: g + 1
    {1.0, 0.001 / 40, 4.0},    // g above 3: the cap
    {1.0, 0.0, 4.0},           // no movement: g is infinite
    {3.9, 0.0005, 1.1},        // depends on the fastest charge only: it can go down
    {1.1, 0.001, 1.1},         // at the minimum speed: kept, not reset to 1
    {1.1, 0.002, 1.1},
    {4.0, 0.0001, 4.0},        // once at 4 it stays
    {4.0, 0.0, 4.0},
};

TEST(Acceleration, RuleTable) {
    for (const AccelerationCase& c : kAccelerationCases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - kAccelerationCases));
        EXPECT_DOUBLE_EQ(c.expected, adaptAcceleration(c.acceleration, 0.001, c.fastest));
    }
}

namespace {

// A run of `n` charges without an outline: the checkpoint only reads positions
// and the surface count, and writes NAME.rst into a temp folder.
struct CheckpointRun {
    TempDir dir;
    std::string name = dir.file("run");
    Simulation sim{};
    CheckpointState state{};

    explicit CheckpointRun(int n, bool onSurface) {
        setSimulationDefaults(sim);
        sim.name = name.c_str();
        sim.pngfilter = 1000;
        for (int i = 0; i < n; ++i) {
            ConductorCharge& c = addConductorCharge(sim);
            c.x = 10.0 + i;
            c.y = 20.0;
            c.surface = onSurface;
        }
        sim.totalCharges = n;
        sim.surfaceCharges = onSurface ? n : 0;
        state.firsttime = 1;
        firstCycleStep(sim, state);
        sim.cycles = sim.pngfilter;
    }
    ~CheckpointRun() {
        freeCheckpointState(state);
        freeSimulation(sim);
    }
    CheckpointResult move(int i, double dx, double dy) {
        sim.charges[i].x += dx;
        sim.charges[i].y += dy;
        return checkpoint(sim, state);
    }
};

}  // namespace

TEST(Checkpoint, FirstCycleStepSetsAccelerationAndSnapshot) {
    CheckpointRun run(3, false);
    EXPECT_EQ(0, run.state.firsttime);
    EXPECT_EQ(1.0, run.sim.acceleration);
    EXPECT_EQ(0.001, run.state.minimumChargeSpeed);
    EXPECT_EQ(48u, run.state.chargeSnapshotSize);
    EXPECT_EQ(12.0, run.state.chargePrevious[4]);
    EXPECT_EQ(20.0, run.state.chargePrevious[5]);
}

struct MoveCase {
    bool onSurface;
    double dx, dy;
    int moved;
    CheckpointResult result;
    double fastest, acceleration;  // after the checkpoint
};
// The run starts with fastestCharge 0.5 and acceleration 1 (first-cycle step).
const MoveCase kMoveCases[] = {
    // sqrt(2) exactly is not "more than sqrt(2)": settled, so the report and the
    // end; fastestCharge and acceleration keep their values.
    {true, 1.0, 1.0, 0, CheckpointResult::converged, 0.5, 1.0},
    {true, 1.5, 0.0, 1, CheckpointResult::goOn, 1.5 / 1000, 1.0},
    {true, 0.0, -1.5, 1, CheckpointResult::goOn, 1.5 / 1000, 1.0},
    // Settled but inside: the run goes on, nothing moved, so the cap.
    {false, 0.0, 0.0, 0, CheckpointResult::goOn, 0.0, 4.0},
    {false, 1.0, 1.0, 0, CheckpointResult::goOn, std::sqrt(2.0) / 1000, 1.0},
    // 0.5 px over 1000 cycles: 0.0005 px/cycle.
    {false, 0.5, 0.0, 0, CheckpointResult::goOn, 0.0005, 1.1},
};

TEST(Checkpoint, MovedCountStopTestAndFastestCharge) {
    for (const MoveCase& c : kMoveCases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - kMoveCases));
        CheckpointRun run(3, c.onSurface);
        run.sim.fastestCharge = 0.5;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, run.move(1, c.dx, c.dy));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.moved, run.sim.pngFileDifferences);
        EXPECT_DOUBLE_EQ(c.fastest, run.sim.fastestCharge);
        EXPECT_DOUBLE_EQ(c.acceleration, run.sim.acceleration);
        // The report comes with convergence only; the restart file with every checkpoint.
        EXPECT_EQ(c.result == CheckpointResult::converged, out.find("update cycles") != std::string::npos);
        EXPECT_NE(std::string::npos, readFile(run.name + ".rst").find("cycles=1000\n"));
    }
}

TEST(Checkpoint, ComparesWithThePreviousCheckpoint) {
    // 0.5 px then 2 px: 0.0005 px/cycle gives 1.1, 0.002 keeps it. A checkpoint
    // compared with the first cycle instead would see 2.5 px.
    CheckpointRun run(2, false);
    EXPECT_EQ(CheckpointResult::goOn, run.move(0, 0.5, 0.0));
    EXPECT_DOUBLE_EQ(1.1, run.sim.acceleration);
    run.sim.cycles += run.sim.pngfilter;
    EXPECT_EQ(CheckpointResult::goOn, run.move(0, 2.0, 0.0));
    EXPECT_EQ(1, run.sim.pngFileDifferences);
    EXPECT_DOUBLE_EQ(0.002, run.sim.fastestCharge);
    EXPECT_DOUBLE_EQ(1.1, run.sim.acceleration);
    // Nothing moved since: compared with the second checkpoint, not the first.
    run.sim.cycles += run.sim.pngfilter;
    EXPECT_EQ(CheckpointResult::goOn, run.move(0, 0.0, 0.0));
    EXPECT_EQ(0, run.sim.pngFileDifferences);
    EXPECT_EQ(0.0, run.sim.fastestCharge);
    EXPECT_EQ(4.0, run.sim.acceleration);
}

TEST(Checkpoint, ZeroChargesConvergeAtTheFirstCheckpoint) {
    CheckpointRun run(0, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckpointResult::converged, checkpoint(run.sim, run.state));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("0 total charges"));
    EXPECT_EQ(0, run.sim.pngFileDifferences);
}

TEST(Checkpoint, RateOverComputeTimeOnly) {
    CheckpointRun run(2, false);
    const uint64_t second = uint64_t(ticksPerSecond());
    // Two seconds of cycles and 5000 pair terms: 2500 per second.
    run.sim.computeTime += 2 * second;
    run.sim.forceCalculations += 5000;
    run.move(0, 0.1, 0.0);
    EXPECT_EQ(2500u, run.sim.forceCalculationsPerSec);
    // No compute time since: the rate keeps its value instead of dividing by 0.
    run.sim.forceCalculations += 5000;
    run.move(0, 0.1, 0.0);
    EXPECT_EQ(2500u, run.sim.forceCalculationsPerSec);
}

// Cycles whose force phase was skipped (a settled fast run's) count neither
// their ticks nor pair terms: a stretch of them keeps the rate, and a stretch
// mixing both is rated over the computing ones alone.
TEST(Checkpoint, RateLeavesOutCyclesThatComputedNoForces) {
    CheckpointRun run(2, false);
    const uint64_t second = uint64_t(ticksPerSecond());
    run.sim.computeTime += 2 * second;
    run.sim.forceCalculations += 5000;
    run.move(0, 0.1, 0.0);
    EXPECT_EQ(2500u, run.sim.forceCalculationsPerSec);
    run.sim.computeTime += 3 * second;
    run.state.skippedTicks += 3 * second;
    run.move(0, 0.1, 0.0);
    EXPECT_EQ(2500u, run.sim.forceCalculationsPerSec);
    run.sim.computeTime += 5 * second;
    run.state.skippedTicks += 4 * second;
    run.sim.forceCalculations += 1000;
    run.move(0, 0.1, 0.0);
    EXPECT_EQ(1000u, run.sim.forceCalculationsPerSec);
}

TEST(Checkpoint, CtrlCEndsTheRunWithoutTheReport) {
    // Without a terminal SIGINT is Ctrl+C; in a child, so the handler stays there.
    CheckpointRun run(2, false);
    EXPECT_EXIT(
        {
            takeCtrlCAsKey();
            raise(SIGINT);
            testing::internal::CaptureStdout();
            const CheckpointResult result = run.move(0, 5.0, 0.0);
            const size_t printed = testing::internal::GetCapturedStdout().size();
            fprintf(stderr, "result %d, printed %zu, key pending %d\n", int(result), printed, keyPending());
            exit(0);
        },
        ::testing::ExitedWithCode(0), "result 2, printed 0, key pending 0\n");
}
