// The capacitance run: the Maxwell matrix per unit length of a traced drawing.
#include "run/capacitance.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <algorithm>
#include <string>

#include "dynamics/pool.h"
#include "field/capacitance.h"
#include "field/dielectric.h"
#include "field/lines.h"
#include "render/comparison.h"
#include "render/mediafield.h"
#include "render/plot.h"
#include "run/folders.h"
#include "util/console.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/text.h"

namespace {

constexpr double PICOFARADS = 1e12;  // per farad
constexpr double NANOHENRIES = 1e9;  // per henry

// The outermost ring of a conductor (its holes lie inside).
size_t outerRing(const OutlineConductors& c, int32_t conductor) {
    size_t outer = c.ringStart.size();
    for (size_t r = 0; r < c.ringStart.size(); ++r)
        if (c.ringConductor[r] == conductor && (outer == c.ringStart.size() || c.ringDepth[r] < c.ringDepth[outer]))
            outer = r;
    assert(outer < c.ringStart.size());
    return outer;
}

// Where a conductor lies: the bounding box of its outermost ring.
void printConductor(const Simulation& sim, const OutlineConductors& c, int32_t conductor) {
    const size_t outer = outerRing(c, conductor);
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
// The matrix's CSV (at `matrixPath`) is written beside them.
void writeConductorZeroFiles(Simulation& sim, const OutlineConductors& c, const ContinuumSolution& solution,
                             const std::vector<double>& pf, const std::vector<double>& vacuumPf, int32_t K,
                             const char* matrixPath) {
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
    const char* failure = writeDensityPlotAlongside(sim, measureDistribution(sim), curves, svg, png, title.c_str(),
                                                    [&] {
                                                        const char* f = writeCapacitanceCsv(pf, vacuumPf, K, matrixPath);
                                                        return f ? f : writeContinuumCsv(solution, csv);
                                                    });
    if (failure) logError("%s", failure);
}

// The area its outer ring encloses, holes not subtracted.
double enclosedArea(const Simulation& sim, const OutlineConductors& c, int32_t conductor) {
    const size_t outer = outerRing(c, conductor);
    double twice = 0;
    const int32_t first = c.ringStart[outer], n = c.ringVertices[outer];
    for (int32_t k = 0; k < n; ++k) {
        const PolygonSegment& p = sim.segments[first + k];
        const PolygonSegment& q = sim.segments[p.next];
        twice += p.x * q.y - q.x * p.y;
    }
    return std::fabs(twice) / 2;
}

// The two-conductor figures, after today's line of C and Z0.
void printLine(const std::vector<double>& c, const std::vector<double>& c0) {
    const LineFigures f = lineFigures(pairCapacitance(c.data()), pairCapacitance(c0.data()));
    printf("between conductors 0 and 1: C = %.6g pF/m, C0 = %.6g pF/m, eeff = %.6g, Z0 = %.6g ohm, L = %.6g nH/m, "
           "v/c = %.6g\n",
           f.c * PICOFARADS, f.c0 * PICOFARADS, f.eeff, f.z0, f.inductance * NANOHENRIES, f.velocity);
}

// Every pair of signal conductors over the ground.
void printPairs(const std::vector<double>& c, const std::vector<double>& c0, int32_t K, int32_t ground) {
    for (int32_t a = 0; a < K; ++a)
        for (int32_t b = a + 1; b < K; ++b) {
            if (a == ground || b == ground) continue;
            PairModes m;
            if (!pairModes(c, c0, K, ground, a, b, m)) {
                printf("between conductors %d and %d over ground %d: no modes (the matrix is not positive definite)\n",
                       int(a), int(b), int(ground));
            } else if (m.symmetric) {
                printf("between conductors %d and %d over ground %d: Zeven = %.6g, Zodd = %.6g, Zdiff = %.6g, "
                       "Zcomm = %.6g, eeff even = %.6g, eeff odd = %.6g\n",
                       int(a), int(b), int(ground), m.zeven, m.zodd, m.zdiff, m.zcomm, m.eeff[0], m.eeff[1]);
            } else {
                for (int k = 0; k < 2; ++k)
                    printf("between conductors %d and %d over ground %d, not symmetric, mode %d: eeff = %.6g, "
                           "V%d/V%d = %.6g, Z%d = %.6g ohm, Z%d = %.6g ohm\n",
                           int(a), int(b), int(ground), k + 1, m.eeff[k], int(b), int(a), m.ratio[k], int(a),
                           m.impedance[k][0], int(b), m.impedance[k][1]);
            }
        }
}

}  // namespace

int32_t largestConductor(const Simulation& sim, const OutlineConductors& c) {
    int32_t best = 0;
    double bestArea = -1;
    for (int32_t k = 0; k < c.conductorCount; ++k) {
        const double area = enclosedArea(sim, c, k);
        if (area > bestArea) best = k, bestArea = area;
    }
    return best;
}

const char* writeCapacitanceCsv(const std::vector<double>& matrix, const std::vector<double>& vacuum, int32_t K,
                                const char* path) {
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) return formatMessage("File %s could not be opened for writing", path);
    fputs("conductor", file);
    for (int32_t j = 0; j < K; ++j) fprintf(file, ",%d", int(j));
    fputs(",matrix\n", file);
    for (int m = 0; m < 2; ++m)
        for (int32_t i = 0; i < K; ++i) {
            fprintf(file, "%d", int(i));
            for (int32_t j = 0; j < K; ++j) {
                char number[32];  // a double in shortest form takes at most 24
                const double value = (m == 0 ? matrix : vacuum)[size_t(i) * size_t(K) + size_t(j)];
                char* const end = std::to_chars(number, number + sizeof number, value).ptr;
                fputc(',', file);
                fwrite(number, 1, size_t(end - number), file);
            }
            fputs(m == 0 ? ",C\n" : ",C0\n", file);
        }
    return commitPartFile(file, partPath, path, nullptr);
}

