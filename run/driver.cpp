// The run driver: start-up, the cycle loop and the end of a run.
#include "run/driver.h"

#include <cstdio>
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
#include "render/comparison.h"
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
#include "util/progress.h"
#include "util/text.h"

namespace {

// The bmp= path names a PNG drawing, or the bitmap is NAME.bmp. A run that would
// write over the PNG ends here, before its first file.
void findDrawing(Simulation& sim, const Options& opt) {
    sim.drawing = findPngDrawing(opt.bmp);
    if (sim.drawing)
        if (const char* message = refuseWritingOverDrawing(sim.drawing, sim.name)) logError("%s", message);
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
    const char* svg = sim.drawing ? convertPngToSvg(sim.drawing, sim.name) : convertBmpToSvg(sim.name);
    if (!svg) logError("bmp to svg conversion failed");
    if (const char* message = makeSvgConductor(sim, svg)) logError("%s", message);
}

void placeCharges(Simulation& sim, const Options& opt) {
    // Halved as integers: an odd size puts the start just left of / above the middle.
    const double sx = opt.chargeloc ? opt.sx : double(sim.xdim / 2);
    const double sy = opt.chargeloc ? opt.sy : double(sim.ydim / 2);
    placeInitialCharges(sim, sx, sy);
}

void traceAndPlace(Simulation& sim, const Options& opt) {
    traceBitmap(sim);
    placeCharges(sim, opt);
}

void startFromBitmap(Simulation& sim, const Options& opt) {
    findDrawing(sim, opt);
    makeOutputFolders(sim.name);
    traceAndPlace(sim, opt);
    if (sim.relax == RELAX_FAST)
        if (const char* message = placeChargesOnOutline(sim)) logError("%s", message);
    writePngFile(sim, 0);
}

// A classic file continued with relax=fast: every charge goes onto the outline
// first, and FIRE starts from rest. The file's relaxation holds otherwise.
void startFromRestart(Simulation& sim, const Options& opt) {
    if (const char* message = readRestartFile(sim, opt.restart)) logError("%s", message);
    if (opt.relax == RELAX_FAST && sim.relax != RELAX_FAST) {
        takeChargesToOutline(sim);
    } else if (opt.relax == RELAX_CLASSIC) {
        sim.relax = RELAX_CLASSIC;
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
    if (const char* message = solveDielectricContinuum(trace, std::vector<double>(counts.begin(), counts.end()), d,
                                                       poolParallel(sim)))
        logError("%s", message);
    solution = freeChargeOnRings(sim, conductors, d.fine, d.density);
    solution.potential = d.potential;
    solution.estimatedError = d.estimatedError;
    return monotonicTicks() - t0;
}

// The continuum for the charges as placed: no frames, no restart file, no cycles.
void solveOnly(Simulation& sim, const Options& opt) {
    findDrawing(sim, opt);
    ContinuumSolution solution;
    int64_t elapsed;
    if (!opt.dielectrics.empty()) {
        elapsed = solveAmongDielectrics(sim, opt, solution);
    } else {
        makeResultFolders(sim.name);
        traceAndPlace(sim, opt);
        const int64_t t0 = monotonicTicks();
        if (opt.threadCount > 1) startWorkers(sim, opt.threadCount);
        if (const char* message = solveContinuumForCharges(sim, solution, poolParallel(sim))) logError("%s", message);
        elapsed = monotonicTicks() - t0;
    }
    writeContinuumFiles(sim, solution);

    std::vector<double> charge(solution.potential.size(), 0.0);
    for (const ContinuumElement& e : solution.elements) charge[size_t(e.conductor)] += e.density * e.length;
    printf("continuum: %s elements, %zu conductor%s, solved in %s (estimated error %.2g%%)\n",
           groupNumber(solution.elements.size()), charge.size(), charge.size() == 1 ? "" : "s",
           elapsedTimeString(uint64_t(elapsed)), 100 * solution.estimatedError);
    for (size_t c = 0; c < charge.size(); ++c) printf("conductor %zu: %.0f charges\n", c, charge[c]);
}

// Runs cycles until convergence, Ctrl+C or the end of a fieldonly run. In an MPI
// job every rank runs them; rank 0 alone takes the checkpoints, and its result
// ends every rank at the same cycle.
void runCycles(Simulation& sim, CheckpointState& state, OutlineOrder* order) {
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
        if (progressDue(t1, false)) showRunProgress(runProgressOf(sim, state), t1);

        if (state.firsttime) {
            firstCycleStep(sim, state);
        } else if (sim.fieldonly) {
            return;
        } else if (sim.cycles % sim.pngfilter == 0) {
            const CheckpointResult result = rankZero ? checkpoint(sim, state) : CheckpointResult::goOn;
            if (shareCheckpointResult(sim, result) != CheckpointResult::goOn) return;
        }
        ++sim.cycles;
    }
}

void cycleLoop(Simulation& sim) {
    CheckpointState state{};
    state.firsttime = 1;
    OutlineOrder order;
    if (sim.relax == RELAX_FAST) {
        buildOutlineOrder(sim, order);
        state.order = &order;
    }
    runCycles(sim, state, sim.relax == RELAX_FAST ? &order : nullptr);
    freeCheckpointState(state);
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
        if (opt.solve) {
            solveOnly(sim, opt);
            waitForKeyIfOwned();
            freeSimulation(sim);
            endProcess(0);  // the other ranks of a job, still waiting for the start, end with it
        }
        if (opt.capacitance && !opt.dielectrics.empty()) {
            findDrawing(sim, opt);
            MediaImage media;
            MediaTrace trace;
            traceMediaDrawing(sim, opt, media, trace);
            runDielectricCapacitance(sim, media, trace, opt.threadCount, opt.ground);
            waitForKeyIfOwned();
            freeSimulation(sim);
            endProcess(0);
        }
        if (opt.capacitance) {
            findDrawing(sim, opt);
            traceBitmap(sim);
            runCapacitance(sim, opt.threadCount, opt.ground);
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
    }
    shareStartState(sim);
    if (!isRankZero()) threadCount = resolveThreadCount(sim.threads);

    if (isRankZero()) takeCtrlCAsKey();
    if (threadCount > 1) startWorkers(sim, threadCount);
    if (sim.relax != RELAX_FAST) chooseFastestForcePath(sim);
    const int64_t runStartTime = monotonicTicks();

    cycleLoop(sim);

    if (isRankZero()) {
        FieldLinePaths fieldLines;
        writePngFile(sim, 1, &fieldLines);
        writeResultFiles(sim, fieldLines);
        clearProgress();
        printf("processing time: %s\n", elapsedTimeString(sim.computeTime));
        waitForKeyIfOwned();
        printf("total run time:  %s\n", elapsedTimeString(uint64_t(monotonicTicks() - runStartTime)));
    }
    freeSimulation(sim);
    leaveRanks();
    return 0;
}
