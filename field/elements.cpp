// Boundary elements on the outline. Their sizes follow the density: it is smooth
// along straight runs, varies on the scale of the gap where another part of the
// outline comes close, and goes as a power of the distance from a vertex
// (r^(pi/beta - 1), beta the angle on the field's side), which geometric grading
// toward the vertex resolves with a number of elements that grows only with the
// logarithm of the range of sizes.
#include "field/elements.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace {

using std::numbers::pi;

constexpr double ELEMENT_GROWTH_LIMIT = 4.0;

struct RingWalk {
    std::vector<double> arc;         // per outline record: px from its ring's vertex 0
    std::vector<double> ringLength;  // per ring
};

RingWalk walkRings(const Simulation& sim, const OutlineConductors& c) {
    RingWalk w;
    w.arc.assign(size_t(sim.segmentCount), 0.0);
    w.ringLength.assign(c.ringStart.size(), 0.0);
    for (size_t r = 0; r < c.ringStart.size(); ++r) {
        double arc = 0;
        int32_t i = c.ringStart[r];
        do {
            w.arc[size_t(i)] = arc;
            arc += sim.segments[i].length;
            i = sim.segments[i].next;
        } while (i != c.ringStart[r]);
        w.ringLength[r] = arc;
    }
    return w;
}

// How far the density at a vertex is from smooth: the exponent of r^(pi/beta - 1)
// from the nearest integer (an exponent of 1 is a density that falls linearly to
// the corner), at most 1/2. beta is the angle on the side away from the metal:
// the segments' normals point into it, so a turn toward the normal is a convex
// corner of the metal.
double cornerStrength(const Simulation& sim, const PolygonSegment& v) {
    const PolygonSegment& in = sim.segments[v.prev];
    const double cross = in.dx * v.dy - in.dy * v.dx;
    const double dot = in.dx * v.dx + in.dy * v.dy;
    const double turn = std::atan2(std::fabs(cross), dot);
    const bool convex = v.dx * in.normal.x + v.dy * in.normal.y > 0;
    const double beta = convex ? pi + turn : pi - turn;
    if (beta <= 0) return 0.5;
    const double exponent = pi / beta - 1;
    return std::fmin(0.5, std::fabs(exponent - std::round(exponent)));
}

// Relative element size toward vertex v: an element ends at most grading times
// its distance from the vertex; infinite where the density is smooth there.
double vertexGrading(const Simulation& sim, const PolygonSegment& v, const ElementRule& rule) {
    if (rule.grading <= 0) return INFINITY;
    const double s = cornerStrength(sim, v);
    if (s < rule.smoothExponent) return INFINITY;
    // At most 1 + ELEMENT_GROWTH_LIMIT from one element to the next, so that the
    // weakest graded corners still get a few elements of their own.
    return std::fmin(ELEMENT_GROWTH_LIMIT, rule.grading * (1.0 / 3.0) / s);
}

// The first element at vertex v, relative to the shorter segment there: the
// weaker the singularity, the less of the charge near the vertex the first
// element misplaces, and the larger it may be.
double firstElement(const Simulation& sim, const PolygonSegment& v, const ElementRule& rule) {
    return std::pow(rule.cornerLength, std::fmin(1.0, rule.cornerScale * cornerStrength(sim, v)));
}

// The segments in square cells of the plane, for the distance to the nearest
// other part of the outline. Only distances below maxLength / gapFraction limit
// an element, so a query looks at the cells within that reach.
struct SegmentGrid {
    double x0 = 0, y0 = 0, cell = 1;
    int32_t columns = 1, rows = 1;
    std::vector<int32_t> first;  // per cell, into items; then the item count
    std::vector<int32_t> items;  // segment records

