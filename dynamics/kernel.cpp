// The force kernels: scalar, and vectors across target charges (AVX, AVX-512).
//
// Exactness: each vector lane is one target i and runs the scalar loop's
// arithmetic in the scalar loop's order, one IEEE operation per scalar operation
// (no FMA: the build has -ffp-contract=off), so every lane ends with the scalar
// bits. The target's own term is not added at all (the lane keeps its sum), and a
// coinciding pair divides into w = +0.0 exactly as `d2 != 0 ? 1 / d2 : 0` does.
#include "dynamics/kernel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Adds (px - x_j, py - y_j) / d2 for j in [begin, end) to (sx, sy).
void addRepulsion(const double* x, const double* y, int begin, int end, double px, double py, double& sx,
                  double& sy) {
    for (int j = begin; j < end; ++j) {
        const double dx = px - x[j], dy = py - y[j];
        const double d2 = dx * dx + dy * dy;
        const double w = d2 != 0.0 ? 1.0 / d2 : 0.0;
        sx += dx * w;
        sy += dy * w;
    }
}

}  // namespace

void findForcesScalar(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end) {
    for (int i = begin; i < end; ++i) {
        double sx = 0.0, sy = 0.0;
        addRepulsion(x, y, 0, i, x[i], y[i], sx, sy);
        addRepulsion(x, y, i + 1, n, x[i], y[i], sx, sy);
        c[i].fx = sx;
        c[i].fy = sy;
    }
}

#if defined(__x86_64__)

// ---- AVX: 4 targets per vector ----

namespace {

int lesser(int a, int b) { return a < b ? a : b; }

// One pair for every lane: d = p - p_j, w = (d2 != 0 ? 1 / d2 : 0), where the
// mask of d2 != 0 has all bits set (unordered counts as unequal, as with C's !=).
struct Term4 {
    __m256d dx, dy, w;
};
__attribute__((target("avx"))) inline Term4 term4(const double* x, const double* y, int j, __m256d px, __m256d py) {
    Term4 t;
    t.dx = _mm256_sub_pd(px, _mm256_broadcast_sd(x + j));
    t.dy = _mm256_sub_pd(py, _mm256_broadcast_sd(y + j));
    const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(t.dx, t.dx), _mm256_mul_pd(t.dy, t.dy));
    const __m256d apart = _mm256_cmp_pd(d2, _mm256_setzero_pd(), _CMP_NEQ_UQ);
    t.w = _mm256_and_pd(_mm256_div_pd(_mm256_set1_pd(1.0), d2), apart);
    return t;
}

__attribute__((target("avx"))) void addRepulsion4(const double* x, const double* y, int begin, int end,
                                                  __m256d px, __m256d py, __m256d& sx, __m256d& sy) {
    for (int j = begin; j < end; ++j) {
        const Term4 t = term4(x, y, j, px, py);
        sx = _mm256_add_pd(sx, _mm256_mul_pd(t.dx, t.w));
        sy = _mm256_add_pd(sy, _mm256_mul_pd(t.dy, t.w));
    }
}

// j in [i0, end): lane j - i0 is target j itself, which keeps its sum unchanged.
__attribute__((target("avx"))) void addRepulsion4Own(const double* x, const double* y, int i0, int end,
                                                     __m256d px, __m256d py, __m256d& sx, __m256d& sy) {
    const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    for (int j = i0; j < end; ++j) {
        const Term4 t = term4(x, y, j, px, py);
        const __m256d own = _mm256_cmp_pd(lane, _mm256_set1_pd(double(j - i0)), _CMP_EQ_OQ);
        sx = _mm256_blendv_pd(_mm256_add_pd(sx, _mm256_mul_pd(t.dx, t.w)), sx, own);
        sy = _mm256_blendv_pd(_mm256_add_pd(sy, _mm256_mul_pd(t.dy, t.w)), sy, own);
    }
}

}  // namespace

