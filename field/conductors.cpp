// Conductors from nested rings: a ring inside an odd number of others is a hole
// of the innermost ring around it, every other ring the outer boundary of a
// conductor of its own.
#include "field/conductors.h"

#include <cassert>
#include <cstddef>

#include "outline/geometry.h"

namespace {

// Vertices of the ring whose vertex 0 is `start`, counted walking `next`.
int32_t countRingVertices(const Simulation& sim, int32_t start) {
    int32_t n = 0;
    int32_t i = start;
    do {
        ++n;
        i = sim.segments[i].next;
        assert(n <= sim.segmentCount);
    } while (i != start);
    return n;
}

bool ringEncloses(const Simulation& sim, const OutlineConductors& c, int32_t ring, Vec2 p) {
    return wn_PnPoly(p, sim.segments + c.ringStart[ring], c.ringVertices[ring]) != 0;
}

}  // namespace

void findOutlineConductors(const Simulation& sim, OutlineConductors& c) {
    const int32_t rings = sim.ringCount;
    c.ringStart.assign(size_t(rings), -1);
    c.ringVertices.assign(size_t(rings), 0);
    c.ringDepth.assign(size_t(rings), 0);
    c.ringConductor.assign(size_t(rings), -1);
    c.conductorCount = 0;
    for (int32_t i = 0; i < sim.segmentCount; ++i) {
        const int32_t r = sim.segments[i].ring;
        assert(r >= 0 && r < rings);
        if (c.ringStart[size_t(r)] < 0) c.ringStart[size_t(r)] = i;
    }
    for (int32_t r = 0; r < rings; ++r) {
        c.ringVertices[size_t(r)] = countRingVertices(sim, c.ringStart[size_t(r)]);
        assert(sim.segments[c.ringStart[size_t(r)] + c.ringVertices[size_t(r)]].ring == r);  // the closing record
    }

    // Rings never cross, so one point of a ring tells whether another ring holds
    // it: the middle of its first segment, which lies on no other ring.
    std::vector<int32_t> parent(size_t(rings), -1);
    for (int32_t r = 0; r < rings; ++r) {
        const PolygonSegment& v0 = sim.segments[c.ringStart[size_t(r)]];
        const PolygonSegment& v1 = sim.segments[v0.next];
        const Vec2 p = {0.5 * (v0.x + v1.x), 0.5 * (v0.y + v1.y)};
        for (int32_t q = 0; q < rings; ++q)
            if (q != r && ringEncloses(sim, c, q, p)) ++c.ringDepth[size_t(r)];
    }
    // The innermost ring around a hole is the one around it one level up. Traced
    // outlines always have one; rings that cross (no tracer draws them) could
    // leave a hole without, and it then counts as a conductor of its own.
    for (int32_t r = 0; r < rings; ++r) {
        if (c.ringDepth[size_t(r)] % 2 == 0) continue;
        const PolygonSegment& v0 = sim.segments[c.ringStart[size_t(r)]];
        const PolygonSegment& v1 = sim.segments[v0.next];
        const Vec2 p = {0.5 * (v0.x + v1.x), 0.5 * (v0.y + v1.y)};
        for (int32_t q = 0; q < rings && parent[size_t(r)] < 0; ++q)
            if (c.ringDepth[size_t(q)] == c.ringDepth[size_t(r)] - 1 && ringEncloses(sim, c, q, p)) parent[size_t(r)] = q;
    }
    for (int32_t r = 0; r < rings; ++r)
        if (parent[size_t(r)] < 0) c.ringConductor[size_t(r)] = c.conductorCount++;
    for (int32_t r = 0; r < rings; ++r)
        if (parent[size_t(r)] >= 0) c.ringConductor[size_t(r)] = c.ringConductor[size_t(parent[size_t(r)])];
}

std::vector<char> fieldFreeRings(const Simulation& sim, const OutlineConductors& c, bool zeroTotal) {
    const int32_t rings = int32_t(c.ringStart.size());
    std::vector<char> free(size_t(rings), 0);
    std::vector<Vec2> inner(static_cast<size_t>(rings));  // a point on each ring, on no other
    for (int32_t r = 0; r < rings; ++r) {
        const PolygonSegment& v0 = sim.segments[c.ringStart[size_t(r)]];
        const PolygonSegment& v1 = sim.segments[v0.next];
        inner[size_t(r)] = {0.5 * (v0.x + v1.x), 0.5 * (v0.y + v1.y)};
    }
    for (int32_t h = 0; h < rings; ++h) {
        if (c.ringDepth[size_t(h)] % 2 == 0) continue;
        const int32_t owner = c.ringConductor[size_t(h)];
        int32_t others = 0, held = 0;
        for (int32_t r = 0; r < rings; ++r) {
            if (c.ringConductor[size_t(r)] == owner) continue;
            ++others;
            if (ringEncloses(sim, c, h, inner[size_t(r)])) ++held;
        }
        if (held == 0) {
            free[size_t(h)] = 1;
        } else if (zeroTotal && held == others) {
            for (int32_t r = 0; r < rings; ++r)
                if (r != h && c.ringConductor[size_t(r)] == owner) free[size_t(r)] = 1;
        }
    }
    return free;
}

int32_t conductorAt(const Simulation& sim, const OutlineConductors& c, Vec2 p) {
    int32_t innermost = -1;
    for (size_t r = 0; r < c.ringStart.size(); ++r)
        if ((innermost < 0 || c.ringDepth[r] > c.ringDepth[size_t(innermost)]) && ringEncloses(sim, c, int32_t(r), p))
            innermost = int32_t(r);
    if (innermost < 0 || c.ringDepth[size_t(innermost)] % 2 != 0) return -1;
    return c.ringConductor[size_t(innermost)];
}

void countConductorCharges(const Simulation& sim, const OutlineConductors& c, std::vector<int32_t>& counts) {
    counts.assign(size_t(c.conductorCount), 0);
    for (int32_t i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& q = sim.charges[i];
        const int32_t conductor = q.surface && q.segment ? c.ringConductor[size_t(q.segment->ring)]
                                                         : conductorAt(sim, c, {q.x, q.y});
        if (conductor >= 0) ++counts[size_t(conductor)];
    }
}

