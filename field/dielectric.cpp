// Capacitance of conductors among dielectrics, by boundary elements on the
// conductors and on the interfaces between media.
#include "field/dielectric.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "field/capacitance.h"
#include "field/denselu.h"
#include "field/singlelayer.h"
#include "platform/platform.h"
#include "util/fatal.h"

namespace {

using std::numbers::pi;

// One straight piece of a chain with what its elements inherit: conductor is -1 on an interface,
// minus and plus are the permittivities on the two sides, and gradeA and gradeB ask for elements
// that shrink toward that end.
struct Segment {
    Vec2 a, b;
    int32_t conductor;
    double facing, minus, plus;
    bool gradeA, gradeB;
};

// The distance from p to the segment a-b, and its nearest point q.
double distanceToSegment(Vec2 p, Vec2 a, Vec2 b, Vec2& q) {
    const double dx = b.x - a.x, dy = b.y - a.y, L2 = dx * dx + dy * dy;
    // The parameter of the foot of the perpendicular, clamped below so that q stays between the
    // ends. A zero-length segment would divide by zero, so it takes t = 0 and q becomes a.
    double t = L2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / L2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    q = {a.x + t * dx, a.y + t * dy};
    return std::hypot(p.x - q.x, p.y - q.y);
}

// Compares exactly, so segments count as neighbours only when their shared end has identical
// coordinates. Ends that differ in the last bit count as separate parts nearly touching, which
// drives the elements there down to ELEMENT_GAP_FLOOR.
bool same(Vec2 p, Vec2 q) { return p.x == q.x && p.y == q.y; }

// The turn at q between p -> q and q -> s, in radians.
double turnAt(Vec2 p, Vec2 q, Vec2 s) {
    // The absolute cross product drops the direction of the turn, so the result lies in 0 to pi: 0
    // straight on, pi / 2 at a square corner whether it bends left or right.
    const double ax = q.x - p.x, ay = q.y - p.y, bx = s.x - q.x, by = s.y - q.y;
    return std::atan2(std::fabs(ax * by - ay * bx), ax * bx + ay * by);
}

// The threshold is 60 degrees: a square's corners (90) are graded, a regular octagon's (45) are
// not, so a finely drawn curve does not gather tiny elements at its vertices.
constexpr double GRADED_TURN = pi / 3;

// Flattens the chains into segments. A closed chain of n points gives n segments, the last one
// returning to point 0; an open one gives n - 1.
std::vector<Segment> segmentsOf(const MediaTrace& t) {
    std::vector<Segment> out;
    for (const MediaChain& c : t.chains) {
        const size_t n = c.points.size();
        const size_t count = c.closed ? n : n - 1;
        // A negative low encodes the conductor on that side: -1 is conductor 0, -2 is conductor 1.
        // Otherwise low, like high, indexes the permittivity table, so the sign must be tested
        // before low is used as an index.
        const bool conductor = c.low < 0;
        for (size_t i = 0; i < count; ++i) {
            Segment s{};
            s.a = c.points[i], s.b = c.points[(i + 1) % n];
            s.conductor = conductor ? -1 - c.low : -1;
            s.facing = t.permittivity[size_t(c.high)];
            s.minus = conductor ? 0 : t.permittivity[size_t(c.low)];
            s.plus = t.permittivity[size_t(c.high)];
            const bool startEnd = !c.closed && i == 0, endEnd = !c.closed && i + 1 == count;
            // The two ends of an open chain are graded whatever their angle. The test comes first
            // because an open chain has no previous point at its start, and the index would wrap
            // round to its far end.
            s.gradeA = startEnd || turnAt(c.points[(i + n - 1) % n], s.a, s.b) >= GRADED_TURN;
            s.gradeB = endEnd || turnAt(s.a, s.b, c.points[(i + 2) % n]) >= GRADED_TURN;
            out.push_back(s);
        }
    }
    return out;
}

}  // namespace

