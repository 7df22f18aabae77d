// The potential and field strength of the charges over the frame: a sampled
// grid, the conductor's potential, evenly spaced levels and their contours.
#include "field/fieldmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "field/fastsum.h"
#include "field/parallel.h"
#include "util/console.h"
#include "outline/index.h"
#include "util/fatal.h"

namespace {

// ---- sums over every charge ----

// Squared distances below this count as this much in the potential, so that a
// product of LOG_BATCH of them stays a normal number: a node within 3e-8 px of
// a charge is already off any scale the picture shows.
constexpr double CLOSEST_SQUARE = 1e-15;
// Squared distances multiplied together before one logarithm: ln a + ln b =
// ln ab saves all but one logarithm in LOG_BATCH. Products stay finite while
// every squared distance is under 1e19^(1/LOG_BATCH) = 1.5e19, frames under
// some 2e9 px across.
constexpr int LOG_BATCH = 16;
// Points go through the sums LANES at a time: one vector of 8 with AVX-512,
// two of 4 without.
constexpr int LANES = 8;

template <int W>
struct LaneVector {
    typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// Per lane, the potential -(1/2) sum ln d2 and the field sum d / d2 at the
// points (px, py) over the charges (x[j], y[j]), j in [0, n), in ascending j;
// a charge at the point (d2 == 0) adds nothing. Each lane does the scalar
// arithmetic of one point in the same order, so the copies compiled for wider
// vectors, and W points at a time, give the same bits.
template <int W>
inline __attribute__((always_inline)) void sumLanesBody(const double* x, const double* y, int n, const double* px,
                                                        const double* py, double* potential, double* fx, double* fy) {
    using Lanes = typename LaneVector<W>::type;
    Lanes ax, ay, zero, one;
    for (int k = 0; k < W; ++k) {
        ax[k] = px[k];
        ay[k] = py[k];
        zero[k] = 0;
        one[k] = 1;
    }
    const Lanes closest = one * CLOSEST_SQUARE;
    Lanes sx = zero, sy = zero, logs = zero;
    for (int j0 = 0; j0 < n; j0 += LOG_BATCH) {
        const int j1 = std::min(n, j0 + LOG_BATCH);
        Lanes product = one;
        for (int j = j0; j < j1; ++j) {
            const Lanes dx = ax - x[j], dy = ay - y[j];
            const Lanes d2 = dx * dx + dy * dy;
            const auto apart = d2 != zero;
            const Lanes w = apart ? one / d2 : zero;
            sx += dx * w;
            sy += dy * w;
            product *= apart ? (d2 > closest ? d2 : closest) : one;
        }
        for (int k = 0; k < W; ++k) logs[k] += std::log(product[k]);
    }
    for (int k = 0; k < W; ++k) {
        potential[k] = -0.5 * logs[k];
        fx[k] = sx[k];
        fy[k] = sy[k];
    }
}

// The same with a sign q[j] per charge: its field term weighs q[j], and the
// squared distances of the positive and of the negative charges go into two
// products, the potential being -(1/2) (ln of the one - ln of the other).
template <int W>
inline __attribute__((always_inline)) void sumSignedLanesBody(const double* x, const double* y, const double* q, int n,
                                                              const double* px, const double* py, double* potential,
                                                              double* fx, double* fy) {
    using Lanes = typename LaneVector<W>::type;
    Lanes ax, ay, zero, one;
    for (int k = 0; k < W; ++k) {
        ax[k] = px[k];
        ay[k] = py[k];
        zero[k] = 0;
        one[k] = 1;
    }
    const Lanes closest = one * CLOSEST_SQUARE;
    Lanes sx = zero, sy = zero, logs = zero;
    for (int j0 = 0; j0 < n; j0 += LOG_BATCH) {
        const int j1 = std::min(n, j0 + LOG_BATCH);
        Lanes positive = one, negative = one;
        for (int j = j0; j < j1; ++j) {
            const Lanes dx = ax - x[j], dy = ay - y[j];
            const Lanes d2 = dx * dx + dy * dy;
            const auto apart = d2 != zero;
            const Lanes w = apart ? one / d2 : zero;
            sx += dx * (w * q[j]);
            sy += dy * (w * q[j]);
            const Lanes factor = apart ? (d2 > closest ? d2 : closest) : one;
            if (q[j] < 0)
                negative *= factor;
            else
                positive *= factor;
        }
        for (int k = 0; k < W; ++k) logs[k] += std::log(positive[k]) - std::log(negative[k]);
    }
    for (int k = 0; k < W; ++k) {
        potential[k] = -0.5 * logs[k];
        fx[k] = sx[k];
        fy[k] = sy[k];
    }
}

// Each of these takes LANES points.
void sumLanesBaseline(const double* x, const double* y, int n, const double* px, const double* py, double* potential,
                      double* fx, double* fy) {
    for (int k = 0; k < LANES; k += 4) sumLanesBody<4>(x, y, n, px + k, py + k, potential + k, fx + k, fy + k);
}

void sumSignedLanesBaseline(const double* x, const double* y, const double* q, int n, const double* px,
                            const double* py, double* potential, double* fx, double* fy) {
    for (int k = 0; k < LANES; k += 4)
        sumSignedLanesBody<4>(x, y, q, n, px + k, py + k, potential + k, fx + k, fy + k);
}

using SumLanes = void (*)(const double*, const double*, int, const double*, const double*, double*, double*, double*);
using SumSignedLanes = void (*)(const double*, const double*, const double*, int, const double*, const double*, double*,
                                double*, double*);

// The copy for the CPU, chosen once. Not by target_clones: its resolver runs
// before ThreadSanitizer's start-up, which then crashes.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void sumLanesAvx2(const double* x, const double* y, int n, const double* px,
                                                  const double* py, double* potential, double* fx, double* fy) {
    for (int k = 0; k < LANES; k += 4) sumLanesBody<4>(x, y, n, px + k, py + k, potential + k, fx + k, fy + k);
}

__attribute__((target("avx2"))) void sumSignedLanesAvx2(const double* x, const double* y, const double* q, int n,
                                                        const double* px, const double* py, double* potential,
                                                        double* fx, double* fy) {
    for (int k = 0; k < LANES; k += 4)
        sumSignedLanesBody<4>(x, y, q, n, px + k, py + k, potential + k, fx + k, fy + k);
}

// Twice the divisions of a 4-wide one in the time on a CPU with whole 512-bit units.
__attribute__((target("avx512f"))) void sumLanesAvx512(const double* x, const double* y, int n, const double* px,
                                                       const double* py, double* potential, double* fx, double* fy) {
    sumLanesBody<8>(x, y, n, px, py, potential, fx, fy);
}

__attribute__((target("avx512f"))) void sumSignedLanesAvx512(const double* x, const double* y, const double* q, int n,
                                                             const double* px, const double* py, double* potential,
                                                             double* fx, double* fy) {
    sumSignedLanesBody<8>(x, y, q, n, px, py, potential, fx, fy);
}

FieldSumWidth fieldSumWidth = FieldSumWidth::widest;

SumLanes chooseSumLanes() {
    __builtin_cpu_init();
    if (fieldSumWidth == FieldSumWidth::widest && __builtin_cpu_supports("avx512f")) return sumLanesAvx512;
    if (fieldSumWidth != FieldSumWidth::scalar && __builtin_cpu_supports("avx2")) return sumLanesAvx2;
    return sumLanesBaseline;
}
SumSignedLanes chooseSumSignedLanes() {
    __builtin_cpu_init();
    if (fieldSumWidth == FieldSumWidth::widest && __builtin_cpu_supports("avx512f")) return sumSignedLanesAvx512;
    if (fieldSumWidth != FieldSumWidth::scalar && __builtin_cpu_supports("avx2")) return sumSignedLanesAvx2;
    return sumSignedLanesBaseline;
}
#else
FieldSumWidth fieldSumWidth = FieldSumWidth::widest;
SumLanes chooseSumLanes() { return sumLanesBaseline; }
SumSignedLanes chooseSumSignedLanes() { return sumSignedLanesBaseline; }
#endif

// The copies for the CPU and the width asked for, LANES points a call.
struct SumBodies {
    SumLanes plain;
    SumSignedLanes withSigns;
    // With signs q (null: every charge positive).
    void operator()(const double* x, const double* y, const double* q, int n, const double* px, const double* py,
                    double* potential, double* fx, double* fy) const {
        if (q)
            withSigns(x, y, q, n, px, py, potential, fx, fy);
        else
            plain(x, y, n, px, py, potential, fx, fy);
    }
};

SumBodies chooseSumBodies() { return {chooseSumLanes(), chooseSumSignedLanes()}; }

}  // namespace