namespace {

// What both solves print: the header, where each conductor lies, the matrices,
// the ground and the figures of the line or of its pairs. `vacuum` is null in a
// drawing without dielectrics, whose matrix is its own vacuum twin.
void printCapacitance(const Simulation& sim, const OutlineConductors& conductors, const std::vector<double>& matrix,
                      const std::vector<double>* vacuum, int32_t K, double estimatedError, int32_t groundOption,
                      size_t elements, int64_t elapsed) {
    auto printMatrix = [&](const std::vector<double>& m) {
        for (int32_t i = 0; i < K; ++i) {
            printf("conductor %d:", int(i));
            for (int32_t j = 0; j < K; ++j) printf(" %11.6g", m[size_t(i) * size_t(K) + size_t(j)] * PICOFARADS);
            printf("\n");
        }
    };
    printf("capacitance: %s elements, %d conductors, solved in %s\n", groupNumber(elements), int(K),
           elapsedTimeString(uint64_t(elapsed)));
    for (int32_t k = 0; k < K; ++k) printConductor(sim, conductors, k);
    const std::vector<double>& c0 = vacuum ? *vacuum : matrix;
    if (vacuum) {
        printf("Maxwell capacitance matrix per unit length with the dielectrics, pF/m (total free charge zero):\n");
        printMatrix(matrix);
    }
    printf("Maxwell capacitance matrix per unit length in vacuum, pF/m (total charge zero):\n");
    printMatrix(c0);
    const double estimate = 100 * estimatedError;
    const int32_t ground = groundOption >= 0 ? groundOption : largestConductor(sim, conductors);
    printf("ground: conductor %d\n", int(ground));
    if (K == 2) {
        // All four entries give C up to rounding; their mean does not depend on
        // which conductor the tracer numbered first.
        const double c = pairCapacitance(matrix.data()), cv = pairCapacitance(c0.data());
        printf("between conductors 0 and 1: C = %.6g pF/m (estimated error %.2g%%), Z0 = %.2f ohm\n", c * PICOFARADS,
               estimate, 1 / (SPEED_OF_LIGHT * std::sqrt(c * cv)));
        printLine(matrix, c0);
    } else {
        printf("estimated error %.2g%% (of the largest diagonal entry)\n", estimate);
        printPairs(matrix, c0, K, ground);
    }
}

void checkGround(int32_t groundOption, int32_t K) {
    if (groundOption >= 0 && K >= 2 && groundOption >= K)
        logError("ground=%d: the drawing has %d conductors, 0 to %d", int(groundOption), int(K), int(K - 1));
}

}  // namespace

