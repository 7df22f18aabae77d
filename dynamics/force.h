// The force on one charge from all others: F(i) = sum over j != i of (r_i - r_j) / |r_i - r_j|^2.
#pragma once

#include <cstdint>

#include "dynamics/wavefront.h"
#include "model/simulation.h"

// Sets charge.fx, charge.fy from every charge of sim except the one whose index
// is charge.index (-1 for a probe: all of them), summed in ascending index order.
// A charge at exactly the same position contributes nothing.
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
// blocks that must run in ascending order (dynamics/kernel.h). Same bits.
enum class ForceSchedule { acrossTargets, pairSymmetric };

// Selects the schedule of later whole phases (forcePhase); acrossTargets by
// default. Not during a phase.
void setForceSchedule(ForceSchedule schedule);
ForceSchedule activeForceSchedule();
const char* forceScheduleName(ForceSchedule schedule);

// Positions copied out of the charge records once per phase, so that the inner loop
// streams two dense arrays. x and y extend 8 entries past count (values unused), so
// a kernel may load a whole vector of targets from any index. Zero-initialise; the
// arrays are kept for the next phase.
struct PackedPositions {
    double* x;         // x[j] of charge j, pixels; owned
    double* y;         // y[j]
    int32_t count;     // charges packed
    int32_t capacity;  // entries allocated, >= count + 8
    // For the pair-symmetric schedule (preparePairs): the positions in reverse,
    // xr[m] == x[count - 1 - m], readable from index -8 to count + 7, and the
    // running column sums, count + 16 entries. Owned, capacity + 16 entries each.
    double* xrStore;
    double* yrStore;
    double* sx;
    double* sy;
};

// Copies the positions of sim's charges, growing the arrays when chargeCount has
// grown ("out of memory" ends the run).
void packPositions(const Simulation& sim, PackedPositions& packed);
// Sets fx, fy of sim.charges[begin, end) from the packed positions with the active
// kernel across targets; writes no other charge.
void findForces(Simulation& sim, const PackedPositions& packed, int begin, int end);

// After packPositions: fills the reversed positions and sets every column sum to
// +0, ready for the row blocks of one pair-symmetric phase.
void preparePairs(PackedPositions& packed);
// Rows per block of the active kernel's pair-symmetric body.
int pairBlockRows();
// Row blocks of a phase of count charges.
int pairBlockCount(int count);
// Computes row block `block` with the active kernel: the final fx, fy of its
// rows, and its terms pushed into the column sums of every later charge. Blocks
// 0, 1, 2, ... in this order, or concurrently when linked block to block.
void findPairBlock(Simulation& sim, PackedPositions& packed, int block, RowBlockLink link);
// Frees the arrays of packed and zeroes it.
void freePackedPositions(PackedPositions& packed);
