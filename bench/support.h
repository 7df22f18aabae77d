// What the benchmarks share: a large disc outline and a scratch folder.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "model/simulation.h"
#include "outline/index.h"
#include "outline/segment.h"

constexpr int LARGE_DISC_VERTICES = 1440;

// A 1000 x 1000 frame holding a disc of radius 450 around its centre as a
// 1440-gon (a traced disc of that size has several hundred vertices), its bands
// built; sim is zero-filled and gets its name and a cycle count.
inline void addLargeDisc(Simulation& sim) {
    constexpr int vertices = LARGE_DISC_VERTICES;
    sim.xdim = sim.ydim = 1000;
    sim.name = "bench";
    sim.cycles = 123456;
    for (int i = 0; i <= vertices; ++i) {
        PolygonSegment& s = *addPolygonSegment(sim);
        const double a = 2 * std::numbers::pi * (i % vertices) / vertices;
        s.x = 500 + 450 * std::cos(a);
        s.y = 500 - 450 * std::sin(a);
    }
    for (int i = 0; i < vertices; ++i) {
        sim.segments[i].prev = (i + vertices - 1) % vertices;
        sim.segments[i].next = (i + 1) % vertices;
    }
    for (int i = 0; i < vertices; ++i) {
        const PolygonSegment& n = sim.segments[sim.segments[i].next];
        if (const char* message = updatePolygonSegment(sim.segments[i], n.x, n.y)) {
            fprintf(stderr, "bench outline: %s\n", message);
            abort();
        }
    }
    sim.ringCount = 1;
    if (const char* message = indexOutline(sim)) {
        fprintf(stderr, "bench outline: %s\n", message);
        abort();
    }
}

// Runs in a fresh folder holding output/, removed afterwards.
struct ScratchFolder {
    std::filesystem::path saved = std::filesystem::current_path(), path;
    ScratchFolder() {
        char pattern[] = "/tmp/quorvant-bench-XXXXXX";
        path = mkdtemp(pattern);
        std::filesystem::create_directory(path / "output");
        std::filesystem::current_path(path);
    }
    ~ScratchFolder() {
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(path);
    }
};
