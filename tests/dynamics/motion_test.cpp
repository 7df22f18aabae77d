// Charge motion: interior steps with capture, slides and turns along the surface.
#include "dynamics/motion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dynamics/force.h"
#include "outline/index.h"
#include "tests/support.h"

namespace {

// Outlines, counterclockwise on the image (y down), so every normal points inward.

// The conductor lies above y = 10: two collinear segments along it, records 0
// and 1, meet at (10, 10); a convex corner at (20, 10).
const std::vector<Vec2> kStrip = {{0, 10}, {10, 10}, {20, 10}, {20, 0}, {0, 0}};
// Vertices one pixel apart along y = 10, at x = 9 ... 13.
const std::vector<Vec2> kComb = {{9, 10}, {10, 10}, {11, 10}, {12, 10}, {13, 10}, {13, 0}, {9, 0}};
const std::vector<Vec2> kSquare = {{0, 10}, {10, 10}, {10, 0}, {0, 0}};
// A 20 x 10 box whose top edge x 5..15 is record 3 and bottom edge x 5..15 record 8.
const std::vector<Vec2> kBox = {{20, 10}, {20, 5}, {20, 0}, {15, 0}, {5, 0},
                                {0, 0},   {0, 5},  {0, 10}, {5, 10}, {15, 10}};
// A U open at the top: arms x 0..10 and 20..30, joined below y = 8.
const std::vector<Vec2> kU = {{0, 10}, {30, 10}, {30, 0}, {20, 0}, {20, 8}, {10, 8}, {10, 0}, {0, 0}};
// Record 1 runs steeply from (20, 10) to (23, 6), so it is tested on y.
const std::vector<Vec2> kSteep = {{0, 10}, {20, 10}, {23, 6}, {0, 6}};
// Record 1 runs from (0, 4) to (3, 0): direction (0.6, -0.8), inexact in binary.
const std::vector<Vec2> kWedge = {{-5, 4}, {0, 4}, {3, 0}, {3, -5}, {-5, -5}};

// A run context over one outline (none for a null ring); k = constant, acceleration 1.
struct World {
    Simulation sim{};
    World(const std::vector<Vec2>* ring, double k) {
        if (ring) buildOutline(sim, *ring);
        sim.constant = k;
        sim.acceleration = 1;
    }
    // Several rings, searched through their bands as in a run.
    World(const std::vector<std::vector<Vec2>>& rings, double k) {
        buildRings(sim, rings);
        EXPECT_EQ(nullptr, indexOutline(sim));
        sim.constant = k;
        sim.acceleration = 1;
    }
    ~World() { freeSimulation(sim); }
    PolygonSegment& seg(int i) { return sim.segments[i]; }

