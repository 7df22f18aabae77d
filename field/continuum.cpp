// The continuum equilibrium on the outline.
//
// A charge at r' adds (P - r') / |P - r'|^2 to the force at P, so its potential is
// -ln|P - r'|. The density lambda on the outline must satisfy, on conductor c,
//     integral of -ln|r(s) - r(s')| lambda(s') ds' = V_c   for every s on c,
//     integral of lambda ds over c = Q_c,
// with the potentials V_c unknown. The single-layer solve gives, for each
// conductor k, the density u_k that puts k at potential 1 and the others at 0
// (with the kernel -ln(r / scale)); the equilibrium is the combination
// sum_k V_k u_k whose charges are the Q_c, a K x K system. With the true kernel
// every potential is lower by ln(scale) times the total charge.
#include "field/continuum.h"

#include <Eigen/Dense>

#include <cassert>
#include <algorithm>
#include <cmath>

#include "util/fatal.h"

namespace {

void copyElements(const ElementSet& set, ContinuumSolution& solution) {
    solution.elements = set.elements;
    solution.ringFirstElement = set.ringFirstElement;
    solution.solvedElements = int64_t(set.elements.size());
}

}  // namespace

namespace {

const char* combine(const ElementSet& set, int32_t K, const double* charge, const UnitPotentials& unit,
                    ContinuumSolution& solution) {
    Eigen::MatrixXd q(K, K);
    Eigen::VectorXd rhs(K);
    double total = 0;
    for (int32_t c = 0; c < K; ++c) {
        rhs[c] = charge[c];
        total += charge[c];
        for (int32_t k = 0; k < K; ++k) q(c, k) = unit.charge[size_t(c) * size_t(K) + size_t(k)];
    }
    const Eigen::VectorXd V = q.fullPivLu().solve(rhs);
    if (!V.allFinite()) return "continuum: the system is singular";
    copyElements(set, solution);
    for (size_t i = 0; i < set.elements.size(); ++i) {
        double d = 0;
        for (int32_t k = 0; k < K; ++k) d += V[k] * unit.density[size_t(k)][i];
        solution.elements[i].density = d;
    }
    solution.potential.resize(size_t(K));
    const double shift = std::log(unit.scale) * total;
    for (int32_t k = 0; k < K; ++k) solution.potential[size_t(k)] = V[k] - shift;
    return nullptr;
}

}  // namespace

const char* solveContinuumOn(const ElementSet& set, int32_t K, const double* charge, ContinuumSolution& solution,
                             const Parallel& parallel, SolveMethod method) {
    solution = ContinuumSolution{};
    UnitPotentials unit;
    if (const char* message = solveUnitPotentials(set, K, parallel, unit, method))
        return formatMessage("continuum: %s (%zu elements)", message, set.elements.size());
    return combine(set, K, charge, unit, solution);
}

void addChargeFreeRings(const Simulation& sim, const OutlineConductors& c, const std::vector<char>& skipped,
                       ContinuumSolution& s) {
    ElementRule rule;
    rule.skipRings.resize(skipped.size());
    bool any = false;
    for (size_t r = 0; r < skipped.size(); ++r) rule.skipRings[r] = !skipped[r], any = any || skipped[r];
    if (!any) return;
    ElementSet graded, zero;
    buildGradedElements(sim, c, rule, graded);
    halveElements(graded, zero);
    std::vector<ContinuumElement> elements;
    std::vector<int32_t> first;
    elements.reserve(s.elements.size() + zero.elements.size());
    for (size_t r = 0; r + 1 < s.ringFirstElement.size(); ++r) {
        first.push_back(int32_t(elements.size()));
        const bool fromZero = skipped[r];
        const std::vector<ContinuumElement>& from = fromZero ? zero.elements : s.elements;
        const std::vector<int32_t>& range = fromZero ? zero.ringFirstElement : s.ringFirstElement;
        for (int32_t e = range[r]; e < range[r + 1]; ++e) {
            elements.push_back(from[size_t(e)]);
            if (fromZero) elements.back().density = 0;
        }
    }
    first.push_back(int32_t(elements.size()));
    s.elements = std::move(elements);
    s.ringFirstElement = std::move(first);
}

