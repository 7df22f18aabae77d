// Field lines traced from far outside onto the conductor, and the surface extremes.
#pragma once

#include <cstdint>

#include "model/simulation.h"

// Draws sim.fieldlines field lines into frame (xdim * ydim RGB) in color4 over
// color1, prints the surface potential and field extremes and, with
// markmaxfield, rings the point of the largest field in color5.
void drawFieldLines(Simulation& sim, uint8_t* frame, const uint8_t color1[3], const uint8_t color4[3],
                    const uint8_t color5[3]);