// Cuts the segments one by one by marching from a to b. Each step takes the longest length that
// the overall maximum, the grading at both ends and the gap to other segments allow. A zero-length
// segment never enters the march and yields no element.
void buildMediaElements(const MediaTrace& trace, std::vector<MediaElement>& elements) {
    elements.clear();
    const std::vector<Segment> segments = segmentsOf(trace);
    for (size_t si = 0; si < segments.size(); ++si) {
        const Segment& s = segments[si];
        const double L = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
        const double tx = (s.b.x - s.a.x) / L, ty = (s.b.y - s.a.y) / L;
        // A conductor's field lies on its medium's side, away from (dy, -dx): the
        // far face of a thin wall behind it does not limit its elements.
        const bool oneSided = s.conductor >= 0;
        const Vec2 field{-ty, tx};
        auto gapAt = [&](double t) {
            const Vec2 p{s.a.x + tx * t, s.a.y + ty * t};
            double d = INFINITY;
            for (size_t k = 0; k < segments.size(); ++k) {
                const Segment& o = segments[k];
                // Segments that share an end are at distance zero there, which would force the
                // elements down to the floor all along the approach. The grading toward the
                // junction governs that region instead.
                if (k == si || same(o.a, s.a) || same(o.a, s.b) || same(o.b, s.a) || same(o.b, s.b)) continue;
                Vec2 q;
                const double dk = distanceToSegment(p, o.a, o.b, q);
                // The dot product is positive only when the nearest point lies on the field's
                // side. An interface has field on both sides, so there the test is skipped.
                if (oneSided && (q.x - p.x) * field.x + (q.y - p.y) * field.y <= 0) continue;
                d = std::fmin(d, dk);
            }
            return std::fmax(ELEMENT_GAP_FLOOR, d);
        };
        // The quarter of the length takes over on segments shorter than four corner lengths: for L
        // = 0.002 the first element is 0.0005 instead of 0.001, so even a tiny segment is split
        // toward its graded end.
        const double first = std::fmin(DIELECTRIC_CORNER_LENGTH, L / 4);
        const double g = DIELECTRIC_GRADING;
        std::vector<double> nodes{0};
        for (double t = 0; t < L;) {
            double h = std::fmin(DIELECTRIC_MAX_LENGTH, L - t);
            // With a grading of 1 an element may be as long as its distance from a, so the nodes
            // double. For L = 1, graded at a only and with nothing near, they are 0, 0.001, 0.002,
            // 0.004 and so on to 0.512, then 1. At t = 0 the limit g * t is zero, and `first`
            // keeps the march moving.
            if (s.gradeA) h = std::fmin(h, std::fmax(first, g * t));
            // Here the distance that counts is what remains beyond the element, L - t - h. Solving
            // h = g (L - t - h) for h gives this quotient: with 8 px left and g = 1 the element
            // takes 4 and leaves 4.
            if (s.gradeB) h = std::fmin(h, std::fmax(first, g * (L - t) / (1 + g)));
            // The gap is measured at the middle of the trial element, and that middle moves toward
            // t when h shrinks. The second pass measures again at the new middle; h can only fall.
            for (int k = 0; k < 2; ++k) h = std::fmin(h, gapAt(t + 0.5 * h));
            // No sliver at the end: the last element takes what is left.
            if (L - (t + h) < 0.25 * h) h = L - t;
            t += h;
            nodes.push_back(t >= L ? L : t);
            if (t >= L) break;
        }
        nodes.back() = L;
        for (size_t k = 0; k + 1 < nodes.size(); ++k) {
            // Both ends are interpolated by the same formula from the shared node, so an element's
            // b equals the next one's a bit for bit. The last b is copied from the segment, so
            // neighbouring segments meet exactly as well.
            const double s0 = nodes[k] / L, s1 = nodes[k + 1] / L;
            MediaElement e{};
            e.a = {s.a.x * (1 - s0) + s.b.x * s0, s.a.y * (1 - s0) + s.b.y * s0};
            e.b = k + 2 == nodes.size() ? s.b : Vec2{s.a.x * (1 - s1) + s.b.x * s1, s.a.y * (1 - s1) + s.b.y * s1};
            e.mid = {0.5 * (e.a.x + e.b.x), 0.5 * (e.a.y + e.b.y)};
            e.length = std::hypot(e.b.x - e.a.x, e.b.y - e.a.y);
            e.conductor = s.conductor, e.facing = s.facing, e.minus = s.minus, e.plus = s.plus;
            e.from = s.a;
            // Elements whose ends round to the same point are dropped, because fillRows divides by
            // the length of interface elements.
            if (e.length > 0) elements.push_back(e);
        }
    }
}

