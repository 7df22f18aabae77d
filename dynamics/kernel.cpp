// The force kernels: scalar, and vectors across target charges (AVX, AVX-512);
// pair-symmetric ones that serve both terms of a pair with one division.
//
// Exactness: each vector lane is one target i and runs the scalar loop's
// arithmetic in the scalar loop's order, one IEEE operation per scalar operation
// (no FMA: the build has -ffp-contract=off), so every lane ends with the scalar
// bits. The target's own term is not added at all (the lane keeps its sum), and a
// coinciding pair divides into w = +0.0 exactly as `d2 != 0 ? 1 / d2 : 0` does.
#include "dynamics/kernel.h"

#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

int lesser(int a, int b) { return a < b ? a : b; }
int greater(int a, int b) { return a > b ? a : b; }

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

// ---- pair-symmetric kernels ----
//
// A vector body keeps W rows in its lanes and streams the columns past them like
// a systolic array: at step s lane k pairs row i0 + k with column i0 + s - k, so
// each row meets the columns in ascending order, and each column meets the rows
// in ascending order as its running sum moves up one lane per step. A column
// enters lane 0 with its sum from memory and leaves lane W - 1 to memory. Steps
// 0 .. 2W - 2 are the ramp, where the block meets its own rows: lane k takes the
// sum of column k as its row sum at step 2k, when the rows before it have added
// their terms; pairs with column <= row are left out.

namespace {

constexpr int PAIR_CHUNK = 64;  // columns between two reports to the next block

void cpuPause() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Returns once block b - 1 has stored every column below `columns`. Waits are
// short when the blocks keep pace. A predecessor that keeps the block waiting
// longer was most likely descheduled (more threads than free cores): the waiter
// then does independent work while there is some, and after that yields its
// core. It never sleeps: on a busy machine a sleeper's wake-up takes
// milliseconds, and the blocks behind it would wait for each one.
void waitForColumns(const RowBlockLink& link, int columns) {
    if (!link.before) return;
    for (int spins = 0; link.before->load(std::memory_order_acquire) < columns;) {
        if (spins < link.patience) {
            cpuPause();
            ++spins;
        } else if (!link.idle || !link.idle(link.idleContext)) {
            std::this_thread::yield();
        }
    }
}

void reportColumns(const RowBlockLink& link, int columns) {
    if (link.own) link.own->store(columns, std::memory_order_release);
}

// Ramp step s: lane k pairs row k with column s - k when that column lies past
// the row and below m (columns relative to i0).
unsigned rampLanes(int s, int m, int lanes) {
    unsigned bits = 0;
    for (int k = 0; k < lanes; ++k)
        if (s - k > k && s - k < m) bits |= 1u << k;
    return bits;
}

}  // namespace

// Column-major over the block's rows: column j takes the rows' terms in
// ascending order, and a row of the block takes its running sum from column j
// when j reaches it.
void pairBlockScalar(ConductorCharge* c, const PairData& d, int i0, RowBlockLink link) {
    constexpr int W = PAIR_ROWS_SCALAR;
    const int n = d.n, rows = lesser(W, n - i0);
    double px[W], py[W], rx[W] = {}, ry[W] = {};
    for (int k = 0; k < rows; ++k) {
        px[k] = d.x[i0 + k];
        py[k] = d.y[i0 + k];
    }
    for (int ja = i0; ja < n;) {
        const int jb = lesser(n, ja + PAIR_CHUNK);
        waitForColumns(link, jb);
        for (int j = ja; j < jb; ++j) {
            double cx = d.sx[j], cy = d.sy[j];
            const int q = j - i0;
            for (int k = 0; k < lesser(q, rows); ++k) {
                const double dx = px[k] - d.x[j], dy = py[k] - d.y[j];
                const double d2 = dx * dx + dy * dy;
                const double w = d2 != 0.0 ? 1.0 / d2 : 0.0;
                const double tx = dx * w, ty = dy * w;
                rx[k] += tx;
                ry[k] += ty;
                cx -= tx;
                cy -= ty;
            }
            if (q < rows) {
                rx[q] = cx;
                ry[q] = cy;
            } else {
                d.sx[j] = cx;
                d.sy[j] = cy;
            }
        }
        reportColumns(link, jb);
        ja = jb;
    }
    for (int k = 0; k < rows; ++k) {
        c[i0 + k].fx = rx[k];
        c[i0 + k].fy = ry[k];
    }
}

#if defined(__x86_64__)

// ---- AVX2: 4 rows per block ----