    ConductorCharge& interior(Vec2 at, Vec2 force) {
        ConductorCharge& c = addConductorCharge(sim);
        c.x = at.x;
        c.y = at.y;
        c.fx = force.x;
        c.fy = force.y;
        return c;
    }
    ConductorCharge& onSegment(int segment, Vec2 at, Vec2 force) {
        ConductorCharge& c = interior(at, force);
        c.surface = 1;
        c.segment = &seg(segment);
        ++sim.surfaceCharges;
        return c;
    }
    // Parked on `vertex`, having arrived along `arrivedAlong`.
    ConductorCharge& parked(int vertex, int arrivedAlong, Vec2 force) {
        PolygonSegment& v = seg(vertex);
        ConductorCharge& c = onSegment(arrivedAlong, {v.x, v.y}, force);
        c.atvertex = 1;
        c.vertexSegment = &v;
        v.occupant = &c;
        c.otherExit = &seg(arrivedAlong);
        c.likelyExit = seg(arrivedAlong).next == vertex ? &v : &seg(seg(arrivedAlong).prev);
        return c;
    }
    int occupiedVertices() const {
        int n = 0;
        for (int i = 0; i < sim.segmentCount; ++i) n += sim.segments[i].occupant != nullptr;
        return n;
    }
};

// Where a parked charge must be, and what must point back at it.
void expectParkedOn(World& w, const ConductorCharge& c, int vertex) {
    EXPECT_EQ(1, c.atvertex);
    ASSERT_EQ(&w.seg(vertex), c.vertexSegment);
    EXPECT_EQ(&c, w.seg(vertex).occupant);
    EXPECT_EQ(w.seg(vertex).x, c.x);
    EXPECT_EQ(w.seg(vertex).y, c.y);
}

// On `segment`, not parked, and holding no vertex.
void expectOnSegment(World& w, const ConductorCharge& c, int segment) {
    EXPECT_EQ(1, c.surface);
    EXPECT_EQ(0, c.atvertex);
    EXPECT_EQ(&w.seg(segment), c.segment);
    EXPECT_EQ(nullptr, c.vertexSegment);
    EXPECT_EQ(nullptr, c.likelyExit);
    EXPECT_EQ(nullptr, c.otherExit);
}

// ---- interior step and capture ----

struct Capture {
    const char* what;
    const std::vector<Vec2>* ring;
    Vec2 at, step;     // k = 1, so the force is the step
    int segment;       // record caught on, -1 when the charge stays interior
    Vec2 end;
    bool printed;      // the missing-crossing line
};
const Capture kCaptures[] = {
    {"zero step stays put", &kSquare, {5, 5}, {0, 0}, -1, {5, 5}, false},
    {"trial point inside", &kSquare, {5, 5}, {2, -2}, -1, {7, 3}, false},
    {"through the notch of a U to its other arm", &kU, {5, 4}, {20, 0}, -1, {25, 4}, false},
    {"square: caught where the path meets record 0", &kSquare, {5, 5}, {0, 10}, 0, {5, 10}, false},
    {"across a vertex: the lower record of the two", &kSquare, {5, 5}, {10, 10}, 0, {10, 10}, false},
    {"crosses record 8 first, caught on record 3", &kBox, {10, 12}, {0, -16}, 3, {10, 0}, false},
    {"no crossing from outside: caught on the outline's point nearest the start", &kSquare, {30, 5}, {5, 0}, 1,
     {10, 5}, true},
    {"no outline at all", nullptr, {0, 0}, {1, 1}, -1, {1, 1}, true},
};

TEST(InteriorCharge, StepsOrIsCaughtOnLowestIndexedCrossedSegment) {
    for (const Capture& t : kCaptures) {
        SCOPED_TRACE(t.what);
        World w(t.ring, 1);
        for (int i = 0; i < 17; ++i) addConductorCharge(w.sim);
        ConductorCharge& c = w.interior(t.at, t.step);  // index 17
        testing::internal::CaptureStdout();
        moveInteriorCharge(w.sim, c);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(t.printed ? "failed to find polygon crossing for charge 17\n" : "", printed);
        EXPECT_EQ(t.end.x, c.x);
        EXPECT_EQ(t.end.y, c.y);
        EXPECT_EQ(t.segment >= 0 ? 1 : 0, c.surface);
        EXPECT_EQ(t.segment >= 0 ? 1 : 0, w.sim.surfaceCharges);
        if (t.segment >= 0) {
            EXPECT_EQ(&w.seg(t.segment), c.segment);
        }
        // A capture lies on a segment and holds no vertex, even at a vertex.
        EXPECT_EQ(0, c.atvertex);
        EXPECT_EQ(nullptr, c.vertexSegment);
        EXPECT_EQ(0, w.occupiedVertices());
    }
}

// A 20 x 20 plate, records 0 to 3 (closing record 4), with a square hole x, y
// 8 .. 12 running the other way round, records 5 to 8 (closing record 9): 5 is
// its top edge, 6 its right, 7 its bottom, 8 its left edge, from (8, 12) up to (8, 8).
const std::vector<std::vector<Vec2>> kHoled = {{{0, 0}, {0, 20}, {20, 20}, {20, 0}},
                                               {{8, 8}, {12, 8}, {12, 12}, {8, 12}}};

TEST(InteriorCharge, CaughtOnAnyRingTheLowestIndexFirst) {
    const struct {
        const char* what;
        Vec2 at, step;
        int segment;
        Vec2 end;
        bool printed;
    } cases[] = {
        {"into the hole: caught on its top edge", {10, 4}, {0, 5}, 5, {10, 8}, false},
        {"across the hole into the metal beyond: a step inside", {10, 6}, {0, 8}, -1, {10, 14}, false},
        {"through the hole and out: the outer ring's lower index wins", {4, 10}, {20, 0}, 2, {20, 10}, false},
        {"within the hole, outside the metal: no crossing, caught on the nearest edge of four, the lowest",
         {10, 10}, {0, 1}, 5, {10, 8}, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        World w(kHoled, 1);
        ConductorCharge& c = w.interior(t.at, t.step);
        testing::internal::CaptureStdout();
        moveInteriorCharge(w.sim, c);
        EXPECT_EQ(t.printed ? "failed to find polygon crossing for charge 0\n" : "",
                  testing::internal::GetCapturedStdout());
        EXPECT_EQ(t.end.x, c.x);
        EXPECT_EQ(t.end.y, c.y);
        EXPECT_EQ(t.segment >= 0 ? 1 : 0, c.surface);
        if (t.segment >= 0) {
            EXPECT_EQ(&w.seg(t.segment), c.segment);
        }
    }
}

// A charge that fails its crossing search is caught on the outline; each time
// it fails again (here: put back outside, interior) counts, but its line is
// printed once.
TEST(InteriorCharge, MissingCrossingIsPrintedOncePerCharge) {
    World w(&kSquare, 1);
    w.interior({30, 5}, {5, 0});
    w.interior({-30, 5}, {-5, 0});
    testing::internal::CaptureStdout();
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int i = 0; i < 2; ++i) {
            ConductorCharge& c = w.sim.charges[i];
            if (c.surface) {
                c.surface = 0;
                w.sim.surfaceCharges -= 1;
            }
            c.x = i == 0 ? 30 : -30;
            c.y = 5;
            moveInteriorCharge(w.sim, c);
        }
    }
    EXPECT_EQ("failed to find polygon crossing for charge 0\nfailed to find polygon crossing for charge 1\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(6u, w.sim.crossingSearchFailures);
    expectOnSegment(w, w.sim.charges[0], 1);
    expectOnSegment(w, w.sim.charges[1], 3);
    EXPECT_EQ(10, w.sim.charges[0].x);
    EXPECT_EQ(0, w.sim.charges[1].x);
    EXPECT_EQ(2, w.sim.surfaceCharges);
}

// A start on a slanted segment, as a restart file's six decimals leave it, may
// lie a rounding error outside: the step out of the conductor then crosses
// nothing. The charge is caught where its path passes the segment, not left
// outside to be pushed further out.
TEST(InteriorCharge, CaughtWhereItsPathPassesWhenRoundingHidesTheCrossing) {
    // Record 1 of kWedge runs from (0, 4) to (3, 0); (0.8, 0.6) points out of the conductor.
    const struct {
        const char* what;
        Vec2 at, step;
    } cases[] = {
        {"a rounding error outside, stepping out", {1.5 + 0.8e-12, 2 + 0.6e-12}, {0.8, 0.6}},
        {"a rounding error outside, stepping along the outline", {1.5 + 0.8e-12, 2 + 0.6e-12}, {0.6, -0.8}},
        {"a rounding error outside, near its far end", {3 + 0.8e-12, 0.6e-12}, {1, 1}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        World w(std::vector<std::vector<Vec2>>{kWedge}, 1);
        ConductorCharge& c = w.interior(t.at, t.step);
        testing::internal::CaptureStdout();
        moveInteriorCharge(w.sim, c);
        EXPECT_EQ("failed to find polygon crossing for charge 0\n", testing::internal::GetCapturedStdout());
        expectOnSegment(w, c, 1);
        EXPECT_NEAR(t.at.x, c.x, 1e-9);
        EXPECT_NEAR(t.at.y, c.y, 1e-9);
        EXPECT_NE(0, outlineWinding(w.sim, {c.x - 0.8e-6, c.y - 0.6e-6})) << "just inside is the conductor";
    }
}

// ---- one slide ----

struct Slide {
    const char* what;
    const std::vector<Vec2>* ring;
    double k;
    Vec2 at;
    int segment;                // the charge lies on it, or arrived along it when parked
    int parkedOn;               // -1: not parked
    int along;                  // the segment slid along
    Vec2 force;
    double fraction;
    double used;                // returned
    Vec2 end;
    int endVertex;              // -1: on segment `along` (or where it was, for 0)
    int likelyExit, otherExit;  // when parked at the end
};
const Slide kSlides[] = {
    {"ends exactly on maxX: stays on the segment", &kStrip, 0.5, {8, 10}, 0, -1, 0, {4, 0}, 1, 1, {10, 10}, -1, 0, 0},
    {"caught at a vertex, pushed past it: 0, not parked", &kStrip, 0.01, {10, 10}, 0, -1, 0, {400, 0}, 1, 0,
     {10, 10}, -1, 0, 0},
    {"forward past maxX: parks on the end vertex", &kStrip, 0.01, {8, 10}, 0, -1, 0, {400, 300}, 1, 0.5,
     {10, 10}, 1, 1, 0},
    {"backward past minX: parks on its own start vertex", &kStrip, 0.01, {12, 10}, 1, -1, 1, {-400, 300}, 1,
     0.5, {10, 10}, 1, 0, 1},
    {"parked, past the far vertex: parks there, the step scaled by fraction", &kComb, 0.01, {10, 10}, 0, 1, 1,
     {400, 0}, 0.875, 1 / 3.5, {11, 10}, 2, 2, 1},
    {"steep: x outside [minX, maxX] but y within is still on it", &kSteep, 0.01, {24, 8}, 1, -1, 1, {0, -100},
     1, 1, {24.48, 7.36}, -1, 0, 0},
};

TEST(SurfaceSlide, BoundsExitsAndParking) {
    for (const Slide& t : kSlides) {
        SCOPED_TRACE(t.what);
        World w(t.ring, t.k);
        ConductorCharge& c =
            t.parkedOn >= 0 ? w.parked(t.parkedOn, t.segment, t.force) : w.onSegment(t.segment, t.at, t.force);
        const double used = moveChargeAlongSegment(w.sim, w.seg(t.along), c, t.fraction);

        EXPECT_DOUBLE_EQ(t.used, used);
        EXPECT_DOUBLE_EQ(t.end.x, c.x);
        EXPECT_DOUBLE_EQ(t.end.y, c.y);
        EXPECT_EQ(t.endVertex >= 0 ? 1 : 0, w.occupiedVertices());  // an old vertex is freed
        EXPECT_EQ(t.endVertex >= 0 && used != 0 ? 1 : 0, w.sim.vertexEnters);
        if (t.endVertex >= 0) {
            expectParkedOn(w, c, t.endVertex);
            EXPECT_EQ(&w.seg(t.likelyExit), c.likelyExit);
            EXPECT_EQ(&w.seg(t.otherExit), c.otherExit);
        } else {
            expectOnSegment(w, c, used != 0 ? t.along : t.segment);
        }
    }
}

// Positions must come out the same bit for bit in every build, so the step is
// rounded in one grouping: dx·fraction·(p·k) and (p·k)·(dy·fraction). With
// these inputs dx·(fraction·p)·k, fraction·dx·p·k and dy·fraction·p·k each
// land one ulp away.
TEST(SurfaceSlide, StepIsRoundedInItsFixedGrouping) {
    World w(&kWedge, 0.005);
    ConductorCharge& c = w.onSegment(1, {1.5, 2}, {1.0, -42.7});
    EXPECT_EQ(0.75, moveChargeAlongSegment(w.sim, w.seg(1), c, 0.75));
    EXPECT_EQ(0x1.94059210385c7p+0, c.x);
    EXPECT_EQ(0x1.e54de7ea5f84cp+0, c.y);
}

// ---- a whole turn ----

// The comb example: remaining fractions 1, 0.875, r2 = 0.875 - 1/3.5, then
// r2 - 1/(4 r2) for the last slide of 4 r pixels from x = 12.
constexpr double kCombR2 = 0.875 - 1 / 3.5;
constexpr double kCombEndX = 12 + 4 * (kCombR2 - 1 / (4 * kCombR2));

struct Turn {
    const char* what;
    const std::vector<Vec2>* ring;
    double k;
    Vec2 at;
    int segment;    // the charge lies on it, or arrived along it when parked
    int parkedOn;   // -1: not parked
    Vec2 force;
    int blockedAt;  // vertex held by another charge, -1 for none
    Vec2 end;
    int endSegment;  // -1: interior
    int endVertex;   // -1: not parked
    uint32_t moves;
    int enters;
    uint64_t exitsNormal, exitsAlt, collisions;
};
const Turn kTurns[] = {
    {"through a straight vertex", &kStrip, 0.01, {8, 10}, 0, -1, {400, 300}, -1, {12, 10}, 1, -1, 2, 1, 1, 0, 0},
    {"convex corner: both exits push it back, it stays", &kStrip, 0.01, {18, 10}, 1, -1, {400, 300}, -1,
     {20, 10}, 1, 2, 1, 1, 0, 0, 0},
    {"several vertices in one turn", &kComb, 0.01, {9.5, 10}, 0, -1, {400, 0}, -1, {kCombEndX, 10}, 3, -1, 4, 3,
     3, 0, 0},
    {"backward onto the preceding segment", &kStrip, 0.01, {12, 10}, 1, -1, {-400, 300}, -1, {8, 10}, 0, -1, 2, 1,
     1, 0, 0},
    {"blocked by an occupied vertex", &kStrip, 0.01, {8, 10}, 0, -1, {400, 300}, 1, {8, 10}, 0, -1, 0, 0, 0, 0, 1},
    {"pulled inward: leaves the surface with 0 moves", &kStrip, 0.01, {5, 10}, 0, -1, {0, -300}, -1, {5, 7}, -1,
     -1, 0, 0, 0, 0, 0},
    {"k = 0, parked: onto likelyExit without moving", &kStrip, 0, {10, 10}, 0, 1, {400, 300}, -1, {10, 10}, 1, -1,
     1, 0, 1, 0, 0},
    {"k = 0, on a segment: stays, 1 move", &kStrip, 0, {5, 10}, 0, -1, {400, 300}, -1, {5, 10}, 0, -1, 1, 0, 0, 0,
     0},
    {"k = 0, pulled inward: leaves and is caught again where it is", &kStrip, 0, {5, 10}, 0, -1, {0, -300}, -1,
     {5, 10}, 0, -1, 0, 0, 0, 0, 0},
};

TEST(SurfaceCharge, TurnsOfTheWorkedExamples) {
    for (const Turn& t : kTurns) {
        SCOPED_TRACE(t.what);
        World w(t.ring, t.k);
        if (t.blockedAt >= 0) w.parked(t.blockedAt, t.blockedAt, {0, 0});
        ConductorCharge& c =
            t.parkedOn >= 0 ? w.parked(t.parkedOn, t.segment, t.force) : w.onSegment(t.segment, t.at, t.force);
        const int surfaceBefore = w.sim.surfaceCharges;
        moveSurfaceCharge(w.sim, c);

        EXPECT_DOUBLE_EQ(t.end.x, c.x);
        EXPECT_DOUBLE_EQ(t.end.y, c.y);
        EXPECT_EQ(t.moves, w.sim.maxMovesPerCycle);
        EXPECT_EQ(t.moves, w.sim.chargeMovements);
        EXPECT_EQ(t.enters, w.sim.vertexEnters);
        EXPECT_EQ(t.exitsNormal, w.sim.vertexExitsNormal);
        EXPECT_EQ(t.exitsAlt, w.sim.vertexExitsAlt);
        EXPECT_EQ(t.collisions, w.sim.vertexChargeCollisions);
        EXPECT_EQ(0u, w.sim.segmentChargeCollisions);
        EXPECT_EQ(surfaceBefore - (t.endSegment < 0 ? 1 : 0), w.sim.surfaceCharges);
        EXPECT_EQ((t.endVertex >= 0 ? 1 : 0) + (t.blockedAt >= 0 ? 1 : 0), w.occupiedVertices());
        if (t.endVertex >= 0) {
            expectParkedOn(w, c, t.endVertex);
        } else if (t.endSegment >= 0) {
            expectOnSegment(w, c, t.endSegment);
        } else {
            EXPECT_EQ(0, c.surface);
            EXPECT_EQ(0, c.atvertex);
        }
    }
}

// On the hole's outline a charge slides around the hole: past the hole's last
// segment it reaches the hole's first vertex, never the closing record after it.
// Pushed into the metal, it leaves the surface there.
TEST(SurfaceCharge, AroundAHoleAndOffIt) {
    World w(kHoled, 0.01);
    ConductorCharge& around = w.onSegment(8, {8, 10}, {300, -400});  // 4 px up, along the hole's left edge
    moveSurfaceCharge(w.sim, around);
    expectOnSegment(w, around, 5);  // parked on vertex 5 halfway, then 1.5 px along the top edge
    EXPECT_EQ(9.5, around.x);
    EXPECT_EQ(8.0, around.y);
    EXPECT_EQ(1, w.sim.vertexEnters);
    EXPECT_EQ(1u, w.sim.vertexExitsNormal);

    ConductorCharge& off = w.onSegment(8, {8, 10}, {-400, 0});
    moveSurfaceCharge(w.sim, off);
    EXPECT_EQ(0, off.surface);
    EXPECT_EQ(4.0, off.x);
    EXPECT_EQ(10.0, off.y);
}

// The turn keeps the largest move count of any charge, not the last one.
TEST(SurfaceCharge, MaxMovesIsARunningMaximum) {
    World w(&kComb, 0.01);
    ConductorCharge& far = w.onSegment(0, {9.5, 10}, {400, 0});
    ConductorCharge& near = w.onSegment(5, {11, 0}, {0, 0});
    moveSurfaceCharge(w.sim, far);
    moveSurfaceCharge(w.sim, near);
    EXPECT_EQ(4u, w.sim.maxMovesPerCycle);
    EXPECT_EQ(5u, w.sim.chargeMovements);
}

// ---- cycles of a real run ----

// The record invariants that every motion phase must leave behind.
void expectInvariants(World& w) {
    const Simulation& sim = w.sim;
    int surface = 0, parked = 0;
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        surface += c.surface == 1;
        if (c.atvertex == 0) continue;
        ++parked;
        EXPECT_EQ(1, c.surface) << "charge " << i;
        ASSERT_NE(nullptr, c.vertexSegment) << "charge " << i;
        EXPECT_EQ(&c, c.vertexSegment->occupant) << "charge " << i;
        EXPECT_EQ(c.vertexSegment->x, c.x) << "charge " << i;
        EXPECT_EQ(c.vertexSegment->y, c.y) << "charge " << i;
        // A charge moves around its own ring, on vertices and their segments.
        EXPECT_TRUE(isVertexRecord(sim, c.vertexSegment->index)) << "charge " << i;
        EXPECT_EQ(c.vertexSegment->ring, c.likelyExit->ring) << "charge " << i;
        EXPECT_EQ(c.vertexSegment->ring, c.otherExit->ring) << "charge " << i;
    }
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        if (c.surface == 1 && c.atvertex == 0) {
            EXPECT_TRUE(isVertexRecord(sim, c.segment->index)) << "charge " << i;
        }
    }
    EXPECT_EQ(surface, sim.surfaceCharges);
    // Each parked charge is its vertex's occupant, so as many occupied vertices
    // as parked charges means no vertex holds two.
    EXPECT_EQ(parked, w.occupiedVertices());
    EXPECT_EQ(0u, sim.segmentChargeCollisions);
}