// The halves of coarse element k land at 2k and 2k + 1. solveDielectricContinuum relies on this
// order to pair the two solutions. Conductor, permittivities and `from` are copied from the
// parent.
void halveMediaElements(const std::vector<MediaElement>& coarse, std::vector<MediaElement>& fine) {
    fine.clear();
    for (const MediaElement& e : coarse) {
        MediaElement h = e;
        h.b = e.mid;
        h.mid = {0.5 * (e.a.x + e.mid.x), 0.5 * (e.a.y + e.mid.y)};
        h.length = std::hypot(h.b.x - h.a.x, h.b.y - h.a.y);
        fine.push_back(h);
        h.a = e.mid, h.b = e.b;
        h.mid = {0.5 * (e.mid.x + e.b.x), 0.5 * (e.mid.y + e.b.y)};
        h.length = std::hypot(h.b.x - h.a.x, h.b.y - h.a.y);
        fine.push_back(h);
    }
}

double segmentNormalField(Vec2 a, Vec2 b, Vec2 p, Vec2 n) {
    const Vec2 f = segmentField(a, b, p);
    return f.x * n.x + f.y * n.y;
}

Vec2 segmentField(Vec2 a, Vec2 b, Vec2 p) {
    const double L = std::hypot(b.x - a.x, b.y - a.y);
    // A segment without length has no direction to divide out and carries no charge.
    if (L == 0) return {0, 0};
    const double tx = (b.x - a.x) / L, ty = (b.y - a.y) / L;
    const double dx = p.x - a.x, dy = p.y - a.y;
    const double u = dx * tx + dy * ty, v = dx * ty - dy * tx;  // along, and across toward (ty, -tx)
    const double x1 = -u, x2 = L - u;
    const double ra = dx * dx + dy * dy, rb = (p.x - b.x) * (p.x - b.x) + (p.y - b.y) * (p.y - b.y);
    // integral of (p - r) / |p - r|^2 ds: 1/2 ln(ra / rb) along t, the subtended angle across.
    const double along = ra > 0 && rb > 0 ? 0.5 * std::log(ra / rb) : 0;
    // The difference of the two arctangents folded into one atan2, which stays right when the
    // angle exceeds pi / 2. Example: a = (0, 0), b = (2, 0), p = (1, 1) gives v = -1, x1 = -1, x2
    // = 1, so across = atan2(-2, 0) = -pi / 2 and the field is (0, pi / 2), pointing away from the
    // segment. On the line itself v = 0, and 0 is the mean of the +pi and -pi on the two faces.
    const double across = v == 0 ? 0 : std::atan2(v * L, v * v + x1 * x2);
    return {along * tx + across * ty, along * ty - across * tx};
}

namespace {

// The rows of the elements `rows` of e against their densities into the top
// left of A: the potential at a conductor element's midpoint, the interface
// condition at an interface element's; and, when `freeRow` >= 0, the free
// charge per unit density of each conductor element into row freeRow + its
// conductor (one row for all when `oneFreeRow`).
void fillRows(const std::vector<MediaElement>& e, const std::vector<size_t>& rows, bool vacuum, Eigen::MatrixXd& A,
              Eigen::Index freeRow, bool oneFreeRow, const Parallel& parallel) {
    const Eigen::Index M = Eigen::Index(rows.size());
    // Work is shared out by columns, one per source element. A piece writes only its own columns,
    // so the threads need no lock and the result does not depend on which thread takes it.
    forEachPiece(parallel, M, 16, [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c) {
            const MediaElement& src = e[rows[size_t(c)]];
            for (Eigen::Index r = 0; r < M; ++r) {
                const MediaElement& at = e[rows[size_t(r)]];
                double v;
                if (at.conductor >= 0) {
                    v = segmentLogPotential(src.a, src.b, at.mid);
                } else if (r == Eigen::Index(c)) {
                    // The interface condition's own-density term. With e- = 1 and e+ = 4 it is pi
                    // * 5 / 3, about 5.24. Equal permittivities would divide by zero; there the
                    // row becomes 1 on the diagonal and 0 elsewhere, which with a zero right-hand
                    // side sets the density to 0.
                    v = at.plus == at.minus ? 1.0 : pi * (at.plus + at.minus) / (at.plus - at.minus);
                } else if (at.plus == at.minus) {
                    v = 0;
                } else {
                    // n from e- into e+: away from the side (dy, -dx) of a -> b.
                    const double dx = (at.b.x - at.a.x) / at.length, dy = (at.b.y - at.a.y) / at.length;
                    v = segmentNormalField(src.a, src.b, at.mid, {-dy, dx});
                }
                A(r, Eigen::Index(c)) = v;
            }
            // Interface elements hold bound charge only and are left out of the charge rows.
            // Nothing is written for them, so the caller must pass A already zeroed.
            if (src.conductor >= 0)
                A(freeRow + (oneFreeRow ? 0 : src.conductor), Eigen::Index(c)) = (vacuum ? 1.0 : src.facing) * src.length;
        }
    });
}

