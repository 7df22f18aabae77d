// Not built yet.
#include "dynamics/motion.h"
#include "util/utility.h"
void moveInteriorCharge(Simulation&, ConductorCharge&) { logError("dynamics/motion.cpp: not built yet"); }
void moveSurfaceCharge(Simulation&, ConductorCharge&) { logError("dynamics/motion.cpp: not built yet"); }
double moveChargeAlongSegment(Simulation&, PolygonSegment&, ConductorCharge&, double) { logError("dynamics/motion.cpp: not built yet"); }