TEST(MotionPhase, InvariantsHoldAfterEveryCycle) {
    // A 32-gon of radius 12 (segments of every slope, so both test axes) and 40
    // charges on an off-centre grid inside. The constant is large on purpose:
    // within a few cycles the charges crowd the vertices, run into occupied
    // ones, pass several in one turn and leave the surface again.
    std::vector<Vec2> ring;
    for (int i = 0; i < 32; ++i) {
        const double a = -2 * std::numbers::pi * i / 32;  // decreasing angle: counterclockwise on the image
        ring.push_back({16 + 12 * std::cos(a), 16 + 12 * std::sin(a)});
    }
    World w(&ring, 3);
    w.sim.acceleration = 0;  // as in the first cycle of a run
    for (int i = 0; i < 40; ++i) w.interior({10.5 + 2 * (i % 6), 11.25 + 1.5 * (i / 6)}, {0, 0});

    for (int cycle = 0; cycle < 60; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        for (int i = 0; i < w.sim.chargeCount; ++i) findForceOnConductorCharge(w.sim, w.sim.charges[i]);
        moveCharges(w.sim);
        w.sim.acceleration = 1;
        expectInvariants(w);
        if (testing::Test::HasFatalFailure()) return;
    }
    // The run must have gone through what the invariants guard.
    EXPECT_GT(w.sim.vertexChargeCollisions, 0u);
    EXPECT_GT(w.sim.vertexExitsAlt, 0u);
    EXPECT_GT(w.sim.maxMovesPerCycle, 1u);
}