// Unit potentials on `e`: column k holds the densities with conductor k at 1, the
// others at 0; `vacuum` leaves the interfaces out (their density 0) and every
// conductor faces vacuum. charge[i * K + k]: free charge on i.
const char* solveUnits(const std::vector<MediaElement>& e, int32_t K, bool vacuum, const Parallel& parallel,
                       std::vector<double>& charge, std::vector<double>* density0, std::vector<double>* total0 = nullptr) {
    // Maps matrix rows back to indices in e. In vacuum the interface elements are missing, so row
    // r and element r differ in general and results have to go through this map.
    std::vector<size_t> rows;  // the elements that take part
    for (size_t i = 0; i < e.size(); ++i)
        if (!vacuum || e[i].conductor >= 0) rows.push_back(i);
    const Eigen::Index M = Eigen::Index(rows.size());
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(M + 1, M + 1);
    fillRows(e, rows, vacuum, A, M, true, parallel);
    // The last unknown is the constant V0, added to the potential of conductor rows alone. The
    // last row, filled by fillRows, makes the free charges sum to zero, and its right-hand side
    // stays 0.
    for (Eigen::Index r = 0; r < M; ++r) A(r, M) = e[rows[size_t(r)]].conductor >= 0 ? 1.0 : 0.0;
    A(M, M) = 0;
    // Moved into the LU, factorised there in place: the matrix is the largest
    // thing held. Shared out over the threads, and a SIGINT ends it between panels.
    DenseLU lu;
    if (!lu.compute(std::move(A), parallel)) return "interrupted";
    Eigen::MatrixXd x = Eigen::MatrixXd::Zero(M + 1, K);
    // x starts as the K right-hand sides and is overwritten column by column with the solutions.
    // Interface rows stay 0, as their condition has no source term.
    for (Eigen::Index r = 0; r < M; ++r) {
        const int32_t c = e[rows[size_t(r)]].conductor;
        if (c >= 0) x(r, c) = 1.0;
    }
    for (int32_t k = 0; k < K; ++k)
        if (!lu.solve(x.col(k).data(), x.col(k).data())) return "the system is singular";
    charge.assign(size_t(K) * size_t(K), 0.0);
    for (Eigen::Index r = 0; r < M; ++r) {
        const MediaElement& at = e[rows[size_t(r)]];
        if (at.conductor < 0) continue;
        const double eps = vacuum ? 1.0 : at.facing;
        // The solution is a total density; times the facing permittivity and the length it is the
        // element's free charge. Summed over conductor i, it fills column k of row i.
        for (int32_t k = 0; k < K; ++k) charge[size_t(at.conductor) * size_t(K) + size_t(k)] += eps * at.length * x(r, k);
    }
    if (density0) {
        // Sized for all of e, so elements left out of the system keep density 0 and the indices
        // match the element list.
        density0->assign(e.size(), 0.0);
        for (Eigen::Index r = 0; r < M; ++r) {
            const MediaElement& at = e[rows[size_t(r)]];
            (*density0)[rows[size_t(r)]] = x(r, 0) * (at.conductor >= 0 ? (vacuum ? 1.0 : at.facing) : 1.0);
        }
    }
    if (total0) {
        total0->assign(e.size(), 0.0);
        // The raw solution, without the permittivity factor applied to density0 above.
        for (Eigen::Index r = 0; r < M; ++r) (*total0)[rows[size_t(r)]] = x(r, 0);
    }
    return nullptr;
}

