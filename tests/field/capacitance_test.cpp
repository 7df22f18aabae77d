// The capacitance solve: the Maxwell matrix of circles against the closed forms of
// a coaxial line and a twin lead, screening, and the conductor-0 solution.
#include "field/capacitance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "field/elements.h"
#include "tests/field/shapes.h"
#include "tests/render/rings.h"

namespace {

using std::numbers::pi;

int verticesOnCircle(double r) { return int(std::ceil(2 * pi * r)); }

// A circle of vertices about 1 px apart; reversed for a hole.
Ring circle(Vec2 centre, double r, bool reversed = false) { return circle(centre, r, verticesOnCircle(r), reversed); }

struct Solved {
    CapacitanceSolution solution;
    std::string message;
    double at(int32_t i, int32_t j) const { return solution.matrix[size_t(i * solution.conductorCount + j)]; }
};

Solved solve(const std::vector<Ring>& rings) {
    Rings o(rings);
    OutlineConductors conductors;
    findOutlineConductors(o.sim, conductors);
    Solved s;
    const char* message = solveCapacitance(o.sim, conductors, s.solution);
    s.message = message ? message : "";
    return s;
}

// The radius of the circle as large as the polygon circle(r): its area, n/2 r^2
// sin(2 pi/n), is pi r^2 (1 - (2 pi/n)^2 / 6) for many vertices, and at a 1 px
// spacing that moves ln(b/a) by a few 1e-4.
double equivalentRadius(double r) {
    const double n = verticesOnCircle(r);
    return r * std::sqrt(n / (2 * pi) * std::sin(2 * pi / n));
}

// The potential of the conductor-0 solution at p, up to the free constant.
double potentialAt(const ContinuumSolution& s, const std::vector<Ring>& rings, Vec2 p) {
    double v = 0;
    for (const ContinuumElement& e : s.elements) {
        // Each element is a chord of its circle: recover its ends from the midpoint,
        // the length and the ring's centre, which the tests keep at the ring's mean.
        Vec2 c{0, 0};
        for (const Vec2 q : rings[size_t(e.ring)]) c.x += q.x, c.y += q.y;
        c.x /= double(rings[size_t(e.ring)].size()), c.y /= double(rings[size_t(e.ring)].size());
        const double rx = e.x - c.x, ry = e.y - c.y, d = std::hypot(rx, ry);
        const double tx = -ry / d * e.length / 2, ty = rx / d * e.length / 2;
        v += e.density * segmentLogPotential({e.x - tx, e.y - ty}, {e.x + tx, e.y + ty}, p);
    }
    return v;
}

const double EPS2PI = 2 * pi * VACUUM_PERMITTIVITY;

}  // namespace

