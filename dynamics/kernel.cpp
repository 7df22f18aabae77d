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

void storeForce(ForceSink out, int i, double fx, double fy) {
    out.fx[i * out.stride] = fx;
    out.fy[i * out.stride] = fy;
}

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

void findForcesScalar(ForceSink out, const double* x, const double* y, int n, int begin, int end) {
    for (int i = begin; i < end; ++i) {
        double sx = 0.0, sy = 0.0;
        addRepulsion(x, y, 0, i, x[i], y[i], sx, sy);
        addRepulsion(x, y, i + 1, n, x[i], y[i], sx, sy);
        storeForce(out, i, sx, sy);
    }
}

void addForcesScalar(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd, int begin,
                     int end, bool fromZero) {
    for (int i = begin; i < end; ++i) {
        double sx = fromZero ? 0.0 : out.fx[i * out.stride], sy = fromZero ? 0.0 : out.fy[i * out.stride];
        addRepulsion(x, y, sourceBegin, sourceEnd, x[i], y[i], sx, sy);
        storeForce(out, i, sx, sy);
    }
}

namespace {

// The start values of `lanes` targets from i0 on, +0 in the other lanes.
void loadStartForces(ForceSink out, int i0, int lanes, bool fromZero, double* fx, double* fy, int width) {
    for (int k = 0; k < width; ++k) {
        const bool own = !fromZero && k < lanes;
        fx[k] = own ? out.fx[(i0 + k) * out.stride] : 0.0;
        fy[k] = own ? out.fy[(i0 + k) * out.stride] : 0.0;
    }
}

}  // namespace

#if defined(__x86_64__)

// ---- AVX: 4 targets per vector ----

namespace {

// w = (d2 != 0 ? 1 / d2 : 0), where the mask of d2 != 0 has all bits set
// (unordered counts as unequal, as with C's !=). EXACT false: d2 * d2 in place of
// the division, for timing only.
template <bool EXACT>
__attribute__((target("avx"))) inline __m256d inverse4(__m256d d2) {
    const __m256d apart = _mm256_cmp_pd(d2, _mm256_setzero_pd(), _CMP_NEQ_UQ);
    if constexpr (EXACT)
        return _mm256_and_pd(_mm256_div_pd(_mm256_set1_pd(1.0), d2), apart);
    else
        return _mm256_and_pd(_mm256_mul_pd(d2, d2), apart);
}

// One pair for every lane: d = p - p_j, w as above.
struct Term4 {
    __m256d dx, dy, w;
};
template <bool EXACT>
__attribute__((target("avx"))) inline Term4 term4(const double* x, const double* y, int j, __m256d px, __m256d py) {
    Term4 t;
    t.dx = _mm256_sub_pd(px, _mm256_broadcast_sd(x + j));
    t.dy = _mm256_sub_pd(py, _mm256_broadcast_sd(y + j));
    t.w = inverse4<EXACT>(_mm256_add_pd(_mm256_mul_pd(t.dx, t.dx), _mm256_mul_pd(t.dy, t.dy)));
    return t;
}

template <bool EXACT>
__attribute__((target("avx"))) void addRepulsion4(const double* x, const double* y, int begin, int end,
                                                  __m256d px, __m256d py, __m256d& sx, __m256d& sy) {
    for (int j = begin; j < end; ++j) {
        const Term4 t = term4<EXACT>(x, y, j, px, py);
        sx = _mm256_add_pd(sx, _mm256_mul_pd(t.dx, t.w));
        sy = _mm256_add_pd(sy, _mm256_mul_pd(t.dy, t.w));
    }
}

// j in [i0, end): lane j - i0 is target j itself, which keeps its sum unchanged.
template <bool EXACT>
__attribute__((target("avx"))) void addRepulsion4Own(const double* x, const double* y, int i0, int end,
                                                     __m256d px, __m256d py, __m256d& sx, __m256d& sy) {
    const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    for (int j = i0; j < end; ++j) {
        const Term4 t = term4<EXACT>(x, y, j, px, py);
        const __m256d own = _mm256_cmp_pd(lane, _mm256_set1_pd(double(j - i0)), _CMP_EQ_OQ);
        sx = _mm256_blendv_pd(_mm256_add_pd(sx, _mm256_mul_pd(t.dx, t.w)), sx, own);
        sy = _mm256_blendv_pd(_mm256_add_pd(sy, _mm256_mul_pd(t.dy, t.w)), sy, own);
    }
}

template <bool EXACT>
__attribute__((target("avx"))) void forcesAvx(ForceSink out, const double* x, const double* y, int n, int begin,
                                              int end) {
    int i0 = begin;
    // One lane left over goes to the scalar loop: a divsd takes 1.2 ns here, a
    // 4-lane vdivpd 2.5 ns (bench: Division).
    for (; end - i0 > 1; i0 += 4) {
        const __m256d px = _mm256_loadu_pd(x + i0), py = _mm256_loadu_pd(y + i0);
        __m256d sx = _mm256_setzero_pd(), sy = _mm256_setzero_pd();
        addRepulsion4<EXACT>(x, y, 0, i0, px, py, sx, sy);
        addRepulsion4Own<EXACT>(x, y, i0, lesser(i0 + 4, n), px, py, sx, sy);
        addRepulsion4<EXACT>(x, y, i0 + 4, n, px, py, sx, sy);
        alignas(32) double fx[4], fy[4];
        _mm256_store_pd(fx, sx);
        _mm256_store_pd(fy, sy);
        for (int k = 0; k < lesser(4, end - i0); ++k) storeForce(out, i0 + k, fx[k], fy[k]);
    }
    if (i0 < end) findForcesScalar(out, x, y, n, i0, end);
}

template <bool EXACT>
__attribute__((target("avx"))) void sourcesAvx(ForceSink out, const double* x, const double* y, int sourceBegin,
                                               int sourceEnd, int begin, int end, bool fromZero) {
    int i0 = begin;
    for (; end - i0 > 1; i0 += 4) {
        const int lanes = lesser(4, end - i0);
        alignas(32) double fx[4], fy[4];
        loadStartForces(out, i0, lanes, fromZero, fx, fy, 4);
        __m256d sx = _mm256_load_pd(fx), sy = _mm256_load_pd(fy);
        addRepulsion4<EXACT>(x, y, sourceBegin, sourceEnd, _mm256_loadu_pd(x + i0), _mm256_loadu_pd(y + i0), sx, sy);
        _mm256_store_pd(fx, sx);
        _mm256_store_pd(fy, sy);
        for (int k = 0; k < lanes; ++k) storeForce(out, i0 + k, fx[k], fy[k]);
    }
    if (i0 < end) addForcesScalar(out, x, y, sourceBegin, sourceEnd, i0, end, fromZero);
}

}  // namespace

