// The charge distribution: arcs around several rings, sharp corners, line
// densities, row order and the CSV text.
#include "render/distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/render/rings.h"
#include "tests/support.h"


TEST(OutlineArcs, EveryRingFromItsOwnVertexZero) {
    Rings t(SQUARE_AND_TRIANGLE);
    const OutlineArcs a = measureOutlineArcs(t.sim);
    EXPECT_EQ((std::vector<int32_t>{0, 5}), a.ringStart);
    EXPECT_EQ((std::vector<double>{40, 12}), a.ringLength);
    EXPECT_EQ((std::vector<double>{0, 10, 20, 30, 0, 0, 3, 7, 0}), a.arc);
    EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 1, 2, 3}, {5, 6, 7}}), a.ringVertices);
}

TEST(OutlineArcs, NoOutlineNoRing) {
    Simulation sim{};
    const OutlineArcs a = measureOutlineArcs(sim);
    EXPECT_TRUE(a.ringStart.empty());
    EXPECT_TRUE(a.arc.empty());
}

TEST(LineDensity, Cases) {
    const struct {
        const char* what;
        std::vector<double> arcs;
        double length;
        std::vector<double> density;
    } cases[] = {
        {"alone on its ring", {7}, 40, {1.0 / 40}},
        {"two: both gaps add up to the length", {3, 13}, 40, {0.05, 0.05}},
        {"evenly spaced", {0, 10, 20, 30}, 40, {0.1, 0.1, 0.1, 0.1}},
        {"uneven, wrapping at vertex 0", {1, 3, 39}, 40, {2.0 / 4, 2.0 / 38, 2.0 / 38}},
        {"a shared arc takes the smallest gap, 5", {5, 10, 30, 30}, 40, {0.1, 0.08, 0.08, 0.1}},
        {"all at one arc: the wrap gap is the smallest", {4, 4}, 40, {0.025, 0.025}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> density(c.arcs.size());
        lineDensities(c.arcs.data(), int32_t(c.arcs.size()), c.length, density.data());
        for (size_t k = 0; k < density.size(); ++k) EXPECT_DOUBLE_EQ(c.density[k], density[k]) << "charge " << k;
    }
}

// Rows: ring 0 by arc, ring 1 by arc, then the interior charges by index; the
// arc of a parked charge is its vertex's, that of a sliding one its projection.
TEST(Distribution, RowsRingByRingThenInterior) {
    Rings t(SQUARE_AND_TRIANGLE);
    t.add(15, 15);                  // 0: interior
    t.onSegment(2, 20, 17);         // 1: ring 0, segment 2 from (20,20) to (20,10): arc 23
    t.onSegment(6, 15, 14);         // 2: ring 1, segment 6 from (15,12): arc 3 + 2
    t.parked(1, 0);                 // 3: ring 0, vertex 1: arc 10
    t.onSegment(0, 10.000000001, 15);  // 4: ring 0, off the line by a rounding: arc 5
    t.add(11, 11);                  // 5: interior
    t.onSegment(3, 10, 10);         // 6: ring 0, at the end of the last segment: vertex 0, arc 0
    const Distribution d = measureDistribution(t.sim);
    const struct {
        int32_t charge, ring;
        double arc;
    } expected[] = {{6, 0, 0}, {4, 0, 5}, {3, 0, 10}, {1, 0, 23}, {2, 1, 5}, {0, -1, 0}, {5, -1, 0}};
    ASSERT_EQ(std::size(expected), d.rows.size());
    for (size_t k = 0; k < d.rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(expected[k].charge, d.rows[k].charge);
        EXPECT_EQ(expected[k].ring, d.rows[k].ring);
        EXPECT_DOUBLE_EQ(expected[k].arc, d.rows[k].arc);
    }
    EXPECT_EQ((std::vector<int32_t>{0, 4, 5}), d.ringFirstRow);
    EXPECT_EQ(5, d.surfaceRows);
    // Ring 0's gaps 5, 5, 13, 17; ring 1's lone charge gets 1 / 12.
    EXPECT_DOUBLE_EQ(2.0 / 22, d.rows[0].density);
    EXPECT_DOUBLE_EQ(2.0 / 10, d.rows[1].density);
    EXPECT_DOUBLE_EQ(2.0 / 18, d.rows[2].density);
    EXPECT_DOUBLE_EQ(2.0 / 30, d.rows[3].density);
    EXPECT_DOUBLE_EQ(1.0 / 12, d.rows[4].density);
}

// A regular n-gon turns by 360/n degrees at every vertex.
TEST(SharpCorner, TurnOfThirtyDegreesOrMore) {
    const struct {
        int sides;
        bool sharp;
    } cases[] = {{4, true}, {11, true}, {12, true}, {13, false}, {40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sides);
        std::vector<Vec2> polygon;
        for (int k = 0; k < c.sides; ++k) {
            const double a = 2 * std::numbers::pi * k / c.sides;
            polygon.push_back({20 + 10 * std::cos(a), 20 + 10 * std::sin(a)});
        }
        Rings t({polygon});
        const OutlineArcs arcs = measureOutlineArcs(t.sim);
        for (int k = 0; k < c.sides; ++k) {
            EXPECT_NEAR(2 * std::numbers::pi / c.sides, vertexTurn(t.sim, t.sim.segments[k]), 1e-12);
            EXPECT_EQ(c.sharp, isSharpCorner(t.sim, t.sim.segments[k]));
        }
        EXPECT_EQ(c.sharp ? size_t(c.sides) : 0, sharpCornerArcs(t.sim, arcs, 0).size());
    }
    // Only the corners of the square: a vertex in the middle of a side is no corner.
    Rings t({{{10, 10}, {10, 15}, {10, 20}, {20, 20}, {20, 10}}});
    EXPECT_EQ((std::vector<double>{0, 10, 20, 30}), sharpCornerArcs(t.sim, measureOutlineArcs(t.sim), 0));
}

TEST(DistributionCsv, OneLinePerChargeInShortestForm) {
    Rings t(SQUARE_AND_TRIANGLE);
    t.add(0.1, 1e-7);              // 0: interior
    t.onSegment(0, 10, 10 + 1.0 / 3);  // 1: arc 1/3
    t.parked(2, 1);                // 2: arc 20
    TempDir dir;
    const std::string path = dir.file("run.csv");
    ASSERT_EQ(nullptr, writeDistributionCsv(t.sim, measureDistribution(t.sim), path.c_str()));
    EXPECT_EQ(
        "charge,x,y,surface,outline,arc,density\n"
        "1,10,10.333333333333334,1,0,0.3333333333333339,0.05\n"
        "2,20,20,1,0,20,0.05\n"
        "0,0.1,1e-07,0,,,\n",
        readFile(path));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path), {}));
}

