// The force on one charge from all others, and the choice of force kernel.
#include "dynamics/force.h"

#include <cassert>
#include <cstddef>
#include <new>

#include "dynamics/kernel.h"
#include "util/fatal.h"

namespace {

// Adds (p - r_j) / |p - r_j|^2 for j in [begin, end) to (sx, sy). A coinciding
// pair has no direction; it adds 0 instead of an infinite or NaN term. The
// kernels of dynamics/kernel.cpp repeat this arithmetic operation for operation.
void addRepulsion(const ConductorCharge* c, int begin, int end, double px, double py, double& sx, double& sy) {
    for (int j = begin; j < end; ++j) {
        const double dx = px - c[j].x, dy = py - c[j].y;
        const double d2 = dx * dx + dy * dy;
        const double w = d2 != 0.0 ? 1.0 / d2 : 0.0;
        sx += dx * w;
        sy += dy * w;
    }
}

bool cpuRuns(ForceKernel kernel) {
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the constructors that would call it
    switch (kernel) {
        case ForceKernel::avx512: return __builtin_cpu_supports("avx512f");
        case ForceKernel::avx: return __builtin_cpu_supports("avx");
        default: return kernel == ForceKernel::scalar;
    }
#else
    return kernel == ForceKernel::scalar;
#endif
}

ForceKernel widestKernel() {
    if (cpuRuns(ForceKernel::avx512)) return ForceKernel::avx512;
    if (cpuRuns(ForceKernel::avx)) return ForceKernel::avx;
    return ForceKernel::scalar;
}

ForceKernelBody kernelBody(ForceKernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
        case ForceKernel::avx512: return findForcesAvx512;
        case ForceKernel::avx: return findForcesAvx;
#endif
        default: return findForcesScalar;
    }
}

// Written only between phases; the workers read it after passing gate1.
ForceKernel activeKernel = widestKernel();
ForceKernelBody activeBody = kernelBody(activeKernel);

}  // namespace

void findForceOnConductorCharge(const Simulation& sim, ConductorCharge& charge) {
    const int i = charge.index;
    double sx = 0.0, sy = 0.0;
    addRepulsion(sim.charges, 0, i > 0 ? i : 0, charge.x, charge.y, sx, sy);
    addRepulsion(sim.charges, i + 1 > 0 ? i + 1 : 0, sim.chargeCount, charge.x, charge.y, sx, sy);
    charge.fx = sx;
    charge.fy = sy;
}

bool setForceKernel(ForceKernel kernel) {
    if (kernel == ForceKernel::widest) kernel = widestKernel();
    if (!cpuRuns(kernel)) return false;
    activeKernel = kernel;
    activeBody = kernelBody(kernel);
    return true;
}

ForceKernel activeForceKernel() { return activeKernel; }

const char* forceKernelName(ForceKernel kernel) {
    switch (kernel) {
        case ForceKernel::widest: return "widest";
        case ForceKernel::scalar: return "scalar";
        case ForceKernel::avx: return "avx";
        case ForceKernel::avx512: return "avx512";
    }
    return "?";
}

void packPositions(const Simulation& sim, PackedPositions& packed) {
    const int n = sim.chargeCount;
    if (n + 8 > packed.capacity) {
        const int capacity = (n + 7) / 8 * 8 + 8;
        double* x = new (std::nothrow) double[size_t(capacity)]();
        double* y = new (std::nothrow) double[size_t(capacity)]();
        if (!x || !y) logError("out of memory");
        delete[] packed.x;
        delete[] packed.y;
        packed.x = x;
        packed.y = y;
        packed.capacity = capacity;
    }
    for (int j = 0; j < n; ++j) {
        packed.x[j] = sim.charges[j].x;
        packed.y[j] = sim.charges[j].y;
    }
    // The pad beyond n may hold older positions; lanes reading it are never stored.
    packed.count = n;
}

void findForces(Simulation& sim, const PackedPositions& packed, int begin, int end) {
    assert(packed.count == sim.chargeCount && 0 <= begin && begin <= end && end <= packed.count);
    activeBody(sim.charges, packed.x, packed.y, packed.count, begin, end);
}
