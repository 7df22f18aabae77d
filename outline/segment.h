// Derived geometry of one outline segment: direction, length, bounds, exits, normal.
#pragma once

#include "model/simulation.h"

// Derives `segment` (x, y, prev, next already set) towards the end point
// (nextX, nextY). Returns nullptr, or "vertex duplicated at %.f,%.f" for a
// segment of length 0, which has no direction.
[[nodiscard]] const char* updatePolygonSegment(PolygonSegment& segment, double nextX, double nextY);
