// Fast sums of the logarithmic kernel in the plane: the potential and field at T
// targets of S sources, each a straight segment of uniform line density or a point
// charge, in O(S + T) per sum by a fast multipole method (adaptive quadtree, dual
// traversal, complex multipole and local expansions).
//
// What is summed. Source j runs from start[j] to end[j] and carries weight w[j]:
// a line density when the two ends differ (total charge q[j] = w[j] |end - start|),
// the charge itself when they are the same point (q[j] = w[j]). At target t,
//     phi(t) = sum_j w[j] * integral over source j of -ln|t - r| ds
//     E(t)   = -grad phi(t) = sum_j w[j] * integral of (t - r) / |t - r|^2 ds
// (a point source: -w ln|t - a| and w (t - a) / |t - a|^2). A point source at the
// target itself adds nothing there. A segment through the target adds its exact,
// finite potential, its principal-value tangential field and no normal field (the
// mean of the two sides, between which the normal field jumps); a target within a
// few units in the last place of its coordinates from the segment's line counts as
// on it, so that a midpoint computed in floating point gets the principal value. At
// a segment's end point, where the field is infinite, the segment adds no field.
//
// Accuracy. With tolerance tol and Q = sum_j |q[j]|, every target t gets
//     |phi - exact| <= tol * Q
//     |E - exact|   <= tol * sum_j |q[j]| / d_j(t)  <=  tol * Q / d(t),
// d_j(t) the distance from t to source j and d(t) the least of them, both over
// the sources that do not pass through t (those are always summed in closed
// form), plus rounding: some 1e-14 Q in the potential and 1e-13 of the field's
// scale (at 10^5 sources the direct sum's own rounding is ten times as large).
// Sources near a target are summed in closed form; for far ones every pair of
// boxes taken through expansions is checked against a bound of its truncation
// error that gives the above. The bound is a worst case: the errors seen are
// some three digits smaller.
//
// Results are the same bits for any thread count: every coefficient and every
// output is computed by one thread, in an order fixed by the sources and targets
// (and the same for each instruction set the kernels are compiled for).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "field/parallel.h"
#include "model/simulation.h"

struct FastSumOptions {
    // As above; clamped to [1e-15, 0.1].
    double tolerance = 1e-10;
};

// Built once for a set of sources and targets (tree, interaction lists and the
// near-field potential coefficients, none of which depend on the weights), then
// summed with any number of weight vectors. Small sets (up to some 10^6 source-
// target pairs) keep every pair's coefficient and sum directly, with the same
// semantics and the direct sum's bits. Memory is linear in S + T: 1 to 1.5 KB a
// target for elements on curves, most of it the near-field coefficients. Sums
// may run at the same time on one object. Building may throw std::bad_alloc.
class FastSum {
  public:
    // sourceStart and sourceEnd of one length S; built on the threads of `parallel`.
    FastSum(std::vector<Vec2> sourceStart, std::vector<Vec2> sourceEnd, std::vector<Vec2> targets,
            const FastSumOptions& options, const Parallel& parallel);
    ~FastSum();
    FastSum(FastSum&&) noexcept;
    FastSum& operator=(FastSum&&) noexcept;

    // phi[t] for weight[j], j < sourceCount(), t < targetCount().
    void potential(const double* weight, double* phi, const Parallel& parallel) const;
    // phi with every expansion cut after `order` terms past the charge (clamped to
    // 2 .. expansionOrder()), for sums that need less than the tolerance: the near
    // field as ever, each far pair within its truncation bound at that order,
    // some 0.6^(order + 1) of its charge (0.5^(order + 1) for pairs at the design
    // ratio). Fewer terms, less work in the expansions.
    void potential(const double* weight, double* phi, const Parallel& parallel, int order) const;
    // The same phi (the same bits) and the field's components.
    void potentialAndField(const double* weight, double* phi, double* ex, double* ey, const Parallel& parallel) const;

    int expansionOrder() const;  // terms past the charge of every expansion; 0 when summed directly
    bool direct() const;         // every pair summed in closed form
    int64_t sourceCount() const;
    int64_t targetCount() const;
    size_t bytes() const;        // the memory it holds

  private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// The same sums term by term, O(S T), by targets over the threads: the reference
// for tests and the way to sum a handful of pairs without building anything. ex
// and ey may both be null.
void directSum(std::span<const Vec2> sourceStart, std::span<const Vec2> sourceEnd, std::span<const Vec2> targets,
               const double* weight, double* phi, double* ex, double* ey, const Parallel& parallel);
