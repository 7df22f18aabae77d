// Charge motion: interior steps with capture on the outline, slides along the surface.
#include "dynamics/motion.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "outline/geometry.h"
#include "outline/index.h"
#include "util/fatal.h"
#include "util/progress.h"

// Comparisons here are exact and products are grouped as written on purpose:
// whether a slide stays on its segment or reaches a vertex must come out the
// same in every build, so keep the grouping when editing.

// ---- what a move touches beyond its own record ----

namespace {

// A vertex's occupant is the one field of the outline that moves write. While
// journaled runs of later charges read it on other threads (moveChargeRangeJournaled),
// the direct moves of the driver's run write it, hence the atomic access;
// relaxed, since the journal's reads are checked after the phase anyway.
ConductorCharge* loadOccupant(PolygonSegment& v) {
    return std::atomic_ref<ConductorCharge*>(v.occupant).load(std::memory_order_relaxed);
}

void storeOccupant(PolygonSegment& v, ConductorCharge* charge) {
    std::atomic_ref<ConductorCharge*>(v.occupant).store(charge, std::memory_order_relaxed);
}

void addTally(Simulation& sim, const MotionTally& tally) {
    sim.vertexChargeCollisions += tally.vertexChargeCollisions;
    sim.vertexExitsNormal += tally.vertexExitsNormal;
    sim.vertexExitsAlt += tally.vertexExitsAlt;
    sim.chargeMovements += tally.chargeMovements;
    sim.crossingSearchFailures += tally.crossingSearchFailures;
    sim.surfaceCharges += tally.surfaceCharges;
    sim.vertexEnters += tally.vertexEnters;
    if (tally.maxMovesPerCycle > sim.maxMovesPerCycle) sim.maxMovesPerCycle = tally.maxMovesPerCycle;
}

// Moves on the run itself: occupants and the console as they are, the counters
// added to sim's when the moves are done.
struct DirectMoves {
    Simulation& sim;
    MotionTally counts{};
    ~DirectMoves() { addTally(sim, counts); }
    ConductorCharge* occupant(PolygonSegment& v) { return loadOccupant(v); }
    void setOccupant(PolygonSegment& v, ConductorCharge* charge) { storeOccupant(v, charge); }
    // A failed crossing search: printed once per charge; the move goes on.
    bool crossingFailed(ConductorCharge& charge) {
        if (!charge.crossingReported) {
            charge.crossingReported = 1;
            clearProgress();
            std::printf("failed to find polygon crossing for charge %u\n", static_cast<unsigned>(charge.index));
        }
        return true;
    }
};

// Moves into a journal: occupants written only there, counters into its own
// tally, and whatever the console would show ends the journal instead.
struct JournaledMoves {
    Simulation& sim;
    MotionTally& counts;
    MotionJournal& journal;
    ConductorCharge* occupant(PolygonSegment& v) {
        const size_t s = size_t(&v - sim.segments);
        if (journal.written[s] == journal.generation) return journal.writtenOccupant[s];
        ConductorCharge* seen = loadOccupant(v);
        if (journal.readCount < journal.capacity)
            journal.reads[journal.readCount] = {&v, seen};
        else
            journal.failed = true;
        journal.readCount += 1;
        return seen;
    }
    void setOccupant(PolygonSegment& v, ConductorCharge* charge) {
        const size_t s = size_t(&v - sim.segments);
        journal.written[s] = journal.generation;
        journal.writtenOccupant[s] = charge;
        if (journal.writeCount < journal.capacity)
            journal.writes[journal.writeCount] = {&v, charge};
        else
            journal.failed = true;
        journal.writeCount += 1;
    }
    bool crossingFailed(ConductorCharge&) {
        journal.failed = true;
        return false;
    }
};

}  // namespace

// ---- interior step and capture ----

