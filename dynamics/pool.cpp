// The force phase: serial, or shared out to a pool of worker threads.
#include "dynamics/pool.h"

#include "dynamics/force.h"

void startWorkers(Simulation&, int) {}

void forcePhase(Simulation& sim) {
    for (int i = 0; i < sim.chargeCount; ++i) findForceOnConductorCharge(sim, sim.charges[i]);
}