void findForcesAvx(ForceSink out, const double* x, const double* y, int n, int begin, int end) {
    forcesAvx<true>(out, x, y, n, begin, end);
}

void addForcesAvx(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd, int begin,
                  int end, bool fromZero) {
    sourcesAvx<true>(out, x, y, sourceBegin, sourceEnd, begin, end, fromZero);
}

void findForcesAvxMultiplyNotExact(ForceSink out, const double* x, const double* y, int n, int begin, int end) {
    forcesAvx<false>(out, x, y, n, begin, end);
}

// ---- AVX-512: 8 targets per vector ----

namespace {

// w = (d2 != 0 ? 1 / d2 : 0): a masked division leaves +0.0 where d2 == 0.
// EXACT false: d2 * d2 in place of the division, for timing only. A sum of two
// squares is never -0, so d2 != 0 (NaN included) is "some bit set": an integer
// test, which keeps the compare off the floating-point adders that the force
// sums keep busy.
template <bool EXACT>
__attribute__((target("avx512f"))) inline __m512d inverse8(__m512d d2) {
    const __m512i bits = _mm512_castpd_si512(d2);
    const __mmask8 apart = _mm512_test_epi64_mask(bits, bits);
    if constexpr (EXACT)
        return _mm512_maskz_div_pd(apart, _mm512_set1_pd(1.0), d2);
    else
        return _mm512_maskz_mul_pd(apart, d2, d2);
}

struct Term8 {
    __m512d dx, dy, w;
};
template <bool EXACT>
__attribute__((target("avx512f"))) inline Term8 term8(const double* x, const double* y, int j, __m512d px,
                                                      __m512d py) {
    Term8 t;
    t.dx = _mm512_sub_pd(px, _mm512_set1_pd(x[j]));
    t.dy = _mm512_sub_pd(py, _mm512_set1_pd(y[j]));
    t.w = inverse8<EXACT>(_mm512_add_pd(_mm512_mul_pd(t.dx, t.dx), _mm512_mul_pd(t.dy, t.dy)));
    return t;
}

template <bool EXACT>
__attribute__((target("avx512f"))) void addRepulsion8(const double* x, const double* y, int begin, int end,
                                                      __m512d px, __m512d py, __m512d& sx, __m512d& sy) {
    for (int j = begin; j < end; ++j) {
        const Term8 t = term8<EXACT>(x, y, j, px, py);
        sx = _mm512_add_pd(sx, _mm512_mul_pd(t.dx, t.w));
        sy = _mm512_add_pd(sy, _mm512_mul_pd(t.dy, t.w));
    }
}

// j in [i0, end): lane j - i0 is target j itself, which keeps its sum unchanged.
template <bool EXACT>
__attribute__((target("avx512f"))) void addRepulsion8Own(const double* x, const double* y, int i0, int end,
                                                         __m512d px, __m512d py, __m512d& sx, __m512d& sy) {
    for (int j = i0; j < end; ++j) {
        const Term8 t = term8<EXACT>(x, y, j, px, py);
        const __mmask8 others = __mmask8(~(1u << (j - i0)));
        sx = _mm512_mask_add_pd(sx, others, sx, _mm512_mul_pd(t.dx, t.w));
        sy = _mm512_mask_add_pd(sy, others, sy, _mm512_mul_pd(t.dy, t.w));
    }
}

template <bool EXACT>
__attribute__((target("avx512f"))) void forcesAvx512(ForceSink out, const double* x, const double* y, int n,
                                                     int begin, int end) {
    int i0 = begin;
    // Four lanes or fewer left over go to the AVX loop: a 4-lane vdivpd takes 2.5 ns
    // here, an 8-lane one 5.2 ns (bench: Division).
    for (; end - i0 > 4; i0 += 8) {
        const __m512d px = _mm512_loadu_pd(x + i0), py = _mm512_loadu_pd(y + i0);
        __m512d sx = _mm512_setzero_pd(), sy = _mm512_setzero_pd();
        addRepulsion8<EXACT>(x, y, 0, i0, px, py, sx, sy);
        addRepulsion8Own<EXACT>(x, y, i0, lesser(i0 + 8, n), px, py, sx, sy);
        addRepulsion8<EXACT>(x, y, i0 + 8, n, px, py, sx, sy);
        alignas(64) double fx[8], fy[8];
        _mm512_store_pd(fx, sx);
        _mm512_store_pd(fy, sy);
        for (int k = 0; k < lesser(8, end - i0); ++k) storeForce(out, i0 + k, fx[k], fy[k]);
    }
    if (i0 < end) forcesAvx<EXACT>(out, x, y, n, i0, end);
}

template <bool EXACT>
__attribute__((target("avx512f"))) void sourcesAvx512(ForceSink out, const double* x, const double* y,
                                                      int sourceBegin, int sourceEnd, int begin, int end,
                                                      bool fromZero) {
    int i0 = begin;
    for (; end - i0 > 4; i0 += 8) {
        const int lanes = lesser(8, end - i0);
        alignas(64) double fx[8], fy[8];
        loadStartForces(out, i0, lanes, fromZero, fx, fy, 8);
        __m512d sx = _mm512_load_pd(fx), sy = _mm512_load_pd(fy);
        addRepulsion8<EXACT>(x, y, sourceBegin, sourceEnd, _mm512_loadu_pd(x + i0), _mm512_loadu_pd(y + i0), sx,
                             sy);
        _mm512_store_pd(fx, sx);
        _mm512_store_pd(fy, sy);
        for (int k = 0; k < lanes; ++k) storeForce(out, i0 + k, fx[k], fy[k]);
    }
    if (i0 < end) sourcesAvx<EXACT>(out, x, y, sourceBegin, sourceEnd, i0, end, fromZero);
}

}  // namespace

void findForcesAvx512(ForceSink out, const double* x, const double* y, int n, int begin, int end) {
    forcesAvx512<true>(out, x, y, n, begin, end);
}

