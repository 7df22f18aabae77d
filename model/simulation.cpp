// Defaults and growth of the run's records.
#include "model/simulation.h"

#include <cstdlib>
#include <cstring>

#include "util/fatal.h"

// Sets a run's starting settings and owns the memory of its charges, outline records and
// per-charge arrays. The two add functions hand out records from a zero-filled reserve and enlarge
// the array when that reserve is used up. The per-charge arrays are sized from the charge count at
// the time of the call, so they come after the last charge is added. One function at the end
// releases everything and resets the counts.
void setSimulationDefaults(Simulation& sim) {
    sim.fieldradius = 10;
    sim.fieldlines = 100;
    sim.requestedCharges = 500;
    sim.chargesperpixel = 1.0;
    const uint8_t colors[6][3] = {{0, 0, 0}, {0, 127, 0}, {255, 0, 0}, {70, 70, 70}, {0, 200, 200}, {0, 128, 255}};
    memcpy(sim.color1, colors[0], 3);
    memcpy(sim.color2, colors[1], 3);
    memcpy(sim.color3, colors[2], 3);
    memcpy(sim.color4, colors[3], 3);
    memcpy(sim.color5, colors[4], 3);
    memcpy(sim.color6, colors[5], 3);
    sim.constant = 0.005;
}

// The returned reference holds only until a later call grows the array, since realloc may move
// every record.
ConductorCharge& addConductorCharge(Simulation& sim) {
    if (sim.chargeSpare == 0) {
        const size_t count = size_t(sim.chargeCount) + 1000;
        auto* grown = static_cast<ConductorCharge*>(realloc(sim.charges, count * sizeof(ConductorCharge)));
        if (!grown) logError("out of memory");
        // realloc leaves the added tail uninitialised. With 1000 records in use, the array grows
        // to 2000 and records 1000 to 1999 are cleared here.
        memset(static_cast<void*>(grown + sim.chargeCount), 0, 1000 * sizeof(ConductorCharge));
        sim.charges = grown;
        sim.chargeSpare = 1000;
    }
    ConductorCharge& charge = sim.charges[sim.chargeCount];
    charge.index = sim.chargeCount;
    ++sim.chargeCount;
    --sim.chargeSpare;
    return charge;
}

PolygonSegment* addPolygonSegment(Simulation& sim) {
    if (sim.segmentSpare == 0) {
        // Keeps the enlarged record count within int32_t, the type of the indices and counters.
        if (sim.segmentCount > INT32_MAX - SEGMENT_GROWTH) return nullptr;
        const size_t count = size_t(sim.segmentCount) + SEGMENT_GROWTH;
        auto* grown = static_cast<PolygonSegment*>(realloc(sim.segments, count * sizeof(PolygonSegment)));
        // The old array and both counters are still unchanged here, so the records read so far
        // stay valid.
        if (!grown) return nullptr;
        memset(static_cast<void*>(grown + sim.segmentCount), 0, SEGMENT_GROWTH * sizeof(PolygonSegment));
        sim.segments = grown;
        sim.segmentSpare = SEGMENT_GROWTH;
    }
    PolygonSegment& s = sim.segments[sim.segmentCount];
    s.index = sim.segmentCount;
    ++sim.segmentCount;
    --sim.segmentSpare;
    return &s;
}

void allocateRelaxArrays(Simulation& sim) {
    const size_t count = size_t(sim.chargeCount) + 1;  // calloc(0) may give null
    // Freeing first lets a repeated call replace the arrays; their old contents are lost.
    free(sim.offsets);
    free(sim.velocities);
    free(sim.stiffness);
    sim.offsets = static_cast<double*>(calloc(count, sizeof(double)));
    sim.velocities = static_cast<double*>(calloc(count, sizeof(double)));
    sim.stiffness = static_cast<double*>(calloc(count, sizeof(double)));
    if (!sim.offsets || !sim.velocities || !sim.stiffness) logError("out of memory");
}

void allocateChargeSigns(Simulation& sim) {
    const size_t count = size_t(sim.chargeCount) + 1;
    free(sim.signs);
    sim.signs = static_cast<double*>(malloc(count * sizeof(double)));
    if (!sim.signs) logError("out of memory");
    for (size_t i = 0; i < count; ++i) sim.signs[i] = 1.0;
}

void freeSimulation(Simulation& sim) {
    free(sim.signs);
    sim.signs = nullptr;
    free(sim.offsets);
    free(sim.velocities);
    free(sim.stiffness);
    sim.offsets = sim.velocities = sim.stiffness = nullptr;
    free(sim.outlineIndex.bandStart);
    free(sim.outlineIndex.segments);
    // Also sets bandCount back to 0, the state of an index not yet built.
    sim.outlineIndex = OutlineIndex{};
    free(sim.segments);
    free(sim.charges);
    sim.segments = nullptr;
    sim.charges = nullptr;
    sim.segmentCount = sim.segmentSpare = sim.ringCount = 0;
    sim.chargeCount = sim.chargeSpare = 0;
}
