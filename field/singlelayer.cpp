// The single-layer system: dense LU for small sets, GMRES with fast sums and a
// block preconditioner for large ones. Every entry and every sum is computed by
// one thread in a fixed order, so the solution is the same bits for any thread
// count.
#include "field/singlelayer.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <new>

#include "field/denselu.h"
#include "field/fastsum.h"
#include "field/logkernel.h"
#include "platform/platform.h"
#include "util/console.h"
#include "util/fatal.h"

namespace {

// Larger than the outline by a margin, a power of two so that its logarithm is
// the same bits wherever the outline lies.
double kernelScale(const ElementSet& set) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Vec2 p : set.start) x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x), y0 = std::fmin(y0, p.y), y1 = std::fmax(y1, p.y);
    const double diameter = std::hypot(x1 - x0, y1 - y0);
    return std::exp2(std::ceil(std::log2(std::fmax(2 * diameter, 1.0))));
}

// Consecutive elements of one ring, the preconditioner's blocks. With the
// coarse set's LU for the smooth modes the halves need smaller ones: on a
// coaxial line 64 took 48 iterations where 256 took 38, in half the time.
constexpr int32_t BLOCK_ELEMENTS = 256;
constexpr int32_t HALVES_BLOCK_ELEMENTS = 64;
constexpr int GMRES_RESTART = 80;
constexpr int32_t COARSE_AGGREGATE = 16;        // elements, at least
constexpr int32_t COARSE_MAX_AGGREGATES = 1000;
constexpr int32_t COARSE_PIECES = 8;
// For all right-hand sides of one solve together; the bench and test outlines
// take 10 to 100 a conductor.
constexpr int GMRES_MAX_ITERATIONS = 1000;

}  // namespace

const char* checkSolveMemory(double elements) {
    const double need = elements * SOLVE_BYTES_PER_ELEMENT, have = double(platformMemoryBytes());
    if (have <= 0 || need <= have) return nullptr;
    return formatMessage("the outline needs at least %.0f elements, some %.1f GB, more than the %.1f GB this process may use",
                         elements, need / 1e9, have / 1e9);
}

struct SingleLayer::Fast {
    std::unique_ptr<FastSum> sum;
    std::vector<int32_t> blockStart;  // then the element count
    std::vector<Eigen::PartialPivLU<Eigen::MatrixXd>> blocks;
    // Per block: 1 / its diagonal, which takes over where the LU's solution is
    // not finite (an outline that touches itself brings elements of graded
    // corners all but together, and a pivot can vanish).
    std::vector<Eigen::VectorXd> inverseDiagonal;
    // The coarse space: one constant density per aggregate of consecutive
    // elements, its operator R A P (R the length-weighted mean over an
    // aggregate's midpoints, P the constant on its elements) factorised.
    std::vector<int32_t> aggregateStart;  // then the element count
    std::vector<double> aggregateLength;
    Eigen::PartialPivLU<Eigen::MatrixXd> coarse;
    DenseLU dense;
};

SingleLayer::SingleLayer(const ElementSet& set, const Parallel& parallel, SolveMethod method,
                         std::shared_ptr<const SingleLayer> coarser)
    : set_(set), parallel_(parallel), scale_(kernelScale(set)), logScale_(std::log(scale_)),
      dense_(method == SolveMethod::dense ||
             (method == SolveMethod::automatic && int32_t(set.elements.size()) <= DENSE_SOLVE_ELEMENTS)) {
    // The halves' coarse correction needs the same kernel and a factorisation.
    if (coarser && coarser->dense_ && coarser->scale_ == scale_ && coarser->set_.elements.size() * 2 == set.elements.size())
        coarser_ = std::move(coarser);
}

SingleLayer::~SingleLayer() = default;