void addForcesAvx512(ForceSink out, const double* x, const double* y, int sourceBegin, int sourceEnd, int begin,
                     int end, bool fromZero) {
    sourcesAvx512<true>(out, x, y, sourceBegin, sourceEnd, begin, end, fromZero);
}

void findForcesAvx512MultiplyNotExact(ForceSink out, const double* x, const double* y, int n, int begin,
                                      int end) {
    forcesAvx512<false>(out, x, y, n, begin, end);
}

#endif

// ---- pair-symmetric kernels ----
//
// A vector body keeps R rows in its lanes and streams the columns past them like
// a systolic array: at step s lane k pairs row i0 + k with column i0 + s - k, so
// each row meets the columns in ascending order, and each column meets the rows
// in ascending order as its running sum moves up one lane per step. A column
// enters lane 0 with its sum from memory and leaves lane R - 1 to memory. Steps
// 0 .. 2R - 2 are the ramp, where the block meets its own rows: lane k takes the
// sum of column k as its row sum at step 2k, when the rows before it have added
// their terms; pairs with column <= row are left out.

namespace {

constexpr int PAIR_CHUNK = 64;  // columns (steps) between two reports to the next block, unless the link says

// The vector bodies compute a step's terms PAIR_AHEAD steps before the step
// adds them to the sums, in a ring of PAIR_RING steps on the stack. A term
// depends on nothing but the positions; its division and multiplies take some
// 25 cycles from the loads. Taken the same step, each set's four sums wait for
// them, and the instructions that wait fill the scheduler, so the next steps'
// divisions start late (Zen 5: 22 cycles a step of three sets against 12.5 of
// division; with the terms six steps ahead, 16). Six steps ahead the sums find
// their terms done.
constexpr int PAIR_AHEAD = 6;
constexpr int PAIR_RING = 8;  // a power of two above PAIR_AHEAD
static_assert(PAIR_RING > PAIR_AHEAD && (PAIR_RING & (PAIR_RING - 1)) == 0);

// The ring's entry of step s >= 0. Unsigned: the remainder of a signed step
// costs the step loop some ten instructions of sign fix-up, and on Zen 5 the
// pair bodies' steps are bound by the instructions they issue more than by the
// divider (bench: KernelVariant, multiply).
inline int ringSlot(int s) { return int(unsigned(s) % PAIR_RING); }

// Returns once block b - 1 has stored every column below `columns`. Waits are
// short when the blocks keep pace. A predecessor that keeps the block waiting
// longer is slower or was descheduled: the waiter then does independent work
// while there is some, which also shares the phase out between threads of
// unequal speed, and after that yields its core. It never sleeps: on a busy
// machine a sleeper's wake-up takes milliseconds, and the blocks behind it would
// wait for each one. The spin is bare loads, without PAUSE: under KVM a vCPU
// that executes PAUSE often in a short window is taken for a spinning lock
// waiter and descheduled (pause-loop exiting), and a wavefront waits after
// every chunk; on a shared Zen 5 host its phases took up to three times as long
// on two threads as on one (n = 10000).
void waitForColumns(const RowBlockLink& link, int columns) {
    if (!link.before) return;
    for (int spins = 0; link.before->load(std::memory_order_acquire) < columns;) {
        if (spins < link.patience)
            ++spins;
        else if (!link.idle || !link.idle(link.idleContext))
            std::this_thread::yield();
    }
}

void reportColumns(const RowBlockLink& link, int columns) {
    if (link.own) link.own->store(columns, std::memory_order_release);
}

// Step s: lane k pairs row k with column s - k when that column lies past the
// row and below m (columns relative to i0): the lanes k with s - m < k and
// 2k < s, below `lanes`.
unsigned stepLanes(int s, int m, int lanes) {
    const int low = s - m + 1 > 0 ? s - m + 1 : 0;
    const int high = lesser(lanes, (s + 1) / 2);  // one past the last lane
    return high > low ? ((1u << high) - 1) & ~((1u << low) - 1) : 0u;
}

}  // namespace

