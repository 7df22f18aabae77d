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
// C -= A B for column-major blocks (C m x w, A m x k, B k x w, each with its
// column stride), each entry's k products summed in order and then subtracted:
// the same bits from every copy. `variant` picks one of the productVariants()
// copies this CPU runs, 0 the plainest (for tests); by default the fastest.
void subtractProduct(double* C, Eigen::Index ldc, const double* A, Eigen::Index lda, const double* B,
                     Eigen::Index ldb, Eigen::Index m, Eigen::Index w, Eigen::Index k, int variant = -1);
int productVariants();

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
    // Below this many columns a panel's part is factorised column by column.
    static constexpr Eigen::Index PANEL_LEAF = 8;
    void factorPanel(Eigen::Index k, Eigen::Index b);
    void factorColumns(Eigen::Index k, Eigen::Index b, Eigen::Index swapEnd);

    Eigen::MatrixXd a_;
    std::vector<Eigen::Index> pivot_;
};
