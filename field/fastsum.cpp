// The fast multipole method behind FastSum (Greengard and Rokhlin's, for the
// kernel -ln r = Re(-log z) in complex coordinates), on an adaptive quadtree that
// holds sources and targets together, with a dual traversal for the interactions.
//
// Expansions, each of p + 1 complex coefficients scaled by a radius rho so that
// they stay near the size of the charge whatever the size of the box:
//     multipole about c:  phi(z) = Re[-M_0 log(z - c) + sum_k M_k / k (rho / (z - c))^k],
//                         M_k = sum_j w_j * integral over source j of ((r - c) / rho)^k ds
//     local about c:      phi(z) = Re sum_l L_l ((z - c) / rho)^l,  E = -conj(dphi/dz).
//
// Which pairs of boxes are far. Let the targets of box A lie within rT of its
// centre, the sources of box B (whole segments) within rS of its centre, and the
// centres be d apart. For a target x and a source point y, as offsets from the
// centres, -log of their difference is a double series whose term in x^l y^k is
// at most C(k + l, k) |x|^l |y|^k / ((k + l) d^(k + l)). The multipole keeps the
// terms k <= p, the local the terms l <= p (shifting either is exact), so the
// error is the sum of the others; summed in closed form it is, per unit charge,
// with tauS = rS / (d - rT), tauT = rT / (d - rS), rhoT = rT / d, rhoS = rS / d:
//     potential <= (tauS^(p+1) / ((1 - rhoT)(1 - tauS)) + tauT^(p+1) / ((1 - rhoS)(1 - tauT))) / (p + 1)
//     field     <= (tauS^(p+1) / ((1 - rhoT)(1 - tauS)) + tauT^p / ((1 - rhoS)(1 - tauT))) / d,
// and d >= |t - r| / (1 + rhoT + rhoS) for every point r of every source of B. A
// pair is far when both bounds, the field's times d (1 + rhoT + rhoS), are within
// the tolerance; a source reaches a target through one far pair at most, which
// gives the header's bounds. The order is set by the tolerance alone, and the
// test decides pair by pair.
#include "field/fastsum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <utility>

namespace {

// The order of the expansions is the tolerance's digits in powers of this: the
// order at which boxes about this far apart against their radii are far. Of
// 0.3 to 0.6, 0.5 built and summed fastest (higher orders, fewer near pairs).
constexpr double DESIGN_RATIO = 0.5;
constexpr int MAX_ORDER = 60;  // the order for a tolerance of 1e-15 is 50
// Row length of the binomial tables: a multiple of 8 lanes past MAX_ORDER.
constexpr int ROW = (MAX_ORDER + 8) & ~7;
// A box is split while it holds more sources or more targets than this: fewer
// near pairs to integrate in closed form against more boxes to expand.
constexpr int32_t LEAF_ITEMS = 16;
// Boxes this many halvings below the whole are not split further (only points
// within some ulps of each other get there).
constexpr int MAX_LEVEL = 48;
// Up to this many source-target pairs every pair is integrated once and kept:
// building takes longer than the expansions' (at 2^20 pairs some 13 ms against
// 1.3), but each sum is then a multiply-add a pair, a third of the expansions'
// time, which repays it within the 50 to 200 sums of an iterative solve.
constexpr int64_t DIRECT_PAIRS = int64_t(1) << 20;
// Targets of a near block: one leaf's, or a slice of a larger leaf's.
constexpr int32_t BLOCK_TARGETS = 32;
// Work pieces of a pass, fixed so that the results do not depend on the threads.
constexpr int64_t NODE_PIECE = 8;
constexpr int64_t BLOCK_PIECE = 8;
// Pairs of boxes the traversal shares out, at least.
constexpr size_t TRAVERSAL_PIECES = 256;
// Subtrees the passes share out: some this many, of this many items at least.
constexpr int64_t SUBTREES = 256;
constexpr int64_t SUBTREE_ITEMS = 512;

struct Source {
    double ax, ay, bx, by;  // the ends
    double mx, my;          // the midpoint: the point the tree files it by
    double tx, ty;          // unit direction from a to b; 0 for a point
    double length;          // 0: a point charge
};

// How far from the line of a segment a target may be and still count as on it:
// ulps of the largest coordinate involved, the rounding of a midpoint and of the
// differences the kernel takes.
constexpr double ON_LINE_ULPS = 16 * std::numeric_limits<double>::epsilon();

// Beyond this many lengths from its midpoint a segment is summed by its own
// expansion: with w = p - m and h = e L/2, |h/w| <= 1/8 and
//     potential = L [-ln|w| + Re sum_j (h/w)^(2j) / (2j (2j + 1))]
//     field     = L conj((1/w) (1 + sum_j (h/w)^(2j) / (2j + 1))),
// whose terms past j = 7 add less than 3e-17 L and 3e-16 L/|w|: as exact as the
// closed form, at a log and some products instead of three calls.
constexpr double SERIES_LENGTHS = 4;
constexpr int SERIES_TERMS = 7;

// The potential and field of unit weight on source s at (px, py). For a segment
// of length L nearer than that, with x1 = -(p - a).e and x2 = -(p - b).e the
// ends' positions along it relative to the target's foot, v the target's offset
// across and d1, d2 the squared distances to the ends:
//     potential = L - (L/4)(ln d1 + ln d2) - ((x1 + x2)/4) ln(d2/d1) - v theta
//     field     = -(1/2) ln(d2/d1) e + theta n,  theta = atan2(v L, v^2 + x1 x2),
// theta the angle the segment subtends. ln(d2/d1) is taken as log1p of
// L (x1 + x2) / min(d1, d2), since d2 - d1 = L (x1 + x2): it keeps its digits
// where d1 and d2 are close, where ln d2 - ln d1 would not.
template <bool POTENTIAL, bool FIELD>
inline void sourceTerms(const Source& s, double px, double py, double& phi, double& ex, double& ey) {
    const double ax = px - s.ax, ay = py - s.ay;
    const double d1 = ax * ax + ay * ay;
    if (s.length == 0) {
        if (d1 > 0) {
            if constexpr (POTENTIAL) phi = -0.5 * std::log(d1);
            if constexpr (FIELD) ex = ax / d1, ey = ay / d1;
        } else {
            if constexpr (POTENTIAL) phi = 0;
            if constexpr (FIELD) ex = ey = 0;
        }
        return;
    }
    const double L = s.length;
    const double bx = px - s.bx, by = py - s.by;
    // From the midpoint, as the mean of the offsets from the ends: their digits
    // scale with the distance, where the midpoint's own rounding scales with the
    // coordinates and would be large against a short segment's size.
    const double wx = 0.5 * (ax + bx), wy = 0.5 * (ay + by);
    const double w2 = wx * wx + wy * wy;
    if (w2 >= (SERIES_LENGTHS * SERIES_LENGTHS) * (L * L)) {
        const double f = 0.5 * L / w2;
        const double hr = (s.tx * wx + s.ty * wy) * f, hi = (s.ty * wx - s.tx * wy) * f;  // h / w
        const double qr = hr * hr - hi * hi, qi = 2 * hr * hi;
        if constexpr (POTENTIAL) {
            double sr = 1.0 / (2 * SERIES_TERMS * (2 * SERIES_TERMS + 1)), si = 0;
            for (int j = SERIES_TERMS - 1; j >= 1; --j) {
                const double r = sr * qr - si * qi + 1.0 / (2 * j * (2 * j + 1));
                si = sr * qi + si * qr;
                sr = r;
            }
            phi = L * (qr * sr - qi * si - 0.5 * std::log(w2));
        }
        if constexpr (FIELD) {
            double sr = 1.0 / (2 * SERIES_TERMS + 1), si = 0;
            for (int j = SERIES_TERMS - 1; j >= 0; --j) {
                const double r = sr * qr - si * qi + 1.0 / (2 * j + 1);
                si = sr * qi + si * qr;
                sr = r;
            }
            const double g = L / w2;
            ex = g * (sr * wx + si * wy);
            ey = g * (sr * wy - si * wx);
        }
        return;
    }
    const double d2 = bx * bx + by * by;
    const double nearer = std::fmin(d1, d2);
    if (nearer == 0) {  // at an end: integral_0^L -ln s ds; the field is infinite
        if constexpr (POTENTIAL) phi = L * (1 - std::log(L));
        if constexpr (FIELD) ex = ey = 0;
        return;
    }
    const double x1 = -(ax * s.tx + ay * s.ty), x2 = -(bx * s.tx + by * s.ty);
    const double v = d1 <= d2 ? ax * s.ty - ay * s.tx : bx * s.ty - by * s.tx;
    const double sum = x1 + x2;
    const double gap = std::log1p(std::fabs(L * sum) / nearer);  // |ln(d2/d1)|
    const double theta = std::atan2(v * L, v * v + x1 * x2);
    if constexpr (POTENTIAL) phi = L * (1 - 0.5 * std::log(nearer)) - 0.25 * gap * (L + std::fabs(sum)) - v * theta;
    if constexpr (FIELD) {
        const double scale = std::fmax(std::fmax(std::fmax(std::fabs(px), std::fabs(py)),
                                                 std::fmax(std::fabs(s.ax), std::fabs(s.ay))),
                                       std::fmax(std::fabs(s.bx), std::fabs(s.by)));
        const double across = std::fabs(v) <= ON_LINE_ULPS * scale ? 0.0 : theta;
        const double along = -0.5 * std::copysign(gap, sum);
        ex = along * s.tx + across * s.ty;
        ey = along * s.ty - across * s.tx;
    }
}

Source makeSource(Vec2 a, Vec2 b) {
    Source s{a.x, a.y, b.x, b.y, a.x, a.y, 0, 0, 0};
    if (a.x != b.x || a.y != b.y) {
        s.length = std::hypot(b.x - a.x, b.y - a.y);
        s.tx = (b.x - a.x) / s.length;
        s.ty = (b.y - a.y) / s.length;
        s.mx = 0.5 * (a.x + b.x);
        s.my = 0.5 * (a.y + b.y);
    }
    return s;
}

double clampedTolerance(double tolerance) { return std::fmin(std::fmax(tolerance, 1e-15), 0.1); }

int orderFor(double tol) {
    return std::clamp(int(std::ceil(std::log(tol) / std::log(DESIGN_RATIO))), 2, MAX_ORDER);
}

// Whether the truncation error of order p for targets within rT of one centre
// and sources within rS of another, `distance` away, is within tolerance (per
// unit charge: the potential's, and the field's times the distance to a source).
// `reject` is (tol (p + 1))^(1/(p + 1)): a ratio past it fails the potential's
// bound already, the common case, without the powers.
bool farEnough(double rT, double rS, double distance, int p, double tol, double reject) {
    if (!(rT + rS < distance)) return false;
    const double tauS = rS / (distance - rT), tauT = rT / (distance - rS);
    if (tauS > reject || tauT > reject) return false;
    const double rhoT = rT / distance, rhoS = rS / distance;
    const double powerS = std::pow(tauS, p + 1) / ((1 - rhoT) * (1 - tauS));
    const double powerT = std::pow(tauT, p) / ((1 - rhoS) * (1 - tauT));
    const double potential = (powerS + powerT * tauT) / (p + 1);
    const double field = (1 + rhoT + rhoS) * (powerS + powerT);
    return potential <= tol && field <= tol;
}

struct Node {
    double cx, cy, half;                        // the square box
    double sourceRadius = 0, targetRadius = 0;  // from the centre to the farthest source point, target
    int32_t sourceBegin, sourceEnd;             // its sources, in tree order
    int32_t targetBegin, targetEnd;             // its targets, in tree order
    int32_t parent;
    int32_t firstChild = 0, childCount = 0;     // children are consecutive
    int32_t level;
    int32_t multipole = -1, local = -1;         // slots of its expansions in a sum; -1: none needed
    int32_t farBegin = 0, farEnd = 0;           // boxes whose multipoles its local takes

