// Plane geometry: dot product, point-in-polygon winding number, segment intersection.
#include "outline/geometry.h"

#include <cmath>

namespace {

// Is p within the segment s0-s1? Tested on x, or on y when the segment is
// vertical; both ends count, the other coordinate is not examined.
bool containsPoint(Vec2 s0, Vec2 s1, Vec2 p) {
    if (s0.x != s1.x) return (s0.x <= p.x && p.x <= s1.x) || (s0.x >= p.x && p.x >= s1.x);
    return (s0.y <= p.y && p.y <= s1.y) || (s0.y >= p.y && p.y >= s1.y);
}

}  // namespace

double dotProduct(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

int wn_PnPoly(Vec2 P, const PolygonSegment* V, int n) {
    int wn = 0;
    for (int i = 0; i < n; ++i) {
        // From a ring's closing record to the next ring's first vertex runs no edge.
        if (V[i].ring == V[i + 1].ring) wn += edgeWinding(V[i].x, V[i].y, V[i + 1].x, V[i + 1].y, P);
    }
    return wn;
}

int intersectMethod1(Vec2 a0, Vec2 a1, Vec2 b0, Vec2 b1, Vec2& out) {
    const Vec2 u = {a1.x - a0.x, a1.y - a0.y};
    const Vec2 v = {b1.x - b0.x, b1.y - b0.y};
    const Vec2 w = {a0.x - b0.x, a0.y - b0.y};
    const double D = u.x * v.y - u.y * v.x;

    if (std::fabs(D) < 1e-8) {  // parallel, or one of them is a point
        if (u.x * w.y - u.y * w.x != 0 || v.x * w.y - v.y * w.x != 0) return 0;  // not on one line
        const double du = u.x * u.x + u.y * u.y;
        const double dv = v.x * v.x + v.y * v.y;
        if (du == 0 && dv == 0) {
            if (a0.x != b0.x || a0.y != b0.y) return 0;
            out = a0;
            return 1;
        }
        if (du == 0) {
            if (!containsPoint(b0, b1, a0)) return 0;
            out = a0;
            return 1;
        }
        if (dv == 0) {
            if (!containsPoint(a0, a1, b0)) return 0;
            out = b0;
            return 1;
        }
        // Collinear: a's ends as parameters t along b, clipped to [0, 1].
        double t0, t1;
        if (v.x != 0) {
            t0 = w.x / v.x;
            t1 = (a1.x - b0.x) / v.x;
        } else {
            t0 = w.y / v.y;
            t1 = (a1.y - b0.y) / v.y;
        }
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > 1 || t1 < 0) return 0;
        t0 = t0 > 0 ? t0 : 0;
        t1 = t1 < 1 ? t1 : 1;
        out = {b0.x + t0 * v.x, b0.y + t0 * v.y};
        return t0 == t1 ? 1 : 2;
    }

    // Crossing lines: a0 + sI u = b0 + tI v, both parameters within [0, 1].
    const double sI = (v.x * w.y - v.y * w.x) / D;
    if (sI < 0 || sI > 1) return 0;
    const double tI = (u.x * w.y - u.y * w.x) / D;
    if (tI < 0 || tI > 1) return 0;
    out = {a0.x + sI * u.x, a0.y + sI * u.y};
    return 1;
}
