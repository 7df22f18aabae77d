// Capacitance per unit length between the conductors of a cross-section, by the
// boundary elements of the continuum solve.
#pragma once

#include <cstdint>
#include <vector>

#include "field/continuum.h"
#include "field/parallel.h"
#include "model/simulation.h"

constexpr double VACUUM_PERMITTIVITY = 8.8541878128e-12;  // epsilon0, F/m
constexpr double SPEED_OF_LIGHT = 299792458.0;            // m/s

struct CapacitanceSolution {
    int32_t conductorCount;
    // Maxwell matrix per unit length in vacuum, F/m, row-major: conductor i carries
    // sum over j of matrix[i * K + j] V_j per metre at potentials V_j. The total
    // charge is zero, so every row and column sums to zero: -matrix[i * K + j] is
    // the partial capacitance between i and j, the diagonal the sum of a row's.
    std::vector<double> matrix;
    // Conductor 0 at potential 1 and the others at 0: the density in the units of
    // the continuum solve (a charge's potential is -ln r), and `potential` holds
    // the K conductor potentials.
    ContinuumSolution conductorZero;
    // Relative: the largest change of an entry when every element was halved,
    // over the largest diagonal entry; the matrix given is the halved one's.
    double estimatedError;
};

// Solves the outline once for each conductor at potential 1, the others at 0, on
// graded elements and on their halves. Returns nullptr, or why it can't: fewer
// than two conductors, out of memory; `solution` is then empty.
const char* solveCapacitance(const Simulation& sim, const OutlineConductors& conductors,
                             CapacitanceSolution& solution, const Parallel& parallel = {});
// The same on the given elements alone; estimatedError is 0.
const char* solveCapacitanceOn(const ElementSet& set, int32_t conductorCount, CapacitanceSolution& solution,
                               const Parallel& parallel = {}, SolveMethod method = SolveMethod::automatic);