    bool leaf() const { return childCount == 0; }
    int32_t sources() const { return sourceEnd - sourceBegin; }
    int32_t targets() const { return targetEnd - targetBegin; }
    // The expansions' scales: the local's covers the box, the multipole's the
    // box and every segment filed in it (segments may reach out of their box).
    double localScale() const { return half * std::numbers::sqrt2; }
    double multipoleScale() const { return std::fmax(localScale(), sourceRadius); }
};

// Near targets summed in closed form: one leaf's targets (or a slice), and the
// source ranges near them, whose coefficients are kept source by source.
struct NearBlock {
    int32_t node;
    int32_t targetBegin, targetEnd;
    int32_t rangeBegin, rangeEnd;  // into Plan::nearRanges
    int64_t coefficients;          // into Plan::nearPotential
};

struct SourceRange {
    int32_t begin, end;
};

}  // namespace

struct FastSum::Plan {
    int64_t sourceCount = 0, targetCount = 0;
    int order = 0;
    double tolerance = 0;
    double reject = 0;  // for farEnough
    bool direct = true;
    std::vector<Source> sources;  // tree order
    std::vector<int32_t> sourceIndex;
    std::vector<Vec2> targets;  // tree order
    std::vector<int32_t> targetIndex;
    std::vector<Node> nodes;  // level by level
    // The passes over the boxes: the upper boxes (more items than a subtree's
    // share) in breadth-first order by one thread, the subtrees below them each
    // by one thread, in breadth-first order within the subtree.
    std::vector<int32_t> upper;
    std::vector<int32_t> subtreeNodes, subtreeStart;
    std::vector<int32_t> far;       // source boxes of the far pairs, by target box
    std::vector<double> farLog;     // ln of the distance of their centres
    std::vector<NearBlock> blocks;
    std::vector<SourceRange> nearRanges;
    std::unique_ptr<double[]> nearPotential;  // per block: source by source, the block's targets
    int64_t nearCoefficients = 0;
    int32_t multipoles = 0, locals = 0;
    // A sum's weights in tree order and expansions, kept for the next sum.
    mutable std::mutex scratchLock;
    mutable std::vector<double> scratch;
    // shift[a * ROW + b] = C(a + b, a), pascal[l * ROW + j] = C(l, j), a, b, l, j <= order.
    std::vector<double> shift, pascal, inverse;

