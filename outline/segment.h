// Derived geometry of one outline segment: direction, length, bounds, exits, normal.
#pragma once

#include "model/simulation.h"

// Derives `segment` (x, y, prev, next already set) towards the end point
// (nextX, nextY). A zero-length segment ends the run ("vertex duplicated at %.f,%.f").
void updatePolygonSegment(PolygonSegment& segment, double nextX, double nextY);