    void build(const Simulation& sim, const OutlineConductors& c, double reach) {
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (size_t r = 0; r < c.ringStart.size(); ++r)
            for (int32_t i = c.ringStart[r]; i < c.ringStart[r] + c.ringVertices[r]; ++i) {
                minX = std::fmin(minX, sim.segments[i].x), maxX = std::fmax(maxX, sim.segments[i].x);
                minY = std::fmin(minY, sim.segments[i].y), maxY = std::fmax(maxY, sim.segments[i].y);
            }
        x0 = minX, y0 = minY;
        cell = std::fmax(reach, 1.0);
        // Keep the table to some millions of cells, whatever the drawing's size.
        while ((maxX - minX) / cell * ((maxY - minY) / cell) > 4e6) cell *= 2;
        columns = int32_t((maxX - minX) / cell) + 1;
        rows = int32_t((maxY - minY) / cell) + 1;
        std::vector<int32_t> count(size_t(columns) * size_t(rows) + 1, 0);
        auto forCells = [&](const PolygonSegment& s, auto&& f) {
            const PolygonSegment& e = sim.segments[s.next];
            const int32_t cx0 = column(std::fmin(s.x, e.x)), cx1 = column(std::fmax(s.x, e.x));
            const int32_t cy0 = row(std::fmin(s.y, e.y)), cy1 = row(std::fmax(s.y, e.y));
            for (int32_t y = cy0; y <= cy1; ++y)
                for (int32_t x = cx0; x <= cx1; ++x) f(size_t(y) * size_t(columns) + size_t(x));
        };
        for (size_t r = 0; r < c.ringStart.size(); ++r)
            for (int32_t i = c.ringStart[r]; i < c.ringStart[r] + c.ringVertices[r]; ++i)
                forCells(sim.segments[i], [&](size_t k) { ++count[k + 1]; });
        for (size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
        first = count;
        items.assign(size_t(count.back()), 0);
        for (size_t r = 0; r < c.ringStart.size(); ++r)
            for (int32_t i = c.ringStart[r]; i < c.ringStart[r] + c.ringVertices[r]; ++i)
                forCells(sim.segments[i], [&](size_t k) { items[size_t(count[k]++)] = i; });
    }
    int32_t column(double x) const { return std::clamp(int32_t((x - x0) / cell), 0, columns - 1); }
    int32_t row(double y) const { return std::clamp(int32_t((y - y0) / cell), 0, rows - 1); }
};

// The nearest point to p on segment i, and how far along it lies.
Vec2 nearestOnSegment(const PolygonSegment& s, Vec2 p, double& along) {
    along = std::clamp((p.x - s.x) * s.dx + (p.y - s.y) * s.dy, 0.0, s.length);
    return {s.x + s.dx * along, s.y + s.dy * along};
}

// How far the piece of segment `self` around m (half length `half`, at `arc`
// along its ring) lies at least from the nearest other part of any outline,
// looked for up to `reach`; reach when there is none that close.
double distanceToOtherParts(const Simulation& sim, const SegmentGrid& grid, const RingWalk& walk,
                            const PolygonSegment& self, Vec2 m, double half, double arc, double reach) {
    double nearest = reach + half;
    const int32_t cx0 = grid.column(m.x - nearest), cx1 = grid.column(m.x + nearest);
    const int32_t cy0 = grid.row(m.y - nearest), cy1 = grid.row(m.y + nearest);
    const double ringLength = walk.ringLength[size_t(self.ring)];
    for (int32_t y = cy0; y <= cy1; ++y)
        for (int32_t x = cx0; x <= cx1; ++x) {
            const size_t k = size_t(y) * size_t(grid.columns) + size_t(x);
            for (int32_t n = grid.first[k]; n < grid.first[k + 1]; ++n) {
                const PolygonSegment& s = sim.segments[grid.items[size_t(n)]];
                double along;
                const Vec2 q = nearestOnSegment(s, m, along);
                const double d = std::hypot(q.x - m.x, q.y - m.y);
                if (d >= nearest) continue;
                // Across the metal there is no field to resolve: the two faces of
                // a thin strip or shield each carry a density as smooth as a lone face.
                if ((q.x - m.x) * self.normal.x + (q.y - m.y) * self.normal.y > 0) continue;
                if (s.ring == self.ring) {
                    // Along the ring as near as across: the same stretch of outline.
                    const double gap = std::fabs(walk.arc[size_t(s.index)] + along - arc);
                    if (std::fmin(gap, ringLength - gap) <= 2 * d + half) continue;
                }
                nearest = d;
            }
        }
    return std::fmax(nearest - half, 0.0);
}

// The longest element allowed on the piece [t0, t1] of segment s by the gap rule;
// the piece is split where its own length would hide a close part.
void gapLimits(const Simulation& sim, const SegmentGrid& grid, const RingWalk& walk, const ElementRule& rule,
               const PolygonSegment& s, double t0, double t1, std::vector<double>& cuts, std::vector<double>& caps) {
    const double half = 0.5 * (t1 - t0), t = 0.5 * (t0 + t1);
    const Vec2 m{s.x + s.dx * t, s.y + s.dy * t};
    const double reach = rule.maxLength / rule.gapFraction;
    const double d = distanceToOtherParts(sim, grid, walk, s, m, half, walk.arc[size_t(s.index)] + t, reach);
    const double cap = std::fmax(ELEMENT_GAP_FLOOR, std::fmin(rule.maxLength, rule.gapFraction * d));
    if (cap < half && half > ELEMENT_GAP_FLOOR) {
        gapLimits(sim, grid, walk, rule, s, t0, t, cuts, caps);
        gapLimits(sim, grid, walk, rule, s, t, t1, cuts, caps);
        return;
    }
    cuts.push_back(t1);
    caps.push_back(cap);
}

// Node parameters along one segment of length L, 0 first, L excluded: geometric
// from each graded end (first element `first`, growth 1 + g), evenly between,
// each piece of the even part no longer than its cap.
void segmentNodes(double L, double firstA, double gA, double firstB, double gB, const std::vector<double>& cuts,
                  const std::vector<double>& caps, std::vector<double>& t) {
    t.clear();
    const double smallestCap = *std::min_element(caps.begin(), caps.end());
    auto capAt = [&](double x) {
        for (size_t k = 0; k < cuts.size(); ++k)
            if (x <= cuts[k]) return caps[k];
        return caps.back();
    };
    // A graded run goes on while its elements (x g / (1 + g) for the one ending
    // at x) stay below the cap, and never past the point where the two runs'
    // sizes meet.
    const double meet = std::isinf(gA) ? 0 : std::isinf(gB) ? L : L * gB / (gA + gB);
    std::vector<double> fromA{0}, fromB;
    if (!std::isinf(gA))
        for (double x = std::fmin(firstA, smallestCap);;) {
            if (x >= meet || x * gA / (1 + gA) >= capAt(x)) break;
            fromA.push_back(x);
            x *= 1 + gA;
        }
    if (!std::isinf(gB))
        for (double x = std::fmin(firstB, smallestCap);;) {
            if (L - x <= meet || x * gB / (1 + gB) >= capAt(L - x)) break;
            fromB.push_back(L - x);
            x *= 1 + gB;
        }
    // Where the two runs meet, the gap between them may be a sliver: their two
    // nodes then become one in its middle, the same seen from either end.
    if (fromA.size() > 1 && !fromB.empty()) {
        const double a = fromA.back(), b = fromB.back();
        const double beforeA = a - fromA[fromA.size() - 2];
        const double afterB = (fromB.size() > 1 ? fromB[fromB.size() - 2] : L) - b;
        if (b - a < 0.5 * std::fmin(beforeA, afterB)) {
            fromA.back() = 0.5 * (a + b);
            fromB.pop_back();
        }
    }
    // The even part from the last node of A to the first of B, piece by piece of
    // the caps, each piece in equal elements.
    const double a = fromA.back(), b = fromB.empty() ? L : fromB.back();
    t = fromA;
    if (b > a) {
        double x = a;
        for (size_t k = 0; k < cuts.size() && x < b; ++k) {
            const double end = std::fmin(cuts[k], b);
            if (end <= x) continue;
            const double n = std::ceil((end - x) / caps[k] - 1e-9);
            for (double i = 1; i < n; ++i) t.push_back(x + (end - x) * (i / n));
            if (end < b) t.push_back(end);
            x = end;
        }
    }
    for (size_t k = fromB.size(); k-- > 0;) t.push_back(fromB[k]);
}

// Fills the midpoints, lengths and arcs of the elements from start[first] on,
// which all belong to ring `ring`.
void finishRing(ElementSet& set, size_t first) {
    for (size_t e = first; e < set.start.size(); ++e) {
        const Vec2 p = set.start[e], q = e + 1 < set.start.size() ? set.start[e + 1] : set.start[first];
        ContinuumElement& el = set.elements[e];
        el.x = 0.5 * (p.x + q.x);
        el.y = 0.5 * (p.y + q.y);
        el.length = std::hypot(q.x - p.x, q.y - p.y);
    }
}

// Nodes at parameters t of segment a-b (t in px from a), interpolated as
// a (1 - s) + b s so that neighbouring elements share their end points bit for bit.
void addSegmentElements(const Simulation& sim, const OutlineConductors& c, int32_t ring, const PolygonSegment& a,
                        double arc, const std::vector<double>& t, ElementSet& set) {
    const PolygonSegment& b = sim.segments[a.next];
    for (size_t k = 0; k < t.size(); ++k) {
        const double s0 = t[k] / a.length;
        const double next = k + 1 < t.size() ? t[k + 1] : a.length;
        set.start.push_back(k == 0 ? Vec2{a.x, a.y} : Vec2{a.x * (1 - s0) + b.x * s0, a.y * (1 - s0) + b.y * s0});
        ContinuumElement el{};
        el.ring = ring;
        el.conductor = c.ringConductor[size_t(ring)];
        el.arc = arc + 0.5 * (t[k] + next);
        set.elements.push_back(el);
    }
}

}  // namespace

