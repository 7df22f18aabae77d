// The fast relaxation: a start on the outline from a coarse continuum, then FIRE
// along the outline with the tangential force over the local stiffness.
#include "dynamics/relax.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "field/continuum.h"
#include "field/fastsum.h"
#include "field/pointtree.h"
#include "dynamics/pool.h"
#include "outline/index.h"
#include "util/fatal.h"

namespace {

inline double dot(Vec2 a, double dx, double dy) { return a.x * dx + a.y * dy; }

// ---- the force and stiffness kernels ----
//
// One lane is one target running its own ascending sum, so the width and the
// split of targets over threads never change a bit. 1 / r^2 is taken once and
// serves all three sums.

void relaxForcesScalar(const double* x, const double* y, int n, int begin, int end, double* fx, double* fy,
                       double* d) {
    for (int i = begin; i < end; ++i) {
        const double xi = x[i], yi = y[i];
        double sx = 0, sy = 0, sd = 0;
        for (int j = 0; j < n; ++j) {
            const double dx = xi - x[j], dy = yi - y[j];
            const double r2 = dx * dx + dy * dy;
            const double inv = r2 > 0 ? 1.0 / r2 : 0.0;
            sx = sx + dx * inv;
            sy = sy + dy * inv;
            sd = sd + inv;
        }
        fx[i] = sx;
        fy[i] = sy;
        d[i] = sd;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void relaxForcesAvx512(const double* x, const double* y, int n, int begin,
                                                          int end, double* fx, double* fy, double* d) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    for (int i = begin; i < end; i += 8) {
        const __mmask8 lanes = end - i >= 8 ? __mmask8(0xff) : __mmask8((1u << (end - i)) - 1);
        const __m512d xi = _mm512_loadu_pd(x + i), yi = _mm512_loadu_pd(y + i);
        __m512d sx = zero, sy = zero, sd = zero;
        for (int j = 0; j < n; ++j) {
            const __m512d dx = _mm512_sub_pd(xi, _mm512_set1_pd(x[j]));
            const __m512d dy = _mm512_sub_pd(yi, _mm512_set1_pd(y[j]));
            const __m512d r2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
            const __mmask8 apart = _mm512_cmp_pd_mask(r2, zero, _CMP_GT_OQ);
            const __m512d inv = _mm512_maskz_div_pd(apart, one, r2);
            sx = _mm512_add_pd(sx, _mm512_mul_pd(dx, inv));
            sy = _mm512_add_pd(sy, _mm512_mul_pd(dy, inv));
            sd = _mm512_add_pd(sd, inv);
        }
        _mm512_mask_storeu_pd(fx + i, lanes, sx);
        _mm512_mask_storeu_pd(fy + i, lanes, sy);
        _mm512_mask_storeu_pd(d + i, lanes, sd);
    }
}
#endif

// The same sums with a sign per charge: charge j's terms of the force weigh
// q[j], and the target's sum is multiplied by its own q[i], so that opposite
// charges attract. The stiffness stays the sum of 1 / r^2 over every other
// charge whatever its sign: it scales the step, and a sum of signed terms could
// vanish between a positive and a negative neighbour. Only a run with signs
// takes these, so a run of positive charges keeps the kernels above.
void relaxSignedForcesScalar(const double* x, const double* y, const double* q, int n, int begin, int end,
                             double* fx, double* fy, double* d) {
    for (int i = begin; i < end; ++i) {
        const double xi = x[i], yi = y[i];
        double sx = 0, sy = 0, sd = 0;
        for (int j = 0; j < n; ++j) {
            const double dx = xi - x[j], dy = yi - y[j];
            const double r2 = dx * dx + dy * dy;
            const double inv = r2 > 0 ? 1.0 / r2 : 0.0;
            const double w = q[j] * inv;
            sx = sx + dx * w;
            sy = sy + dy * w;
            sd = sd + inv;
        }
        fx[i] = q[i] * sx;
        fy[i] = q[i] * sy;
        d[i] = sd;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void relaxSignedForcesAvx512(const double* x, const double* y, const double* q,
                                                                int n, int begin, int end, double* fx, double* fy,
                                                                double* d) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    for (int i = begin; i < end; i += 8) {
        const __mmask8 lanes = end - i >= 8 ? __mmask8(0xff) : __mmask8((1u << (end - i)) - 1);
        const __m512d xi = _mm512_loadu_pd(x + i), yi = _mm512_loadu_pd(y + i);
        __m512d sx = zero, sy = zero, sd = zero;
        for (int j = 0; j < n; ++j) {
            const __m512d dx = _mm512_sub_pd(xi, _mm512_set1_pd(x[j]));
            const __m512d dy = _mm512_sub_pd(yi, _mm512_set1_pd(y[j]));
            const __m512d r2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
            const __mmask8 apart = _mm512_cmp_pd_mask(r2, zero, _CMP_GT_OQ);
            const __m512d inv = _mm512_maskz_div_pd(apart, one, r2);
            const __m512d w = _mm512_mul_pd(_mm512_set1_pd(q[j]), inv);
            sx = _mm512_add_pd(sx, _mm512_mul_pd(dx, w));
            sy = _mm512_add_pd(sy, _mm512_mul_pd(dy, w));
            sd = _mm512_add_pd(sd, inv);
        }
        const __m512d qi = _mm512_loadu_pd(q + i);
        _mm512_mask_storeu_pd(fx + i, lanes, _mm512_mul_pd(qi, sx));
        _mm512_mask_storeu_pd(fy + i, lanes, _mm512_mul_pd(qi, sy));
        _mm512_mask_storeu_pd(d + i, lanes, sd);
    }
}
#endif

using RelaxKernelBody = void (*)(const double*, const double*, int, int, int, double*, double*, double*);
using RelaxSignedKernelBody = void (*)(const double*, const double*, const double*, int, int, int, double*, double*,
                                       double*);

RelaxSignedKernelBody signedKernelFor(RelaxKernelBody body) {
#if defined(__x86_64__)
    if (body == relaxForcesAvx512) return relaxSignedForcesAvx512;
#endif
    (void)body;
    return relaxSignedForcesScalar;
}

RelaxKernelBody widestKernel() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return relaxForcesAvx512;
#endif
    return relaxForcesScalar;
}

RelaxKernelBody activeKernel = nullptr;
int32_t fastSumCharges = RELAX_FAST_SUM_CHARGES;

// Positions packed for the kernels, with 8 entries of padding: a vector of
// targets may start at any index. Kept from phase to phase.
struct RelaxPhase {
    std::vector<double> x, y, fx, fy;
    std::vector<double> q;  // the signs, in a run that has them; padded like x
    Simulation* sim;
    int threads;
};
RelaxPhase phase;

void computeShare(void* context, int thread) {
    RelaxPhase& p = *static_cast<RelaxPhase*>(context);
    Simulation& sim = *p.sim;
    const int64_t n = sim.chargeCount;
    const int begin = int(n * thread / p.threads), end = int(n * (thread + 1) / p.threads);
    if (sim.signs)
        signedKernelFor(activeKernel)(p.x.data(), p.y.data(), p.q.data(), int(n), begin, end, p.fx.data(),
                                      p.fy.data(), sim.stiffness);
    else
        activeKernel(p.x.data(), p.y.data(), int(n), begin, end, p.fx.data(), p.fy.data(), sim.stiffness);
    for (int i = begin; i < end; ++i) {
        sim.charges[i].fx = p.fx[size_t(i)];
        sim.charges[i].fy = p.fy[size_t(i)];
    }
}

double driveOf(const Simulation& sim, int32_t i);
double gapAhead(const Simulation& sim, const OutlineOrder& order, int32_t i, int32_t j);

void fastPhase(Simulation& sim, OutlineOrder& order) {
    const int n = sim.chargeCount;
    const Parallel parallel = poolParallel(sim);
    std::unique_ptr<FastSum> sums;
    // The sums give the field of the signed charges; a charge's own sign turns
    // it into its force, as in the signed kernels.
    relaxFastSums(phase.x.data(), phase.y.data(), sim.signs ? phase.q.data() : nullptr, n, phase.fx.data(),
                  phase.fy.data(), sim.stiffness, parallel, sim.signs ? nullptr : &sums);
    for (int i = 0; i < n; ++i) {
        sim.charges[i].fx = phase.fx[size_t(i)];
        sim.charges[i].fy = phase.fy[size_t(i)];
        if (sim.signs) sim.charges[i].fx *= sim.signs[i], sim.charges[i].fy *= sim.signs[i];
    }
    order.response.clear();
    if (!sums || order.ahead.size() != size_t(n)) return;
    try {
        relaxResponseStep(sim, order, *sums, parallel);
    } catch (const std::bad_alloc&) {
        logError("out of memory");
    }
}

// ---- positions along the outline ----

// Arc along each ring from its vertex 0, summed as the continuum's elements sum
// it. The rings lie one after another in the array, each walking `next` from its
// lowest record to its closing record, so one pass in record order walks them all.
void measureRings(const Simulation& sim, std::vector<double>& vertexArc, std::vector<double>& ringLength,
                  std::vector<int32_t>* ringVertices = nullptr) {
    vertexArc.assign(size_t(sim.segmentCount), 0.0);
    ringLength.assign(size_t(sim.ringCount), 0.0);
    if (ringVertices) ringVertices->assign(size_t(sim.ringCount), 0);
    for (int32_t i = 0; i < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        const size_t r = size_t(sim.segments[i].ring);
        vertexArc[size_t(i)] = ringLength[r];
        ringLength[r] += sim.segments[i].length;
        if (ringVertices) ++(*ringVertices)[r];
    }
}

// The segment and offset of the point `arc` px along the ring whose vertex 0 is
// `start` (0 <= arc < its length): offset 0, the vertex itself, when the arc
// lands on one; the last segment's end rounds to vertex 0.
void pointAtArc(const Simulation& sim, const std::vector<double>& vertexArc, int32_t start, double arc,
                int32_t& segment, double& offset) {
    int32_t i = start;
    for (;;) {
        const PolygonSegment& s = sim.segments[i];
        const double u = arc - vertexArc[size_t(i)];
        if (u < s.length || s.next == start) {
            segment = i;
            offset = std::clamp(u, 0.0, s.length);
            if (offset >= s.length) {  // past the last segment's end: back at vertex 0
                segment = s.next;
                offset = 0;
            }
            return;
        }
        i = s.next;
    }
}

// Forward distance along the ring from charge i to charge j: 0 when they
// coincide, the whole ring when j is i.
double gapAhead(const Simulation& sim, const OutlineOrder& order, int32_t i, int32_t j) {
    const double length = order.ringLength[size_t(order.ringOf[size_t(i)])];
    if (i == j) return length;
    const ConductorCharge& a = sim.charges[i];
    const ConductorCharge& b = sim.charges[j];
    const double ua = sim.offsets[i], ub = sim.offsets[j];
    if (a.segment == b.segment && ub >= ua) return ub - ua;
    double d = (order.vertexArc[size_t(b.segment->index)] + ub) - (order.vertexArc[size_t(a.segment->index)] + ua);
    if (d < 0 || (d == 0 && a.segment == b.segment)) d += length;
    return d;
}

// The room charge i has towards its neighbour ahead (or behind): the gap, less
// the least gap when that neighbour has the other sign; never below 0.
double heldApart(const Simulation& sim, const OutlineOrder& order, int32_t i, bool forward) {
    const int32_t j = forward ? order.ahead[size_t(i)] : order.behind[size_t(i)];
    const double gap = forward ? gapAhead(sim, order, i, j) : gapAhead(sim, order, j, i);
    if (j == i || sim.signs[i] == sim.signs[j]) return gap;
    return std::fmax(gap - order.oppositeGap[size_t(order.ringOf[size_t(i)])], 0.0);
}

// ---- one charge's step ----

struct StepResult {
    int32_t segment;
    double offset;
    uint32_t vertices;  // vertices passed or reached
    bool cornered;      // stopped on a vertex by the corner rule
};

// Moves along the ring by `step` px (+: walking `next`) from segment k at offset
// u. Crossing a vertex, or leaving the one it sits on, needs the force to pull
// along the segment beyond it; otherwise the charge stops on the vertex. Passes
// at most as many vertices as the ring has.
StepResult walk(const Simulation& sim, Vec2 force, int32_t k, double u, double step, int32_t ringVertices) {
    const PolygonSegment* const s = sim.segments;
    StepResult r{k, u, 0, false};
    double rest = std::fabs(step);
    if (step > 0) {
        for (;;) {
            if (r.offset == 0 && dot(force, s[r.segment].dx, s[r.segment].dy) <= 0) {  // held on the vertex?
                r.cornered = true;
                return r;
            }
            const double room = s[r.segment].length - r.offset;
            if (rest < room) {
                const double u2 = r.offset + rest;
                if (u2 < s[r.segment].length) r.offset = u2;
                return r;
            }
            rest -= room;
            r.segment = s[r.segment].next;
            r.offset = 0;
            if (++r.vertices >= uint32_t(ringVertices) || rest == 0) return r;
        }
    }
    while (rest > 0) {
        if (r.offset > 0) {
            if (rest < r.offset) {
                r.offset -= rest;
                return r;
            }
            rest -= r.offset;
            r.offset = 0;
            ++r.vertices;
            if (rest == 0) return r;
        }
        const int32_t p = s[r.segment].prev;
        if (-dot(force, s[p].dx, s[p].dy) <= 0) {  // held on the vertex?
            r.cornered = true;
            return r;
        }
        if (r.vertices >= uint32_t(ringVertices)) return r;
        if (rest < s[p].length) {
            const double u2 = s[p].length - rest;
            if (u2 < s[p].length) {  // else the step rounds to nothing
                r.segment = p;
                r.offset = u2;
            }
            return r;
        }
        rest -= s[p].length;
        r.segment = p;
        r.offset = 0;
        ++r.vertices;
    }
    return r;
}

// Tangential force over stiffness of a charge on its segment, or at its vertex
// along whichever adjacent segment the force pulls it (0 while it presses the
// charge against both).
double driveOf(const Simulation& sim, int32_t i) {
    const ConductorCharge& c = sim.charges[i];
    const double D = sim.stiffness[i];
    if (!(D > 0)) return 0;
    const Vec2 f = {c.fx, c.fy};
    const PolygonSegment& s = *c.segment;
    const double ahead = dot(f, s.dx, s.dy);
    if (sim.offsets[i] > 0) return ahead / D;
    const PolygonSegment& p = sim.segments[s.prev];
    const double back = -dot(f, p.dx, p.dy);
    if (ahead > 0 && ahead >= back) return ahead / D;
    if (back > 0) return -back / D;
    return 0;
}

}  // namespace

// ---- set-up ----

Vec2 outlinePoint(const PolygonSegment& segment, double offset) {
    return {segment.x + offset * segment.dx, segment.y + offset * segment.dy};
}

void settleChargeRecord(Simulation& sim, ConductorCharge& charge, int32_t segment, double offset) {
    if (charge.atvertex && charge.vertexSegment && charge.vertexSegment->occupant == &charge)
        charge.vertexSegment->occupant = nullptr;
    PolygonSegment& s = sim.segments[segment];
    const Vec2 p = outlinePoint(s, offset);
    charge.x = p.x;
    charge.y = p.y;
    charge.surface = 1;
    charge.segment = &s;
    sim.offsets[charge.index] = offset;
    if (offset == 0) {
        charge.atvertex = 1;
        charge.vertexSegment = &s;
        charge.likelyExit = &s;
        charge.otherExit = &sim.segments[s.prev];
        s.occupant = &charge;
    } else {
        charge.atvertex = 0;
        charge.vertexSegment = charge.likelyExit = charge.otherExit = nullptr;
    }
}

const char* placeChargesOnOutline(Simulation& sim) {
    OutlineConductors conductors;
    findOutlineConductors(sim, conductors);
    std::vector<int32_t> counts;
    countConductorCharges(sim, conductors, counts);
    std::vector<double> charge(counts.begin(), counts.end());
    ContinuumSolution solution;
    if (conductors.conductorCount > 0) {
        if (const char* message =
                solveContinuumCoarse(sim, conductors, charge.data(), RELAX_START_ELEMENT_LENGTH, solution, poolParallel(sim)))
            return message;
    }

    std::vector<double> vertexArc, ringLength;
    measureRings(sim, vertexArc, ringLength);
    struct Place {
        int32_t segment;
        double offset;
    };
    std::vector<Place> places;
    std::vector<double> signs;  // of each place; all +1 unless some conductor holds induced charge
    bool anyNegative = false;
    std::vector<double> positiveArcs, negativeArcs;

    // How many charges of each sign every ring gets. A conductor that holds
    // fewer charges than the negative charge the others' field induces on it (half
    // a charge's worth or more, over all its rings) holds that many negative
    // charges, rounded, and as many more positive ones (a neutral one equal
    // numbers of each), shared out over its rings, its holes too, in proportion
    // to each ring's charge of that sign. Any other conductor keeps its count on
    // its outer ring, and its holes get none: on a conductor that holds more
    // charge than its neighbours induce, negative density is a sliver next to
    // them, which a few negative charges would follow worse than none.
    const size_t ringCount = conductors.ringStart.size();
    std::vector<double> ringPositive(ringCount, 0.0), ringNegative(ringCount, 0.0);
    std::vector<double> conductorNegative(size_t(conductors.conductorCount), 0.0);
    for (size_t r = 0; r < ringCount && conductors.conductorCount > 0; ++r) {
        for (int32_t q = solution.ringFirstElement[r]; q < solution.ringFirstElement[r + 1]; ++q) {
            const ContinuumElement& e = solution.elements[size_t(q)];
            ringPositive[r] += std::fmax(e.density, 0.0) * e.length;
            ringNegative[r] += std::fmax(-e.density, 0.0) * e.length;
        }
        conductorNegative[size_t(conductors.ringConductor[r])] += ringNegative[r];
    }
    std::vector<int32_t> ringPositives(ringCount, 0), ringNegatives(ringCount, 0);
    // Shares `total` over the conductor's rings by `weight`, largest remainders first.
    auto share = [&](int32_t c, int64_t total, const std::vector<double>& weight, std::vector<int32_t>& out) {
        double sum = 0;
        for (size_t r = 0; r < ringCount; ++r)
            if (conductors.ringConductor[r] == c) sum += weight[r];
        if (!(sum > 0)) return;
        int64_t given = 0;
        std::vector<std::pair<double, size_t>> rest;
        for (size_t r = 0; r < ringCount; ++r) {
            if (conductors.ringConductor[r] != c) continue;
            const double exact = double(total) * weight[r] / sum;
            out[r] = int32_t(std::floor(exact));
            given += out[r];
            rest.push_back({exact - std::floor(exact), r});
        }
        std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t k = 0; given < total && k < rest.size(); ++k, ++given) ++out[rest[k].second];
    };
    for (int32_t c = 0; c < conductors.conductorCount; ++c) {
        const int64_t count = counts[size_t(c)];
        const int64_t negatives =
            std::min<int64_t>(int64_t(std::floor(conductorNegative[size_t(c)] + 0.5)), (INT32_MAX - count) / 2);
        if (negatives > 0 && double(count) < conductorNegative[size_t(c)]) {
            anyNegative = true;
            share(c, count + negatives, ringPositive, ringPositives);
            share(c, negatives, ringNegative, ringNegatives);
        } else {
            for (size_t r = 0; r < ringCount; ++r)
                if (conductors.ringConductor[r] == c && conductors.ringDepth[r] % 2 == 0)
                    ringPositives[r] = int32_t(count);
        }
    }
    int64_t total = 0;
    for (size_t r = 0; r < ringCount; ++r) total += int64_t(ringPositives[r]) + ringNegatives[r];
    if (total > INT32_MAX)
        return formatMessage("the induced charge needs %lld charges, more than %d", (long long)total, INT32_MAX);

