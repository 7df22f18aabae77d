// The force on one charge from all others: F(i) = sum over j != i of (r_i - r_j) / |r_i - r_j|^2.
#pragma once

#include "run/simulation.h"

// Sets charge.fx, charge.fy from every charge of sim except the one whose index
// is charge.index (-1 for a probe: all of them), summed in ascending index order.
// A charge at exactly the same position contributes nothing.
void findForceOnConductorCharge(const Simulation& sim, ConductorCharge& charge);
