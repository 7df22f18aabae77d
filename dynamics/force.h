// The force on one charge from all others: F(i) = sum over j != i of (r_i - r_j) / |r_i - r_j|^2.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dynamics/wavefront.h"
#include "model/simulation.h"

// Sets charge.fx, charge.fy from every charge of sim except the one whose index
// is charge.index (-1 for a probe: all of them), summed in ascending index order.
// A charge at exactly the same position contributes nothing. In a run with signs
// every term weighs its source's sign and the sum the target's (a probe's is +1).
void findForceOnConductorCharge(const Simulation& sim, ConductorCharge& charge);

// ---- the force phase's kernels ----

// Every kernel gives each charge the bits that findForceOnConductorCharge gives it:
// a vector lane is one target running its own ascending sum. `widest` is the widest
// kernel this CPU runs; `avx` needs only AVX (4 lanes), `avx512` AVX-512F (8 lanes).
enum class ForceKernel { widest, scalar, avx, avx512 };

// Selects the kernel of later findForces calls, the widest by default. Returns false
// and changes nothing when the CPU (or a non-x86 build) lacks it. Not during a phase.
bool setForceKernel(ForceKernel kernel);
ForceKernel activeForceKernel();               // never `widest`
const char* forceKernelName(ForceKernel kernel);

// Which pairs a force phase evaluates. acrossTargets: every charge's sum on its
// own, one division per term, for any range of targets. pairSymmetric: one
// division per pair serves both of its terms; every target at once, in row
// blocks that must run in ascending order (dynamics/kernel.h). split: the
// charges cut into one run of neighbours per thread of a shared phase; each
// thread takes its own run's pairs pair-symmetrically and the pairs with every
// other charge across targets, so that no thread waits for another. Alone it is
// pairSymmetric. Same bits.
enum class ForceSchedule { acrossTargets, pairSymmetric, split };

// Selects the schedule of later whole phases (forcePhase); acrossTargets by
// default. Not during a phase.
void setForceSchedule(ForceSchedule schedule);
ForceSchedule activeForceSchedule();
const char* forceScheduleName(ForceSchedule schedule);

// Positions copied out of the charge records once per phase, so that the inner loop
// streams two dense arrays. x and y extend PAIR_PAD entries past count (values
// unused), so a kernel may load a whole vector of targets from any index.
// Zero-initialise; the arrays are kept for the next phase.
//
// A shared phase has its threads write the forces into the dense fx, fy and the
// driver copy them into the records afterwards: the records, which the motion
// phase reads and writes, then stay in the driver's cache, and a cycle moves only
// the dense arrays between cores (2 x 8 bytes a charge against a 72-byte record).
struct PackedPositions {
    double* x;         // x[j] of charge j, pixels; owned
    double* y;         // y[j]
    // The arrays of the next phase, which packPositions swaps in: the driver may
    // write positions into them while a phase reads x and y (notePositions).
    double* xNext;
    double* yNext;
    double* fx;        // forces of a shared phase, 1/pixel, count entries; owned
    double* fy;
    int32_t count;     // charges packed
    // Every charge's position has been noted since the last packPositions, so
    // that the next one need not compare them: set by a phase whose threads
    // moved and noted every run. Positions then change only by the motion
    // until the next phase.
    bool notedAll;
    int32_t capacity;  // entries allocated, >= count + PAIR_PAD
    // For the pair-symmetric schedule (preparePairs): the positions in reverse,
    // xr[m] == x[count - 1 - m], readable from index -PAIR_PAD to count +
    // PAIR_PAD - 1, and the running column sums. Owned, capacity + 2 * PAIR_PAD
    // entries each.
    double* xrStore;
    double* yrStore;
    double* sx;
    double* sy;
};

// Copies the positions of sim's charges, growing the arrays when chargeCount has
// grown ("out of memory" ends the run). It takes the arrays of the next phase
// and stores only the positions that notePositions did not already leave
// there: a store to a line that another core has read takes that line back
// from it, and at n = 500 on two cores such stores took 1.3 us a phase.
void packPositions(const Simulation& sim, PackedPositions& packed);
// Writes the positions of charges [begin, end), just moved, into the arrays of
// the next phase. Only between packPositions and the next one.
void notePositions(const Simulation& sim, PackedPositions& packed, int begin, int end);
// The force fields of sim's charge records, and the dense arrays of packed.
ForceSink recordSink(Simulation& sim);
ForceSink denseSink(PackedPositions& packed);
// Sets the forces of charges [begin, end) in `out` from the packed positions with
// the active kernel across targets; writes no other charge.
void findForces(ForceSink out, const PackedPositions& packed, int begin, int end);
// Adds to the forces in `out` of charges [begin, end) the terms from the charges
// [sourceBegin, sourceEnd), in ascending order, with the active kernel across
// targets; from +0 instead of the forces in `out` when fromZero. No target may
// be a source.
void addForcesFromSources(ForceSink out, const PackedPositions& packed, int sourceBegin, int sourceEnd, int begin,
                          int end, bool fromZero);
// Copies the dense forces of charges [begin, end) into sim's records.
void copyDenseForces(Simulation& sim, const PackedPositions& packed, int begin, int end);

// After packPositions: fills the reversed positions and sets every column sum to
// +0, ready for the row blocks of one pair-symmetric phase.
void preparePairs(PackedPositions& packed);
// Rows per block of the active kernel's pair-symmetric body.
int pairBlockRows();
// Row blocks of a phase of count charges.
int pairBlockCount(int count);
// Computes row blocks block .. block + blocks - 1 (at most PAIR_GROUP_MAX, those
// below the count) with the active kernel on this thread: the final forces of
// their rows in `out`, and their terms pushed into the column sums of every later
// charge. Groups in ascending order, or concurrently when linked group to group.
void findPairBlocks(ForceSink out, PackedPositions& packed, int block, int blocks, RowBlockLink link);
// What one thread needs of its own to sum a run of charges pair-symmetrically
// (findRunForces): the run's positions in reverse and its column sums, so that
// threads summing neighbouring runs share no line but the packed positions.
// Zero-initialise.
struct RunScratch {
    double* xrStore;  // capacity + 2 * PAIR_PAD entries each
    double* yrStore;
    double* sx;       // capacity + PAIR_PAD
    double* sy;
    int32_t capacity;
};
// Makes room for a run of `length` charges ("out of memory" ends the run).
void reserveRunScratch(RunScratch& scratch, int length);
// Frees the scratch's arrays and zeroes it.
void freeRunScratch(RunScratch& scratch);
// Sets the forces in `out` of the charges [begin, end) from the charges before
// them (across targets), among themselves (pair-symmetric, row block after row
// block) and after them (across targets), in ascending order of the other
// charge: the bits of any other schedule. Uses the active kernel and `scratch`,
// reserved for end - begin charges. A run that ends with the last charge has
// its forces final row block by row block: `final`, when not null, then counts
// the charges whose forces are (release store after each block).
void findRunForces(ForceSink out, const PackedPositions& packed, int begin, int end, RunScratch& scratch,
                   std::atomic<int32_t>* final = nullptr);
// Frees the arrays of packed and zeroes it.
void freePackedPositions(PackedPositions& packed);