// Column-major over the block's rows: column j takes the rows' terms in
// ascending order, and a row of the block takes its running sum from column j
// when j reaches it.
namespace {

void pairBlockScalarOne(ForceSink out, const PairData& d, int i0, RowBlockLink link) {
    constexpr int W = PAIR_ROWS_SCALAR;
    const int n = d.n, rows = lesser(W, n - i0);
    double px[W], py[W], rx[W] = {}, ry[W] = {};
    for (int k = 0; k < rows; ++k) {
        px[k] = d.x[i0 + k];
        py[k] = d.y[i0 + k];
    }
    for (int ja = i0; ja < n;) {
        const int jb = lesser(n, ja + (link.chunk > 0 ? link.chunk : PAIR_CHUNK));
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
    for (int k = 0; k < rows; ++k) storeForce(out, i0 + k, rx[k], ry[k]);
}

}  // namespace

// A group runs its blocks one after the other: the next group's wait covers them all.
void pairBlockScalar(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    for (int k = 0; k < blocks && i0 + k * PAIR_ROWS_SCALAR < d.n; ++k) {
        const bool last = k + 1 == blocks || i0 + (k + 1) * PAIR_ROWS_SCALAR >= d.n;
        const RowBlockLink sub = {k == 0 ? link.before : nullptr, last ? link.own : nullptr, link.idle,
                                  link.idleContext, link.patience, link.chunk};
        pairBlockScalarOne(out, d, i0 + k * PAIR_ROWS_SCALAR, sub);
    }
}

#if defined(__x86_64__)

namespace {

// A vector body's row block between two calls: its lanes and its next step. The
// block of R rows at i0 takes steps 0 .. m + R - 2 (m = n - i0). Steps below sb
// read the column sums below i0 + sb + 1 (at most n), which must be final for
// the block before; after them the block has stored every column below
// i0 + sb - R + 1, final for the block after.
// The ring holds the terms of steps s .. s + PAIR_AHEAD - 1 (those the block
// has): they depend on the positions alone, so a block that waits for its
// predecessor's column sums has them ready when it goes on.
template <typename Lanes>
struct PairRun {
    Lanes v;
    typename Lanes::Terms ring[PAIR_RING];
    int i0, s;
};

int columnsNeeded(int n, int i0, int sb) { return lesser(n, i0 + sb + 1); }
int columnsStored(int n, int i0, int R, int s) { return lesser(n, i0 + s - R + 1); }

// Row blocks i0, i0 + R, ... (`blocks` of them, those below n) on this thread,
// interleaved: each advances one chunk of steps at a time as far as the block
// before it allows, so the column sums pass from block to block in this core's
// cache. Only the first waits for the link's block before, only the last
// reports. Sharing a phase, a longer group means fewer hand-overs of the
// column sums between cores; alone, one block at a time does the same work.
template <typename Run, int R, void (*START)(Run&, const PairData&, int), void (*ADVANCE)(Run&, const PairData&, int),
          void (*FINISH)(const Run&, const PairData&, ForceSink)>
void pairGroup(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    const int n = d.n;
    const int count = lesser(lesser(blocks, PAIR_GROUP_MAX), (n - i0 + R - 1) / R);
    const int chunk = link.chunk > 0 ? link.chunk : PAIR_CHUNK;
    Run runs[PAIR_GROUP_MAX];
    bool started[PAIR_GROUP_MAX] = {};
    for (;;) {
        for (int k = 0; k < count; ++k) {
            Run& r = runs[k];
            const int ik = i0 + k * R, steps = n - ik + R - 1, s = started[k] ? r.s : 0;
            if (started[k] && s == steps) continue;
            // A block on its own runs to its end in one call: each call starts
            // the step pipeline of the body afresh.
            int sb = count == 1 && !link.before && !link.own ? steps : lesser(steps, s + chunk);
            if (k == 0) {
                // As far as the group before allows, once that is a quarter
                // chunk: the group after then starts and follows sooner.
                waitForColumns(link, columnsNeeded(n, ik, lesser(sb, s + chunk / 4)));
                if (link.before) {
                    const int ready = link.before->load(std::memory_order_acquire);
                    if (ready < n) sb = lesser(sb, ready - ik - 1);
                }
            } else {
                if (!started[k - 1]) break;
                const int ready = columnsStored(n, ik - R, R, runs[k - 1].s);  // from the block before
                if (ready < n) sb = lesser(sb, ready - ik - 1);
                if (sb < 0 || (started[k] && sb <= s)) continue;
            }
            if (!started[k]) {
                START(r, d, ik);
                started[k] = true;
            }
            ADVANCE(r, d, sb);
        }
        const Run& last = runs[count - 1];
        if (!started[count - 1]) continue;
        reportColumns(link, columnsStored(n, last.i0, R, last.s));
        if (last.s == n - last.i0 + R - 1) break;
    }
    for (int k = 0; k < count; ++k) FINISH(runs[k], d, out);
}

}  // namespace

// The vector bodies hold a block's R rows in SETS vectors of W lanes, R = SETS x
// W: global lane L = t W + k is lane k of set t, and at step s it holds column
// s - L. Per step the columns move up one global lane, from the top lane of set
// t into lane 0 of set t + 1. That move, after the subtraction of the step's
// term, is the chain from one step to the next (a column sum waits for the
// previous row's term); the SETS divisions of a step depend on nothing but the
// positions. One set per block leaves the divider idle for most of a step on a
// CPU whose division is cheap (Zen 5: valignq 5 cycles + vsubpd 2 against one
// vdivpd zmm per 4 cycles); three keep it busy.

// ---- AVX2: 4-lane vectors ----
//
// Every access to a set names it by a constant (template argument T), never by
// a loop variable: g++ then keeps all sets in registers through the step loop
// instead of storing them to the stack at every step.

namespace {

template <int SETS>
struct Terms4 {
    __m256d tx[SETS], ty[SETS];
};

template <int SETS>
struct Lanes4 {
    using Terms = Terms4<SETS>;
    static_assert(SETS >= 1 && SETS <= 3);
    __m256d px[SETS], py[SETS];  // the rows' positions
    __m256d cx[SETS], cy[SETS];  // column sums: lane k of set t holds column s - 4t - k
    __m256d rx[SETS], ry[SETS];  // row sums
};

__attribute__((target("avx2"))) inline __m256d laneMask4(unsigned bits) {
    return _mm256_castsi256_pd(_mm256_set_epi64x(bits & 8 ? -1 : 0, bits & 4 ? -1 : 0, bits & 2 ? -1 : 0,
                                                 bits & 1 ? -1 : 0));
}

// The terms of one step: lane k of set t holds the term of row 4t + k from
// column s - 4t - k, and +0 in a lane whose pair is not in the step.
// Set T's terms of step s; with ALL false only the lanes whose bit is set in
// `valid` (bit L: global lane L) have a pair.
template <int T, int SETS, bool EXACT, bool ALL>
__attribute__((target("avx2"))) inline void pairTerm4(const double* xr, const double* yr, int s, unsigned valid,
                                                      const Lanes4<SETS>& v, Terms4<SETS>& t) {
    const unsigned bits = (valid >> (4 * T)) & 15u;
    if (!ALL && bits == 0) {  // no pair in this set (ramp or tail): no division
        t.tx[T] = t.ty[T] = _mm256_setzero_pd();
        return;
    }
    const __m256d dx = _mm256_sub_pd(v.px[T], _mm256_loadu_pd(xr - s + 4 * T));
    const __m256d dy = _mm256_sub_pd(v.py[T], _mm256_loadu_pd(yr - s + 4 * T));
    const __m256d w = inverse4<EXACT>(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
    t.tx[T] = _mm256_mul_pd(dx, w);
    t.ty[T] = _mm256_mul_pd(dy, w);
    if (!ALL) {
        const __m256d m = laneMask4(bits);
        t.tx[T] = _mm256_and_pd(t.tx[T], m);
        t.ty[T] = _mm256_and_pd(t.ty[T], m);
    }
}

template <int SETS, bool EXACT, bool ALL>
__attribute__((target("avx2"))) inline void pairTerms4(const double* xr, const double* yr, int s, unsigned valid,
                                                       const Lanes4<SETS>& v, Terms4<SETS>& t) {
    pairTerm4<0, SETS, EXACT, ALL>(xr, yr, s, valid, v, t);
    if constexpr (SETS > 1) pairTerm4<1, SETS, EXACT, ALL>(xr, yr, s, valid, v, t);
    if constexpr (SETS > 2) pairTerm4<2, SETS, EXACT, ALL>(xr, yr, s, valid, v, t);
}

// The step's terms into the row sums and out of the column sums.
template <int T, int SETS>
__attribute__((target("avx2"))) inline void pairSum4(const Terms4<SETS>& t, Lanes4<SETS>& v) {
    v.rx[T] = _mm256_add_pd(v.rx[T], t.tx[T]);
    v.ry[T] = _mm256_add_pd(v.ry[T], t.ty[T]);
    v.cx[T] = _mm256_sub_pd(v.cx[T], t.tx[T]);
    v.cy[T] = _mm256_sub_pd(v.cy[T], t.ty[T]);
}

template <int SETS>
__attribute__((target("avx2"))) inline void pairSums4(const Terms4<SETS>& t, Lanes4<SETS>& v) {
    pairSum4<0, SETS>(t, v);
    if constexpr (SETS > 1) pairSum4<1, SETS>(t, v);
    if constexpr (SETS > 2) pairSum4<2, SETS>(t, v);
}

// Ramp step 2L: row L (lane L % 4 of set L / 4) takes column L's sum as its row sum.
template <int T, int SETS>
__attribute__((target("avx2"))) inline void takeRowSum4(int row, Lanes4<SETS>& v) {
    if (row / 4 != T) return;
    const __m256d own = laneMask4(1u << (row % 4));
    v.rx[T] = _mm256_blendv_pd(v.rx[T], v.cx[T], own);
    v.ry[T] = _mm256_blendv_pd(v.ry[T], v.cy[T], own);
}

template <int SETS>
__attribute__((target("avx2"))) inline void takeRowSum4(int row, Lanes4<SETS>& v) {
    takeRowSum4<0>(row, v);
    if constexpr (SETS > 1) takeRowSum4<1>(row, v);
    if constexpr (SETS > 2) takeRowSum4<2>(row, v);
}

// Moves one column sum up each lane: lane 3 of set t to lane 0 of set t + 1,
// column s + 1 from memory into lane 0 of set 0, or 0 past the block's last
// column m - 1 (INSIDE: s + 1 < m is known): the sums beyond a block's range may
// belong to another thread's. The column leaving the top lane (column
// s - (4 SETS - 1)) is stored when `store`.
template <int SETS, bool INSIDE>
__attribute__((target("avx2"))) inline void pairShift4(double* sx, double* sy, int s, int m, bool store,
                                                       Lanes4<SETS>& v) {
    constexpr int R = 4 * SETS;
    if (store) {
        _mm_storeh_pd(sx + s - (R - 1), _mm256_extractf128_pd(v.cx[SETS - 1], 1));
        _mm_storeh_pd(sy + s - (R - 1), _mm256_extractf128_pd(v.cy[SETS - 1], 1));
    }
    // each set turned one lane up, its top lane in lane 0
    const __m256d ux0 = _mm256_permute4x64_pd(v.cx[0], _MM_SHUFFLE(2, 1, 0, 3));
    const __m256d uy0 = _mm256_permute4x64_pd(v.cy[0], _MM_SHUFFLE(2, 1, 0, 3));
    if constexpr (SETS > 1) {
        const __m256d ux1 = _mm256_permute4x64_pd(v.cx[1], _MM_SHUFFLE(2, 1, 0, 3));
        const __m256d uy1 = _mm256_permute4x64_pd(v.cy[1], _MM_SHUFFLE(2, 1, 0, 3));
        if constexpr (SETS > 2) {
            v.cx[2] = _mm256_blend_pd(_mm256_permute4x64_pd(v.cx[2], _MM_SHUFFLE(2, 1, 0, 3)), ux1, 1);
            v.cy[2] = _mm256_blend_pd(_mm256_permute4x64_pd(v.cy[2], _MM_SHUFFLE(2, 1, 0, 3)), uy1, 1);
        }
        v.cx[1] = _mm256_blend_pd(ux1, ux0, 1);
        v.cy[1] = _mm256_blend_pd(uy1, uy0, 1);
    }
    const bool column = INSIDE || s + 1 < m;
    v.cx[0] = _mm256_blend_pd(ux0, _mm256_set1_pd(column ? sx[s + 1] : 0.0), 1);
    v.cy[0] = _mm256_blend_pd(uy0, _mm256_set1_pd(column ? sy[s + 1] : 0.0), 1);
}

template <int T, int SETS>
__attribute__((target("avx2"))) inline void startSet4(const PairData& d, int i0, Lanes4<SETS>& v) {
    v.px[T] = _mm256_loadu_pd(d.x + i0 + 4 * T);
    v.py[T] = _mm256_loadu_pd(d.y + i0 + 4 * T);
}

template <int T, int SETS>
__attribute__((target("avx2"))) inline void finishSet4(double* fx, double* fy, const Lanes4<SETS>& v) {
    _mm256_store_pd(fx + 4 * T, v.rx[T]);
    _mm256_store_pd(fy + 4 * T, v.ry[T]);
}

// The terms of step a, for a block of m columns whose ramp ends at rampEnd.
template <int SETS, bool EXACT>
__attribute__((target("avx2"))) inline void stepTerms4(const double* xr, const double* yr, int a, int m, int rampEnd,
                                                       const Lanes4<SETS>& v, Terms4<SETS>& t) {
    if (a >= rampEnd && a < m)
        pairTerms4<SETS, EXACT, true>(xr, yr, a, 0, v, t);
    else
        pairTerms4<SETS, EXACT, false>(xr, yr, a, stepLanes(a, m, 4 * SETS), v, t);
}

template <int SETS, bool EXACT>
__attribute__((target("avx2"))) void pairStart4(PairRun<Lanes4<SETS>>& r, const PairData& d, int i0) {
    r.v = Lanes4<SETS>{};
    startSet4<0>(d, i0, r.v);
    if constexpr (SETS > 1) startSet4<1>(d, i0, r.v);
    if constexpr (SETS > 2) startSet4<2>(d, i0, r.v);
    r.v.cx[0] = _mm256_set1_pd(d.sx[i0]);
    r.v.cy[0] = _mm256_set1_pd(d.sy[i0]);
    r.i0 = i0;
    r.s = 0;
    constexpr int R = 4 * SETS;
    const int n = d.n, m = n - i0, steps = m + R - 1;
    for (int a = 0; a < lesser(steps, PAIR_AHEAD); ++a)
        stepTerms4<SETS, EXACT>(d.xr + (n - 1 - i0), d.yr + (n - 1 - i0), a, m, lesser(2 * R - 1, steps), r.v,
                                r.ring[a]);
}

template <int SETS, bool EXACT>
__attribute__((target("avx2"))) void pairAdvance4(PairRun<Lanes4<SETS>>& r, const PairData& d, int sEnd) {
    constexpr int R = 4 * SETS;
    const int n = d.n, i0 = r.i0, m = n - i0;  // m: columns from i0 on
    const double* xr = d.xr + (n - 1 - i0);  // lane k of xr[-s ..] is x[i0 + s - k]
    const double* yr = d.yr + (n - 1 - i0);
    double* sx = d.sx + i0;
    double* sy = d.sy + i0;
    const int rampEnd = lesser(2 * R - 1, m + R - 1);
    Lanes4<SETS> v = r.v;
    auto& ring = r.ring;
    const int steps = m + R - 1;
    int s = r.s;
    for (const int e = lesser(sEnd, rampEnd); s < e; ++s) {  // the ramp: rows take their sums
        if (s + PAIR_AHEAD < steps)
            stepTerms4<SETS, EXACT>(xr, yr, s + PAIR_AHEAD, m, rampEnd, v, ring[ringSlot(s + PAIR_AHEAD)]);
        if (s % 2 == 0 && s / 2 < lesser(R, m)) takeRowSum4(s / 2, v);
        pairSums4<SETS>(ring[ringSlot(s)], v);
        pairShift4<SETS, false>(sx, sy, s, m, false, v);
    }
    for (const int e = lesser(sEnd, m) - PAIR_AHEAD; s < e; ++s) {  // every lane has a pair, ahead too
        pairTerms4<SETS, EXACT, true>(xr, yr, s + PAIR_AHEAD, 0, v, ring[ringSlot(s + PAIR_AHEAD)]);
        pairSums4<SETS>(ring[ringSlot(s)], v);
        pairShift4<SETS, true>(sx, sy, s, m, true, v);
    }
    for (; s < sEnd; ++s) {
        if (s + PAIR_AHEAD < steps)
            stepTerms4<SETS, EXACT>(xr, yr, s + PAIR_AHEAD, m, rampEnd, v, ring[ringSlot(s + PAIR_AHEAD)]);
        pairSums4<SETS>(ring[ringSlot(s)], v);
        pairShift4<SETS, false>(sx, sy, s, m, true, v);
    }
    r.v = v;
    r.s = s;
}

template <int SETS>
__attribute__((target("avx2"))) void pairFinish4(const PairRun<Lanes4<SETS>>& r, const PairData& d, ForceSink out) {
    constexpr int R = 4 * SETS;
    alignas(32) double fx[R], fy[R];
    finishSet4<0>(fx, fy, r.v);
    if constexpr (SETS > 1) finishSet4<1>(fx, fy, r.v);
    if constexpr (SETS > 2) finishSet4<2>(fx, fy, r.v);
    for (int k = 0; k < lesser(R, d.n - r.i0); ++k) storeForce(out, r.i0 + k, fx[k], fy[k]);
}

template <int SETS, bool EXACT>
void pairBlocks4(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairGroup<PairRun<Lanes4<SETS>>, 4 * SETS, pairStart4<SETS, EXACT>, pairAdvance4<SETS, EXACT>, pairFinish4<SETS>>(
        out, d, i0, blocks, link);
}

}  // namespace

void pairBlockAvx2(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks4<PAIR_SETS, true>(out, d, i0, blocks, link);
}
void pairBlockAvx2OneSet(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks4<1, true>(out, d, i0, blocks, link);
}
void pairBlockAvx2MultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks4<PAIR_SETS, false>(out, d, i0, blocks, link);
}
void pairBlockAvx2OneSetMultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks4<1, false>(out, d, i0, blocks, link);
}

