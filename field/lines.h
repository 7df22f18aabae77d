// Transmission-line figures from the Maxwell matrices per unit length: the
// impedance, effective permittivity, inductance and velocity of a line of two
// conductors, and the modes of a pair of signal conductors over a ground.
#pragma once

#include <cstdint>
#include <vector>

// A TEM line whose capacitance per unit length is c with its dielectrics and c0
// with every dielectric replaced by vacuum (F/m): eeff = c / c0, the inductance
// 1 / (light^2 c0) (the dielectrics are not magnetic), Z0 = 1 / (light sqrt(c c0))
// and v / light = 1 / sqrt(eeff).
struct LineFigures {
    double c, c0;        // F/m
    double eeff;         // c / c0
    double z0;           // ohm
    double inductance;   // H/m
    double velocity;     // of light
};
LineFigures lineFigures(double c, double c0);

// The capacitance between the two conductors of 2 x 2 Maxwell matrix m
// (row-major): the mean of its four entries' magnitudes, which does not depend
// on which conductor is numbered first.
double pairCapacitance(const double* m);

// The modes of signal conductors a and b over `ground`, from the K x K Maxwell
// matrices with (c) and without (c0) the dielectrics, every other conductor at
// the ground's potential: the 2 x 2 blocks of the matrices with the ground's row
// and column removed.
//
// A symmetric pair (both diagonals of each block equal within
// PAIR_SYMMETRY_TOLERANCE of their mean) has the even mode (1, 1) and the odd
// mode (1, -1), whatever the numbering. Any other pair has the two modes of the
// reduced L C problem, the eigenvectors of c0^-1 c (L = c0^-1 / light^2), each
// with its voltage ratio V_b / V_a and the impedance each conductor sees,
// V_i / I_i with I = v c V; in one medium every vector is a mode, and the
// eigenvectors of c itself (the even and odd modes of a symmetric pair) are
// taken.
constexpr double PAIR_SYMMETRY_TOLERANCE = 1e-3;
struct PairModes {
    bool symmetric;
    // symmetric: mode 0 even, mode 1 odd. Otherwise mode 0 is the one of the
    // larger eeff (the slower).
    double eeff[2];
    double ratio[2];         // V_b / V_a of each mode
    double impedance[2][2];  // [mode][0: a, 1: b], ohm
    // symmetric only: Zeven, Zodd, Zdiff = 2 Zodd, Zcomm = Zeven / 2
    double zeven, zodd, zdiff, zcomm;
};
// False when a block is not positive definite (no line: a pair that a solve
// this far off can't have).
bool pairModes(const std::vector<double>& c, const std::vector<double>& c0, int32_t conductorCount, int32_t ground,
               int32_t a, int32_t b, PairModes& out);
