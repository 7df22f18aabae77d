// The charge distribution along the outline: arc lengths, sharp corners, the
// local line density of every surface charge, and its CSV file.
#pragma once

#include <cstdint>
#include <vector>

#include "model/simulation.h"

// ---- arc length along the rings ----

// Where every outline record lies along its ring. Ring r starts at its vertex 0,
// the lowest-indexed record with ring == r, and is walked in `next` order.
struct OutlineArcs {
    std::vector<double> arc;          // per record: distance from its ring's vertex 0, px (closing records: 0)
    std::vector<int32_t> ringStart;   // per ring: index of vertex 0, -1 for a number no record carries
    std::vector<double> ringLength;   // per ring: perimeter, px
    std::vector<std::vector<int32_t>> ringVertices;  // per ring: the vertex records in walking order
};
OutlineArcs measureOutlineArcs(const Simulation& sim);

// The ring a surface charge lies on, or -1 for an interior charge or one whose
// outline reference is missing.
int32_t chargeRing(const Simulation& sim, const OutlineArcs& arcs, const ConductorCharge& charge);
// Arc of a surface charge in [0, ring length): its vertex's arc when parked,
// else its segment's arc plus its distance along that segment.
double chargeArc(const OutlineArcs& arcs, const ConductorCharge& charge);

// ---- sharp corners ----

// A vertex where the outline turns by this much or more is a sharp corner.
constexpr double SHARP_CORNER_DEGREES = 30.0;
// The angle, in radians within [0, pi], between the segment arriving at
// `vertex` and the one leaving it.
double vertexTurn(const Simulation& sim, const PolygonSegment& vertex);
bool isSharpCorner(const Simulation& sim, const PolygonSegment& vertex);
// Arcs of the sharp corners of ring r, increasing.
std::vector<double> sharpCornerArcs(const Simulation& sim, const OutlineArcs& arcs, int32_t ring);

// ---- the distribution ----

struct DistributionRow {
    int32_t charge;  // index in sim.charges
    int32_t ring;    // -1 for an interior charge
    double arc;      // px from the ring's vertex 0; 0 for an interior charge
    double density;  // charges per px of outline, with the charge's sign; 0 for an interior charge
    int32_t sign;    // the charge's, +1 or -1 (chargeSign)
};

struct Distribution {
    OutlineArcs arcs;
    // The surface charges ring by ring in increasing arc (ties by index), then
    // the interior charges in index order.
    std::vector<DistributionRow> rows;
    std::vector<int32_t> ringFirstRow;  // per ring: its first row; ringFirstRow[r + 1] ends it
    int32_t surfaceRows;                // rows before the interior ones
};

// Line density of the surface charges of one ring, given their arcs sorted
// increasingly: 2 / (gap to the previous + gap to the next), around the ring.
// A charge alone gets 1 / length; a zero gap (two charges at one arc) counts as
// the ring's smallest non-zero gap.
void lineDensities(const double* sortedArcs, int32_t count, double length, double* density);
Distribution measureDistribution(const Simulation& sim);

// Writes the rows as CSV ("charge,x,y,surface,outline,arc,density"; a fast run
// adds a last column "sign", 1 or -1), numbers in their shortest exact form, to
// PATH.tmp and renames it over `path`. Returns nullptr or the message of the
// failure, with nothing left behind.
const char* writeDistributionCsv(const Simulation& sim, const Distribution& distribution, const char* path);
