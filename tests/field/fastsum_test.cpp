// The fast sums of the logarithmic kernel: the element integrals against
// quadrature, the sums against the direct sum within the stated bounds on
// clustered, graded and coincident sets, the tolerance, reuse, and the same bits
// on any thread count.
#include "field/fastsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

using std::numbers::pi;

// One source per index j: a segment from start[j] to end[j], or a point charge when both ends are
// equal. The arrays must grow together, as weights, lengths and midpoints all go by the same j.
struct Sources {
    std::vector<Vec2> start, end;
    void add(Vec2 a, Vec2 b) { start.push_back(a), end.push_back(b); }
    void point(Vec2 p) { add(p, p); }
};

// The closed polygon through `corners`, each side cut into elements that grow
// geometrically by `growth` from `smallest` px at both corners up to `largest`.
void addGradedPolygon(Sources& s, const std::vector<Vec2>& corners, double smallest, double growth, double largest) {
    for (size_t c = 0; c < corners.size(); ++c) {
        const Vec2 a = corners[c], b = corners[(c + 1) % corners.size()];
        const double side = std::hypot(b.x - a.x, b.y - a.y);
        // Cuts run from the first corner to the middle and are then mirrored. A side of 10 with
        // smallest 1, growth 2 and largest 50 gives 0, 1, 3, stops since 3 + 4 passes 5, and adds
        // 7, 9 and 10. The middle element takes what is left, here 4, which can be up to twice the
        // last step tried.
        std::vector<double> cuts{0};
        for (double h = smallest; cuts.back() + h < side / 2; h = std::min(h * growth, largest))
            cuts.push_back(cuts.back() + h);
        // Reads only the cuts made before the mirroring, as k counts down from the old size while
        // the vector grows. It stops at k = 1, since the mirror of cut 0 is the side's own end,
        // pushed below.
        for (size_t k = cuts.size(); k-- > 1;) cuts.push_back(side - cuts[k]);
        cuts.push_back(side);
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            // The end of one element and the start of the next come from the same cut by the same
            // formula, so neighbours meet without a gap.
            const double f0 = cuts[k] / side, f1 = cuts[k + 1] / side;
            s.add({a.x + f0 * (b.x - a.x), a.y + f0 * (b.y - a.y)}, {a.x + f1 * (b.x - a.x), a.y + f1 * (b.y - a.y)});
        }
    }
}

// The elements are n chords with their ends on the circle, so their midpoints lie slightly inside
// it.
void addCircle(Sources& s, Vec2 centre, double radius, int n) {
    for (int k = 0; k < n; ++k) {
        const double t0 = 2 * pi * k / n, t1 = 2 * pi * (k + 1) / n;
        s.add({centre.x + radius * std::cos(t0), centre.y + radius * std::sin(t0)},
              {centre.x + radius * std::cos(t1), centre.y + radius * std::sin(t1)});
    }
}

// Used as targets, these put each target on its own source, so the sums meet their self terms. A
// point source gives back its own position.
std::vector<Vec2> midpoints(const Sources& s) {
    std::vector<Vec2> m;
    for (size_t j = 0; j < s.start.size(); ++j)
        m.push_back({0.5 * (s.start[j].x + s.end[j].x), 0.5 * (s.start[j].y + s.end[j].y)});
    return m;
}

double length(const Sources& s, size_t j) { return std::hypot(s.end[j].x - s.start[j].x, s.end[j].y - s.start[j].y); }

// |q_j|: |w| times the length, or |w| for a point.
double charge(const Sources& s, const std::vector<double>& w, size_t j) {
    // A point has length 0, and its weight is the charge itself rather than a charge per length.
    const double L = length(s, j);
    return std::fabs(w[j]) * (L > 0 ? L : 1);
}

double distanceToSource(const Sources& s, size_t j, Vec2 p) {
    const Vec2 a = s.start[j], b = s.end[j];
    const double dx = b.x - a.x, dy = b.y - a.y, L2 = dx * dx + dy * dy;
    // Fraction along the segment of the point nearest to p, clamped to its ends: for (0, 0)-(1, 0)
    // and p = (3, 0) it is 3, cut to 1, and the distance is 2. A point source takes 0, which
    // avoids dividing by its zero length.
    const double f = L2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / L2, 0.0, 1.0) : 0.0;
    return std::hypot(p.x - (a.x + f * dx), p.y - (a.y + f * dy));
}

// One potential and one field vector per target, in the order of the targets.
struct Sums {
    std::vector<double> phi, ex, ey;
    explicit Sums(size_t n) : phi(n), ex(n), ey(n) {}
};

