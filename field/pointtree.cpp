// Barnes-Hut sums of point charges: a bisected-box tree, moments shifted up from
// the leaves, and one fixed walk per point.
#include "field/pointtree.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Builds the tree once in the constructor and then only reads it. build splits a permutation of
// the charges and lays the nodes out parent first, the constructor moves the charges into that
// order, and shiftMoments fills every node's moments from the last node to the first. fieldAt and
// stiffnessAt walk down from the root with a small stack, taking a far node by its moments,
// summing a near leaf directly and opening the rest. stiffnessOfCharges does the same walk once
// per leaf for all of its charges. The queries depend on node ranges indexing the reordered arrays
// directly, so the order of the constructor's steps matters.
constexpr int LEAF_CHARGES = 16;  // a node with this many or fewer is summed term by term
// It also bounds the walks' stacks: opening a node pops one entry and pushes two, so the stack
// grows by one a level and holds at most 61 entries, within the 2 * MAX_DEPTH + 4 set aside.
constexpr int MAX_DEPTH = 60;     // bisections of one box; past this the node stays a leaf

// Complex numbers as (re, im) in plain doubles: std::complex's product checks for
// infinities in a library call on every multiply.
struct C {
    double re, im;
};
inline C mul(C a, C b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline C conj(C a) { return {a.re, -a.im}; }

// Binomial coefficients up to row `rows` - 1.
std::vector<double> binomials(int rows) {
    // A square table whose entries above the diagonal stay zero. Row n comes from row n - 1 by
    // Pascal's rule, so row 4 reads 1, 4, 6, 4, 1.
    std::vector<double> c(size_t(rows) * size_t(rows), 0.0);
    for (int n = 0; n < rows; ++n) {
        c[size_t(n) * size_t(rows)] = 1;
        for (int k = 1; k <= n; ++k)
            c[size_t(n) * size_t(rows) + size_t(k)] =
                c[size_t(n - 1) * size_t(rows) + size_t(k - 1)] + (k < n ? c[size_t(n - 1) * size_t(rows) + size_t(k)] : 0.0);
    }
    return c;
}

}  // namespace

// The left-out terms of total degree m number m + 1, each at most theta^m, so the tail is the full
// series 1 / (1 - theta)^2 less the part kept. For theta = 0.3 and degree 2: 2.041 - 1.87 = 0.171,
// times 1.69 gives about 0.289. Theta must be below 1, and the value passed in is not clamped here
// as the constructor clamps its own.
double stiffnessBound(double theta, int degree) {
    double kept = 0, power = 1;
    for (int m = 0; m <= degree; ++m, power *= theta) kept += (m + 1) * power;
    const double all = 1 / ((1 - theta) * (1 - theta));
    return (1 + theta) * (1 + theta) * std::max(all - kept, 0.0);
}

PointTree::PointTree(const double* x, const double* y, const double* weight, int n, const PointTreeOptions& options)
    : options_(options), n_(n) {
    // The expansions converge only for a ratio below 1, and stiffnessOfCharges relies on that too,
    // so that no node is taken whole for a leaf inside it.
    options_.theta = std::clamp(options_.theta, 1e-3, 0.9);
    // The two caps keep the fixed arrays large enough: order 60 gives 61 field terms and 62
    // binomial rows for dp[64], degree 30 gives 31 powers for up[32].
    options_.fieldOrder = std::min(options_.fieldOrder, 60);
    options_.stiffnessDegree = std::min(options_.stiffnessDegree, 30);
    fieldTerms_ = options_.fieldOrder >= 0 ? options_.fieldOrder + 1 : 0;
    // A full P by P square is stored per node although only entries with k + l < P are filled;
    // that keeps the index at k * P + l.
    stiffnessTerms_ = options_.stiffnessDegree >= 0 ? (options_.stiffnessDegree + 1) * (options_.stiffnessDegree + 1) : 0;
    x_.assign(x, x + n);
    y_.assign(y, y + n);
    w_.assign(size_t(n), 1.0);
    if (weight) w_.assign(weight, weight + n);
    if (n == 0) return;

    // The tree reorders a permutation; the charges follow it once at the end.
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // The reordering below overwrites x_, y_ and w_ in place, so it needs these copies in the
    // given order to read from.
    std::vector<double> sx = x_, sy = y_, sw = w_;
    perm_ = std::move(order);
    nodes_.reserve(size_t(2 * (n / LEAF_CHARGES + 1)));
    scratch_.resize(size_t(n));
    // During the build x_ and y_ are still in the given order and are read through perm_; only
    // after the loop below does a node's [begin, end) index them directly, which the moments and
    // the walks need.
    build(0, n, 0);
    std::vector<int32_t>().swap(scratch_);
    for (int i = 0; i < n; ++i) {
        const int32_t j = perm_[size_t(i)];
        x_[size_t(i)] = sx[size_t(j)];
        y_[size_t(i)] = sy[size_t(j)];
        w_[size_t(i)] = sw[size_t(j)];
    }
    absw_.resize(size_t(n));
    for (int i = 0; i < n; ++i) absw_[size_t(i)] = std::fabs(w_[size_t(i)]);
    for (size_t k = 0; k < nodes_.size(); ++k)
        if (nodes_[k].child[0] < 0) leaves_.push_back(int32_t(k));

    field_.assign(nodes_.size() * size_t(fieldTerms_) * 2, 0.0);
    stiffness_.assign(nodes_.size() * size_t(stiffnessTerms_) * 2, 0.0);
    // Children come after their parent: moments fill from the last node back.
    for (size_t k = nodes_.size(); k-- > 0;) shiftMoments(int(k));
}

