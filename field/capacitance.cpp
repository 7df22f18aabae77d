// Capacitance per unit length between the conductors of a cross-section, by the
// boundary elements of the continuum solve.
//
// A line charge of lambda C/m has the potential -lambda / (2 pi eps0) ln r, so in
// the units of the continuum solve (a charge's potential is -ln r) a density that
// puts the conductors at V_c carries 2 pi eps0 times as many C/m per volt: the
// drawing's scale drops out, and no pixel size is needed.
//
// In the plane the potential of a net charge grows without bound far away, so no
// conductor can be referred to a ground at infinity. The total charge is held at
// zero instead, and a free constant V0 joins every potential:
//     integral of -ln|r(s) - r(s')| lambda(s') ds' + V0 = V_c   for every s on c,
//     integral of lambda ds over the whole outline = 0.
// The single-layer operator is positive definite on densities of zero total, so
// this system is regular for any outline. V0 absorbs a constant added to every
// V_c, and the charges Q_i = sum_j C_ij V_j give a matrix whose rows and columns
// sum to zero: the Maxwell matrix on charge-neutral combinations. For two
// conductors C_00 = -C_01 is the capacitance between them.
#include "field/capacitance.h"

#include <cmath>
#include <numbers>

#include "util/fatal.h"

// With u_k the density that puts conductor k at 1 and the others at 0 (kernel
// -ln(r / scale), which equals -ln r plus a constant on densities of zero total),
// the density at potentials V is sum_k (V_k - V0) u_k, and zero total charge
// fixes V0 = sum_k V_k t_k / T, t_k the total charge of u_k and T their sum (T > 0:
// the kernel is positive definite). So with q_ik the charge on i of u_k and
// r_i = sum_k q_ik, C_ij = q_ij - r_i t_j / T.
namespace {

const char* combine(const ElementSet& set, int32_t K, const UnitPotentials& unit, CapacitanceSolution& solution) {
    std::vector<double> t(size_t(K), 0.0), r(size_t(K), 0.0);
    double T = 0;
    for (int32_t i = 0; i < K; ++i)
        for (int32_t k = 0; k < K; ++k) {
            const double q = unit.charge[size_t(i) * size_t(K) + size_t(k)];
            t[size_t(k)] += q;
            r[size_t(i)] += q;
        }
    for (int32_t k = 0; k < K; ++k) T += t[size_t(k)];
    if (!(T > 0) || !std::isfinite(T)) return "capacitance: the system is singular";

    const double unitCharge = 2 * std::numbers::pi * VACUUM_PERMITTIVITY;
    solution.matrix.assign(size_t(K) * size_t(K), 0.0);
    for (int32_t i = 0; i < K; ++i)
        for (int32_t j = 0; j < K; ++j)
            solution.matrix[size_t(i) * size_t(K) + size_t(j)] =
                unitCharge * (unit.charge[size_t(i) * size_t(K) + size_t(j)] - r[size_t(i)] * t[size_t(j)] / T);
    solution.conductorCount = K;

    ContinuumSolution& s = solution.conductorZero;
    s.elements = set.elements;
    s.ringFirstElement = set.ringFirstElement;
    s.solvedElements = int64_t(set.elements.size());
    const double v0 = t[0] / T;
    for (size_t e = 0; e < set.elements.size(); ++e) {
        double all = 0;
        for (int32_t k = 0; k < K; ++k) all += unit.density[size_t(k)][e];
        s.elements[e].density = unit.density[0][e] - v0 * all;
    }
    s.potential.assign(size_t(K), 0.0);
    s.potential[0] = 1.0;
    return nullptr;
}

}  // namespace

const char* solveCapacitanceOn(const ElementSet& set, int32_t K, CapacitanceSolution& solution,
                               const Parallel& parallel, SolveMethod method) {
    solution = CapacitanceSolution{};
    UnitPotentials unit;
    if (const char* message = solveUnitPotentials(set, K, parallel, unit, method))
        return formatMessage("capacitance: %s (%zu elements)", message, set.elements.size());
    return combine(set, K, unit, solution);
}

const char* solveCapacitance(const Simulation& sim, const OutlineConductors& c, CapacitanceSolution& solution,
                             const Parallel& parallel) {
    solution = CapacitanceSolution{};
    const int32_t K = c.conductorCount;
    if (K == 0) return "capacitance: the drawing has no conductor";
    if (K == 1)
        return "capacitance: the drawing has 1 conductor; a single conductor in the plane has no finite capacitance "
               "per unit length";
    // Rings that carry nothing (a shield's outer face, empty cavities) get no
    // unknowns: about half of the elements of a drawn coaxial line or stripline.
    ElementRule rule;
    rule.cornerLength = CAPACITANCE_CORNER_LENGTH;
    rule.skipRings = fieldFreeRings(sim, c, true);
    HalvedSolve h;
    if (const char* message = solveOnHalves(sim, c, rule, parallel, "capacitance", h)) return message;
    CapacitanceSolution coarse;
    if (const char* message = combine(h.coarseSet, K, h.coarse, coarse)) return message;
    if (const char* message = combine(h.fineSet, K, h.fine, solution)) return message;
    addChargeFreeRings(sim, c, rule.skipRings, solution.conductorZero);
    double change = 0, diagonal = 0;
    for (int32_t i = 0; i < K; ++i) {
        diagonal = std::fmax(diagonal, std::fabs(solution.matrix[size_t(i) * size_t(K) + size_t(i)]));
        for (int32_t j = 0; j < K; ++j) {
            const size_t n = size_t(i) * size_t(K) + size_t(j);
            change = std::fmax(change, std::fabs(solution.matrix[n] - coarse.matrix[n]));
        }
    }
    solution.estimatedError = diagonal > 0 ? change / diagonal : 0;
    return nullptr;
}
