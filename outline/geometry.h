// Plane geometry: dot product, point-in-polygon winding number, segment intersection.
#pragma once

#include "model/simulation.h"

// What the edge (x0, y0) -> (x1, y1) adds to the winding number around P: +1 when
// it crosses P's height upward (towards larger y) with P on its left, -1 when it
// crosses downward with P on its right, else 0. A point on the edge's line and a
// horizontal edge count nothing.
inline int edgeWinding(double x0, double y0, double x1, double y1, Vec2 P) {
    // isLeft > 0: P lies left of the edge (towards its quarter-turned direction).
    const double isLeft = (y0 - y1) * (P.x - x0) + (x1 - x0) * (P.y - y0);
    if (y0 <= P.y) return y1 > P.y && isLeft > 0 ? 1 : 0;
    return y1 <= P.y && isLeft < 0 ? -1 : 0;
}

// a.x * b.x + a.y * b.y
double dotProduct(Vec2 a, Vec2 b);
// Winding number around P of the rings in V[0..n], each ring's records followed
// by its closing record (the last one, V[n], among them); 0 means outside. Holes
// run the other way round, so a point in a hole gets 0 too.
int wn_PnPoly(Vec2 P, const PolygonSegment* V, int n);
// 0: segments a0-a1 and b0-b1 share no point; 1: one point, written to out;
// 2: collinear overlap of positive length, its end nearer to b0 written to out.
int intersectMethod1(Vec2 a0, Vec2 a1, Vec2 b0, Vec2 b1, Vec2& out);