    for (int32_t r = 0; r < int32_t(ringCount); ++r) {
        const int32_t positives = ringPositives[size_t(r)], negatives = ringNegatives[size_t(r)];
        if (positives + negatives == 0) continue;
        const ContinuumElement* e = solution.elements.data() + solution.ringFirstElement[size_t(r)];
        const int32_t m = solution.ringFirstElement[size_t(r) + 1] - solution.ringFirstElement[size_t(r)];
        const double length = ringLength[size_t(r)];
        // Charge k of `n` of one sign sits where the cumulative charge of that
        // sign reaches k + 1/2, the density of that sign scaled to n on this
        // ring; density of the other sign counts as none.
        auto quantiles = [&](double sign, int32_t n, std::vector<double>& arcs) {
            arcs.clear();
            double total = 0;
            for (int32_t q = 0; q < m; ++q) total += std::fmax(sign * e[q].density, 0.0) * e[q].length;
            double before = 0;
            int32_t q = 0;
            for (int32_t k = 0; k < n; ++k) {
                double arc;
                if (!(total > 0)) {  // no density of this sign at all: an even spread
                    arc = length * (k + 0.5) / n;
                } else {
                    const double target = (k + 0.5) * total / n;
                    while (q + 1 < m && before + std::fmax(sign * e[q].density, 0.0) * e[q].length <= target) {
                        before += std::fmax(sign * e[q].density, 0.0) * e[q].length;
                        ++q;
                    }
                    const double own = std::fmax(sign * e[q].density, 0.0) * e[q].length;
                    const double w = own > 0 ? std::clamp((target - before) / own, 0.0, 1.0) : 0.5;
                    arc = e[q].arc + (w - 0.5) * e[q].length;
                }
                arcs.push_back(std::clamp(arc, 0.0, std::nextafter(length, 0.0)));
            }
        };
        quantiles(1.0, positives, positiveArcs);
        quantiles(-1.0, negatives, negativeArcs);
        // Both in increasing arc, merged: the charges of a ring follow it in index order.
        size_t a = 0, b = 0;
        while (a < positiveArcs.size() || b < negativeArcs.size()) {
            const bool positive =
                b == negativeArcs.size() || (a < positiveArcs.size() && positiveArcs[a] <= negativeArcs[b]);
            Place p;
            const double arc = positive ? positiveArcs[a++] : negativeArcs[b++];
            pointAtArc(sim, vertexArc, conductors.ringStart[size_t(r)], arc, p.segment, p.offset);
            places.push_back(p);
            signs.push_back(positive ? 1.0 : -1.0);
        }
    }