// The reference the fast sums are held against. Its thread count differs from that of some sums
// compared with it bit for bit, so those comparisons also need the direct sum not to depend on
// threads.
Sums direct(const Sources& s, const std::vector<Vec2>& targets, const std::vector<double>& w) {
    Sums d(targets.size());
    directSum(s.start, s.end, targets, w.data(), d.phi.data(), d.ex.data(), d.ey.data(), parallelOfOwnThreads(4));
    return d;
}

Sums fast(const FastSum& sum, const std::vector<double>& w, const Parallel& parallel) {
    Sums f(size_t(sum.targetCount()));
    sum.potentialAndField(w.data(), f.phi.data(), f.ex.data(), f.ey.data(), parallel);
    return f;
}

// The header's bounds, target by target: |phi error| <= tol sum_j |q_j| and
// |E error| <= tol sum_j |q_j| / (distance to source j), over the sources that
// do not pass through the target (those are summed in closed form). Rounding
// may add a little to the potential's: 1e-14 Q is allowed for it.
void expectWithinBounds(const Sources& s, const std::vector<Vec2>& targets, const std::vector<double>& w, double tol,
                        const Sums& got, const Sums& exact) {
    double Q = 0;
    for (size_t j = 0; j < s.start.size(); ++j) Q += charge(s, w, j);
    int potentialFaults = 0, fieldFaults = 0;
    for (size_t t = 0; t < targets.size(); ++t) {
        double fieldScale = 0;
        // A source at distance 0 would make the scale infinite and let any field error pass, so it
        // is left out.
        for (size_t j = 0; j < s.start.size(); ++j)
            if (const double d = distanceToSource(s, j, targets[t]); d > 0) fieldScale += charge(s, w, j) / d;
        const double dphi = std::fabs(got.phi[t] - exact.phi[t]);
        const double dfield = std::hypot(got.ex[t] - exact.ex[t], got.ey[t] - exact.ey[t]);
        // Written as a negated <= so that a NaN counts as a fault, where a plain > would let it
        // through. Only the first five faults of each kind are printed, to keep a broken sum's
        // output readable.
        if (!(dphi <= tol * Q + 1e-14 * Q) && potentialFaults++ < 5)
            ADD_FAILURE() << "target " << t << ": potential off by " << dphi / Q << " Q";
        if (!(dfield <= tol * fieldScale + 1e-14 * fieldScale) && fieldFaults++ < 5)
            ADD_FAILURE() << "target " << t << ": field off by " << dfield / fieldScale << " of its scale";
    }
}

double largestError(const std::vector<double>& a, const std::vector<double>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i) e = std::fmax(e, std::fabs(a[i] - b[i]));
    return e;
}

// ---- the integrals over one segment ----

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's method on P_n.
struct GaussLegendre {
    // With 24 nodes the rule is exact for polynomials up to degree 47, so a panel no longer than a
    // few times its distance to p comes out close to rounding.
    static constexpr int N = 24;
    double x[N], w[N];
    GaussLegendre() {
        for (int i = 0; i < N; ++i) {
            // The usual cosine estimate of the i-th root of P_N, counted down from 1. It is close
            // enough for Newton's method to settle on that root and not on a neighbour.
            double z = std::cos(pi * (i + 0.75) / (N + 0.5)), dp = 0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1, p1 = z;
                for (int k = 2; k <= N; ++k) {
                    // The three-term recurrence k P_k = (2k - 1) z P_(k-1) - (k - 1) P_(k-2).
                    // After the loop p1 holds P_N and p0 holds P_(N-1), both needed for the
                    // derivative.
                    const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
                    p0 = p1, p1 = p2;
                }
                // P_N' from P_N and P_(N-1). The division is sound because the roots lie strictly
                // between -1 and 1.
                dp = N * (z * p1 - p0) / (z * z - 1);
                const double step = p1 / dp;
                z -= step;
                // The step may hover at rounding level without getting under this limit, so the
                // count of 100 ends the loop in that case.
                if (std::fabs(step) < 1e-16) break;
            }
            x[i] = z, w[i] = 2 / ((1 - z * z) * dp * dp);
        }
    }
};

