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

#include <Eigen/Dense>

#include <cstdlib>
#include <numbers>

#include "util/fatal.h"

const char* solveCapacitance(const Simulation& sim, const OutlineConductors& c, CapacitanceSolution& solution) {
    solution.conductorCount = 0;
    solution.matrix.clear();
    ContinuumSolution& s = solution.conductorZero;
    s = ContinuumSolution{};
    const int32_t K = c.conductorCount;
    if (K == 0) return "capacitance: the drawing has no conductor";
    if (K == 1)
        return "capacitance: the drawing has 1 conductor; a single conductor in the plane has no finite capacitance "
               "per unit length";
    const double elementCount = continuumElementCount(sim, c);
    if (elementCount > MAX_CONTINUUM_ELEMENTS)
        return formatMessage("capacitance: the outline needs %.0f elements, more than the %d a dense solve takes",
                             elementCount, MAX_CONTINUUM_ELEMENTS);

    std::vector<Vec2> nodes;
    buildContinuumElements(sim, c, nodes, s);
    const std::vector<ContinuumElement>& el = s.elements;
    const int32_t M = int32_t(el.size());
    const Eigen::Index N = M + 1;

    double* const storage = static_cast<double*>(malloc(sizeof(double) * size_t(N) * size_t(N)));
    if (!storage) return "capacitance: out of memory";
    Eigen::Map<Eigen::MatrixXd> A(storage, N, N);
    // Column j: element j's potential at every midpoint, then its length in the
    // charge row. The last column is V0's.
    fillSingleLayer(s, nodes, storage, size_t(N));
    for (int32_t j = 0; j < M; ++j) storage[size_t(j) * size_t(N) + size_t(M)] = el[size_t(j)].length;
    double* const last = storage + size_t(M) * size_t(N);
    for (int32_t i = 0; i < M; ++i) last[i] = 1.0;
    last[M] = 0.0;

    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(N, K);
    for (int32_t i = 0; i < M; ++i) rhs(i, el[size_t(i)].conductor) = 1.0;
    Eigen::MatrixXd x;
    {
        Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> lu(A);  // in place: no second N x N copy
        x = lu.solve(rhs);
    }
    free(storage);
    if (!x.allFinite()) {
        s = ContinuumSolution{};
        return "capacitance: the system is singular";
    }

    // Q_i for V = e_j: the charge on i in column j, summed in element order.
    const double unit = 2 * std::numbers::pi * VACUUM_PERMITTIVITY;
    solution.matrix.assign(size_t(K) * size_t(K), 0.0);
    for (int32_t j = 0; j < K; ++j)
        for (int32_t i = 0; i < M; ++i)
            solution.matrix[size_t(el[size_t(i)].conductor) * size_t(K) + size_t(j)] += x(i, j) * el[size_t(i)].length;
    for (double& v : solution.matrix) v *= unit;
    solution.conductorCount = K;

    for (int32_t i = 0; i < M; ++i) s.elements[size_t(i)].density = x(i, 0);
    s.potential.assign(size_t(K), 0.0);
    s.potential[0] = 1.0;
    return nullptr;
}