double chargeSpacing(const Simulation& sim, const OutlineConductors& c, const double* charge) {
    double length = 0, charges = 0;
    for (size_t r = 0; r < c.ringStart.size(); ++r) {
        int32_t i = c.ringStart[r];
        do {
            length += sim.segments[i].length;
            i = sim.segments[i].next;
        } while (i != c.ringStart[r]);
    }
    for (int32_t k = 0; k < c.conductorCount; ++k) charges += std::fabs(charge[k]);
    return charges > 0 ? length / charges : INFINITY;
}

ElementRule continuumElementRule(double spacing) {
    ElementRule rule;
    rule.grading = CONTINUUM_GRADING;
    rule.smoothExponent = CONTINUUM_SMOOTH_EXPONENT;
    rule.firstElementCap = CONTINUUM_FIRST_ELEMENT * spacing;
    rule.maxLength = std::clamp(CONTINUUM_MAX_SPACINGS * spacing, CONTINUUM_MIN_MAX_LENGTH, ELEMENT_MAX_LENGTH);
    return rule;
}

const char* solveContinuum(const Simulation& sim, const OutlineConductors& c, const double* charge,
                           ContinuumSolution& solution, const Parallel& parallel) {
    solution = ContinuumSolution{};
    HalvedSolve h;
    ElementRule rule = continuumElementRule(chargeSpacing(sim, c, charge));
    rule.skipRings = fieldFreeRings(sim, c, false);
    if (const char* message = solveOnHalves(sim, c, rule, parallel, "continuum", h)) return message;
    ContinuumSolution coarse;
    const int32_t K = c.conductorCount;
    if (const char* message = combine(h.coarseSet, K, charge, h.coarse, coarse)) return message;
    if (const char* message = combine(h.fineSet, K, charge, h.fine, solution)) {
        solution = ContinuumSolution{};
        return message;
    }
    solution.estimatedError = densityChange(coarse, solution);
    addChargeFreeRings(sim, c, rule.skipRings, solution);
    return nullptr;
}

const char* solveContinuumCoarse(const Simulation& sim, const OutlineConductors& c, const double* charge,
                                 double maxLength, ContinuumSolution& solution, const Parallel& parallel) {
    solution = ContinuumSolution{};
    ElementSet set;
    ElementRule rule;
    rule.maxLength = maxLength;
    rule.grading = 0;
    if (const char* message = checkSolveMemory(uniformElementCount(sim, c, rule.maxLength)))
        return formatMessage("continuum: %s", message);
    try {
        buildGradedElements(sim, c, rule, set);
    } catch (const std::bad_alloc&) {
        return "continuum: out of memory for the elements";
    }
    return solveContinuumOn(set, c.conductorCount, charge, solution, parallel);
}

double densityChange(const ContinuumSolution& coarse, const ContinuumSolution& fine) {
    assert(fine.elements.size() == 2 * coarse.elements.size());
    double change = 0, size = 0;
    for (size_t e = 0; e < coarse.elements.size(); ++e) {
        const ContinuumElement& c = coarse.elements[e];
        const ContinuumElement &a = fine.elements[2 * e], &b = fine.elements[2 * e + 1];
        const double q = a.density * a.length + b.density * b.length;
        change += std::fabs(q - c.density * c.length);
        size += std::fabs(a.density) * a.length + std::fabs(b.density) * b.length;
    }
    return size > 0 ? change / size : 0;
}

double continuumDensityAt(const ContinuumSolution& s, int32_t ring, double arc) {
    const ContinuumElement* const e = s.elements.data() + s.ringFirstElement[size_t(ring)];
    const int32_t n = s.ringFirstElement[size_t(ring) + 1] - s.ringFirstElement[size_t(ring)];
    // The ring's length: the last midpoint lies half its element short of it.
    const double length = e[n - 1].arc + 0.5 * e[n - 1].length;
    // First midpoint past arc (n when none), by bisection: arcs increase.
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (e[mid].arc <= arc) lo = mid + 1;
        else hi = mid;
    }
    const ContinuumElement& before = e[(lo + n - 1) % n];
    const ContinuumElement& after = e[lo % n];
    double a0 = before.arc, a1 = after.arc;
    if (lo == 0) a0 -= length;  // before vertex 0's first midpoint: wrap back
    if (lo == n) a1 += length;
    if (a1 <= a0) return after.density;  // a ring of one element
    const double w = (arc - a0) / (a1 - a0);
    return before.density * (1 - w) + after.density * w;
}

