// The capacitance run: the Maxwell matrix per unit length of a traced drawing.
#include "run/capacitance.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "dynamics/pool.h"
#include "field/capacitance.h"
#include "render/comparison.h"
#include "run/folders.h"
#include "util/console.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/text.h"

namespace {

constexpr double PICOFARADS = 1e12;  // per farad

// Where a conductor lies: the bounding box of its outermost ring (its holes lie inside).
void printConductor(const Simulation& sim, const OutlineConductors& c, int32_t conductor) {
    size_t outer = c.ringStart.size();
    for (size_t r = 0; r < c.ringStart.size(); ++r)
        if (c.ringConductor[r] == conductor && (outer == c.ringStart.size() || c.ringDepth[r] < c.ringDepth[outer]))
            outer = r;
    assert(outer < c.ringStart.size());
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int32_t i = c.ringStart[outer]; i < c.ringStart[outer] + c.ringVertices[outer]; ++i) {
        x0 = std::fmin(x0, sim.segments[i].x), x1 = std::fmax(x1, sim.segments[i].x);
        y0 = std::fmin(y0, sim.segments[i].y), y1 = std::fmax(y1, sim.segments[i].y);
    }
    printf("conductor %d: outline %zu, x %.1f to %.1f, y %.1f to %.1f px\n", int(conductor), outer, x0, x1, y0, y1);
}

// The solution of conductor 0 at potential 1: its CSV, and the plot with one
// curve per outline named by its conductor. Negative density is the rule here
// (the other conductors hold the opposite charge), so it is not shaded.
void writeConductorZeroFiles(const Simulation& sim, const OutlineConductors& c, const ContinuumSolution& solution) {
    char csv[PATH_BUFFER_SIZE], svg[PATH_BUFFER_SIZE], png[PATH_BUFFER_SIZE];
    formatPath(csv, "output/%s-continuum.csv", resultName(sim.name));
    formatPath(svg, "output/%s-density.svg", resultName(sim.name));
    formatPath(png, "output/%s-density.png", resultName(sim.name));
    std::vector<DensityCurve> curves = continuumCurves(solution);
    for (DensityCurve& curve : curves) {
        const int32_t k = c.ringConductor[size_t(curve.ring)];
        curve.label = formatMessage("outline %d, conductor %d (V = %d)", int(curve.ring), int(k), k == 0 ? 1 : 0);
        curve.shadeNegative = false;
    }
    const std::string title = formatMessage("%s: conductor 0 at potential 1, the others at 0", sim.name);
    const char* failure = writeContinuumCsv(solution, csv);
    if (!failure) failure = writeDensityPlot(sim, measureDistribution(sim), curves, svg, png, title.c_str());
    if (failure) logError("%s", failure);
}

}  // namespace

const char* writeCapacitanceCsv(const std::vector<double>& matrix, int32_t K, const char* path) {
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) return formatMessage("File %s could not be opened for writing", path);
    fputs("conductor", file);
    for (int32_t j = 0; j < K; ++j) fprintf(file, ",%d", int(j));
    fputc('\n', file);
    for (int32_t i = 0; i < K; ++i) {
        fprintf(file, "%d", int(i));
        for (int32_t j = 0; j < K; ++j) {
            char number[32];  // a double in shortest form takes at most 24
            const double value = matrix[size_t(i) * size_t(K) + size_t(j)];
            char* const end = std::to_chars(number, number + sizeof number, value).ptr;
            fputc(',', file);
            fwrite(number, 1, size_t(end - number), file);
        }
        fputc('\n', file);
    }
    return commitPartFile(file, partPath, path, nullptr);
}

void runCapacitance(Simulation& sim, int threadCount) {
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    const int64_t t0 = monotonicTicks();
    CapacitanceSolution solution;
    // The force phase's pool: a solve shares out hundreds of short passes, and
    // threads started for each would cost more than some of them take.
    if (threadCount > 1) startWorkers(sim, threadCount);
    const Parallel parallel = poolParallel(sim);
    const char* unsolved = solveCapacitance(sim, conductors, solution, parallel);
    // A solve cut short by SIGINT fails: the stop comes first.
    if (stopRequested()) endInterrupted("interrupted: the run ends before its files are written");
    if (unsolved) logError("%s", unsolved);
    const int64_t elapsed = monotonicTicks() - t0;

    const int32_t K = solution.conductorCount;
    std::vector<double> pf(solution.matrix);
    for (double& v : pf) v *= PICOFARADS;
    makeResultFolders(sim.name);
    char path[PATH_BUFFER_SIZE];
    formatPath(path, "output/%s-capacitance.csv", resultName(sim.name));
    if (const char* failure = writeCapacitanceCsv(pf, K, path)) logError("%s", failure);
    writeConductorZeroFiles(sim, conductors, solution.conductorZero);

    printf("capacitance: %s elements, %d conductors, solved in %s\n",
           groupNumber(solution.conductorZero.elements.size()), int(K), elapsedTimeString(uint64_t(elapsed)));
    for (int32_t k = 0; k < K; ++k) printConductor(sim, conductors, k);
    printf("Maxwell capacitance matrix per unit length in vacuum, pF/m (total charge zero):\n");
    for (int32_t i = 0; i < K; ++i) {
        printf("conductor %d:", int(i));
        for (int32_t j = 0; j < K; ++j) printf(" %11.6g", pf[size_t(i) * size_t(K) + size_t(j)]);
        printf("\n");
    }
    const double estimate = 100 * solution.estimatedError;
    if (K == 2) {
        // All four entries give C up to rounding; their mean does not depend on
        // which conductor the tracer numbered first.
        const double c = (solution.matrix[0] - solution.matrix[1] - solution.matrix[2] + solution.matrix[3]) / 4;
        printf("between conductors 0 and 1: C = %.6g pF/m (estimated error %.2g%%), Z0 = %.2f ohm\n", c * PICOFARADS,
               estimate, 1 / (SPEED_OF_LIGHT * c));
    } else {
        printf("estimated error %.2g%% (of the largest diagonal entry)\n", estimate);
    }
}
