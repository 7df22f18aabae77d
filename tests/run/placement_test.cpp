// Initial placement: ring order, skipped vertices, grid spacing, and the runs
// that can't be placed.
#include "run/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "outline/geometry.h"
#include "outline/index.h"
#include "tests/support.h"

namespace {

// Rectangles listed counterclockwise on the image (y down), as potrace's are.
std::vector<Vec2> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

struct Placed {
    Simulation sim{};
    Placed(const std::vector<Vec2>& outline, uint32_t charges, double chargesperpixel = 1.0) {
        setSimulationDefaults(sim);
        if (!outline.empty()) buildOutline(sim, outline);
        sim.requestedCharges = charges;
        sim.chargesperpixel = chargesperpixel;
    }
    ~Placed() { freeSimulation(sim); }
};

constexpr double kThird = 1.0 / 3;

}  // namespace

// The order of discovery: the first ring around (100, 50), then the second.
TEST(Placement, WalksEachRingColumnByColumn) {
    const Vec2 expected[] = {
        {99, 49},  {99, 50},  {99, 51},  {100, 49}, {100, 51}, {101, 49}, {101, 50}, {101, 51},  // ring 1
        {98, 48},  {98, 49},  {98, 50},  {98, 51},  {98, 52},  {99, 48},  {99, 52},  {100, 48},  // ring 2
        {100, 52}, {101, 48}, {101, 52}, {102, 48}, {102, 49}, {102, 50}, {102, 51}, {102, 52},  // ring 2
    };
    Placed p(rectangle(0, 0, 200, 100), 24);
    placeInitialCharges(p.sim, 100, 50);
    ASSERT_EQ(p.sim.chargeCount, 24);
    EXPECT_EQ(p.sim.totalCharges, 24);
    for (int i = 0; i < 24; ++i) {
        const ConductorCharge& c = p.sim.charges[i];
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.x, expected[i].x) << i;
        EXPECT_EQ(c.y, expected[i].y) << i;
        EXPECT_TRUE(c.surface == 0 && c.fx == 0 && c.fy == 0 && c.segment == nullptr) << i;
    }
}

