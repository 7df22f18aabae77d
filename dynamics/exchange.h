// The force phase of an MPI job: each rank computes the forces of its own block
// of targets, and one exchange hands every rank all forces.
#pragma once

#include "dynamics/pool.h"
#include "model/simulation.h"

// A rank's targets [begin, end): n * rank / rankCount up to n * (rank + 1) /
// rankCount, so the blocks follow each other in rank order and differ in size by
// at most one charge.
struct RankBlock {
    int begin, end;
};
RankBlock blockOfRank(int chargeCount, int rank, int rankCount);

// Every rank sets the force of every charge, with the bits of a one-process run:
// each force is summed by one rank with the same kernels, and the exchange copies
// bits, then hands all charges to `take` (dynamics/pool.h) when there is one.
// Alone, this is forcePhase, whose taker overlaps the force phase. A failed
// exchange ends the job.
void forcePhaseAcrossRanks(Simulation& sim, ForceTaker take = nullptr);
// The exchange alone: every rank contributes the forces of its own block.
void exchangeForces(Simulation& sim);
