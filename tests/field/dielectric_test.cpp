// The dielectric solve's pieces: the field of a segment is minus the gradient of
// its potential, the Maxwell matrices of three conductors among two
// dielectrics are symmetric with rows and columns summing to zero, and a SIGINT
// ends the dense solve.
#include "field/dielectric.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "field/denselu.h"
#include "field/singlelayer.h"
#include "util/console.h"

TEST(Dielectric, SegmentFieldIsMinusTheGradientOfItsPotential) {
    const Vec2 a{1, 2}, b{4, -1};
    const double h = 1e-5;
    for (const Vec2 p : {Vec2{0, 0}, Vec2{3, 3}, Vec2{2.5, 0.5 + 0.1}, Vec2{-4, 7}, Vec2{4.5, -1.2}}) {
        const Vec2 f = segmentField(a, b, p);
        const double gx = (segmentLogPotential(a, b, {p.x + h, p.y}) - segmentLogPotential(a, b, {p.x - h, p.y})) / (2 * h);
        const double gy = (segmentLogPotential(a, b, {p.x, p.y + h}) - segmentLogPotential(a, b, {p.x, p.y - h})) / (2 * h);
        EXPECT_NEAR(-gx, f.x, 1e-6) << p.x << "," << p.y;
        EXPECT_NEAR(-gy, f.y, 1e-6) << p.x << "," << p.y;
        EXPECT_NEAR(f.x * 0.6 + f.y * 0.8, segmentNormalField(a, b, p, {0.6, 0.8}), 1e-12);
    }
    // On its own line between its ends a segment has no normal field.
    EXPECT_EQ(0, segmentNormalField(a, b, {2.5, 0.5}, {std::sqrt(0.5), std::sqrt(0.5)}));
}

TEST(Dielectric, MaxwellMatricesOfThreeConductors) {
    // A box of conductor (0) around two unequal strips (1, 2), one on a slab of
    // er = 4, the other in a pocket of er = 2.5 that touches the slab.
    MediaImage media;
    media.width = 60, media.height = 40;
    media.permittivity = {1, 4, 2.5};
    media.medium.assign(60 * 40, 0);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c) {
            int16_t& m = media.medium[size_t(r * 60 + c)];
            if (r < 2 || r >= 38 || c < 2 || c >= 58) m = -1;
            else if (r >= 24) m = 1;
            else if (c >= 34 && c < 50 && r >= 14) m = 2;
            if ((r == 23 && c >= 10 && c < 26) || (r >= 18 && r < 20 && c >= 38 && c < 46)) m = -1;
        }
    MediaTrace trace;
    traceMedia(media, trace);
    ASSERT_EQ(3, trace.conductorCount);
    DielectricCapacitance d;
    ASSERT_EQ(nullptr, solveDielectricCapacitance(trace, d));
    for (const std::vector<double>* m : {&d.matrix, &d.vacuum}) {
        const auto at = [&](int i, int j) { return (*m)[size_t(i * 3 + j)]; };
        for (int i = 0; i < 3; ++i) {
            EXPECT_GT(at(i, i), 0);
            EXPECT_NEAR(0, at(i, 0) + at(i, 1) + at(i, 2), 1e-9 * at(i, i));
            EXPECT_NEAR(0, at(0, i) + at(1, i) + at(2, i), 1e-9 * at(i, i));
            for (int j = 0; j < i; ++j) {
                EXPECT_LT(at(i, j), 0);
                EXPECT_NEAR(at(i, j), at(j, i), 0.01 * std::fabs(at(i, j)));  // collocation is not exactly symmetric
            }
        }
    }
    // Each entry with the dielectrics lies between er = 1 and the largest er times the vacuum one.
    for (size_t n = 0; n < 9; ++n) {
        EXPECT_GT(std::fabs(d.matrix[n]), std::fabs(d.vacuum[n]));
        EXPECT_LT(std::fabs(d.matrix[n]), 4 * std::fabs(d.vacuum[n]));
    }
    EXPECT_LT(d.estimatedError, 0.01);
}

namespace {

// Exits 0 when both the plain factorisation and a dielectric solve stop at once.
[[noreturn]] void solveAfterASigint() {
    catchStops();
    raise(SIGINT);
    Eigen::MatrixXd m = Eigen::MatrixXd::Identity(300, 300);
    DenseLU lu;
    const bool dense = lu.compute(std::move(m), Parallel{});
    MediaImage media;
    media.width = 30;
    media.height = 20;
    media.permittivity = {1, 3};
    media.medium.assign(30 * 20, 0);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 30; ++c)
            if (r < 2 || r >= 18 || c < 2 || c >= 28 || (r == 9 && c >= 10 && c < 20))
                media.medium[size_t(r * 30 + c)] = -1;
            else if (r >= 10)
                media.medium[size_t(r * 30 + c)] = 1;
    MediaTrace trace;
    traceMedia(media, trace);
    DielectricCapacitance d;
    const char* message = solveDielectricCapacitance(trace, d);
    exit(!dense && message && strstr(message, "interrupted") ? 0 : 1);
}

}  // namespace

// A SIGINT ends the dense factorisation at its first look, whether it serves a
// single-layer system or a dielectric one: the solve says so and returns, where
// a dielectric system of thousands of unknowns once ran on for tens of seconds
// regardless. In a child process, as the stop flag stays set.
TEST(DenseLUDeathTest, ASigintEndsTheFactorisation) {
    EXPECT_EXIT(solveAfterASigint(), testing::ExitedWithCode(0), "");
}