TEST(Placement, Cases) {
    const std::vector<Vec2> plate = rectangle(0, 0, 200, 100);
    const struct {
        const char* what;
        std::vector<Vec2> outline;
        double chargesperpixel, sx, sy;
        uint32_t charges;
        Vec2 first, last;
    } cases[] = {
        {"one charge: the first point of the first ring", plate, 1, 100, 50, 1, {99, 49}, {99, 49}},
        {"spacing 1/2", plate, 2, 100, 50, 2, {99.5, 49.5}, {99.5, 50}},
        // (99, 49) is inside by the winding number, but it is a vertex.
        {"a vertex on the grid is skipped", rectangle(99, 49, 200, 100), 1, 100, 50, 2, {99, 50}, {99, 51}},
        // Ring 40 is the first to reach the rectangle, along its left edge x = 50.
        {"start outside the conductor", rectangle(50, 0, 100, 100), 1, 10, 50, 81, {50, 10}, {50, 90}},
        // Ring 2 starts at 100 - 1/3 - 1/3 = 99.33333333333334, not at 100 - 2/3 =
        // 99.33333333333333: the corner moves by repeated subtraction.
        {"spacing 1/3", plate, 3, 100, 50, 9, {100 - kThird, 50 - kThird}, {99.33333333333334, 49.33333333333333}},
        {"a start between pixels, stopping in mid-ring", plate, 1, 100.5, 50.5, 11, {99.5, 49.5}, {98.5, 50.5}},
    };
    {  // the vertex row shows the fault only while the winding rule counts (99, 49) in
        const Placed corner(rectangle(99, 49, 200, 100), 1);
        ASSERT_NE(wn_PnPoly({99, 49}, corner.sim.segments, 4), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Placed p(c.outline, c.charges, c.chargesperpixel);
        placeInitialCharges(p.sim, c.sx, c.sy);
        ASSERT_EQ(p.sim.chargeCount, int(c.charges));
        EXPECT_EQ(p.sim.totalCharges, int(c.charges));
        const ConductorCharge& first = p.sim.charges[0];
        const ConductorCharge& last = p.sim.charges[c.charges - 1];
        EXPECT_EQ(first.x, c.first.x);
        EXPECT_EQ(first.y, c.first.y);
        EXPECT_EQ(last.x, c.last.x);
        EXPECT_EQ(last.y, c.last.y);
    }
}

// A start point in a hole: the rings that lie wholly in the hole (x, y 14.5 to
// 25.5) add nothing, and the charges start on ring 6, in the metal around it.
TEST(Placement, NothingInAHole) {
    std::vector<Vec2> hole = rectangle(14.5, 14.5, 25.5, 25.5);
    std::reverse(hole.begin(), hole.end());  // a hole runs the other way round
    Placed p({}, 30);
    buildRings(p.sim, {rectangle(0, 0, 40, 40), hole});
    ASSERT_EQ(nullptr, indexOutline(p.sim));
    placeInitialCharges(p.sim, 20, 20);
    ASSERT_EQ(30, p.sim.chargeCount);
    EXPECT_EQ(14, p.sim.charges[0].x);
    EXPECT_EQ(14, p.sim.charges[0].y);
    for (int i = 0; i < 30; ++i) {
        const ConductorCharge& c = p.sim.charges[i];
        EXPECT_TRUE(c.x == 14 || c.x == 26 || c.y == 14 || c.y == 26) << c.x << "," << c.y;
    }
}

// A 4 x 4 square holds the 25 grid points of its closed area minus the start
// point, its four corners and whatever the winding rule leaves out of its edges.
// Without a bound on the rings this would search forever.
TEST(Placement, TooSmallAConductorEndsTheRun) {
    Placed p(rectangle(0, 0, 4, 4), 100);
    EXPECT_FATAL(placeInitialCharges(p.sim, 2, 2),
                 "^the conductor holds only [0-9]+ of the 100 charges requested on a grid of 1 per pixel: "
                 "use a larger chargesperpixel\n");
    Placed outside(rectangle(0, 0, 4, 4), 100, 0.5);
    EXPECT_FATAL(placeInitialCharges(outside.sim, -7, 30),
                 "^the conductor holds only [0-9]+ of the 100 charges requested on a grid of 0.5 per pixel");
}

TEST(Placement, RefusesSettingsItCannotPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        uint32_t charges;
        double chargesperpixel, sx, sy;
        const char* message;
    } cases[] = {
        {0, 1, 5, 5, "^charges=0: a bitmap start needs at least one charge\n"},
        {3000000000u, 1, 5, 5, "^charges=3000000000: at most 2147483647 charges\n"},
        {1, 0, 5, 5, "^chargesperpixel must be a positive number, not 0\n"},
        {1, -2, 5, 5, "^chargesperpixel must be a positive number, not -2\n"},
        {1, nan, 5, 5, "^chargesperpixel must be a positive number, not nan\n"},
        {1, inf, 5, 5, "^chargesperpixel must be a positive number, not inf\n"},
        {1, 1e-310, 5, 5, "^chargesperpixel must be a positive number, not 1e-310\n"},  // 1/x overflows
        {1, 1, nan, 5, "^chargeloc=nan,5 is not a point\n"},
        {1, 1, 5, -inf, "^chargeloc=5,-inf is not a point\n"},
        {1, 1, 1e15, 5, "^chargeloc=1e\\+15,5 lies too far from the conductor for a placement grid of spacing 1\n"},
        // 1e17 - 1 == 1e17 as well, but the rings never reach the conductor.
        {1, 1, 5, 1e17, "^chargeloc=5,1e\\+17 lies too far from the conductor for a placement grid of spacing 1\n"},
        // 5 - 1e-16 == 5: every ring would be the start point over and over.
        {5, 1e16, 5, 5, "^chargesperpixel=1e\\+16 is too fine: the grid points around 5,5 coincide\n"},
        {5, 1e300, 5, 5, "^chargesperpixel=1e\\+300 is too fine: the grid points around 5,5 coincide\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Placed p(rectangle(0, 0, 10, 10), c.charges, c.chargesperpixel);
        EXPECT_FATAL(placeInitialCharges(p.sim, c.sx, c.sy), c.message);
    }
}

// The reader keeps the path's last point as the closing record without checking
// that it returns to vertex 0, and the inside test walks up to it. Here the ring
// is the triangle (0, 0), (0, 10), (10, 10), but the test's polygon reaches out
// to (20, 0): ring 6 finds (11, 0) beyond the ring's bounds as the 109th point.
TEST(Placement, CoversThePolygonTheInsideTestWalks) {
    Placed p({{0, 0}, {0, 10}, {10, 10}}, 109);
    p.sim.segments[3].x = 20;
    p.sim.segments[3].y = 0;
    ASSERT_NE(wn_PnPoly({11, 0}, p.sim.segments, 3), 0);
    placeInitialCharges(p.sim, 5, 5);
    ASSERT_EQ(p.sim.chargeCount, 109);
    EXPECT_EQ(p.sim.charges[107].x, 10);
    EXPECT_EQ(p.sim.charges[107].y, 9);
    EXPECT_EQ(p.sim.charges[108].x, 11);
    EXPECT_EQ(p.sim.charges[108].y, 0);
}
