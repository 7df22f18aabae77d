// Initial placement of the charges on square rings around a start point.
#pragma once

#include "model/simulation.h"

// Adds sim.requestedCharges charges inside the outline, ring by ring around
// (sx, sy) on a grid of spacing 1 / chargesperpixel.
void placeInitialCharges(Simulation& sim, double sx, double sy);