// Integrals over the segment a-b of -ln|p - r|, and of (p - r)/|p - r|^2, for p
// off the segment: panels that double in length away from p's foot on it, in
// coordinates from the foot so that rounding scales with the distance to it.
struct Quadrature {
    double phi = 0, ex = 0, ey = 0;
    // The constructor does the whole integration and leaves the results in the fields. It needs a
    // and b to differ, as it divides by their distance.
    Quadrature(Vec2 a, Vec2 b, Vec2 p) {
        static const GaussLegendre g;
        const double L = std::hypot(b.x - a.x, b.y - a.y), tx = (b.x - a.x) / L, ty = (b.y - a.y) / L;
        const double px = p.x - a.x, py = p.y - a.y;
        // u is p's coordinate along the segment from a, v its signed distance across, along the
        // normal (ty, -tx).
        const double u = px * tx + py * ty, v = px * ty - py * tx;
        // q: from the foot to p
        const double foot = std::clamp(u, 0.0, L);
        // Past an end the foot is that end, and subtracting it directly keeps the digits of a
        // short distance. For (0, 0)-(1, 0) and p = (3, 0), u = 3, the foot is at 1 and q = (2,
        // 0). Beside the segment only the part across is left.
        const Vec2 q = u <= 0 ? Vec2{px, py} : u >= L ? Vec2{p.x - b.x, p.y - b.y} : Vec2{v * ty, -v * tx};
        // The first panel is a quarter of the distance to p, so the integrand is smooth over it.
        // The floor of 1e-9 L keeps the step above zero; with a zero step the loops below would
        // never advance.
        const double first = std::fmax(std::hypot(q.x, q.y), 1e-9 * L) / 4;
        auto panel = [&](double x0, double x1) {
            for (int i = 0; i < GaussLegendre::N; ++i) {
                // Maps the nodes from [-1, 1] to the panel. Panels on the start's side run
                // backwards from the foot, hence the absolute value that keeps their weights
                // positive.
                const double x = 0.5 * (x0 + x1) + 0.5 * (x1 - x0) * g.x[i], weight = 0.5 * std::fabs(x1 - x0) * g.w[i];
                const double dx = q.x - x * tx, dy = q.y - x * ty, d2 = dx * dx + dy * dy;
                // Half the logarithm of the squared distance is the logarithm of the distance,
                // without a square root.
                phi -= weight * 0.5 * std::log(d2);
                ex += weight * dx / d2;
                ey += weight * dy / d2;
            }
        };
        // For p at 0.3 above the middle of a unit segment the first step is 0.075, and this side
        // gets the panels 0 to 0.075, to 0.225 and to 0.5, the last one clipped at the end. When p
        // lies beyond an end, one of the two loops has nothing to do.
        for (double x = 0, h = first; x < L - foot; x += h, h *= 2) panel(x, std::fmin(L - foot, x + h));
        for (double x = 0, h = first; x < foot; x += h, h *= 2) panel(-x, -std::fmin(foot, x + h));
    }
};

struct SegmentCase {
    Vec2 a, b, p;
    const char* what;
};

TEST(FastSumSegment, PotentialAndFieldMatchQuadrature) {
    // The pair at 3.999 and 4.001 straddles four lengths from the midpoint. The tiny elements sit
    // near x = 300, where doubles are about 5.7e-14 apart: a midpoint off by half of that, seen
    // from 1e-3 px, would shift the field by some 3e-11 of itself, well above the 1e-12 allowed
    // below.
    const SegmentCase cases[] = {
        {{0, 0}, {1, 0}, {0.5, 0.3}, "above the middle"},
        {{0, 0}, {1, 0}, {0.5, -1e-6}, "a micron below the middle"},
        {{0, 0}, {1, 0}, {1.0 + 1e-7, 1e-7}, "just past the end"},
        {{0, 0}, {1, 0}, {3, 0}, "on the line beyond the end"},
        {{0, 0}, {1, 0}, {-0.2, 0.1}, "behind the start"},
        {{2, 1}, {2.6, 1.8}, {2.31, 1.41}, "slanted, beside it"},
        {{2, 1}, {2.6, 1.8}, {-40, 75}, "slanted, far"},
        {{0, 0}, {1, 0}, {0.5, 3.999}, "just inside the series' reach"},
        {{0, 0}, {1, 0}, {0.5, 4.001}, "just past it"},
        {{300, 200}, {300 + 1e-4, 200 + 2e-4}, {300.0003, 200.0001}, "a tiny element far from the origin"},
        {{300.123456789, 200.7654321}, {300.123556791, 200.7656323}, {300.124556789, 200.7655321},
         "a tiny element seen from five lengths"},
        {{300.123456791, 200.7654323}, {300.123556789, 200.7656321}, {300.124556791, 200.7655323},
         "another, its ends' digits odd and even the other way"},
        {{300, 200}, {300 + 1e-4, 200 + 2e-4}, {310, 190}, "a tiny element seen from 14 px"},
        {{0, 0}, {50, 0}, {49.999, 0.002}, "near the end of a long element"},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Quadrature q(c.a, c.b, c.p);
        // With unit weight the sums are the bare integrals that the quadrature computes.
        const double w = 1;
        double phi, ex, ey;
        const Vec2 a[] = {c.a}, b[] = {c.b}, p[] = {c.p};
        directSum(a, b, p, &w, &phi, &ex, &ey, Parallel{});
        const double L = std::hypot(c.b.x - c.a.x, c.b.y - c.a.y);
        // The potential can pass through zero where its parts cancel, so its error is measured
        // against the length and the size of the logarithms, never less than L.
        const double scale = L * (1 + std::fabs(std::log(L)) + std::fabs(q.phi / L));
        EXPECT_NEAR(q.phi, phi, 1e-13 * scale);
        // Both components are held against the field's magnitude, since one of them can vanish by
        // symmetry, as ex does above the middle.
        const double field = std::hypot(q.ex, q.ey);
        EXPECT_NEAR(q.ex, ex, 1e-12 * field);
        EXPECT_NEAR(q.ey, ey, 1e-12 * field);
    }
}

