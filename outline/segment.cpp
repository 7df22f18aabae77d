// Not built yet.
#include "outline/segment.h"
#include "util/utility.h"
void updatePolygonSegment(PolygonSegment&, double, double) { logError("outline/segment.cpp: not built yet"); }