const char* SingleLayer::prepare() {
    const size_t M = set_.elements.size();
    try {
        fast_ = std::make_unique<Fast>();
        if (dense_) {
            Eigen::MatrixXd A(static_cast<Eigen::Index>(M), static_cast<Eigen::Index>(M));
            // Column by column in pieces; ln of the squared distance from every
            // midpoint to a node serves the two elements that meet there.
            forEachPiece(parallel_, int64_t(M), 16, [&](int64_t begin, int64_t end) {
                fillColumns(set_, logScale_, 0, int32_t(M), int32_t(begin), int32_t(end), A.data() + size_t(begin) * M, M);
            });
            if (!fast_->dense.compute(std::move(A), parallel_)) return "interrupted";
            return nullptr;
        }

        std::vector<Vec2> ends(M), targets(M);
        for (size_t e = 0; e < M; ++e) ends[e] = set_.end(e), targets[e] = {set_.elements[e].x, set_.elements[e].y};
        FastSumOptions options;
        options.tolerance = SUM_TOLERANCE;
        fast_->sum = std::make_unique<FastSum>(set_.start, ends, targets, options, parallel_);

        // Blocks of consecutive elements within each ring: their near field is
        // where the system's scales differ (graded corners, thin gaps).
        const size_t rings = set_.ringFirstElement.size() - 1;
        for (size_t r = 0; r < rings; ++r) {
            const int32_t first = set_.ringFirstElement[r], end = set_.ringFirstElement[r + 1];
            const int32_t count = end - first;
            if (count == 0) continue;  // a ring without elements
            const int32_t size = coarser_ ? HALVES_BLOCK_ELEMENTS : BLOCK_ELEMENTS;
            const int32_t n = std::max<int32_t>(1, (count + size - 1) / size);
            for (int32_t k = 0; k < n; ++k) fast_->blockStart.push_back(first + int32_t(int64_t(count) * k / n));
        }
        fast_->blockStart.push_back(int32_t(M));
        if (!coarser_) buildCoarseSpace();
        const size_t blockCount = fast_->blockStart.size() - 1;
        fast_->blocks.resize(blockCount);
        fast_->inverseDiagonal.resize(blockCount);
        forEachPiece(parallel_, int64_t(blockCount), 4, [&](int64_t begin, int64_t end) {
            if (stopRequested()) return;  // unfinished: the solve that follows ends at once
            for (int64_t b = begin; b < end; ++b) {
                const int32_t e0 = fast_->blockStart[size_t(b)], e1 = fast_->blockStart[size_t(b) + 1];
                const int32_t n = e1 - e0;
                Eigen::MatrixXd block(n, n);
                fillColumns(set_, logScale_, e0, e1, e0, e1, block.data(), size_t(n));
                fast_->blocks[size_t(b)].compute(block);
                fast_->inverseDiagonal[size_t(b)] = block.diagonal().cwiseInverse();
            }
        });
        return nullptr;
    } catch (const std::bad_alloc&) {
        fast_.reset();
        return "out of memory";
    }
}

