// Not built yet.
#include "run/report.h"
#include "util/utility.h"
void dumpCounters(Simulation&) { logError("run/report.cpp: not built yet"); }