Vec2 ElementSet::end(size_t e) const {
    const ContinuumElement& el = elements[e];
    const size_t next = e + 1;
    if (next < elements.size() && elements[next].ring == el.ring) return start[next];
    return start[size_t(ringFirstElement[size_t(el.ring)])];
}

namespace {

// Walks every ring from its vertex 0 and cuts each segment at the parameters
// nodes(segment, t) gives (0 first, ascending, its length excluded).
template <typename Nodes>
void cutRings(const Simulation& sim, const OutlineConductors& c, const RingWalk& walk, ElementSet& set, Nodes&& nodes,
              const std::vector<char>& skip = {}) {
    set = ElementSet{};
    std::vector<double> t;
    for (int32_t r = 0; r < int32_t(c.ringStart.size()); ++r) {
        const size_t first = set.start.size();
        set.ringFirstElement.push_back(int32_t(first));
        if (size_t(r) < skip.size() && skip[size_t(r)]) continue;
        int32_t i = c.ringStart[size_t(r)];
        do {
            const PolygonSegment& a = sim.segments[i];
            t.clear();
            nodes(a, t);
            addSegmentElements(sim, c, r, a, walk.arc[size_t(i)], t, set);
            i = a.next;
        } while (i != c.ringStart[size_t(r)]);
        finishRing(set, first);
    }
    set.ringFirstElement.push_back(int32_t(set.start.size()));
}

}  // namespace

