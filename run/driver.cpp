// The run driver: start-up, the cycle loop and the end of a run.
#include "run/driver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dynamics/exchange.h"
#include "dynamics/motion.h"
#include "dynamics/pool.h"
#include "dynamics/relax.h"
#include "model/simulation.h"
#include "outline/media.h"
#include "outline/svg.h"
#include "outline/trace.h"
#include "render/animation.h"
#include "render/comparison.h"
#include "render/plot.h"
#include "render/png.h"
#include "field/conductors.h"
#include "field/dielectric.h"
#include "run/capacitance.h"
#include "run/checkpoint.h"
#include "run/folders.h"
#include "run/options.h"
#include "run/placement.h"
#include "run/ranks.h"
#include "run/restart.h"
#include "platform/platform.h"
#include "util/console.h"
#include "util/files.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/text.h"

namespace {

// The file bmp= names is the one traced, PNG or BMP by its bytes; a run that
// would write over it, or could not write its files, ends here, before the
// tracer runs and before anything is made.
void findDrawing(Simulation& sim, const Options& opt, RunFiles files) {
    static char drawing[PATH_BUFFER_SIZE];
    copyPath(drawing, drawingFileOf(opt.bmp));
    checkDrawing(drawing);
    // The restart file names the drawing by its base name when that finds it
    // again (NAME.bmp), else by its whole path.
    char plain[PATH_BUFFER_SIZE];
    formatPath(plain, "%s.bmp", sim.name);
    sim.drawing = strcmp(drawing, plain) == 0 && drawingKindOf(drawing) == DrawingKind::bmp ? nullptr : drawing;
    if (const char* message = refuseWritingOverDrawing(drawing, sim.name)) logError("%s", message);
    checkRunFolders(sim.name, files);
}

// The drawing's file: the PNG found, or the BMP the tracer reads.
std::string drawingFile(const Simulation& sim) {
    if (sim.drawing) return sim.drawing;
    return extensionDot(sim.name) ? std::string(sim.name) : std::string(sim.name) + ".bmp";
}

// Coloured pixels in a drawing read without dielectric= count by their
// lightness, as they always have; say so once. Drawings past the size that is
// cheap to hold in colour are not looked at.
constexpr int64_t WARNING_MAX_PIXELS = 16 << 20;
void warnOfColours(const Simulation& sim) {
    ColourImage image;
    const std::string file = drawingFile(sim);
    if (!pathExists(file.c_str())) return;  // the tracer names the missing file
    if (readColourImage(file.c_str(), image, WARNING_MAX_PIXELS)) return;
    const std::string warning = colouredPixelWarning(image);
    if (!warning.empty()) fprintf(stderr, "%s\n", warning.c_str());
}

// A drawing with dielectrics: its pixels sorted by colour and traced, the
// conductors' outline written as NAME.svg and read like the tracer's.
void traceMediaDrawing(Simulation& sim, const Options& opt, MediaImage& media, MediaTrace& trace) {
    const std::string file = drawingFile(sim);
    if (!pathExists(file.c_str())) logError("bmp file \"%s\" not found", file.c_str());
    // The colours, the media and the pixel trace's graph: some 14 bytes a pixel.
    const int64_t pixels = imagePixelCount(file.c_str());
    const double have = double(platformMemoryBytes());
    if (pixels > 0 && have > 0 && 14.0 * double(pixels) > have)
        logError("dielectric=: the drawing's %s pixels need some %.1f GB, more than the %.1f GB this process may use",
                 groupNumber(uint64_t(pixels)), 14e-9 * double(pixels), have / 1e9);
    ColourImage image;
    if (const char* message = readColourImage(file.c_str(), image)) logError("%s", message);
    if (const char* message = classifyMedia(image, opt.dielectrics, media)) logError("%s", message);
    image = ColourImage{};
    traceMedia(media, trace);
    if (trace.conductorCount == 0) logError("%s: the drawing has no conductor", opt.solve ? "continuum" : "capacitance");
    const std::string svg = conductorSvg(trace);
    char svgPath[PATH_BUFFER_SIZE];
    formatPath(svgPath, "%s.svg", sim.name);
    char partPath[PATH_BUFFER_SIZE];
    FILE* f = openPartFile(svgPath, partPath);
    if (!f) logError("File %s could not be opened for writing", svgPath);
    fwrite(svg.data(), 1, svg.size(), f);
    if (const char* failure = commitPartFile(f, partPath, svgPath, nullptr)) logError("%s", failure);
    if (const char* message = readSvgOutline(sim, svg.c_str())) logError("%s", message);
}

void traceBitmap(Simulation& sim) {
    warnOfColours(sim);
    char svgName[PATH_BUFFER_SIZE];
    formatPath(svgName, "%s.svg", sim.name);
    const char* svg = traceDrawing(sim.drawing ? sim.drawing : drawingFileOf(sim.name), svgName);
    if (!svg) logError("bmp to svg conversion failed");
    if (const char* message = makeSvgConductor(sim, svg)) logError("%s", message);
}

// A SIGINT before the first cycle ends the run at the next of these looks,
// with nothing made left behind.
void endIfStopped() {
    if (stopRequested()) endInterrupted("interrupted: the run ends before its first cycle");
}

void placeCharges(Simulation& sim, const Options& opt) {
    // Halved as integers: an odd size puts the start just left of / above the middle.
    const double sx = opt.chargeloc ? opt.sx : double(sim.xdim / 2);
    const double sy = opt.chargeloc ? opt.sy : double(sim.ydim / 2);
    placeInitialCharges(sim, sx, sy);
    endIfStopped();
}

void traceAndPlace(Simulation& sim, const Options& opt) {
    traceBitmap(sim);
    endIfStopped();
    placeCharges(sim, opt);
}

void startFromBitmap(Simulation& sim, const Options& opt) {
    findDrawing(sim, opt, RunFiles::frames);
    traceAndPlace(sim, opt);
    if (sim.relax == RELAX_FAST) {
        const char* message = placeChargesOnOutline(sim);
        endIfStopped();  // its coarse solve, cut short by SIGINT, fails
        if (message) logError("%s", message);
    }
    makeOutputFolders(sim.name);
    writePngFile(sim, 0);
}

// A classic file continued with relax=fast: every charge goes onto the outline
// first, and FIRE starts from rest. The file's relaxation holds otherwise.
void startFromRestart(Simulation& sim, const Options& opt) {
    if (const char* message = readRestartFile(sim, opt.restart)) logError("%s", message);
    if (opt.relax == RELAX_FAST && sim.relax != RELAX_FAST) {
        takeChargesToOutline(sim);
    } else if (opt.relax == RELAX_CLASSIC) {
        // The classic dynamics know positive charges only.
        if (sim.signs)
            logError("restart file \"%s\" holds charges of both signs: it goes on with relax=fast only", opt.restart);
        sim.relax = RELAX_CLASSIC;
    } else if (sim.relax == RELAX_FAST && !sim.fieldonly) {
        // A fast file holds the state after the checkpoint of its cycle: the run
        // goes on with the next cycle, as the run that wrote it would have.
        sim.fastResumed = 1;
        ++sim.cycles;
        // A file without its window starts a new one here; every rank of a job
        // schedules its tests for rest from this, and only rank 0 has the arcs.
        if (restartWindowArcs().size() != size_t(sim.chargeCount)) sim.fastWindowStart = sim.cycles;
    }
}

// The continuum among dielectrics for the charges as placed on the conductors
// traced from the pixels; the folders only once the drawing is known good.
// Returns the ticks the solve took.
int64_t solveAmongDielectrics(Simulation& sim, const Options& opt, ContinuumSolution& solution) {
    MediaImage media;
    MediaTrace trace;
    traceMediaDrawing(sim, opt, media, trace);
    makeResultFolders(sim.name);
    placeCharges(sim, opt);
    const int64_t t0 = monotonicTicks();
    if (opt.threadCount > 1) startWorkers(sim, opt.threadCount);
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    std::vector<int32_t> counts;
    countConductorCharges(sim, conductors, counts);
    DielectricContinuum d;
    const char* unsolved =
        solveDielectricContinuum(trace, std::vector<double>(counts.begin(), counts.end()), d, poolParallel(sim));
    endIfStopped();  // before the message: a solve cut short by SIGINT fails
    if (unsolved) logError("%s", unsolved);
    solution = freeChargeOnRings(sim, conductors, d.fine, d.density);
    solution.potential = d.potential;
    solution.estimatedError = d.estimatedError;
    solution.solvedElements = int64_t(d.fine.size());  // the interfaces' elements too
    return monotonicTicks() - t0;
}

// The continuum for the charges as placed: no frames, no restart file, no cycles.
void solveOnly(Simulation& sim, const Options& opt) {
    findDrawing(sim, opt, RunFiles::solve);
    ContinuumSolution solution;
    int64_t elapsed;
    if (!opt.dielectrics.empty()) {
        elapsed = solveAmongDielectrics(sim, opt, solution);
        endIfStopped();
    } else {
        traceAndPlace(sim, opt);
        const int64_t t0 = monotonicTicks();
        if (opt.threadCount > 1) startWorkers(sim, opt.threadCount);
        const char* unsolved = solveContinuumForCharges(sim, solution, poolParallel(sim));
        endIfStopped();  // before the message: a solve cut short by SIGINT fails
        if (unsolved) logError("%s", unsolved);
        elapsed = monotonicTicks() - t0;
        makeResultFolders(sim.name);
    }
    writeContinuumFiles(sim, solution);
    keepStartFiles();

    std::vector<double> charge(solution.potential.size(), 0.0);
    for (const ContinuumElement& e : solution.elements) charge[size_t(e.conductor)] += e.density * e.length;
    printf("continuum: %s elements, %zu conductor%s, solved in %s (estimated error %.2g%%)\n",
           groupNumber(size_t(solution.solvedElements)), charge.size(), charge.size() == 1 ? "" : "s",
           elapsedTimeString(uint64_t(elapsed)), 100 * solution.estimatedError);
    // + 0.0: a conductor without charges sums to a rounding error either side of
    // zero, which would print as "-0".
    for (size_t c = 0; c < charge.size(); ++c) printf("conductor %zu: %.0f charges\n", c, std::round(charge[c]) + 0.0);
}

// Runs cycles until convergence, Ctrl+C or the end of a fieldonly run. In an MPI
// job every rank runs them; rank 0 alone takes the checkpoints, and its result
// ends every rank at the same cycle.
// On rank 0 of a run with animate, `animation` records its frames.
void runCycles(Simulation& sim, CheckpointState& state, OutlineOrder* order, Animation* animation) {
    const bool rankZero = isRankZero();
    for (;;) {
        const int64_t t0 = monotonicTicks();
        // A fast run computes every force on every rank: its motion needs the
        // stiffness too, and its cycles are few.
        // A classic run's motion takes each charge as soon as its force is final.
        bool computed = true;
        if (order) {
            computed = relaxForcePhase(sim, *order);
            moveChargesAlongOutline(sim, *order);
        } else {
            forcePhaseAcrossRanks(sim, moveChargeRange);
        }
        // n(n - 1): the pairs of all ranks together, so the rate is the job's.
        if (computed)
            sim.forceCalculations += uint64_t(sim.chargeCount) * uint64_t(sim.chargeCount > 0 ? sim.chargeCount - 1 : 0);
        sim.chargeMovements += 1;
        const int64_t t1 = monotonicTicks();
        sim.computeTime += uint64_t(t1 - t0);
        if (!computed) state.skippedTicks += uint64_t(t1 - t0);
        if (progressDue(t1, false)) showRunProgress(runProgressOf(sim, state), t1);
        if (animation && order) recordCycle(*animation, sim);

        if (state.firsttime) {
            firstCycleStep(sim, state);
        } else if (sim.fieldonly) {
            return;
        } else if (const bool periodic = sim.cycles % sim.pngfilter == 0; periodic || fastRestTestDue(sim, state)) {
            const CheckpointResult result = rankZero ? checkpoint(sim, state, periodic) : CheckpointResult::goOn;
            if (!rankZero) followFastWindow(sim, state);
            if (shareCheckpointResult(sim, result) != CheckpointResult::goOn) return;
            if (animation && !order) recordCheckpoint(*animation, sim);
        }
        ++sim.cycles;
    }
}

void cycleLoop(Simulation& sim, Animation* animation) {
    CheckpointState state{};
    state.firsttime = 1;
    OutlineOrder order;
    if (sim.relax == RELAX_FAST) {
        buildOutlineOrder(sim, order);
        state.order = &order;
        if (sim.fastResumed) resumeFastRun(sim, state);
        // Every cycle of the fast sums builds and frees some 100 MB at 100,000
        // charges; kept for the next cycle rather than returned, a cycle takes a
        // quarter less (fresh pages fault on both threads at once).
        if (sim.chargeCount >= RELAX_FAST_SUM_CHARGES) platformKeepFreedMemory(true);
    }
    runCycles(sim, state, sim.relax == RELAX_FAST ? &order : nullptr, animation);
    freeCheckpointState(state);
}

void writeAnimationFile(const Simulation& sim, Animation& animation, const FrameImage& last) {
    char path[PATH_BUFFER_SIZE];
    formatPath(path, "output/%s.gif", resultName(sim.name));
    const size_t frames = writeAnimation(sim, animation, last, path);
    animation = Animation{};
    clearProgress();
    printf("animation: %zu frames in %s, %d frames a second, the last one %d s\n", frames, path,
           100 / ANIMATION_FRAME_DELAY, ANIMATION_END_PAUSE / 100);
}

// A SIGINT while the final frame or the result files are made: the files
// complete by then stay (each is whole), the rest are left out.
void endIfStoppedAtTheEnd() {
    if (stopRequested()) endInterrupted("interrupted: the result files not yet written are left out");
}

// A process that owns a fresh terminal keeps its window open until a key.
void waitForKeyIfOwned() {
    if (!cursorWasHomed) return;
    printf("\n (press a key)");
    fflush(stdout);
    readKey();
}

}  // namespace

