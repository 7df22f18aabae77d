// The restart file NAME.rst: written at every checkpoint, read with restart=.
#pragma once

#include "model/simulation.h"

// Replaces NAME.rst with the present state; a failure is reported on stderr
// and the run goes on with the previous file intact.
void writeRestartFile(Simulation& sim);
// Traces the bitmap named in the file, reads the outline, restores settings and
// charges, and creates the output folders. Returns nullptr, or the message for
// the first failure (the tracer's own failures still end the run there).
[[nodiscard]] const char* readRestartFile(Simulation& sim, const char* path);
// The same for the text of a file named `file`, with the outline of its bitmap
// already in sim: no tracer, no folders.
[[nodiscard]] const char* readRestartText(Simulation& sim, const char* file, const char* text);
