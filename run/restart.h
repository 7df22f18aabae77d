// The restart file NAME.rst: written at every checkpoint, read with restart=.
#pragma once

#include "model/simulation.h"

#include <cstdint>
#include <vector>

// A fast run's convergence window: the charge-movement count at which it began
// and every charge's arc along its ring then, px.
struct FastWindow {
    uint64_t start;
    const double* arcs;
};

// Replaces NAME.rst with the present state; a failure is reported on stderr
// and the run goes on with the previous file intact. A fast run hands its
// window too, so that a restart goes on with the same bits.
void writeRestartFile(Simulation& sim, const FastWindow* window = nullptr);
// The window arcs the last fast restart file read held, one per charge; empty
// for a file without them (classic, or written before they were kept).
const std::vector<double>& restartWindowArcs();
// Traces the bitmap named in the file, reads the outline, restores settings and
// charges, and creates the output folders. Returns nullptr, or the message for
// the first failure (the tracer's own failures still end the run there).
[[nodiscard]] const char* readRestartFile(Simulation& sim, const char* path);
// The same for the text of a file named `file`, with the outline of its bitmap
// already in sim: no tracer, no folders.
[[nodiscard]] const char* readRestartText(Simulation& sim, const char* file, const char* text);
