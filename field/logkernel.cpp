// The log kernel's integrals over straight elements: one closed form, and the
// matrix's columns, each of them a loop of it vectorised for the CPU.
//
// Built with -fno-trapping-math (CMakeLists.txt): without it the compiler keeps
// the arithmetic behind each of the kernels' choices in a branch, in case it
// traps, and vectorises nothing. The flag changes no result: every operation is
// still the IEEE one, in the order written.
#include "field/logkernel.h"

#include <cmath>
#include <vector>

#include "field/fastmath.h"

namespace {

// -integral of ln|p - r| ds over a segment of length L, where p lies u along the
// segment from its start and v across it, and ln1, ln2 are ln of the squared
// distances from p to the start and the end (0 where that distance is 0).
// With x measured along the segment from p's foot (x1 = -u .. x2 = L - u),
//     integral of ln(x^2 + v^2) dx = x ln(x^2 + v^2) - 2x + 2v atan(x/v),
// and atan(x2/v) - atan(x1/v), the angle the segment subtends at p, is
// atan2(v L, v^2 + x1 x2): one call, and exact on the segment's line (v = 0), where
// v times it vanishes.
inline double logIntegral(double u, double v, double L, double ln1, double ln2) {
    const double x1 = -u, x2 = L - u;
    const double theta = fastmath::atan2(v * L, v * v + x1 * x2);
    return -(0.5 * (x2 * ln2 - x1 * ln1) - L + v * theta);
}

inline double logOfSquare(double d2) {
    const double ln = fastmath::log(d2);  // finite at 0
    return fastmath::bitsOf(d2) != 0 ? ln : 0.0;  // d2 is never -0
}

// The fill's two loops over the rows, compiled once per instruction set below
// and chosen for the CPU: the same operations in the same order at every
// vector width, so the same bits.
inline void nodeLogsBody(const double* mx, const double* my, size_t n, double nx, double ny, double* logs) {
    for (size_t i = 0; i < n; ++i) {
        const double dx = mx[i] - nx, dy = my[i] - ny;
        logs[i] = logOfSquare(dx * dx + dy * dy);
    }
}

inline void columnBody(const double* mx, const double* my, size_t n, double ax, double ay, double tx, double ty,
                       double L, double shift, const double* lnStart, const double* lnEnd, double* column) {
    for (size_t i = 0; i < n; ++i) {
        const double dx = mx[i] - ax, dy = my[i] - ay;
        column[i] = logIntegral(dx * tx + dy * ty, dx * ty - dy * tx, L, lnStart[i], lnEnd[i]) + shift;
    }
}

struct FillKernels {
    void (*nodeLogs)(const double*, const double*, size_t, double, double, double*);
    void (*column)(const double*, const double*, size_t, double, double, double, double, double, double,
                   const double*, const double*, double*);
};

#define FILL_KERNELS(NAME, TARGET)                                                                                  \
    TARGET void nodeLogs##NAME(const double* mx, const double* my, size_t n, double nx, double ny, double* logs) { \
        nodeLogsBody(mx, my, n, nx, ny, logs);                                                                      \
    }                                                                                                               \
    TARGET void column##NAME(const double* mx, const double* my, size_t n, double ax, double ay, double tx,        \
                             double ty, double L, double shift, const double* lnStart, const double* lnEnd,         \
                             double* column) {                                                                      \
        columnBody(mx, my, n, ax, ay, tx, ty, L, shift, lnStart, lnEnd, column);                                    \
    }                                                                                                               \
    constexpr FillKernels FILL##NAME{nodeLogs##NAME, column##NAME};

FILL_KERNELS(Baseline, )
#if defined(__x86_64__)
FILL_KERNELS(Avx2, __attribute__((target("avx2"))))
FILL_KERNELS(Avx512, __attribute__((target("avx512f"))))
#endif
#undef FILL_KERNELS

// Chosen once. Not by target_clones: its resolver runs before ThreadSanitizer's
// start-up, which then crashes.
const FillKernels& fillKernels() {
    static const FillKernels& chosen = []() -> const FillKernels& {
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return FILLAvx512;
        if (__builtin_cpu_supports("avx2")) return FILLAvx2;
#endif
        return FILLBaseline;
    }();
    return chosen;
}

}  // namespace

void fillColumns(const ElementSet& set, double logScale, int32_t r0, int32_t r1, int32_t c0, int32_t c1, double* out,
                 size_t rows) {
    const size_t n = size_t(r1 - r0);
    std::vector<double> mx(n), my(n), lnStart(n), lnEnd(n);
    for (size_t i = 0; i < n; ++i) mx[i] = set.elements[size_t(r0) + i].x, my[i] = set.elements[size_t(r0) + i].y;
    const FillKernels& k = fillKernels();
    for (int32_t j = c0; j < c1; ++j) {
        const Vec2 a = set.start[size_t(j)], b = set.end(size_t(j));
        // The last element of a ring ends where the ring began, not where the
        // next element starts.
        if (j == c0 || set.elements[size_t(j)].ring != set.elements[size_t(j - 1)].ring)
            k.nodeLogs(mx.data(), my.data(), n, a.x, a.y, lnStart.data());
        k.nodeLogs(mx.data(), my.data(), n, b.x, b.y, lnEnd.data());
        const double L = set.elements[size_t(j)].length;
        k.column(mx.data(), my.data(), n, a.x, a.y, (b.x - a.x) / L, (b.y - a.y) / L, L, L * logScale, lnStart.data(),
                 lnEnd.data(), out + size_t(j - c0) * rows);
        lnStart.swap(lnEnd);
    }
}

double segmentLogPotential(Vec2 a, Vec2 b, Vec2 p) {
    const double L = std::hypot(b.x - a.x, b.y - a.y);
    if (L == 0) return 0;
    const double tx = (b.x - a.x) / L, ty = (b.y - a.y) / L;
    const double dx = p.x - a.x, dy = p.y - a.y;
    const double ex = p.x - b.x, ey = p.y - b.y;
    return logIntegral(dx * tx + dy * ty, dx * ty - dy * tx, L, logOfSquare(dx * dx + dy * dy),
                       logOfSquare(ex * ex + ey * ey));
}

