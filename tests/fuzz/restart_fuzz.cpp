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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    // The outline read afresh for every input: the reader marks the vertices of
    // parked charges, and the outline owns more than its records.
    Simulation sim{};
    setSimulationDefaults(sim);
    if (readSvgOutline(sim, kNotch40) != nullptr) abort();
    (void)readRestartText(sim, "fuzz.rst", text.data());
    freeSimulation(sim);
    return 0;
}
