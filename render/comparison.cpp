// The continuum reference beside the relaxed charges: its CSV, its curves on the
// density plot, and how far the relaxed density lies from it.
#include "render/comparison.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "dynamics/pool.h"
#include "util/fatal.h"
#include "util/console.h"
#include "util/files.h"
#include "util/progress.h"

namespace {

// Circular distance along a ring of length `length` from arc to the nearest of
// the increasing arcs `marks`; infinite without marks.
double distanceToNearest(const std::vector<double>& marks, double arc, double length) {
    double nearest = INFINITY;
    for (const double m : marks) {
        const double d = std::fabs(arc - m);
        // The way round the ring's start counts too: on a ring of length 10, arc 9.5 lies 9 from a
        // mark at 0.5 directly but 10 - 9 = 1 across the seam. This holds only while arc and mark
        // both lie within 0 .. length.
        nearest = std::fmin(nearest, std::fmin(d, length - d));
    }
    return nearest;
}

// The integral along one ring of the continuum density as continuumDensityAt
// gives it, linear between element midpoints and round the ring past vertex 0,
// from arc 0 to any arc (laps count whole). Linear between midpoints is second
// order in the elements' length, where the elements' constant densities are
// first order: a charge's stretch of arc is usually shorter than an element.
struct RingIntegral {
    std::vector<double> mid, density, before;  // per element: midpoint arc, density, integral from 0 to the midpoint
    double length = 0, lap = 0;

    RingIntegral(const ContinuumSolution& s, int32_t ring) {
        for (int32_t e = s.ringFirstElement[size_t(ring)]; e < s.ringFirstElement[size_t(ring) + 1]; ++e) {
            mid.push_back(s.elements[size_t(e)].arc);
            density.push_back(s.elements[size_t(e)].density);
            length = s.elements[size_t(e)].arc + 0.5 * s.elements[size_t(e)].length;
        }
        if (mid.empty()) return;
        double sum = 0.5 * (valueAt(0) + density[0]) * mid[0];
        for (size_t k = 0; k < mid.size(); ++k) {
            if (k > 0) sum += 0.5 * (density[k - 1] + density[k]) * (mid[k] - mid[k - 1]);
            before.push_back(sum);
        }
        lap = sum + 0.5 * (density.back() + wrapped(0)) * (length - mid.back());
    }
    // On the stretch from the last midpoint round to the first.
    double wrapped(double a) const {
        const double a0 = mid.back() - length, a1 = mid[0];
        if (a1 <= a0) return density[0];
        return density.back() + (density[0] - density.back()) * (a - a0) / (a1 - a0);
    }
    double valueAt(double a) const {
        if (a < mid[0]) return wrapped(a);
        if (a >= mid.back()) return wrapped(a - length);
        const size_t k = size_t(std::upper_bound(mid.begin(), mid.end(), a) - mid.begin()) - 1;
        return density[k] + (density[k + 1] - density[k]) * (a - mid[k]) / (mid[k + 1] - mid[k]);
    }
    double upTo(double arc) const {
        if (mid.empty() || !(length > 0)) return 0;
        const double laps = std::floor(arc / length);
        const double a = arc - laps * length;
        double sum;
        if (a < mid[0]) {
            sum = 0.5 * (valueAt(0) + valueAt(a)) * a;
        } else {
            const size_t k = size_t(std::upper_bound(mid.begin(), mid.end(), a) - mid.begin()) - 1;
            sum = before[k] + 0.5 * (density[k] + valueAt(a)) * (a - mid[k]);
        }
        return laps * lap + sum;
    }
};

}  // namespace

const char* solveContinuumForCharges(const Simulation& sim, ContinuumSolution& solution, const Parallel& parallel) {
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    std::vector<int32_t> counts;
    countConductorCharges(sim, conductors, counts);
    std::vector<double> charge(counts.begin(), counts.end());
    if (sim.signs) {  // each conductor holds the sum of its charges' signs
        std::fill(charge.begin(), charge.end(), 0.0);
        for (int32_t i = 0; i < sim.chargeCount; ++i) {
            const ConductorCharge& q = sim.charges[i];
            const int32_t c = q.surface && q.segment ? conductors.ringConductor[size_t(q.segment->ring)]
                                                     : conductorAt(sim, conductors, {q.x, q.y});
            if (c >= 0) charge[size_t(c)] += sim.signs[i];
        }
    }
    return solveContinuum(sim, conductors, charge.data(), solution, parallel);
}