int runQuorvant(int argc, char** argv) {
    platformKeepFreedMemory();
    // SIGINT and SIGTERM end the run cleanly from here on, whenever they come.
    catchStops();
    // Line by line even into a pipe or file, so a log shows how far a run got.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // From the start: a launcher forwards SIGUSR1 to every rank as soon as it
    // comes, and one that comes early still ends the run at its first checkpoint.
    takeStopSignalAsKey();
    joinRanks(&argc, &argv);
    static Simulation sim{};
    setSimulationDefaults(sim);

    int threadCount = 0;
    if (isRankZero()) {
        holdRanksForStartUp();
        cursorWasHomed = ownsFreshConsole();
        if (argc <= 1) exitWithUsage(sim, 1);
        Options opt;
        if (const char* message = parseOptions(sim, argc, argv, opt)) logError("%s", message);
        if (opt.help) exitWithUsage(sim, 0);
        if (opt.version) exitWithVersion();
        startProgress();
        // These draw text only at the end; the fonts are made ready meanwhile.
        if (opt.solve || opt.capacitance) settleFontsAhead();
        if (opt.solve) {
            solveOnly(sim, opt);
            waitForKeyIfOwned();
            freeSimulation(sim);
            endProcess(0);  // the other ranks of a job, still waiting for the start, end with it
        }
        if (opt.capacitance && !opt.dielectrics.empty()) {
            findDrawing(sim, opt, RunFiles::mediaCapacitance);
            MediaImage media;
            MediaTrace trace;
            traceMediaDrawing(sim, opt, media, trace);
            runDielectricCapacitance(sim, media, trace, opt.threadCount, opt.ground);
            waitForKeyIfOwned();
            freeSimulation(sim);
            endProcess(0);
        }
        if (opt.capacitance) {
            findDrawing(sim, opt, RunFiles::capacitance);
            traceBitmap(sim);
            endIfStopped();
            runCapacitance(sim, opt.threadCount, opt.ground);
            keepStartFiles();
            waitForKeyIfOwned();
            freeSimulation(sim);
            endProcess(0);
        }
        if (opt.restart) {
            startFromRestart(sim, opt);
        } else {
            startFromBitmap(sim, opt);
        }
        sim.totalVertices = sim.segmentCount - sim.ringCount;  // every ring has one closing record
        threadCount = opt.threadCount;
        endIfStopped();
        keepStartFiles();
    }
    shareStartState(sim);
    if (!isRankZero()) threadCount = resolveThreadCount(sim.threads);

    if (isRankZero()) {
        takeCtrlCAsKey();
        stopAsKeyOnly(true);
    }
    if (threadCount > 1) startWorkers(sim, threadCount);
    if (sim.relax != RELAX_FAST) chooseFastestForcePath(sim);
    const int64_t runStartTime = monotonicTicks();

    static Animation animation;
    const bool animate = isRankZero() && sim.animate;
    if (animate) startAnimation(animation, sim);
    cycleLoop(sim, animate ? &animation : nullptr);

    if (isRankZero()) {
        // A SIGINT that ended the cycle loop at a checkpoint has been answered;
        // one still pending, or one from now on, cuts the final frame and the
        // result files short.
        stopAsKeyOnly(false);
        giveTerminalBack();  // and Ctrl+C on a terminal is a SIGINT again
        FieldLinePaths fieldLines;
        FrameImage last;
        writePngFile(sim, 1, &fieldLines, animate ? &last : nullptr);
        endIfStoppedAtTheEnd();
        if (animate) writeAnimationFile(sim, animation, last);
        endIfStoppedAtTheEnd();
        writeResultFiles(sim, fieldLines);
        endIfStoppedAtTheEnd();
        clearProgress();
        printf("processing time: %s\n", elapsedTimeString(sim.computeTime));
        waitForKeyIfOwned();
        printf("total run time:  %s\n", elapsedTimeString(uint64_t(monotonicTicks() - runStartTime)));
    }
    freeSimulation(sim);
    leaveRanks();
    return 0;
}