// On the segment: the potential is finite and exact, the field along it the
// principal value (minus the slope of the potential along the segment), and the
// field across it the mean of the two sides, 0.
TEST(FastSumSegment, TargetsOnTheSegment) {
    const double ln2 = std::log(2.0);
    const Vec2 a = {1, 2}, b = {1.6, 2.8};  // length 1
    const double tx = 0.6, ty = 0.8;
    // The point s along the segment from a, moved by `across` along the normal (ty, -tx). As the
    // length is 1, s is also the fraction.
    auto at = [&](double s, double across) { return Vec2{a.x + s * tx + across * ty, a.y + s * ty - across * tx}; };
    auto sum = [&](Vec2 p, double& phi, double& ex, double& ey) {
        const double w = 1;
        const Vec2 s[] = {a}, e[] = {b}, t[] = {p};
        directSum(s, e, t, &w, &phi, &ex, &ey, Parallel{});
    };
    double phi, ex, ey;
    sum(at(0.5, 0), phi, ex, ey);
    // Each half gives the integral of -ln x from 0 to 0.5, which is 0.5 + 0.5 ln 2, so the two
    // make 1 + ln 2, about 1.693.
    EXPECT_NEAR(1 + ln2, phi, 1e-14) << "self term at the midpoint: L (1 - ln(L/2))";
    EXPECT_NEAR(0, ex, 1e-14);
    EXPECT_NEAR(0, ey, 1e-14);
    struct End {
        Vec2 a, b, p;
        double expected;  // L (1 - ln L)
    };
    // The first has length 2 with the target at its start, the second length 0.5 (0.3 by 0.4) with
    // the target at its end, so both ends are tried.
    const End ends[] = {{{0, 0}, {2, 0}, {0, 0}, 2 - 2 * ln2}, {{5, 1}, {5.3, 1.4}, {5.3, 1.4}, 0.5 + 0.5 * ln2}};
    for (const End& c : ends) {
        const double w = 1;
        const Vec2 s[] = {c.a}, e[] = {c.b}, t[] = {c.p};
        directSum(s, e, t, &w, &phi, &ex, &ey, Parallel{});
        EXPECT_NEAR(c.expected, phi, 1e-14) << "at an end";
        EXPECT_EQ(0, ex) << "the field at an end is infinite and left out";
        EXPECT_EQ(0, ey);
    }
    // The midpoint as a caller computes it, off the line by rounding.
    const Vec2 far0 = {1000.1, 2000.3}, far1 = {1000.7, 2001.1};
    // Rounding can put this point about 1e-13 to one side of the line. Taken literally, it would
    // see that side's field across of size pi, so the sum has to treat it as lying on the segment.
    const Vec2 mid = {0.5 * (far0.x + far1.x), 0.5 * (far0.y + far1.y)};
    {
        const double w = 1;
        const Vec2 s[] = {far0}, e[] = {far1}, t[] = {mid};
        directSum(s, e, t, &w, &phi, &ex, &ey, Parallel{});
        EXPECT_NEAR(0, ex, 1e-9);
        EXPECT_NEAR(0, ey, 1e-9);
    }
    for (const double s : {0.1, 0.3, 0.77}) {
        SCOPED_TRACE(s);
        sum(at(s, 0), phi, ex, ey);
        // The central difference is off by about h^2 / 6 times the third derivative: at s = 0.1
        // that derivative is near 99, which makes 1.6e-9, inside the 1e-8 allowed.
        const double h = 1e-5;
        double p1, p2, x, y, xa, ya, xb, yb;
        sum(at(s + h, 0), p1, x, y);
        sum(at(s - h, 0), p2, x, y);
        // The exact value is ln(s / (1 - s)): at s = 0.3 about -0.85, pointing back to a, as more
        // of the charge lies ahead.
        EXPECT_NEAR(-(p1 - p2) / (2 * h), ex * tx + ey * ty, 1e-8);
        EXPECT_NEAR(0, ex * ty - ey * tx, 1e-15) << "across";
        // The field across jumps from one sign of pi to the other between these two points, so
        // their mean leaves only the part along the segment.
        sum(at(s, 1e-9), phi, xa, ya);
        sum(at(s, -1e-9), phi, xb, yb);
        EXPECT_NEAR(0.5 * (xa + xb), ex, 1e-7);
        EXPECT_NEAR(0.5 * (ya + yb), ey, 1e-7);
        // At 1e-9 from the line the segment fills an angle just short of pi, by about 1.1e-8 at s
        // = 0.1, which the tolerance covers.
        EXPECT_NEAR(pi, std::fabs(xa * ty - ya * tx), 1e-7) << "a side's own field across is pi";
    }
}

