// The outline's bands: the same answers as walking every segment, on outlines
// of several rings and on the points and paths where rounding and ties decide.
#include "outline/index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "outline/geometry.h"
#include "tests/support.h"

namespace {

// A polygon of n vertices around (cx, cy), radius r, with a wobble of 0.3 r,
// counterclockwise on the image (y down) unless `hole`.
std::vector<Vec2> blob(double cx, double cy, double r, int n, bool hole, std::mt19937_64& random) {
    std::uniform_real_distribution<double> wobble(0.7, 1.0);
    std::vector<Vec2> v;
    for (int i = 0; i < n; ++i) {
        const double a = (hole ? 1 : -1) * 2 * M_PI * i / n;
        const double q = r * wobble(random);
        v.push_back({std::round(cx + q * std::cos(a)), std::round(cy + q * std::sin(a))});
    }
    return v;
}

// The lowest-indexed segment that the path a0-a1 meets, walking every record.
int32_t walkForCrossing(const Simulation& sim, Vec2 a0, Vec2 a1, Vec2& out) {
    const PolygonSegment* s = sim.segments;
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i)
        if (isVertexRecord(sim, i) && intersectMethod1(a0, a1, {s[i].x, s[i].y}, {s[i + 1].x, s[i + 1].y}, out))
            return i;
    return -1;
}

struct Indexed {
    Simulation sim{};
    explicit Indexed(const std::vector<std::vector<Vec2>>& rings) {
        buildRings(sim, rings);
        EXPECT_EQ(nullptr, indexOutline(sim));
    }
    ~Indexed() { freeSimulation(sim); }
};

// Drawings as potrace gives them, whole-pixel vertices: a plate with a hole, a
// rectangle with an axis-aligned hole, and a field of separate blobs and holes.
std::vector<std::vector<std::vector<Vec2>>> drawings() {
    std::mt19937_64 random{13};
    std::vector<std::vector<std::vector<Vec2>>> all;
    all.push_back({blob(50, 50, 40, 60, false, random), blob(50, 50, 15, 30, true, random)});
    all.push_back({{{10, 10}, {10, 90}, {90, 90}, {90, 10}}, {{40, 40}, {60, 40}, {60, 60}, {40, 60}}});
    std::vector<std::vector<Vec2>> field;
    for (int k = 0; k < 12; ++k) {
        const double cx = 30 + 60 * (k % 4), cy = 30 + 60 * (k / 4);
        field.push_back(blob(cx, cy, 26, 40, false, random));
        if (k % 2 == 0) field.push_back(blob(cx, cy, 9, 12, true, random));
    }
    all.push_back(field);
    return all;
}

}  // namespace

TEST(OutlineIndex, WindingAsTheFullWalk) {
    for (const auto& drawing : drawings()) {
        Indexed o(drawing);
        const Simulation& sim = o.sim;
        ASSERT_GT(sim.outlineIndex.bandCount, 1);
        std::mt19937_64 random{7};
        std::uniform_real_distribution<double> coordinate(-10, 260);
        std::vector<Vec2> points;
        for (int i = 0; i < 4000; ++i) points.push_back({coordinate(random), coordinate(random)});
        for (int i = 0; i < sim.segmentCount; ++i) {  // at the height of every vertex, and on it
            const PolygonSegment& s = sim.segments[i];
            points.push_back({s.x, s.y});
            points.push_back({s.x + 0.5, s.y});
            points.push_back({std::round(coordinate(random)), s.y});
        }
        for (double y : {sim.outlineIndex.top, sim.outlineIndex.bottom, std::nextafter(sim.outlineIndex.top, -1.0)})
            points.push_back({50, y});
        const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
        for (Vec2 p : {Vec2{nan, 50}, Vec2{50, nan}, Vec2{inf, 50}, Vec2{50, -inf}}) points.push_back(p);
        int inside = 0;
        for (Vec2 p : points) {
            const int expected = wn_PnPoly(p, sim.segments, sim.segmentCount - 1);
            ASSERT_EQ(expected, outlineWinding(sim, p)) << p.x << "," << p.y;
            inside += expected != 0;
        }
        EXPECT_GT(inside, 100);  // the points do test the inside
    }
}