void runCapacitance(Simulation& sim, int threadCount, int32_t groundOption) {
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    checkGround(groundOption, conductors.conductorCount);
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
    // In vacuum the matrix is its own vacuum twin.
    writeConductorZeroFiles(sim, conductors, solution.conductorZero, pf, pf, K, path);
    printCapacitance(sim, conductors, solution.matrix, nullptr, K, solution.estimatedError, groundOption,
                     size_t(solution.conductorZero.solvedElements), elapsed);
}

// Every traced segment of a conductor is a segment of one of sim's rings (read
// from the trace's own outline) and starts at one of its vertices.
ContinuumSolution freeChargeOnRings(const Simulation& sim, const OutlineConductors& c,
                                    const std::vector<MediaElement>& elements, const std::vector<double>& density) {
    struct Place {
        int32_t ring;
        double arc;
    };
    std::map<std::pair<double, double>, Place> vertices;
    for (size_t r = 0; r < c.ringStart.size(); ++r) {
        double arc = 0;
        for (int32_t i = c.ringStart[r]; i < c.ringStart[r] + c.ringVertices[r]; ++i) {
            vertices[{sim.segments[i].x, sim.segments[i].y}] = {int32_t(r), arc};
            arc += sim.segments[i].length;
        }
    }
    ContinuumSolution s;
    for (size_t e = 0; e < elements.size(); ++e) {
        const MediaElement& m = elements[e];
        if (m.conductor < 0) continue;
        const auto at = vertices.find({m.from.x, m.from.y});
        if (at == vertices.end()) continue;  // can't happen: the rings are the trace's
        ContinuumElement el{};
        el.ring = at->second.ring;
        el.conductor = c.ringConductor[size_t(el.ring)];
        el.arc = at->second.arc + std::hypot(m.mid.x - m.from.x, m.mid.y - m.from.y);
        el.x = m.mid.x, el.y = m.mid.y, el.length = m.length, el.density = density[e];
        s.elements.push_back(el);
    }
    std::stable_sort(s.elements.begin(), s.elements.end(), [](const ContinuumElement& a, const ContinuumElement& b) {
        return a.ring != b.ring ? a.ring < b.ring : a.arc < b.arc;
    });
    s.ringFirstElement.assign(c.ringStart.size() + 1, 0);
    for (const ContinuumElement& el : s.elements) ++s.ringFirstElement[size_t(el.ring) + 1];
    for (size_t r = 1; r < s.ringFirstElement.size(); ++r) s.ringFirstElement[r] += s.ringFirstElement[r - 1];
    s.potential.assign(size_t(c.conductorCount), 0.0);
    s.potential[0] = 1.0;
    return s;
}

void runDielectricCapacitance(Simulation& sim, const MediaImage& media, const MediaTrace& trace, int threadCount,
                               int32_t groundOption) {
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    if (conductors.conductorCount != trace.conductorCount)
        logError("capacitance: the traced drawing has %d conductors where its pixels make %d", int(conductors.conductorCount),
                 int(trace.conductorCount));
    checkGround(groundOption, conductors.conductorCount);
    const int64_t t0 = monotonicTicks();
    if (threadCount > 1) startWorkers(sim, threadCount);
    const Parallel parallel = poolParallel(sim);
    DielectricCapacitance solution;
    const char* unsolved = solveDielectricCapacitance(trace, solution, parallel);
    // A solve cut short by SIGINT fails: the stop comes first.
    if (stopRequested()) endInterrupted("interrupted: the run ends before its files are written");
    if (unsolved) logError("%s", unsolved);
    const int64_t elapsed = monotonicTicks() - t0;
    const int32_t K = solution.conductorCount;
    std::vector<double> pf(solution.matrix), pf0(solution.vacuum);
    for (double& v : pf) v *= PICOFARADS;
    for (double& v : pf0) v *= PICOFARADS;
    makeResultFolders(sim.name);
    char path[PATH_BUFFER_SIZE];
    formatPath(path, "output/%s-capacitance.csv", resultName(sim.name));
    // The free charge, which the conductors carry; the bound charge on the
    // interfaces is no conductor's.
    writeConductorZeroFiles(sim, conductors, freeChargeOnRings(sim, conductors, solution.fine, solution.density), pf,
                            pf0, K, path);
    formatPath(path, "output/%s-field.png", resultName(sim.name));
    if (const char* failure = writeMediaFieldPicture(media, solution, path, parallel)) logError("%s", failure);
    printCapacitance(sim, conductors, solution.matrix, &solution.vacuum, K, solution.estimatedError, groundOption,
                     solution.elements, elapsed);
}
