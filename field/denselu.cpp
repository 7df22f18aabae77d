#include "field/denselu.h"

#include <algorithm>
#include <utility>

#include "util/console.h"

bool DenseLU::compute(Eigen::MatrixXd&& matrix, const Parallel& parallel) {
    a_ = std::move(matrix);
    const Eigen::Index n = a_.rows();
    pivot_.resize(size_t(n));
    for (Eigen::Index k = 0; k < n; k += PANEL) {
        if (stopRequested()) return false;
        const Eigen::Index b = std::min(PANEL, n - k);
        factorPanel(k, b);
        const Eigen::Index rest = n - k - b;
        const int64_t blocks = (rest + PANEL - 1) / PANEL;
        forEachPiece(parallel, blocks, 1, [&](int64_t begin, int64_t end) {
            for (int64_t q = begin; q < end; ++q) {
                const Eigen::Index c0 = k + b + Eigen::Index(q) * PANEL, w = std::min(PANEL, n - c0);
                for (Eigen::Index i = k; i < k + b; ++i)
                    if (pivot_[size_t(i)] != i) a_.block(i, c0, 1, w).swap(a_.block(pivot_[size_t(i)], c0, 1, w));
                a_.block(k, k, b, b).triangularView<Eigen::UnitLower>().solveInPlace(a_.block(k, c0, b, w));
                if (n - k - b > 0)
                    a_.block(k + b, c0, n - k - b, w).noalias() -= a_.block(k + b, k, n - k - b, b) * a_.block(k, c0, b, w);
            }
        });
    }
    return true;
}

bool DenseLU::solve(const double* rhs, double* x) const {
    const Eigen::Index n = a_.rows();
    Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(rhs, n);
    for (Eigen::Index i = 0; i < n; ++i)
        if (pivot_[size_t(i)] != i) std::swap(v[i], v[pivot_[size_t(i)]]);
    a_.triangularView<Eigen::UnitLower>().solveInPlace(v);
    a_.triangularView<Eigen::Upper>().solveInPlace(v);
    Eigen::Map<Eigen::VectorXd>(x, n) = v;
    return v.allFinite();
}

// Columns k .. k + b - 1, rows k on: unblocked, with the swaps applied to the
// columns before the panel (the L already made) and within it.
void DenseLU::factorPanel(Eigen::Index k, Eigen::Index b) {
    const Eigen::Index n = a_.rows();
    for (Eigen::Index j = k; j < k + b; ++j) {
        Eigen::Index p;
        a_.col(j).segment(j, n - j).cwiseAbs().maxCoeff(&p);
        p += j;
        pivot_[size_t(j)] = p;
        if (p != j) a_.block(j, 0, 1, k + b).swap(a_.block(p, 0, 1, k + b));
        const double d = a_(j, j);
        if (d != 0) a_.col(j).segment(j + 1, n - j - 1) /= d;
        const Eigen::Index w = k + b - j - 1;
        if (w > 0)
            a_.block(j + 1, j + 1, n - j - 1, w).noalias() -=
                a_.col(j).segment(j + 1, n - j - 1) * a_.row(j).segment(j + 1, w);
    }
}