// The densities that put charge[k] free charges on conductor k, each conductor
// one equipotential, on e; `potential` gets the conductors' potentials.
const char* solveCharges(const std::vector<MediaElement>& e, int32_t K, const std::vector<double>& charge,
                         const Parallel& parallel, std::vector<double>& density, std::vector<double>& potential) {
    std::vector<size_t> rows(e.size());
    for (size_t i = 0; i < e.size(); ++i) rows[i] = i;
    const Eigen::Index M = Eigen::Index(e.size());
    // M densities and K unknown potentials. Column M + c holds the potential of conductor c and
    // row M + c its charge: with 10 elements and 2 conductors the matrix is 12 x 12, and index 11
    // belongs to conductor 1.
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(M + K, M + K);
    fillRows(e, rows, false, A, M, false, parallel);
    for (Eigen::Index r = 0; r < M; ++r)
        if (e[size_t(r)].conductor >= 0) A(r, M + e[size_t(r)].conductor) = -1.0;
    DenseLU lu;
    if (!lu.compute(std::move(A), parallel)) return "interrupted";
    Eigen::VectorXd x = Eigen::VectorXd::Zero(M + K);
    // The first M entries stay 0: a conductor row says potential minus its conductor's unknown is
    // zero, and an interface row has no source. Only the charge rows are driven, so charge needs
    // at least K entries.
    for (int32_t k = 0; k < K; ++k) x[M + k] = charge[size_t(k)];
    if (!lu.solve(x.data(), x.data())) return "the system is singular";
    density.assign(e.size(), 0.0);
    for (Eigen::Index r = 0; r < M; ++r) density[size_t(r)] = x[r] * (e[size_t(r)].conductor >= 0 ? e[size_t(r)].facing : 1.0);
    potential.assign(size_t(K), 0.0);
    for (int32_t k = 0; k < K; ++k) potential[size_t(k)] = x[M + k];
    return nullptr;
}

// The fewest halved elements the trace can have: each segment one element at
// least, none longer than DIELECTRIC_MAX_LENGTH; so that a trace far past the
// limit is refused before its elements are cut.
double fewestElements(const MediaTrace& trace) {
    double count = 0;
    for (const MediaChain& c : trace.chains) {
        const size_t n = c.points.size(), segments = c.closed ? n : n - 1;
        for (size_t i = 0; i < segments; ++i) {
            const Vec2 a = c.points[i], b = c.points[(i + 1) % n];
            count += std::fmax(1.0, std::ceil(std::hypot(b.x - a.x, b.y - a.y) / DIELECTRIC_MAX_LENGTH));
        }
    }
    return 2 * count;
}

}  // namespace

const char* solveDielectricContinuum(const MediaTrace& trace, const std::vector<double>& charge,
                                     DielectricContinuum& out, const Parallel& parallel) {
    out = DielectricContinuum{};
    const int32_t K = trace.conductorCount;
    try {
        if (const double fewest = fewestElements(trace); fewest > DIELECTRIC_MAX_ELEMENTS)
            return formatMessage("continuum: at least %.0f elements with the dielectrics, over the limit of %d", fewest,
                                 int(DIELECTRIC_MAX_ELEMENTS));
        std::vector<MediaElement> coarse, fine;
        buildMediaElements(trace, coarse);
        halveMediaElements(coarse, fine);
        if (fine.size() > size_t(DIELECTRIC_MAX_ELEMENTS))
            return formatMessage("continuum: %zu elements with the dielectrics, over the limit of %d", fine.size(),
                                 int(DIELECTRIC_MAX_ELEMENTS));
        // Bytes for the matrix of doubles plus two vectors: 8000 halves and 2 conductors need 8 *
        // 8002 * 8004, about 0.51 GB. A reported memory of 0 turns the check off.
        const double need = 8.0 * double(fine.size() + size_t(K)) * double(fine.size() + size_t(K) + 2);
        const double have = double(platformMemoryBytes());
        if (have > 0 && need > have)
            return formatMessage("continuum: %zu elements with the dielectrics need some %.1f GB, more than the %.1f GB "
                                 "this process may use",
                                 fine.size(), need / 1e9, have / 1e9);
        std::vector<double> coarseDensity, coarsePotential;
        const char* message = solveCharges(coarse, K, charge, parallel, coarseDensity, coarsePotential);
        if (!message) message = solveCharges(fine, K, charge, parallel, out.density, out.potential);
        if (message) return formatMessage("continuum: %s (%zu elements)", message, fine.size());
        // As densityChange: the free charge of each coarse element against its halves'.
        double change = 0, size = 0;
        for (size_t k = 0; k < coarse.size(); ++k) {
            if (coarse[k].conductor < 0) continue;
            // The charge of the two halves together, to set against their parent's. With 3.5 * 1 +
            // 2.7 * 1 = 6.2 against 3 * 2 = 6, the change is 0.2 and the error for that element
            // alone 0.2 / 6.2, about 0.03.
            const double q = out.density[2 * k] * fine[2 * k].length + out.density[2 * k + 1] * fine[2 * k + 1].length;
            change += std::fabs(q - coarseDensity[k] * coarse[k].length);
            // Sums magnitudes, so conductors of opposite charge do not cancel and shrink the
            // denominator.
            size += std::fabs(out.density[2 * k]) * fine[2 * k].length + std::fabs(out.density[2 * k + 1]) * fine[2 * k + 1].length;
        }
        out.estimatedError = size > 0 ? change / size : 0;
        out.fine = std::move(fine);
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Drops whatever was filled before the allocation failed, so that the caller sees an empty
        // result.
        out = DielectricContinuum{};
        return "continuum: out of memory";
    }
}

