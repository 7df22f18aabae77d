// The single-layer solve on both of its paths: the same capacitance from the
// dense LU and from GMRES with fast sums, the same bits on any thread count, and
// an error estimate that bounds the true error on outlines with exact answers.
#include "field/capacitance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "tests/field/shapes.h"
#include "tests/render/rings.h"

namespace {

using std::numbers::pi;
struct Outline {
    Rings rings;
    OutlineConductors conductors;
    explicit Outline(const std::vector<Ring>& r) : rings(r) { findOutlineConductors(rings.sim, conductors); }
};

double capacitanceOf(const CapacitanceSolution& s) {
    return (s.matrix[0] - s.matrix[1] - s.matrix[2] + s.matrix[3]) / 4 * 1e12;
}

// A square wire of side 80 in a square shield of inner side 200 (W/w = 2.5):
// 66.9512 pF/m by conformal mapping, and the traced drawing of it is exact.
std::vector<Ring> squareCoax() {
    return {rectangle(0, 0, 218, 218), hole(9, 9, 209, 209), rectangle(69, 69, 149, 149)};
}

}  // namespace

// The exact answers against the halved solve and its estimate: the estimate
// bounds the true error, and the square coaxial line comes within 0.005%.
TEST(SingleLayer, EstimateBoundsTheTrueError) {
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        double exact;  // pF/m
        double within; // relative
    };
    const double a = 30, b = 69;
    // Polygons of n sides: the closed form on the radii of circles of equal area.
    const int na = 96, nb = 192;
    auto equalArea = [](double r, int n) { return r * std::sqrt(n / (2 * pi) * std::sin(2 * pi / n)); };
    const Case cases[] = {
        {"square coax", squareCoax(), 66.9512, 5e-5},
        {"coax",
         {circle({100, 100}, 90, 240), circle({100, 100}, b, nb, true), circle({100, 100}, a, na)},
         2 * pi * VACUUM_PERMITTIVITY / std::log(equalArea(b, nb) / equalArea(a, na)) * 1e12, 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outline o(c.rings);
        CapacitanceSolution s;
        ASSERT_EQ(nullptr, solveCapacitance(o.rings.sim, o.conductors, s));
        const double C = capacitanceOf(s);
        EXPECT_NEAR(c.exact, C, c.within * c.exact);
        EXPECT_GT(s.estimatedError, 0);
        if (c.within < 1e-3) {
            EXPECT_LE(std::fabs(C - c.exact) / c.exact, s.estimatedError);
        }
    }
}