    Plan(std::vector<Vec2>& start, std::vector<Vec2>& end, std::vector<Vec2>& target, const FastSumOptions& options,
         const Parallel& parallel);
    void buildTree(const std::vector<Source>& original, const std::vector<Vec2>& target);
    void splitIntoSubtrees();
    void measureRadii(const Parallel& parallel);
    using Pair = std::pair<int32_t, int32_t>;  // target box, source box
    void visit(Pair pair, std::vector<Pair>& farPairs, std::vector<Pair>& nearPairs, std::vector<Pair>& next) const;
    void traverse(Pair pair, std::vector<Pair>& farPairs, std::vector<Pair>& nearPairs) const;
    void findInteractions(const Parallel& parallel);
    void planNearField(const std::vector<Pair>& nearPairs, const Parallel& parallel);

    // p: the expansions' terms this sum takes, at most `order` (the stride of the coefficients).
    void sum(const double* weight, double* phi, double* ex, double* ey, const Parallel& parallel, int p) const;
    void upward(const Node& n, const double* w, double* multipole, int p) const;
    void downward(const Node& n, const double* multipole, double* local, int p) const;
    template <bool FIELD>
    void nearAndLocal(const NearBlock& block, const double* w, const double* local, double* phi, double* ex,
                      double* ey, int p) const;
};

FastSum::Plan::Plan(std::vector<Vec2>& start, std::vector<Vec2>& end, std::vector<Vec2>& target,
                    const FastSumOptions& options, const Parallel& parallel) {
    const size_t S = start.size();
    sourceCount = int64_t(S);
    targetCount = int64_t(target.size());
    std::vector<Source> original(S);
    for (size_t j = 0; j < S; ++j) original[j] = makeSource(start[j], end[j]);
    std::vector<Vec2>().swap(start);
    std::vector<Vec2>().swap(end);
    direct = int64_t(S) * int64_t(target.size()) <= DIRECT_PAIRS;
    tolerance = clampedTolerance(options.tolerance);
    order = direct ? 0 : orderFor(tolerance);
    reject = std::pow(tolerance * (order + 1), 1.0 / (order + 1));
    const int P = order + 1;
    shift.assign(size_t(P) * ROW, 0);
    pascal.assign(size_t(P) * ROW, 0);
    // By Pascal's rule: exact up to 2^53, correctly rounded sums beyond.
    auto at = [](std::vector<double>& table, int row, int column) -> double& {
        return table[size_t(row) * ROW + size_t(column)];
    };
    for (int a = 0; a < P; ++a)
        for (int b = 0; b < P; ++b) {
            at(shift, a, b) = a == 0 || b == 0 ? 1 : at(shift, a - 1, b) + at(shift, a, b - 1);
            if (b <= a) at(pascal, a, b) = b == 0 || b == a ? 1 : at(pascal, a - 1, b - 1) + at(pascal, a - 1, b);
        }
    inverse.resize(size_t(P) + 1);
    for (int k = 1; k <= P; ++k) inverse[size_t(k)] = 1.0 / k;
    if (S == 0 || target.empty()) return;
    buildTree(original, target);
    std::vector<Source>().swap(original);
    std::vector<Vec2>().swap(target);
    measureRadii(parallel);
    findInteractions(parallel);
}

void FastSum::Plan::buildTree(const std::vector<Source>& original, const std::vector<Vec2>& target) {
    const int32_t S = int32_t(original.size()), T = int32_t(target.size());
    sourceIndex.resize(size_t(S));
    targetIndex.resize(size_t(T));
    std::iota(sourceIndex.begin(), sourceIndex.end(), 0);
    std::iota(targetIndex.begin(), targetIndex.end(), 0);

    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto extend = [&](double x, double y) {
        x0 = std::fmin(x0, x), x1 = std::fmax(x1, x), y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
    };
    for (const Source& s : original) extend(s.mx, s.my);
    for (const Vec2& t : target) extend(t.x, t.y);
    Node root;
    root.cx = 0.5 * (x0 + x1);
    root.cy = 0.5 * (y0 + y1);
    root.half = 0.5 * std::fmax(x1 - x0, y1 - y0);
    if (!(root.half > 0)) root.half = 1;
    root.sourceBegin = 0, root.sourceEnd = S, root.targetBegin = 0, root.targetEnd = T;
    root.parent = -1;
    root.level = 0;
    nodes.push_back(root);

    // Breadth first, so that the nodes come level by level and each node's
    // children are consecutive; each split files its items by quadrant, stably.
    std::vector<int32_t> scratch(size_t(std::max(S, T)));
    auto quadrant = [](double x, double y, double cx, double cy) { return (x >= cx ? 1 : 0) + (y >= cy ? 2 : 0); };
    auto partition = [&](std::vector<int32_t>& index, int32_t begin, int32_t end, auto&& at, double cx, double cy,
                         int32_t (&count)[4]) {
        for (int q = 0; q < 4; ++q) count[q] = 0;
        for (int32_t i = begin; i < end; ++i) {
            const Vec2 p = at(index[size_t(i)]);
            ++count[quadrant(p.x, p.y, cx, cy)];
        }
        int32_t offset[4] = {0, count[0], count[0] + count[1], count[0] + count[1] + count[2]};
        for (int32_t i = begin; i < end; ++i) {
            const Vec2 p = at(index[size_t(i)]);
            scratch[size_t(offset[quadrant(p.x, p.y, cx, cy)]++)] = index[size_t(i)];
        }
        std::copy(scratch.begin(), scratch.begin() + (end - begin), index.begin() + begin);
    };
    auto sourceAt = [&](int32_t j) { return Vec2{original[size_t(j)].mx, original[size_t(j)].my}; };
    auto targetAt = [&](int32_t t) { return target[size_t(t)]; };
    // Whether every item of a node is at one point: no split can separate them.
    auto onePoint = [&](const Node& n) {
        const Vec2 first = n.sources() ? sourceAt(sourceIndex[size_t(n.sourceBegin)])
                                       : targetAt(targetIndex[size_t(n.targetBegin)]);
        for (int32_t i = n.sourceBegin; i < n.sourceEnd; ++i) {
            const Vec2 p = sourceAt(sourceIndex[size_t(i)]);
            if (p.x != first.x || p.y != first.y) return false;
        }
        for (int32_t i = n.targetBegin; i < n.targetEnd; ++i) {
            const Vec2 p = targetAt(targetIndex[size_t(i)]);
            if (p.x != first.x || p.y != first.y) return false;
        }
        return true;
    };

    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node n = nodes[i];
        if (direct || (n.sources() <= LEAF_ITEMS && n.targets() <= LEAF_ITEMS) || n.level >= MAX_LEVEL || onePoint(n))
            continue;
        int32_t sources[4], targets[4];
        partition(sourceIndex, n.sourceBegin, n.sourceEnd, sourceAt, n.cx, n.cy, sources);
        partition(targetIndex, n.targetBegin, n.targetEnd, targetAt, n.cx, n.cy, targets);
        nodes[i].firstChild = int32_t(nodes.size());
        int32_t s = n.sourceBegin, t = n.targetBegin;
        for (int q = 0; q < 4; ++q) {
            if (sources[q] + targets[q] > 0) {
                Node c;
                c.half = 0.5 * n.half;
                c.cx = n.cx + (q & 1 ? c.half : -c.half);
                c.cy = n.cy + (q & 2 ? c.half : -c.half);
                c.sourceBegin = s, c.sourceEnd = s + sources[q];
                c.targetBegin = t, c.targetEnd = t + targets[q];
                c.parent = int32_t(i);
                c.level = n.level + 1;
                nodes.push_back(c);
                ++nodes[i].childCount;
            }
            s += sources[q];
            t += targets[q];
        }
    }
    splitIntoSubtrees();

    sources.resize(size_t(S));
    for (int32_t i = 0; i < S; ++i) sources[size_t(i)] = original[size_t(sourceIndex[size_t(i)])];
    targets.resize(size_t(T));
    for (int32_t i = 0; i < T; ++i) targets[size_t(i)] = target[size_t(targetIndex[size_t(i)])];
}

