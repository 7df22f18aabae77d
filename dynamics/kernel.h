// The bodies of the force kernels; dynamics/force.cpp picks one per CPU.
#pragma once

#include "dynamics/wavefront.h"
#include "model/simulation.h"

// Each sets c[i].fx, c[i].fy for i in [begin, end) to the sum over j in [0, n),
// j != i, of (p_i - p_j) / |p_i - p_j|^2 in ascending j, p_j = (x[j], y[j]), with a
// coinciding pair adding (dx * 0, dy * 0). x and y must hold at least end + 8
// entries: a block of lanes may start at any target index.
using ForceKernelBody = void (*)(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);

void findForcesScalar(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);
#if defined(__x86_64__)
void findForcesAvx(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);
void findForcesAvx512(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);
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

// What a pair-symmetric body reads and writes. x, y as for ForceKernelBody;
// xr[m] == x[n - 1 - m] and likewise yr, valid (values unused) from index -8 to
// n + 7; sx, sy: the column sums, +0 before block 0, n + 16 entries.
struct PairData {
    const double* x;
    const double* y;
    const double* xr;
    const double* yr;
    double* sx;
    double* sy;
    int n;
};

// Computes row block i0 .. i0 + rows - 1 (the rows < n): sets their fx, fy and
// pushes their terms into the column sums of every later charge. Blocks must run
// in ascending order of i0, i0 a multiple of `rows`.
using PairBlockBody = void (*)(ConductorCharge* c, const PairData& d, int i0, RowBlockLink link);

constexpr int PAIR_ROWS_SCALAR = 8;   // rows of pairBlockScalar
constexpr int PAIR_ROWS_AVX2 = 4;     // rows of pairBlockAvx2 (one 4-lane vector)
constexpr int PAIR_ROWS_AVX512 = 8;   // rows of pairBlockAvx512 (one 8-lane vector)

void pairBlockScalar(ConductorCharge* c, const PairData& d, int i0, RowBlockLink link);
#if defined(__x86_64__)
void pairBlockAvx2(ConductorCharge* c, const PairData& d, int i0, RowBlockLink link);
void pairBlockAvx512(ConductorCharge* c, const PairData& d, int i0, RowBlockLink link);
#endif
