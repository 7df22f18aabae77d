// Charge motion: interior steps with capture on the outline, slides along the surface.
#include "dynamics/motion.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "outline/geometry.h"
#include "outline/index.h"
#include "util/progress.h"

// Comparisons here are exact and products are grouped as written on purpose:
// whether a slide stays on its segment or reaches a vertex must come out the
// same in every build, so keep the grouping when editing.

// ---- interior step and capture ----

// A trial point inside the conductor is taken as it is, even when the straight
// path to it leaves and re-enters through a notch: that costs one inside test
// per step, and a crossing search only for the rare step that ends outside.
// The capture takes the lowest-indexed crossed segment of any ring, not the
// nearest one; for the short steps of a relaxing run they agree.
void moveInteriorCharge(Simulation& sim, ConductorCharge& charge) {
    const double k = sim.constant * sim.acceleration;
    const Vec2 p = {charge.x, charge.y};
    const Vec2 t = {charge.x + charge.fx * k, charge.y + charge.fy * k};
    if (outlineWinding(sim, t) != 0) {
        charge.x = t.x;
        charge.y = t.y;
        return;
    }

    // Caught on the segment, never parked, even when the crossing is a vertex.
    Vec2 out{};
    int32_t i = findCrossedSegment(sim, p, t, out);
    if (i < 0) {
        // A step from inside to outside crosses the outline somewhere; only
        // rounding hides where (a path through a vertex, a start exactly on a
        // segment). The charge is caught where its path passes nearest a
        // segment, or, from a start outside the outline, on the outline's
        // point nearest to it: left outside, the other charges would push it
        // further out for ever. Not fatal: the line is printed once per
        // charge, the report counts every failed search.
        sim.crossingSearchFailures += 1;
        if (!charge.crossingReported) {
            charge.crossingReported = 1;
            clearProgress();
            std::printf("failed to find polygon crossing for charge %u\n", static_cast<unsigned>(charge.index));
        }
        i = findNearestSegment(sim, p, t, out);
        if (i < 0) {  // no outline to be caught on
            charge.x = t.x;
            charge.y = t.y;
            return;
        }
    }
    charge.surface = 1;
    charge.x = out.x;
    charge.y = out.y;
    sim.surfaceCharges += 1;
    charge.segment = &sim.segments[i];
}

// ---- motion along the surface ----

namespace {

// Frees the vertex a parked charge holds; the charge is then on a segment.
void leaveVertex(ConductorCharge& charge) {
    assert(charge.vertexSegment->occupant == &charge);
    charge.vertexSegment->occupant = nullptr;
    charge.atvertex = 0;
    charge.vertexSegment = nullptr;
    charge.likelyExit = nullptr;
    charge.otherExit = nullptr;
}

}  // namespace

// The step along S is the force's component p = F.D times k, scaled by
// `fraction`. Only the test axis is bounded: on a steep segment x may stray
// outside [minX, maxX] by rounding without the charge leaving it. Bounds are
// strict, so a slide that ends exactly on a bound stays on S and does not park.
double moveChargeAlongSegment(Simulation& sim, PolygonSegment& segment, ConductorCharge& charge, double fraction) {
    PolygonSegment& s = segment;
    const double k = sim.constant * sim.acceleration;
    const double ox = charge.x, oy = charge.y;
    const double p = dotProduct({charge.fx, charge.fy}, {s.dx, s.dy});
    const double stepX = s.dx * fraction * (p * k);
    const double stepY = (p * k) * (s.dy * fraction);
    charge.x = ox + stepX;
    charge.y = oy + stepY;

    const bool onX = s.xtest != 0;
    const double along = onX ? charge.x : charge.y;
    const bool below = along < (onX ? s.minX : s.minY);
    const bool above = along > (onX ? s.maxX : s.maxY);

    if (!below && !above) {
        if (charge.atvertex != 0) {
            leaveVertex(charge);
            charge.segment = &s;
        }
        return fraction;
    }

    // Past the far bound the charge reaches S's end vertex, record `next`;
    // past the near one it is back at S's own start vertex.
    const int32_t e = below ? (onX ? s.exitMinX : s.exitMinY) : (onX ? s.exitMaxX : s.exitMaxY);
    PolygonSegment& v = e == s.next ? sim.segments[e] : s;
    charge.x = v.x;
    charge.y = v.y;
    if (v.x == ox && v.y == oy) return 0;  // pushed outward past the vertex it sits on

    if (v.occupant != nullptr && v.occupant != &charge) {  // vertices hold one charge
        sim.vertexChargeCollisions += 1;
        charge.x = ox;
        charge.y = oy;
        return 0;
    }

    if (charge.atvertex != 0) leaveVertex(charge);
    charge.vertexSegment = &v;
    v.occupant = &charge;
    charge.atvertex = 1;
    sim.vertexEnters += 1;
    // Leaving again is tried first onward, past the vertex in the direction of
    // arrival (record e: S's successor or its predecessor), then back along S.
    // `segment` keeps its old value while the charge is parked.
    charge.otherExit = &s;
    charge.likelyExit = &sim.segments[e];

    // The part of this call's step, already scaled by `fraction`, travelled
    // before V. The turn subtracts it unscaled, so a turn through several
    // vertices covers less than one full step; that is the rule, not a
    // missing factor of `fraction`.
    return onX ? std::fabs((v.x - ox) / stepX) : std::fabs((v.y - oy) / stepY);
}

// A turn goes on only while the charge keeps reaching vertices: a slide that
// ends on a segment uses the whole remaining fraction. So the leaving test is
// met only at the start of a turn, and a parked charge never leaves the
// surface directly; it first slides onto a segment. The force is the one of
// the start of the cycle throughout. A turn passes at most as many vertices as
// the outline has: a step longer than the whole outline would otherwise take
// a slide per vertex all the way round, again and again, each using a tiny
// part of the step.
void moveSurfaceCharge(Simulation& sim, ConductorCharge& charge) {
    const Vec2 force = {charge.fx, charge.fy};
    const int64_t vertexCount = int64_t(sim.segmentCount) - sim.ringCount;
    uint32_t moves = 0;
    double remaining = 1;
    do {
        double used;
        if (charge.atvertex != 0) {
            used = moveChargeAlongSegment(sim, *charge.likelyExit, charge, remaining);
            if (used != 0) {
                sim.vertexExitsNormal += 1;
            } else {
                used = moveChargeAlongSegment(sim, *charge.otherExit, charge, remaining);
                if (used == 0) break;
                sim.vertexExitsAlt += 1;
            }
        } else {
            assert(charge.segment != nullptr);
            if (dotProduct(force, charge.segment->normal) > 0) {  // pulled into the conductor?
                charge.surface = 0;
                sim.surfaceCharges -= 1;
                moveInteriorCharge(sim, charge);
                break;
            }
            used = moveChargeAlongSegment(sim, *charge.segment, charge, remaining);
            if (used == 0) break;
        }
        remaining -= used;
        moves += 1;
    } while (remaining > 0 && moves < vertexCount);

    if (moves > sim.maxMovesPerCycle) sim.maxMovesPerCycle = moves;
    sim.chargeMovements += moves;
}

void moveCharges(Simulation& sim) { moveChargeRange(sim, 0, sim.chargeCount); }

void moveChargeRange(Simulation& sim, int begin, int end) {
    for (int i = begin; i < end; ++i) {
        ConductorCharge& charge = sim.charges[i];
        if (charge.surface == 1)
            moveSurfaceCharge(sim, charge);
        else
            moveInteriorCharge(sim, charge);
    }
}
