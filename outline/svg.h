// Reader of the tracer's SVG outline into the ring of PolygonSegment records.
#pragma once

#include "model/simulation.h"

// Reads width, height and the one path of the file into sim (outline empty
// before). Returns nullptr, or a message for logError("%s", ...).
const char* makeSvgConductor(Simulation& sim, const char* path);
// Reads "ws number ws number ws" at position; returns the position after it.
// A number that can't be read gives 0 and does not advance.
const char* getCoordinatePair(const char* position, double& first, double& second);
// Appends a vertex at (x, ydim - y); returns nullptr or "out of memory".
const char* addConductorSurfacePoint(Simulation& sim, double x, double y);
