// Plane geometry: dot product, point-in-polygon winding number, segment intersection.
#pragma once

#include "model/simulation.h"

// a.x * b.x + a.y * b.y
double dotProduct(Vec2 a, Vec2 b);
// Winding number of the polygon V[0..n] (V[n] repeats V[0]) around P; 0 means outside.
int wn_PnPoly(Vec2 P, const PolygonSegment* V, int n);
// 0: segments a0-a1 and b0-b1 share no point; 1: one point, written to out;
// 2: collinear overlap of positive length, its end nearer to b0 written to out.
int intersectMethod1(Vec2 a0, Vec2 a1, Vec2 b0, Vec2 b1, Vec2& out);
