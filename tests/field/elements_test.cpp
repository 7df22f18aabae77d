// Graded elements: they tile every ring, shrink geometrically toward singular
// corners, stay short across thin gaps and long along straight runs.
#include "field/elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/field/shapes.h"
#include "tests/render/rings.h"

namespace {


struct Built {
    Rings rings;
    OutlineConductors conductors;
    ElementSet set;
    explicit Built(const std::vector<Ring>& r, const ElementRule& rule = {}) : rings(r) {
        findOutlineConductors(rings.sim, conductors);
        buildGradedElements(rings.sim, conductors, rule, set);
    }
};

// Every ring's elements follow each other end to start, their arcs and lengths
// agree, and together they run the ring's whole length.
void expectTiling(const ElementSet& set, const std::vector<double>& ringLengths) {
    ASSERT_EQ(ringLengths.size() + 1, set.ringFirstElement.size());
    for (size_t r = 0; r < ringLengths.size(); ++r) {
        double arc = 0;
        for (int32_t e = set.ringFirstElement[r]; e < set.ringFirstElement[r + 1]; ++e) {
            const ContinuumElement& el = set.elements[size_t(e)];
            ASSERT_GT(el.length, 0) << e;
            EXPECT_NEAR(arc + el.length / 2, el.arc, 1e-9) << e;
            const Vec2 a = set.start[size_t(e)], b = set.end(size_t(e));
            EXPECT_NEAR(el.length, std::hypot(b.x - a.x, b.y - a.y), 1e-12) << e;
            EXPECT_NEAR(el.x, (a.x + b.x) / 2, 1e-12) << e;
            arc += el.length;
        }
        EXPECT_NEAR(ringLengths[r], arc, 1e-9) << r;
    }
}

}  // namespace

TEST(Elements, SquareGradesTowardItsCornersAndIsLongBetween) {
    Built b({rectangle(0, 0, 400, 400)});
    expectTiling(b.set, {1600});
    const std::vector<ContinuumElement>& el = b.set.elements;
    double shortest = INFINITY, longest = 0;
    for (const ContinuumElement& e : el) shortest = std::fmin(shortest, e.length), longest = std::fmax(longest, e.length);
    EXPECT_NEAR(ELEMENT_CORNER_LENGTH * 400, shortest, 1e-9);
    EXPECT_LE(longest, ELEMENT_MAX_LENGTH);
    EXPECT_GT(longest, 0.75 * ELEMENT_MAX_LENGTH);
    // Some tens of elements per corner, a few hundred in all, where 1 px elements
    // make 1600.
    EXPECT_LT(el.size(), 400u);
    // Mirror symmetry: side 0 runs from (0, 400) to (400, 400); its elements are
    // the same read from either end, and every side is cut like it.
    const int32_t perSide = int32_t(el.size()) / 4;
    ASSERT_EQ(4 * perSide, int32_t(el.size()));
    for (int32_t k = 0; k < perSide; ++k) {
        EXPECT_NEAR(el[size_t(k)].length, el[size_t(perSide - 1 - k)].length, 1e-9) << k;
        for (int32_t side = 1; side < 4; ++side)
            EXPECT_NEAR(el[size_t(k)].length, el[size_t(side * perSide + k)].length, 1e-9) << k;
    }
    // Toward a corner each element is at most twice the one before (the grading
    // at a right angle), and no sliver sits between the graded and even parts.
    for (int32_t k = 1; k < perSide; ++k) {
        const double ratio = el[size_t(k)].length / el[size_t(k - 1)].length;
        EXPECT_LE(ratio, 2 + 1e-9) << k;
        EXPECT_GE(ratio, 1 / (2 + 1e-9)) << k;
    }
}

// A hole's corners are re-entrant: the density falls linearly to them, so they
// take no grading, while the square inside the hole is graded at every corner.
TEST(Elements, ReentrantCornersAreNotGraded) {
    Built b({rectangle(0, 0, 300, 300), {{50, 50}, {250, 50}, {250, 250}, {50, 250}}, rectangle(120, 120, 180, 180)});
    expectTiling(b.set, {1200, 800, 240});
    auto shortestOf = [&](int ring) {
        double s = INFINITY;
        for (int32_t e = b.set.ringFirstElement[size_t(ring)]; e < b.set.ringFirstElement[size_t(ring) + 1]; ++e)
            s = std::fmin(s, b.set.elements[size_t(e)].length);
        return s;
    };
    EXPECT_GT(shortestOf(1), 1.0);
    EXPECT_NEAR(ELEMENT_CORNER_LENGTH * 60, shortestOf(2), 1e-9);
}

// Two plates 3 px thick, 1 px apart: the elements facing the gap are at most
// half of it, while the far sides, 3 px from the near ones across the metal where
// there is no field, are as long as the rule allows away from the corners.
TEST(Elements, ThinGapStaysResolvedAcrossTheFieldOnly) {
    Built b({rectangle(0, 0, 200, 3), rectangle(0, 4, 200, 7)});
    expectTiling(b.set, {406, 406});
    double nearGap = 0, farSide = 0;
    for (const ContinuumElement& e : b.set.elements) {
        if (e.x < 30 || e.x > 170) continue;
        if (e.y == 3 || e.y == 4) nearGap = std::fmax(nearGap, e.length);
        if (e.y == 0 || e.y == 7) farSide = std::fmax(farSide, e.length);
    }
    EXPECT_LE(nearGap, ELEMENT_GAP_FRACTION * 1.0 + 1e-12);
    EXPECT_GT(nearGap, 0.25);
    EXPECT_LE(farSide, ELEMENT_MAX_LENGTH + 1e-12);
    EXPECT_GT(farSide, 0.8 * ELEMENT_MAX_LENGTH);
}

TEST(Elements, HalvesAndUniformCuts) {
    Built b({rectangle(0, 0, 30, 10)});
    ElementSet fine;
    halveElements(b.set, fine);
    ASSERT_EQ(2 * b.set.elements.size(), fine.elements.size());
    expectTiling(fine, {80});
    for (size_t e = 0; e < b.set.elements.size(); ++e) {
        EXPECT_NEAR(b.set.elements[e].length / 2, fine.elements[2 * e].length, 1e-12);
        EXPECT_EQ(b.set.start[e].x, fine.start[2 * e].x);
    }
    ElementSet uniform;
    buildUniformElements(b.rings.sim, b.conductors, 4.0, uniform);
    EXPECT_EQ(8u + 3 + 8 + 3, uniform.elements.size());
    EXPECT_EQ(22.0, uniformElementCount(b.rings.sim, b.conductors, 4.0));
    expectTiling(uniform, {80});
}