// Point charges: -q ln r and q r / r^2, nothing from a charge at the target.
TEST(FastSumSegment, PointCharges) {
    const std::vector<Vec2> at = {{0, 0}, {3, 4}};
    const std::vector<Vec2> targets = {{0, 0}, {3, 0}};
    const std::vector<double> q = {2, -1};
    std::vector<double> phi(2), ex(2), ey(2);
    // Passing the same array as starts and ends makes both sources points. The first target sits
    // on the charge 2, so only the charge -1 at distance 5 counts there: potential ln 5, field
    // (0.12, 0.16).
    directSum(at, at, targets, q.data(), phi.data(), ex.data(), ey.data(), Parallel{});
    EXPECT_NEAR(std::log(5.0), phi[0], 1e-15);
    EXPECT_NEAR(-1.0 * -3 / 25, ex[0], 1e-15);
    EXPECT_NEAR(-1.0 * -4 / 25, ey[0], 1e-15);
    EXPECT_NEAR(-2 * std::log(3.0) + std::log(4.0), phi[1], 1e-15);
    EXPECT_NEAR(2.0 / 3, ex[1], 1e-15);
    // Only the charge -1, 4 px above this target, has a part in y: -1 * -4 / 16 = 0.25, towards
    // the negative charge.
    EXPECT_NEAR(-1.0 * -4 / 16, ey[1], 1e-15);
}

// ---- the fast sums against the direct sum ----

struct Distribution {
    const char* what;
    Sources sources;
    std::vector<Vec2> targets;
};

