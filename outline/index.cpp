// The outline's segments by horizontal band: the inside test and the crossing search over every ring.
//
// Every interior step asks whether its trial point is inside the conductor, and a
// step that leaves it searches for the segment it crossed. Walking all segments
// for that costs as much as the force phase on a drawing of a few thousand
// vertices (2000 charges, 3000 vertices: 6 million edge tests per cycle against
// 4 million force pairs). A band holds every segment whose y range meets it, in
// ascending index, so both questions read a handful of segments and get exactly
// the answers of the full walk.
#include "outline/index.h"

#include <cmath>
#include <cstdlib>

#include "outline/geometry.h"

namespace {

// Bands ask for at most this many segment entries per segment on average: a
// drawing of tall thin stripes, where every segment spans the whole height,
// gets few bands instead of a quadratic table.
constexpr double ENTRIES_PER_SEGMENT = 4.0;
constexpr int32_t MAX_BANDS = 1 << 20;

// The band of a y within [top, bottom]. Monotone in y: (y - top) and the product
// round monotonically, so a segment entered in the bands of its lowest and
// highest y is in the band of every y between them.
int32_t bandOf(const OutlineIndex& ix, double y) {
    const double t = (y - ix.top) * ix.bandsPerPixel;
    return t < double(ix.bandCount) ? int32_t(t) : ix.bandCount - 1;
}

double segmentMinY(const BandSegment& e) { return e.y0 < e.y1 ? e.y0 : e.y1; }
double segmentMaxY(const BandSegment& e) { return e.y0 < e.y1 ? e.y1 : e.y0; }

int32_t scanForCrossing(const Simulation& sim, Vec2 a0, Vec2 a1, Vec2& out) {
    const PolygonSegment* s = sim.segments;
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i) {
        if (isVertexRecord(sim, i) && intersectMethod1(a0, a1, {s[i].x, s[i].y}, {s[i + 1].x, s[i + 1].y}, out) != 0)
            return i;
    }
    return -1;
}

}  // namespace

const char* indexOutline(Simulation& sim) {
    OutlineIndex& ix = sim.outlineIndex;
    const PolygonSegment* s = sim.segments;
    int32_t count = 0;
    double top = INFINITY, bottom = -INFINITY, sumDy = 0, longest = 0;
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        ++count;
        top = std::fmin(top, std::fmin(s[i].y, s[i + 1].y));
        bottom = std::fmax(bottom, std::fmax(s[i].y, s[i + 1].y));
        sumDy += std::fabs(s[i + 1].y - s[i].y);
        longest = std::fmax(longest, std::fabs(s[i + 1].x - s[i].x) + std::fabs(s[i + 1].y - s[i].y));
    }
    if (count == 0) return nullptr;  // nothing to sort: the searches walk the records

    // About count + bands * sumDy / height entries; as many bands as segments
    // unless that exceeds the budget.
    const double height = bottom - top;
    double bands = count < MAX_BANDS ? count : MAX_BANDS;
    if (sumDy > 0) bands = std::fmin(bands, (ENTRIES_PER_SEGMENT - 1) * count * height / sumDy);
    ix.bandCount = bands >= 1 ? int32_t(bands) : 1;
    ix.top = top;
    ix.bottom = bottom;
    ix.bandsPerPixel = height > 0 ? ix.bandCount / height : 0;
    if (!std::isfinite(ix.bandsPerPixel)) {  // a height below what a division can take
        ix.bandCount = 1;
        ix.bandsPerPixel = 0;
    }
    ix.longestSegment = longest;

    ix.bandStart = static_cast<int32_t*>(calloc(size_t(ix.bandCount) + 1, sizeof(int32_t)));
    if (!ix.bandStart) return "out of memory";
    size_t entries = 0;
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        const BandSegment e{s[i].x, s[i].y, s[i + 1].x, s[i + 1].y, i};
        const int32_t first = bandOf(ix, segmentMinY(e)), last = bandOf(ix, segmentMaxY(e));
        for (int32_t b = first; b <= last; ++b) ++ix.bandStart[b + 1];
        entries += size_t(last - first + 1);
    }
    if (entries > size_t(INT32_MAX)) return "out of memory";
    for (int32_t b = 0; b < ix.bandCount; ++b) ix.bandStart[b + 1] += ix.bandStart[b];

    ix.segments = static_cast<BandSegment*>(malloc(entries * sizeof(BandSegment)));
    int32_t* fill = static_cast<int32_t*>(malloc(size_t(ix.bandCount) * sizeof(int32_t)));
    if (!ix.segments || !fill) {
        free(fill);
        return "out of memory";
    }
    for (int32_t b = 0; b < ix.bandCount; ++b) fill[b] = ix.bandStart[b];
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        const BandSegment e{s[i].x, s[i].y, s[i + 1].x, s[i + 1].y, i};
        const int32_t first = bandOf(ix, segmentMinY(e)), last = bandOf(ix, segmentMaxY(e));
        for (int32_t b = first; b <= last; ++b) ix.segments[fill[b]++] = e;
    }
    free(fill);
    return nullptr;
}

