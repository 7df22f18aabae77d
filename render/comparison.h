// The continuum reference beside the relaxed charges: its CSV, its curves on the
// density plot, and how far the relaxed density lies from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field/continuum.h"
#include "field/parallel.h"
#include "model/simulation.h"
#include "render/distribution.h"
#include "render/plot.h"

// Charges closer than this, in px of arc, to a sharp corner are left out of the
// comparison: there the continuum density has a singularity that neither the
// elements nor a spacing of charges resolves.
constexpr double CORNER_CLEARANCE = 3.0;

// Solves the continuum on sim's outline for the charges of sim, each conductor
// holding the charges that are on it now (in a run with signs, their sum). Returns nullptr or the solver's message.
const char* solveContinuumForCharges(const Simulation& sim, ContinuumSolution& solution, const Parallel& parallel = {});
// Writes "outline,arc,density", one row per element midpoint, numbers in their
// shortest exact form, to PATH.tmp and renames it over `path`. Returns nullptr or
// the message of the failure, with nothing left behind.
const char* writeContinuumCsv(const ContinuumSolution& solution, const char* path);
// The continuum density of every ring as a plot curve, closed at arc 0 and at the
// ring's length.
std::vector<DensityCurve> continuumCurves(const ContinuumSolution& solution);

struct ContinuumDeviation {
    double percent;    // sum of |relaxed - continuum| over sum of continuum, x 100
    int32_t compared;  // surface charges taken into it
    int32_t surface;   // surface charges in all
};
// Compares each surface charge's density with the continuum's mean density over
// the arc the charge stands for (half way to each neighbour), leaving
// out charges within CORNER_CLEARANCE of a sharp corner and those where the
// continuum density, at the charge or over its arc, has the other sign than the
// charge (no positive charge can follow it where it is negative, no negative one
// where it is positive). Densities are signed, the reference the sum of |continuum|.
ContinuumDeviation measureContinuumDeviation(const Simulation& sim, const Distribution& distribution,
                                             const ContinuumSolution& solution);

// A classic run that ends with two surface charges closer than
// PILED_UP_DISTANCE px, or with its density further than PILED_UP_DEVIATION
// percent from the continuum over at least PILED_UP_COMPARED charges, has piled
// its charges up (on a thin needle they end 1e-5 px apart): it says so in one
// line on standard error, with the figures and the relax=fast hint. The settled
// classic runs of the bundled drawings (500 charges) keep their closest two
// 0.26 px apart or more and deviate by 1.3-2.1%; fewer than 50 charges deviate
// by up to 25% even when fast-relaxed, from their small number alone.
constexpr double PILED_UP_DISTANCE = 1e-3;
constexpr double PILED_UP_DEVIATION = 10.0;
constexpr int32_t PILED_UP_COMPARED = 50;
// The distance between the two closest surface charges, px; infinite with fewer than two.
double closestSurfaceCharges(const Simulation& sim);
// The line above, or "" when neither figure crosses its bound; a deviation
// over fewer than PILED_UP_COMPARED charges (or none, 0) does not count.
std::string piledUpMessage(double closest, double deviationPercent, int32_t compared);

// At the end of a relaxation: output/NAME.csv and the pictures with the continuum
// curves and the final frame's field lines, output/NAME-continuum.csv, and the
// deviation as one line on standard error (then, for a classic run, the piled-up
// line above when it applies). An outline too long for the solve gets that line
// instead, and the files without the continuum. A file that can't be written
// ends the run (logError).
void writeResultFiles(Simulation& sim, const FieldLinePaths& lines = {});
// Below this many charges the continuum is solved on one thread beside the
// pictures that do not need it, from here on on every thread before them:
// on two threads the bundled disc's solve (500 charges) takes 23 ms alone
// against 15 ms on both, beside some 60 ms of pictures; the coax's (1,500) 114
// against 74 ms, more than the pictures beside it.
constexpr int32_t CONTINUUM_BESIDE_PICTURES_CHARGES = 1000;
// The solve alone, for charges as placed: output/NAME-continuum.csv and the
// density plot; a solve that can't be made ends the run (logError).
void writeContinuumFiles(Simulation& sim, const ContinuumSolution& solution);
