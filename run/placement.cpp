// Not built yet.
#include "run/placement.h"
#include "util/utility.h"
void placeInitialCharges(Simulation&, double, double) { logError("run/placement.cpp: not built yet"); }
