// Initial placement of the charges on square rings around a start point.
#include "run/placement.h"

#include <cassert>
#include <cmath>
#include <cstdint>

#include "outline/index.h"
#include "util/console.h"
#include "util/fatal.h"

namespace {

// A start point that needs more rings than this before they even reach the
// outline's bounds is refused rather than searched from: 16.7 million pixels
// away at spacing 1, and skipping that many rings takes about 80 ms.
constexpr int64_t MAX_PLACEMENT_RINGS = int64_t(1) << 24;

struct Bounds {
    double minX, maxX, minY, maxY;
};

// Bounds of every record the inside test walks, the closing one included: the
// reader keeps the path's last point there without checking that it returns to
// vertex 0, and a point beyond the ring's own bounds may be inside then.
Bounds outlineBounds(const Simulation& sim) {
    const PolygonSegment* v = sim.segments;
    Bounds b{v[0].x, v[0].x, v[0].y, v[0].y};
    for (int32_t i = 1; i < sim.segmentCount; ++i) {
        b.minX = std::fmin(b.minX, v[i].x);
        b.maxX = std::fmax(b.maxX, v[i].x);
        b.minY = std::fmin(b.minY, v[i].y);
        b.maxY = std::fmax(b.maxY, v[i].y);
    }
    return b;
}

bool isVertex(const Simulation& sim, Vec2 p) {
    for (int32_t i = 0; i < sim.segmentCount - 1; ++i)
        if (sim.segments[i].x == p.x && sim.segments[i].y == p.y && isVertexRecord(sim, i)) return true;
    return false;
}

// The first i in [0, l] whose grid coordinate i * s + origin is >= bound (> bound
// when `strict`), or l + 1. Rounding keeps i * s + origin non-decreasing in i, so
// the grid coordinates within a closed interval are one run of indexes, and this
// finds its ends exactly as the points themselves are computed.
int64_t firstIndexPast(double origin, double s, int64_t l, double bound, bool strict) {
    int64_t lo = 0, hi = l + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const double v = double(mid) * s + origin;
        if (strict ? v > bound : v >= bound)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

}  // namespace

// Ring k is the border of the (2k+1) x (2k+1) grid block around the start point,
// walked column by column (m, smallest x first) and down each column (q). A
// point outside the outline's bounds has winding number 0, so only the part of
// a ring within the bounds is tested; the order of the points kept is that of
// the full walk. Once a ring's border lies wholly outside the bounds, no later
// ring can add a charge either.
void placeInitialCharges(Simulation& sim, double sx, double sy) {
    assert(sim.segmentCount >= 2 && sim.chargeCount == 0);
    if (sim.requestedCharges == 0) logError("charges=0: a bitmap start needs at least one charge");
    if (sim.requestedCharges > uint32_t(INT32_MAX))
        logError("charges=%u: at most %d charges", sim.requestedCharges, INT32_MAX);
    const double s = 1.0 / sim.chargesperpixel;
    if (!(s > 0.0) || !std::isfinite(s))
        logError("chargesperpixel must be a positive number, not %g", sim.chargesperpixel);
    if (!std::isfinite(sx) || !std::isfinite(sy)) logError("chargeloc=%g,%g is not a point", sx, sy);

    sim.totalCharges = int32_t(sim.requestedCharges);
    int32_t r = sim.totalCharges;
    const Bounds b = outlineBounds(sim);

    double x0 = sx, y0 = sy;
    // A large placement takes a while: a SIGINT ends the run within a few
    // thousand points.
    uint32_t sinceLook = 0;
    auto lookForStop = [&sinceLook] {
        if (++sinceLook < 4096) return;
        sinceLook = 0;
        if (stopRequested()) endInterrupted("interrupted: the run ends before its first cycle");
    };
    for (int64_t k = 1;; ++k) {
        lookForStop();
        // After k rings the corner is sx with s subtracted k times. sx - k*s can
        // differ in the last bit (spacing 1/3), and positions are compared exactly.
        // A spacing below half the resolution of doubles there leaves the corner
        // where it is (checked below, once the rings have reached the bounds).
        const bool stalled = x0 - s == x0 || y0 - s == y0;
        x0 -= s;
        y0 -= s;
        const int64_t l = 2 * k;
        const bool missesBounds =
            double(l) * s + x0 < b.minX || x0 > b.maxX || double(l) * s + y0 < b.minY || y0 > b.maxY;
        if (missesBounds) {  // a start point outside the bounds: the rings have yet to reach them
            if (k >= MAX_PLACEMENT_RINGS)
                logError("chargeloc=%g,%g lies too far from the conductor for a placement grid of spacing %g", sx, sy,
                         s);
            continue;
        }
        // A corner that no longer moves makes every ring repeat the same few
        // points: charges on top of each other, or a search without end.
        if (stalled)
            logError("chargesperpixel=%g is too fine: the grid points around %g,%g coincide", sim.chargesperpixel,
                     x0, y0);
        const int64_t mFirst = firstIndexPast(x0, s, l, b.minX, false);
        const int64_t mEnd = firstIndexPast(x0, s, l, b.maxX, true);
        const int64_t qFirst = firstIndexPast(y0, s, l, b.minY, false);
        const int64_t qEnd = firstIndexPast(y0, s, l, b.maxY, true);
        if (mFirst > 0 && mEnd <= l && qFirst > 0 && qEnd <= l)
            logError(
                "the conductor holds only %d of the %u charges requested on a grid of %g per pixel: "
                "use a larger chargesperpixel",
                sim.chargeCount, sim.requestedCharges, sim.chargesperpixel);

        // Adds the charge at grid point (m, q) when it is admissible; true when
        // that was the last one needed.
        auto tryPoint = [&](int64_t m, int64_t q) {
            lookForStop();
            const Vec2 p{double(m) * s + x0, double(q) * s + y0};
            if (outlineWinding(sim, p) == 0 || isVertex(sim, p)) return false;
            ConductorCharge& charge = addConductorCharge(sim);
            charge.x = p.x;
            charge.y = p.y;
            return --r == 0;
        };
        for (int64_t m = mFirst; m < mEnd; ++m) {
            if (m == 0 || m == l) {
                for (int64_t q = qFirst; q < qEnd; ++q)
                    if (tryPoint(m, q)) return;
            } else {  // an inner column has only its top and bottom point on the ring
                if (qFirst == 0 && tryPoint(m, 0)) return;
                if (qEnd == l + 1 && tryPoint(m, l)) return;
            }
        }
    }
}