namespace {

struct Lanes4 {
    __m256d cx, cy;  // column sums: lane k holds column s - k
    __m256d rx, ry;  // row sums
};

__attribute__((target("avx2"))) inline __m256d laneMask4(unsigned bits) {
    return _mm256_castsi256_pd(_mm256_set_epi64x(bits & 8 ? -1 : 0, bits & 4 ? -1 : 0, bits & 2 ? -1 : 0,
                                                 bits & 1 ? -1 : 0));
}

// The pairs of step s; only the lanes of `valid` add their terms.
template <bool ALL>
__attribute__((target("avx2"))) inline void pairStep4(const double* xr, const double* yr, int s, __m256d px,
                                                      __m256d py, __m256d valid, Lanes4& v) {
    const __m256d dx = _mm256_sub_pd(px, _mm256_loadu_pd(xr - s));
    const __m256d dy = _mm256_sub_pd(py, _mm256_loadu_pd(yr - s));
    const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m256d apart = _mm256_cmp_pd(d2, _mm256_setzero_pd(), _CMP_NEQ_UQ);
    const __m256d w = _mm256_and_pd(_mm256_div_pd(_mm256_set1_pd(1.0), d2), apart);
    const __m256d tx = _mm256_mul_pd(dx, w), ty = _mm256_mul_pd(dy, w);
    if (ALL) {
        v.rx = _mm256_add_pd(v.rx, tx);
        v.ry = _mm256_add_pd(v.ry, ty);
        v.cx = _mm256_sub_pd(v.cx, tx);
        v.cy = _mm256_sub_pd(v.cy, ty);
    } else {
        v.rx = _mm256_blendv_pd(v.rx, _mm256_add_pd(v.rx, tx), valid);
        v.ry = _mm256_blendv_pd(v.ry, _mm256_add_pd(v.ry, ty), valid);
        v.cx = _mm256_blendv_pd(v.cx, _mm256_sub_pd(v.cx, tx), valid);
        v.cy = _mm256_blendv_pd(v.cy, _mm256_sub_pd(v.cy, ty), valid);
    }
}

// Stores the column leaving lane 3 (column s - 3) when `store`, moves every
// column up one lane and lets column s + 1 enter lane 0.
__attribute__((target("avx2"))) inline void pairShift4(double* sx, double* sy, int s, bool store, Lanes4& v) {
    if (store) {
        _mm_storeh_pd(sx + s - 3, _mm256_extractf128_pd(v.cx, 1));
        _mm_storeh_pd(sy + s - 3, _mm256_extractf128_pd(v.cy, 1));
    }
    v.cx = _mm256_blend_pd(_mm256_permute4x64_pd(v.cx, _MM_SHUFFLE(2, 1, 0, 3)), _mm256_broadcast_sd(sx + s + 1), 1);
    v.cy = _mm256_blend_pd(_mm256_permute4x64_pd(v.cy, _MM_SHUFFLE(2, 1, 0, 3)), _mm256_broadcast_sd(sy + s + 1), 1);
}

}  // namespace

__attribute__((target("avx2"))) void pairBlockAvx2(ConductorCharge* c, const PairData& d, int i0,
                                                   RowBlockLink link) {
    constexpr int W = PAIR_ROWS_AVX2;
    const int n = d.n, m = n - i0;  // m: columns from i0 on
    const __m256d px = _mm256_loadu_pd(d.x + i0), py = _mm256_loadu_pd(d.y + i0);
    const double* xr = d.xr + (n - 1 - i0);  // lane k of xr[-s ..] is x[i0 + s - k]
    const double* yr = d.yr + (n - 1 - i0);
    double* sx = d.sx + i0;
    double* sy = d.sy + i0;
    const __m256d all = laneMask4(15);

    waitForColumns(link, lesser(n, i0 + 2 * W));
    Lanes4 v{_mm256_set1_pd(sx[0]), _mm256_set1_pd(sy[0]), _mm256_setzero_pd(), _mm256_setzero_pd()};
    const int rampEnd = lesser(2 * W - 1, m + W - 1);
    for (int s = 0; s < rampEnd; ++s) {
        if (s % 2 == 0 && s / 2 < lesser(W, m)) {
            const __m256d own = laneMask4(1u << (s / 2));
            v.rx = _mm256_blendv_pd(v.rx, v.cx, own);
            v.ry = _mm256_blendv_pd(v.ry, v.cy, own);
        }
        pairStep4<false>(xr, yr, s, px, py, laneMask4(rampLanes(s, m, W)), v);
        pairShift4(sx, sy, s, false, v);
    }
    for (int sa = 2 * W - 1; sa < m;) {
        const int sb = lesser(m, sa + PAIR_CHUNK);
        waitForColumns(link, lesser(n, i0 + sb + 1));
        for (int s = sa; s < sb; ++s) {
            pairStep4<true>(xr, yr, s, px, py, all, v);
            pairShift4(sx, sy, s, true, v);
        }
        reportColumns(link, i0 + sb - W + 1);
        sa = sb;
    }
    waitForColumns(link, n);
    for (int s = greater(2 * W - 1, m); s <= m + W - 2; ++s) {
        pairStep4<false>(xr, yr, s, px, py, laneMask4((15u << (s - m + 1)) & 15u), v);
        pairShift4(sx, sy, s, true, v);
    }
    reportColumns(link, n);
    alignas(32) double fx[W], fy[W];
    _mm256_store_pd(fx, v.rx);
    _mm256_store_pd(fy, v.ry);
    for (int k = 0; k < lesser(W, m); ++k) {
        c[i0 + k].fx = fx[k];
        c[i0 + k].fy = fy[k];
    }
}

