// The force phase of an MPI job: a block of targets per rank, then one exchange.
#include "dynamics/exchange.h"

#include <climits>
#include <cstdlib>

#include "dynamics/pool.h"
#include "platform/mpi.h"
#include "util/fatal.h"

namespace {

// The exchange's buffers, sized at the first phase: the charge count and the
// rank count stay fixed for the run.
struct ExchangeBuffers {
    double* forces;  // fx, fy of charge i at 2i, 2i + 1
    int* counts;     // doubles contributed by each rank
    int* offsets;    // where each rank's part starts
    int chargeCount, rankCount;
};
ExchangeBuffers buffers{};

void prepareBuffers(int chargeCount, int rankCount) {
    if (buffers.forces && buffers.chargeCount == chargeCount && buffers.rankCount == rankCount) return;
    // MPI counts are ints: 2n doubles must fit.
    if (int64_t(chargeCount) * 2 > INT_MAX) logError("%d charges are too many for one force exchange", chargeCount);
    free(buffers.forces);
    free(buffers.counts);
    free(buffers.offsets);
    buffers.forces = static_cast<double*>(malloc(sizeof(double) * (2 * size_t(chargeCount) + 1)));
    buffers.counts = static_cast<int*>(malloc(sizeof(int) * size_t(rankCount)));
    buffers.offsets = static_cast<int*>(malloc(sizeof(int) * size_t(rankCount)));
    if (!buffers.forces || !buffers.counts || !buffers.offsets) logError("out of memory");
    for (int r = 0; r < rankCount; ++r) {
        const RankBlock block = blockOfRank(chargeCount, r, rankCount);
        buffers.offsets[r] = 2 * block.begin;
        buffers.counts[r] = 2 * (block.end - block.begin);
    }
    buffers.chargeCount = chargeCount;
    buffers.rankCount = rankCount;
}

}  // namespace

RankBlock blockOfRank(int chargeCount, int rank, int rankCount) {
    const int64_t n = chargeCount;
    return {int(n * rank / rankCount), int(n * (rank + 1) / rankCount)};
}

void forcePhaseAcrossRanks(Simulation& sim, ForceTaker take) {
    const int rankCount = platformMpiRankCount();
    if (rankCount == 1) {
        forcePhase(sim, take);
        return;
    }
    const RankBlock own = blockOfRank(sim.chargeCount, platformMpiRank(), rankCount);
    forcePhaseBlock(sim, own.begin, own.end);
    exchangeForces(sim);
    if (take && sim.chargeCount > 0) take(sim, 0, sim.chargeCount);
}

void exchangeForces(Simulation& sim) {
    const int n = sim.chargeCount, rankCount = platformMpiRankCount();
    prepareBuffers(n, rankCount);
    const RankBlock own = blockOfRank(n, platformMpiRank(), rankCount);
    double* f = buffers.forces;
    for (int i = own.begin; i < own.end; ++i) {
        f[2 * i] = sim.charges[i].fx;
        f[2 * i + 1] = sim.charges[i].fy;
    }
    if (const int err = platformMpiAllGather(f, buffers.counts, buffers.offsets))
        logError("MPI_Allgatherv: %s", platformMpiErrorText(err));
    for (int i = 0; i < n; ++i) {
        sim.charges[i].fx = f[2 * i];
        sim.charges[i].fy = f[2 * i + 1];
    }
}
