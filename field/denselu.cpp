/*
 * Factorises a dense square matrix in place as row-swapped L times U, then solves for right-hand
 * sides with the factors. compute walks the columns panel by panel: factorPanel picks the pivots
 * and makes the panel's L, then the columns to its right are swapped, solved and updated in
 * independent blocks. solve replays the recorded pivots and runs the two triangular solves, so it
 * needs a compute that returned true. Both the block updates and the recursion inside a panel go
 * through subtractProduct, which picks one of several vector widths at run time.
 */
#include "field/denselu.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "util/console.h"

namespace {

using Index = Eigen::Index;

// C -= A B, each entry's products summed in k's order from 0 and then taken
// from it: the same operations whatever the vector width, the register block
// or the tail, so the same bits. V holds `lanes` doubles; a block is R vectors
// of rows by NC columns, all in registers.
template <typename V, int R, int NC>
__attribute__((always_inline)) inline void subtractProductBody(double* C, Index ldc, const double* A, Index lda, const double* B, Index ldb, Index m,
                                Index w, Index kk) {
    // A block covers R vectors of rows. With 8 lanes and R = 3 that is 24 rows, so m = 50 takes
    // two blocks and leaves 2 rows to the scalar loop at the end.
    constexpr Index lanes = Index(sizeof(V) / sizeof(double)), rows = R * lanes;
    Index i = 0;
    for (; i + rows <= m; i += rows) {
        Index j = 0;
        for (; j + NC <= w; j += NC) {
            V acc[R][NC] = {};
            for (Index k = 0; k < kk; ++k) {
                V a[R];
                // memcpy loads the vector without requiring A + k * lda + i to be aligned, which
                // an arbitrary row offset in a column is not.
                for (int r = 0; r < R; ++r) std::memcpy(&a[r], A + k * lda + i + r * lanes, sizeof(V));
                for (int c = 0; c < NC; ++c) {
                    const double b = B[(j + c) * ldb + k];
                    for (int r = 0; r < R; ++r) acc[r][c] += a[r] * b;
                }
            }
            for (int c = 0; c < NC; ++c)
                for (int r = 0; r < R; ++r) {
                    double* const out = C + (j + c) * ldc + i + r * lanes;
                    V v;
                    std::memcpy(&v, out, sizeof v);
                    v -= acc[r][c];
                    std::memcpy(out, &v, sizeof v);
                }
        }
        // Columns left over when w is no multiple of NC, one at a time with the same row block.
        for (; j < w; ++j) {
            V acc[R] = {};
            for (Index k = 0; k < kk; ++k) {
                const double b = B[j * ldb + k];
                for (int r = 0; r < R; ++r) {
                    V a;
                    std::memcpy(&a, A + k * lda + i + r * lanes, sizeof a);
                    acc[r] += a * b;
                }
            }
            for (int r = 0; r < R; ++r) {
                double* const out = C + j * ldc + i + r * lanes;
                V v;
                std::memcpy(&v, out, sizeof v);
                v -= acc[r];
                std::memcpy(out, &v, sizeof v);
            }
        }
    }
    // Rows too few for a whole block, entry by entry, still summing over k from 0 before touching
    // C.
    for (; i < m; ++i)
        for (Index j = 0; j < w; ++j) {
            double acc = 0;
            for (Index k = 0; k < kk; ++k) acc += A[k * lda + i] * B[j * ldb + k];
            C[j * ldc + i] -= acc;
        }
}

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));
using ProductKernel = void (*)(double*, Index, const double*, Index, const double*, Index, Index, Index, Index);

// Twelve accumulators of AVX-512's 32 registers; eight of AVX2's and SSE2's 16.
void subtractProductBaseline(double* C, Index ldc, const double* A, Index lda, const double* B, Index ldb, Index m,
                             Index w, Index kk) {
    subtractProductBody<V2, 2, 4>(C, ldc, A, lda, B, ldb, m, w, kk);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void subtractProductAvx2(double* C, Index ldc, const double* A, Index lda,
                                                         const double* B, Index ldb, Index m, Index w, Index kk) {
    subtractProductBody<V4, 2, 4>(C, ldc, A, lda, B, ldb, m, w, kk);
}
__attribute__((target("avx512f"))) void subtractProductAvx512(double* C, Index ldc, const double* A, Index lda,
                                                              const double* B, Index ldb, Index m, Index w, Index kk) {
    subtractProductBody<V8, 3, 4>(C, ldc, A, lda, B, ldb, m, w, kk);
}
#endif

// The copies this CPU runs, the fastest last. Chosen once; not by
// target_clones, whose resolver runs before ThreadSanitizer's start-up.
const std::vector<ProductKernel>& productKernels() {
    // A function-local static: the first call fills the list, and the language makes concurrent
    // first calls wait for it.
    static const std::vector<ProductKernel> kernels = [] {
        std::vector<ProductKernel> k{subtractProductBaseline};
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) k.push_back(subtractProductAvx2);
        if (__builtin_cpu_supports("avx512f")) k.push_back(subtractProductAvx512);
#endif
        return k;
    }();
    return kernels;
}

}  // namespace

int productVariants() { return int(productKernels().size()); }

// A variant out of range, negative included, means the last kernel. With three kernels, 0 is the
// baseline and both -1 and 3 give index 2. C must not overlap A or B, which are still read after
// parts of C are written.
void subtractProduct(double* C, Index ldc, const double* A, Index lda, const double* B, Index ldb, Index m, Index w,
                     Index k, int variant) {
    const std::vector<ProductKernel>& kernels = productKernels();
    kernels[variant < 0 || variant >= int(kernels.size()) ? kernels.size() - 1 : size_t(variant)](C, ldc, A, lda, B,
                                                                                                  ldb, m, w, k);
}

