// The continuum solve: conductors from nested rings, the element integral, and
// densities against the exact equilibria of circles, ellipses, rings and two discs.
#include "field/continuum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/field/shapes.h"
#include "tests/render/rings.h"
#include "util/console.h"

namespace {

using std::numbers::pi;

// An outline of rings laid out as the reader lays them out, with its conductors.
struct Outline {
    Rings rings;
    Simulation& sim;
    OutlineConductors conductors;
    explicit Outline(const std::vector<Ring>& r) : rings(r), sim(rings.sim) { findOutlineConductors(sim, conductors); }

    ContinuumSolution solve(const std::vector<double>& charge) {
        ContinuumSolution solution;
        const char* message = solveContinuum(sim, conductors, charge.data(), solution);
        EXPECT_EQ(nullptr, message) << message;
        return solution;
    }
};


// Charge on conductor k: the sum of density times length over its elements.
double chargeOn(const ContinuumSolution& s, int32_t conductor) {
    double q = 0;
    for (const ContinuumElement& e : s.elements)
        if (e.conductor == conductor) q += e.density * e.length;
    return q;
}

// ---- the element integral ----

struct LogCase {
    Vec2 a, b, p;
    double expected;
    const char* what;
};

TEST(SegmentLogPotential, ClosedForms) {
    const double ln2 = std::log(2.0), ln3 = std::log(3.0);
    const LogCase cases[] = {
        {{0, 0}, {1, 0}, {0.5, 0}, 1 + ln2, "self term at the midpoint: L (1 - ln(L/2))"},
        {{0, 0}, {2, 0}, {0, 0}, 2 - 2 * ln2, "at an end point: L - L ln L"},
        {{0, 0}, {1, 0}, {3, 0}, 1 + 2 * ln2 - 3 * ln3, "on the line beyond the end"},
        {{-1, 0}, {1, 0}, {0, 1}, 2 - ln2 - pi / 2, "1 px above the middle"},
        {{-0.6, -0.8}, {0.6, 0.8}, {-0.8, 0.6}, 2 - ln2 - pi / 2, "the same, turned"},
        {{0.6, 0.8}, {-0.6, -0.8}, {-0.8, 0.6}, 2 - ln2 - pi / 2, "the same, walked the other way"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.expected, segmentLogPotential(c.a, c.b, c.p), 1e-14);
    }
}

TEST(SegmentLogPotential, MatchesQuadratureOffTheSegment) {
    const Vec2 a = {2, 1}, b = {2.6, 1.8};
    const Vec2 points[] = {{2.5, 1.2}, {2.31, 1.41}, {-40, 75}, {2.9, 2.2}};
    for (const Vec2 p : points) {
        // Composite Simpson over the segment; the integrand is smooth off it.
        const int n = 20000;
        double sum = 0;
        for (int k = 0; k <= n; ++k) {
            const double s = double(k) / n;
            const double w = k == 0 || k == n ? 1 : k % 2 ? 4 : 2;
            sum += w * -std::log(std::hypot(p.x - (a.x + s * (b.x - a.x)), p.y - (a.y + s * (b.y - a.y))));
        }
        const double quadrature = sum / (3 * n) * std::hypot(b.x - a.x, b.y - a.y);
        EXPECT_NEAR(quadrature, segmentLogPotential(a, b, p), 1e-10) << p.x << "," << p.y;
    }
}

// ---- conductors ----

// Which rings carry no charge: empty cavities whatever the charges, and, when
// the charges sum to zero, every ring of a shield but the hole that holds all
// the other conductors.
TEST(OutlineConductors, FieldFreeRings) {
    const struct {
        const char* what;
        std::vector<Ring> rings;
        std::vector<char> zeroTotal, any;
    } cases[] = {
        {"coax: the shield's outer face", {rectangle(0, 0, 40, 40), hole(5, 5, 35, 35), rectangle(15, 15, 25, 25)},
         {1, 0, 0}, {0, 0, 0}},
        {"a shield with a second, empty hole",
         {rectangle(0, 0, 60, 40), hole(5, 5, 35, 35), rectangle(15, 15, 25, 25), hole(40, 5, 55, 35)},
         {1, 0, 0, 1}, {0, 0, 0, 1}},
        {"nested shields: the inner one faces the outer's cavity",
         {rectangle(0, 0, 60, 60), hole(5, 5, 55, 55), rectangle(10, 10, 50, 50), hole(15, 15, 45, 45),
          rectangle(25, 25, 35, 35)},
         {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"a wire inside, a wire outside: nothing screened", {rectangle(0, 0, 40, 40), hole(5, 5, 35, 35),
          rectangle(15, 15, 25, 25), rectangle(50, 0, 60, 10)}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"two plates, one with an empty hole", {rectangle(0, 0, 30, 30), hole(10, 10, 20, 20), rectangle(40, 0, 50, 30)},
         {0, 1, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outline o(c.rings);
        EXPECT_EQ(c.zeroTotal, fieldFreeRings(o.sim, o.conductors, true));
        EXPECT_EQ(c.any, fieldFreeRings(o.sim, o.conductors, false));
    }
}

TEST(OutlineConductors, NestingDecidesHolesAndConductors) {
    // A plate with a hole, an island in the hole, a hole in the island, and a
    // separate plate; listed out of nesting order.
    Outline o({rectangle(10, 10, 20, 20),     // 0: the island, inside the hole
               rectangle(0, 0, 30, 30),       // 1: the plate
               rectangle(50, 0, 60, 10),      // 2: the separate plate
               rectangle(5, 5, 25, 25),       // 3: the plate's hole
               rectangle(13, 13, 17, 17)});   // 4: the island's hole
    const OutlineConductors& c = o.conductors;
    EXPECT_EQ(3, c.conductorCount);
    EXPECT_EQ((std::vector<int32_t>{0, 5, 10, 15, 20}), c.ringStart);
    EXPECT_EQ((std::vector<int32_t>{4, 4, 4, 4, 4}), c.ringVertices);
    EXPECT_EQ((std::vector<int32_t>{2, 0, 0, 1, 3}), c.ringDepth);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 1, 0}), c.ringConductor);

    struct Probe { Vec2 p; int32_t conductor; };
    const Probe probes[] = {
        {{2, 2}, 1},    // the plate's metal
        {{7, 7}, -1},   // in its hole
        {{11, 11}, 0},  // the island's metal
        {{15, 15}, -1}, // the island's hole
        {{55, 5}, 2},   // the separate plate
        {{40, 5}, -1},  // between the plates
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(probe.conductor, conductorAt(o.sim, c, probe.p)) << probe.p.x << "," << probe.p.y;

    // A charge on the plate's hole outline belongs to the plate; a charge in a
    // hole to nobody.
    o.rings.onSegment(15 + 3, 5, 10);  // on the hole's left side
    o.rings.add(2, 2);
    o.rings.add(11, 11);
    o.rings.add(7, 7);
    o.rings.add(55, 5);
    std::vector<int32_t> counts;
    countConductorCharges(o.sim, c, counts);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 1}), counts);
}

