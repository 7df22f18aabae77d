// The force phase: serial, or shared out to a pool of worker threads.
#pragma once

#include "run/simulation.h"

constexpr int MAX_THREADS = 1024;  // per-worker tables; at most MAX_THREADS - 1 workers

// Starts threadCount (2 .. MAX_THREADS - 1) workers once and sets sim.threadControl.
void startWorkers(Simulation& sim, int threadCount);
// Computes the force on every charge, on the pool when there is one.
void forcePhase(Simulation& sim);