void FastSum::Plan::splitIntoSubtrees() {
    const int64_t share = std::max<int64_t>(SUBTREE_ITEMS, (sourceCount + targetCount) / SUBTREES);
    auto isUpper = [&](const Node& n) { return !n.leaf() && n.sources() + n.targets() > share; };
    upper.clear();
    subtreeNodes.clear();
    subtreeStart.clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        if (isUpper(n)) {
            upper.push_back(int32_t(i));
        } else if (n.parent < 0 || isUpper(nodes[size_t(n.parent)])) {
            subtreeStart.push_back(int32_t(subtreeNodes.size()));
            subtreeNodes.push_back(int32_t(i));
            for (size_t k = subtreeNodes.size() - 1; k < subtreeNodes.size(); ++k) {
                const Node& m = nodes[size_t(subtreeNodes[k])];
                for (int32_t c = m.firstChild; c < m.firstChild + m.childCount; ++c) subtreeNodes.push_back(c);
            }
        }
    }
    subtreeStart.push_back(int32_t(subtreeNodes.size()));
}

void FastSum::Plan::measureRadii(const Parallel& parallel) {
    // A few ulps over, so that rounding never leaves a source point outside.
    constexpr double margin = 1 + 8 * std::numeric_limits<double>::epsilon();
    forEachPiece(parallel, int64_t(nodes.size()), NODE_PIECE, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            Node& n = nodes[size_t(i)];
            double rs = 0, rt = 0;
            for (int32_t j = n.sourceBegin; j < n.sourceEnd; ++j) {
                const Source& s = sources[size_t(j)];
                const double ax = s.ax - n.cx, ay = s.ay - n.cy, bx = s.bx - n.cx, by = s.by - n.cy;
                rs = std::fmax(rs, std::fmax(ax * ax + ay * ay, bx * bx + by * by));
            }
            for (int32_t t = n.targetBegin; t < n.targetEnd; ++t) {
                const double x = targets[size_t(t)].x - n.cx, y = targets[size_t(t)].y - n.cy;
                rt = std::fmax(rt, x * x + y * y);
            }
            n.sourceRadius = std::sqrt(rs) * margin;
            n.targetRadius = std::sqrt(rt) * margin;
        }
    });
}

// One step of the dual traversal: a far pair goes to the expansions, a near pair
// of leaves to the closed forms, and any other pair is split at its larger box
// (both when they are the same size) into `next`.
void FastSum::Plan::visit(Pair pair, std::vector<Pair>& farPairs, std::vector<Pair>& nearPairs,
                          std::vector<Pair>& next) const {
    const Node& A = nodes[size_t(pair.first)];
    const Node& B = nodes[size_t(pair.second)];
    if (A.targets() == 0 || B.sources() == 0) return;
    const double distance = std::hypot(B.cx - A.cx, B.cy - A.cy);
    // The first test keeps the scaled coefficients in range when a box's items
    // sit in a small part of it.
    if (A.localScale() + B.multipoleScale() <= distance &&
        farEnough(A.targetRadius, B.sourceRadius, distance, order, tolerance, reject)) {
        farPairs.push_back(pair);
        return;
    }
    if (A.leaf() && B.leaf()) {
        nearPairs.push_back(pair);
        return;
    }
    const bool splitA = !A.leaf() && (B.leaf() || A.half >= B.half);
    const bool splitB = !B.leaf() && (A.leaf() || B.half >= A.half);
    const int32_t a0 = splitA ? A.firstChild : pair.first, a1 = splitA ? A.firstChild + A.childCount : pair.first + 1;
    const int32_t b0 = splitB ? B.firstChild : pair.second, b1 = splitB ? B.firstChild + B.childCount : pair.second + 1;
    for (int32_t i = a0; i < a1; ++i)
        for (int32_t j = b0; j < b1; ++j) next.emplace_back(i, j);
}

void FastSum::Plan::traverse(Pair pair, std::vector<Pair>& farPairs, std::vector<Pair>& nearPairs) const {
    std::vector<Pair> stack{pair}, next;
    while (!stack.empty()) {
        const Pair top = stack.back();
        stack.pop_back();
        next.clear();
        visit(top, farPairs, nearPairs, next);
        stack.insert(stack.end(), next.rbegin(), next.rend());
    }
}

void FastSum::Plan::findInteractions(const Parallel& parallel) {
    // The first levels breadth first, until there are pairs enough to share out;
    // the lists come out in the order of the pairs whatever thread took them.
    std::vector<Pair> farPairs, nearPairs, frontier{{0, 0}};
    while (!frontier.empty() && frontier.size() < TRAVERSAL_PIECES) {
        std::vector<Pair> next;
        for (const Pair& pair : frontier) visit(pair, farPairs, nearPairs, next);
        frontier.swap(next);
    }
    std::vector<std::vector<Pair>> farOf(frontier.size()), nearOf(frontier.size());
    forEachPiece(parallel, int64_t(frontier.size()), 1, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) traverse(frontier[size_t(i)], farOf[size_t(i)], nearOf[size_t(i)]);
    });
    for (size_t i = 0; i < frontier.size(); ++i) {
        farPairs.insert(farPairs.end(), farOf[i].begin(), farOf[i].end());
        nearPairs.insert(nearPairs.end(), nearOf[i].begin(), nearOf[i].end());
        std::vector<Pair>().swap(farOf[i]);
        std::vector<Pair>().swap(nearOf[i]);
    }

    // Far lists by target box, each in traversal order.
    std::vector<int32_t> count(nodes.size() + 1, 0);
    for (const auto& pair : farPairs) ++count[size_t(pair.first) + 1];
    for (size_t i = 0; i < nodes.size(); ++i) count[i + 1] += count[i];
    far.resize(farPairs.size());
    farLog.resize(farPairs.size());
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].farBegin = nodes[i].farEnd = count[i];
    for (const auto& [a, b] : farPairs) {
        const int32_t k = nodes[size_t(a)].farEnd++;
        const double dx = nodes[size_t(b)].cx - nodes[size_t(a)].cx, dy = nodes[size_t(b)].cy - nodes[size_t(a)].cy;
        far[size_t(k)] = b;
        farLog[size_t(k)] = 0.5 * std::log(dx * dx + dy * dy);
    }

    // Which boxes need expansions: a multipole where some box takes it or the
    // parent's is built from it, a local where it or an ancestor takes multipoles.
    std::vector<char> taken(nodes.size(), 0);
    for (const int32_t b : far) taken[size_t(b)] = 1;
    multipoles = locals = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        const Node* parent = n.parent >= 0 ? &nodes[size_t(n.parent)] : nullptr;
        if (n.sources() > 0 && (taken[i] || (parent && parent->multipole >= 0))) n.multipole = multipoles++;
        if (n.targets() > 0 && (n.farEnd > n.farBegin || (parent && parent->local >= 0))) n.local = locals++;
    }
    planNearField(nearPairs, parallel);
}

