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