// ---- elements ----

TEST(ContinuumSolve, ElementsSplitSegmentsAndFollowTheArc) {
    // Sides 3, 2.5, 3, 2.5 cut into 1 px at most: three elements each, of 1 and
    // of 5/6 px, from vertex 0.
    Outline o({{{0, 2.5}, {3, 2.5}, {3, 0}, {0, 0}}});
    ElementSet set;
    buildUniformElements(o.sim, o.conductors, 1.0, set);
    const double q = 11;
    ContinuumSolution s;
    ASSERT_EQ(nullptr, solveContinuumOn(set, 1, &q, s));
    ASSERT_EQ(12u, s.elements.size());
    const double h = 2.5 / 3;
    const double arcs[] = {0.5, 1.5, 2.5, 3 + h / 2, 3 + 1.5 * h, 3 + 2.5 * h, 6.0, 7.0, 8.0, 8.5 + h / 2, 8.5 + 1.5 * h,
                           8.5 + 2.5 * h};
    for (size_t e = 0; e < 12; ++e) {
        EXPECT_NEAR(arcs[e], s.elements[e].arc, 1e-12) << e;
        EXPECT_NEAR(e < 3 || (e >= 6 && e < 9) ? 1.0 : h, s.elements[e].length, 1e-12) << e;
    }
    EXPECT_DOUBLE_EQ(1.5, s.elements[1].x);
    EXPECT_DOUBLE_EQ(2.5, s.elements[1].y);
    EXPECT_NEAR(11, chargeOn(s, 0), 1e-12);
    // Mirror symmetry of the rectangle carries over to the densities, and the
    // charge crowds towards the corners.
    EXPECT_NEAR(s.elements[0].density, s.elements[2].density, 1e-12);
    EXPECT_GT(s.elements[0].density, s.elements[1].density);

    // Between midpoints the density is linear in arc, also across vertex 0, where
    // the last midpoint lies h/2 short of the ring's length 11.
    auto d = [&](size_t e) { return s.elements[e].density; };
    const double lastToFirst = 0.5 + h / 2;
    struct At { double arc, expected; };
    const At ats[] = {
        {0.5, d(0)},
        {1.25, 0.25 * d(0) + 0.75 * d(1)},
        {3 + h / 2, d(3)},
        {0.1, d(11) + (d(0) - d(11)) * (0.1 + h / 2) / lastToFirst},
        {10.9, d(11) + (d(0) - d(11)) * (h / 2 - 0.1) / lastToFirst},
        {11, d(11) + (d(0) - d(11)) * (h / 2) / lastToFirst},
    };
    for (const At& at : ats) EXPECT_NEAR(at.expected, continuumDensityAt(s, 0, at.arc), 1e-12) << at.arc;
}

