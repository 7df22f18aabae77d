// The continuum equilibrium on the outline: conductors from nested rings, and the
// line density that makes each conductor an equipotential, by boundary elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/simulation.h"

// The dense system of M elements takes 8 M^2 bytes and O(M^3) time: 2 GiB and
// minutes at this limit (docs/design.md has the figures). Longer outlines need a
// hierarchical or fast-multipole solver.
constexpr int32_t MAX_CONTINUUM_ELEMENTS = 16384;

// Which conductor each ring of the outline belongs to. A ring inside an odd number
// of others is a hole of the innermost ring around it; every other ring is the
// outer boundary of a conductor of its own. Conductors are numbered in the order
// of their outer rings.
struct OutlineConductors {
    std::vector<int32_t> ringStart;      // vertex 0 of each ring: its lowest record index
    std::vector<int32_t> ringVertices;   // vertices of each ring; its closing record is ringStart + ringVertices
    std::vector<int32_t> ringDepth;      // how many rings enclose it; odd: a hole
    std::vector<int32_t> ringConductor;  // the conductor it bounds
    int32_t conductorCount;
};

// One boundary element: a straight piece of a segment, at most 1 px long.
struct ContinuumElement {
    int32_t ring;       // ring of the outline that holds it
    int32_t conductor;  // conductor of that ring
    double arc;         // px from the ring's vertex 0 to the midpoint, walking `next`
    double x, y;        // the midpoint, px
    double length;      // px, > 0 and <= 1
    double density;     // equilibrium line density, charges per px; may be negative
};

struct ContinuumSolution {
    std::vector<ContinuumElement> elements;  // ring by ring, each in increasing arc
    std::vector<int32_t> ringFirstElement;   // first element of each ring, then the element count
    std::vector<double> potential;           // of each conductor, in units of -ln(px) per charge
};

// Finds the rings of sim's outline, their nesting and their conductors.
void findOutlineConductors(const Simulation& sim, OutlineConductors& conductors);
// The conductor whose metal holds p (not in a hole), or -1.
int32_t conductorAt(const Simulation& sim, const OutlineConductors& conductors, Vec2 p);
// counts[c]: the charges of sim on conductor c: a surface charge by the ring of its
// segment, any other by its position. Charges outside every conductor count nowhere.
void countConductorCharges(const Simulation& sim, const OutlineConductors& conductors, std::vector<int32_t>& counts);
// The integral of -ln|p - r| over r on the segment a-b, in closed form; p may lie
// on the segment (the self term of an element at its midpoint is L (1 - ln(L/2))).
double segmentLogPotential(Vec2 a, Vec2 b, Vec2 p);
// Solves for the density that puts charge[c] charges on conductor c and makes each
// conductor's outline one equipotential: collocation at element midpoints, one
// charge condition per conductor, dense LU. Returns nullptr, or why it can't
// (too many elements, out of memory); `solution` is then empty.
const char* solveContinuum(const Simulation& sim, const OutlineConductors& conductors, const double* charge,
                           ContinuumSolution& solution);
// The same with elements of at most elementLength px (> 0) instead of 1 px: a
// coarser, faster answer.
const char* solveContinuumWithElements(const Simulation& sim, const OutlineConductors& conductors,
                                       const double* charge, double elementLength, ContinuumSolution& solution);
// Elements the outline splits into (a double, so that absurd lengths can't
// overflow it); a solve takes at most MAX_CONTINUUM_ELEMENTS.
double continuumElementCount(const Simulation& sim, const OutlineConductors& conductors);
// The elements solveContinuum collocates on, densities 0, with their end points:
// element e runs from nodes[e] to nodes[e + 1], the last of a ring back to the
// ring's first node (nodes and elements share their indexes).
void buildContinuumElements(const Simulation& sim, const OutlineConductors& conductors, std::vector<Vec2>& nodes,
                            ContinuumSolution& solution);
// Fills rows and columns 0 .. M - 1 of a column-major matrix of `rows` rows with
// the single-layer potentials of the M elements of s: column j holds element j's
// potential (unit density) at every element's midpoint. nodes as
// buildContinuumElements gives them.
void fillSingleLayer(const ContinuumSolution& s, const std::vector<Vec2>& nodes, double* storage, size_t rows);
// The solved density at `arc` px along ring `ring` (0 <= arc <= the ring's length):
// linear between neighbouring element midpoints, round the ring past vertex 0.
double continuumDensityAt(const ContinuumSolution& solution, int32_t ring, double arc);