void setFieldSumWidth(FieldSumWidth width) { fieldSumWidth = width; }

namespace {

constexpr int FIELD_PARTS = 8;

// The eight partial sums added pairwise, in the one order both copies use.
void addParts(const double* sx, const double* sy, double& fx, double& fy) {
    fx = ((sx[0] + sx[1]) + (sx[2] + sx[3])) + ((sx[4] + sx[5]) + (sx[6] + sx[7]));
    fy = ((sy[0] + sy[1]) + (sy[2] + sy[3])) + ((sy[4] + sy[5]) + (sy[6] + sy[7]));
}

void fieldOfChargesScalar(const double* x, const double* y, const double* q, int n, Vec2 p, double& fx, double& fy) {
    double sx[FIELD_PARTS] = {}, sy[FIELD_PARTS] = {};
    for (int j = 0; j < n; ++j) {
        const double dx = p.x - x[j], dy = p.y - y[j];
        const double r2 = dx * dx + dy * dy;
        if (!(r2 > 0)) continue;
        const int k = j % FIELD_PARTS;
        if (q) {
            sx[k] += q[j] * (dx / r2);
            sy[k] += q[j] * (dy / r2);
        } else {
            sx[k] += dx / r2;
            sy[k] += dy / r2;
        }
    }
    addParts(sx, sy, fx, fy);
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void fieldOfChargesAvx512(const double* x, const double* y, const double* q, int n,
                                                             Vec2 p, double& fx, double& fy) {
    const __m512d px = _mm512_set1_pd(p.x), py = _mm512_set1_pd(p.y), zero = _mm512_setzero_pd();
    __m512d sx = zero, sy = zero;
    for (int j = 0; j < n; j += FIELD_PARTS) {
        const __mmask8 lanes = n - j >= FIELD_PARTS ? __mmask8(0xff) : __mmask8((1u << (n - j)) - 1);
        const __m512d dx = _mm512_sub_pd(px, _mm512_maskz_loadu_pd(lanes, x + j));
        const __m512d dy = _mm512_sub_pd(py, _mm512_maskz_loadu_pd(lanes, y + j));
        const __m512d r2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
        const __mmask8 apart = _mm512_cmp_pd_mask(r2, zero, _CMP_GT_OQ) & lanes;
        __m512d tx = _mm512_maskz_div_pd(apart, dx, r2), ty = _mm512_maskz_div_pd(apart, dy, r2);
        if (q) {
            const __m512d w = _mm512_maskz_loadu_pd(lanes, q + j);
            tx = _mm512_mul_pd(w, tx);
            ty = _mm512_mul_pd(w, ty);
        }
        sx = _mm512_mask_add_pd(sx, apart, sx, tx);
        sy = _mm512_mask_add_pd(sy, apart, sy, ty);
    }
    double ax[FIELD_PARTS], ay[FIELD_PARTS];
    _mm512_storeu_pd(ax, sx);
    _mm512_storeu_pd(ay, sy);
    addParts(ax, ay, fx, fy);
}
#endif

}  // namespace

void fieldOfCharges(const double* x, const double* y, const double* q, int n, Vec2 p, double& fx, double& fy) {
#if defined(__x86_64__)
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    if (avx512 && fieldSumWidth == FieldSumWidth::widest) return fieldOfChargesAvx512(x, y, q, n, p, fx, fy);
#endif
    fieldOfChargesScalar(x, y, q, n, p, fx, fy);
}

namespace {

// Points whose sums the pool's threads share out, CHUNK points per claim.
struct PointSums {
    const double* x;  // the charges
    const double* y;
    const double* q;  // their signs, or null
    int n;
    std::vector<double> px, py;        // the points, padded to a multiple of LANES
    std::vector<double> potential, fx, fy;
    std::atomic<int64_t> nextPoint;
    SumBodies sums;
};
constexpr int64_t CHUNK = 64;

void sumPointsTask(void* context, int) {
    PointSums& s = *static_cast<PointSums*>(context);
    const int64_t count = int64_t(s.px.size());
    for (int64_t first; (first = s.nextPoint.fetch_add(CHUNK, std::memory_order_relaxed)) < count;) {
        // A SIGINT leaves the sums unfinished; the caller then writes nothing.
        if (stopRequested()) break;
        const int64_t end = std::min(count, first + CHUNK);
        for (int64_t p = first; p < end; p += LANES) {
            const size_t q = size_t(p);
            s.sums(s.x, s.y, s.q, s.n, &s.px[q], &s.py[q], &s.potential[q], &s.fx[q], &s.fy[q]);
        }
    }
}

// Sums at every point of s (px, py filled in), on every thread of the pool:
// over every charge below FIELD_FAST_SUM_CHARGES, from there on by the fast
// sums (field/fastsum, tolerance FIELD_SUM_TOLERANCE of the charge count in
// the potential), which take some 0.3 s at 100,000 charges where every charge
// took minutes.
void sumPoints(const Parallel& parallel, PointSums& s) {
    const size_t count = s.px.size();
    if (s.n >= FIELD_FAST_SUM_CHARGES) {
        std::vector<Vec2> sources(size_t(s.n)), targets(count);
        for (int j = 0; j < s.n; ++j) sources[size_t(j)] = {s.x[j], s.y[j]};
        for (size_t k = 0; k < count; ++k) targets[k] = {s.px[k], s.py[k]};
        std::vector<double> weight(size_t(s.n), 1.0);
        if (s.q) std::copy(s.q, s.q + s.n, weight.begin());
        s.potential.assign(count, 0.0);
        s.fx.assign(count, 0.0);
        s.fy.assign(count, 0.0);
        if (count == 0) return;
        try {
            const FastSum sums(sources, sources, std::move(targets), FastSumOptions{FIELD_SUM_TOLERANCE}, parallel);
            sums.potentialAndField(weight.data(), s.potential.data(), s.fx.data(), s.fy.data(), parallel);
        } catch (const std::bad_alloc&) {
            logError("out of memory");
        }
        return;
    }
    s.sums = chooseSumBodies();
    const size_t padded = (count + LANES - 1) / LANES * LANES;
    s.px.resize(padded, 0.0);
    s.py.resize(padded, 0.0);
    s.potential.assign(padded, 0.0);
    s.fx.assign(padded, 0.0);
    s.fy.assign(padded, 0.0);
    s.nextPoint.store(0, std::memory_order_relaxed);
    runOnThreads(parallel, sumPointsTask, &s);
    s.px.resize(count);
    s.py.resize(count);
}

double magnitude(double x, double y) { return std::sqrt(x * x + y * y); }

}  // namespace

void fieldAt(const Simulation& sim, double px, double py, double& potential, double& field) {
    std::vector<double> x(size_t(sim.chargeCount)), y(size_t(sim.chargeCount));
    for (int32_t j = 0; j < sim.chargeCount; ++j) {
        x[size_t(j)] = sim.charges[j].x;
        y[size_t(j)] = sim.charges[j].y;
    }
    double ax[LANES], ay[LANES], v[LANES], fx[LANES], fy[LANES];
    std::fill(ax, ax + LANES, px);
    std::fill(ay, ay + LANES, py);
    chooseSumBodies()(x.data(), y.data(), sim.signs, sim.chargeCount, ax, ay, v, fx, fy);
    potential = v[0];
    field = magnitude(fx[0], fy[0]);
}

// ---- the grid ----

// Coarse node (I, J) is fine node (I K, J K), K = FIELD_CELL_NODES; coarse cell
// (I, J) spans coarse nodes I .. I + 1 and J .. J + 1.
//
// Why the edge midpoints: bilinear interpolation reproduces 1, x, y and xy
// exactly, so over a cell of side H its error is, to second order,
// -(H^2 / 2) (s(1 - s) Vxx + t(1 - t) Vyy) at the cell's fractions (s, t). The
// potential is harmonic (Vxx = -Vyy) wherever no charge is, which makes that
// (H^2 / 2) Vxx (t(1 - t) - s(1 - s)): zero at the centre and largest in size,
// H^2 |Vxx| / 8, at the edge midpoints. There the error is measured, and the
// components of the field, harmonic too, are checked the same way.
FieldGrid sampleField(const Simulation& sim, double spacing, const Parallel& parallel) {
    constexpr int K = FIELD_CELL_NODES;
    FieldGrid g{};
    g.spacing = spacing;
    const double cellSide = K * spacing;
    const int32_t cellColumns = std::max(1, int32_t(std::ceil(std::max(sim.xdim, 1) / cellSide)));
    const int32_t cellRows = std::max(1, int32_t(std::ceil(std::max(sim.ydim, 1) / cellSide)));
    const int32_t nodeColumns = cellColumns + 1, nodeRows = cellRows + 1;  // coarse nodes
    g.columns = K * cellColumns + 1;
    g.rows = K * cellRows + 1;

    PointSums sums{};
    std::vector<double> x(size_t(sim.chargeCount)), y(size_t(sim.chargeCount));
    for (int32_t j = 0; j < sim.chargeCount; ++j) {
        x[size_t(j)] = sim.charges[j].x;
        y[size_t(j)] = sim.charges[j].y;
    }
    sums.x = x.data();
    sums.y = y.data();
    sums.q = sim.signs;
    sums.n = sim.chargeCount;

    // ---- coarse nodes, then the midpoints of horizontal and of vertical edges ----
    const size_t coarseCount = size_t(nodeColumns) * size_t(nodeRows);
    const size_t horizontalFirst = coarseCount;
    const size_t verticalFirst = horizontalFirst + size_t(cellColumns) * size_t(nodeRows);
    // A coarse node lies exactly where its fine node does: (I K) h, not I (K h).
    for (int32_t J = 0; J < nodeRows; ++J)
        for (int32_t I = 0; I < nodeColumns; ++I) {
            sums.px.push_back((I * K) * spacing);
            sums.py.push_back((J * K) * spacing);
        }
    for (int32_t J = 0; J < nodeRows; ++J)
        for (int32_t I = 0; I < cellColumns; ++I) {
            sums.px.push_back((I + 0.5) * cellSide);
            sums.py.push_back(J * cellSide);
        }
    for (int32_t J = 0; J < cellRows; ++J)
        for (int32_t I = 0; I < nodeColumns; ++I) {
            sums.px.push_back(I * cellSide);
            sums.py.push_back((J + 0.5) * cellSide);
        }
    sumPoints(parallel, sums);
    g.directNodes = int64_t(coarseCount);

    // The conductor's potential: the mean over the coarse nodes inside it, where
    // relaxed charges leave the potential all but constant. With no node inside
    // (a conductor smaller than a cell), the highest potential stands for it.
    double insideSum = 0, highest = -HUGE_VAL;
    int64_t insideCount = 0;
    g.lowest = HUGE_VAL;
    for (size_t c = 0; c < coarseCount; ++c) {
        const double v = sums.potential[c];
        g.lowest = std::min(g.lowest, v);
        highest = std::max(highest, v);
        if (sim.segmentCount > 1 && outlineWinding(sim, {sums.px[c], sums.py[c]}) != 0) {
            insideSum += v;
            ++insideCount;
        } else {
            g.outsideField.push_back(magnitude(sums.fx[c], sums.fy[c]));
        }
    }
    g.conductorPotential = insideCount > 0 ? insideSum / double(insideCount) : highest;
    std::sort(g.outsideField.begin(), g.outsideField.end());
    // Inside a conductor the field all but cancels: an error measured against it
    // would refine every cell there. Below the weakest field outside, where the
    // colours end, an error shows nowhere.
    const double weakest = g.outsideField.empty() ? 0.0 : g.outsideField.front();
    double span = g.conductorPotential - g.lowest;
    if (!(span > 0)) span = highest - g.lowest;
    const double tolerance = POTENTIAL_TOLERANCE * span / (EQUIPOTENTIAL_COUNT + 1);

    // ---- which cells are summed node by node ----
    const auto cellIndex = [&](int32_t I, int32_t J) { return size_t(J) * size_t(cellColumns) + size_t(I); };
    std::vector<uint8_t> holdsCharge(size_t(cellColumns) * size_t(cellRows), 0);
    for (int32_t j = 0; j < sim.chargeCount; ++j) {
        const double cx = std::floor(x[size_t(j)] / cellSide), cy = std::floor(y[size_t(j)] / cellSide);
        if (cx >= 0 && cx < cellColumns && cy >= 0 && cy < cellRows) holdsCharge[cellIndex(int32_t(cx), int32_t(cy))] = 1;
    }
    // Does the midpoint m agree with the mean of the edge's ends a and b?
    const auto agrees = [&](size_t m, size_t a, size_t b) {
        const double v = (sums.potential[a] + sums.potential[b]) * 0.5;
        const double fx = (sums.fx[a] + sums.fx[b]) * 0.5, fy = (sums.fy[a] + sums.fy[b]) * 0.5;
        return std::fabs(sums.potential[m] - v) <= tolerance &&
               magnitude(sums.fx[m] - fx, sums.fy[m] - fy) <=
                   FIELD_TOLERANCE * std::max(weakest, magnitude(sums.fx[m], sums.fy[m]));
    };
    const auto node = [&](int32_t I, int32_t J) { return size_t(J) * size_t(nodeColumns) + size_t(I); };
    std::vector<uint8_t> refined(holdsCharge.size(), 0);
    for (int32_t J = 0; J < cellRows; ++J)
        for (int32_t I = 0; I < cellColumns; ++I) {
            bool near = false;
            for (int32_t b = std::max(0, J - 1); b <= std::min(cellRows - 1, J + 1); ++b)
                for (int32_t a = std::max(0, I - 1); a <= std::min(cellColumns - 1, I + 1); ++a)
                    near = near || holdsCharge[cellIndex(a, b)];
            const size_t top = horizontalFirst + size_t(J) * size_t(cellColumns) + size_t(I);
            const size_t bottom = top + size_t(cellColumns);
            const size_t left = verticalFirst + size_t(J) * size_t(nodeColumns) + size_t(I);
            const bool smooth = agrees(top, node(I, J), node(I + 1, J)) &&
                                agrees(bottom, node(I, J + 1), node(I + 1, J + 1)) &&
                                agrees(left, node(I, J), node(I, J + 1)) &&
                                agrees(left + 1, node(I + 1, J), node(I + 1, J + 1));
            refined[cellIndex(I, J)] = near || !smooth;
        }

    // ---- the fine nodes ----
    // A node is summed directly when a cell it belongs to is refined, else it is
    // interpolated in its owner cell, the one to its lower right within the grid.
    // Row by row on the threads: each node's value is its own sum or
    // interpolation, whichever thread takes its row.
    const size_t fineCount = size_t(g.columns) * size_t(g.rows);
    g.potential.resize(fineCount);
    g.field.resize(fineCount);
    const auto isDirect = [&](int32_t i, int32_t j) {
        // The cells that node (i, j) belongs to: i / K and the one before at a cell border, likewise j.
        const int32_t I1 = std::min(i / K, cellColumns - 1), J1 = std::min(j / K, cellRows - 1);
        const int32_t I0 = i % K == 0 && i > 0 ? i / K - 1 : I1, J0 = j % K == 0 && j > 0 ? j / K - 1 : J1;
        return refined[cellIndex(I0, J0)] || refined[cellIndex(I1, J0)] || refined[cellIndex(I0, J1)] ||
               refined[cellIndex(I1, J1)];
    };
    // The direct nodes in row order, from each row's count; coarse nodes are known.
    std::vector<int64_t> rowFirst(size_t(g.rows) + 1, 0);
    forEachPiece(parallel, g.rows, 16, [&](int64_t first, int64_t end) {
        for (int64_t j = first; j < end; ++j) {
            int64_t count = 0;
            for (int32_t i = 0; i < g.columns; ++i)
                count += isDirect(i, int32_t(j)) && !(i % K == 0 && j % K == 0);
            rowFirst[size_t(j) + 1] = count;
        }
    });
    for (size_t j = 0; j < size_t(g.rows); ++j) rowFirst[j + 1] += rowFirst[j];
    PointSums fine{};
    fine.x = x.data();
    fine.y = y.data();
    fine.q = sim.signs;
    fine.n = sim.chargeCount;
    const size_t directCount = size_t(rowFirst.back());
    std::vector<size_t> directIndex(directCount);
    fine.px.resize(directCount);
    fine.py.resize(directCount);
    forEachPiece(parallel, g.rows, 16, [&](int64_t first, int64_t end) {
        for (int64_t j = first; j < end; ++j) {
            size_t k = size_t(rowFirst[size_t(j)]);
            for (int32_t i = 0; i < g.columns; ++i) {
                if (!isDirect(i, int32_t(j)) || (i % K == 0 && j % K == 0)) continue;
                directIndex[k] = size_t(j) * size_t(g.columns) + size_t(i);
                fine.px[k] = i * spacing;
                fine.py[k] = double(j) * spacing;
                ++k;
            }
        }
    });
    sumPoints(parallel, fine);
    g.directNodes += int64_t(directCount);
    forEachPiece(parallel, g.rows, 16, [&](int64_t first, int64_t end) {
        for (int64_t j64 = first; j64 < end; ++j64) {
            const int32_t j = int32_t(j64);
            const int32_t J = std::min(j / K, cellRows - 1);
            const double t = double(j - J * K) / K;
            size_t k = size_t(rowFirst[size_t(j)]);
            for (int32_t i = 0; i < g.columns; ++i) {
                const size_t f = size_t(j) * size_t(g.columns) + size_t(i);
                if (i % K == 0 && j % K == 0) {
                    const size_t c = node(i / K, j / K);
                    g.potential[f] = sums.potential[c];
                    g.field[f] = magnitude(sums.fx[c], sums.fy[c]);
                    continue;
                }
                if (k < directIndex.size() && directIndex[k] == f) {
                    g.potential[f] = fine.potential[k];
                    g.field[f] = magnitude(fine.fx[k], fine.fy[k]);
                    ++k;
                    continue;
                }
                const int32_t I = std::min(i / K, cellColumns - 1);
                const double s = double(i - I * K) / K;
                const size_t n00 = node(I, J), n10 = node(I + 1, J), n01 = node(I, J + 1), n11 = node(I + 1, J + 1);
                const auto lerp = [&](const std::vector<double>& v) {
                    const double a = v[n00] + (v[n10] - v[n00]) * s, b = v[n01] + (v[n11] - v[n01]) * s;
                    return a + (b - a) * t;
                };
                g.potential[f] = lerp(sums.potential);
                g.field[f] = magnitude(lerp(sums.fx), lerp(sums.fy));
            }
        }
    });

    for (const double v : g.potential) g.lowest = std::min(g.lowest, v);
    const double step = (g.conductorPotential - g.lowest) / (EQUIPOTENTIAL_COUNT + 1);
    if (step > 0 && std::isfinite(step))
        for (int k = 1; k <= EQUIPOTENTIAL_COUNT; ++k) g.levels.push_back(g.lowest + k * step);
    return g;
}

// ---- contours ----

namespace {

// A contour's crossing of a grid edge: edge 2 f runs from fine node f to its
// right neighbour, edge 2 f + 1 from f to the node below it.
struct CrossedEdge {
    int64_t edge;
    int32_t segment;  // the segment ending on it
};

}  // namespace

namespace {

// The segments of one cell for `level` by marching squares, appended to ends as
// pairs of the edges they join; corners at or above the level count as above.
inline void addCellSegments(const FieldGrid& g, int64_t i, int64_t j, double v00, double v10, double v11, double v01,
                            double level, std::vector<int64_t>& ends) {
    const int64_t columns = g.columns;
    const int mask = (v00 >= level) | (v10 >= level) << 1 | (v11 >= level) << 2 | (v01 >= level) << 3;
    if (mask == 0 || mask == 15) return;
    const int64_t f = j * columns + i;
    const int64_t top = 2 * f, left = 2 * f + 1, right = 2 * (f + 1) + 1, bottom = 2 * (f + columns);
    // The edges each corner's side meets, walking the cell's corners
    // 00, 10, 11, 01: corner c lies between edges EDGE[c] and EDGE[c + 1].
    const int64_t edge[4] = {left, top, right, bottom};
    const auto add = [&](int64_t a, int64_t b) {
        ends.push_back(a);
        ends.push_back(b);
    };
    switch (mask) {
        case 1: case 14: add(edge[0], edge[1]); break;
        case 2: case 13: add(edge[1], edge[2]); break;
        case 4: case 11: add(edge[2], edge[3]); break;
        case 8: case 7: add(edge[3], edge[0]); break;
        case 3: case 12: add(edge[0], edge[2]); break;
        case 6: case 9: add(edge[1], edge[3]); break;
        case 5: case 10: {
            // A saddle: the mean of the corners decides whether the
            // above-level corners join across the middle.
            const bool middleAbove = (v00 + v10 + v11 + v01) * 0.25 >= level;
            if ((mask == 5) == middleAbove) {
                add(edge[1], edge[2]);
                add(edge[3], edge[0]);
            } else {
                add(edge[0], edge[1]);
                add(edge[2], edge[3]);
            }
            break;
        }
    }
}

// Joins the segments of `level` (segment k runs from ends[2k] to ends[2k + 1],
// in cell order) into polylines.
std::vector<std::vector<Vec2>> joinContour(const FieldGrid& g, double level, const std::vector<int64_t>& ends) {
    const int64_t columns = g.columns;
    const auto value = [&](int64_t i, int64_t j) { return g.potential[size_t(j * columns + i)]; };
    // The point where `level` crosses edge e, linear between its two nodes.
    const auto crossing = [&](int64_t e) {
        const int64_t f = e / 2, i = f % columns, j = f / columns;
        const int64_t i1 = e % 2 ? i : i + 1, j1 = e % 2 ? j + 1 : j;
        const double a = value(i, j), b = value(i1, j1);
        const double u = (level - a) / (b - a);
        return Vec2{(double(i) + double(i1 - i) * u) * g.spacing, (double(j) + double(j1 - j) * u) * g.spacing};
    };

    // Join the segments at their shared edges: every edge has one or two.
    const int32_t segments = int32_t(ends.size() / 2);
    std::vector<CrossedEdge> byEdge(ends.size());
    for (size_t k = 0; k < ends.size(); ++k) byEdge[k] = {ends[k], int32_t(k / 2)};
    std::sort(byEdge.begin(), byEdge.end(), [](const CrossedEdge& a, const CrossedEdge& b) {
        return a.edge != b.edge ? a.edge < b.edge : a.segment < b.segment;
    });
    // The other segment on edge e besides `segment`, or -1.
    const auto other = [&](int64_t e, int32_t segment) {
        auto it = std::lower_bound(byEdge.begin(), byEdge.end(), e,
                                   [](const CrossedEdge& c, int64_t edge) { return c.edge < edge; });
        for (; it != byEdge.end() && it->edge == e; ++it)
            if (it->segment != segment) return it->segment;
        return -1;
    };
    std::vector<uint8_t> used(size_t(segments), 0);
    std::vector<std::vector<Vec2>> lines;
    // Follows the chain from segment k leaving through edge `from`'s other end.
    const auto follow = [&](int32_t k, int64_t start) {
        std::vector<Vec2> line{crossing(start)};
        int64_t at = start;
        while (k >= 0 && !used[size_t(k)]) {
            used[size_t(k)] = 1;
            at = ends[2 * size_t(k)] == at ? ends[2 * size_t(k) + 1] : ends[2 * size_t(k)];
            line.push_back(crossing(at));
            k = other(at, k);
        }
        lines.push_back(std::move(line));
    };
    // Open contours start on the grid's border, an edge with one segment; the rest are closed.
    for (int32_t k = 0; k < segments; ++k)
        for (int end = 0; end < 2 && !used[size_t(k)]; ++end)
            if (other(ends[2 * size_t(k) + size_t(end)], k) < 0) follow(k, ends[2 * size_t(k) + size_t(end)]);
    for (int32_t k = 0; k < segments; ++k)
        if (!used[size_t(k)]) follow(k, ends[2 * size_t(k)]);
    return lines;
}

}  // namespace

std::vector<std::vector<std::vector<Vec2>>> traceContours(const FieldGrid& g, const std::vector<double>& levels,
                                                          const Parallel& parallel) {
    const int64_t columns = g.columns;
    std::vector<std::vector<int64_t>> ends(levels.size());
    const bool increasing = std::is_sorted(levels.begin(), levels.end());
    // Per node, how many levels lie at or below its potential: level k counts
    // the node as above it exactly when k < band, so level k crosses a cell
    // when its corners' bands span it, min <= k < max. One search per node,
    // and the cells no level crosses cost a comparison.
    // Evenly spaced levels give the band at once, up to a rounding that the
    // comparisons after it put right; any others are found by those alone.
    std::vector<uint32_t> band(g.potential.size());
    const int64_t count = int64_t(levels.size());
    const double first = count > 0 ? levels.front() : 0.0;
    const double perLevel = count > 1 && levels.back() > first ? double(count - 1) / (levels.back() - first) : 0.0;
    forEachPiece(parallel, int64_t(band.size()), 16384, [&](int64_t begin, int64_t end) {
        for (size_t f = size_t(begin); f < size_t(end); ++f) {
            const double v = g.potential[f];
            if (!increasing || std::isnan(v)) continue;  // such cells try every level
            const double guess = (v - first) * perLevel + 1;
            int64_t b = guess > 0 ? (guess < double(count) ? int64_t(guess) : count) : 0;
            while (b < count && levels[size_t(b)] <= v) ++b;
            while (b > 0 && levels[size_t(b - 1)] > v) --b;
            band[f] = uint32_t(b);
        }
    });
    // The cells in pieces of rows on the threads, each piece's segments per
    // level kept apart and then appended in the pieces' order: the lists of a
    // pass over every row in turn.
    constexpr int64_t ROWS_A_PIECE = 32;
    const int64_t cellRows = std::max<int64_t>(g.rows - 1, 0);
    const int64_t pieces = (cellRows + ROWS_A_PIECE - 1) / ROWS_A_PIECE;
    std::vector<std::vector<std::vector<int64_t>>> pieceEnds(size_t(pieces), std::vector<std::vector<int64_t>>(levels.size()));
    forEachPiece(parallel, pieces, 1, [&](int64_t firstPiece, int64_t endPiece) {
        for (int64_t piece = firstPiece; piece < endPiece; ++piece) {
            std::vector<std::vector<int64_t>>& mine = pieceEnds[size_t(piece)];
            for (int64_t j = piece * ROWS_A_PIECE; j < std::min(cellRows, (piece + 1) * ROWS_A_PIECE); ++j)
                for (int64_t i = 0; i + 1 < columns; ++i) {
                    const size_t f = size_t(j * columns + i), below = f + size_t(columns);
                    const double v00 = g.potential[f], v10 = g.potential[f + 1], v11 = g.potential[below + 1],
                                 v01 = g.potential[below];
                    size_t k = 0, end = levels.size();
                    if (increasing && !std::isnan(v00) && !std::isnan(v10) && !std::isnan(v11) && !std::isnan(v01)) {
                        k = std::min(std::min(band[f], band[f + 1]), std::min(band[below + 1], band[below]));
                        end = std::max(std::max(band[f], band[f + 1]), std::max(band[below + 1], band[below]));
                    }
                    for (; k < end; ++k) addCellSegments(g, i, j, v00, v10, v11, v01, levels[k], mine[k]);
                }
        }
    });
    for (const std::vector<std::vector<int64_t>>& mine : pieceEnds)
        for (size_t k = 0; k < levels.size(); ++k) ends[k].insert(ends[k].end(), mine[k].begin(), mine[k].end());
    // Each level's lines are joined on their own, a level per claim.
    std::vector<std::vector<std::vector<Vec2>>> out(levels.size());
    forEachPiece(parallel, int64_t(levels.size()), 1, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) out[size_t(k)] = joinContour(g, levels[size_t(k)], ends[size_t(k)]);
    });
    return out;
}

std::vector<std::vector<Vec2>> traceContour(const FieldGrid& g, double level) {
    const int64_t columns = g.columns;
    const auto value = [&](int64_t i, int64_t j) { return g.potential[size_t(j * columns + i)]; };
    std::vector<int64_t> ends;
    for (int64_t j = 0; j + 1 < g.rows; ++j)
        for (int64_t i = 0; i + 1 < columns; ++i)
            addCellSegments(g, i, j, value(i, j), value(i + 1, j), value(i + 1, j + 1), value(i, j + 1), level, ends);
    return joinContour(g, level, ends);
}