void SingleLayer::buildCoarseSpace() {
    const size_t M = set_.elements.size();
    // Some hundreds of aggregates: enough for the smooth modes, and a coarse LU
    // that costs little beside the sums.
    const int32_t size = std::max<int32_t>(COARSE_AGGREGATE, int32_t(M / COARSE_MAX_AGGREGATES) + 1);
    const size_t rings = set_.ringFirstElement.size() - 1;
    std::vector<int32_t>& start = fast_->aggregateStart;
    for (size_t r = 0; r < rings; ++r) {
        const int32_t first = set_.ringFirstElement[r], end = set_.ringFirstElement[r + 1];
        if (end == first) continue;
        const int32_t n = std::max<int32_t>(1, (end - first + size - 1) / size);
        for (int32_t k = 0; k < n; ++k) start.push_back(first + int32_t(int64_t(end - first) * k / n));
    }
    start.push_back(int32_t(M));
    const size_t A = start.size() - 1;
    std::vector<Vec2> centre(A);
    std::vector<double> radius(A);
    fast_->aggregateLength.assign(A, 0.0);
    for (size_t a = 0; a < A; ++a) {
        double x = 0, y = 0, L = 0;
        for (int32_t i = start[a]; i < start[a + 1]; ++i) {
            const ContinuumElement& e = set_.elements[size_t(i)];
            x += e.x * e.length, y += e.y * e.length, L += e.length;
        }
        centre[a] = {x / L, y / L};
        fast_->aggregateLength[a] = L;
        double rad = 0;
        for (int32_t i = start[a]; i <= start[a + 1] - 1; ++i) {
            const Vec2 p = set_.start[size_t(i)], q = set_.end(size_t(i));
            rad = std::fmax(rad, std::fmax(std::hypot(p.x - centre[a].x, p.y - centre[a].y),
                                           std::hypot(q.x - centre[a].x, q.y - centre[a].y)));
        }
        radius[a] = rad;
    }
    // Near pairs by pieces: each aggregate cut into at most COARSE_PIECES runs of
    // consecutive elements, each run a straight segment of its length through its
    // centre along its chord. Exact element pairs would cost size^2 a pair, and
    // elongated aggregates (a comb's fingers) have many near neighbours.
    struct Piece {
        Vec2 a, b, centre;
        double length;
    };
    std::vector<Piece> pieces;
    std::vector<int32_t> firstPiece(A + 1, 0);
    for (size_t g = 0; g < A; ++g) {
        firstPiece[g] = int32_t(pieces.size());
        const int32_t e0 = start[g], e1 = start[g + 1];
        const int32_t n = std::min<int32_t>(COARSE_PIECES, e1 - e0);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t p0 = e0 + int32_t(int64_t(e1 - e0) * k / n), p1 = e0 + int32_t(int64_t(e1 - e0) * (k + 1) / n);
            double x = 0, y = 0, L = 0;
            for (int32_t i = p0; i < p1; ++i) {
                const ContinuumElement& e = set_.elements[size_t(i)];
                x += e.x * e.length, y += e.y * e.length, L += e.length;
            }
            const Vec2 c{x / L, y / L}, s0 = set_.start[size_t(p0)], s1 = set_.end(size_t(p1 - 1));
            const double chord = std::hypot(s1.x - s0.x, s1.y - s0.y);
            const double tx = chord > 0 ? (s1.x - s0.x) / chord : 1, ty = chord > 0 ? (s1.y - s0.y) / chord : 0;
            pieces.push_back({{c.x - 0.5 * L * tx, c.y - 0.5 * L * ty}, {c.x + 0.5 * L * tx, c.y + 0.5 * L * ty}, c, L});
        }
    }
    firstPiece[A] = int32_t(pieces.size());
    Eigen::MatrixXd Ac(static_cast<Eigen::Index>(A), static_cast<Eigen::Index>(A));
    forEachPiece(parallel_, int64_t(A), 8, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
            const double Lb = fast_->aggregateLength[size_t(b)];
            for (size_t a = 0; a < A; ++a) {
                const double d = std::hypot(centre[a].x - centre[size_t(b)].x, centre[a].y - centre[size_t(b)].y);
                double entry;
                if (d > 2 * (radius[a] + radius[size_t(b)])) {
                    entry = Lb * (logScale_ - std::log(d));
                } else {
                    entry = 0;
                    for (int32_t i = firstPiece[a]; i < firstPiece[a + 1]; ++i) {
                        const Piece& target = pieces[size_t(i)];
                        double row = 0;
                        for (int32_t j = firstPiece[size_t(b)]; j < firstPiece[size_t(b) + 1]; ++j)
                            row += segmentLogPotential(pieces[size_t(j)].a, pieces[size_t(j)].b, target.centre);
                        entry += target.length * (row + Lb * logScale_);
                    }
                    entry /= fast_->aggregateLength[a];
                }
                Ac(Eigen::Index(a), Eigen::Index(b)) = entry;
            }
        }
    });
    fast_->coarse.compute(Ac);
    // The pieces only approximate the aggregates' matrix; where that leaves it
    // singular (folded outlines), the blocks go on alone.
    const Eigen::VectorXd probe = fast_->coarse.solve(Eigen::VectorXd::Ones(static_cast<Eigen::Index>(A)));
    if (!probe.allFinite()) {
        fast_->aggregateStart.clear();
        fast_->aggregateLength.clear();
    }
}

