// Not built yet.
#include "run/checkpoint.h"
#include "util/utility.h"
void firstCycleStep(Simulation&, CheckpointState&) { logError("run/checkpoint.cpp: not built yet"); }
CheckpointResult checkpoint(Simulation&, CheckpointState&) { logError("run/checkpoint.cpp: not built yet"); }
