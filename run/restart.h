// The restart file NAME.rst: written at every checkpoint, read with restart=.
#pragma once

#include "model/simulation.h"

// Replaces NAME.rst with the present state; a failure is reported on stderr
// and the run goes on with the previous file intact.
void writeRestartFile(Simulation& sim);
// Traces the bitmap named in the file, reads the outline, restores settings and
// charges, and creates the output folders. Every failure ends the run.
void readRestartFile(Simulation& sim, const char* path);