__attribute__((target("avx"))) void findForcesAvx(ConductorCharge* c, const double* x, const double* y, int n,
                                                  int begin, int end) {
    int i0 = begin;
    // One lane left over goes to the scalar loop: a divsd takes 1.2 ns here, a
    // 4-lane vdivpd 2.5 ns (bench: Division).
    for (; end - i0 > 1; i0 += 4) {
        const __m256d px = _mm256_loadu_pd(x + i0), py = _mm256_loadu_pd(y + i0);
        __m256d sx = _mm256_setzero_pd(), sy = _mm256_setzero_pd();
        addRepulsion4(x, y, 0, i0, px, py, sx, sy);
        addRepulsion4Own(x, y, i0, lesser(i0 + 4, n), px, py, sx, sy);
        addRepulsion4(x, y, i0 + 4, n, px, py, sx, sy);
        alignas(32) double fx[4], fy[4];
        _mm256_store_pd(fx, sx);
        _mm256_store_pd(fy, sy);
        for (int k = 0; k < lesser(4, end - i0); ++k) {
            c[i0 + k].fx = fx[k];
            c[i0 + k].fy = fy[k];
        }
    }
    if (i0 < end) findForcesScalar(c, x, y, n, i0, end);
}

// ---- AVX-512: 8 targets per vector ----

namespace {

// One pair for every lane; a masked division leaves w = +0.0 where d2 == 0.
struct Term8 {
    __m512d dx, dy, w;
};
__attribute__((target("avx512f"))) inline Term8 term8(const double* x, const double* y, int j, __m512d px,
                                                      __m512d py) {
    Term8 t;
    t.dx = _mm512_sub_pd(px, _mm512_set1_pd(x[j]));
    t.dy = _mm512_sub_pd(py, _mm512_set1_pd(y[j]));
    const __m512d d2 = _mm512_add_pd(_mm512_mul_pd(t.dx, t.dx), _mm512_mul_pd(t.dy, t.dy));
    const __mmask8 apart = _mm512_cmp_pd_mask(d2, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    t.w = _mm512_maskz_div_pd(apart, _mm512_set1_pd(1.0), d2);
    return t;
}

__attribute__((target("avx512f"))) void addRepulsion8(const double* x, const double* y, int begin, int end,
                                                      __m512d px, __m512d py, __m512d& sx, __m512d& sy) {
    for (int j = begin; j < end; ++j) {
        const Term8 t = term8(x, y, j, px, py);
        sx = _mm512_add_pd(sx, _mm512_mul_pd(t.dx, t.w));
        sy = _mm512_add_pd(sy, _mm512_mul_pd(t.dy, t.w));
    }
}

// j in [i0, end): lane j - i0 is target j itself, which keeps its sum unchanged.
__attribute__((target("avx512f"))) void addRepulsion8Own(const double* x, const double* y, int i0, int end,
                                                         __m512d px, __m512d py, __m512d& sx, __m512d& sy) {
    for (int j = i0; j < end; ++j) {
        const Term8 t = term8(x, y, j, px, py);
        const __mmask8 others = __mmask8(~(1u << (j - i0)));
        sx = _mm512_mask_add_pd(sx, others, sx, _mm512_mul_pd(t.dx, t.w));
        sy = _mm512_mask_add_pd(sy, others, sy, _mm512_mul_pd(t.dy, t.w));
    }
}

}  // namespace

__attribute__((target("avx512f"))) void findForcesAvx512(ConductorCharge* c, const double* x, const double* y,
                                                         int n, int begin, int end) {
    int i0 = begin;
    // Four lanes or fewer left over go to the AVX loop: a 4-lane vdivpd takes 2.5 ns
    // here, an 8-lane one 5.2 ns (bench: Division).
    for (; end - i0 > 4; i0 += 8) {
        const __m512d px = _mm512_loadu_pd(x + i0), py = _mm512_loadu_pd(y + i0);
        __m512d sx = _mm512_setzero_pd(), sy = _mm512_setzero_pd();
        addRepulsion8(x, y, 0, i0, px, py, sx, sy);
        addRepulsion8Own(x, y, i0, lesser(i0 + 8, n), px, py, sx, sy);
        addRepulsion8(x, y, i0 + 8, n, px, py, sx, sy);
        alignas(64) double fx[8], fy[8];
        _mm512_store_pd(fx, sx);
        _mm512_store_pd(fy, sy);
        for (int k = 0; k < lesser(8, end - i0); ++k) {
            c[i0 + k].fx = fx[k];
            c[i0 + k].fy = fy[k];
        }
    }
    if (i0 < end) findForcesAvx(c, x, y, n, i0, end);
}

#endif
