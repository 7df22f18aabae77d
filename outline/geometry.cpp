// Not built yet.
#include "outline/geometry.h"
#include "util/utility.h"
double dotProduct(Vec2, Vec2) { logError("outline/geometry.cpp: not built yet"); }
int wn_PnPoly(Vec2, const PolygonSegment*, int) { logError("outline/geometry.cpp: not built yet"); }
int intersectMethod1(Vec2, Vec2, Vec2, Vec2, Vec2&) { logError("outline/geometry.cpp: not built yet"); }
