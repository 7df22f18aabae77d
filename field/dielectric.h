// Capacitance of conductors among dielectrics: the total-charge formulation of
// the boundary elements, with the free-space kernel everywhere.
//
// Every boundary carries a density of total charge: free plus bound on a
// conductor, bound alone on an interface between two media. Conductor rows are
// those of the vacuum solve (the potential of all charges at the midpoint, plus
// the free constant V0, is the conductor's potential). On an interface, with n
// pointing from medium e- into e+, the normal D is continuous: with E_pv the
// principal-value normal field of all charges at the midpoint (a charge's field
// is r / r^2 in these units, so a sheet of density s adds +-pi s on either side),
//     pi s (e+ + e-) / (e+ - e-) + E_pv . n = 0,
// which is  s (e+ + e-) / (2 (e+ - e-)) + E_pv . n / (2 pi) = 0 : a straight
// element adds nothing to its own principal-value normal field. The free charge
// on a conductor element is its total charge times the permittivity of the
// medium it faces, and the free charges sum to zero (the row of V0).
#pragma once

#include <cstdint>
#include <vector>

#include "field/parallel.h"
#include "model/simulation.h"
#include "outline/media.h"

struct MediaElement {
    Vec2 a, b;          // ends, px
    Vec2 from;          // the start of the traced segment that holds it
    Vec2 mid;
    double length;
    int32_t conductor;  // -1 on an interface
    double facing;      // conductor: the relative permittivity it faces
    double minus, plus; // interface: e- on the side (dy, -dx) of a -> b, e+ on the other
};

// Elements on every boundary of the trace: at most DIELECTRIC_MAX_LENGTH px, at
// most the distance to the nearest part of another segment that shares no end
// with theirs, graded geometrically (each at most DIELECTRIC_GRADING times its
// distance, from DIELECTRIC_CORNER_LENGTH px) toward the junctions of three
// regions and toward vertices that turn by 60 degrees or more, where the density
// is singular.
constexpr double DIELECTRIC_MAX_LENGTH = 16;
constexpr double DIELECTRIC_GRADING = 1;
constexpr double DIELECTRIC_CORNER_LENGTH = 1e-3;
// The dense system takes this many elements at most (the halves included): 0.5
// GB of matrix, and some ten seconds of LU.
constexpr int32_t DIELECTRIC_MAX_ELEMENTS = 8000;
void buildMediaElements(const MediaTrace& trace, std::vector<MediaElement>& elements);
void halveMediaElements(const std::vector<MediaElement>& coarse, std::vector<MediaElement>& fine);

struct DielectricCapacitance {
    int32_t conductorCount = 0;
    std::vector<double> matrix, vacuum;  // F/m, K x K row-major: with the dielectrics, and all vacuum
    double estimatedError = 0;           // the largest change of an entry when halved, over the largest diagonal
    size_t elements = 0;                 // of the halved solve
    // Conductor 0 at potential 1, the others at 0, on the halved elements: the
    // free line density on conductor elements, the total (bound) on interfaces.
    std::vector<MediaElement> fine;
    std::vector<double> density;
    std::vector<double> total;  // the same solve's total density (free and bound) on every element
};
// Solves for each conductor at potential 1 with the others at 0, on the elements
// and on their halves, with the dielectrics and in vacuum. nullptr or why not.
const char* solveDielectricCapacitance(const MediaTrace& trace, DielectricCapacitance& out,
                                       const Parallel& parallel = {});
// The continuum among dielectrics: the densities that put charge[k] free
// charges on conductor k, each conductor an equipotential, on the elements and
// on their halves; the halves' solution is kept.
struct DielectricContinuum {
    std::vector<MediaElement> fine;
    std::vector<double> density;    // free on conductor elements, bound on interfaces
    std::vector<double> potential;  // of each conductor (kernel -ln r)
    double estimatedError = 0;      // as densityChange, over the conductors' free charge
};
const char* solveDielectricContinuum(const MediaTrace& trace, const std::vector<double>& charge,
                                     DielectricContinuum& out, const Parallel& parallel = {});
// The normal field at p of unit density on the segment a-b (field r / r^2 per
// unit charge), dotted with n; 0 for p on the segment's own line between its ends.
double segmentNormalField(Vec2 a, Vec2 b, Vec2 p, Vec2 n);
// The whole field vector there (p off the segment).
Vec2 segmentField(Vec2 a, Vec2 b, Vec2 p);