const char* writeContinuumCsv(const ContinuumSolution& solution, const char* path) {
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) return formatMessage("File %s could not be opened for writing", path);
    fputs("outline,arc,density\n", file);
    char line[96];  // an int of at most 11 characters, two doubles of at most 24
    for (const ContinuumElement& e : solution.elements) {
        // std::to_chars writes no terminating null, so the line's length is p - line. At most 11 +
        // 24 + 24 characters and three separators make 62 of the 96 bytes, which is why its error
        // code needs no check.
        char* const end = line + sizeof line;
        char* p = std::to_chars(line, end, e.ring).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, e.arc).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, e.density).ptr;
        *p++ = '\n';
        fwrite(line, 1, size_t(p - line), file);
    }
    return commitPartFile(file, partPath, path, nullptr);
}

std::vector<DensityCurve> continuumCurves(const ContinuumSolution& solution) {
    std::vector<DensityCurve> curves;
    // ringFirstElement has one closing entry more than there are rings: {0, 40, 60} means elements
    // 0 to 39 and 40 to 59. The empty case is taken apart because size() - 1 would wrap round to a
    // huge count.
    const size_t rings = solution.ringFirstElement.empty() ? 0 : solution.ringFirstElement.size() - 1;
    for (size_t r = 0; r < rings; ++r) {
        const int32_t first = solution.ringFirstElement[r], end = solution.ringFirstElement[r + 1];
        // Without this, end - 1 would name an element of an earlier ring, or -1 on the first.
        if (first == end) continue;
        const ContinuumElement& last = solution.elements[size_t(end - 1)];
        // An element's arc is its midpoint, so the ring ends half an element further on: a last
        // arc of 9.75 with length 0.5 gives 10.
        const double length = last.arc + 0.5 * last.length;
        DensityCurve c;
        c.ring = int32_t(r);
        c.label = rings > 1 ? formatMessage("continuum, outline %d", int(r)) : "continuum (boundary elements)";
        c.arc.push_back(0);
        c.density.push_back(continuumDensityAt(solution, int32_t(r), 0));
        for (int32_t e = first; e < end; ++e) {
            c.arc.push_back(solution.elements[size_t(e)].arc);
            c.density.push_back(solution.elements[size_t(e)].density);
        }
        c.arc.push_back(length);
        // Arc 0 and arc `length` are the same point of the closed ring, so the curve must end at
        // the density it began with.
        c.density.push_back(c.density.front());
        curves.push_back(c);
    }
    return curves;
}

ContinuumDeviation measureContinuumDeviation(const Simulation& sim, const Distribution& d,
                                             const ContinuumSolution& solution) {
    ContinuumDeviation out{};
    out.surface = d.surfaceRows;
    double deviation = 0, reference = 0;
    const size_t rings = d.ringFirstRow.size() - 1;
    for (size_t r = 0; r < rings; ++r) {
        const int32_t first = d.ringFirstRow[r], end = d.ringFirstRow[r + 1];
        if (first == end) continue;
        const std::vector<double> corners = sharpCornerArcs(sim, d.arcs, int32_t(r));
        const RingIntegral integral(solution, int32_t(r));
        const double length = d.arcs.ringLength[r];
        for (int32_t k = first; k < end; ++k) {
            const DistributionRow& row = d.rows[size_t(k)];
            if (distanceToNearest(corners, row.arc, length) <= CORNER_CLEARANCE) continue;
            // A charge stands for the arc from half way to its neighbour behind
            // to half way to the one ahead, and the continuum's mean density over
            // that arc is what its own density measures: graded elements resolve
            // near a vertex what no spacing of charges can.
            const double behind = k == first ? d.rows[size_t(end - 1)].arc - length : d.rows[size_t(k - 1)].arc;
            const double ahead = k + 1 == end ? d.rows[size_t(first)].arc + length : d.rows[size_t(k + 1)].arc;
            const double from = 0.5 * (behind + row.arc), to = 0.5 * (row.arc + ahead);
            // A charge follows the continuum only where its density has the charge's sign.
            const double sign = row.sign < 0 ? -1.0 : 1.0;
            if (!(sign * continuumDensityAt(solution, int32_t(r), row.arc) > 0)) continue;
            const double continuum = to > from ? (integral.upTo(to) - integral.upTo(from)) / (to - from)
                                               : continuumDensityAt(solution, int32_t(r), row.arc);
            if (!(sign * continuum > 0)) continue;
            deviation += std::fabs(row.density - continuum);
            reference += sign * continuum;
            ++out.compared;
        }
    }
    out.percent = reference > 0 ? 100 * deviation / reference : 0;
    return out;
}