// A long straight outline needs elements only where its density is singular:
// some thousands on a square 5000 px across, where 1 px elements would make
// 20,000; the charge is kept, and the halving moves the density by little.
TEST(ContinuumSolve, LongStraightOutlineTakesFewElements) {
    Outline o({rectangle(0, 0, 5000, 5000)});
    ContinuumSolution s;
    const double q = 1000;
    ASSERT_EQ(nullptr, solveContinuum(o.sim, o.conductors, &q, s));
    EXPECT_LT(s.elements.size(), 4000u);
    EXPECT_NEAR(q, chargeOn(s, 0), 1e-9 * q);
    EXPECT_GT(s.estimatedError, 0.0);
    EXPECT_LT(s.estimatedError, 1e-3);
}

// ---- exact equilibria ----

TEST(ContinuumSolve, CircleIsUniform) {
    // Radius 1 px has logarithmic capacity 1: the potential matrix alone is
    // singular there, the system with the charge row is not.
    struct Case { double a; int n; };
    for (const Case c : {Case{1, 240}, Case{40, 720}}) {
        const double a = c.a;
        SCOPED_TRACE(a);
        Outline o({circle({50, 50}, a, c.n)});
        const double Q = 100;
        const ContinuumSolution s = o.solve({Q});
        for (const ContinuumElement& e : s.elements) ASSERT_NEAR(1, e.density / (Q / (2 * pi * a)), 0.005);
        EXPECT_NEAR(Q, chargeOn(s, 0), 1e-9 * Q);
        EXPECT_NEAR(-Q * std::log(a), s.potential[0], 1e-3 * Q);
    }
}

TEST(ContinuumSolve, EllipseFollowsTheEccentricAngle) {
    // Charge uniform in t: lambda = Q / (2 pi sqrt(a^2 sin^2 t + b^2 cos^2 t)).
    const double a = 48, b = 20, Q = 500;
    Outline o({ellipse({60, 30}, a, b, 400)});
    const ContinuumSolution s = o.solve({Q});
    double worst = 0;
    for (const ContinuumElement& e : s.elements) {
        const double t = std::atan2((e.y - 30) / b, (e.x - 60) / a);
        const double exact = Q / (2 * pi * std::hypot(a * std::sin(t), b * std::cos(t)));
        worst = std::fmax(worst, std::fabs(e.density / exact - 1));
    }
    EXPECT_LT(worst, 0.01);
}

TEST(ContinuumSolve, RingConductorLeavesItsHoleEmpty) {
    // An off-centre hole: on every ring's elements the solve makes its charge
    // vanish, which is why solveContinuum leaves it out and writes it as 0.
    Outline o({circle({0, 0}, 40, 360), circle({9, -6}, 17, 180, true)});
    ASSERT_EQ(1, o.conductors.conductorCount);
    const double Q = 200;
    ElementSet graded, halves;
    buildGradedElements(o.sim, o.conductors, continuumElementRule(chargeSpacing(o.sim, o.conductors, &Q)), graded);
    halveElements(graded, halves);
    ContinuumSolution whole;
    ASSERT_EQ(nullptr, solveContinuumOn(halves, 1, &Q, whole));
    const ContinuumSolution skipped = o.solve({Q});
    const ContinuumSolution* const both[] = {&whole, &skipped};
    for (const ContinuumSolution* s : both) {
        double outerMean = 0, holeWorst = 0;
        int32_t holeElements = 0;
        for (const ContinuumElement& e : s->elements) {
            if (e.ring == 0) {
                ASSERT_NEAR(1, e.density / (Q / (2 * pi * 40)), 0.005);
                outerMean += e.density * e.length / (2 * pi * 40);
            } else {
                holeWorst = std::fmax(holeWorst, std::fabs(e.density));
                ++holeElements;
            }
        }
        EXPECT_GT(holeElements, 10);
        EXPECT_LT(holeWorst, 1e-4 * outerMean);
        EXPECT_NEAR(Q, chargeOn(*s, 0), 1e-9 * Q);
    }
    for (int32_t e = skipped.ringFirstElement[1]; e < skipped.ringFirstElement[2]; ++e)
        EXPECT_EQ(0, skipped.elements[size_t(e)].density);
}