// ---- AVX-512: 8 rows per block ----

namespace {

struct Lanes8 {
    __m512d cx, cy;  // column sums: lane k holds column s - k
    __m512d rx, ry;  // row sums
};

__attribute__((target("avx512f"))) inline void pairStep8(const double* xr, const double* yr, int s, __m512d px,
                                                         __m512d py, __mmask8 valid, Lanes8& v) {
    const __m512d dx = _mm512_sub_pd(px, _mm512_loadu_pd(xr - s));
    const __m512d dy = _mm512_sub_pd(py, _mm512_loadu_pd(yr - s));
    const __m512d d2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
    const __mmask8 apart = _mm512_cmp_pd_mask(d2, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    const __m512d w = _mm512_maskz_div_pd(apart, _mm512_set1_pd(1.0), d2);
    const __m512d tx = _mm512_mul_pd(dx, w), ty = _mm512_mul_pd(dy, w);
    v.rx = _mm512_mask_add_pd(v.rx, valid, v.rx, tx);
    v.ry = _mm512_mask_add_pd(v.ry, valid, v.ry, ty);
    v.cx = _mm512_mask_sub_pd(v.cx, valid, v.cx, tx);
    v.cy = _mm512_mask_sub_pd(v.cy, valid, v.cy, ty);
}

// Stores the column leaving lane 7 (column s - 7) when `store`, moves every
// column up one lane and lets column s + 1 enter lane 0.
__attribute__((target("avx512f"))) inline void pairShift8(double* sx, double* sy, int s, bool store, Lanes8& v) {
    if (store) {
        _mm512_mask_storeu_pd(sx + s - 14, 0x80, v.cx);
        _mm512_mask_storeu_pd(sy + s - 14, 0x80, v.cy);
    }
    v.cx = _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(v.cx), _mm512_castpd_si512(_mm512_set1_pd(sx[s + 1])), 7));
    v.cy = _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(v.cy), _mm512_castpd_si512(_mm512_set1_pd(sy[s + 1])), 7));
}

}  // namespace

__attribute__((target("avx512f"))) void pairBlockAvx512(ConductorCharge* c, const PairData& d, int i0,
                                                        RowBlockLink link) {
    constexpr int W = PAIR_ROWS_AVX512;
    const int n = d.n, m = n - i0;  // m: columns from i0 on
    const __m512d px = _mm512_loadu_pd(d.x + i0), py = _mm512_loadu_pd(d.y + i0);
    const double* xr = d.xr + (n - 1 - i0);  // lane k of xr[-s ..] is x[i0 + s - k]
    const double* yr = d.yr + (n - 1 - i0);
    double* sx = d.sx + i0;
    double* sy = d.sy + i0;

    waitForColumns(link, lesser(n, i0 + 2 * W));
    Lanes8 v{_mm512_set1_pd(sx[0]), _mm512_set1_pd(sy[0]), _mm512_setzero_pd(), _mm512_setzero_pd()};
    const int rampEnd = lesser(2 * W - 1, m + W - 1);
    for (int s = 0; s < rampEnd; ++s) {
        if (s % 2 == 0 && s / 2 < lesser(W, m)) {
            const __mmask8 own = __mmask8(1u << (s / 2));
            v.rx = _mm512_mask_mov_pd(v.rx, own, v.cx);
            v.ry = _mm512_mask_mov_pd(v.ry, own, v.cy);
        }
        pairStep8(xr, yr, s, px, py, __mmask8(rampLanes(s, m, W)), v);
        pairShift8(sx, sy, s, false, v);
    }
    for (int sa = 2 * W - 1; sa < m;) {
        const int sb = lesser(m, sa + PAIR_CHUNK);
        waitForColumns(link, lesser(n, i0 + sb + 1));
        for (int s = sa; s < sb; ++s) {
            pairStep8(xr, yr, s, px, py, 0xFF, v);
            pairShift8(sx, sy, s, true, v);
        }
        reportColumns(link, i0 + sb - W + 1);
        sa = sb;
    }
    waitForColumns(link, n);
    for (int s = greater(2 * W - 1, m); s <= m + W - 2; ++s) {
        pairStep8(xr, yr, s, px, py, __mmask8(0xFFu << (s - m + 1)), v);
        pairShift8(sx, sy, s, true, v);
    }
    reportColumns(link, n);
    alignas(64) double fx[W], fy[W];
    _mm512_store_pd(fx, v.rx);
    _mm512_store_pd(fy, v.ry);
    for (int k = 0; k < lesser(W, m); ++k) {
        c[i0 + k].fx = fx[k];
        c[i0 + k].fy = fy[k];
    }
}

#endif