// A segment adds to the winding number only when p.y lies in [its lowest y, its
// highest y), so the band of p.y holds every segment that counts; the others
// would add 0. The sum of the same terms in another order is the same integer.
int outlineWinding(const Simulation& sim, Vec2 p) {
    const OutlineIndex& ix = sim.outlineIndex;
    if (ix.bandCount == 0) return wn_PnPoly(p, sim.segments, sim.segmentCount - 1);
    if (!(p.y >= ix.top && p.y <= ix.bottom)) return 0;  // beyond every segment's height, or NaN
    const int32_t b = bandOf(ix, p.y);
    int wn = 0;
    for (int32_t k = ix.bandStart[b]; k < ix.bandStart[b + 1]; ++k) {
        const BandSegment& e = ix.segments[k];
        wn += edgeWinding(e.x0, e.y0, e.x1, e.y1, p);
    }
    return wn;
}

// Only segments near the path are tried, those whose box comes within `pad` of
// the path's box. intersectMethod1 can report a meeting that exact arithmetic
// would not only through rounding: with |D| >= 1e-8 its parameters are off by
// at most about 3e-7 * |u| * |v| * (|u| + |v|) pixels along the segments (u the
// path, v a segment; errors of a few ulps in u, v, w, D and the numerators), and
// a collinear meeting needs cross products that come out exactly 0. `pad`
// covers that bound ten times over, and a path whose |u| * |v| makes the bound
// meaningless, or that is not finite, walks every segment instead. So the lowest
// crossed index is the one the full walk finds, with the same point.
int32_t findCrossedSegment(const Simulation& sim, Vec2 a0, Vec2 a1, Vec2& out) {
    const OutlineIndex& ix = sim.outlineIndex;
    const double length = std::fabs(a1.x - a0.x) + std::fabs(a1.y - a0.y);
    const double product = length * ix.longestSegment;
    if (ix.bandCount == 0 || !(product < 1e6)) return scanForCrossing(sim, a0, a1, out);
    const double pad = 1.0 + 3e-6 * product * (length + ix.longestSegment);
    const double xlo = std::fmin(a0.x, a1.x) - pad, xhi = std::fmax(a0.x, a1.x) + pad;
    const double ylo = std::fmin(a0.y, a1.y) - pad, yhi = std::fmax(a0.y, a1.y) + pad;
    if (yhi < ix.top || ylo > ix.bottom) return -1;
    const int32_t firstBand = ylo <= ix.top ? 0 : bandOf(ix, ylo);
    const int32_t lastBand = yhi >= ix.bottom ? ix.bandCount - 1 : bandOf(ix, yhi);

    int32_t best = -1;
    for (int32_t b = firstBand; b <= lastBand; ++b) {
        for (int32_t k = ix.bandStart[b]; k < ix.bandStart[b + 1]; ++k) {
            const BandSegment& e = ix.segments[k];
            if (best != -1 && e.index >= best) break;  // ascending: nothing lower follows in this band
            if (std::fmax(e.x0, e.x1) < xlo || std::fmin(e.x0, e.x1) > xhi || segmentMaxY(e) < ylo ||
                segmentMinY(e) > yhi)
                continue;
            Vec2 at;
            if (intersectMethod1(a0, a1, {e.x0, e.y0}, {e.x1, e.y1}, at) != 0) {
                best = e.index;
                out = at;
                break;
            }
        }
    }
    return best;
}

// ---- the nearest segment, when no crossing is found ----

