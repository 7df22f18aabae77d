// The single-layer system on a set of boundary elements: the potential at every
// element's midpoint of unit density on every element, and its solve.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "field/elements.h"
#include "field/logkernel.h"
#include "field/parallel.h"

// Up to this many elements the system is filled and factorised densely (LU);
// above it GMRES solves it with fast sums for the products and the elements'
// near neighbours for a preconditioner (docs/design.md, "The solve").
constexpr int32_t DENSE_SOLVE_ELEMENTS = 800;
// GMRES stops when the residual is below this fraction of the right-hand side.
// The operator smooths: a residual of 1e-9 left densities next to the smallest
// elements wrong by 1e-3, and with the continuum's finer corners one of 1e-11
// left two discs' mirror images 3e-4 apart; at 1e-13 they agree to 1e-5.
constexpr double SOLVE_TOLERANCE = 1e-13;
// The fast sums' tolerance, relative to the sum of the magnitudes of the charges.
constexpr double SUM_TOLERANCE = 1e-10;

// Bytes a solve holds per element at most: the fast sums' tree and near
// coefficients, 81 GMRES vectors, the preconditioner's blocks (measured: 3.4 kB
// on a coaxial line of 22,000 elements, coarse and halved).
constexpr double SOLVE_BYTES_PER_ELEMENT = 4096;
// nullptr, or why `elements` elements do not fit in the memory this process may
// use (platformMemoryBytes), in one line.
const char* checkSolveMemory(double elements);


// A = the potential at midpoint i of unit density on element j, with the kernel
// -ln(r / scale) instead of -ln r, scale larger than the outline: that adds
// ln(scale) times the total charge to every potential, which the solves undo
// (every one of them knows its total charge), and makes A positive definite on
// every outline, where -ln r alone leaves it singular on outlines of logarithmic
// capacity 1 px.
enum class SolveMethod { automatic, dense, iterative };

class SingleLayer {
  public:
    // `coarser`, when given, holds the elements whose halves `set` holds; factorised
    // densely, it serves the iterative solve as its coarse correction.
    SingleLayer(const ElementSet& set, const Parallel& parallel, SolveMethod method = SolveMethod::automatic,
                std::shared_ptr<const SingleLayer> coarser = nullptr);
    ~SingleLayer();
    SingleLayer(const SingleLayer&) = delete;
    SingleLayer& operator=(const SingleLayer&) = delete;

    // Factorises (dense) or prepares the sums (large); nullptr or why not (out of memory).
    const char* prepare();
    // Solves A x = b for each right-hand side; x overwrites b. The iterative solve
    // starts from guess[k] where given (the same size as columns). Returns nullptr
    // or why it failed (no convergence, a singular system).
    const char* solve(std::vector<std::vector<double>>& columns,
                      const std::vector<std::vector<double>>* guess = nullptr);
    // y = A x, by the fast sums: the iterative path, once prepared.
    void apply(const double* x, double* y) const;
    double scale() const { return scale_; }
    bool dense() const { return dense_; }
    int32_t iterations() const { return iterations_; }  // GMRES iterations of the last solve, all columns

  private:
    struct Fast;
    void buildCoarseSpace();
    const ElementSet& set_;
    Parallel parallel_;
    double scale_;
    double logScale_;
    bool dense_;
    int32_t iterations_ = 0;
    std::vector<double> matrix_;  // dense: column-major M x M, LU factors after prepare
    std::vector<int32_t> pivots_;
    std::unique_ptr<Fast> fast_;
    std::shared_ptr<const SingleLayer> coarser_;
};

// The densities that put each conductor in turn at potential 1 (kernel
// -ln(r / scale)) and every other at 0, and the charges they carry.
struct UnitPotentials {
    int32_t conductorCount = 0;
    std::vector<std::vector<double>> density;  // [k][element]: conductor k at 1
    std::vector<double> charge;                // [c * K + k]: charge on conductor c with conductor k at 1
    double scale = 1;                          // of the kernel
    bool dense = true;
    int32_t iterations = 0;
    std::shared_ptr<const SingleLayer> system;  // what solved them, for a solve on their halves
};
// Solves them on `set`, whose elements carry conductors 0 .. K - 1. Returns
// nullptr or why it can't (out of memory, no convergence).
// `coarser`, when given, is the same solve on the elements whose halves `set`
// holds: its densities start the iterative solve.
const char* solveUnitPotentials(const ElementSet& set, int32_t conductorCount, const Parallel& parallel,
                                UnitPotentials& out, SolveMethod method = SolveMethod::automatic,
                                const UnitPotentials* coarser = nullptr);

// The unit potentials on elements graded by `rule` and again on their halves,
// the halves' solve started and preconditioned by the coarse one: the two
// solves of every estimate. Checks the memory before any element is made.
// Returns nullptr, or why not, in one line that starts with `what` (the solve's
// name: "continuum", "capacitance").
struct HalvedSolve {
    ElementSet coarseSet, fineSet;
    UnitPotentials coarse, fine;
};
const char* solveOnHalves(const Simulation& sim, const OutlineConductors& conductors, const ElementRule& rule,
                          const Parallel& parallel, const char* what, HalvedSolve& out);