// Bisects [begin, end) of perm_ across the longer side of its bounding box
// until a node holds LEAF_CHARGES or fewer (or all its charges coincide).
int PointTree::build(int begin, int end, int depth) {
    // The node is stored before its children are built, which gives it a lower index than they
    // get. The recursion may reallocate nodes_, so the node is reached again through its index and
    // not through a reference.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL, sumX = 0, sumY = 0;
    for (int i = begin; i < end; ++i) {
        const double px = x_[size_t(perm_[size_t(i)])], py = y_[size_t(perm_[size_t(i)])];
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        sumX += px, sumY += py;
    }
    const int index = int(nodes_.size());
    Node node{};
    // The plain mean of the positions, without the weights. The first field moment therefore
    // vanishes, up to rounding, only when all weights are equal.
    node.cx = sumX / (end - begin);
    node.cy = sumY / (end - begin);
    node.begin = begin;
    node.end = end;
    node.child[0] = node.child[1] = -1;
    double r2 = 0;
    for (int i = begin; i < end; ++i) {
        const double dx = x_[size_t(perm_[size_t(i)])] - node.cx, dy = y_[size_t(perm_[size_t(i)])] - node.cy;
        r2 = std::max(r2, dx * dx + dy * dy);
    }
    node.radius = std::sqrt(r2);
    nodes_.push_back(node);
    // With all charges at one point no cut can part them, so such a node stays a leaf whatever its
    // count.
    if (end - begin <= LEAF_CHARGES || depth >= MAX_DEPTH || !(x1 > x0 || y1 > y0)) return index;

    const bool alongX = x1 - x0 >= y1 - y0;
    const double cut = alongX ? 0.5 * (x0 + x1) : 0.5 * (y0 + y1);
    // Stable, so the tree depends on the charges' order and places alone; the
    // charges past the cut wait in scratch_ (std::stable_partition would take a
    // buffer of its own at every node).
    const double* along = alongX ? x_.data() : y_.data();
    int split = begin, later = 0;
    for (int i = begin; i < end; ++i) {
        const int32_t j = perm_[size_t(i)];
        // A charge exactly on the cut goes to the second half. Reading and writing perm_ in one
        // pass works because split never gets ahead of i.
        if (along[j] < cut)
            perm_[size_t(split++)] = j;
        else
            scratch_[size_t(later++)] = j;
    }
    std::copy(scratch_.begin(), scratch_.begin() + later, perm_.begin() + split);
    // When the two extremes are neighbouring doubles their midpoint can round to the lower one,
    // and then nothing lies below the cut. The copy has put the charges back in their old order,
    // so the node can stay a leaf.
    if (split == begin || split == end) return index;  // a cut through coinciding coordinates
    const int a = build(begin, split, depth + 1);
    const int b = build(split, end, depth + 1);
    nodes_[size_t(index)].child[0] = a;
    nodes_[size_t(index)].child[1] = b;
    return index;
}

