// The logarithm and arctangent of the matrix fill against libm's, and the fill's
// vector lanes against its one-at-a-time tail.
#include "field/logkernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "field/fastmath.h"
#include "field/singlelayer.h"
#include "tests/field/shapes.h"
#include "tests/render/rings.h"

namespace {

// Distance in units in the last place, across zero as well.
int64_t ulpsApart(double a, double b) {
    int64_t x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    if (x < 0) x = std::numeric_limits<int64_t>::min() - x;
    if (y < 0) y = std::numeric_limits<int64_t>::min() - y;
    return x > y ? x - y : y - x;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(FastMath, WithinTwoUlpOfLibm) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(1, 2), unit(-1, 1);
    int64_t worstLog = 0, worstAtan = 0;
    for (int i = 0; i < 400000; ++i) {
        // Every binade from subnormal to huge, and a band around 1 where ln is small.
        const double x = i % 4 == 0 ? 1 + 1e-3 * unit(random) : std::ldexp(mantissa(random), int(random() % 2093) - 1070);
        worstLog = std::max(worstLog, ulpsApart(fastmath::log(x), std::log(x)));
        // Angles in every octant, the two sides of very different sizes too.
        const double y = unit(random) * std::ldexp(1.0, int(random() % 80) - 40), z = unit(random) * std::ldexp(1.0, int(random() % 80) - 40);
        worstAtan = std::max(worstAtan, ulpsApart(fastmath::atan2(y, z), std::atan2(y, z)));
    }
    EXPECT_LE(worstLog, 2);
    EXPECT_LE(worstAtan, 2);
}

TEST(FastMath, SignedZerosAndAxesAsLibm) {
    const double cases[][2] = {{0.0, 0.0},  {0.0, -0.0}, {-0.0, 0.0}, {-0.0, -0.0}, {1, 0},     {-1, 0},
                               {0, 1},      {0, -1},     {-0.0, -1}, {1, 1},       {-1, -1},   {1e-300, 1},
                               {1, 1e-300}, {-3, 1e-20}, {5e-324, -1}, {2.5, -2.5}, {1e300, 1e-300}};
    for (const auto& c : cases)
        EXPECT_TRUE(sameBits(std::atan2(c[0], c[1]), fastmath::atan2(c[0], c[1]))) << c[0] << ", " << c[1];
    for (const double x : {1.0, 2.0, 0.5, std::sqrt(2.0), 5e-324, 2.2250738585072014e-308, 1e308})
        EXPECT_LE(ulpsApart(std::log(x), fastmath::log(x)), 1) << x;
    EXPECT_TRUE(std::isfinite(fastmath::log(0.0)));  // the fill takes ln 0 as 0 after the call
}

// A column filled for all rows at once runs in vector lanes; filled a row at a
// time, in the scalar tail. They must agree to the bit, or the solve would
// depend on where a row falls.
TEST(LogKernel, VectorLanesMatchTheScalarTail) {
    Rings rings({rectangle(0, 0, 218, 218), hole(9, 9, 209, 209), circle({109, 109}, 40, 64)});
    OutlineConductors conductors;
    findOutlineConductors(rings.sim, conductors);
    ElementSet set;
    buildGradedElements(rings.sim, conductors, ElementRule{}, set);
    const int32_t M = int32_t(set.elements.size());
    ASSERT_GT(M, 100);
    const double logScale = std::log(1024.0);
    std::vector<double> whole(size_t(M) * size_t(M)), single(size_t(M) * size_t(M));
    fillColumns(set, logScale, 0, M, 0, M, whole.data(), size_t(M));
    for (int32_t r = 0; r < M; ++r) {
        std::vector<double> column(static_cast<size_t>(M));
        fillColumns(set, logScale, r, r + 1, 0, M, column.data(), 1);
        for (int32_t j = 0; j < M; ++j) single[size_t(j) * size_t(M) + size_t(r)] = column[size_t(j)];
    }
    EXPECT_EQ(0, std::memcmp(whole.data(), single.data(), whole.size() * sizeof(double)));
    // And each entry is the closed form's integral, to rounding.
    for (int32_t j = 0; j < M; j += 7)
        for (int32_t i = 0; i < M; i += 5) {
            const Vec2 p{set.elements[size_t(i)].x, set.elements[size_t(i)].y};
            const double expected = segmentLogPotential(set.start[size_t(j)], set.end(size_t(j)), p) +
                                    set.elements[size_t(j)].length * logScale;
            EXPECT_NEAR(expected, whole[size_t(j) * size_t(M) + size_t(i)], 1e-12 * (1 + std::fabs(expected)));
        }
}