// Returns false when stopped between panels; a_ is then only partly factorised and must not be
// used to solve. A zero pivot is not reported here.
bool DenseLU::compute(Eigen::MatrixXd&& matrix, const Parallel& parallel) {
    a_ = std::move(matrix);
    const Eigen::Index n = a_.rows();
    pivot_.resize(size_t(n));
    for (Eigen::Index k = 0; k < n; k += PANEL) {
        if (stopRequested()) return false;
        const Eigen::Index b = std::min(PANEL, n - k);
        factorPanel(k, b);
        const Eigen::Index rest = n - k - b;
        // Rounded up, so the last block may be narrower: were PANEL 64, rest = 130 would give 3
        // blocks of 64, 64 and 2 columns.
        const int64_t blocks = (rest + PANEL - 1) / PANEL;
        // Each block writes only its own columns and reads the finished panel and pivots, so the
        // blocks can run in any order.
        forEachPiece(parallel, blocks, 1, [&](int64_t begin, int64_t end) {
            for (int64_t q = begin; q < end; ++q) {
                const Eigen::Index c0 = k + b + Eigen::Index(q) * PANEL, w = std::min(PANEL, n - c0);
                // factorPanel swapped only the columns before k + b. These get the same swaps now,
                // in ascending i, because a later swap may move a row an earlier one placed.
                for (Eigen::Index i = k; i < k + b; ++i)
                    if (pivot_[size_t(i)] != i) a_.block(i, c0, 1, w).swap(a_.block(pivot_[size_t(i)], c0, 1, w));
                // Turns the block's top b rows into U. The product below reads them, so this must
                // come first.
                a_.block(k, k, b, b).triangularView<Eigen::UnitLower>().solveInPlace(a_.block(k, c0, b, w));
                if (n - k - b > 0)
                    subtractProduct(&a_(k + b, c0), n, &a_(k + b, k), n, &a_(k, c0), n, n - k - b, w, b);
            }
        });
    }
    return true;
}

// The right-hand side is copied first, so x may be the same array as rhs. x is written even when
// the result is false, which is how the inf or NaN from dividing by a zero pivot shows.
bool DenseLU::solve(const double* rhs, double* x) const {
    const Eigen::Index n = a_.rows();
    Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(rhs, n);
    // The swaps are sequential, not a permutation table: pivots {2, 2, 2} turn (a, b, c) into (c,
    // b, a) and then (c, a, b).
    for (Eigen::Index i = 0; i < n; ++i)
        if (pivot_[size_t(i)] != i) std::swap(v[i], v[pivot_[size_t(i)]]);
    a_.triangularView<Eigen::UnitLower>().solveInPlace(v);
    a_.triangularView<Eigen::Upper>().solveInPlace(v);
    Eigen::Map<Eigen::VectorXd>(x, n) = v;
    return v.allFinite();
}

// Columns k .. k + b - 1, rows k on, recursively: the left half factorised, the
// right half solved against it and updated by one block product, then
// factorised in turn. Each row swap spans every column up to k + b: the L made
// before the panel and all of the panel.
void DenseLU::factorPanel(Eigen::Index k, Eigen::Index b) { factorColumns(k, b, k + b); }

// Expects the columns to hold every update from the columns before k. swapEnd passes unchanged
// through the recursion, so swaps chosen in a left half have already moved the right half's rows.
void DenseLU::factorColumns(Eigen::Index k, Eigen::Index b, Eigen::Index swapEnd) {
    const Eigen::Index n = a_.rows();
    if (b <= PANEL_LEAF) {
        for (Eigen::Index j = k; j < k + b; ++j) {
            Eigen::Index p;
            a_.col(j).segment(j, n - j).cwiseAbs().maxCoeff(&p);
            // maxCoeff counts from the segment's start: at j = 5, a largest entry in row 8 gives p
            // = 3, hence 8.
            p += j;
            pivot_[size_t(j)] = p;
            // Starting at column 0 moves the finished multipliers along with their rows, which
            // lets solve apply all swaps before the L solve.
            if (p != j) a_.block(j, 0, 1, swapEnd).swap(a_.block(p, 0, 1, swapEnd));
            const double d = a_(j, j);
            // The pivot is the largest magnitude left in the column, so if it is 0 the finite
            // entries below are 0 as well and already serve as multipliers.
            if (d != 0) a_.col(j).segment(j + 1, n - j - 1) /= d;
            const Eigen::Index w = k + b - j - 1;
            if (w > 0)
                a_.block(j + 1, j + 1, n - j - 1, w).noalias() -=
                    a_.col(j).segment(j + 1, n - j - 1) * a_.row(j).segment(j + 1, w);
        }
        return;
    }
    const Eigen::Index left = b / 2, mid = k + left, right = b - left;
    factorColumns(k, left, swapEnd);
    a_.block(k, k, left, left).triangularView<Eigen::UnitLower>().solveInPlace(a_.block(k, mid, left, right));
    // Covers all rows from mid down, not just the panel's own, since the right half searches its
    // pivots in the full remaining height.
    if (n - mid > 0) subtractProduct(&a_(mid, mid), n, &a_(mid, k), n, &a_(k, mid), n, n - mid, right, left);
    factorColumns(mid, right, swapEnd);
}
