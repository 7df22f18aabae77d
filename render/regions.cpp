// Which part of the plane a point of a picture lies in.
#include "render/regions.h"

#include <algorithm>
#include <cmath>

#include "outline/geometry.h"

namespace {

// Is p inside ring r (its own polygon, whatever the other rings)?
bool insideRing(const Simulation& sim, const OutlineConductors& c, int32_t r, Vec2 p) {
    return wn_PnPoly(p, sim.segments + c.ringStart[size_t(r)], c.ringVertices[size_t(r)]) != 0;
}

// Bounds of every ring, so that most rings are passed over without a walk.
struct Box {
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    bool contains(Vec2 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

}  // namespace

PlaneRegions findPlaneRegions(const Simulation& sim) {
    PlaneRegions out;
    if (sim.segmentCount < 2) return out;
    findOutlineConductors(sim, out.conductors);
    const OutlineConductors& c = out.conductors;
    const size_t rings = c.ringStart.size();
    std::vector<Box> box(rings);
    for (size_t r = 0; r < rings; ++r)
        for (int32_t k = 0; k < c.ringVertices[r]; ++k) {
            const PolygonSegment& v = sim.segments[c.ringStart[r] + k];
            box[r].x0 = std::min(box[r].x0, v.x);
            box[r].x1 = std::max(box[r].x1, v.x);
            box[r].y0 = std::min(box[r].y0, v.y);
            box[r].y1 = std::max(box[r].y1, v.y);
        }
    out.fieldFree.assign(rings, 0);
    std::vector<uint8_t> holds(rings, 0);  // a charge on the ring or inside it
    for (int32_t i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& q = sim.charges[i];
        // On a ring, it is in the cavity of that ring; anywhere else, in that of
        // every hole around its position (a charge on a conductor inside a hole too).
        const int32_t on = q.surface && q.segment ? q.segment->ring : -1;
        if (on >= 0 && size_t(on) < rings) holds[size_t(on)] = 1;
        for (size_t r = 0; r < rings; ++r)
            if (!holds[r] && int32_t(r) != on && c.ringDepth[r] % 2 == 1 && box[r].contains({q.x, q.y}) &&
                insideRing(sim, c, int32_t(r), {q.x, q.y}))
                holds[r] = 1;
    }
    for (size_t r = 0; r < rings; ++r) out.fieldFree[r] = c.ringDepth[r] % 2 == 1 && !holds[r];
    return out;
}

std::vector<int32_t> innermostRings(const Simulation& sim, const OutlineConductors& c, double spacing,
                                    int32_t columns, int32_t rows) {
    std::vector<int32_t> out(size_t(columns) * size_t(rows), -1);
    if (c.ringStart.empty() || !(spacing > 0)) return out;
    // Each segment goes to the rows whose height y = j * spacing it spans, half
    // open as the winding number counts it: min <= y < max.
    std::vector<std::vector<int32_t>> byRow(static_cast<size_t>(rows));
    for (int32_t i = 0; i < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        const PolygonSegment &a = sim.segments[i], &b = sim.segments[i + 1];
        const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        const double first = std::max(0.0, std::ceil(lo / spacing));
        for (double j = first; j < rows && j * spacing < hi; ++j) byRow[size_t(j)].push_back(i);
    }
    struct Crossing {
        double x;
        int32_t ring;
    };
    std::vector<Crossing> crossings;
    std::vector<int32_t> active;
    for (int32_t j = 0; j < rows; ++j) {
        const double y = j * spacing;
        crossings.clear();
        for (const int32_t i : byRow[size_t(j)]) {
            const PolygonSegment &a = sim.segments[i], &b = sim.segments[i + 1];
            crossings.push_back({a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), a.ring});
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& p, const Crossing& q) { return p.x < q.x || (p.x == q.x && p.ring < q.ring); });
        active.clear();
        int32_t innermost = -1;
        size_t k = 0;
        for (int32_t i = 0; i < columns; ++i) {
            const double x = i * spacing;
            bool changed = false;
            for (; k < crossings.size() && crossings[k].x < x; ++k) {
                const auto at = std::find(active.begin(), active.end(), crossings[k].ring);
                if (at == active.end())
                    active.push_back(crossings[k].ring);
                else
                    active.erase(at);
                changed = true;
            }
            // Rings never cross, so the rings around a point nest: the deepest is innermost.
            if (changed) {
                innermost = -1;
                for (const int32_t r : active)
                    if (innermost < 0 || c.ringDepth[size_t(r)] > c.ringDepth[size_t(innermost)]) innermost = r;
            }
            out[size_t(j) * size_t(columns) + size_t(i)] = innermost;
        }
    }
    return out;
}