// Sets the expansions must get right: each has more source-target pairs than
// are summed directly, and weights of both signs.
std::vector<Distribution> distributions() {
    // The tests pick sets by position (0, 2 and 3), so a new one belongs at the end. All blocks
    // draw from one generator with a fixed seed, so a changed number of draws in one also changes
    // the random sets after it.
    std::vector<Distribution> out;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    {
        Distribution d{"uniform points, other points as targets", {}, {}};
        // The braces fix the order of the two draws, x before y, so the points do not depend on
        // the compiler's order of evaluation.
        for (int i = 0; i < 2500; ++i) d.sources.point({100 * unit(random), 100 * unit(random)});
        for (int i = 0; i < 2500; ++i) d.targets.push_back({100 * unit(random), 100 * unit(random)});
        out.push_back(d);
    }
    {
        Distribution d{"points on a circle, the same points as targets", {}, {}};
        for (int i = 0; i < 3000; ++i) {
            const Vec2 p = {500 + 300 * std::cos(2 * pi * i / 3000), 500 + 300 * std::sin(2 * pi * i / 3000)};
            // Every target coincides with one source, whose own term has to be left out while its
            // close neighbours count in full.
            d.sources.point(p);
            d.targets.push_back(p);
        }
        out.push_back(d);
    }
    {
        Distribution d{"graded polygons, 1e-4 px at the corners up to 50 px, targets at the midpoints", {}, {}};
        addGradedPolygon(d.sources, {{0, 0}, {400, 0}, {400, 300}, {0, 300}}, 1e-4, 1.4, 50);
        // Four triangles inside the large rectangle, alternating in height. The small square added
        // after them lies outside it, to the right.
        for (int k = 0; k < 4; ++k) {
            const double x = 60 + 70 * k, y = 60 + 40 * (k % 2);
            addGradedPolygon(d.sources, {{x, y}, {x + 50, y + 10}, {x + 20, y + 90}}, 1e-4, 1.25, 8);
        }
        addGradedPolygon(d.sources, {{500, 50}, {520, 50}, {520, 70}, {500, 70}}, 1e-4, 1.6, 2);
        d.targets = midpoints(d.sources);
        out.push_back(d);
    }
    {
        Distribution d{"circles of segments, targets on them, beside them and in between", {}, {}};
        // Centres on a grid of 4 by 3, 60 px apart, with radii from 5 to 38. The larger circles
        // overlap, as 29 + 32 > 60, so segments of different circles cross.
        for (int c = 0; c < 12; ++c) addCircle(d.sources, {60.0 * (c % 4), 60.0 * (c / 4)}, 5 + 3 * c, 150);
        for (size_t j = 0; j < d.sources.start.size(); j += 2) {
            const Vec2 a = d.sources.start[j], b = d.sources.end[j];
            d.targets.push_back({0.3 * a.x + 0.7 * b.x, 0.3 * a.y + 0.7 * b.y});                 // on it
            d.targets.push_back({0.5 * (a.x + b.x) + 1e-9, 0.5 * (a.y + b.y)});                  // a hair away
        }
        for (int i = 0; i < 500; ++i) d.targets.push_back({-30 + 240 * unit(random), -30 + 180 * unit(random)});
        out.push_back(d);
    }
    {
        Distribution d{"long segments across clusters of tiny ones, point charges among them", {}, {}};
        for (int i = 0; i < 1200; ++i) {
            // The cluster is 1e-3 px wide and its elements about 2e-5 px long, while the segments
            // added next are tens of px long and run past it from upper left to lower right. Near
            // and far therefore differ by many orders of magnitude within one set.
            const Vec2 c = {40 + 1e-3 * unit(random), 40 + 1e-3 * unit(random)};
            d.sources.add(c, {c.x + 1e-5, c.y + 2e-5});
        }
        for (int i = 0; i < 40; ++i)
            d.sources.add({40 - 30 * unit(random), 40 + 30 * unit(random)},
                          {40 + 30 * unit(random), 40 - 30 * unit(random)});
        for (int i = 0; i < 300; ++i) d.sources.point({80 * unit(random), 80 * unit(random)});
        d.targets = midpoints(d.sources);
        // Twice as wide as the cluster, so that targets fall between its elements and also just
        // outside them.
        for (int i = 0; i < 600; ++i) d.targets.push_back({40 + 2e-3 * unit(random), 40 + 2e-3 * unit(random)});
        out.push_back(d);
    }
    {
        Distribution d{"two clusters far apart, each the other's only sources", {}, {}};
        // The clusters are about 1400 px apart and 1 px wide, so no target is near any source and
        // the result rests on far interactions alone.
        for (int i = 0; i < 2000; ++i) d.sources.point({unit(random), unit(random)});
        for (int i = 0; i < 2000; ++i) d.targets.push_back({1000 + unit(random), 1000 + unit(random)});
        out.push_back(d);
    }
    return out;
}

std::vector<double> weightsFor(const Sources& s, unsigned seed) {
    std::mt19937 random(seed);
    // Both signs occur, but the mean is 0.5, so the total charge does not cancel out.
    std::uniform_real_distribution<double> weight(-1, 2);
    std::vector<double> w(s.start.size());
    for (double& x : w) x = weight(random);
    return w;
}

TEST(FastSum, MatchesTheDirectSumWithinTheBounds) {
    for (const Distribution& d : distributions()) {
        SCOPED_TRACE(d.what);
        const std::vector<double> w = weightsFor(d.sources, 1);
        FastSumOptions options;
        options.tolerance = 1e-10;
        const FastSum sum(d.sources.start, d.sources.end, d.targets, options, parallelOfOwnThreads(3));
        // A set small enough to be summed directly would pass the comparison below without testing
        // the expansions.
        ASSERT_FALSE(sum.direct());
        expectWithinBounds(d.sources, d.targets, w, options.tolerance, fast(sum, w, parallelOfOwnThreads(3)),
                           direct(d.sources, d.targets, w));
    }
}