void SingleLayer::apply(const double* x, double* y) const {
    const size_t M = set_.elements.size();
    double total = 0;
    for (size_t j = 0; j < M; ++j) total += x[j] * set_.elements[j].length;
    fast_->sum->potential(x, y, parallel_);
    const double shift = total * logScale_;
    for (size_t i = 0; i < M; ++i) y[i] += shift;
}

const char* SingleLayer::solve(std::vector<std::vector<double>>& columns,
                               const std::vector<std::vector<double>>* guess) {
    const size_t M = set_.elements.size();
    iterations_ = 0;
    if (dense_) {
        for (std::vector<double>& b : columns) {
            if (!fast_->dense.solve(b.data(), b.data())) return "the system is singular";
        }
        return nullptr;
    }

    const size_t aggregates = fast_->aggregateLength.size();
    Eigen::VectorXd coarseIn(static_cast<Eigen::Index>(aggregates));
    auto precondition = [&](const double* in, double* out) {
        // The coarse correction takes the smooth modes that the blocks, each
        // blind to the rest of the outline, leave to the iterations.
        Eigen::VectorXd coarseOut;
        if (coarser_) {
            const size_t n = M / 2;
            Eigen::VectorXd halves(static_cast<Eigen::Index>(n));
            for (size_t e = 0; e < n; ++e) halves[Eigen::Index(e)] = 0.5 * (in[2 * e] + in[2 * e + 1]);
            coarseOut.resize(halves.size());
            coarser_->fast_->dense.solve(halves.data(), coarseOut.data());
        }
        for (size_t a = 0; a < aggregates; ++a) {
            double mean = 0;
            for (int32_t i = fast_->aggregateStart[a]; i < fast_->aggregateStart[a + 1]; ++i)
                mean += in[i] * set_.elements[size_t(i)].length;
            coarseIn[Eigen::Index(a)] = mean / fast_->aggregateLength[a];
        }
        if (!coarser_ && aggregates > 0) coarseOut = fast_->coarse.solve(coarseIn);
        const bool coarseFinite = coarseOut.allFinite();
        const size_t blocks = fast_->blocks.size();
        forEachPiece(parallel_, int64_t(blocks), 16, [&](int64_t begin, int64_t end) {
            for (int64_t b = begin; b < end; ++b) {
                const int32_t e0 = fast_->blockStart[size_t(b)], e1 = fast_->blockStart[size_t(b) + 1];
                const Eigen::Map<const Eigen::VectorXd> r(in + e0, e1 - e0);
                Eigen::Map<Eigen::VectorXd> o(out + e0, e1 - e0);
                o = fast_->blocks[size_t(b)].solve(r);
                if (!o.allFinite()) o = fast_->inverseDiagonal[size_t(b)].cwiseProduct(r);
            }
        });
        if (!coarseFinite) {
            // The correction is left out where it fails, as for a singular block.
        } else if (coarser_) {
            for (size_t i = 0; i < M; ++i) out[i] += coarseOut[Eigen::Index(i / 2)];
        } else {
            for (size_t a = 0; a < aggregates; ++a)
                for (int32_t i = fast_->aggregateStart[a]; i < fast_->aggregateStart[a + 1]; ++i)
                    out[i] += coarseOut[Eigen::Index(a)];
        }
    };

    // Right-preconditioned restarted GMRES (modified Gram-Schmidt, Givens
    // rotations): the residual it minimises is that of A itself.
    const int m = GMRES_RESTART;
    const size_t rows = size_t(m) + 1;
    std::vector<double> V(M * rows), H(rows * size_t(m)), cs(rows), sn(rows), g(rows);
    std::vector<double> w(M), z(M), r(M);
    auto dot = [&](const double* a, const double* b) {
        double s = 0;
        for (size_t i = 0; i < M; ++i) s += a[i] * b[i];
        return s;
    };
    for (size_t column = 0; column < columns.size(); ++column) {
        if (stopRequested()) return "interrupted";
        std::vector<double>& b = columns[column];
        const double bnorm = std::sqrt(dot(b.data(), b.data()));
        std::vector<double> x(M, 0.0);
        if (bnorm == 0) {
            b = x;
            continue;
        }
        bool converged = false;
        r = b;
        if (guess) {
            x = (*guess)[column];
            apply(x.data(), w.data());
            for (size_t i = 0; i < M; ++i) r[i] = b[i] - w[i];
        }
        // A SIGINT ends the iterations where they stand; the caller then uses nothing of it.
        while (!converged && iterations_ < GMRES_MAX_ITERATIONS) {
            if (stopRequested()) return "interrupted";
            double beta = std::sqrt(dot(r.data(), r.data()));
            if (beta <= SOLVE_TOLERANCE * bnorm) break;
            for (size_t i = 0; i < M; ++i) V[i] = r[i] / beta;
            std::fill(g.begin(), g.end(), 0.0);
            g[0] = beta;
            int k = 0;
            for (; k < m && iterations_ < GMRES_MAX_ITERATIONS; ++k) {
                if (stopRequested()) return "interrupted";  // a product of many elements takes a while
                ++iterations_;
                precondition(&V[size_t(k) * M], z.data());
                apply(z.data(), w.data());
                for (int j = 0; j <= k; ++j) {
                    const double h = dot(w.data(), &V[size_t(j) * M]);
                    H[size_t(j) * size_t(m) + size_t(k)] = h;
                    for (size_t i = 0; i < M; ++i) w[i] -= h * V[size_t(j) * M + i];
                }
                const double h = std::sqrt(dot(w.data(), w.data()));
                H[size_t(k + 1) * size_t(m) + size_t(k)] = h;
                if (h > 0)
                    for (size_t i = 0; i < M; ++i) V[size_t(k + 1) * M + i] = w[i] / h;
                for (int j = 0; j < k; ++j) {
                    const double a = H[size_t(j) * size_t(m) + size_t(k)], c = H[size_t(j + 1) * size_t(m) + size_t(k)];
                    H[size_t(j) * size_t(m) + size_t(k)] = cs[size_t(j)] * a + sn[size_t(j)] * c;
                    H[size_t(j + 1) * size_t(m) + size_t(k)] = -sn[size_t(j)] * a + cs[size_t(j)] * c;
                }
                const double a = H[size_t(k) * size_t(m) + size_t(k)], c = H[size_t(k + 1) * size_t(m) + size_t(k)];
                const double d = std::hypot(a, c);
                cs[size_t(k)] = d > 0 ? a / d : 1;
                sn[size_t(k)] = d > 0 ? c / d : 0;
                H[size_t(k) * size_t(m) + size_t(k)] = d;
                H[size_t(k + 1) * size_t(m) + size_t(k)] = 0;
                g[size_t(k + 1)] = -sn[size_t(k)] * g[size_t(k)];
                g[size_t(k)] = cs[size_t(k)] * g[size_t(k)];
                if (std::fabs(g[size_t(k + 1)]) <= SOLVE_TOLERANCE * bnorm || h == 0) {
                    converged = true;
                    ++k;
                    break;
                }
            }
            // y from the triangle, then x += P^-1 (V y).
            std::vector<double> y(size_t(k), 0.0);
            for (int i = k - 1; i >= 0; --i) {
                double s = g[size_t(i)];
                for (int j = i + 1; j < k; ++j) s -= H[size_t(i) * size_t(m) + size_t(j)] * y[size_t(j)];
                y[size_t(i)] = s / H[size_t(i) * size_t(m) + size_t(i)];
            }
            std::fill(w.begin(), w.end(), 0.0);
            for (int j = 0; j < k; ++j)
                for (size_t i = 0; i < M; ++i) w[i] += y[size_t(j)] * V[size_t(j) * M + i];
            precondition(w.data(), z.data());
            for (size_t i = 0; i < M; ++i) x[i] += z[i];
            // The true residual for the restart, so that the sums' rounding can't
            // pile up unseen.
            apply(x.data(), w.data());
            for (size_t i = 0; i < M; ++i) r[i] = b[i] - w[i];
            if (converged && std::sqrt(dot(r.data(), r.data())) > 10 * SOLVE_TOLERANCE * bnorm) converged = false;
        }
        if (!converged && std::sqrt(dot(r.data(), r.data())) > 10 * SOLVE_TOLERANCE * bnorm)
            return "the iterative solve did not converge";
        for (double v : x)
            if (!std::isfinite(v)) return "the system is singular";
        b = x;
    }
    return nullptr;
}

