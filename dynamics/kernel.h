// The bodies of the force kernels; dynamics/force.cpp picks one per CPU.
#pragma once

#include "model/simulation.h"

// Each sets c[i].fx, c[i].fy for i in [begin, end) to the sum over j in [0, n),
// j != i, of (p_i - p_j) / |p_i - p_j|^2 in ascending j, p_j = (x[j], y[j]), with a
// coinciding pair adding (dx * 0, dy * 0). x and y must hold at least end + 8
// entries: a block of lanes may start at any target index.
using ForceKernelBody = void (*)(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);

void findForcesScalar(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);
#if defined(__x86_64__)
void findForcesAvx(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);
void findForcesAvx512(ConductorCharge* c, const double* x, const double* y, int n, int begin, int end);
#endif
