// The logarithm and the arctangent for the boundary-element matrices, whose
// fill calls one of each per entry: built from +, -, *, / and integer bit
// operations only, inline and without branches, so that a loop of them
// vectorises at any width and gives the same bits as one value at a time (no
// fused multiply-add: the build forbids contraction). Both are within a few
// ulp of the exact values (tests/field/fastmath_test.cpp measures it); libm's
// are correctly rounded but some five times slower and never vectorised.
#pragma once

#include <bit>
#include <cstdint>

namespace fastmath {

// Every test below is on the bits, as signed integers: a floating-point
// comparison may trap, and the compiler then keeps the branch and the loop
// unvectorised; vectors compare 64-bit integers only as signed. Non-negative
// doubles order as their bits do.
inline int64_t bitsOf(double x) { return std::bit_cast<int64_t>(x); }
inline double magnitude(double x) { return std::bit_cast<double>(bitsOf(x) & 0x7fffffffffffffffLL); }
inline bool negative(double x) { return bitsOf(x) < 0; }  // -0 included

// ln x for x > 0 and finite; x = 0 gives a large negative number, not -inf.
inline double log(double x) {
    // Subnormal x scaled into the normal range first.
    // (Both sides of every choice here are computed and one is taken.)
    const bool tiny = bitsOf(x) < bitsOf(0x1p-1000);
    const double scaled = x * 0x1p+200;
    const double xs = tiny ? scaled : x;
    // x = 2^e m with m in [sqrt(1/2), sqrt(2)): the exponent field of x over sqrt(1/2).
    const uint64_t ix = std::bit_cast<uint64_t>(xs);  // the arithmetic wraps as unsigned
    const uint64_t over = ix - 0x3fe6a09e667f3bcdULL;
    const uint64_t biased = (over >> 52) ^ 0x800;  // e + 2048, in 0 .. 4095
    const double m = std::bit_cast<double>(ix - (over & 0xfff0000000000000ULL));
    const double e = (std::bit_cast<double>(0x4330000000000000ULL | biased) - (0x1p52 + 2048.0)) - (tiny ? 200.0 : 0.0);
    // ln m = 2 atanh(f) = 2f + 2f s h(s), f = (m - 1) / (m + 1), s = f^2 <= 0.0295;
    // h fitted on Chebyshev nodes, within 5e-18 of the series.
    const double f = (m - 1.0) / (m + 1.0), s = f * f, f2 = f + f;
    double h = 0x1.2b584aae78a57p-4;
    h = h * s + 0x1.39fe606542ddep-4;
    h = h * s + 0x1.7462b4ab2ef6bp-4;
    h = h * s + 0x1.c71c62e5800a1p-4;
    h = h * s + 0x1.2492492df148dp-3;
    h = h * s + 0x1.99999999952e2p-3;
    h = h * s + 0x1.5555555555558p-2;
    // ln 2 in two parts, the first with the low 32 bits clear: e times it is exact.
    constexpr double LN2_HI = 0x1.62e42feep-1, LN2_LO = 0x1.a39ef35793c76p-33;
    return (e * LN2_HI + f2) + (f2 * s * h + e * LN2_LO);
}

// atan2(y, x) for finite y and x, in [-pi, pi]; atan2(0, 0) is 0 and
// atan2(0, -0) is pi, as libm's.
inline double atan2(double y, double x) {
    const double ax = magnitude(x), ay = magnitude(y);
    const bool steep = bitsOf(ay) > bitsOf(ax);
    const double num = steep ? ax : ay, den = steep ? ay : ax;
    const double t = num / (bitsOf(den) != 0 ? den : 1.0);  // in [0, 1]
    // Past tan(pi/8) the angle is pi/4 plus that of (t - 1) / (t + 1).
    const bool upper = bitsOf(t) > bitsOf(0x1.a827999fcef32p-2);
    const double folded = (t - 1.0) / (t + 1.0);
    const double u = upper ? folded : t, z = u * u;
    // atan u = u + u z g(z), g fitted on Chebyshev nodes for |u| <= tan(pi/8), within 5e-18.
    double g = -0x1.3a31b1c0fd3b7p-6;
    g = g * z + 0x1.4162c02b1dda3p-5;
    g = g * z - 0x1.a0999c632b6edp-5;
    g = g * z + 0x1.dfe6497e96323p-5;
    g = g * z - 0x1.10fa77b1a6d57p-4;
    g = g * z + 0x1.3b1263064f6b9p-4;
    g = g * z - 0x1.745d0b28a7e37p-4;
    g = g * z + 0x1.c71c71853d7fap-4;
    g = g * z - 0x1.2492492436201p-3;
    g = g * z + 0x1.999999999934cp-3;
    g = g * z - 0x1.5555555555555p-2;
    // pi/4, pi/2 and pi each as a double and the rest.
    constexpr double QUARTER_HI = 0x1.921fb54442d18p-1, QUARTER_LO = 0x1.1a62633145c07p-55;
    constexpr double HALF_HI = 0x1.921fb54442d18p+0, HALF_LO = 0x1.1a62633145c07p-54;
    constexpr double PI_HI = 0x1.921fb54442d18p+1, PI_LO = 0x1.1a62633145c07p-53;
    const double small = u * z * g;
    // In [0, pi/4]: the angle of (den, num).
    const double near = u + small, far = QUARTER_HI + (u + (small + QUARTER_LO));
    const double a = upper ? far : near;
    // In [0, pi/2]: that of (|x|, |y|); then (x, |y|).
    const double turned = (HALF_HI - a) + HALF_LO;
    const double b = steep ? turned : a;
    // -0 counts as left of the origin and below it, as in libm.
    const double back = (PI_HI - b) + PI_LO;
    const double c = negative(x) ? back : b;
    return negative(y) ? -c : c;
}

}  // namespace fastmath