    for (int32_t s = 0; s < sim.segmentCount; ++s) sim.segments[s].occupant = nullptr;
    sim.chargeSpare += sim.chargeCount;
    sim.chargeCount = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        ConductorCharge& c = addConductorCharge(sim);
        const int32_t index = c.index;
        c = ConductorCharge{};
        c.index = index;
    }
    allocateRelaxArrays(sim);
    free(sim.signs);
    sim.signs = nullptr;
    if (anyNegative) {
        allocateChargeSigns(sim);
        for (size_t i = 0; i < places.size(); ++i) sim.signs[i] = signs[i];
    }
    for (size_t i = 0; i < places.size(); ++i)
        settleChargeRecord(sim, sim.charges[i], places[i].segment, places[i].offset);
    sim.surfaceCharges = sim.chargeCount;
    sim.totalCharges = sim.chargeCount;
    sim.relax = RELAX_FAST;
    sim.fireTimestep = FIRE_TIMESTEP_START;
    sim.fireMixing = FIRE_MIXING_START;
    sim.fireCalmSteps = 0;
    return nullptr;
}

void takeChargesToOutline(Simulation& sim) {
    if (!sim.offsets) allocateRelaxArrays(sim);
    sim.relax = RELAX_FAST;
    sim.fireTimestep = FIRE_TIMESTEP_START;
    sim.fireMixing = FIRE_MIXING_START;
    sim.fireCalmSteps = 0;
    for (int32_t s = 0; s < sim.segmentCount; ++s) sim.segments[s].occupant = nullptr;
    for (int32_t i = 0; i < sim.chargeCount; ++i) {
        ConductorCharge& c = sim.charges[i];
        Vec2 p = {c.x, c.y};
        int32_t segment = c.segment ? c.segment->index : -1;
        double offset = 0;
        if (c.surface && c.atvertex) {
            segment = c.vertexSegment->index;
        } else {
            // A surface charge stays on its segment. Any other goes to the nearest
            // point of the whole outline, which for a charge inside a conductor
            // lies on that conductor's own outline: the straight way to any other
            // crosses its own first.
            if (!c.surface) segment = findNearestSegment(sim, p, p, p);
            assert(segment >= 0);
            const PolygonSegment& s = sim.segments[segment];
            offset = std::clamp((p.x - s.x) * s.dx + (p.y - s.y) * s.dy, 0.0, s.length);
        }
        if (offset >= sim.segments[segment].length) {
            segment = sim.segments[segment].next;
            offset = 0;
        }
        // Vertices hold one charge: a second one on the same vertex waits just past it.
        if (offset == 0 && sim.segments[segment].occupant) {
            offset = sim.segments[segment].length * 1e-9;
            while (offset < sim.segments[segment].length) {
                bool taken = false;
                for (int32_t j = 0; j < i && !taken; ++j)
                    taken = sim.charges[j].segment == &sim.segments[segment] && sim.offsets[j] == offset;
                if (!taken) break;
                offset *= 2;
            }
        }
        c.atvertex = 0;
        c.vertexSegment = nullptr;
        settleChargeRecord(sim, c, segment, offset);
    }
    sim.surfaceCharges = sim.chargeCount;
}