TEST(DistributionCsv, NoChargesGiveTheHeaderAlone) {
    Rings t(SQUARE_AND_TRIANGLE);
    TempDir dir;
    ASSERT_EQ(nullptr, writeDistributionCsv(t.sim, measureDistribution(t.sim), dir.file("run.csv").c_str()));
    EXPECT_EQ("charge,x,y,surface,outline,arc,density\n", readFile(dir.file("run.csv")));
}

// A file that can't be written is reported and leaves nothing behind: no part
// file, and whatever was in the way stays as it was.
TEST(DistributionCsv, FailuresLeaveNothingBehind) {
    Rings t(SQUARE_AND_TRIANGLE);
    t.onSegment(0, 10, 12);
    const Distribution d = measureDistribution(t.sim);
    TempDir dir;
    std::filesystem::create_directory(dir.file("taken.csv"));
    const struct {
        std::string file, message;
    } cases[] = {
        {"missing/run.csv", "File " + dir.path + "/missing/run.csv could not be opened for writing"},
        {"taken.csv", "rename " + dir.path + "/taken.csv: Is a directory"},
    };
    for (const auto& c : cases) {
        const char* message = writeDistributionCsv(t.sim, d, dir.file(c.file).c_str());
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(c.message, message);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) left.push_back(e.path().filename());
    EXPECT_EQ(std::vector<std::string>{"taken.csv"}, left);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("taken.csv")));
}