TEST(FastSum, ToleranceSetsTheError) {
    const std::vector<Distribution> all = distributions();
    // One set of points and one of graded segments, so the tolerance is tried on both kinds of
    // source.
    for (const Distribution* d : {&all[0], &all[2]}) {
        SCOPED_TRACE(d->what);
        const std::vector<double> w = weightsFor(d->sources, 2);
        const Sums exact = direct(d->sources, d->targets, w);
        FastSumOptions coarse, fine;
        coarse.tolerance = 1e-6;
        fine.tolerance = 1e-12;
        const FastSum a(d->sources.start, d->sources.end, d->targets, coarse, Parallel{});
        const FastSum b(d->sources.start, d->sources.end, d->targets, fine, Parallel{});
        EXPECT_LT(a.expansionOrder(), b.expansionOrder());
        const Sums sa = fast(a, w, Parallel{}), sb = fast(b, w, Parallel{});
        expectWithinBounds(d->sources, d->targets, w, coarse.tolerance, sa, exact);
        expectWithinBounds(d->sources, d->targets, w, fine.tolerance, sb, exact);
        // The coarse sum is cheaper for a reason: its error is larger.
        EXPECT_GT(largestError(sa.phi, exact.phi), 10 * largestError(sb.phi, exact.phi));
        // The tolerances are a factor 1e6 apart. Asking for only 10 leaves room for errors that
        // stay well below their bounds, and for rounding in the fine sum.
        EXPECT_GT(largestError(sa.ex, exact.ex), 10 * largestError(sb.ex, exact.ex));
    }
}