// Every leaf's targets get blocks; the near coefficients are integrated once here.
void FastSum::Plan::planNearField(const std::vector<Pair>& nearPairs, const Parallel& parallel) {
    std::vector<int32_t> count(nodes.size() + 1, 0);
    for (const auto& pair : nearPairs) ++count[size_t(pair.first) + 1];
    for (size_t i = 0; i < nodes.size(); ++i) count[i + 1] += count[i];
    std::vector<int32_t> nearOf(nearPairs.size());
    {
        std::vector<int32_t> next(count.begin(), count.end() - 1);
        for (const auto& [a, b] : nearPairs) nearOf[size_t(next[size_t(a)]++)] = b;
    }
    int64_t coefficients = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        if (!n.leaf() || n.targets() == 0) continue;
        // Its near sources as ranges, neighbours in tree order run together.
        const int32_t rangeBegin = int32_t(nearRanges.size());
        int64_t nearSources = 0;
        for (int32_t k = count[i]; k < count[i + 1]; ++k) {
            const Node& b = nodes[size_t(nearOf[size_t(k)])];
            if (int32_t(nearRanges.size()) > rangeBegin && nearRanges.back().end == b.sourceBegin)
                nearRanges.back().end = b.sourceEnd;
            else
                nearRanges.push_back({b.sourceBegin, b.sourceEnd});
            nearSources += b.sources();
        }
        for (int32_t t = n.targetBegin; t < n.targetEnd; t += BLOCK_TARGETS) {
            const int32_t t1 = std::min(n.targetEnd, t + BLOCK_TARGETS);
            blocks.push_back({int32_t(i), t, t1, rangeBegin, int32_t(nearRanges.size()), coefficients});
            coefficients += int64_t(t1 - t) * nearSources;
        }
    }
    nearPotential.reset(new double[size_t(coefficients)]);  // each block fills its own
    nearCoefficients = coefficients;
    forEachPiece(parallel, int64_t(blocks.size()), BLOCK_PIECE, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
            const NearBlock& block = blocks[size_t(b)];
            double* k = nearPotential.get() + block.coefficients;
            double unused;
            for (int32_t r = block.rangeBegin; r < block.rangeEnd; ++r)
                for (int32_t s = nearRanges[size_t(r)].begin; s < nearRanges[size_t(r)].end; ++s)
                    for (int32_t t = block.targetBegin; t < block.targetEnd; ++t)
                        sourceTerms<true, false>(sources[size_t(s)], targets[size_t(t)].x, targets[size_t(t)].y, *k++,
                                                 unused, unused);
        }
    });
}