void buildOutlineOrder(const Simulation& sim, OutlineOrder& order) {
    measureRings(sim, order.vertexArc, order.ringLength, &order.ringVertices);
    const int32_t n = sim.chargeCount;
    order.ringOf.assign(size_t(n), 0);
    order.ahead.assign(size_t(n), 0);
    order.behind.assign(size_t(n), 0);
    order.drive.assign(size_t(n), 0.0);
    std::vector<std::vector<int32_t>> rings(size_t(sim.ringCount));
    for (int32_t i = 0; i < n; ++i) {
        order.ringOf[size_t(i)] = sim.charges[i].segment->ring;
        rings[size_t(sim.charges[i].segment->ring)].push_back(i);
    }
    for (std::vector<int32_t>& ring : rings) {
        // By segment along the ring, then offset, then index: exact, no arc sums.
        std::sort(ring.begin(), ring.end(), [&](int32_t a, int32_t b) {
            const double aa = order.vertexArc[size_t(sim.charges[a].segment->index)];
            const double ab = order.vertexArc[size_t(sim.charges[b].segment->index)];
            if (aa != ab) return aa < ab;
            if (sim.offsets[a] != sim.offsets[b]) return sim.offsets[a] < sim.offsets[b];
            return a < b;
        });
        const size_t m = ring.size();
        for (size_t q = 0; q < m; ++q) {
            order.ahead[size_t(ring[q])] = ring[(q + 1) % m];
            order.behind[size_t(ring[q])] = ring[(q + m - 1) % m];
        }
    }
    order.oppositeGap.assign(size_t(sim.ringCount), 0.0);
    if (sim.signs)
        for (size_t r = 0; r < rings.size(); ++r)
            if (!rings[r].empty())
                order.oppositeGap[r] = RELAX_OPPOSITE_GAP * order.ringLength[r] / double(rings[r].size());
}

