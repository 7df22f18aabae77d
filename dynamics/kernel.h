// The bodies of the force kernels; dynamics/force.cpp picks one per CPU.
#pragma once

#include "dynamics/wavefront.h"
#include "model/simulation.h"

// Each sets the force of charge i, for i in [begin, end), in `out` to the sum over
// j in [0, n), j != i, of (p_i - p_j) / |p_i - p_j|^2 in ascending j, p_j = (x[j],
// y[j]), with a coinciding pair adding (dx * 0, dy * 0). x and y must hold at least
// end + 8 entries: a block of lanes may start at any target index.
using ForceKernelBody = void (*)(ForceSink out, const double* x, const double* y, int n, int begin, int end);

void findForcesScalar(ForceSink out, const double* x, const double* y, int n, int begin, int end);
#if defined(__x86_64__)
void findForcesAvx(ForceSink out, const double* x, const double* y, int n, int begin, int end);
void findForcesAvx512(ForceSink out, const double* x, const double* y, int n, int begin, int end);
#endif

// Each adds to the force of charge i, for i in [begin, end), in `out` the terms
// from the charges j in [sourceBegin, sourceEnd), in ascending j, as above; the
// sum starts from what `out` holds for i, or from +0 when fromZero. No target
// may be a source. x and y as for ForceKernelBody.
using ForceSourcesBody = void (*)(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd,
                                  int begin, int end, bool fromZero);

void addForcesScalar(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd, int begin,
                     int end, bool fromZero);
#if defined(__x86_64__)
void addForcesAvx(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd, int begin,
                  int end, bool fromZero);
void addForcesAvx512(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd, int begin,
                     int end, bool fromZero);
#endif

// ---- pair-symmetric kernels ----
//
// The term of charge i from j is the exact negation of the term of j from i
// (x_j - x_i == -(x_i - x_j) in round-to-nearest; the squares and the division
// are the same), so one division serves both. Each charge's sum must still take
// its terms in ascending order of the other index: the charges are cut into row
// blocks, and block b, in ascending order, streams the columns j past its rows.
// Row i takes the terms j > i into its own running sum; column j takes the terms
// of the rows, in ascending row order, into its column sum. Row i's sum starts
// from its column sum, which by then holds every term j < i. A pushed term is
// subtracted (s - t == s + (-t) exactly); a zero term of either sign leaves any
// sum alone, since a sum that starts at +0 is never -0.

// What a pair-symmetric body reads and writes. x, y as for ForceKernelBody but
// readable up to n + PAIR_PAD - 1; xr[m] == x[n - 1 - m] and likewise yr, readable
// (values unused) from index -PAIR_PAD to n + PAIR_PAD - 1; sx, sy: the column
// sums, +0 before block 0, readable up to n + PAIR_PAD - 1.
struct PairData {
    const double* x;
    const double* y;
    const double* xr;
    const double* yr;
    double* sx;
    double* sy;
    int n;
};

// Computes the row blocks at i0, i0 + rows, ... (`blocks` of them, 1 ..
// PAIR_GROUP_MAX, those below n) on the calling thread: sets their rows' forces
// in `out` and pushes their terms into the column sums of every later charge.
// Groups must run in ascending order of i0, i0 a multiple of `rows`; the link
// joins a group to the group before it and the group after it.
using PairBlockBody = void (*)(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);

constexpr int PAIR_GROUP_MAX = 4;

// The vector bodies keep three sets of rows in flight: the step's column sums
// pass through one set after the other, so every step has three independent
// divisions behind its one chain of subtract and lane shift (kernel.cpp).
constexpr int PAIR_SETS = 3;
constexpr int PAIR_ROWS_SCALAR = 8;               // rows of pairBlockScalar
constexpr int PAIR_ROWS_AVX2 = 4 * PAIR_SETS;     // rows of pairBlockAvx2 (4-lane vectors)
constexpr int PAIR_ROWS_AVX512 = 8 * PAIR_SETS;   // rows of pairBlockAvx512 (8-lane vectors)
static_assert(PAIR_ROWS_AVX512 <= PAIR_PAD && PAIR_ROWS_AVX2 <= PAIR_PAD);

void pairBlockScalar(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
#if defined(__x86_64__)
void pairBlockAvx2(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
void pairBlockAvx512(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);

// ---- for timing only ----
//
// The vector bodies with one set of rows (one 4- or 8-lane vector: the
// dependency chain shows), and every body with each division replaced by a
// multiply: NOT exact, their forces are meaningless. bench/force_perftest times
// them to show what a kernel costs once division is cheap; no run can select them.
void pairBlockAvx2OneSet(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
void pairBlockAvx512OneSet(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
void findForcesAvxMultiplyNotExact(ForceSink out, const double* x, const double* y, int n, int begin, int end);
void findForcesAvx512MultiplyNotExact(ForceSink out, const double* x, const double* y, int n, int begin, int end);
void pairBlockAvx2MultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
void pairBlockAvx512MultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
void pairBlockAvx2OneSetMultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
void pairBlockAvx512OneSetMultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link);
#endif
