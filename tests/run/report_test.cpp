// The statistics report: exact text, occupied vertices recounted.
#include "run/report.h"

#include <gtest/gtest.h>

#include <string>

// Fills a Simulation by hand, runs dumpCounters on it and compares what reaches standard output.
// The first test pins the whole report, so a change in wording, order, spacing or number format
// fails it. The second looks only at the place of the line that depends on a nonzero counter.
TEST(Report, ExactTextForKnownCounters) {
    // Five outline records, two of them occupied: the report recounts them over
    // the stale value.
    PolygonSegment segments[5]{};
    ConductorCharge charges[2]{};
    segments[1].occupant = &charges[0];
    segments[3].occupant = &charges[1];

    // Counters not set below stay zero and must still print a 0 line, as with the vertex exits
    // alt. A zero crossingSearchFailures instead leaves its line out of the expected text.
    Simulation sim{};
    sim.name = "disc";
    sim.segments = segments;
    sim.segmentCount = 5;
    sim.occupiedVertices = 99;
    sim.constant = 0.005;
    sim.cycles = 1234567;
    sim.totalCharges = 60;
    sim.surfaceCharges = 58;
    sim.totalVertices = 40;
    sim.vertexEnters = 123;
    sim.vertexExitsNormal = 1000;
    sim.maxMovesPerCycle = 3;
    sim.vertexChargeCollisions = 7;
    // With five commas this takes 23 characters in a column of 18: the number must push its label
    // right, not be cut.
    sim.forceCalculationsPerSec = 123456789012345678ull;  // wider than the column
    sim.chargeMovements = 999999999999999ull;
    sim.pngfilter = 4000;
    sim.pngcount = 12;
    sim.pngFileDifferences = 3;
    // Six decimals are printed, so this shows as 0.000032.
    sim.fastestCharge = 0.0000321;
    sim.acceleration = 1.1;

    testing::internal::CaptureStdout();
    dumpCounters(sim);
    const std::string out = testing::internal::GetCapturedStdout();

    const char* expected =
        "\n"
        "              disc\n"
        "          0.005000 constant\n"
        "         1,234,567 update cycles\n"
        "                60 total charges\n"
        "                58 surface charges\n"
        "                40 total verticies\n"
        "                 2 occupied verticies\n"
        "               123 vertex enters\n"
        "             1,000 vertex exits normal\n"
        "                 0 vertex exits alt\n"
        "                 3 max moves per cycle\n"
        "                 7 vertex charge collisions\n"
        "                 0 segment charge collisions\n"
        "123,456,789,012,345,678 force calculations/sec\n"
        "999,999,999,999,999 charge movements\n"
        "             4,000 png filter\n"
        "                12 png files written\n"
        "                 3 png file differences\n"
        "                 0 field line segment limit hit\n"
        "          0.000032 fastest charge\n"
        "          1.100000 acceleration\n";
    EXPECT_EQ(expected, out);
    // The recount is also stored in the simulation: 99 has become 2.
    EXPECT_EQ(2, sim.occupiedVertices);
}

// Failed crossing searches show only in a run that had any, below the
// field-line count.
TEST(Report, FailedCrossingSearchesWhenThereWereAny) {
    Simulation sim{};
    sim.name = "disc";
    sim.crossingSearchFailures = 12345;
    testing::internal::CaptureStdout();
    dumpCounters(sim);
    const std::string out = testing::internal::GetCapturedStdout();
    // The pattern includes both neighbouring lines, so the failure count must stand directly
    // between them.
    EXPECT_NE(std::string::npos,
              out.find(" field line segment limit hit\n            12,345 failed crossing searches\n"
                       "          0.000000 fastest charge\n"))
        << out;
}