// A leaf's moments from its charges; an inner node's from its children's,
// shifted to its centroid: a_k = sum_i C(k, i) d^(k - i) a'_i, and likewise in
// both indices for b_kl, d the child's centroid less the parent's.
void PointTree::shiftMoments(int k) {
    // Adds into moments that must start at zero, and expects both children's to be complete
    // already.
    const Node& node = nodes_[size_t(k)];
    const int p = fieldTerms_, P = options_.stiffnessDegree + 1;
    double* a = field_.data() + size_t(k) * size_t(p) * 2;
    double* b = stiffness_.data() + size_t(k) * size_t(stiffnessTerms_) * 2;
    if (node.child[0] < 0) {
        for (int i = node.begin; i < node.end; ++i) {
            const C d = {x_[size_t(i)] - node.cx, y_[size_t(i)] - node.cy};
            // Starts at the weight and gains a factor d each turn, so term t adds w d^t; for t = 0
            // that is the charge itself.
            C power = {w_[size_t(i)], 0};
            for (int t = 0; t < p; ++t) {
                a[2 * t] += power.re, a[2 * t + 1] += power.im;
                power = mul(power, d);
            }
            if (stiffnessTerms_ == 0) continue;
            // The stiffness takes the weight's absolute value, which keeps its terms positive and
            // its error bound relative.
            C dk = {absw_[size_t(i)], 0};
            for (int u = 0; u < P; ++u) {
                C term = dk;
                for (int v = 0; u + v < P; ++v) {
                    b[2 * (u * P + v)] += term.re, b[2 * (u * P + v) + 1] += term.im;
                    term = mul(term, conj(d));
                }
                dk = mul(dk, d);
            }
        }
        return;
    }
    // Kept per thread between calls, and built anew when a tree with other orders needs a
    // different number of rows.
    static thread_local std::vector<double> choose;
    const int rows = std::max(p, P) + 1;
    if (choose.size() != size_t(rows) * size_t(rows)) choose = binomials(rows);
    const auto binomial = [&](int n, int r) { return choose[size_t(n) * size_t(rows) + size_t(r)]; };
    for (int c = 0; c < 2; ++c) {
        const Node& child = nodes_[size_t(node.child[c])];
        const C d = {child.cx - node.cx, child.cy - node.cy};
        C dp[64];  // rows <= 62
        dp[0] = {1, 0};
        for (int t = 1; t < rows; ++t) dp[size_t(t)] = mul(dp[size_t(t - 1)], d);
        const double* ca = field_.data() + size_t(node.child[c]) * size_t(p) * 2;
        for (int t = 0; t < p; ++t) {
            double re = 0, im = 0;
            // Only child moments up to t enter moment t, so cutting at p loses nothing in the
            // shift: apart from rounding, the parent gets what its charges would give directly.
            for (int i = 0; i <= t; ++i) {
                const C term = mul({ca[2 * i], ca[2 * i + 1]}, dp[size_t(t - i)]);
                re += binomial(t, i) * term.re, im += binomial(t, i) * term.im;
            }
            a[2 * t] += re, a[2 * t + 1] += im;
        }
        if (stiffnessTerms_ == 0) continue;
        const double* cb = stiffness_.data() + size_t(node.child[c]) * size_t(stiffnessTerms_) * 2;
        for (int u = 0; u < P; ++u)
            for (int v = 0; u + v < P; ++v) {
                double re = 0, im = 0;
                for (int i = 0; i <= u; ++i)
                    for (int j = 0; j <= v; ++j) {
                        // Since i <= u and j <= v, i + j stays below P, so only filled entries of
                        // the child are read.
                        const C m = {cb[2 * (i * P + j)], cb[2 * (i * P + j) + 1]};
                        const C term = mul(mul(m, dp[size_t(u - i)]), conj(dp[size_t(v - j)]));
                        const double f = binomial(u, i) * binomial(v, j);
                        re += f * term.re, im += f * term.im;
                    }
                b[2 * (u * P + v)] += re, b[2 * (u * P + v) + 1] += im;
            }
    }
}

