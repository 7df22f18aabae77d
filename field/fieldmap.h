// The potential and field strength of the charges over the frame: a sampled
// grid, the conductor's potential, evenly spaced levels and their contours.
#pragma once

#include <cstdint>
#include <vector>

#include "field/parallel.h"
#include "model/simulation.h"
#include "util/uninitialised.h"

constexpr int FIELD_CELL_NODES = 8;          // fine node steps per side of a coarse cell
constexpr int EQUIPOTENTIAL_COUNT = 20;      // levels between the conductor's potential and the lowest
constexpr double POTENTIAL_TOLERANCE = 0.01;  // of the level step: largest interpolation error
constexpr double FIELD_TOLERANCE = 0.02;      // relative: largest interpolation error of the field
// From this many charges on the nodes are summed by the fast sums: within
// FIELD_SUM_TOLERANCE of the charge count in the potential and of sum_j 1 /
// |p - r_j| in the field (field/fastsum.h), far below what the picture shows.
// At 1,500 charges (the bundled coax's fast run) they took 0.45 s of a run the
// direct sums took 0.50 s.
constexpr int32_t FIELD_FAST_SUM_CHARGES = 1024;
constexpr double FIELD_SUM_TOLERANCE = 1e-10;

// Node (i, j) lies at (i * spacing, j * spacing) in frame pixels; the nodes cover
// the frame and up to one coarse cell past its right and bottom edges.
struct FieldGrid {
    int32_t columns, rows;          // fine nodes; both 1 + a multiple of FIELD_CELL_NODES
    double spacing;                 // px between neighbouring fine nodes
    UninitialisedVector<double> potential;  // -sum ln |p - r_j|, row by row
    UninitialisedVector<double> field;      // |sum (p - r_j) / |p - r_j|^2|, 1/px, row by row
    double conductorPotential;      // mean potential of the coarse nodes inside the conductor
    double lowest;                  // lowest potential of any node
    std::vector<double> levels;     // equipotentials, increasing; empty when there is no span
    std::vector<double> outsideField;  // |E| of the coarse nodes outside the conductor, increasing
    int64_t directNodes;            // nodes summed over every charge; the rest are interpolated
};

// Samples the potential and field of sim's charges (a node on a charge leaves
// that charge out) on the given threads. Coarse nodes, every FIELD_CELL_NODES
// fine steps, and the midpoints of the coarse edges are summed directly; a
// coarse cell is interpolated bilinearly when no charge lies within one cell of
// it and its edge midpoints agree with the interpolation to POTENTIAL_TOLERANCE
// of the level step and FIELD_TOLERANCE of |E| (or of the weakest |E| outside the
// conductor, if more); every other cell is summed node by node. The same bits for any thread count.
// From FIELD_FAST_SUM_CHARGES charges on every sum is a fast one (above).
FieldGrid sampleField(const Simulation& sim, double spacing, const Parallel& parallel = {});
// The vector width of the direct sums: the widest the CPU has by default; tests
// compare the widths, whose bits are the same. Not while a sum runs.
enum class FieldSumWidth { widest, avx2, scalar };
void setFieldSumWidth(FieldSumWidth width);

// The field sum (p - r_j) / |p - r_j|^2 at one point p over the charges
// (x[j], y[j]), j in [0, n), each term weighed by q[j] (null: 1); a charge at p
// adds nothing. Charge j goes into partial sum j % 8, and the eight are added
// pairwise at the end, so that a vector of eight charges at a time (AVX-512)
// and the scalar loop give the same bits.
void fieldOfCharges(const double* x, const double* y, const double* q, int n, Vec2 p, double& fx, double& fy);

// The potential and field at p, summed over every charge; a charge at p is left out.
void fieldAt(const Simulation& sim, double px, double py, double& potential, double& field);

// The contour of `level` through the grid's potential by marching squares,
// linear along each cell edge, as polylines in frame pixels; a closed contour
// repeats its first point at its end. Deterministic: the same order every time.
std::vector<std::vector<Vec2>> traceContour(const FieldGrid& grid, double level);
// The contours of every level, increasing, at once: each the same lines in the
// same order as traceContour gives it, from one pass over the cells, the levels'
// lines joined on the given threads.
std::vector<std::vector<std::vector<Vec2>>> traceContours(const FieldGrid& grid, const std::vector<double>& levels,
                                                          const Parallel& parallel = {});
