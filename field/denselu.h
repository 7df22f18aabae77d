// A dense LU with partial pivoting that shares its work out over the threads
// and gives the same bits on any thread count, for the single-layer systems of
// up to some hundreds of elements and the dielectric systems of thousands.
#pragma once

#include <Eigen/Dense>

#include <vector>

#include "field/parallel.h"

// Blocked by columns: the panel of PANEL columns is factorised on one thread,
// then every later block of PANEL columns takes the panel's row swaps, its
// triangular solve and its update by itself. Each block's arithmetic depends only
// on the block, never on which thread takes it.
class DenseLU {
  public:
    static constexpr Eigen::Index PANEL = 64;

    // Factorises `matrix` (square) in place; false when a SIGINT cut it short
    // (looked at between panels: a few ms apart even at 8,000 unknowns), the
    // factors then unusable.
    bool compute(Eigen::MatrixXd&& matrix, const Parallel& parallel);
    // x = A^-1 rhs (x may be rhs); false when a pivot is zero.
    bool solve(const double* rhs, double* x) const;
    Eigen::Index size() const { return a_.rows(); }

  private:
    void factorPanel(Eigen::Index k, Eigen::Index b);

    Eigen::MatrixXd a_;
    std::vector<Eigen::Index> pivot_;
};