double outlineArc(const Simulation& sim, const OutlineOrder& order, int32_t i) {
    return order.vertexArc[size_t(sim.charges[i].segment->index)] + sim.offsets[i];
}

// ---- the cycle ----

void setRelaxKernel(RelaxKernel kernel) {
    activeKernel = kernel == RelaxKernel::scalar ? relaxForcesScalar : widestKernel();
}

void setRelaxFastSumCharges(int32_t charges) { fastSumCharges = charges; }

void relaxFastSums(const double* x, const double* y, const double* weight, int n, double* fx, double* fy, double* d,
                   const Parallel& parallel) {
    relaxFastSums(x, y, weight, n, fx, fy, d, parallel, nullptr);
}

void relaxFastSums(const double* x, const double* y, const double* weight, int n, double* fx, double* fy, double* d,
                   const Parallel& parallel, std::unique_ptr<FastSum>* keep) {
    if (n <= 0) return;
    std::vector<Vec2> points(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) points[size_t(i)] = {x[i], y[i]};
    std::vector<double> ones;
    if (!weight) {
        ones.assign(size_t(n), 1.0);
        weight = ones.data();
    }
    try {
        std::vector<double> phi(static_cast<size_t>(n));
        {
            auto sums = std::make_unique<FastSum>(points, points, points, FastSumOptions{RELAX_SUM_TOLERANCE}, parallel);
            sums->potentialAndField(weight, phi.data(), fx, fy, parallel);
            if (keep) *keep = std::move(sums);
        }
        PointTreeOptions options;
        options.theta = RELAX_STIFFNESS_THETA;
        options.fieldOrder = -1;
        options.stiffnessDegree = RELAX_STIFFNESS_DEGREE;
        const PointTree tree(x, y, weight, n, options);
        tree.stiffnessOfCharges(d, parallel);
    } catch (const std::bad_alloc&) {
        logError("out of memory");
    }
}