// Sets all three outputs to zero first; they stay so with no charges or with the field switched
// off.
void PointTree::fieldAt(Vec2 t, double& phi, double& ex, double& ey) const {
    phi = ex = ey = 0;
    if (n_ == 0 || fieldTerms_ == 0) return;
    const double theta2 = options_.theta * options_.theta;
    const int p = fieldTerms_;
    int stack[2 * MAX_DEPTH + 4];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = nodes_[size_t(stack[--top])];
        const C W = {t.x - node.cx, t.y - node.cy};
        const double R2 = W.re * W.re + W.im * W.im;
        // Compares squares to spare a root. With theta = 0.3, a node of radius 1 is taken once R
        // exceeds about 3.33. The strict comparison fails at R2 = 0, so the divisions and the
        // logarithm below never see zero.
        if (node.radius * node.radius < theta2 * R2) {
            // E = conj(sum_k a_k u^(k+1)), phi = -a_0 ln|W| + Re sum_{k>=1} a_k u^k / k, u = 1 / W.
            const double* a = field_.data() + size_t(&node - nodes_.data()) * size_t(p) * 2;
            // 1 / W is conj(W) / |W|^2.
            const C u = {W.re / R2, -W.im / R2};
            C power = u;  // u^(k+1)
            double fre = 0, fim = 0, pre = 0;
            for (int k = 0; k < p; ++k) {
                const C term = mul({a[2 * k], a[2 * k + 1]}, power);
                fre += term.re, fim += term.im;
                if (k + 1 < p) {
                    // The potential's term k + 1 needs the same power of u as the field's term k,
                    // so one run of powers serves both sums.
                    const C next = mul({a[2 * (k + 1)], a[2 * (k + 1) + 1]}, power);  // a_{k+1} u^(k+1)
                    pre += next.re / (k + 1);
                }
                power = mul(power, u);
            }
            ex += fre;
            // The series gives the conjugate of E, hence the minus. A single charge w at the
            // centroid has the sum w / W, whose imaginary part is -w W.im / R2, and ey gains w
            // W.im / R2.
            ey -= fim;
            phi += -a[0] * 0.5 * std::log(R2) + pre;
            continue;
        }
        if (node.child[0] < 0) {
            for (int i = node.begin; i < node.end; ++i) {
                const double dx = t.x - x_[size_t(i)], dy = t.y - y_[size_t(i)];
                const double r2 = dx * dx + dy * dy;
                // Leaves out a charge at t itself, whose terms would not be finite.
                if (!(r2 > 0)) continue;
                const double inv = w_[size_t(i)] / r2;
                ex += dx * inv;
                ey += dy * inv;
                phi += -0.5 * w_[size_t(i)] * std::log(r2);
            }
            continue;
        }
        // The second child goes on first so that the first is popped first: nodes are visited in
        // tree order, which fixes the order of the additions and so the rounding.
        stack[top++] = node.child[1];
        stack[top++] = node.child[0];
    }
}

double PointTree::stiffnessAt(Vec2 t) const {
    if (n_ == 0 || stiffnessTerms_ == 0) return 0;
    const double theta2 = options_.theta * options_.theta;
    const int P = options_.stiffnessDegree + 1;
    double sum = 0;
    int stack[2 * MAX_DEPTH + 4];
    int top = 0;
    stack[top++] = 0;
    C up[32];  // u^k, k < P
    while (top > 0) {
        const Node& node = nodes_[size_t(stack[--top])];
        const C W = {t.x - node.cx, t.y - node.cy};
        const double R2 = W.re * W.re + W.im * W.im;
        if (node.radius * node.radius < theta2 * R2) {
            // |u|^2 sum_{k+l<=P-1} b_kl u^k conj(u)^l, real: the (k, l) and (l, k)
            // terms are conjugates, so each pair counts twice its real part.
            const double* b = stiffness_.data() + size_t(&node - nodes_.data()) * size_t(stiffnessTerms_) * 2;
            const C u = {W.re / R2, -W.im / R2};
            up[0] = {1, 0};
            for (int k = 1; k < P; ++k) up[k] = mul(up[k - 1], u);
            double s = 0;
            for (int k = 0; k < P; ++k) {
                // The diagonal term has total degree 2k and a real moment, so it counts once. For
                // P = 3 that leaves k = 0 and 1, with the pairs (1, 0) and (2, 0) from the loop
                // below.
                if (2 * k < P) s += b[2 * (k * P + k)] * (up[k].re * up[k].re + up[k].im * up[k].im);
                for (int l = 0; l < k && k + l < P; ++l) {
                    const C term = mul(mul({b[2 * (k * P + l)], b[2 * (k * P + l) + 1]}, up[k]), conj(up[l]));
                    s += 2 * term.re;
                }
            }
            // The division supplies the factor |u|^2 in front of the series.
            sum += s / R2;
            continue;
        }
        if (node.child[0] < 0) {
            for (int i = node.begin; i < node.end; ++i) {
                const double dx = t.x - x_[size_t(i)], dy = t.y - y_[size_t(i)];
                const double r2 = dx * dx + dy * dy;
                if (r2 > 0) sum += absw_[size_t(i)] / r2;
            }
            continue;
        }
        stack[top++] = node.child[1];
        stack[top++] = node.child[0];
    }
    return sum;
}