const char* solveUnitPotentials(const ElementSet& set, int32_t K, const Parallel& parallel, UnitPotentials& out,
                                SolveMethod method, const UnitPotentials* coarser) {
    out = UnitPotentials{};
    const size_t M = set.elements.size();
    try {
        auto system = std::make_shared<SingleLayer>(set, parallel, method, coarser ? coarser->system : nullptr);
        SingleLayer& A = *system;
        if (const char* message = A.prepare()) return message;
        if (stopRequested()) return "interrupted";
        std::vector<std::vector<double>> columns(size_t(K), std::vector<double>(M, 0.0));
        for (size_t i = 0; i < M; ++i) columns[size_t(set.elements[i].conductor)][i] = 1.0;
        std::vector<std::vector<double>> guess;
        if (coarser && !A.dense() && coarser->density.size() == size_t(K) && coarser->density[0].size() * 2 == M) {
            guess.assign(size_t(K), std::vector<double>(M));
            for (int32_t k = 0; k < K; ++k)
                for (size_t i = 0; i < M; ++i) guess[size_t(k)][i] = coarser->density[size_t(k)][i / 2];
        }
        if (const char* message = A.solve(columns, guess.empty() ? nullptr : &guess)) return message;
        out.conductorCount = K;
        out.charge.assign(size_t(K) * size_t(K), 0.0);
        for (int32_t k = 0; k < K; ++k)
            for (size_t i = 0; i < M; ++i)
                out.charge[size_t(set.elements[i].conductor) * size_t(K) + size_t(k)] +=
                    columns[size_t(k)][i] * set.elements[i].length;
        out.density = std::move(columns);
        out.scale = A.scale();
        out.dense = A.dense();
        out.iterations = A.iterations();
        out.system = std::move(system);
        return nullptr;
    } catch (const std::bad_alloc&) {
        out = UnitPotentials{};
        return "out of memory";
    }
}

const char* solveOnHalves(const Simulation& sim, const OutlineConductors& c, const ElementRule& rule,
                          const Parallel& parallel, const char* what, HalvedSolve& out) {
    // The elements and their halves: at least three times the uniform cut.
    if (const char* message = checkSolveMemory(3 * uniformElementCount(sim, c, rule.maxLength)))
        return formatMessage("%s: %s", what, message);
    try {
        buildGradedElements(sim, c, rule, out.coarseSet);
        halveElements(out.coarseSet, out.fineSet);
    } catch (const std::bad_alloc&) {
        return formatMessage("%s: out of memory for the elements", what);
    }
    const int32_t K = c.conductorCount;
    if (const char* message = solveUnitPotentials(out.coarseSet, K, parallel, out.coarse))
        return formatMessage("%s: %s (%zu elements)", what, message, out.coarseSet.elements.size());
    if (stopRequested()) return "interrupted";
    if (const char* message = solveUnitPotentials(out.fineSet, K, parallel, out.fine, SolveMethod::automatic, &out.coarse))
        return formatMessage("%s: %s (%zu elements)", what, message, out.fineSet.elements.size());
    return nullptr;
}