void relaxResponseStep(const Simulation& sim, OutlineOrder& order, const FastSum& sums, const Parallel& parallel) {
    const int32_t n = sim.chargeCount;
    const size_t count = static_cast<size_t>(n);
    // Each charge's tangential force as the motion takes it, and its spacing: the
    // length of outline that is its share, 1 / density.
    std::vector<double> t(count), spacing(count), arcMean(count, 0.0), rest(count, 0.0), chain(count, 0.0);
    std::vector<char> held(count, 0), seen(count, 0);
    for (int32_t i = 0; i < n; ++i) {
        t[size_t(i)] = driveOf(sim, i) * sim.stiffness[i];
        const int32_t a = order.ahead[size_t(i)], b = order.behind[size_t(i)];
        spacing[size_t(i)] = 0.5 * (gapAhead(sim, order, i, a) + gapAhead(sim, order, b, i));
        held[size_t(i)] = sim.offsets[i] == 0 && t[size_t(i)] == 0;
    }
    // The mean force of each stretch of ring between held charges (of a whole
    // ring that has none), which the kernel below must not see, and its step:
    // between held ends the half-order operator's answer to a uniform force,
    // mean * sqrt(x (L - x)) / (pi * density) at x px from one end of L; round a
    // ring without held charges it would turn the whole ring, which only the
    // polygon resists, so there each charge takes its own Newton step of it.
    // Each ring's mean spacing (its length over its charges).
    std::vector<double> meanSpacing(size_t(sim.ringCount), 0.0);
    std::vector<int32_t> ringCharges(size_t(sim.ringCount), 0);
    for (int32_t i = 0; i < n; ++i) ++ringCharges[size_t(order.ringOf[size_t(i)])];
    for (size_t r = 0; r < meanSpacing.size(); ++r)
        if (ringCharges[r] > 0) meanSpacing[r] = order.ringLength[r] / ringCharges[r];
    std::vector<int32_t> ring, arc;
    std::vector<double> x, lower, upper;
    // The Newton step of the stretch's chain: the stiffness on the diagonal and
    // each pair of neighbours' own second derivative off it, (e_i . e_j) / r^2 -
    // 2 (d . e_i)(d . e_j) / r^4 (-1 / r^2 for neighbours in line), a tridiagonal
    // system that is diagonally dominant, solved along the stretch.
    auto solveChain = [&]() {
        const size_t m = arc.size();
        lower.assign(m, 0.0);
        upper.assign(m, 0.0);
        auto coupling = [&](int32_t a, int32_t b) {
            const ConductorCharge& p = sim.charges[a];
            const ConductorCharge& q = sim.charges[b];
            const double dx = p.x - q.x, dy = p.y - q.y, r2 = dx * dx + dy * dy;
            if (!(r2 > 0)) return 0.0;
            const double ea = dx * p.segment->dx + dy * p.segment->dy, eb = dx * q.segment->dx + dy * q.segment->dy;
            const double along = p.segment->dx * q.segment->dx + p.segment->dy * q.segment->dy;
            return along / r2 - 2 * ea * eb / (r2 * r2);
        };
        for (size_t k = 0; k + 1 < m; ++k) upper[k] = lower[k + 1] = coupling(arc[k], arc[k + 1]);
        double previousUpper = 0, previousRight = 0;
        for (size_t k = 0; k < m; ++k) {
            const size_t i = size_t(arc[k]);
            const double D = sim.stiffness[arc[k]];
            const double pivot = (D > 0 ? D : 1.0) - lower[k] * previousUpper;
            const double right = D > 0 ? t[i] : 0.0;
            upper[k] /= pivot;
            chain[i] = (right - lower[k] * previousRight) / pivot;
            previousUpper = upper[k];
            previousRight = chain[i];
        }
        for (size_t k = m - 1; k-- > 0;) chain[size_t(arc[k])] -= upper[k] * chain[size_t(arc[k + 1])];
    };
    auto stretch = [&](int32_t from, int32_t to, bool ends) {
        solveChain();
        double sum = 0, length = 0;
        for (const int32_t k : arc) sum += t[size_t(k)] * spacing[size_t(k)], length += spacing[size_t(k)];
        const double mean = length > 0 ? sum / length : 0.0;
        x.resize(arc.size());
        double along = ends ? gapAhead(sim, order, from, arc[0]) : 0.0;
        for (size_t k = 0; k < arc.size(); ++k) {
            if (k > 0) along += gapAhead(sim, order, arc[k - 1], arc[k]);
            x[k] = along;
        }
        const double total = ends ? along + gapAhead(sim, order, arc.back(), to) : 0.0;
        for (size_t k = 0; k < arc.size(); ++k) {
            const size_t i = size_t(arc[k]);
            arcMean[i] = mean;
            const double D = sim.stiffness[arc[k]];
            rest[i] = ends ? mean * spacing[i] / std::numbers::pi * std::sqrt(std::fmax(x[k] * (total - x[k]), 0.0))
                      : D > 0 ? mean / D
                              : 0.0;
        }
    };
    for (int32_t i = 0; i < n; ++i) {
        if (seen[size_t(i)]) continue;
        ring.clear();
        int32_t j = i;
        do {
            ring.push_back(j);
            seen[size_t(j)] = 1;
            j = order.ahead[size_t(j)];
        } while (j != i);
        const size_t m = ring.size();
        size_t first = 0;
        while (first < m && !held[size_t(ring[first])]) ++first;
        if (first == m) {
            arc = ring;
            stretch(-1, -1, false);
            continue;
        }
        for (size_t q = first, walked = 0; walked < m;) {
            arc.clear();
            size_t e = (q + 1) % m;
            for (++walked; walked < m && !held[size_t(ring[e])]; ++walked, e = (e + 1) % m) arc.push_back(ring[e]);
            if (!arc.empty()) stretch(ring[q], ring[e], true);
            q = e;
        }
    }
    // The rest is the kernel's: u = S[w] / (pi^2 density) with w = spacing * (t - mean)
    // and S the logarithmic potential of the charges weighted by w, a charge's
    // own share taken as a uniform line of its spacing s: s (1 - ln(s / 2)).
    std::vector<double> w(count), phi(count);
    for (int32_t i = 0; i < n; ++i) w[size_t(i)] = spacing[size_t(i)] * (t[size_t(i)] - arcMean[size_t(i)]);
    sums.potential(w.data(), phi.data(), parallel, RELAX_RESPONSE_ORDER);
    order.response.resize(count);
    constexpr double piSquared = std::numbers::pi * std::numbers::pi;
    for (int32_t i = 0; i < n; ++i) {
        const size_t k = size_t(i);
        const double s = spacing[k];
        const double own = s > 0 ? w[k] * (1 - std::log(0.5 * s)) : 0.0;
        double u = s * (phi[k] + own) / piSquared + rest[k];
        // Near a vertex the charges held there break the continuum: blend into the
        // whole Newton step of the charge's chain (the cycle takes
        // RELAX_RESPONSE_FRACTION of the response, all of that step) within
        // RELAX_RESPONSE_VERTEX_SPACINGS spacings.
        const double offset = sim.offsets[i], length = sim.charges[i].segment->length;
        double b =
            s > 0 ? std::fmin(1.0, std::fmin(offset, length - offset) / (RELAX_RESPONSE_VERTEX_SPACINGS * s)) : 0.0;
        // Where the density falls far below the ring's mean (the charges are
        // sparse, as between two conductors that face each other) the
        // linearisation does not hold either: from RELAX_RESPONSE_SPARSE times the
        // mean spacing the step blends into the chain's, reached at twice that.
        const double sparse = s / (RELAX_RESPONSE_SPARSE * meanSpacing[size_t(order.ringOf[k])]);
        if (sparse > 1) b *= std::fmax(0.0, 2 - sparse);
        order.response[k] = RELAX_RESPONSE_FRACTION * b * u + (1 - b) * chain[k];
    }
}