TEST(ContinuumSolve, TwoDiscsKeepTheirChargesAndInduceNegativeDensity) {
    // A small, lightly charged disc 7 px beside a large, strongly charged one.
    Outline o({circle({0, 0}, 30, 270), circle({45, 0}, 8, 90)});
    ASSERT_EQ(2, o.conductors.conductorCount);
    const double Qbig = 300, Qsmall = 5;
    const ContinuumSolution s = o.solve({Qbig, Qsmall});
    EXPECT_NEAR(Qbig, chargeOn(s, 0), 1e-9 * Qbig);
    EXPECT_NEAR(Qsmall, chargeOn(s, 1), 1e-9 * Qbig);
    double nearSide = 0, farSide = 0;
    for (const ContinuumElement& e : s.elements) {
        if (e.conductor == 1 && e.x < 45 - 7.9) nearSide = e.density;
        if (e.conductor == 1 && e.x > 45 + 7.9) farSide = e.density;
    }
    EXPECT_LT(nearSide, 0);
    EXPECT_GT(farSide, Qsmall / (2 * pi * 8));
    // Mirror symmetry about the line through the centres.
    for (const ContinuumElement& e : s.elements) {
        if (e.conductor != 1 || e.y <= 0) continue;
        bool found = false;
        for (const ContinuumElement& m : s.elements)
            if (m.conductor == 1 && std::fabs(m.x - e.x) < 1e-9 && std::fabs(m.y + e.y) < 1e-9) {
                // To the iterative solve's accuracy, some 1e-5 next to the smallest elements.
                EXPECT_NEAR(e.density, m.density, 1e-4 * std::fabs(e.density) + 1e-5);
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

}  // namespace

// The estimate against the true error, both measured as it is (charges moved,
// element by element, over the total): the reference solves elements an eighth
// of the solution's. A rectangle's right angles and two discs side by side.
TEST(ContinuumSolve, EstimateBoundsTheTrueError) {
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        std::vector<double> charge;
    };
    const Case cases[] = {
        {"rectangle", {rectangle(0, 0, 60, 30)}, {100}},
        {"two discs", {circle({0, 0}, 30, 90), circle({45, 0}, 8, 30)}, {300, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outline o(c.rings);
        ContinuumSolution s, reference;
        ASSERT_EQ(nullptr, solveContinuum(o.sim, o.conductors, c.charge.data(), s));
        ElementSet graded, sets[4];
        buildGradedElements(o.sim, o.conductors, continuumElementRule(chargeSpacing(o.sim, o.conductors, c.charge.data())), graded);
        halveElements(graded, sets[0]);
        for (int k = 1; k < 4; ++k) halveElements(sets[k - 1], sets[k]);
        ASSERT_EQ(sets[0].elements.size(), s.elements.size());
        ASSERT_EQ(nullptr, solveContinuumOn(sets[3], o.conductors.conductorCount, c.charge.data(), reference));
        double error = 0, total = 0;
        for (size_t e = 0; e < s.elements.size(); ++e) {
            double q = 0;
            for (size_t k = 8 * e; k < 8 * e + 8; ++k) q += reference.elements[k].density * reference.elements[k].length;
            error += std::fabs(s.elements[e].density * s.elements[e].length - q);
            total += std::fabs(q);
        }
        EXPECT_GT(s.estimatedError, 0);
        EXPECT_LE(error / total, s.estimatedError);
    }
}

// A SIGINT ends the iterative solve at its first look (a ring of 4000
// vertices takes the iterative path): the solve says so and returns. In a
// child process, as the stop flag stays set.
TEST(ContinuumDeathTest, ASigintEndsTheSolve) {
    EXPECT_EXIT(
        {
            catchStops();
            raise(SIGINT);
            Outline o({circle({500, 500}, 400, 4000)});
            ContinuumSolution solution;
            const std::vector<double> charge = {100};
            const char* message = solveContinuum(o.sim, o.conductors, charge.data(), solution);
            exit(message && strstr(message, "interrupted") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