const char* solveDielectricCapacitance(const MediaTrace& trace, DielectricCapacitance& out, const Parallel& parallel) {
    out = DielectricCapacitance{};
    const int32_t K = trace.conductorCount;
    if (K == 0) return "capacitance: the drawing has no conductor";
    // The free charges are made to sum to zero, so a lone conductor could carry none and there
    // would be nothing to report.
    if (K == 1)
        return "capacitance: the drawing has 1 conductor; a single conductor in the plane has no finite capacitance "
               "per unit length";
    try {
        if (const double fewest = fewestElements(trace); fewest > DIELECTRIC_MAX_ELEMENTS)
            return formatMessage("capacitance: at least %.0f elements with the dielectrics, over the limit of %d", fewest,
                                 int(DIELECTRIC_MAX_ELEMENTS));
        std::vector<MediaElement> coarse, fine;
        buildMediaElements(trace, coarse);
        halveMediaElements(coarse, fine);
        if (fine.size() > size_t(DIELECTRIC_MAX_ELEMENTS))
            return formatMessage("capacitance: %zu elements with the dielectrics, over the limit of %d", fine.size(),
                                 int(DIELECTRIC_MAX_ELEMENTS));
        // The dense matrix of the halves and its right-hand sides and solutions.
        const double need = 8.0 * double(fine.size() + 1) * double(fine.size() + 1 + 4 * size_t(K));
        const double have = double(platformMemoryBytes());
        if (have > 0 && need > have)
            return formatMessage("capacitance: %zu elements with the dielectrics need some %.1f GB, more than the %.1f GB "
                                 "this process may use",
                                 fine.size(), need / 1e9, have / 1e9);
        // The kernel is -ln r without its prefactor, so charges come out in units of 2 pi times
        // the vacuum permittivity; multiplying by this gives F/m.
        const double unit = 2 * pi * VACUUM_PERMITTIVITY;
        // In order: coarse with dielectrics, coarse in vacuum, halves with dielectrics, halves in
        // vacuum. The error loop depends on it, comparing q[2 + m] with q[m].
        std::vector<double> q[4];
        const char* message = nullptr;
        if (!message) message = solveUnits(coarse, K, false, parallel, q[0], nullptr);
        if (!message) message = solveUnits(coarse, K, true, parallel, q[1], nullptr);
        if (!message) message = solveUnits(fine, K, false, parallel, q[2], &out.density, &out.total);
        if (!message) message = solveUnits(fine, K, true, parallel, q[3], nullptr);
        if (message) return formatMessage("capacitance: %s (%zu elements)", message, fine.size());
        // Set only once all four solves have succeeded, so conductorCount is still 0 after a
        // failure.
        out.conductorCount = K;
        out.matrix = q[2], out.vacuum = q[3];
        double change = 0, diagonal = 0;
        for (int m = 0; m < 2; ++m)
            for (int32_t i = 0; i < K; ++i)
                for (int32_t j = 0; j < K; ++j) {
                    const size_t n = size_t(i) * size_t(K) + size_t(j);
                    if (i == j) diagonal = std::fmax(diagonal, std::fabs(q[2 + m][n]));
                    change = std::fmax(change, std::fabs(q[2 + m][n] - q[m][n]));
                }
        // Taken from the unscaled q; the unit would cancel in the ratio. One figure covers both
        // matrices: the largest change in either over the largest diagonal in either.
        out.estimatedError = diagonal > 0 ? change / diagonal : 0;
        for (double& v : out.matrix) v *= unit;
        for (double& v : out.vacuum) v *= unit;
        // The count must be read before the next line moves the elements away.
        out.elements = fine.size();
        out.fine = std::move(fine);
        return nullptr;
    } catch (const std::bad_alloc&) {
        out = DielectricCapacitance{};
        return "capacitance: out of memory";
    }
}