bool relaxForcePhase(Simulation& sim, OutlineOrder& order) {
    if (!activeKernel) activeKernel = widestKernel();
    const int n = sim.chargeCount;
    // Forces depend on the positions alone: when none changed since this run's
    // last phase, its forces and stiffness stand, bit for bit.
    bool same = order.forcesKnown && order.lastX.size() == size_t(n);
    for (int i = 0; i < n && same; ++i)
        same = order.lastX[size_t(i)] == sim.charges[i].x && order.lastY[size_t(i)] == sim.charges[i].y;
    if (same) return false;
    order.lastX.resize(size_t(n));
    order.lastY.resize(size_t(n));
    phase.x.resize(size_t(n) + 8);
    phase.y.resize(size_t(n) + 8);
    phase.fx.resize(size_t(n) + 8);
    phase.fy.resize(size_t(n) + 8);
    for (int i = 0; i < n; ++i) {
        phase.x[size_t(i)] = order.lastX[size_t(i)] = sim.charges[i].x;
        phase.y[size_t(i)] = order.lastY[size_t(i)] = sim.charges[i].y;
    }
    if (sim.signs) {
        phase.q.assign(size_t(n) + 8, 1.0);
        for (int i = 0; i < n; ++i) phase.q[size_t(i)] = sim.signs[i];
    }
    order.forcesKnown = true;
    if (n >= fastSumCharges) {
        fastPhase(sim, order);
        return true;
    }
    phase.sim = &sim;
    phase.threads = n < RELAX_MIN_SHARED_CHARGES ? 1 : poolThreadCount(sim);
    if (phase.threads == 1)
        computeShare(&phase, 0);
    else
        runOnEveryThread(sim, computeShare, &phase);
    return true;
}

