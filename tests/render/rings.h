// Hand-built outlines of several rings with charges on them, for the
// distribution and plot tests.
#pragma once

#include <gtest/gtest.h>

#include <cassert>
#include <cstdlib>
#include <vector>

#include "model/simulation.h"
#include "outline/segment.h"
#include "tests/support.h"

// Rings laid out one after another, each followed by its closing record (which
// repeats its vertex 0 and carries its ring number), prev/next within a ring.
struct Rings {
    Simulation sim{};
    explicit Rings(const std::vector<std::vector<Vec2>>& rings) {
        buildRings(sim, rings);
        sim.xdim = sim.ydim = 40;
        sim.charges = static_cast<ConductorCharge*>(calloc(CAPACITY, sizeof(ConductorCharge)));
        sim.name = "rings";
    }
    ~Rings() {
        free(sim.segments);
        free(sim.charges);
    }
    static constexpr int32_t CAPACITY = 256;
    ConductorCharge& add(double x, double y) {
        assert(sim.chargeCount < CAPACITY);
        ConductorCharge& c = sim.charges[sim.chargeCount];
        c.index = sim.chargeCount++;
        c.x = x;
        c.y = y;
        return c;
    }
    // A charge on segment `record`, at (x, y).
    void onSegment(int32_t record, double x, double y) {
        ConductorCharge& c = add(x, y);
        c.surface = 1;
        c.segment = &sim.segments[record];
    }
    // A charge sliding on ring r at `arc` from its vertex 0 (within its first lap).
    void atArc(int32_t ring, double arc) {
        int32_t v = 0;
        while (sim.segments[v].ring != ring) ++v;
        while (arc >= sim.segments[v].length) {
            arc -= sim.segments[v].length;
            v = sim.segments[v].next;
        }
        const PolygonSegment& s = sim.segments[v];
        onSegment(v, s.x + s.dx * arc, s.y + s.dy * arc);
    }
    // A charge parked on vertex `record`; its segment is the one it arrived along.
    void parked(int32_t record, int32_t arrivedAlong) {
        PolygonSegment& v = sim.segments[record];
        ConductorCharge& c = add(v.x, v.y);
        c.surface = c.atvertex = 1;
        c.segment = &sim.segments[arrivedAlong];
        c.vertexSegment = &v;
        v.occupant = &c;
    }
};

// A 10 x 10 square (records 0-3, closing 4) holding a triangle of sides 3, 4, 5
// (records 5-7, closing 8).
inline const std::vector<std::vector<Vec2>> SQUARE_AND_TRIANGLE = {
    {{10, 10}, {10, 20}, {20, 20}, {20, 10}},
    {{12, 12}, {15, 12}, {15, 16}},
};

