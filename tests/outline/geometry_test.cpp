// Plane geometry: winding number, segment intersection, dot product.
#include "outline/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<PolygonSegment> ring(const std::vector<Vec2>& points) {
    std::vector<PolygonSegment> v(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        v[i].x = points[i].x;
        v[i].y = points[i].y;
    }
    return v;
}

}  // namespace

TEST(WindingNumber, InsideOutsideAndOrientation) {
    const auto square = ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    const auto reversed = ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
    const int inside = wn_PnPoly({5, 5}, square.data(), 4);
    EXPECT_NE(inside, 0);
    EXPECT_EQ(wn_PnPoly({15, 5}, square.data(), 4), 0);
    EXPECT_EQ(wn_PnPoly({5, 5}, reversed.data(), 4), -inside);
    EXPECT_EQ(wn_PnPoly({5, 5}, square.data(), 0), 0);
    EXPECT_EQ(wn_PnPoly({5, 5}, square.data(), -3), 0);
}

TEST(WindingNumber, PointLevelWithAVertex) {
    // A diamond: at the height of its left and right vertices the outline passes
    // through, so the two edges meeting there count once between them.
    const auto diamond = ring({{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 0}});
    EXPECT_NE(wn_PnPoly({5, 5}, diamond.data(), 4), 0);
    EXPECT_EQ(wn_PnPoly({-1, 5}, diamond.data(), 4), 0);
    EXPECT_EQ(wn_PnPoly({11, 5}, diamond.data(), 4), 0);
    // At the height of the top vertex (a local extreme of y) nothing counts.
    EXPECT_EQ(wn_PnPoly({2, 0}, diamond.data(), 4), 0);
    EXPECT_EQ(wn_PnPoly({8, 0}, diamond.data(), 4), 0);
}

// Rings one after another, each closed by a record that repeats its first point
// and carries its number: the layout of the outline reader.
std::vector<PolygonSegment> rings(const std::vector<std::vector<Vec2>>& points) {
    std::vector<PolygonSegment> v;
    for (size_t r = 0; r < points.size(); ++r) {
        for (size_t i = 0; i <= points[r].size(); ++i) {
            PolygonSegment s{};
            s.x = points[r][i % points[r].size()].x;
            s.y = points[r][i % points[r].size()].y;
            s.ring = int32_t(r);
            v.push_back(s);
        }
    }
    return v;
}

// A hole runs the other way round, so a point in it winds 0 times. No edge runs
// from one ring's closing record to the next ring: here that line, from (0, 0)
// to (30, 10), would pass left of (20, 5) and between the two plates.
TEST(WindingNumber, HolesAndSeparateRings) {
    const auto plates = rings({{{0, 0}, {0, 10}, {10, 10}, {10, 0}},       // square
                               {{3, 3}, {7, 3}, {7, 7}, {3, 7}},           // its hole
                               {{30, 10}, {30, 0}, {20, 0}, {20, 10}}});   // a square apart
    const int n = int(plates.size()) - 1;
    const struct {
        Vec2 p;
        bool inside;
    } cases[] = {{{1, 5}, true}, {{5, 5}, false}, {{8, 1}, true}, {{15, 5}, false},
                 {{25, 5}, true}, {{22, 1}, true}, {{35, 5}, false}};
    const int square = wn_PnPoly({1, 5}, plates.data(), n);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        const int wn = wn_PnPoly(c.p, plates.data(), n);
        EXPECT_EQ(wn != 0, c.inside);
        if (c.inside) {
            EXPECT_EQ(wn, square) << "every plate runs the same way round";
        }
    }
}

TEST(Intersect, Cases) {
    const struct {
        const char* what;
        Vec2 a0, a1, b0, b1;
        int result;
        Vec2 out;
    } cases[] = {
        {"crossing", {0, 0}, {10, 0}, {5, -5}, {5, 5}, 1, {5, 0}},
        {"at the end of a (closed range)", {0, 0}, {10, 0}, {10, -5}, {10, 5}, 1, {10, 0}},
        {"lines cross beyond a", {0, 0}, {10, 0}, {11, -5}, {11, 5}, 0, {}},
        {"lines cross beyond b", {0, 0}, {10, 0}, {5, 1}, {5, 5}, 0, {}},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, 0, {}},
        {"collinear overlap", {0, 0}, {10, 0}, {4, 0}, {20, 0}, 2, {4, 0}},
        {"collinear touching", {0, 0}, {4, 0}, {4, 0}, {20, 0}, 1, {4, 0}},
        {"collinear vertical", {0, 0}, {0, 10}, {0, 4}, {0, 20}, 2, {0, 4}},
        {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, 0, {}},
        {"a is a point on b", {3, 0}, {3, 0}, {0, 0}, {10, 0}, 1, {3, 0}},
        {"a is a point off b", {30, 0}, {30, 0}, {0, 0}, {10, 0}, 0, {}},
        {"b is a point on a", {0, 0}, {10, 0}, {7, 0}, {7, 0}, 1, {7, 0}},
        {"two equal points", {2, 2}, {2, 2}, {2, 2}, {2, 2}, 1, {2, 2}},
        {"two different points", {2, 2}, {2, 2}, {2, 3}, {2, 3}, 0, {}},
        // D = 1e-9: treated as parallel, and not exactly on one line.
        {"nearly parallel", {0, 0}, {1, 0}, {0.5, -1e-9}, {1.5, 0}, 0, {}},
    };
    for (const auto& c : cases) {
        Vec2 out = {-99, -99};
        EXPECT_EQ(intersectMethod1(c.a0, c.a1, c.b0, c.b1, out), c.result) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(out.x, c.out.x) << c.what;
            EXPECT_EQ(out.y, c.out.y) << c.what;
        } else {
            EXPECT_EQ(out.x, -99) << c.what << ": out written without a common point";
        }
    }
}

TEST(DotProduct, Plain) {
    EXPECT_EQ(dotProduct({3, 4}, {-2, 5}), 14.0);
    EXPECT_EQ(dotProduct({1, 0}, {0, 1}), 0.0);
}
