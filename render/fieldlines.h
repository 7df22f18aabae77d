// Field lines traced from far outside onto the conductor, and the surface extremes.
#pragma once

#include <cstdint>
#include <vector>

#include "model/simulation.h"

// Every field line of a pass as the points it passed, in frame pixels, from its
// start far outside to its end at the outline, a quarter pixel apart or more.
using FieldLinePaths = std::vector<std::vector<Vec2>>;

// Draws sim.fieldlines field lines into frame (xdim * ydim RGB) in color4 over
// color1, prints the surface potential and field extremes and, with
// markmaxfield, rings the point of the largest field in color5. Given paths,
// also keeps each line's path there, for a picture that shows the same lines.
void drawFieldLines(Simulation& sim, uint8_t* frame, const uint8_t color1[3], const uint8_t color4[3],
                    const uint8_t color5[3], FieldLinePaths* paths = nullptr);
