// Not built yet.
#include "run/restart.h"
#include "util/utility.h"
void writeRestartFile(Simulation&) { logError("run/restart.cpp: not built yet"); }
void readRestartFile(Simulation&, const char*) { logError("run/restart.cpp: not built yet"); }