// The same on a ring-shaped plate: 32-gons of radius 14 and, running the other
// way round, 6, with 40 charges in a block in the metal right of the hole; those
// nearest the hole are pushed onto its outline by the others.
TEST(MotionPhase, InvariantsHoldOnARingWithAHole) {
    std::vector<Vec2> outer, hole;
    for (int i = 0; i < 32; ++i) {
        const double a = 2 * std::numbers::pi * i / 32;
        outer.push_back({16 + 14 * std::cos(-a), 16 + 14 * std::sin(-a)});
        hole.push_back({16 + 6 * std::cos(a), 16 + 6 * std::sin(a)});
    }
    World w({outer, hole}, 3);
    w.sim.acceleration = 0;
    for (int i = 0; i < 40; ++i) w.interior({22.5 + 1.2 * (i % 5), 11.8 + 1.2 * (i / 5)}, {0, 0});
    int onHole = 0;
    for (int cycle = 0; cycle < 60; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        for (int i = 0; i < w.sim.chargeCount; ++i) findForceOnConductorCharge(w.sim, w.sim.charges[i]);
        moveCharges(w.sim);
        // A charge moves once per phase and no later move changes it, so counting
        // after the phase counts what each charge's own move left.
        for (int i = 0; i < w.sim.chargeCount; ++i) {
            const ConductorCharge& c = w.sim.charges[i];
            if (c.surface == 1) onHole += (c.atvertex ? c.vertexSegment : c.segment)->ring == 1;
        }
        w.sim.acceleration = 1;
        expectInvariants(w);
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(onHole, 0) << "charges must have met the hole's outline";
    EXPECT_GT(w.sim.vertexEnters, 0);
}

}  // namespace