// Short steps as the motion makes them, long ones, steps along segments and
// through vertices, nearly parallel ones and degenerate ones: the lowest index
// and the meeting point of the full walk.
TEST(OutlineIndex, CrossingAsTheFullWalk) {
    for (const auto& drawing : drawings()) {
        Indexed o(drawing);
        const Simulation& sim = o.sim;
        std::mt19937_64 random{11};
        std::uniform_real_distribution<double> coordinate(-10, 260), step(-3, 3), unit(0, 1);
        std::vector<std::pair<Vec2, Vec2>> paths;
        for (int i = 0; i < 4000; ++i) {
            const Vec2 a{coordinate(random), coordinate(random)};
            paths.push_back({a, {a.x + step(random), a.y + step(random)}});
            if (i % 8 == 0) paths.push_back({a, {coordinate(random), coordinate(random)}});
        }
        for (int i = 0; i + 1 < sim.segmentCount; ++i) {
            if (!isVertexRecord(sim, i)) continue;
            const PolygonSegment &s = sim.segments[i], &e = sim.segments[i + 1];
            const Vec2 mid{s.x + (e.x - s.x) * unit(random), s.y + (e.y - s.y) * unit(random)};
            paths.push_back({{s.x, s.y}, {e.x, e.y}});                                    // along the segment
            paths.push_back({mid, {mid.x + 0.3 * (e.x - s.x), mid.y + 0.3 * (e.y - s.y)}});  // from on it
            paths.push_back({{s.x - 2, s.y - 1}, {s.x + 2, s.y + 1}});                     // through the vertex
            paths.push_back({mid, mid});                                                  // zero step on it
            // nearly along it, ending a little beyond: D just around the parallel threshold
            paths.push_back({{s.x + 1e-9, s.y}, {e.x + 4 * (e.x - s.x), e.y + 4 * (e.y - s.y) + 1e-7}});
        }
        const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
        paths.push_back({{50, 50}, {nan, 60}});
        paths.push_back({{50, 50}, {inf, 50}});
        paths.push_back({{-1e9, 50}, {1e9, 51}});
        int crossed = 0;
        for (const auto& [a0, a1] : paths) {
            Vec2 walked{-1, -1}, banded{-1, -1};
            const int32_t expected = walkForCrossing(sim, a0, a1, walked);
            ASSERT_EQ(expected, findCrossedSegment(sim, a0, a1, banded))
                << a0.x << "," << a0.y << " -> " << a1.x << "," << a1.y;
            if (expected < 0) continue;
            ++crossed;
            ASSERT_EQ(0, memcmp(&walked, &banded, sizeof walked)) << a0.x << "," << a0.y;
        }
        EXPECT_GT(crossed, 150);
    }
}

// Tall stripes: every segment spans nearly the whole height, so as many bands as
// segments would hold segments squared entries. The budget keeps about four per segment.
TEST(OutlineIndex, StripesKeepTheTableSmall) {
    std::vector<std::vector<Vec2>> stripes;
    for (int k = 0; k < 200; ++k) {
        const double x = 3 * k;
        stripes.push_back({{x, 0}, {x, 1000}, {x + 1, 1000}, {x + 1, 0}});
    }
    Indexed o(stripes);
    const OutlineIndex& ix = o.sim.outlineIndex;
    EXPECT_LE(ix.bandStart[ix.bandCount], 4 * 800 + ix.bandCount);
    EXPECT_EQ(0, outlineWinding(o.sim, {1.5, 500}));
    EXPECT_NE(0, outlineWinding(o.sim, {3.5, 500}));
}