// C between two conductors against its closed form: every entry of the matrix is
// +-C, rows and columns sum to zero, and 1 / (c C) is the impedance.
TEST(Capacitance, TwoConductorsMatchTheClosedForms) {
    const double a = 20, b = 2.3 * a;  // the drawn line of the run tests, halved
    const struct {
        const char* what;
        std::vector<Ring> rings;
        double exact;      // F/m
        double tolerance;  // relative
    } cases[] = {
        {"coax, b/a = 2.3, shield 9 px thick",
         {circle({60, 60}, 55), circle({60, 60}, b, true), circle({60, 60}, a)},
         EPS2PI / std::log(equivalentRadius(b) / equivalentRadius(a)), 1e-4},
        {"twin lead, a = 30, D = 3a",
         {circle({50, 50}, 30), circle({140, 50}, 30)},
         EPS2PI / 2 / std::acosh(90.0 / 2 / equivalentRadius(30)), 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Solved s = solve(c.rings);
        ASSERT_EQ("", s.message);
        ASSERT_EQ(2, s.solution.conductorCount);
        const double C = s.at(0, 0);
        EXPECT_NEAR(c.exact, C, c.tolerance * c.exact);
        for (const auto& [i, j, sign] : {std::tuple{0, 1, -1}, {1, 0, -1}, {1, 1, 1}})
            EXPECT_NEAR(sign * C, s.at(i, j), 1e-9 * C) << i << "," << j;
    }
}

// A grounded shield screens what it holds: the wire inside has no partial
// capacitance to a wire outside, while the matrix stays symmetric and its
// rows sum to zero. A wrong reference (charge left to flow to infinity) shows here.
TEST(Capacitance, ShieldScreensTheWireInside) {
    const std::vector<Ring> rings = {circle({60, 60}, 40), circle({60, 60}, 30, true), circle({60, 60}, 12),
                                     circle({130, 60}, 15)};
    const Solved s = solve(rings);
    ASSERT_EQ("", s.message);
    ASSERT_EQ(3, s.solution.conductorCount);  // 0 shield, 1 inner wire, 2 outside wire
    const double inner = -s.at(1, 0);
    // 12 px: the coarsest circle of these tests.
    EXPECT_NEAR(EPS2PI / std::log(equivalentRadius(30) / equivalentRadius(12)), inner, 3e-4 * inner);
    EXPECT_LT(std::fabs(s.at(1, 2)), 1e-4 * inner);
    EXPECT_LT(std::fabs(s.at(2, 1)), 1e-4 * inner);
    EXPECT_LT(s.at(0, 2), -0.05 * inner);  // shield and outside wire do see each other
    for (int32_t i = 0; i < 3; ++i) {
        double row = 0, column = 0;
        for (int32_t j = 0; j < 3; ++j) {
            row += s.at(i, j), column += s.at(j, i);
            EXPECT_NEAR(s.at(i, j), s.at(j, i), 1e-3 * std::fabs(s.at(i, j)) + 1e-6 * inner) << i << "," << j;
        }
        EXPECT_NEAR(0, row, 1e-9 * s.at(i, i)) << i;
        EXPECT_NEAR(0, column, 1e-9 * s.at(i, i)) << i;
    }

    // In the metal the field vanishes: conductor 0 sits 1 above the others, which
    // share one potential, and the charges it holds add up to zero.
    const ContinuumSolution& zero = s.solution.conductorZero;
    ASSERT_EQ(zero.elements.size(), zero.ringFirstElement.back());
    const double shield = potentialAt(zero, rings, {60, 95});
    EXPECT_NEAR(1.0, shield - potentialAt(zero, rings, {60, 60}), 3e-4);
    EXPECT_NEAR(1.0, shield - potentialAt(zero, rings, {130, 60}), 3e-4);
    double total = 0, onZero = 0;
    for (const ContinuumElement& e : zero.elements) {
        total += e.density * e.length;
        if (e.conductor == 0) onZero += e.density * e.length;
    }
    EXPECT_NEAR(0, total, 1e-12);
    EXPECT_NEAR(s.at(0, 0), onZero * EPS2PI, 1e-12 * s.at(0, 0));
}

// The solve leaves out the rings that carry no charge (the shield's outer face,
// an empty cavity in it) and gets the matrix of the solve on every ring, within
// the estimate; the files still show every ring, the skipped ones at zero.
TEST(Capacitance, RingsWithoutChargeAreLeftOutOfTheSolve) {
    Ring outer = rectangle(0, 0, 150, 120), cavity = hole(100, 20, 130, 100);
    const std::vector<Ring> rings = {outer, circle({50, 60}, 40, true), circle({50, 60}, 15), cavity};
    Rings o(rings);
    OutlineConductors conductors;
    findOutlineConductors(o.sim, conductors);
    ASSERT_EQ((std::vector<char>{1, 0, 0, 1}), fieldFreeRings(o.sim, conductors, true));
    CapacitanceSolution skipped, whole;
    ASSERT_EQ(nullptr, solveCapacitance(o.sim, conductors, skipped));
    ElementSet graded, halves;
    buildGradedElements(o.sim, conductors, ElementRule{}, graded);
    halveElements(graded, halves);
    ASSERT_EQ(nullptr, solveCapacitanceOn(halves, 2, whole));
    EXPECT_LT(skipped.conductorZero.solvedElements, whole.conductorZero.solvedElements * 3 / 4);
    const double C = skipped.matrix[0];
    EXPECT_NEAR(whole.matrix[0], C, skipped.estimatedError * C);
    EXPECT_NEAR(EPS2PI / std::log(equivalentRadius(40) / equivalentRadius(15)), C, 3e-4 * C);

    const ContinuumSolution& zero = skipped.conductorZero;
    ASSERT_EQ(rings.size() + 1, zero.ringFirstElement.size());
    EXPECT_EQ(zero.elements.size(), size_t(zero.ringFirstElement.back()));
    for (size_t r = 0; r < rings.size(); ++r) {
        ASSERT_LT(zero.ringFirstElement[r], zero.ringFirstElement[r + 1]) << r;
        double most = 0;
        for (int32_t e = zero.ringFirstElement[r]; e < zero.ringFirstElement[r + 1]; ++e) {
            EXPECT_EQ(int32_t(r), zero.elements[size_t(e)].ring);
            most = std::fmax(most, std::fabs(zero.elements[size_t(e)].density));
        }
        if (r == 0 || r == 3) EXPECT_EQ(0, most) << r;
        else EXPECT_GT(most, 0) << r;
    }
}

TEST(Capacitance, RefusesASingleConductor) {
    const std::vector<std::vector<Ring>> drawings = {
        {circle({50, 50}, 20)},
        {circle({50, 50}, 20), circle({50, 50}, 10, true)},  // a ring: its hole holds nothing
    };
    for (const auto& rings : drawings) {
        const Solved s = solve(rings);
        EXPECT_EQ("capacitance: the drawing has 1 conductor; a single conductor in the plane has no finite "
                  "capacitance per unit length",
                  s.message);
        EXPECT_EQ(0, s.solution.conductorCount);
        EXPECT_TRUE(s.solution.matrix.empty());
        EXPECT_TRUE(s.solution.conductorZero.elements.empty());
    }
}