// ---- AVX-512: 8-lane vectors ----

namespace {

template <int SETS>
struct Terms8 {
    __m512d tx[SETS], ty[SETS];
};

template <int SETS>
struct Lanes8 {
    using Terms = Terms8<SETS>;
    static_assert(SETS >= 1 && SETS <= 3);
    __m512d px[SETS], py[SETS];  // the rows' positions
    __m512d cx[SETS], cy[SETS];  // column sums: lane k of set t holds column s - 8t - k
    __m512d rx[SETS], ry[SETS];  // row sums
};

// The terms of one step: lane k of set t holds the term of row 8t + k from
// column s - 8t - k, and +0 in a lane whose pair is not in the step (ramp and
// tail), which leaves the sums it meets alone.
// Set T's terms of step s; with ALL false only the lanes whose bit is set in
// `valid` (bit L: global lane L) have a pair.
template <int T, int SETS, bool EXACT, bool ALL>
__attribute__((target("avx512f"))) inline void pairTerm8(const double* xr, const double* yr, int s, unsigned valid,
                                                         const Lanes8<SETS>& v, Terms8<SETS>& t) {
    const __mmask8 m = ALL ? __mmask8(0xFF) : __mmask8(valid >> (8 * T));
    // A set with no pair in a ramp or tail step skips its division: a CPU whose
    // divider is the limit then divides no more often than with 8-row blocks.
    if (!ALL && m == 0) {
        t.tx[T] = t.ty[T] = _mm512_setzero_pd();
        return;
    }
    const __m512d dx = _mm512_sub_pd(v.px[T], _mm512_loadu_pd(xr - s + 8 * T));
    const __m512d dy = _mm512_sub_pd(v.py[T], _mm512_loadu_pd(yr - s + 8 * T));
    const __m512d w = inverse8<EXACT>(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)));
    t.tx[T] = _mm512_maskz_mul_pd(m, dx, w);
    t.ty[T] = _mm512_maskz_mul_pd(m, dy, w);
}