namespace {

// One expansion of P = p + 1 complex coefficients: P real parts, then P imaginary.
struct Coefficients {
    double* re;
    double* im;
};
struct ConstCoefficients {
    const double* re;
    const double* im;
};

// The moments of the sources [begin, end) about (cx, cy), scale rho. A segment's
// come from the recurrence for D_k = (u + h)^k - (u - h)^k and S_k = (u + h)^k +
// (u - h)^k, u its scaled midpoint and h its scaled half-length times its
// direction e: integral of (u + e s)^k ds over the segment = D_{k+1} / ((k + 1) e),
// without the cancellation of the difference of powers when the segment is short.
[[gnu::always_inline]] inline void sourcesToMultipoleBody(const Source* source, int32_t count, const double* w,
                                                          double cx, double cy, double rho, int p,
                                                          const double* inverse, Coefficients m) {
    std::fill(m.re, m.re + p + 1, 0.0);
    std::fill(m.im, m.im + p + 1, 0.0);
    const double scale = 1 / rho;
    for (int32_t j = 0; j < count; ++j) {
        const Source& s = source[j];
        const double ux = (s.mx - cx) * scale, uy = (s.my - cy) * scale;
        if (s.length == 0) {
            double pr = w[j], pi = 0;
            for (int k = 0; k <= p; ++k) {
                m.re[k] += pr;
                m.im[k] += pi;
                const double r = pr * ux - pi * uy;
                pi = pr * uy + pi * ux;
                pr = r;
            }
            continue;
        }
        const double l = 0.5 * s.length * scale;
        const double e2x = (s.tx * s.tx - s.ty * s.ty) * l, e2y = 2 * s.tx * s.ty * l;  // e^2 l
        const double c = w[j] * rho;
        double dr = 2 * l, di = 0;           // D_{k+1} / e
        double sr = 2 * ux, si = 2 * uy;     // S_{k+1}
        for (int k = 0; k <= p; ++k) {
            const double f = c * inverse[k + 1];
            m.re[k] += f * dr;
            m.im[k] += f * di;
            const double nr = ux * dr - uy * di + l * sr, ni = ux * di + uy * dr + l * si;
            const double mr = ux * sr - uy * si + e2x * dr - e2y * di, mi = ux * si + uy * sr + e2x * di + e2y * dr;
            dr = nr, di = ni, sr = mr, si = mi;
        }
    }
}

// z^0 .. z^p: eight by the chain, then each from the one eight before, so that
// the chain is short and the rest runs in lanes.
[[gnu::always_inline]] inline void powersOf(double zr, double zi, int p, double* pr, double* pi) {
    pr[0] = 1, pi[0] = 0;
    const int head = std::min(p, 8);
    for (int j = 1; j <= head; ++j) {
        pr[j] = pr[j - 1] * zr - pi[j - 1] * zi;
        pi[j] = pr[j - 1] * zi + pi[j - 1] * zr;
    }
    const double er = pr[head], ei = pi[head];
    for (int j = 9; j <= p; ++j) {
        pr[j] = pr[j - 8] * er - pi[j - 8] * ei;
        pi[j] = pr[j - 8] * ei + pi[j - 8] * er;
    }
}

// Adds the child's multipole (centre offset (dx, dy) from the parent's, scale
// rhoChild) to the parent's (scale rhoParent):
//     M_k += sum_m C(k, m) t^(k - m) sigma^m M_m(child),  t = offset / rhoParent, sigma = rhoChild / rhoParent.
[[gnu::always_inline]] inline void multipoleToMultipoleBody(ConstCoefficients child, double rhoChild, double dx,
                                                            double dy, Coefficients parent, double rhoParent, int p,
                                                            const double* shift) {
    double tr[MAX_ORDER + 1], ti[MAX_ORDER + 1];
    powersOf(dx / rhoParent, dy / rhoParent, p, tr, ti);
    const double sigma = rhoChild / rhoParent;
    double power = 1;
    for (int m = 0; m <= p; ++m, power *= sigma) {
        const double gr = child.re[m] * power, gi = child.im[m] * power;
        const double* c = shift + size_t(m) * ROW;
        double* outR = parent.re + m;
        double* outI = parent.im + m;
        for (int j = 0; j <= p - m; ++j) {
            outR[j] += c[j] * (tr[j] * gr - ti[j] * gi);
            outI[j] += c[j] * (tr[j] * gi + ti[j] * gr);
        }
    }
}

// Adds source box B's multipole to target box A's local, z0 = cB - cA:
//     L_0 += -M_0 ln|z0| + sum_k a_k,  a_k = (M_k / k) (-rhoB / z0)^k
//     L_l += (rhoA / z0)^l (M_0 / l + sum_k C(l + k - 1, k - 1) a_k).
// The sum over k is a real matrix times a complex vector, taken column by column
// so that each L_l adds its terms in one order, in vector lanes (whole rows of
// the padded table: the lanes past p are never read).
[[gnu::always_inline]] inline void multipoleToLocalBody(ConstCoefficients m, double rhoB, double zx, double zy,
                                                        double logDistance, Coefficients local, double rhoA, int p,
                                                        const double* shift, const double* inverse) {
    alignas(64) double ar[ROW], ai[ROW], br[ROW], bi[ROW], pr[ROW], pi[ROW];
    const int lanes = (p + 8) & ~7;
    const double d2 = zx * zx + zy * zy;
    powersOf(-rhoB * zx / d2, rhoB * zy / d2, p, pr, pi);  // (-rhoB / z0)^k
    for (int k = 1; k <= p; ++k) {
        ar[k] = inverse[k] * (m.re[k] * pr[k] - m.im[k] * pi[k]);
        ai[k] = inverse[k] * (m.re[k] * pi[k] + m.im[k] * pr[k]);
    }
    std::fill(br, br + lanes, 0.0);
    std::fill(bi, bi + lanes, 0.0);
    for (int k = 1; k <= p; ++k) {
        const double* c = shift + size_t(k - 1) * ROW;
        const double xr = ar[k], xi = ai[k];
        for (int l = 0; l < lanes; ++l) {
            br[l] += c[l] * xr;
            bi[l] += c[l] * xi;
        }
    }
    local.re[0] += br[0] - m.re[0] * logDistance;
    local.im[0] += bi[0];
    powersOf(rhoA * zx / d2, -rhoA * zy / d2, p, pr, pi);  // (rhoA / z0)^l
    for (int l = 1; l <= p; ++l) {
        const double cr = m.re[0] * inverse[l] + br[l], ci = bi[l];
        local.re[l] += pr[l] * cr - pi[l] * ci;
        local.im[l] += pr[l] * ci + pi[l] * cr;
    }
}

// Adds the parent's local to the child's, child centre offset (dx, dy):
//     L_m(child) += sigma^m sum_{l >= m} C(l, m) t^(l - m) L_l,  t = offset / rhoParent, sigma = rhoChild / rhoParent,
// gathered l by l into a reversed row so that the inner loop runs forward.
[[gnu::always_inline]] inline void localToLocalBody(ConstCoefficients parent, double rhoParent, double dx, double dy,
                                                    Coefficients child, double rhoChild, int p, const double* pascal) {
    double tr[MAX_ORDER + 1], ti[MAX_ORDER + 1], rr[MAX_ORDER + 1], ri[MAX_ORDER + 1];
    powersOf(dx / rhoParent, dy / rhoParent, p, tr, ti);
    const double sigma = rhoChild / rhoParent;
    std::fill(rr, rr + p + 1, 0.0);
    std::fill(ri, ri + p + 1, 0.0);
    for (int l = 0; l <= p; ++l) {
        const double gr = parent.re[l], gi = parent.im[l];
        const double* c = pascal + size_t(l) * ROW;
        double* outR = rr + (p - l);
        double* outI = ri + (p - l);
        for (int j = 0; j <= l; ++j) {
            outR[j] += c[j] * (tr[j] * gr - ti[j] * gi);
            outI[j] += c[j] * (tr[j] * gi + ti[j] * gr);
        }
    }
    double power = 1;
    for (int m = 0; m <= p; ++m, power *= sigma) {
        child.re[m] += power * rr[p - m];
        child.im[m] += power * ri[p - m];
    }
}

// The near sources' potentials from their kept coefficients (source by source,
// the block's n targets each), then the leaf's local expansion at the targets
// (and its derivative for the field), target by target in lanes.
[[gnu::always_inline]] inline void blockSumsBody(const double* k, const double* w, const SourceRange* range,
                                                 int32_t ranges, const Vec2* target, int32_t n, const double* lr,
                                                 const double* li, int p, double cx, double cy, double scale,
                                                 double* sp, double* sx, double* sy) {
    for (int32_t r = 0; r < ranges; ++r)
        for (int32_t s = range[r].begin; s < range[r].end; ++s, k += n) {
            const double ws = w[s];
            for (int32_t i = 0; i < n; ++i) sp[i] += k[i] * ws;
        }
    if (!lr) return;
    double yr[BLOCK_TARGETS], yi[BLOCK_TARGETS], fr[BLOCK_TARGETS], fi[BLOCK_TARGETS];
    for (int32_t i = 0; i < n; ++i) {
        yr[i] = (target[i].x - cx) * scale, yi[i] = (target[i].y - cy) * scale;
        fr[i] = lr[p], fi[i] = li[p];
    }
    for (int l = p - 1; l >= 0; --l)
        for (int32_t i = 0; i < n; ++i) {
            const double re = fr[i] * yr[i] - fi[i] * yi[i] + lr[l];
            fi[i] = fr[i] * yi[i] + fi[i] * yr[i] + li[l];
            fr[i] = re;
        }
    for (int32_t i = 0; i < n; ++i) sp[i] += fr[i];
    if (!sx) return;
    // E = -conj(f'(z)), f' = scale sum_l l L_l y^(l-1)
    for (int32_t i = 0; i < n; ++i) fr[i] = p * lr[p], fi[i] = p * li[p];
    for (int l = p - 1; l >= 1; --l)
        for (int32_t i = 0; i < n; ++i) {
            const double re = fr[i] * yr[i] - fi[i] * yi[i] + l * lr[l];
            fi[i] = fr[i] * yi[i] + fi[i] * yr[i] + l * li[l];
            fr[i] = re;
        }
    for (int32_t i = 0; i < n; ++i) {
        sx[i] -= fr[i] * scale;
        sy[i] += fi[i] * scale;
    }
}

// The kernels in one copy for each instruction set the CPU may have. The copies
// do the same operations in the same order, only more lanes at a time, so they
// give the same bits.
struct Kernels {
    void (*sourcesToMultipole)(const Source*, int32_t, const double*, double, double, double, int, const double*,
                               Coefficients);
    void (*multipoleToMultipole)(ConstCoefficients, double, double, double, Coefficients, double, int, const double*);
    void (*multipoleToLocal)(ConstCoefficients, double, double, double, double, Coefficients, double, int,
                             const double*, const double*);
    void (*localToLocal)(ConstCoefficients, double, double, double, Coefficients, double, int, const double*);
    void (*blockSums)(const double*, const double*, const SourceRange*, int32_t, const Vec2*, int32_t, const double*,
                      const double*, int, double, double, double, double*, double*, double*);
};

#define FASTSUM_KERNELS(NAME, TARGET)                                                                                \
    TARGET void sourcesToMultipole##NAME(const Source* source, int32_t count, const double* w, double cx, double cy, \
                                         double rho, int p, const double* inverse, Coefficients m) {                 \
        sourcesToMultipoleBody(source, count, w, cx, cy, rho, p, inverse, m);                                        \
    }                                                                                                                \
    TARGET void multipoleToMultipole##NAME(ConstCoefficients child, double rhoChild, double dx, double dy,           \
                                           Coefficients parent, double rhoParent, int p, const double* shift) {      \
        multipoleToMultipoleBody(child, rhoChild, dx, dy, parent, rhoParent, p, shift);                              \
    }                                                                                                                \
    TARGET void multipoleToLocal##NAME(ConstCoefficients m, double rhoB, double zx, double zy, double logDistance,   \
                                       Coefficients local, double rhoA, int p, const double* shift,                  \
                                       const double* inverse) {                                                      \
        multipoleToLocalBody(m, rhoB, zx, zy, logDistance, local, rhoA, p, shift, inverse);                          \
    }                                                                                                                \
    TARGET void localToLocal##NAME(ConstCoefficients parent, double rhoParent, double dx, double dy,                 \
                                   Coefficients child, double rhoChild, int p, const double* pascal) {               \
        localToLocalBody(parent, rhoParent, dx, dy, child, rhoChild, p, pascal);                                     \
    }                                                                                                                \
    TARGET void blockSums##NAME(const double* k, const double* w, const SourceRange* range, int32_t ranges,          \
                                const Vec2* target, int32_t n, const double* lr, const double* li, int p, double cx, \
                                double cy, double scale, double* sp, double* sx, double* sy) {                       \
        blockSumsBody(k, w, range, ranges, target, n, lr, li, p, cx, cy, scale, sp, sx, sy);                         \
    }                                                                                                                \
    constexpr Kernels KERNELS##NAME{sourcesToMultipole##NAME, multipoleToMultipole##NAME, multipoleToLocal##NAME,    \
                                    localToLocal##NAME, blockSums##NAME};

