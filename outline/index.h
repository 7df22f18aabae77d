// The outline's segments by horizontal band: the inside test and the crossing search over every ring.
#pragma once

#include "model/simulation.h"

// Sorts the segments of every ring into sim.outlineIndex. Returns nullptr, or
// "out of memory".
const char* indexOutline(Simulation& sim);
// wn_PnPoly(p, sim.segments, sim.segmentCount - 1): 0 outside the conductor, in a hole too.
int outlineWinding(const Simulation& sim, Vec2 p);
// The lowest vertex record i whose segment (record i to record i + 1) the path
// a0-a1 meets by intersectMethod1, with the meeting point in out; -1 when none.
int32_t findCrossedSegment(const Simulation& sim, Vec2 a0, Vec2 a1, Vec2& out);
// Where a path a0-a1 that leaves the conductor meets the outline when
// findCrossedSegment found no crossing (rounding): the lowest vertex record i
// whose segment comes nearest the path, within PASS_REACH pixels, with that
// segment's point nearest the path in out; with none that near, the lowest
// record whose segment holds the outline's point nearest a0, with that point.
// -1 only for an outline without segments.
int32_t findNearestSegment(const Simulation& sim, Vec2 a0, Vec2 a1, Vec2& out);
// How near a path must come to a segment to count as passing it: far above the
// rounding of coordinates below a million pixels, far below a pixel.
constexpr double PASS_REACH = 1e-6;
