// The capacitance run: the Maxwell matrix per unit length of a traced drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "field/conductors.h"
#include "field/continuum.h"
#include "field/dielectric.h"
#include "model/simulation.h"
#include "outline/media.h"

// Solves sim's traced outline for the capacitance between its conductors, prints
// the matrix (and C and Z0 for two conductors) and writes output/NAME-capacitance.csv,
// output/NAME-continuum.csv and the density plot of conductor 0 at potential 1.
// A drawing with one conductor, or one the solve can't take, ends the run
// (logError) before any folder or file is made.
// `ground`: the conductor the lines are referred to, or -1 for the one whose outer
// outline encloses the largest area.
void runCapacitance(Simulation& sim, int threadCount, int32_t ground = -1);
// The same for a drawing with dielectrics, traced from its pixels into `trace`
// and its conductors' outline into sim: the matrices with the dielectrics and in
// vacuum, both in the CSV, and output/NAME-field.png of `media`, the drawing's pixels.
void runDielectricCapacitance(Simulation& sim, const MediaImage& media, const MediaTrace& trace, int threadCount,
                              int32_t ground = -1);
// Writes "conductor,0,1,...,matrix", then one row per conductor of `matrix` (K x K,
// row-major, pF/m, with the dielectrics) in shortest exact form, each ending in
// ",C", then those of `vacuum` (the same conductors in vacuum) ending in ",C0",
// to PATH.tmp and renames it over `path`. The matrix column comes last so that a
// reader of the columns by position finds them where they always were.
// Returns nullptr or the message of the failure, with nothing left behind.
const char* writeCapacitanceCsv(const std::vector<double>& matrix, const std::vector<double>& vacuum,
                                int32_t conductorCount, const char* path);
// The density of the conductor elements among `elements` (those of a trace
// whose conductors' outline sim holds) as a solution on sim's rings; its
// potentials are those of conductor 0 at 1, the others at 0.
ContinuumSolution freeChargeOnRings(const Simulation& sim, const OutlineConductors& conductors,
                                    const std::vector<MediaElement>& elements, const std::vector<double>& density);
// The conductor whose outer outline encloses the largest area (holes not subtracted).
int32_t largestConductor(const Simulation& sim, const OutlineConductors& conductors);