template <int SETS, bool EXACT, bool ALL>
__attribute__((target("avx512f"))) inline void pairTerms8(const double* xr, const double* yr, int s, unsigned valid,
                                                          const Lanes8<SETS>& v, Terms8<SETS>& t) {
    pairTerm8<0, SETS, EXACT, ALL>(xr, yr, s, valid, v, t);
    if constexpr (SETS > 1) pairTerm8<1, SETS, EXACT, ALL>(xr, yr, s, valid, v, t);
    if constexpr (SETS > 2) pairTerm8<2, SETS, EXACT, ALL>(xr, yr, s, valid, v, t);
}

// The step's terms into the row sums and out of the column sums.
template <int T, int SETS>
__attribute__((target("avx512f"))) inline void pairSum8(const Terms8<SETS>& t, Lanes8<SETS>& v) {
    v.rx[T] = _mm512_add_pd(v.rx[T], t.tx[T]);
    v.ry[T] = _mm512_add_pd(v.ry[T], t.ty[T]);
    v.cx[T] = _mm512_sub_pd(v.cx[T], t.tx[T]);
    v.cy[T] = _mm512_sub_pd(v.cy[T], t.ty[T]);
}

template <int SETS>
__attribute__((target("avx512f"))) inline void pairSums8(const Terms8<SETS>& t, Lanes8<SETS>& v) {
    pairSum8<0, SETS>(t, v);
    if constexpr (SETS > 1) pairSum8<1, SETS>(t, v);
    if constexpr (SETS > 2) pairSum8<2, SETS>(t, v);
}