// ---- runs moved into a journal ----

namespace {

// What a motion phase leaves: every charge's position (bits) and place, every
// vertex's occupant, and the counters.
std::vector<int64_t> motionState(const Simulation& sim) {
    const auto index = [&](const PolygonSegment* s) { return s ? int64_t(s - sim.segments) : -1; };
    std::vector<int64_t> state;
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        state.insert(state.end(), {std::bit_cast<int64_t>(c.x), std::bit_cast<int64_t>(c.y), c.surface, c.atvertex,
                                   index(c.segment), index(c.vertexSegment), index(c.likelyExit),
                                   index(c.otherExit), c.crossingReported});
    }
    for (int s = 0; s < sim.segmentCount; ++s)
        state.push_back(sim.segments[s].occupant ? sim.segments[s].occupant->index : -1);
    state.insert(state.end(), {sim.surfaceCharges, sim.vertexEnters, int64_t(sim.vertexExitsNormal),
                               int64_t(sim.vertexExitsAlt), int64_t(sim.vertexChargeCollisions),
                               int64_t(sim.chargeMovements), int64_t(sim.crossingSearchFailures),
                               int64_t(sim.maxMovesPerCycle)});
    return state;
}

}  // namespace

// Charge 0 moves directly, charge 1 into a journal made before charge 0 moves,
// as another thread makes it meanwhile: the journal sees the occupants of the
// cycle's start. After the commit, or the charge moved again where the commit
// fails, everything is as after moving both in index order, the console too.
TEST(JournaledRun, EndsAsMovingEveryChargeInIndexOrder) {
    const Vec2 right = {400, 300}, left = {-400, 300};  // along the strip's top, 4 px at k = 0.01
    const struct {
        const char* what;
        const std::vector<Vec2>* ring;
        double k;
        void (*place)(World& w, Vec2 right, Vec2 left);
        bool commits;
    } cases[] = {
        {"apart: 0 slides along record 0, 1 parks on vertex 2", &kStrip, 0.01,
         [](World& w, Vec2 r, Vec2) {
             w.onSegment(0, {5, 10}, r);
             w.onSegment(1, {18, 10}, r);
         },
         true},
        {"both reach vertex 2: 0 takes it, so 1 is blocked", &kStrip, 0.01,
         [](World& w, Vec2 r, Vec2) {
             w.onSegment(1, {18, 10}, r);
             w.onSegment(1, {17, 10}, r);
         },
         false},
        {"0 leaves vertex 2, so 1 may park there", &kStrip, 0.01,
         [](World& w, Vec2 r, Vec2 l) {
             w.parked(2, 1, l);
             w.onSegment(1, {18, 10}, r);
         },
         false},
        {"1 stays parked on vertex 2, 0 is blocked by it", &kStrip, 0.01,
         [](World& w, Vec2 r, Vec2) {
             w.onSegment(1, {18, 10}, r);
             w.parked(2, 1, r);
         },
         true},
        {"1 fails its crossing search: printed only by the direct move", &kSquare, 1,
         [](World& w, Vec2, Vec2) {
             w.interior({5, 5}, {1, 1});
             w.interior({30, 5}, {5, 0});
         },
         false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        World reference(t.ring, t.k);
        t.place(reference, right, left);
        testing::internal::CaptureStdout();
        moveChargeRange(reference.sim, 0, 2);
        const std::string printed = testing::internal::GetCapturedStdout();

        World w(t.ring, t.k);
        t.place(w, right, left);
        MotionJournal journal{};
        reserveMotionJournal(journal, 1, w.sim.segmentCount);
        testing::internal::CaptureStdout();
        moveChargeRangeJournaled(w.sim, 1, 2, journal);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        testing::internal::CaptureStdout();
        moveChargeRange(w.sim, 0, 1);
        const bool committed = commitMotionJournal(w.sim, journal);
        if (!committed) moveChargeRange(w.sim, 1, 2);
        EXPECT_EQ(printed, testing::internal::GetCapturedStdout());
        EXPECT_EQ(t.commits, committed);
        EXPECT_EQ(motionState(reference.sim), motionState(w.sim));
        freeMotionJournal(journal);
    }
}
