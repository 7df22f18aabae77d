// The ranks of an MPI job as the driver sees them: rank 0 starts the run and
// decides at checkpoints, and every other rank follows it. Alone, all of this
// does nothing.
#pragma once

#include "model/simulation.h"
#include "run/checkpoint.h"

// Joins the job when an MPI launcher started the process.
void joinRanks(int* argc, char*** argv);
bool isRankZero();
// Rank 0, before its start-up: a failure there ends the other ranks with the
// same status and without a word from them, since they only wait.
void holdRanksForStartUp();
// Rank 0 hands its state after start-up (settings, counters, outline, charges)
// to every other rank, which takes it in place of its own zero-filled sim.
void shareStartState(Simulation& sim);
// Rank 0's checkpoint result and acceleration, on every rank.
CheckpointResult shareCheckpointResult(Simulation& sim, CheckpointResult result);
// Leaves the job, on every rank after its last exchange.
void leaveRanks();
