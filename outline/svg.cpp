// Not built yet.
#include "outline/svg.h"
#include "util/utility.h"
const char* makeSvgConductor(Simulation&, const char*) { logError("outline/svg.cpp: not built yet"); }
const char* getCoordinatePair(const char*, double&, double&) { logError("outline/svg.cpp: not built yet"); }
const char* addConductorSurfacePoint(Simulation&, double, double) { logError("outline/svg.cpp: not built yet"); }
