// Reader of the tracer's SVG outline into the ring of PolygonSegment records.
#pragma once

#include "model/simulation.h"

// Limits of what the reader takes: an image of at most MAX_IMAGE_SIDE pixels a
// side and MAX_IMAGE_PIXELS in all (a frame of 768 MiB), every vertex within a
// pixel of the image, and at most MAX_OUTLINE_VERTICES vertices.
constexpr int32_t MAX_IMAGE_SIDE = 32768;
constexpr int32_t MAX_IMAGE_PIXELS = 1 << 28;
constexpr int32_t MAX_OUTLINE_VERTICES = 1000000;

// Reads width, height and the one path of the file into sim (outline empty
// before). Returns nullptr, or a message for logError("%s", ...).
const char* makeSvgConductor(Simulation& sim, const char* path);
// The same from the file's text (NUL-terminated).
const char* readSvgOutline(Simulation& sim, const char* text);
// Reads "ws number ws number ws" at position; returns the position after it.
// A number that can't be read gives 0 and does not advance.
const char* getCoordinatePair(const char* position, double& first, double& second);
// Appends a vertex at (x, ydim - y); returns nullptr, or a message for a point
// outside the image, one vertex too many, or "out of memory".
const char* addConductorSurfacePoint(Simulation& sim, double x, double y);
