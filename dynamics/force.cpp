// The force on one charge from all others.
#include "dynamics/force.h"

namespace {

// Adds (p - r_j) / |p - r_j|^2 for j in [begin, end) to (sx, sy). A coinciding
// pair has no direction; it adds 0 instead of an infinite or NaN term.
void addRepulsion(const ConductorCharge* c, int begin, int end, double px, double py, double& sx, double& sy) {
    for (int j = begin; j < end; ++j) {
        const double dx = px - c[j].x, dy = py - c[j].y;
        const double d2 = dx * dx + dy * dy;
        const double w = d2 != 0.0 ? 1.0 / d2 : 0.0;
        sx += dx * w;
        sy += dy * w;
    }
}

}  // namespace

void findForceOnConductorCharge(const Simulation& sim, ConductorCharge& charge) {
    const int i = charge.index;
    double sx = 0.0, sy = 0.0;
    addRepulsion(sim.charges, 0, i > 0 ? i : 0, charge.x, charge.y, sx, sy);
    addRepulsion(sim.charges, i + 1 > 0 ? i + 1 : 0, sim.chargeCount, charge.x, charge.y, sx, sy);
    charge.fx = sx;
    charge.fy = sy;
}
