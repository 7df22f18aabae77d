// The force on one charge from all others: F(i) = sum over j != i of (r_i - r_j) / |r_i - r_j|^2.
#pragma once

#include <cstdint>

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

// Positions copied out of the charge records once per phase, so that the inner loop
// streams two dense arrays. x and y extend 8 entries past count (values unused), so
// a kernel may load a whole vector of targets from any index. Zero-initialise; the
// arrays are kept for the next phase.
struct PackedPositions {
    double* x;         // x[j] of charge j, pixels; owned
    double* y;         // y[j]
    int32_t count;     // charges packed
    int32_t capacity;  // entries allocated, >= count + 8
};

// Copies the positions of sim's charges, growing the arrays when chargeCount has
// grown ("out of memory" ends the run).
void packPositions(const Simulation& sim, PackedPositions& packed);
// Sets fx, fy of sim.charges[begin, end) from the packed positions with the active
// kernel; writes no other charge.
void findForces(Simulation& sim, const PackedPositions& packed, int begin, int end);