// A trial point inside the conductor is taken as it is, even when the straight
// path to it leaves and re-enters through a notch: that costs one inside test
// per step, and a crossing search only for the rare step that ends outside.
// The capture takes the lowest-indexed crossed segment of any ring, not the
// nearest one; for the short steps of a relaxing run they agree.
namespace {

template <class Moves>
__attribute__((noinline)) void moveInterior(Moves& moves, ConductorCharge& charge) {
    Simulation& sim = moves.sim;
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
        if (!moves.crossingFailed(charge)) return;
        moves.counts.crossingSearchFailures += 1;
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
    moves.counts.surfaceCharges += 1;
    charge.segment = &sim.segments[i];
}

}  // namespace

void moveInteriorCharge(Simulation& sim, ConductorCharge& charge) {
    DirectMoves moves{sim};
    moveInterior(moves, charge);
}

// ---- motion along the surface ----

namespace {

// Frees the vertex a parked charge holds; the charge is then on a segment.
template <class Moves>
void leaveVertex(Moves& moves, ConductorCharge& charge) {
    assert(moves.occupant(*charge.vertexSegment) == &charge);
    moves.setOccupant(*charge.vertexSegment, nullptr);
    charge.atvertex = 0;
    charge.vertexSegment = nullptr;
    charge.likelyExit = nullptr;
    charge.otherExit = nullptr;
}

// The step along S is the force's component p = F.D times k, scaled by
// `fraction`. Only the test axis is bounded: on a steep segment x may stray
// outside [minX, maxX] by rounding without the charge leaving it. Bounds are
// strict, so a slide that ends exactly on a bound stays on S and does not park.
// Inlined into the turn, and the turn and the interior step kept out of the
// loop over the charges: laid out otherwise, a motion phase took 10-20% longer
// (bench: MotionPhase).
template <class Moves>
inline __attribute__((always_inline)) double moveAlongSegment(Moves& moves, PolygonSegment& segment,
                                                              ConductorCharge& charge, double fraction) {
    Simulation& sim = moves.sim;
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
            leaveVertex(moves, charge);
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

    ConductorCharge* const holder = moves.occupant(v);
    if (holder != nullptr && holder != &charge) {  // vertices hold one charge
        moves.counts.vertexChargeCollisions += 1;
        charge.x = ox;
        charge.y = oy;
        return 0;
    }

    if (charge.atvertex != 0) leaveVertex(moves, charge);
    charge.vertexSegment = &v;
    moves.setOccupant(v, &charge);
    charge.atvertex = 1;
    moves.counts.vertexEnters += 1;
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

}  // namespace

double moveChargeAlongSegment(Simulation& sim, PolygonSegment& segment, ConductorCharge& charge, double fraction) {
    DirectMoves moves{sim};
    return moveAlongSegment(moves, segment, charge, fraction);
}

// A turn goes on only while the charge keeps reaching vertices: a slide that
// ends on a segment uses the whole remaining fraction. So the leaving test is
// met only at the start of a turn, and a parked charge never leaves the
// surface directly; it first slides onto a segment. The force is the one of
// the start of the cycle throughout. A turn passes at most as many vertices as
// the outline has: a step longer than the whole outline would otherwise take
// a slide per vertex all the way round, again and again, each using a tiny
// part of the step.
namespace {

template <class Moves>
__attribute__((noinline)) void moveSurface(Moves& moves, ConductorCharge& charge) {
    Simulation& sim = moves.sim;
    const Vec2 force = {charge.fx, charge.fy};
    const int64_t vertexCount = int64_t(sim.segmentCount) - sim.ringCount;
    uint32_t slides = 0;
    double remaining = 1;
    do {
        double used;
        if (charge.atvertex != 0) {
            used = moveAlongSegment(moves, *charge.likelyExit, charge, remaining);
            if (used != 0) {
                moves.counts.vertexExitsNormal += 1;
            } else {
                used = moveAlongSegment(moves, *charge.otherExit, charge, remaining);
                if (used == 0) break;
                moves.counts.vertexExitsAlt += 1;
            }
        } else {
            assert(charge.segment != nullptr);
            if (dotProduct(force, charge.segment->normal) > 0) {  // pulled into the conductor?
                charge.surface = 0;
                moves.counts.surfaceCharges -= 1;
                moveInterior(moves, charge);
                break;
            }
            used = moveAlongSegment(moves, *charge.segment, charge, remaining);
            if (used == 0) break;
        }
        remaining -= used;
        slides += 1;
    } while (remaining > 0 && slides < vertexCount);

    if (slides > moves.counts.maxMovesPerCycle) moves.counts.maxMovesPerCycle = slides;
    moves.counts.chargeMovements += slides;
}

template <class Moves>
void moveCharge(Moves& moves, ConductorCharge& charge) {
    if (charge.surface == 1)
        moveSurface(moves, charge);
    else
        moveInterior(moves, charge);
}

}  // namespace

void moveSurfaceCharge(Simulation& sim, ConductorCharge& charge) {
    DirectMoves moves{sim};
    moveSurface(moves, charge);
}

void moveCharges(Simulation& sim) { moveChargeRange(sim, 0, sim.chargeCount); }

void moveChargeRange(Simulation& sim, int begin, int end) {
    DirectMoves moves{sim};
    for (int i = begin; i < end; ++i) moveCharge(moves, sim.charges[i]);
}

// ---- journaled runs ----

void reserveMotionJournal(MotionJournal& journal, int charges, int segments) {
    // Room for two reads and two writes a charge, more than a cycle near its
    // end takes; a run that needs more is redone directly.
    const int capacity = 2 * charges + 16;
    if (charges > journal.chargeCapacity || capacity > journal.capacity) {
        delete[] journal.saved;
        delete[] journal.reads;
        delete[] journal.writes;
        journal.saved = new (std::nothrow) ConductorCharge[size_t(charges)];
        journal.reads = new (std::nothrow) MotionJournal::Occupancy[size_t(capacity)];
        journal.writes = new (std::nothrow) MotionJournal::Occupancy[size_t(capacity)];
        if (!journal.saved || !journal.reads || !journal.writes) logError("out of memory");
        journal.capacity = capacity;
        journal.chargeCapacity = charges;
    }
    if (segments > journal.segmentCapacity) {
        delete[] journal.written;
        delete[] journal.writtenOccupant;
        journal.written = new (std::nothrow) uint32_t[size_t(segments)]();
        journal.writtenOccupant = new (std::nothrow) ConductorCharge*[size_t(segments)]();
        if (!journal.written || !journal.writtenOccupant) logError("out of memory");
        journal.segmentCapacity = segments;
        journal.generation = 0;
    }
}

void moveChargeRangeJournaled(Simulation& sim, int begin, int end, MotionJournal& journal) {
    assert(0 <= begin && begin <= end && end - begin <= journal.chargeCapacity &&
           sim.segmentCount <= journal.segmentCapacity);
    journal.begin = begin;
    journal.end = begin;
    journal.readCount = journal.writeCount = 0;
    journal.failed = false;
    if (++journal.generation == 0) {  // after 2^32 phases: no stale entry may match
        std::memset(journal.written, 0, sizeof(uint32_t) * size_t(journal.segmentCapacity));
        journal.generation = 1;
    }
    journal.tally = MotionTally{};
    JournaledMoves moves{sim, journal.tally, journal};
    for (int i = begin; i < end && !journal.failed; ++i) {
        journal.saved[i - begin] = sim.charges[i];
        journal.end = i + 1;
        moveCharge(moves, sim.charges[i]);
    }
}

bool commitMotionJournal(Simulation& sim, MotionJournal& journal) {
    bool valid = !journal.failed;
    for (int r = 0; valid && r < journal.readCount; ++r)
        valid = journal.reads[r].segment->occupant == journal.reads[r].occupant;
    if (!valid) {
        std::memcpy(static_cast<void*>(sim.charges + journal.begin), journal.saved,
                    sizeof(ConductorCharge) * size_t(journal.end - journal.begin));
        return false;
    }
    for (int w = 0; w < journal.writeCount; ++w) journal.writes[w].segment->occupant = journal.writes[w].occupant;
    addTally(sim, journal.tally);
    return true;
}

void freeMotionJournal(MotionJournal& journal) {
    delete[] journal.saved;
    delete[] journal.reads;
    delete[] journal.writes;
    delete[] journal.written;
    delete[] journal.writtenOccupant;
    journal = MotionJournal{};
}
