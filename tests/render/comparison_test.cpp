// The continuum beside the relaxed charges: its CSV, its plot curves, and which
// charges the deviation takes in.
#include "render/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/render/rings.h"
#include "tests/support.h"

namespace {

// A solution of unit elements on a ring of `length` px, density from `at(arc)`.
template <typename F>
ContinuumSolution unitElements(int32_t length, F at) {
    ContinuumSolution s;
    for (int32_t k = 0; k < length; ++k) s.elements.push_back({0, 0, k + 0.5, 0, 0, 1.0, at(k + 0.5)});
    s.ringFirstElement = {0, length};
    s.potential = {0};
    return s;
}

TEST(ContinuumCsv, OneRowPerElementInShortestForm) {
    ContinuumSolution s;
    s.elements = {{0, 0, 0.5, 0, 0, 1, 0.25}, {1, 0, 1.0 / 3, 0, 0, 1, -0.1}};
    s.ringFirstElement = {0, 1, 2};
    TempDir dir;
    ASSERT_EQ(nullptr, writeContinuumCsv(s, dir.file("c.csv").c_str()));
    EXPECT_EQ("outline,arc,density\n0,0.5,0.25\n1,0.3333333333333333,-0.1\n", readFile(dir.file("c.csv")));

    const char* message = writeContinuumCsv(s, dir.file("missing/c.csv").c_str());
    ASSERT_NE(nullptr, message);
    EXPECT_EQ("File " + dir.path + "/missing/c.csv could not be opened for writing", std::string(message));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path), {}));
}

TEST(ContinuumCurves, OneClosedCurvePerRing) {
    Rings t(SQUARE_AND_TRIANGLE);
    t.add(13, 11);
    ContinuumSolution s;
    ASSERT_EQ(nullptr, solveContinuumForCharges(t.sim, s));
    const std::vector<DensityCurve> curves = continuumCurves(s);
    ASSERT_EQ(2u, curves.size());
    const double lengths[] = {40, 12};
    for (int32_t r = 0; r < 2; ++r) {
        const DensityCurve& c = curves[size_t(r)];
        EXPECT_EQ(r, c.ring);
        EXPECT_EQ("continuum, outline " + std::to_string(r), c.label);
        const int32_t elements = s.ringFirstElement[size_t(r) + 1] - s.ringFirstElement[size_t(r)];
        ASSERT_EQ(size_t(elements) + 2, c.arc.size());
        EXPECT_EQ(0, c.arc.front());
        EXPECT_NEAR(lengths[r], c.arc.back(), 1e-12);
        EXPECT_EQ(c.density.front(), c.density.back());
        EXPECT_EQ(s.elements[size_t(s.ringFirstElement[size_t(r)])].density, c.density[1]);
    }
}

// The 10 x 10 square turns by 90 degrees at arcs 0, 10, 20 and 30; the continuum
// is negative over arcs 12 .. 15. Only charges farther than 3 px from every corner
// and off the negative stretch count.
TEST(ContinuumDeviation, LeavesOutCornersAndNegativeDensity) {
    Rings t({{{10, 10}, {10, 20}, {20, 20}, {20, 10}}});
    const ContinuumSolution s = unitElements(40, [](double arc) { return arc > 12 && arc < 15 ? -0.5 : 1.0; });
    for (const double arc : {1.0, 5.0, 13.5, 25.0, 37.5, 36.5}) t.atArc(0, arc);
    const Distribution d = measureDistribution(t.sim);
    const ContinuumDeviation v = measureContinuumDeviation(t.sim, d, s);
    EXPECT_EQ(6, v.surface);
    EXPECT_EQ(3, v.compared);  // arcs 5, 25 and 36.5
    double sum = 0;
    for (int32_t k = 0; k < d.surfaceRows; ++k) {
        const double arc = d.rows[size_t(k)].arc;
        if (arc == 5 || arc == 25 || std::fabs(arc - 36.5) < 1e-9) sum += std::fabs(d.rows[size_t(k)].density - 1);
    }
    EXPECT_NEAR(100 * sum / 3, v.percent, 1e-9);
}

}  // namespace

// Each charge against the continuum's mean over its own stretch of arc, half way
// to each neighbour, also where that stretch runs past vertex 0 either way: a
// 16-gon (turns of 22.5 degrees, no sharp corner) of length 40 with a density
// that varies round it, against means taken by the midpoint rule.
TEST(ContinuumDeviation, EachChargeAgainstTheMeanOverItsStretch) {
    std::vector<Vec2> ring;
    const double side = 2.5, radius = side / (2 * std::sin(std::numbers::pi / 16));
    for (int k = 0; k < 16; ++k) {
        const double t = 2 * std::numbers::pi * k / 16;
        ring.push_back({20 + radius * std::cos(t), 20 + radius * std::sin(t)});
    }
    Rings t({ring});
    const ContinuumSolution s =
        unitElements(40, [](double arc) { return 1 + 0.5 * std::cos(2 * std::numbers::pi * arc / 40); });
    const double arcs[] = {0.3, 9.0, 21.0, 30.0, 39.2};
    for (const double arc : arcs) t.atArc(0, arc);
    const Distribution d = measureDistribution(t.sim);
    ASSERT_NEAR(40, d.arcs.ringLength[0], 1e-9);
    const ContinuumDeviation v = measureContinuumDeviation(t.sim, d, s);
    EXPECT_EQ(5, v.compared);
    double deviation = 0, reference = 0;
    for (int k = 0; k < 5; ++k) {
        const double behind = k == 0 ? d.rows[4].arc - 40 : d.rows[size_t(k) - 1].arc;
        const double ahead = k == 4 ? d.rows[0].arc + 40 : d.rows[size_t(k) + 1].arc;
        const double from = (behind + d.rows[size_t(k)].arc) / 2, to = (d.rows[size_t(k)].arc + ahead) / 2;
        double sum = 0;
        const int steps = 100000;
        for (int i = 0; i < steps; ++i) {
            const double a = from + (to - from) * (i + 0.5) / steps;
            sum += continuumDensityAt(s, 0, a < 0 ? a + 40 : a >= 40 ? a - 40 : a);
        }
        const double mean = sum / steps;
        deviation += std::fabs(d.rows[size_t(k)].density - mean);
        reference += mean;
    }
    EXPECT_NEAR(100 * deviation / reference, v.percent, 1e-6);
}
