// Derived segment geometry: bounds, exits, test axis, normal.
#include "outline/segment.h"

#include "tests/support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The neighbour indices 7 and 9 differ, so each exit value shows which end of the segment it was
// taken from; a null return means the update succeeded.
PolygonSegment derive(double x, double y, double nx, double ny) {
    PolygonSegment s{};
    s.x = x;
    s.y = y;
    s.prev = 7;
    s.next = 9;
    EXPECT_EQ(nullptr, updatePolygonSegment(s, nx, ny));
    return s;
}

}  // namespace

// An exit holds prev when the start has that extreme and next when the end has it: from (10,20) to
// (13,16) the smallest x is at the start, giving 7, and the smallest y at the end, giving 9. On a
// tie both exits are prev, as for x in the vertical case. xtest is 1 when |dx| >= |dy|, so 45
// degrees gives 1. The normal is (dy, -dx).
TEST(Segment, Cases) {
    const struct {
        const char* what;
        double x, y, nx, ny;
        int exitMinX, exitMaxX, exitMinY, exitMaxY, xtest;
        double normalX, normalY;
    } cases[] = {
        {"worked example", 10, 20, 13, 16, 7, 9, 9, 7, 0, -0.8, -0.6},
        {"down-left", 5, 5, 2, 9, 9, 7, 7, 9, 0, 0.8, 0.6},
        {"vertical", 4, 0, 4, 10, 7, 7, 7, 9, 0, 1, -0.0},
        {"horizontal", 0, 3, 10, 3, 7, 9, 7, 7, 1, 0, -1},
        {"45 degrees", 0, 0, 5, 5, 7, 9, 7, 9, 1, 0.70710678118654757, -0.70710678118654757},
    };
    for (const auto& c : cases) {
        const PolygonSegment s = derive(c.x, c.y, c.nx, c.ny);
        EXPECT_EQ(s.exitMinX, c.exitMinX) << c.what;
        EXPECT_EQ(s.exitMaxX, c.exitMaxX) << c.what;
        EXPECT_EQ(s.exitMinY, c.exitMinY) << c.what;
        EXPECT_EQ(s.exitMaxY, c.exitMaxY) << c.what;
        EXPECT_EQ(s.xtest, c.xtest) << c.what;
        EXPECT_NEAR(s.normal.x, c.normalX, 1e-15) << c.what;
        EXPECT_NEAR(s.normal.y, c.normalY, 1e-15) << c.what;
        EXPECT_NEAR(s.dx * s.dx + s.dy * s.dy, 1.0, 1e-15) << c.what;
        EXPECT_EQ(s.minX, std::min(c.x, c.nx)) << c.what;
        EXPECT_EQ(s.maxY, std::max(c.y, c.ny)) << c.what;
        EXPECT_EQ(s.occupant, nullptr) << c.what;
    }
    // The 3-4-5 triangle allows exact comparison: 3/5 and -4/5, each rounded once, equal the
    // literals.
    const PolygonSegment w = derive(10, 20, 13, 16);
    EXPECT_EQ(w.length, 5.0);
    EXPECT_EQ(w.dx, 0.6);
    EXPECT_EQ(w.dy, -0.8);
}

// A segment of length 0 has no direction to normalise, so the update returns a message naming the
// point.
TEST(Segment, DuplicatedVertexIsRefused) {
    PolygonSegment s{};
    s.x = 7;
    s.y = 3;
    EXPECT_STREQ("vertex duplicated at 7,3", updatePolygonSegment(s, 7, 3));
}