double closestSurfaceCharges(const Simulation& sim) {
    struct Point {
        double x, y;
    };
    std::vector<Point> points;
    for (int32_t i = 0; i < sim.chargeCount; ++i)
        if (sim.charges[i].surface) points.push_back({sim.charges[i].x, sim.charges[i].y});
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // A sweep in x keeping the points of the last `best` in x ordered by y: each
    // point meets only those within `best` of it in both, O(n log n) even when a
    // needle lines every charge up on one column.
    double best = INFINITY;
    std::set<std::pair<double, size_t>> band;
    size_t oldest = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point p = points[i];
        while (oldest < i && p.x - points[oldest].x > best) {
            band.erase({points[oldest].y, oldest});
            ++oldest;
        }
        for (auto it = band.lower_bound({p.y - best, 0}); it != band.end() && it->first <= p.y + best; ++it)
            best = std::fmin(best, std::hypot(p.x - points[it->second].x, p.y - it->first));
        band.insert({p.y, i});
    }
    return best;
}

std::string piledUpMessage(double closest, double deviationPercent, int32_t compared) {
    const bool close = closest < PILED_UP_DISTANCE;
    const bool far = compared >= PILED_UP_COMPARED && deviationPercent > PILED_UP_DEVIATION;
    if (!close && !far) return "";
    char text[400];
    char closeText[120] = "", farText[120] = "";
    if (close)
        snprintf(closeText, sizeof closeText, "two charges %.3g px apart (less than %g px)", closest, PILED_UP_DISTANCE);
    if (far)
        snprintf(farText, sizeof farText, "a density %.2f%% from the continuum (more than %g%%)", deviationPercent,
                 PILED_UP_DEVIATION);
    snprintf(text, sizeof text, "the classic dynamics ended with charges piled up: %s%s%s; relax=fast spreads them along the outline\n",
             closeText, close && far ? " and " : "", farText);
    return text;
}

void writeResultFiles(Simulation& sim, const FieldLinePaths& lines) {
    ContinuumSolution solution;
    const char* unsolved = nullptr;
    std::vector<DensityCurve> curves;
    // The same bits on one thread as on the pool.
    const auto solve = [&](const Parallel& parallel) {
        unsolved = solveContinuumForCharges(sim, solution, parallel);
        if (stopRequested()) return;
        if (!unsolved && sim.chargeCount > 0) curves = continuumCurves(solution);
        // Negative charges follow the continuum's negative stretches: nothing to band.
        if (sim.signs)
            for (DensityCurve& c : curves) c.shadeNegative = false;
    };
    if (sim.chargeCount < CONTINUUM_BESIDE_PICTURES_CHARGES) {
        writeDistributionFiles(sim, curves, lines, [&] { solve(Parallel{}); });
    } else {
        solve(poolParallel(sim));
        if (stopRequested()) return;  // a SIGINT during the solve: the driver ends the run
        writeDistributionFiles(sim, curves, lines);
    }
    if (stopRequested()) return;
    clearProgress();
    const bool classic = sim.relax != RELAX_FAST;
    const double closest = classic ? closestSurfaceCharges(sim) : INFINITY;
    if (unsolved) {
        fprintf(stderr, "%s; no continuum comparison\n", unsolved);
        if (classic) fputs(piledUpMessage(closest, 0, 0).c_str(), stderr);
        return;
    }
    char path[PATH_BUFFER_SIZE];
    formatPath(path, "output/%s-continuum.csv", resultName(sim.name));
    if (const char* failure = writeContinuumCsv(solution, path)) logError("%s", failure);

    const ContinuumDeviation deviation = measureContinuumDeviation(sim, measureDistribution(sim), solution);
    if (deviation.compared > 0)
        fprintf(stderr,
                "continuum: the relaxed density deviates by %.2f%% (mean absolute) over %d of %d surface charges "
                "(the continuum's estimated error %.2g%%)\n",
                deviation.percent, deviation.compared, deviation.surface, 100 * solution.estimatedError);
    else
        fprintf(stderr, "continuum: no surface charge away from sharp corners and negative density to compare\n");
    if (classic) fputs(piledUpMessage(closest, deviation.percent, deviation.compared).c_str(), stderr);
}

void writeContinuumFiles(Simulation& sim, const ContinuumSolution& solution) {
    char csv[PATH_BUFFER_SIZE], svg[PATH_BUFFER_SIZE], png[PATH_BUFFER_SIZE];
    formatPath(csv, "output/%s-continuum.csv", resultName(sim.name));
    formatPath(svg, "output/%s-density.svg", resultName(sim.name));
    formatPath(png, "output/%s-density.png", resultName(sim.name));
    const char* failure = writeDensityPlotAlongside(sim, measureDistribution(sim), continuumCurves(solution), svg, png,
                                                    nullptr, [&] { return writeContinuumCsv(solution, csv); });
    if (failure) logError("%s", failure);
}