// Overwrites d, except that it leaves d untouched when there are no charges or the stiffness is
// off. The leaves split the charges among them and perm_ is a permutation, so no two threads write
// the same entry.
void PointTree::stiffnessOfCharges(double* d, const Parallel& parallel) const {
    if (n_ == 0 || stiffnessTerms_ == 0) return;
    const double theta = options_.theta;
    const int P = options_.stiffnessDegree + 1;
    forEachPiece(parallel, int64_t(leaves_.size()), 16, [&](int64_t first, int64_t last) {
        double sum[LEAF_CHARGES];
        int stack[2 * MAX_DEPTH + 4];
        C up[32];
        for (int64_t q = first; q < last; ++q) {
            const Node& leaf = nodes_[size_t(leaves_[size_t(q)])];
            const int m = leaf.end - leaf.begin;
            // A leaf past MAX_DEPTH or of coinciding charges may hold more.
            std::vector<double> big;
            // The stack array serves ordinary leaves without an allocation; only an oversized leaf
            // uses the heap.
            double* s = m <= LEAF_CHARGES ? sum : (big.assign(size_t(m), 0.0), big.data());
            for (int k = 0; k < m; ++k) s[k] = 0;
            int top = 0;
            stack[top++] = 0;
            while (top > 0) {
                const Node& node = nodes_[size_t(stack[--top])];
                const double gx = leaf.cx - node.cx, gy = leaf.cy - node.cy;
                const double gap = std::sqrt(gx * gx + gy * gy) - leaf.radius;
                // The gap is the least distance any charge of the leaf can have from the node's
                // centroid. Centroids 6 apart and a leaf radius of 1 leave 5, so at theta = 0.3 a
                // node of radius below 1.5 is taken. A node that contains the leaf has a radius of
                // at least the gap and is always opened.
                if (gap > 0 && node.radius < theta * gap) {
                    const double* b = stiffness_.data() + size_t(&node - nodes_.data()) * size_t(stiffnessTerms_) * 2;
                    if (P == 3) {  // degree 2, written out: b00 + 2 Re(b10 u + b20 u^2) + b11 |u|^2
                        // With P = 3 the moment (k, l) starts at 2 * (3k + l), so b10 is at 6, b11
                        // at 8 and b20 at 12.
                        const double b00 = b[0], b01r = b[2], b01i = b[3], b02r = b[4], b02i = b[5];
                        const double b10r = b[6], b10i = b[7], b11 = b[8], b20r = b[12], b20i = b[13];
                        (void)b01r, (void)b01i, (void)b02r, (void)b02i;
                        for (int k = 0; k < m; ++k) {
                            const size_t i = size_t(leaf.begin + k);
                            const double wr = x_[i] - node.cx, wi = y_[i] - node.cy;
                            const double R2 = wr * wr + wi * wi, inv = 1 / R2;
                            const double ur = wr * inv, ui = -wi * inv;
                            const double u2r = ur * ur - ui * ui, u2i = 2 * ur * ui;
                            // inv stands for |u|^2 in the last term, and once more below as the
                            // factor before the whole series.
                            const double t = b00 + 2 * ((b10r * ur - b10i * ui) + (b20r * u2r - b20i * u2i)) + b11 * inv;
                            s[k] += t * inv;
                        }
                        continue;
                    }
                    for (int k = 0; k < m; ++k) {
                        const size_t i = size_t(leaf.begin + k);
                        const C W = {x_[i] - node.cx, y_[i] - node.cy};
                        const double R2 = W.re * W.re + W.im * W.im;
                        const C u = {W.re / R2, -W.im / R2};
                        up[0] = {1, 0};
                        for (int e = 1; e < P; ++e) up[e] = mul(up[e - 1], u);
                        double t = 0;
                        for (int e = 0; e < P; ++e) {
                            if (2 * e < P) t += b[2 * (e * P + e)] * (up[e].re * up[e].re + up[e].im * up[e].im);
                            for (int l = 0; l < e && e + l < P; ++l) {
                                const C term = mul(mul({b[2 * (e * P + l)], b[2 * (e * P + l) + 1]}, up[e]), conj(up[l]));
                                t += 2 * term.re;
                            }
                        }
                        s[k] += t / R2;
                    }
                    continue;
                }
                if (node.child[0] < 0) {
                    for (int k = 0; k < m; ++k) {
                        const size_t i = size_t(leaf.begin + k);
                        double t = 0;
                        for (int j = node.begin; j < node.end; ++j) {
                            const double dx = x_[i] - x_[size_t(j)], dy = y_[i] - y_[size_t(j)];
                            const double r2 = dx * dx + dy * dy;
                            // The walk also reaches the leaf itself, where this test drops each
                            // charge's own term and those of charges at the same place.
                            if (r2 > 0) t += absw_[size_t(j)] / r2;
                        }
                        s[k] += t;
                    }
                    continue;
                }
                stack[top++] = node.child[1];
                stack[top++] = node.child[0];
            }
            // The sums are in tree order; perm_ takes each back to the index the caller gave.
            for (int k = 0; k < m; ++k) d[perm_[size_t(leaf.begin + k)]] = s[k];
        }
    });
}