FASTSUM_KERNELS(Baseline, )
#if defined(__x86_64__)
FASTSUM_KERNELS(Avx2, __attribute__((target("avx2"))))
FASTSUM_KERNELS(Avx512, __attribute__((target("avx512f"))))
#endif
#undef FASTSUM_KERNELS

// Chosen once. Not by target_clones: its resolver runs before ThreadSanitizer's
// start-up, which then crashes.
const Kernels& kernels() {
    static const Kernels& chosen = [] () -> const Kernels& {
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return KERNELSAvx512;
        if (__builtin_cpu_supports("avx2")) return KERNELSAvx2;
#endif
        return KERNELSBaseline;
    }();
    return chosen;
}

}  // namespace

void FastSum::Plan::upward(const Node& n, const double* w, double* multipole, int p) const {
    if (n.multipole < 0) return;
    const int P = order + 1;
    const Coefficients m{multipole + size_t(n.multipole) * 2 * P, multipole + size_t(n.multipole) * 2 * P + P};
    if (n.leaf()) {
        kernels().sourcesToMultipole(sources.data() + n.sourceBegin, n.sources(), w + n.sourceBegin, n.cx, n.cy,
                                     n.multipoleScale(), p, inverse.data(), m);
        return;
    }
    std::fill(m.re, m.re + 2 * P, 0.0);
    for (int32_t c = n.firstChild; c < n.firstChild + n.childCount; ++c) {
        const Node& child = nodes[size_t(c)];
        if (child.multipole < 0) continue;
        const ConstCoefficients cm{multipole + size_t(child.multipole) * 2 * P,
                                   multipole + size_t(child.multipole) * 2 * P + P};
        kernels().multipoleToMultipole(cm, child.multipoleScale(), child.cx - n.cx, child.cy - n.cy, m,
                                       n.multipoleScale(), p, shift.data());
    }
}

void FastSum::Plan::downward(const Node& n, const double* multipole, double* local, int p) const {
    if (n.local < 0) return;
    const int P = order + 1;
    const Coefficients l{local + size_t(n.local) * 2 * P, local + size_t(n.local) * 2 * P + P};
    std::fill(l.re, l.re + 2 * P, 0.0);
    const Kernels& kernel = kernels();
    if (n.parent >= 0 && nodes[size_t(n.parent)].local >= 0) {
        const Node& parent = nodes[size_t(n.parent)];
        const ConstCoefficients pl{local + size_t(parent.local) * 2 * P, local + size_t(parent.local) * 2 * P + P};
        kernel.localToLocal(pl, parent.localScale(), n.cx - parent.cx, n.cy - parent.cy, l, n.localScale(), p,
                            pascal.data());
    }
    for (int32_t k = n.farBegin; k < n.farEnd; ++k) {
        const Node& b = nodes[size_t(far[size_t(k)])];
        const ConstCoefficients bm{multipole + size_t(b.multipole) * 2 * P,
                                   multipole + size_t(b.multipole) * 2 * P + P};
        kernel.multipoleToLocal(bm, b.multipoleScale(), b.cx - n.cx, b.cy - n.cy, farLog[size_t(k)], l,
                                n.localScale(), p, shift.data(), inverse.data());
    }
}

