// Transmission-line figures from the Maxwell matrices per unit length.
//
// On a TEM line the voltages V and currents I per conductor obey
// dV/dz = -j w L I and dI/dz = -j w C V, so a mode is an eigenvector of L C with
// eigenvalue 1 / v^2. L follows from the vacuum capacitance alone, L = C0^-1 /
// light^2, so L C = C0^-1 C / light^2 and each mode's eeff is an eigenvalue of
// C0^-1 C; its current is I = v C V.
#include "field/lines.h"

#include <algorithm>
#include <cmath>

#include "field/capacitance.h"

LineFigures lineFigures(double c, double c0) {
    LineFigures f{};
    f.c = c;
    f.c0 = c0;
    f.eeff = c / c0;
    f.z0 = 1 / (SPEED_OF_LIGHT * std::sqrt(c * c0));
    f.inductance = 1 / (SPEED_OF_LIGHT * SPEED_OF_LIGHT * c0);
    f.velocity = 1 / std::sqrt(f.eeff);
    return f;
}

double pairCapacitance(const double* m) { return (m[0] - m[1] - m[2] + m[3]) / 4; }

namespace {

struct Block {
    double aa, ab, bb;  // symmetric 2 x 2
};

Block blockOf(const std::vector<double>& m, int32_t K, int32_t a, int32_t b) {
    auto at = [&](int32_t i, int32_t j) { return m[size_t(i) * size_t(K) + size_t(j)]; };
    // Symmetric up to the solve's rounding: take the mean of the two off-diagonals.
    return {at(a, a), 0.5 * (at(a, b) + at(b, a)), at(b, b)};
}

bool positiveDefinite(const Block& m) { return m.aa > 0 && m.bb > 0 && m.aa * m.bb - m.ab * m.ab > 0; }

bool nearlyEqual(double x, double y) { return std::fabs(x - y) <= PAIR_SYMMETRY_TOLERANCE * 0.5 * (x + y); }

// Voltages (1, r) of mode k and the impedances the two conductors see.
void fillMode(const Block& c, double eeff, double r, int k, PairModes& out) {
    const double v = SPEED_OF_LIGHT / std::sqrt(eeff);
    const double ia = v * (c.aa + c.ab * r), ib = v * (c.ab + c.bb * r);
    out.eeff[k] = eeff;
    out.ratio[k] = r;
    out.impedance[k][0] = 1 / ia;
    out.impedance[k][1] = r / ib;
}

}  // namespace

bool pairModes(const std::vector<double>& cm, const std::vector<double>& c0m, int32_t K, int32_t ground, int32_t a,
               int32_t b, PairModes& out) {
    out = PairModes{};
    (void)ground;  // the ground's row and column are simply not read: the other conductors are at its potential
    const Block c = blockOf(cm, K, a, b), c0 = blockOf(c0m, K, a, b);
    if (!positiveDefinite(c) || !positiveDefinite(c0)) return false;
    out.symmetric = nearlyEqual(c.aa, c.bb) && nearlyEqual(c0.aa, c0.bb);
    if (out.symmetric) {
        const double self = 0.5 * (c.aa + c.bb), self0 = 0.5 * (c0.aa + c0.bb);
        const double ce = self + c.ab, ce0 = self0 + c0.ab, co = self - c.ab, co0 = self0 - c0.ab;
        out.zeven = 1 / (SPEED_OF_LIGHT * std::sqrt(ce * ce0));
        out.zodd = 1 / (SPEED_OF_LIGHT * std::sqrt(co * co0));
        out.zdiff = 2 * out.zodd;
        out.zcomm = out.zeven / 2;
        out.eeff[0] = ce / ce0, out.eeff[1] = co / co0;
        out.ratio[0] = 1, out.ratio[1] = -1;
        out.impedance[0][0] = out.impedance[0][1] = out.zeven;
        out.impedance[1][0] = out.impedance[1][1] = out.zodd;
        return true;
    }
    // M = c0^-1 c, its eigenvalues the roots of l^2 - tr l + det.
    const double d0 = c0.aa * c0.bb - c0.ab * c0.ab;
    const double m00 = (c0.bb * c.aa - c0.ab * c.ab) / d0, m01 = (c0.bb * c.ab - c0.ab * c.bb) / d0;
    const double m10 = (c0.aa * c.ab - c0.ab * c.aa) / d0, m11 = (c0.aa * c.bb - c0.ab * c.ab) / d0;
    const double tr = m00 + m11, det = m00 * m11 - m01 * m10;
    const double disc = std::fmax(0.0, tr * tr / 4 - det);
    const double root = std::sqrt(disc);
    const double hi = tr / 2 + root, lo = tr / 2 - root;
    double r[2];
    if (root <= 1e-9 * tr) {
        // One medium: the eigenvectors of c; the one of the larger charge per volt first.
        const double cd = 0.5 * (c.aa - c.bb), cr = std::sqrt(cd * cd + c.ab * c.ab);
        const double ev[2] = {0.5 * (c.aa + c.bb) + cr, 0.5 * (c.aa + c.bb) - cr};
        for (int k = 0; k < 2; ++k) r[k] = std::fabs(c.ab) > 0 ? (ev[k] - c.aa) / c.ab : (k == 0) == (c.aa >= c.bb) ? 0 : INFINITY;
        fillMode(c, tr / 2, r[0], 0, out);
        fillMode(c, tr / 2, r[1], 1, out);
        return std::isfinite(r[0]) && std::isfinite(r[1]);
    }
    const double l[2] = {hi, lo};
    for (int k = 0; k < 2; ++k) {
        // (m00 - l) + m01 r = 0, or from the second row when the first vanishes.
        r[k] = std::fabs(m01) > std::fabs(m10) ? (l[k] - m00) / m01 : m10 / (l[k] - m11);
        fillMode(c, l[k], r[k], k, out);
    }
    return std::isfinite(r[0]) && std::isfinite(r[1]);
}
