// Transmission-line figures from Maxwell matrices: the two-conductor line, the
// even and odd modes of a symmetric pair in either numbering, and the modes of an
// unequal pair in two media and in one.
#include "field/lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "field/capacitance.h"

namespace {

// The Maxwell matrix of ground 0 and signals 1, 2 with self capacitances s1, s2
// to ground and mutual m (all F/m): rows and columns sum to zero.
std::vector<double> maxwell(double s1, double s2, double m) {
    return {s1 + s2, -s1, -s2, -s1, s1 + m, -m, -s2, -m, s2 + m};
}

}  // namespace

TEST(Lines, TwoConductorsFromTheirCapacitances) {
    const double c = 4.4 * 66e-12, c0 = 66e-12;
    const LineFigures f = lineFigures(c, c0);
    EXPECT_DOUBLE_EQ(4.4, f.eeff);
    EXPECT_NEAR(1 / (SPEED_OF_LIGHT * c0) / std::sqrt(4.4), f.z0, 1e-12 * f.z0);
    EXPECT_NEAR(f.z0 * std::sqrt(4.4) / SPEED_OF_LIGHT, f.inductance, 1e-12 * f.inductance);  // Z0 in vacuum = L c
    EXPECT_DOUBLE_EQ(1 / std::sqrt(4.4), f.velocity);
    const double m[4] = {c, -c, -c, c};
    EXPECT_DOUBLE_EQ(c, pairCapacitance(m));
}

// The even mode charges each strip by its self capacitance alone, the odd one
// by self plus twice the mutual: Zeven > Zodd, the same for either numbering.
TEST(Lines, SymmetricPairEvenAndOdd) {
    const std::vector<double> c = maxwell(80e-12, 80e-12, 10e-12), c0 = maxwell(25e-12, 25e-12, 4e-12);
    PairModes m;
    ASSERT_TRUE(pairModes(c, c0, 3, 0, 1, 2, m));
    EXPECT_TRUE(m.symmetric);
    EXPECT_NEAR(1 / (SPEED_OF_LIGHT * std::sqrt(80e-12 * 25e-12)), m.zeven, 1e-9 * m.zeven);
    EXPECT_NEAR(1 / (SPEED_OF_LIGHT * std::sqrt(100e-12 * 33e-12)), m.zodd, 1e-9 * m.zodd);
    EXPECT_GT(m.zeven, m.zodd);
    EXPECT_DOUBLE_EQ(2 * m.zodd, m.zdiff);
    EXPECT_DOUBLE_EQ(m.zeven / 2, m.zcomm);
    EXPECT_DOUBLE_EQ(80.0 / 25, m.eeff[0]);
    EXPECT_DOUBLE_EQ(100.0 / 33, m.eeff[1]);
    PairModes swapped;
    ASSERT_TRUE(pairModes(c, c0, 3, 0, 2, 1, swapped));
    EXPECT_EQ(m.zeven, swapped.zeven);
    EXPECT_EQ(m.zodd, swapped.zodd);
    // Within the stated tolerance the diagonals count as equal.
    ASSERT_TRUE(pairModes(maxwell(80e-12, 80.05e-12, 10e-12), c0, 3, 0, 1, 2, m));
    EXPECT_TRUE(m.symmetric);
}

// Unequal strips: each mode's voltages are an eigenvector of c0^-1 c with its
// eeff, and the currents I = v c V give the impedances; in one medium (c = er c0)
// the modes are those of c, both with eeff = er.
TEST(Lines, UnequalPairModes) {
    const std::vector<double> c = maxwell(120e-12, 60e-12, 10e-12), c0 = maxwell(30e-12, 25e-12, 5e-12);
    for (const bool oneMedium : {false, true}) {
        std::vector<double> cc = c;
        if (oneMedium)
            for (size_t i = 0; i < cc.size(); ++i) cc[i] = 2.5 * c0[i];
        PairModes m;
        ASSERT_TRUE(pairModes(cc, c0, 3, 0, 1, 2, m));
        EXPECT_FALSE(m.symmetric);
        const double caa = cc[4], cab = cc[5], cbb = cc[8], daa = c0[4], dab = c0[5], dbb = c0[8];
        for (int k = 0; k < 2; ++k) {
            const double r = m.ratio[k];
            // c V = eeff c0 V, row by row
            EXPECT_NEAR(caa + cab * r, m.eeff[k] * (daa + dab * r), 1e-9 * caa);
            EXPECT_NEAR(cab + cbb * r, m.eeff[k] * (dab + dbb * r), 1e-9 * caa);
            const double v = SPEED_OF_LIGHT / std::sqrt(m.eeff[k]);
            EXPECT_NEAR(1 / (v * (caa + cab * r)), m.impedance[k][0], 1e-9 * m.impedance[k][0]);
            EXPECT_NEAR(r / (v * (cab + cbb * r)), m.impedance[k][1], 1e-9 * std::fabs(m.impedance[k][1]));
            if (oneMedium) {
                EXPECT_NEAR(2.5, m.eeff[k], 1e-12);
            }
        }
        if (!oneMedium) {
            EXPECT_GT(m.eeff[0], m.eeff[1]);
        }
        EXPECT_LT(m.ratio[0] * m.ratio[1], 0);  // one mode in phase, one against
    }
}