// A block's sums: the near sources (kept potential coefficients, the field in
// closed form), then the local expansion of its leaf.
template <bool FIELD>
void FastSum::Plan::nearAndLocal(const NearBlock& block, const double* w, const double* local, double* phi, double* ex,
                                 double* ey, int p) const {
    const int32_t n = block.targetEnd - block.targetBegin;
    const Vec2* target = targets.data() + block.targetBegin;
    double sp[BLOCK_TARGETS] = {}, sx[BLOCK_TARGETS] = {}, sy[BLOCK_TARGETS] = {};
    if constexpr (FIELD) {
        for (int32_t r = block.rangeBegin; r < block.rangeEnd; ++r)
            for (int32_t s = nearRanges[size_t(r)].begin; s < nearRanges[size_t(r)].end; ++s) {
                const Source& source = sources[size_t(s)];
                const double ws = w[s];
                for (int32_t i = 0; i < n; ++i) {
                    double unused, fx, fy;
                    sourceTerms<false, true>(source, target[i].x, target[i].y, unused, fx, fy);
                    sx[i] += fx * ws;
                    sy[i] += fy * ws;
                }
            }
    }
    const Node& leaf = nodes[size_t(block.node)];
    const int P = order + 1;
    const double* lr = leaf.local >= 0 ? local + size_t(leaf.local) * 2 * P : nullptr;
    kernels().blockSums(nearPotential.get() + block.coefficients, w, nearRanges.data() + block.rangeBegin,
                        block.rangeEnd - block.rangeBegin, target, n, lr, lr ? lr + P : nullptr, p, leaf.cx,
                        leaf.cy, 1 / leaf.localScale(), sp, FIELD ? sx : nullptr, FIELD ? sy : nullptr);
    for (int32_t i = 0; i < n; ++i) {
        const size_t t = size_t(targetIndex[size_t(block.targetBegin + i)]);
        phi[t] = sp[i];
        if constexpr (FIELD) ex[t] = sx[i], ey[t] = sy[i];
    }
}

void FastSum::Plan::sum(const double* weight, double* phi, double* ex, double* ey, const Parallel& parallel,
                        int p) const {
    if (sourceCount == 0) {
        std::fill(phi, phi + targetCount, 0.0);
        if (ex) std::fill(ex, ex + targetCount, 0.0), std::fill(ey, ey + targetCount, 0.0);
        return;
    }
    if (targetCount == 0) return;
    // The weights in tree order and the expansions, in the kept buffer unless
    // another sum has it. Every coefficient is written before it is read, each by
    // the thread of its node.
    const size_t P = size_t(order) + 1;
    std::unique_lock<std::mutex> lock(scratchLock, std::try_to_lock);
    std::vector<double> own;
    std::vector<double>& buffer = lock.owns_lock() ? scratch : own;
    buffer.resize(sources.size() + (size_t(multipoles) + size_t(locals)) * 2 * P);
    double* const w = buffer.data();
    double* const multipole = w + sources.size();
    double* const local = multipole + size_t(multipoles) * 2 * P;
    for (size_t i = 0; i < sources.size(); ++i) w[i] = weight[sourceIndex[i]];
    const int64_t subtrees = int64_t(subtreeStart.size()) - 1;
    if (multipoles > 0) {
        forEachPiece(parallel, subtrees, 1, [&](int64_t begin, int64_t end) {
            for (int64_t t = begin; t < end; ++t)
                for (int32_t k = subtreeStart[size_t(t) + 1] - 1; k >= subtreeStart[size_t(t)]; --k)
                    upward(nodes[size_t(subtreeNodes[size_t(k)])], w, multipole, p);
        });
        for (size_t k = upper.size(); k-- > 0;) upward(nodes[size_t(upper[k])], w, multipole, p);
    }
    if (locals > 0) {
        for (const int32_t n : upper) downward(nodes[size_t(n)], multipole, local, p);
        forEachPiece(parallel, subtrees, 1, [&](int64_t begin, int64_t end) {
            for (int64_t t = begin; t < end; ++t)
                for (int32_t k = subtreeStart[size_t(t)]; k < subtreeStart[size_t(t) + 1]; ++k)
                    downward(nodes[size_t(subtreeNodes[size_t(k)])], multipole, local, p);
        });
    }
    forEachPiece(parallel, int64_t(blocks.size()), BLOCK_PIECE, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
            if (ex)
                nearAndLocal<true>(blocks[size_t(b)], w, local, phi, ex, ey, p);
            else
                nearAndLocal<false>(blocks[size_t(b)], w, local, phi, nullptr, nullptr, p);
        }
    });
}

FastSum::FastSum(std::vector<Vec2> sourceStart, std::vector<Vec2> sourceEnd, std::vector<Vec2> targets,
                 const FastSumOptions& options, const Parallel& parallel)
    : plan_(std::make_unique<Plan>(sourceStart, sourceEnd, targets, options, parallel)) {}

FastSum::~FastSum() = default;
FastSum::FastSum(FastSum&&) noexcept = default;
FastSum& FastSum::operator=(FastSum&&) noexcept = default;

void FastSum::potential(const double* weight, double* phi, const Parallel& parallel) const {
    plan_->sum(weight, phi, nullptr, nullptr, parallel, plan_->order);
}

void FastSum::potential(const double* weight, double* phi, const Parallel& parallel, int order) const {
    plan_->sum(weight, phi, nullptr, nullptr, parallel, std::clamp(order, std::min(2, plan_->order), plan_->order));
}

void FastSum::potentialAndField(const double* weight, double* phi, double* ex, double* ey,
                                const Parallel& parallel) const {
    plan_->sum(weight, phi, ex, ey, parallel, plan_->order);
}

int FastSum::expansionOrder() const { return plan_->order; }
bool FastSum::direct() const { return plan_->direct; }
int64_t FastSum::sourceCount() const { return plan_->sourceCount; }
int64_t FastSum::targetCount() const { return plan_->targetCount; }

size_t FastSum::bytes() const {
    const Plan& p = *plan_;
    size_t scratch;
    {
        const std::lock_guard<std::mutex> lock(p.scratchLock);
        scratch = p.scratch.capacity() * sizeof(double);
    }
    return sizeof(Plan) + p.sources.capacity() * sizeof(Source) + p.targets.capacity() * sizeof(Vec2) +
           (p.sourceIndex.capacity() + p.targetIndex.capacity() + p.upper.capacity() + p.subtreeNodes.capacity() +
            p.subtreeStart.capacity() + p.far.capacity()) * sizeof(int32_t) +
           p.nodes.capacity() * sizeof(Node) + p.blocks.capacity() * sizeof(NearBlock) +
           p.nearRanges.capacity() * sizeof(SourceRange) +
           (p.farLog.capacity() + size_t(p.nearCoefficients) + p.shift.capacity() + p.pascal.capacity() +
            p.inverse.capacity()) * sizeof(double) +
           scratch;
}

void directSum(std::span<const Vec2> sourceStart, std::span<const Vec2> sourceEnd, std::span<const Vec2> targets,
               const double* weight, double* phi, double* ex, double* ey, const Parallel& parallel) {
    std::vector<Source> sources(sourceStart.size());
    for (size_t j = 0; j < sources.size(); ++j) sources[j] = makeSource(sourceStart[j], sourceEnd[j]);
    forEachPiece(parallel, int64_t(targets.size()), 64, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            const double px = targets[size_t(t)].x, py = targets[size_t(t)].y;
            double sp = 0, sx = 0, sy = 0;
            for (size_t j = 0; j < sources.size(); ++j) {
                double p, fx, fy;
                if (ex) {
                    sourceTerms<true, true>(sources[j], px, py, p, fx, fy);
                    sx += fx * weight[j];
                    sy += fy * weight[j];
                } else {
                    sourceTerms<true, false>(sources[j], px, py, p, fx, fy);
                }
                sp += p * weight[j];
            }
            phi[t] = sp;
            if (ex) ex[t] = sx, ey[t] = sy;
        }
    });
}