namespace {

double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// The point of segment b0-b1 nearest to p, kept within the segment's box, and
// its squared distance from p.
double nearestOnSegment(Vec2 p, Vec2 b0, Vec2 b1, Vec2& at) {
    const Vec2 v = {b1.x - b0.x, b1.y - b0.y};
    const double vv = v.x * v.x + v.y * v.y;
    double t = vv > 0 ? ((p.x - b0.x) * v.x + (p.y - b0.y) * v.y) / vv : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    at = {std::fmin(std::fmax(b0.x + t * v.x, std::fmin(b0.x, b1.x)), std::fmax(b0.x, b1.x)),
          std::fmin(std::fmax(b0.y + t * v.y, std::fmin(b0.y, b1.y)), std::fmax(b0.y, b1.y))};
    const double dx = p.x - at.x, dy = p.y - at.y;
    return dx * dx + dy * dy;
}

// Squared distance between the path a0-a1 and the segment b0-b1, with the
// segment's point nearest the path in at. When each straddles the other's line
// they cross, at distance 0; otherwise the nearest pair of points has an end
// of one of them.
double pathToSegment(Vec2 a0, Vec2 a1, Vec2 b0, Vec2 b1, Vec2& at) {
    const Vec2 u = {a1.x - a0.x, a1.y - a0.y}, v = {b1.x - b0.x, b1.y - b0.y};
    const double d0 = cross(u, {b0.x - a0.x, b0.y - a0.y}), d1 = cross(u, {b1.x - a0.x, b1.y - a0.y});
    const double e0 = cross(v, {a0.x - b0.x, a0.y - b0.y}), e1 = cross(v, {a1.x - b0.x, a1.y - b0.y});
    if (((d0 <= 0 && d1 >= 0) || (d0 >= 0 && d1 <= 0)) && ((e0 <= 0 && e1 >= 0) || (e0 >= 0 && e1 <= 0)) &&
        d0 != d1) {
        // b0 + t (b1 - b0) lies on the path's line where the cross product, linear in t, is 0.
        const double t = std::fmin(1.0, std::fmax(0.0, d0 / (d0 - d1)));
        at = {std::fmin(std::fmax(b0.x + t * v.x, std::fmin(b0.x, b1.x)), std::fmax(b0.x, b1.x)),
              std::fmin(std::fmax(b0.y + t * v.y, std::fmin(b0.y, b1.y)), std::fmax(b0.y, b1.y))};
        return 0.0;
    }
    Vec2 ignored, on;
    double best = nearestOnSegment(b0, a0, a1, ignored);
    at = b0;
    double d = nearestOnSegment(b1, a0, a1, ignored);
    if (d < best) {
        best = d;
        at = b1;
    }
    if ((d = nearestOnSegment(a0, b0, b1, on)) < best) {
        best = d;
        at = on;
    }
    if ((d = nearestOnSegment(a1, b0, b1, on)) < best) {
        best = d;
        at = on;
    }
    return best;
}

}  // namespace

// Walks every segment: it runs only after a failed crossing search, a rounding
// case that a relaxing run meets a handful of times if at all. A point of a
// conductor's own outline is nearer to a point inside it than any other
// conductor's outline (the straight way there crosses its own), so the nearest
// point of the whole outline is the nearest of the charge's conductor.
int32_t findNearestSegment(const Simulation& sim, Vec2 a0, Vec2 a1, Vec2& out) {
    const PolygonSegment* s = sim.segments;
    int32_t best = -1;
    double bestDistance = PASS_REACH * PASS_REACH;
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        Vec2 at;
        const double d = pathToSegment(a0, a1, {s[i].x, s[i].y}, {s[i + 1].x, s[i + 1].y}, at);
        if (d < bestDistance || (best == -1 && d == bestDistance)) {
            best = i;
            bestDistance = d;
            out = at;
        }
    }
    if (best != -1) return best;
    bestDistance = INFINITY;
    for (int32_t i = 0; i + 1 < sim.segmentCount; ++i) {
        if (!isVertexRecord(sim, i)) continue;
        Vec2 at;
        const double d = nearestOnSegment(a0, {s[i].x, s[i].y}, {s[i + 1].x, s[i + 1].y}, at);
        if (d < bestDistance || best == -1) {
            best = i;
            bestDistance = d;
            out = at;
        }
    }
    return best;
}
