// The continuum equilibrium on the outline: the line density that makes each
// conductor an equipotential and puts given charges on them, by boundary elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/conductors.h"
#include "field/elements.h"
#include "field/parallel.h"
#include "field/singlelayer.h"
#include "model/simulation.h"

// The continuum is compared with the charges charge by charge, between element
// midpoints (continuumDensityAt), where the capacitance needs only the
// elements' charges: its elements are graded four times as finely toward the
// vertices, each at most a fifth of its distance from a right-angled corner, and
// weak corners start as small as strong ones (ElementRule::cornerScale
// infinite), since many charges resolve them too. On the bundled L-shape with
// 2000 charges that takes the deviation from 0.55% to 0.13%; on a traced disc
// of radius 300 px with 10,000 charges from 0.80% to 0.28%.
constexpr double CONTINUUM_GRADING = 0.25;
// And the corners of a traced curve are graded too: ungraded, they took the
// bundled disc's deviation from 1.3% to 2.4% at 500 charges.
constexpr double CONTINUUM_SMOOTH_EXPONENT = 0.02;
// The first element at a corner is at most this fraction of the charges' mean
// spacing along the outline: below that the charges can't tell the density.
constexpr double CONTINUUM_FIRST_ELEMENT = 0.25;
// No element is longer than this many spacings (nor than ELEMENT_MAX_LENGTH),
// and none need be shorter than CONTINUUM_MIN_MAX_LENGTH px for that: where an
// element spans hundreds of charges they follow its constant density's steps.
// On a traced disc of radius 300 px, 16 px elements left 10,000 to 100,000
// charges 0.31%, 0.26%, 0.25% and 0.28% from the continuum, elements of at most
// 4 px 0.19%, 0.15%, 0.14% and 0.13%; at the bundled drawings' 500 charges the
// spacing keeps them at 16 px, as before.
constexpr double CONTINUUM_MAX_SPACINGS = 32;
constexpr double CONTINUUM_MIN_MAX_LENGTH = 4;
// The rule of solveContinuum's elements (before they are halved), for charges
// `spacing` px apart on average.
ElementRule continuumElementRule(double spacing);
// The outline's length over the number of charges (infinite without any).
double chargeSpacing(const Simulation& sim, const OutlineConductors& conductors, const double* charge);

struct ContinuumSolution {
    std::vector<ContinuumElement> elements;  // ring by ring, each in increasing arc
    std::vector<int32_t> ringFirstElement;   // first element of each ring, then the element count
    std::vector<double> potential;           // of each conductor, in units of -ln(px) per charge
    // Relative: how far the charge on the elements moved when every element was
    // halved (densityChange); the solution given is the halved one. 0 for a solve
    // that was not repeated.
    double estimatedError = 0;
    // The elements solved for: `elements` adds those of rings without charge
    // (fieldFreeRings), at density 0.
    int64_t solvedElements = 0;
};

// Rings that `skipped` marks (rings without charge, left out of a solve) join
// `solution` at density 0, on the halves of the elements the default rule gives
// them, so that its files show every ring.
void addChargeFreeRings(const Simulation& sim, const OutlineConductors& conductors, const std::vector<char>& skipped,
                        ContinuumSolution& solution);

// Solves for the density that puts charge[c] charges on conductor c and makes each
// conductor's outline one equipotential, on elements graded by CONTINUUM_GRADING,
// and again on their halves for the estimate. Returns nullptr, or why it can't (out of memory);
// `solution` is then empty.
const char* solveContinuum(const Simulation& sim, const OutlineConductors& conductors, const double* charge,
                           ContinuumSolution& solution, const Parallel& parallel = {});
// One solve on elements of at most maxLength px, not graded toward vertices and
// not repeated: a coarse, fast answer.
const char* solveContinuumCoarse(const Simulation& sim, const OutlineConductors& conductors, const double* charge,
                                 double maxLength, ContinuumSolution& solution, const Parallel& parallel = {});
// One solve on the given elements.
const char* solveContinuumOn(const ElementSet& set, int32_t conductorCount, const double* charge,
                             ContinuumSolution& solution, const Parallel& parallel = {},
                             SolveMethod method = SolveMethod::automatic);
// The solved density at `arc` px along ring `ring` (0 <= arc <= the ring's length):
// linear between neighbouring element midpoints, round the ring past vertex 0.
double continuumDensityAt(const ContinuumSolution& solution, int32_t ring, double arc);
// The estimate of `fine`, the halves of coarse's elements, against `coarse`: the
// sum over coarse's elements of |the charge its halves carry - the charge it
// carries|, over the sum of |charge| of fine's elements. It compares the two at
// the coarse elements' resolution, where the midpoint collocation converges with
// the square of the element length and a singular corner's elements too.
double densityChange(const ContinuumSolution& coarse, const ContinuumSolution& fine);
