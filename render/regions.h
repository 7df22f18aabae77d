// Which part of the plane a point of a picture lies in: the metal of a
// conductor, a cavity (the inside of a hole), or the open plane around them.
#pragma once

#include <cstdint>
#include <vector>

#include "field/conductors.h"
#include "model/simulation.h"

struct PlaneRegions {
    OutlineConductors conductors;
    // Per ring: 1 for a hole whose cavity holds no charge, on its outline, inside
    // it or on any conductor within it. No field reaches into such a cavity
    // (what the sums give there is rounding and the charges' graininess), so
    // the pictures show it flat instead of on the colour scale.
    std::vector<uint8_t> fieldFree;
};
PlaneRegions findPlaneRegions(const Simulation& sim);

// The innermost ring around each node (i * spacing, j * spacing) of a grid of
// columns x rows, row by row, or -1 outside every ring. A node inside an outer
// ring (even depth) lies in metal, inside a hole (odd depth) in its cavity.
// One sweep per row over the segments that cross it.
std::vector<int32_t> innermostRings(const Simulation& sim, const OutlineConductors& conductors, double spacing,
                                    int32_t columns, int32_t rows);
