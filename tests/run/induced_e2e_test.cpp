// End to end: a fast run gives a neutral conductor beside a charged one the
// charge of both signs its neighbour induces, and every file says so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

// The T beside the L of scripts/make_induced.py: the L covers the centre, so the
// placement gives it every charge.
bool lShape(int c, int r) { return (120 <= c && c < 160 && 20 <= r && r < 180) || (120 <= c && c < 215 && 145 <= r && r < 180); }
bool tShape(int c, int r) { return (230 <= c && c < 295 && 20 <= r && r < 55) || (248 <= c && c < 278 && 55 <= r && r < 180); }
// Pixels at least 3 px inside each.
bool deepInL(int c, int r) { return 123 <= c && c < 157 && 23 <= r && r < 177; }
bool deepInT(int c, int r) { return (233 <= c && c < 292 && 23 <= r && r < 52) || (251 <= c && c < 275 && 52 <= r && r < 177); }

struct Charge {
    double x, y, sign;
};

std::vector<Charge> chargesOf(const std::string& csv, std::string& header) {
    std::istringstream in(csv);
    std::getline(in, header);
    std::vector<Charge> out;
    for (std::string line; std::getline(in, line);) {
        int index, surface, ring, sign;
        double x, y, arc, density;
        if (sscanf(line.c_str(), "%d,%lf,%lf,%d,%d,%lf,%lf,%d", &index, &x, &y, &surface, &ring, &arc, &density, &sign) ==
            8)
            out.push_back({x, y, double(sign)});
    }
    return out;
}

double potentialAt(const std::vector<Charge>& charges, double x, double y) {
    double v = 0;
    for (const Charge& q : charges) v -= q.sign * std::log(std::hypot(x - q.x, y - q.y));
    return v;
}

}  // namespace

TEST(InducedRun, TheTBesideTheLHoldsBothSignsAndIsAnEquipotential) {
    TempDir dir;
    writeBmp(dir.file("tl.bmp"), 300, 200, [](int c, int r) { return lShape(c, r) || tShape(c, r); });
    const RunResult run =
        runQuorvantApart({"bmp=tl.bmp", "relax=fast", "fieldlines=8", "color6=1,2,3"}, dir.path);
    ASSERT_EQ(0, run.status) << run.output << run.errors;
    const size_t at = run.errors.find("deviates by ");
    ASSERT_NE(std::string::npos, at) << run.errors;
    EXPECT_LT(strtod(run.errors.c_str() + at + 12, nullptr), 2.0) << run.errors;

    std::string header;
    const std::vector<Charge> charges = chargesOf(readFile(dir.file("output/tl.csv")), header);
    EXPECT_EQ("charge,x,y,surface,outline,arc,density,sign", header);
    int lCharges = 0, tPositive = 0, tNegative = 0;
    double tPositiveX = 0, tNegativeX = 0;
    for (const Charge& q : charges) {
        if (q.x < 220) {
            EXPECT_EQ(1, q.sign);
            ++lCharges;
        } else {
            (q.sign > 0 ? tPositive : tNegative) += 1;
            (q.sign > 0 ? tPositiveX : tNegativeX) += q.x;
        }
    }
    EXPECT_EQ(500, lCharges);
    EXPECT_GT(tNegative, 20);
    EXPECT_EQ(tPositive, tNegative);
    EXPECT_LT(tNegativeX / tNegative + 15, tPositiveX / tPositive);  // the negative side faces the L
    EXPECT_NE(std::string::npos, run.output.find(" total charges\n"));

    // Inside the T the potential of the charges varies by a small part of the
    // step from it to the L: no equipotential runs through it. Without its
    // charges it varied by some 70% of that step.
    double tLow = INFINITY, tHigh = -INFINITY, lSum = 0, tSum = 0;
    int lNodes = 0, tNodes = 0;
    for (int r = 0; r < 200; r += 4)
        for (int c = 0; c < 300; c += 4) {
            if (!deepInL(c, r) && !deepInT(c, r)) continue;
            const double v = potentialAt(charges, c + 0.5, r + 0.5);
            if (deepInL(c, r)) {
                lSum += v;
                ++lNodes;
            } else {
                tLow = std::fmin(tLow, v);
                tHigh = std::fmax(tHigh, v);
                tSum += v;
                ++tNodes;
            }
        }
    const double step = lSum / lNodes - tSum / tNodes;
    EXPECT_GT(step, 0);
    EXPECT_LT(tHigh - tLow, 0.02 * step) << tLow << " " << tHigh;

    // The file keeps the signs; the classic dynamics can't go on from it.
    const std::string rst = readFile(dir.file("tl.rst"));
    EXPECT_NE(std::string::npos, rst.find(" sign=-1\n"));
    const RunResult classic = runQuorvantApart({"restart=tl.rst", "relax=classic"}, dir.path);
    EXPECT_EQ(1, classic.status);
    EXPECT_NE(std::string::npos,
              classic.output.find("restart file \"tl.rst\" holds charges of both signs: it goes on with relax=fast only"))
        << classic.output << classic.errors;
}
