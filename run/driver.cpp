// The run driver: start-up, the cycle loop and the end of a run.
#include "run/driver.h"

#include <cstdio>

#include "dynamics/motion.h"
#include "dynamics/pool.h"
#include "model/simulation.h"
#include "outline/svg.h"
#include "outline/trace.h"
#include "render/plot.h"
#include "render/png.h"
#include "run/checkpoint.h"
#include "run/folders.h"
#include "run/options.h"
#include "run/placement.h"
#include "run/restart.h"
#include "util/console.h"
#include "util/fatal.h"
#include "util/progress.h"

namespace {

void startFromBitmap(Simulation& sim, const Options& opt) {
    makeOutputFolders(sim.name);
    const char* svg = convertBmpToSvg(sim.name);
    if (!svg) logError("bmp to svg conversion failed");
    if (const char* message = makeSvgConductor(sim, svg)) logError("%s", message);
    // Halved as integers: an odd size puts the start just left of / above the middle.
    const double sx = opt.chargeloc ? opt.sx : double(sim.xdim / 2);
    const double sy = opt.chargeloc ? opt.sy : double(sim.ydim / 2);
    placeInitialCharges(sim, sx, sy);
    writePngFile(sim, 0);
}

// Interior charges step and may be caught; surface charges take their turn.
// Index order: a lower-indexed charge claims a free vertex first.
void motionPhase(Simulation& sim) {
    for (int i = 0; i < sim.chargeCount; ++i) {
        ConductorCharge& charge = sim.charges[i];
        if (charge.surface == 1)
            moveSurfaceCharge(sim, charge);
        else
            moveInteriorCharge(sim, charge);
    }
}

// Runs cycles until convergence, Ctrl+C or the end of a fieldonly run.
void runCycles(Simulation& sim, CheckpointState& state) {
    for (;;) {
        const int64_t t0 = monotonicTicks();
        forcePhase(sim);
        sim.forceCalculations += uint64_t(sim.chargeCount) * uint64_t(sim.chargeCount > 0 ? sim.chargeCount - 1 : 0);
        motionPhase(sim);
        sim.chargeMovements += 1;
        const int64_t t1 = monotonicTicks();
        sim.computeTime += uint64_t(t1 - t0);
        if (progressDue(t1, false)) showRunProgress(runProgressOf(sim, state), t1);

        if (state.firsttime) {
            firstCycleStep(sim, state);
        } else if (sim.fieldonly) {
            return;
        } else if (sim.cycles % sim.pngfilter == 0) {
            if (checkpoint(sim, state) != CheckpointResult::goOn) return;
        }
        ++sim.cycles;
    }
}

void cycleLoop(Simulation& sim) {
    CheckpointState state{};
    state.firsttime = 1;
    runCycles(sim, state);
    freeCheckpointState(state);
}

}  // namespace

int runQuorvant(int argc, char** argv) {
    // Line by line even into a pipe or file, so a log shows how far a run got.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    static Simulation sim{};
    setSimulationDefaults(sim);
    cursorWasHomed = ownsFreshConsole();

    Options opt;
    parseOptions(sim, argc, argv, opt);
    startProgress();

    if (opt.restart)
        readRestartFile(sim, opt.restart);
    else
        startFromBitmap(sim, opt);
    sim.totalVertices = sim.segmentCount - sim.ringCount;  // every ring has one closing record

    takeCtrlCAsKey();
    if (opt.threadCount > 1) startWorkers(sim, opt.threadCount);
    const int64_t runStartTime = monotonicTicks();

    cycleLoop(sim);

    writePngFile(sim, 1);
    writeDistributionFiles(sim);
    clearProgress();
    printf("processing time: %s\n", elapsedTimeString(sim.computeTime));
    if (cursorWasHomed) {
        printf("\n (press a key)");
        fflush(stdout);
        readKey();
    }
    printf("total run time:  %s\n", elapsedTimeString(uint64_t(monotonicTicks() - runStartTime)));
    freeSimulation(sim);
    return 0;
}