// Ramp step 2L: row L (lane L % 8 of set L / 8) takes column L's sum as its row sum.
template <int T, int SETS>
__attribute__((target("avx512f"))) inline void takeRowSum8(int row, Lanes8<SETS>& v) {
    const __mmask8 own = __mmask8((1u << row) >> (8 * T));
    v.rx[T] = _mm512_mask_mov_pd(v.rx[T], own, v.cx[T]);
    v.ry[T] = _mm512_mask_mov_pd(v.ry[T], own, v.cy[T]);
}

template <int SETS>
__attribute__((target("avx512f"))) inline void takeRowSum8(int row, Lanes8<SETS>& v) {
    takeRowSum8<0>(row, v);
    if constexpr (SETS > 1) takeRowSum8<1>(row, v);
    if constexpr (SETS > 2) takeRowSum8<2>(row, v);
}

__attribute__((target("avx512f"))) inline __m512d laneUp8(__m512d a, __m512d below) {
    // lane 0 from lane 7 of `below`, lane k from lane k - 1 of a (the masked form:
    // the plain one starts from an undefined register, which g++ 12 reports)
    return _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(a), _mm512_castpd_si512(below), 7));
}

// What enters lane 0 of set 0 in a shift: column s + 1 from memory while it
// lies inside the block's m columns, else 0 (either, tested at each step), or
// known to be one or the other.
enum class ColumnIn { either, inside, past };

// Moves one column sum up each lane: lane 7 of set t to lane 0 of set t + 1,
// column s + 1 from memory into lane 0 of set 0, or 0 past the block's last
// column m - 1: the sums beyond a block's range may belong to another thread's.
// The column leaving the top lane (column s - (8 SETS - 1)) is stored when `store`.
template <int SETS, ColumnIn IN>
__attribute__((target("avx512f"))) inline void pairShift8(double* sx, double* sy, int s, int m, bool store,
                                                          Lanes8<SETS>& v) {
    constexpr int R = 8 * SETS;
    if (store) {
        _mm512_mask_storeu_pd(sx + s - (R - 1) - 7, 0x80, v.cx[SETS - 1]);
        _mm512_mask_storeu_pd(sy + s - (R - 1) - 7, 0x80, v.cy[SETS - 1]);
    }
    if constexpr (SETS > 2) {
        v.cx[2] = laneUp8(v.cx[2], v.cx[1]);
        v.cy[2] = laneUp8(v.cy[2], v.cy[1]);
    }
    if constexpr (SETS > 1) {
        v.cx[1] = laneUp8(v.cx[1], v.cx[0]);
        v.cy[1] = laneUp8(v.cy[1], v.cy[0]);
    }
    const bool column = IN == ColumnIn::inside || (IN == ColumnIn::either && s + 1 < m);
    v.cx[0] = laneUp8(v.cx[0], column ? _mm512_set1_pd(sx[s + 1]) : _mm512_setzero_pd());
    v.cy[0] = laneUp8(v.cy[0], column ? _mm512_set1_pd(sy[s + 1]) : _mm512_setzero_pd());
}

template <int T, int SETS>
__attribute__((target("avx512f"))) inline void startSet8(const PairData& d, int i0, Lanes8<SETS>& v) {
    v.px[T] = _mm512_loadu_pd(d.x + i0 + 8 * T);
    v.py[T] = _mm512_loadu_pd(d.y + i0 + 8 * T);
}

template <int T, int SETS>
__attribute__((target("avx512f"))) inline void finishSet8(double* fx, double* fy, const Lanes8<SETS>& v) {
    _mm512_store_pd(fx + 8 * T, v.rx[T]);
    _mm512_store_pd(fy + 8 * T, v.ry[T]);
}

// The terms of step a, for a block of m columns whose ramp ends at rampEnd.
template <int SETS, bool EXACT>
__attribute__((target("avx512f"))) inline void stepTerms8(const double* xr, const double* yr, int a, int m,
                                                          int rampEnd, const Lanes8<SETS>& v, Terms8<SETS>& t) {
    if (a >= rampEnd && a < m)
        pairTerms8<SETS, EXACT, true>(xr, yr, a, 0, v, t);
    else
        pairTerms8<SETS, EXACT, false>(xr, yr, a, stepLanes(a, m, 8 * SETS), v, t);
}

template <int SETS, bool EXACT>
__attribute__((target("avx512f"))) void pairStart8(PairRun<Lanes8<SETS>>& r, const PairData& d, int i0) {
    r.v = Lanes8<SETS>{};
    startSet8<0>(d, i0, r.v);
    if constexpr (SETS > 1) startSet8<1>(d, i0, r.v);
    if constexpr (SETS > 2) startSet8<2>(d, i0, r.v);
    r.v.cx[0] = _mm512_set1_pd(d.sx[i0]);
    r.v.cy[0] = _mm512_set1_pd(d.sy[i0]);
    r.i0 = i0;
    r.s = 0;
    constexpr int R = 8 * SETS;
    const int n = d.n, m = n - i0, steps = m + R - 1;
    for (int a = 0; a < lesser(steps, PAIR_AHEAD); ++a)
        stepTerms8<SETS, EXACT>(d.xr + (n - 1 - i0), d.yr + (n - 1 - i0), a, m, lesser(2 * R - 1, steps), r.v,
                                r.ring[a]);
}