// Against a solve on elements of an eighth of the graded ones, the estimate
// bounds the error where the rule keeps elements short (a thin gap: two plates
// 1 px apart) and where it lets them run long (a strip 3 px thick in a shield
// 4 px thick: each face's elements see the other face only across the metal).
TEST(SingleLayer, ThinPartsAgainstAFinerSolve) {
    const struct {
        const char* name;
        std::vector<Ring> rings;
        double low, high;  // C, pF/m
    } cases[] = {
        // The plates' facing sides alone give eps0 60 / 1; the fringes add some.
        {"thin gap", {rectangle(0, 0, 60, 10), rectangle(0, 11, 60, 21)}, VACUUM_PERMITTIVITY * 60 * 1e12,
         1.2 * VACUUM_PERMITTIVITY * 60 * 1e12},
        // Two plates 20 px from a strip 100 px wide: at least eps0 2 100 / 20.
        {"thin strip",
         {rectangle(0, 0, 200, 47), hole(4, 4, 196, 43), rectangle(50, 22, 150, 25)},
         VACUUM_PERMITTIVITY * 10 * 1e12, 2 * VACUUM_PERMITTIVITY * 10 * 1e12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outline o(c.rings);
        CapacitanceSolution s, reference;
        ASSERT_EQ(nullptr, solveCapacitance(o.rings.sim, o.conductors, s));
        ElementSet graded, half, quarter, eighth;
        buildGradedElements(o.rings.sim, o.conductors, ElementRule{}, graded);
        halveElements(graded, half);
        halveElements(half, quarter);
        halveElements(quarter, eighth);
        ASSERT_EQ(nullptr, solveCapacitanceOn(eighth, 2, reference));
        const double C = capacitanceOf(s), exact = capacitanceOf(reference);
        EXPECT_LE(std::fabs(C - exact) / exact, s.estimatedError);
        EXPECT_GT(C, c.low);
        EXPECT_LT(C, c.high);
    }
}

// The same elements on both paths: GMRES with fast sums comes within its
// tolerance of the dense LU, and either path gives the same bits on 1, 2 and 3
// threads.
TEST(SingleLayer, IterativeMatchesDenseOnAnyThreadCount) {
    Outline o(squareCoax());
    ElementSet set;
    buildGradedElements(o.rings.sim, o.conductors, ElementRule{}, set);
    ASSERT_GT(set.elements.size(), 250u);
    CapacitanceSolution dense, iterative[3];
    ASSERT_EQ(nullptr, solveCapacitanceOn(set, 2, dense, parallelOfOwnThreads(2), SolveMethod::dense));
    for (int t = 0; t < 3; ++t)
        ASSERT_EQ(nullptr, solveCapacitanceOn(set, 2, iterative[t], parallelOfOwnThreads(t + 1), SolveMethod::iterative));
    EXPECT_NEAR(capacitanceOf(dense), capacitanceOf(iterative[0]), 1e-7 * capacitanceOf(dense));
    const ContinuumSolution& first = iterative[0].conductorZero;
    for (int t = 1; t < 3; ++t) {
        SCOPED_TRACE(t + 1);
        EXPECT_EQ(0, memcmp(iterative[0].matrix.data(), iterative[t].matrix.data(), 4 * sizeof(double)));
        const ContinuumSolution& other = iterative[t].conductorZero;
        ASSERT_EQ(first.elements.size(), other.elements.size());
        for (size_t e = 0; e < first.elements.size(); ++e)
            ASSERT_EQ(0, memcmp(&first.elements[e].density, &other.elements[e].density, sizeof(double))) << e;
    }
    CapacitanceSolution denseAgain;
    ASSERT_EQ(nullptr, solveCapacitanceOn(set, 2, denseAgain, parallelOfOwnThreads(3), SolveMethod::dense));
    EXPECT_EQ(0, memcmp(dense.matrix.data(), denseAgain.matrix.data(), 4 * sizeof(double)));
}

// Graded elements give the answer of fine uniform ones with far fewer unknowns.
TEST(SingleLayer, GradedMatchesUniformWithFewerElements) {
    Outline o(squareCoax());
    ElementSet uniform;
    buildUniformElements(o.rings.sim, o.conductors, 0.5, uniform);
    CapacitanceSolution graded, fine;
    ASSERT_EQ(nullptr, solveCapacitance(o.rings.sim, o.conductors, graded));
    ASSERT_EQ(nullptr, solveCapacitanceOn(uniform, 2, fine));
    EXPECT_LT(2 * graded.conductorZero.elements.size(), uniform.elements.size());
    // Half-pixel elements leave the corners' singularities 0.01% short.
    EXPECT_NEAR(capacitanceOf(graded), capacitanceOf(fine), 2e-4 * capacitanceOf(graded));
    EXPECT_LT(std::fabs(capacitanceOf(graded) - 66.9512), std::fabs(capacitanceOf(fine) - 66.9512));
}

// An outline whose elements can't fit gets one line before any is made: two
// squares 1e9 px across need at least 500 million elements of 16 px.
TEST(SingleLayer, OutlineBeyondTheMemoryIsRefusedInOneLine) {
    Outline o({rectangle(0, 0, 1e9, 1e9), rectangle(2e9, 0, 3e9, 1e9)});
    CapacitanceSolution s;
    const char* message = solveCapacitance(o.rings.sim, o.conductors, s);
    ASSERT_NE(nullptr, message);
    EXPECT_TRUE(std::string(message).starts_with("capacitance: the outline needs at least 1500000000 elements, some "))
        << message;
    EXPECT_TRUE(s.matrix.empty());
    ContinuumSolution c;
    const double charge[2] = {1, 1};
    message = solveContinuum(o.rings.sim, o.conductors, charge, c);
    ASSERT_NE(nullptr, message);
    EXPECT_TRUE(std::string(message).starts_with("continuum: the outline needs at least")) << message;
    EXPECT_EQ(nullptr, strchr(message, '\n'));
    EXPECT_TRUE(c.elements.empty());
}

// Parallel plates in the thin-gap limit: plates 2 px apart, 20 px thick, 100 and
// 400 px wide. The facing sides give eps0 w / d; the fringes at the edges add a
// constant and the plates' backs a term that grows only with the logarithm of
// the width, so the excess over eps0 w / d grows by a little and shrinks against
// it about fourfold.
TEST(SingleLayer, ParallelPlatesInTheThinGapLimit) {
    double excess[2];
    const double widths[2] = {100, 400};
    for (int k = 0; k < 2; ++k) {
        const double w = widths[k], d = 2, t = 20;
        Outline o({rectangle(0, 0, w, t), rectangle(0, t + d, w, 2 * t + d)});
        CapacitanceSolution s;
        ASSERT_EQ(nullptr, solveCapacitance(o.rings.sim, o.conductors, s));
        const double ideal = VACUUM_PERMITTIVITY * w / d * 1e12;
        excess[k] = capacitanceOf(s) - ideal;
        EXPECT_GT(excess[k], 0);
        EXPECT_LT(excess[k], (k == 0 ? 0.08 : 0.02) * ideal);
    }
    EXPECT_GT(excess[1], excess[0]);
    EXPECT_LT(excess[1], 1.2 * excess[0]);
}
