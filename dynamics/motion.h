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

// ---- runs moved on other threads ----
//
// A move reads and writes its own record and the outline's vertex occupants,
// which are the only state one charge's move passes to a later one's. A run of
// later charges may therefore be moved on another thread while the charges
// before it move, into a journal: the occupants it writes stay in the journal,
// and every occupant it reads from the outline is logged. Once the charges
// before the run have moved, the run's moves are exactly those of moving it
// then, as long as every logged occupant still holds what was read; the
// journal is then committed. Otherwise the run is put back as it was and moved
// again directly. Between cycles of a run that converges, runs of neighbouring
// charges rarely meet at a vertex.

// The motion counters of a journaled run, added to the Simulation's on commit.
struct MotionTally {
    uint64_t vertexChargeCollisions;
    uint64_t vertexExitsNormal;
    uint64_t vertexExitsAlt;
    uint64_t chargeMovements;
    uint64_t crossingSearchFailures;
    int32_t surfaceCharges;
    int32_t vertexEnters;
    uint32_t maxMovesPerCycle;
};

// One thread's journal, kept from phase to phase. Zero-initialise.
struct MotionJournal {
    struct Occupancy {
        PolygonSegment* segment;
        ConductorCharge* occupant;
    };
    int32_t begin, end;        // charges moved (end: one past the last begun)
    bool failed;               // a move needs what only a direct move may do
    MotionTally tally;
    ConductorCharge* saved;    // records of [begin, end) before their moves; owned, chargeCapacity entries
    int32_t chargeCapacity;
    Occupancy* reads;          // occupants read from the outline, in order; owned
    Occupancy* writes;         // occupants set, in order; owned
    int32_t readCount, writeCount;
    int32_t capacity;          // entries of reads and writes
    // The run's own latest occupant of segment s, when written[s] == generation.
    uint32_t* written;         // owned, segmentCapacity entries
    ConductorCharge** writtenOccupant;
    int32_t segmentCapacity;
    uint32_t generation;
};

// Makes room for a run of `charges` on an outline of `segments` records ("out
// of memory" ends the run). Not while the journal is in use.
void reserveMotionJournal(MotionJournal& journal, int charges, int segments);
// Moves charges [begin, end) in index order into the journal: their records
// change, nothing else does. Stops early once a move needs the console (a
// failed crossing search) or the journal is full; the commit then fails.
void moveChargeRangeJournaled(Simulation& sim, int begin, int end, MotionJournal& journal);
// Once every charge before the journal's run has moved (and no later one):
// commits the run's occupants and counters and returns true; or puts the run's
// records back as they were before its moves and returns false, when some
// occupant it read has changed since or the run stopped early. The run is then
// to be moved again with moveChargeRange.
bool commitMotionJournal(Simulation& sim, MotionJournal& journal);
void freeMotionJournal(MotionJournal& journal);
