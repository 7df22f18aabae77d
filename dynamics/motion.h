// Charge motion: interior steps with capture on the outline, slides along the surface.
#pragma once

#include "model/simulation.h"

// One interior step along the force; a step that leaves the conductor is caught
// on the lowest-indexed crossed segment, or, when rounding hides the crossing,
// on the outline nearest its path (findNearestSegment).
void moveInteriorCharge(Simulation& sim, ConductorCharge& charge);
// One surface turn: leave the surface when the force pulls inward, else slide,
// passing and parking on vertices.
void moveSurfaceCharge(Simulation& sim, ConductorCharge& charge);
// Slides charge along `segment` by `fraction` of its step; returns the fraction
// used, 0 when it got nowhere.
double moveChargeAlongSegment(Simulation& sim, PolygonSegment& segment, ConductorCharge& charge, double fraction);
// The motion phase: every charge in index order, so that a lower-indexed charge
// claims a free vertex first. Interior charges step and may be caught; surface
// charges take their turn.
void moveCharges(Simulation& sim);
// The motion phase's share of charges [begin, end), in index order: ranges taken
// one after the other from 0 to chargeCount make the whole phase. A charge's move
// reads its own record and the outline, never another charge's position or
// force, so it may run while the forces of later charges are computed.
void moveChargeRange(Simulation& sim, int begin, int end);
