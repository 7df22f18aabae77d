// Fuzz target: the restart reader on any text, against a small fixed outline.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "outline/svg.h"
#include "run/restart.h"

namespace {

// The tracer's outline of a 40 x 40 bitmap of a square with a notch
// (tests/fuzz/svg/notch40.svg); the seed restart files come from runs on it.
const char kNotch40[] =
    "<svg width=\"40.000000pt\" height=\"40.000000pt\">\n"
    "<path d=\"M11 34 l-5 0 0 -14 0 -14 14 0 14 0 0 14 0 14 -5 0 -5 0 0 -7 0 -7\n"
    "-4 0 -4 0 0 7 0 7 -5 0z\"/>\n";

Simulation fixedOutline() {
    Simulation sim{};
    setSimulationDefaults(sim);
    if (readSvgOutline(sim, kNotch40) != nullptr) abort();
    return sim;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Simulation sim = fixedOutline();
    std::vector<char> text(data, data + size);
    text.push_back(0);
    (void)readRestartText(sim, "fuzz.rst", text.data());
    // Back to the outline alone: the reader adds charges and marks the vertices
    // of parked ones; the settings it restores are overwritten by the next file.
    for (int i = 0; i < sim.segmentCount; ++i) sim.segments[i].occupant = nullptr;
    free(sim.charges);
    sim.charges = nullptr;
    sim.chargeCount = sim.chargeSpare = sim.surfaceCharges = 0;
    return 0;
}
