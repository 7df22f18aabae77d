// Fuzz target: the outline reader on any text, then the outline drawn as a frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outline/svg.h"
#include "render/line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    Simulation sim{};
    if (readSvgOutline(sim, text.data()) == nullptr) {
        // Whatever the reader takes must draw in bounded time: every edge, as
        // the frame does, on frames small enough to fill at every input.
        const size_t pixels = size_t(sim.xdim) * size_t(sim.ydim);
        if (pixels <= 4096) {
            std::vector<uint8_t> frame(pixels * 3, 0);
            const uint8_t line[3] = {1, 2, 3}, background[3] = {0, 0, 0};
            const PolygonSegment* s = sim.segments;
            for (int i = 0; i + 1 < sim.segmentCount; ++i)
                bgLine(frame.data(), sim.xdim, sim.ydim, s[i].x, s[i].y, s[i + 1].x, s[i + 1].y, line, background);
        }
    }
    freeSimulation(sim);
    return 0;
}
