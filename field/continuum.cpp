// The continuum equilibrium on the outline: conductors from nested rings, and the
// line density that makes each conductor an equipotential, by boundary elements.
//
// A charge at r' adds (P - r') / |P - r'|^2 to the force at P, so its potential is
// -ln|P - r'|. The density lambda on the outline must satisfy, on conductor c,
//     integral of -ln|r(s) - r(s')| lambda(s') ds' = V_c   for every s on c,
//     integral of lambda ds over c = Q_c,
// with the potentials V_c unknown. Piecewise-constant lambda on elements of at most
// 1 px, collocated at the element midpoints, turns this into one dense linear system
// of M + K unknowns (M densities, K potentials). The system keeps V as unknowns
// rather than eliminating it, because the single-layer matrix alone is singular for
// an outline whose logarithmic capacity is 1 px (a circle of radius 1); with the
// charge rows it is not.
#include "field/continuum.h"

#include <Eigen/Dense>

#include <cassert>
#include <cmath>
#include <cstdlib>

#include "outline/geometry.h"
#include "util/fatal.h"

namespace {

// -integral of ln|p - r| ds over a segment of length L, where p lies u along the
// segment from its start and v across it, and ln1, ln2 are ln of the squared
// distances from p to the start and the end (0 where that distance is 0).
// With x measured along the segment from p's foot (x1 = -u .. x2 = L - u),
//     integral of ln(x^2 + v^2) dx = x ln(x^2 + v^2) - 2x + 2v atan(x/v),
// and atan(x2/v) - atan(x1/v), the angle the segment subtends at p, is
// atan2(v L, v^2 + x1 x2): one call, and exact on the segment's line (v = 0), where
// v times it vanishes.
inline double logIntegral(double u, double v, double L, double ln1, double ln2) {
    const double x1 = -u, x2 = L - u;
    const double theta = std::atan2(v * L, v * v + x1 * x2);
    return -(0.5 * (x2 * ln2 - x1 * ln1) - L + v * theta);
}

inline double logOfSquare(double d2) { return d2 > 0 ? std::log(d2) : 0.0; }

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

// The nodes (element end points) of one ring in walking order, and for each node
// the ring's arc there; element e runs from node e to node e + 1, the last one back
// to node 0. A segment of length L gets ceil(L / h) equal elements. Nodes are
// interpolated as a (1 - s) + b s, so the last node of a segment is its end vertex
// exactly, and neighbouring elements share their end points bit for bit.
void addRingElements(const Simulation& sim, const OutlineConductors& c, int32_t ring, double h,
                     std::vector<Vec2>& nodes, std::vector<ContinuumElement>& elements) {
    const PolygonSegment* const s = sim.segments;
    const int32_t start = c.ringStart[ring];
    const size_t first = nodes.size();
    double arc = 0;
    int32_t i = start;
    do {
        const PolygonSegment& a = s[i];
        const PolygonSegment& b = s[a.next];
        const int32_t k = a.length <= h ? 1 : int32_t(std::ceil(a.length / h));
        for (int32_t e = 0; e < k; ++e) {
            const double s0 = double(e) / k;
            nodes.push_back({a.x * (1 - s0) + b.x * s0, a.y * (1 - s0) + b.y * s0});
            ContinuumElement el{};
            el.ring = ring;
            el.conductor = c.ringConductor[ring];
            el.arc = arc + a.length * (e + 0.5) / k;
            elements.push_back(el);
        }
        arc += a.length;
        i = a.next;
    } while (i != start);

    for (size_t e = first; e < nodes.size(); ++e) {
        const Vec2 p = nodes[e], q = e + 1 < nodes.size() ? nodes[e + 1] : nodes[first];
        ContinuumElement& el = elements[e];
        el.x = 0.5 * (p.x + q.x);
        el.y = 0.5 * (p.y + q.y);
        el.length = std::hypot(q.x - p.x, q.y - p.y);
    }
}

// Elements the outline splits into, as a double so that absurd lengths can't overflow.
double countElements(const Simulation& sim, const OutlineConductors& c, double h) {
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

// The elements of every ring with elements of at most h px, and their nodes;
// one element per node, so ringFirstElement also gives each ring's node 0.
void buildElements(const Simulation& sim, const OutlineConductors& c, double h, std::vector<Vec2>& nodes,
                   ContinuumSolution& solution) {
    nodes.clear();
    solution = ContinuumSolution{};
    for (int32_t r = 0; r < int32_t(c.ringStart.size()); ++r) {
        solution.ringFirstElement.push_back(int32_t(nodes.size()));
        addRingElements(sim, c, r, h, nodes, solution.elements);
    }
    solution.ringFirstElement.push_back(int32_t(nodes.size()));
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

double segmentLogPotential(Vec2 a, Vec2 b, Vec2 p) {
    const double L = std::hypot(b.x - a.x, b.y - a.y);
    if (L == 0) return 0;
    const double tx = (b.x - a.x) / L, ty = (b.y - a.y) / L;
    const double dx = p.x - a.x, dy = p.y - a.y;
    const double ex = p.x - b.x, ey = p.y - b.y;
    return logIntegral(dx * tx + dy * ty, dx * ty - dy * tx, L, logOfSquare(dx * dx + dy * dy),
                       logOfSquare(ex * ex + ey * ey));
}

const char* solveContinuum(const Simulation& sim, const OutlineConductors& c, const double* charge,
                           ContinuumSolution& solution) {
    return solveContinuumWithElements(sim, c, charge, 1.0, solution);
}

const char* solveContinuumWithElements(const Simulation& sim, const OutlineConductors& c, const double* charge,
                                       double elementLength, ContinuumSolution& solution) {
    solution.elements.clear();
    solution.ringFirstElement.clear();
    solution.potential.clear();
    const double elementCount = countElements(sim, c, elementLength);
    if (elementCount > MAX_CONTINUUM_ELEMENTS)
        return formatMessage("continuum: the outline needs %.0f elements, more than the %d a dense solve takes",
                             elementCount, MAX_CONTINUUM_ELEMENTS);

    std::vector<Vec2> nodes;
    buildElements(sim, c, elementLength, nodes, solution);
    std::vector<ContinuumElement>& elements = solution.elements;
    const int32_t M = int32_t(elements.size());
    const int32_t K = c.conductorCount;
    const Eigen::Index N = M + K;

    double* const storage = static_cast<double*>(malloc(sizeof(double) * size_t(N) * size_t(N)));
    if (!storage) {
        solution = ContinuumSolution{};
        return "continuum: out of memory";
    }
    Eigen::Map<Eigen::MatrixXd> A(storage, N, N);
    fillSingleLayer(solution, nodes, storage, size_t(N));
    for (int32_t j = 0; j < M; ++j) {
        double* const column = storage + size_t(j) * size_t(N);
        for (int32_t k = 0; k < K; ++k) column[M + k] = k == elements[size_t(j)].conductor ? elements[size_t(j)].length : 0.0;
    }
    for (int32_t k = 0; k < K; ++k) {
        double* const column = storage + size_t(M + k) * size_t(N);
        for (int32_t i = 0; i < M; ++i) column[i] = elements[size_t(i)].conductor == k ? -1.0 : 0.0;
        for (int32_t q = 0; q < K; ++q) column[M + q] = 0.0;
    }

    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(N);
    for (int32_t k = 0; k < K; ++k) rhs[M + k] = charge[k];
    Eigen::VectorXd x;
    {
        Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> lu(A);  // in place: no second N x N copy
        x = lu.solve(rhs);
    }
    free(storage);
    if (!x.allFinite()) {
        solution = ContinuumSolution{};
        return "continuum: the system is singular";
    }

    for (int32_t i = 0; i < M; ++i) elements[size_t(i)].density = x[i];
    solution.potential.assign(x.data() + M, x.data() + N);
    return nullptr;
}

double continuumDensityAt(const ContinuumSolution& s, int32_t ring, double arc) {
    const ContinuumElement* const e = s.elements.data() + s.ringFirstElement[size_t(ring)];
    const int32_t n = s.ringFirstElement[size_t(ring) + 1] - s.ringFirstElement[size_t(ring)];
    // The ring's length: the last midpoint lies half its element short of it.
    const double length = e[n - 1].arc + 0.5 * e[n - 1].length;
    // First midpoint past arc (n when none), by bisection: arcs increase.
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (e[mid].arc <= arc) lo = mid + 1;
        else hi = mid;
    }
    const ContinuumElement& before = e[(lo + n - 1) % n];
    const ContinuumElement& after = e[lo % n];
    double a0 = before.arc, a1 = after.arc;
    if (lo == 0) a0 -= length;  // before vertex 0's first midpoint: wrap back
    if (lo == n) a1 += length;
    if (a1 <= a0) return after.density;  // a ring of one element
    const double w = (arc - a0) / (a1 - a0);
    return before.density * (1 - w) + after.density * w;
}

// ---- the elements, for other solves on the same outline ----

double continuumElementCount(const Simulation& sim, const OutlineConductors& c) { return countElements(sim, c, 1.0); }

void buildContinuumElements(const Simulation& sim, const OutlineConductors& c, std::vector<Vec2>& nodes,
                            ContinuumSolution& solution) {
    buildElements(sim, c, 1.0, nodes, solution);
}

// Each node's ln|m_i - node|^2 serves the two elements that share the node, so
// it is computed once per column.
void fillSingleLayer(const ContinuumSolution& s, const std::vector<Vec2>& nodes, double* storage, size_t rows) {
    const std::vector<ContinuumElement>& elements = s.elements;
    const int32_t M = int32_t(elements.size());
    const size_t m = size_t(M);
    std::vector<double> lnStart(m), lnEnd(m), lnRingFirst(m);
    auto logsToNode = [&](Vec2 node, std::vector<double>& out) {
        for (int32_t i = 0; i < M; ++i) {
            const double dx = elements[size_t(i)].x - node.x, dy = elements[size_t(i)].y - node.y;
            out[size_t(i)] = logOfSquare(dx * dx + dy * dy);
        }
    };
    for (size_t r = 0; r + 1 < s.ringFirstElement.size(); ++r) {
        const int32_t first = s.ringFirstElement[r], end = s.ringFirstElement[r + 1];
        logsToNode(nodes[size_t(first)], lnRingFirst);
        lnStart = lnRingFirst;
        for (int32_t j = first; j < end; ++j) {
            const Vec2 a = nodes[size_t(j)];
            const bool last = j + 1 == end;
            const Vec2 b = last ? nodes[size_t(first)] : nodes[size_t(j + 1)];
            if (last) lnEnd.swap(lnRingFirst);
            else logsToNode(b, lnEnd);
            const double L = elements[size_t(j)].length;
            const double tx = (b.x - a.x) / L, ty = (b.y - a.y) / L;
            double* const column = storage + size_t(j) * rows;
            for (int32_t i = 0; i < M; ++i) {
                const double dx = elements[size_t(i)].x - a.x, dy = elements[size_t(i)].y - a.y;
                column[i] = logIntegral(dx * tx + dy * ty, dx * ty - dy * tx, L, lnStart[size_t(i)], lnEnd[size_t(i)]);
            }
            lnStart.swap(lnEnd);
        }
    }
}
