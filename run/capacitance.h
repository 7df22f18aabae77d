// The capacitance run: the Maxwell matrix per unit length of a traced drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "model/simulation.h"

// Solves sim's traced outline for the capacitance between its conductors, prints
// the matrix (and C and Z0 for two conductors) and writes output/NAME-capacitance.csv,
// output/NAME-continuum.csv and the density plot of conductor 0 at potential 1.
// A drawing with one conductor, or one the solve can't take, ends the run
// (logError) before any folder or file is made.
void runCapacitance(Simulation& sim, int threadCount);
// Writes "conductor,0,1,...", then one row per conductor of `matrix` (K x K,
// row-major, pF/m) in shortest exact form, to PATH.tmp and renames it over `path`.
// Returns nullptr or the message of the failure, with nothing left behind.
const char* writeCapacitanceCsv(const std::vector<double>& matrix, int32_t conductorCount, const char* path);