void moveChargesAlongOutline(Simulation& sim, OutlineOrder& order) {
    const int32_t n = sim.chargeCount;
    double power = 0, driveSquared = 0, speedSquared = 0;
    // With the continuum's response known, every charge takes its share of it
    // instead of FIRE's step; the drive stays what the settling test weighs.
    const bool respond = order.response.size() == size_t(n);
    for (int32_t i = 0; i < n; ++i) {
        double g = driveOf(sim, i);
        if (std::fabs(g) < RELAX_SMALLEST_STEP) g = 0;  // as good as at rest
        // Pressed against its least gap, with no step left that would be taken: held.
        if (sim.signs && g != 0 && !(RELAX_GAP_FRACTION * heldApart(sim, order, i, g > 0) >= RELAX_SMALLEST_STEP))
            g = 0;
        order.drive[size_t(i)] = g;
        power += g * sim.velocities[i];
        driveSquared += g * g;
        speedSquared += sim.velocities[i] * sim.velocities[i];
    }

    // FIRE: while the motion runs downhill, turn the velocities towards the force
    // and lengthen the step; once it runs uphill, stop every charge and start
    // again carefully.
    double& dt = sim.fireTimestep;
    if (respond) {
        for (int32_t i = 0; i < n; ++i)
            sim.velocities[i] = order.drive[size_t(i)] != 0 ? order.response[size_t(i)] : 0.0;
    } else if (power > 0) {
        const double a = sim.fireMixing;
        const double scale = driveSquared > 0 ? a * std::sqrt(speedSquared) / std::sqrt(driveSquared) : 0.0;
        for (int32_t i = 0; i < n; ++i)
            sim.velocities[i] = (1 - a) * sim.velocities[i] + scale * order.drive[size_t(i)];
        if (++sim.fireCalmSteps > FIRE_CALM_BEFORE_GROWTH) {
            dt = std::fmin(dt * FIRE_TIMESTEP_GROWTH, FIRE_TIMESTEP_MAX);
            sim.fireMixing *= FIRE_MIXING_DECAY;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) sim.velocities[i] = 0;
        dt = std::fmax(dt * FIRE_TIMESTEP_CUT, FIRE_TIMESTEP_MIN);
        sim.fireMixing = FIRE_MIXING_START;
        sim.fireCalmSteps = 0;
    }

    uint32_t mostVertices = 0;
    for (int32_t i = 0; i < n; ++i) {
        double& v = sim.velocities[i];
        // A step of the response is a whole cycle's: velocity and step are one.
        const double h = respond ? 1.0 : dt;
        if (!respond) v += dt * order.drive[size_t(i)];
        double step = h * v;
        if (std::fabs(step) < RELAX_SMALLEST_STEP) continue;
        // Never past or onto a neighbour: at most a fraction of the gap ahead.
        const double room = sim.signs ? heldApart(sim, order, i, step > 0)
                        : step > 0    ? gapAhead(sim, order, i, order.ahead[size_t(i)])
                                      : gapAhead(sim, order, order.behind[size_t(i)], i);
        const double most = RELAX_GAP_FRACTION * room;
        if (std::fabs(step) > most) {
            step = step > 0 ? most : -most;
            v = step / h;
        }
        ConductorCharge& c = sim.charges[i];
        const StepResult r = walk(sim, {c.fx, c.fy}, c.segment->index, sim.offsets[i], step,
                                  order.ringVertices[size_t(order.ringOf[size_t(i)])]);
        if (r.cornered) v = 0;
        if (r.segment == c.segment->index && r.offset == sim.offsets[i]) continue;
        const int32_t oldSegment = c.segment->index;
        const double oldOffset = sim.offsets[i];
        settleChargeRecord(sim, c, r.segment, r.offset);
        // Rounding may not bring it level with a neighbour: then it stays.
        const int32_t a = order.ahead[size_t(i)], b = order.behind[size_t(i)];
        if ((a != i && !(gapAhead(sim, order, i, a) > 0)) || (b != i && !(gapAhead(sim, order, b, i) > 0))) {
            settleChargeRecord(sim, c, oldSegment, oldOffset);
            v = 0;
            continue;
        }
        if (c.atvertex) sim.vertexEnters += 1;
        sim.chargeMovements += r.vertices + 1;
        mostVertices = std::max(mostVertices, r.vertices + 1);
    }
    if (mostVertices > sim.maxMovesPerCycle) sim.maxMovesPerCycle = mostVertices;
}