// Every output the same bits for any thread count, in the build and in the sums.
TEST(FastSum, SameBitsOnAnyThreadCount) {
    Sources s;
    for (int c = 0; c < 40; ++c) addCircle(s, {37.0 * (c % 8), 41.0 * (c / 8)}, 3 + 0.4 * c, 400);
    addGradedPolygon(s, {{-50, -50}, {350, -50}, {350, 250}, {-50, 250}}, 1e-4, 1.3, 20);
    // A lattice of 50 by 40 points, 6 px apart in x and 5 px in y, laid over the circles.
    for (int i = 0; i < 2000; ++i) s.point({300.0 * (i % 50) / 50, 200.0 * (i / 50) / 40});
    const std::vector<Vec2> targets = midpoints(s);
    const std::vector<double> w = weightsFor(s, 3);
    Sums first(0);
    // One thread has to come first, as its result becomes the reference for the others.
    for (const int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(threads);
        const Parallel parallel = parallelOfOwnThreads(threads);
        const FastSum sum(s.start, s.end, targets, FastSumOptions{}, parallel);
        ASSERT_FALSE(sum.direct());
        const Sums got = fast(sum, w, parallel);
        std::vector<double> phi(targets.size());
        sum.potential(w.data(), phi.data(), parallel);
        // The potential computed alone has to agree bit for bit with the one computed together
        // with the field, so callers may mix the two calls.
        EXPECT_EQ(0, std::memcmp(phi.data(), got.phi.data(), phi.size() * sizeof(double))) << "potential alone";
        if (threads == 1) {
            first = got;
            continue;
        }
        EXPECT_EQ(0, std::memcmp(first.phi.data(), got.phi.data(), phi.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(first.ex.data(), got.ex.data(), phi.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(first.ey.data(), got.ey.data(), phi.size() * sizeof(double)));
    }
}

// Built once, summed with weight after weight: nothing of one sum stays in the
// next, and the sums are linear in the weights.
TEST(FastSum, SumsAgainWithOtherWeights) {
    const Distribution d = distributions()[3];
    const FastSum sum(d.sources.start, d.sources.end, d.targets, FastSumOptions{}, parallelOfOwnThreads(2));
    const std::vector<double> u = weightsFor(d.sources, 4), v = weightsFor(d.sources, 5);
    std::vector<double> both(u.size());
    for (size_t j = 0; j < u.size(); ++j) both[j] = u[j] + v[j];
    const Parallel parallel = parallelOfOwnThreads(2);
    const Sums su = fast(sum, u, parallel), sv = fast(sum, v, parallel), sb = fast(sum, both, parallel);
    // Summed after v and both, so anything those sums left behind in the object would show as
    // different bits.
    const Sums again = fast(sum, u, parallel);
    EXPECT_EQ(0, std::memcmp(su.phi.data(), again.phi.data(), su.phi.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(su.ex.data(), again.ex.data(), su.ex.size() * sizeof(double)));
    double scale = 0, worst = 0;
    for (size_t t = 0; t < su.phi.size(); ++t) {
        scale = std::fmax(scale, std::fabs(sb.phi[t]));
        worst = std::fmax(worst, std::fabs(sb.phi[t] - su.phi[t] - sv.phi[t]));
    }
    // Linearity holds only up to rounding, as the three sums round separately, so it is checked
    // against the largest potential and not bit for bit.
    EXPECT_LT(worst, 1e-12 * scale);
}

// A potential with its expansions cut short: at the full order the same bits as
// the plain sum, and at fewer terms within the stated 0.6^(order + 1) of the
// charges, each cut giving up accuracy (the errors grow as the terms fall).
TEST(FastSum, FewerTermsGiveUpAccuracyWithinTheirBound) {
    const Distribution d = distributions()[3];
    const Parallel parallel = parallelOfOwnThreads(2);
    const FastSum sum(d.sources.start, d.sources.end, d.targets, FastSumOptions{1e-10}, parallel);
    ASSERT_FALSE(sum.direct());
    const std::vector<double> w = weightsFor(d.sources, 4);
    const Sums exact = direct(d.sources, d.targets, w);
    // This local hides the function of the same name and counts a length below 1 as 1: a chord of
    // the smallest circle, about 0.21 px, enters with its full weight. The total is therefore at
    // least the sum of |q_j|.
    double charge = 0;
    for (size_t j = 0; j < w.size(); ++j)
        charge += std::fabs(w[j]) * std::max(std::hypot(d.sources.end[j].x - d.sources.start[j].x,
                                                        d.sources.end[j].y - d.sources.start[j].y), 1.0);
    std::vector<double> full(d.targets.size()), cut(d.targets.size());
    sum.potential(w.data(), full.data(), parallel);
    sum.potential(w.data(), cut.data(), parallel, sum.expansionOrder());
    EXPECT_EQ(0, std::memcmp(full.data(), cut.data(), full.size() * sizeof(double)));
    double previous = largestError(full, exact.phi);
    // Orders must fall, and the full order must be above 16, for each error to exceed the one
    // before. The factors 0.6^(order + 1) are about 1.7e-4, 3.6e-3 and 0.028.
    for (const int order : {16, 10, 6}) {
        sum.potential(w.data(), cut.data(), parallel, order);
        const double error = largestError(cut, exact.phi);
        EXPECT_LE(error, std::pow(0.6, order + 1) * charge) << order;
        EXPECT_GT(error, previous) << order;
        previous = error;
    }
}

// Few pairs: summed directly inside, the direct sum's bits.
TEST(FastSum, SmallSetsAreTheDirectSum) {
    Sources s;
    addGradedPolygon(s, {{0, 0}, {40, 0}, {40, 30}, {0, 30}}, 1e-4, 1.5, 5);
    // Two charges at the same place, which the midpoints below also make targets: each of those
    // targets has to leave out both charges, not just its own.
    s.point({20, 15});
    s.point({20, 15});
    std::vector<Vec2> targets = midpoints(s);
    // This point is the end of element 2 as well as the start of element 3, so two singular fields
    // are left out at once.
    targets.push_back(s.start[3]);  // on an end
    const std::vector<double> w = weightsFor(s, 6);
    const FastSum sum(s.start, s.end, targets, FastSumOptions{}, parallelOfOwnThreads(2));
    ASSERT_TRUE(sum.direct());
    // A sum done directly has no expansions, and its order reads 0.
    EXPECT_EQ(0, sum.expansionOrder());
    const Sums got = fast(sum, w, parallelOfOwnThreads(2)), exact = direct(s, targets, w);
    EXPECT_EQ(0, std::memcmp(exact.phi.data(), got.phi.data(), got.phi.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(exact.ex.data(), got.ex.data(), got.ex.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(exact.ey.data(), got.ey.data(), got.ey.size() * sizeof(double)));
}

TEST(FastSum, NoSourcesOrNoTargets) {
    const std::vector<Vec2> none, some = {{1, 2}, {3, 4}};
    const FastSum empty(none, none, some, FastSumOptions{}, Parallel{});
    // Filled with 7 so that the zeros checked below must have been written by the call.
    std::vector<double> phi(2, 7), ex(2, 7), ey(2, 7);
    // Without sources no weight is read, so a null pointer is allowed; the targets still get their
    // zeros.
    empty.potentialAndField(nullptr, phi.data(), ex.data(), ey.data(), Parallel{});
    EXPECT_EQ((std::vector<double>{0, 0}), phi);
    EXPECT_EQ((std::vector<double>{0, 0}), ex);
    const FastSum blind(some, some, none, FastSumOptions{}, Parallel{});
    const double w[2] = {1, 1};
    // Without targets nothing is written, so the output may be null.
    blind.potential(w, nullptr, Parallel{});
    EXPECT_EQ(0, blind.targetCount());
}

}  // namespace