void buildGradedElements(const Simulation& sim, const OutlineConductors& c, const ElementRule& rule, ElementSet& set) {
    const RingWalk walk = walkRings(sim, c);
    SegmentGrid grid;
    grid.build(sim, c, rule.maxLength / rule.gapFraction);
    std::vector<double> cuts, caps;
    cutRings(sim, c, walk, set, [&](const PolygonSegment& a, std::vector<double>& t) {
        const PolygonSegment& b = sim.segments[a.next];
        cuts.clear();
        caps.clear();
        for (double t0 = 0; t0 < a.length;) {
            const double t1 = std::fmin(a.length, t0 + rule.maxLength);
            gapLimits(sim, grid, walk, rule, a, t0, t1, cuts, caps);
            t0 = t1;
        }
        cuts.back() = a.length;
        // Neighbouring pieces with the same limit are one stretch: the even part
        // breaks only where the limit changes.
        size_t kept = 0;
        for (size_t k = 0; k < cuts.size(); ++k) {
            if (kept > 0 && caps[kept - 1] == caps[k]) {
                cuts[kept - 1] = cuts[k];
                continue;
            }
            cuts[kept] = cuts[k], caps[kept] = caps[k], ++kept;
        }
        cuts.resize(kept), caps.resize(kept);
        const double shortestA = std::fmin(a.length, sim.segments[a.prev].length);
        const double shortestB = std::fmin(a.length, b.length);
        segmentNodes(a.length, std::fmin(firstElement(sim, a, rule) * shortestA, rule.firstElementCap),
                     vertexGrading(sim, a, rule), std::fmin(firstElement(sim, b, rule) * shortestB, rule.firstElementCap),
                     vertexGrading(sim, b, rule), cuts, caps, t);
    }, rule.skipRings);
}

void buildUniformElements(const Simulation& sim, const OutlineConductors& c, double h, ElementSet& set) {
    cutRings(sim, c, walkRings(sim, c), set, [&](const PolygonSegment& a, std::vector<double>& t) {
        const int32_t k = a.length <= h ? 1 : int32_t(std::ceil(a.length / h));
        for (int32_t e = 0; e < k; ++e) t.push_back(a.length * (double(e) / k));
    });
}

void halveElements(const ElementSet& coarse, ElementSet& fine) {
    fine = ElementSet{};
    fine.elements.reserve(2 * coarse.elements.size());
    fine.start.reserve(2 * coarse.elements.size());
    const size_t rings = coarse.ringFirstElement.size() - 1;
    for (size_t r = 0; r < rings; ++r) {
        const size_t first = fine.start.size();
        fine.ringFirstElement.push_back(int32_t(first));
        for (int32_t e = coarse.ringFirstElement[r]; e < coarse.ringFirstElement[r + 1]; ++e) {
            const ContinuumElement& el = coarse.elements[size_t(e)];
            fine.start.push_back(coarse.start[size_t(e)]);
            fine.start.push_back({el.x, el.y});
            ContinuumElement half = el;
            half.density = 0;
            half.arc = el.arc - 0.25 * el.length;
            fine.elements.push_back(half);
            half.arc = el.arc + 0.25 * el.length;
            fine.elements.push_back(half);
        }
        finishRing(fine, first);
    }
    fine.ringFirstElement.push_back(int32_t(fine.start.size()));
}

double uniformElementCount(const Simulation& sim, const OutlineConductors& c, double h) {
    double total = 0;
    for (size_t r = 0; r < c.ringStart.size(); ++r) {
        int32_t i = c.ringStart[r];
        do {
            const double L = sim.segments[i].length;
            total += L <= h ? 1 : std::ceil(L / h);
            i = sim.segments[i].next;
        } while (i != c.ringStart[r]);
    }
    return total;
}
