// The statistics report.
#include "run/report.h"

#include <cstdio>

#include "util/progress.h"
#include "util/text.h"

void dumpCounters(Simulation& sim) {
    // Over all records; the closing one repeats the first vertex and is never occupied.
    int occupied = 0;
    for (int i = 0; i < sim.segmentCount; ++i)
        if (sim.segments[i].occupant) ++occupied;
    sim.occupiedVertices = occupied;

    clearProgress();
    // Counts right-aligned in 18 columns; a longer one pushes its label right.
    printf("\n");
    printf("%18s\n", sim.name);
    printf("%18f constant\n", sim.constant);
    printf("%18s update cycles\n", groupNumber(sim.cycles));
    printf("%18s total charges\n", groupNumber(uint64_t(sim.totalCharges)));
    printf("%18s surface charges\n", groupNumber(uint64_t(sim.surfaceCharges)));
    printf("%18s total verticies\n", groupNumber(uint64_t(sim.totalVertices)));
    printf("%18s occupied verticies\n", groupNumber(uint64_t(sim.occupiedVertices)));
    printf("%18s vertex enters\n", groupNumber(uint64_t(sim.vertexEnters)));
    printf("%18s vertex exits normal\n", groupNumber(sim.vertexExitsNormal));
    printf("%18s vertex exits alt\n", groupNumber(sim.vertexExitsAlt));
    printf("%18s max moves per cycle\n", groupNumber(sim.maxMovesPerCycle));
    printf("%18s vertex charge collisions\n", groupNumber(sim.vertexChargeCollisions));
    printf("%18s segment charge collisions\n", groupNumber(sim.segmentChargeCollisions));
    printf("%18s force calculations/sec\n", groupNumber(sim.forceCalculationsPerSec));
    printf("%18s charge movements\n", groupNumber(sim.chargeMovements));
    printf("%18s png filter\n", groupNumber(sim.pngfilter));
    printf("%18s png files written\n", groupNumber(sim.pngcount));
    printf("%18s png file differences\n", groupNumber(uint64_t(sim.pngFileDifferences)));
    printf("%18s field line segment limit hit\n", groupNumber(sim.fieldLineSegmentLimitHits));
    // Only when there were any, so a report without them reads as it always has.
    if (sim.crossingSearchFailures != 0)
        printf("%18s failed crossing searches\n", groupNumber(sim.crossingSearchFailures));
    printf("%18f fastest charge\n", sim.fastestCharge);
    printf("%18f acceleration\n", sim.acceleration);
    fflush(stdout);
}