template <int SETS, bool EXACT>
__attribute__((target("avx512f"))) void pairAdvance8(PairRun<Lanes8<SETS>>& r, const PairData& d, int sEnd) {
    constexpr int R = 8 * SETS;
    const int n = d.n, i0 = r.i0, m = n - i0;  // m: columns from i0 on
    const double* xr = d.xr + (n - 1 - i0);  // lane k of xr[-s ..] is x[i0 + s - k]
    const double* yr = d.yr + (n - 1 - i0);
    double* sx = d.sx + i0;
    double* sy = d.sy + i0;
    const int rampEnd = lesser(2 * R - 1, m + R - 1);
    Lanes8<SETS> v = r.v;
    auto& ring = r.ring;
    const int steps = m + R - 1;
    int s = r.s;
    if (m >= rampEnd + PAIR_AHEAD) {
        // Ramp and tail apart, with the ahead steps of each: every step's lanes
        // follow from the step alone, and every column of the ramp lies inside.
        // On Zen 5 these steps cost half as much again as a full one when each
        // works out its lanes and its column in general; the ramp and the tail
        // are some 70 of a block's m + 23 steps.
        const unsigned all = (1u << R) - 1;
        for (const int e = lesser(sEnd, rampEnd - PAIR_AHEAD); s < e; ++s) {  // ahead in the ramp: 2L < a
            const int a = s + PAIR_AHEAD;
            pairTerms8<SETS, EXACT, false>(xr, yr, a, (1u << ((a + 1) / 2)) - 1, v, ring[ringSlot(a)]);
            if (s % 2 == 0) takeRowSum8(s / 2, v);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::inside>(sx, sy, s, m, false, v);
        }
        for (const int e = lesser(sEnd, rampEnd); s < e; ++s) {  // the rest of the ramp, ahead full
            pairTerms8<SETS, EXACT, true>(xr, yr, s + PAIR_AHEAD, 0, v, ring[ringSlot(s + PAIR_AHEAD)]);
            if (s % 2 == 0) takeRowSum8(s / 2, v);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::inside>(sx, sy, s, m, false, v);
        }
        for (const int e = lesser(sEnd, m - PAIR_AHEAD); s < e; ++s) {  // every lane has a pair, ahead too
            pairTerms8<SETS, EXACT, true>(xr, yr, s + PAIR_AHEAD, 0, v, ring[ringSlot(s + PAIR_AHEAD)]);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::inside>(sx, sy, s, m, true, v);
        }
        for (const int e = lesser(sEnd, m - 1); s < e; ++s) {  // ahead in the tail: L > a - m
            const int a = s + PAIR_AHEAD;
            pairTerms8<SETS, EXACT, false>(xr, yr, a, all & ~((2u << (a - m)) - 1), v, ring[ringSlot(a)]);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::inside>(sx, sy, s, m, true, v);
        }
        for (; s < sEnd; ++s) {  // the tail: no column enters
            const int a = s + PAIR_AHEAD;
            if (a < steps)
                pairTerms8<SETS, EXACT, false>(xr, yr, a, all & ~((2u << (a - m)) - 1), v, ring[ringSlot(a)]);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::past>(sx, sy, s, m, true, v);
        }
    } else {
        for (const int e = lesser(sEnd, rampEnd); s < e; ++s) {  // the ramp: rows take their sums
            if (s + PAIR_AHEAD < steps)
                stepTerms8<SETS, EXACT>(xr, yr, s + PAIR_AHEAD, m, rampEnd, v, ring[ringSlot(s + PAIR_AHEAD)]);
            if (s % 2 == 0 && s / 2 < lesser(R, m)) takeRowSum8(s / 2, v);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::either>(sx, sy, s, m, false, v);
        }
        for (const int e = lesser(sEnd, m) - PAIR_AHEAD; s < e; ++s) {  // every lane has a pair, ahead too
            pairTerms8<SETS, EXACT, true>(xr, yr, s + PAIR_AHEAD, 0, v, ring[ringSlot(s + PAIR_AHEAD)]);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::inside>(sx, sy, s, m, true, v);
        }
        for (; s < sEnd; ++s) {
            if (s + PAIR_AHEAD < steps)
                stepTerms8<SETS, EXACT>(xr, yr, s + PAIR_AHEAD, m, rampEnd, v, ring[ringSlot(s + PAIR_AHEAD)]);
            pairSums8<SETS>(ring[ringSlot(s)], v);
            pairShift8<SETS, ColumnIn::either>(sx, sy, s, m, true, v);
        }
    }
    r.v = v;
    r.s = s;
}

template <int SETS>
__attribute__((target("avx512f"))) void pairFinish8(const PairRun<Lanes8<SETS>>& r, const PairData& d,
                                                    ForceSink out) {
    constexpr int R = 8 * SETS;
    alignas(64) double fx[R], fy[R];
    finishSet8<0>(fx, fy, r.v);
    if constexpr (SETS > 1) finishSet8<1>(fx, fy, r.v);
    if constexpr (SETS > 2) finishSet8<2>(fx, fy, r.v);
    for (int k = 0; k < lesser(R, d.n - r.i0); ++k) storeForce(out, r.i0 + k, fx[k], fy[k]);
}

template <int SETS, bool EXACT>
void pairBlocks8(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairGroup<PairRun<Lanes8<SETS>>, 8 * SETS, pairStart8<SETS, EXACT>, pairAdvance8<SETS, EXACT>, pairFinish8<SETS>>(
        out, d, i0, blocks, link);
}

}  // namespace

void pairBlockAvx512(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks8<PAIR_SETS, true>(out, d, i0, blocks, link);
}
void pairBlockAvx512OneSet(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks8<1, true>(out, d, i0, blocks, link);
}
void pairBlockAvx512MultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks, RowBlockLink link) {
    pairBlocks8<PAIR_SETS, false>(out, d, i0, blocks, link);
}
void pairBlockAvx512OneSetMultiplyNotExact(ForceSink out, const PairData& d, int i0, int blocks,
                                           RowBlockLink link) {
    pairBlocks8<1, false>(out, d, i0, blocks, link);
}

#endif
