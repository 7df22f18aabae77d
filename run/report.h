// The statistics report.
#pragma once

#include "model/simulation.h"

// Recounts occupiedVertices and prints the 22-line report on stdout.
void dumpCounters(Simulation& sim);
