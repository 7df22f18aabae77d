// Sums over many point charges at any point of the plane, one point at a time,
// in O(log n) per point: a tree of the charges (bisected boxes) whose far nodes
// are taken through expansions about their centroids (Barnes-Hut).
//
// What is summed, over the charges j at a_j with weight w_j (1 when no weights
// are given), leaving out a charge that lies exactly at the point t:
//     potential  phi(t) = sum_j w_j * -ln|t - a_j|
//     field      E(t)   = sum_j w_j (t - a_j) / |t - a_j|^2
//     stiffness  D(t)   = sum_j |w_j| / |t - a_j|^2
// A node of radius rho (the farthest of its charges from its centroid) at
// distance R from t is taken whole when rho <= theta R; every other node is
// opened, down to leaves summed term by term.
//
// Accuracy. With theta and the orders p (field) and P (stiffness):
//     |E - exact|   <= theta^(p+1) (1 + theta) / (1 - theta) * sum_j |w_j| / |t - a_j|
//     |phi - exact| <= theta^(p+1) / ((p + 1)(1 - theta)) * sum_j |w_j|
//     |D - exact|   <= stiffnessBound(theta, P) * D
// plus rounding. The stiffness's terms are all positive, so its bound is
// relative to D itself: each node's expansion in (delta / W)^k (conj(delta) /
// conj(W))^l is cut after total degree P, every left-out term is at most
// theta^(k+l) of 1 / R^2, and 1 / R^2 at most (1 + theta)^2 of each charge's
// own term. (A node's field terms past p likewise sum to at most theta^(p+1) /
// (1 - theta) of its charge over R, and 1 / R <= (1 + theta) / |t - a_j|.)
//
// Every point's sum runs through the same nodes in the same order whatever the
// thread or the vector width (the code is scalar), so the results are the same
// bits for any thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "field/parallel.h"
#include "model/simulation.h"

struct PointTreeOptions {
    double theta = 0.3;       // opening ratio rho / R, (0, 0.9]
    int fieldOrder = 20;      // p: terms past the charge; -1: no potential or field
    int stiffnessDegree = -1; // P: total degree of the stiffness's expansion; -1: no stiffness
};

// The relative bound of the stiffness above.
double stiffnessBound(double theta, int degree);

class PointTree {
  public:
    // x, y, weight (null: every weight 1) of n charges, copied. Deterministic:
    // the same tree for the same input.
    PointTree(const double* x, const double* y, const double* weight, int n, const PointTreeOptions& options);

    // phi and E at t (needs fieldOrder >= 0).
    void fieldAt(Vec2 t, double& phi, double& ex, double& ey) const;
    // D at t (needs stiffnessDegree >= 0).
    double stiffnessAt(Vec2 t) const;
    // D at each of the tree's own charges, into d[i] for charge i as given to
    // the constructor, leaving the charge itself out: one walk per leaf serves
    // its charges (a node is taken whole when rho <= theta (distance from the
    // leaf's centroid - the leaf's radius), so within the bound above for each
    // of them), leaves shared out over the threads. The same bits on any thread count.
    void stiffnessOfCharges(double* d, const Parallel& parallel) const;
    int count() const { return n_; }

  private:
    struct Node {
        double cx, cy, radius;  // centroid of its charges and the farthest one's distance
        int32_t begin, end;     // its charges in sorted order
        int32_t child[2];       // -1 for a leaf
    };
    int build(int begin, int end, int depth);
    void shiftMoments(int node);

    PointTreeOptions options_;
    int n_ = 0;
    std::vector<double> x_, y_, w_, absw_;  // in tree order
    std::vector<Node> nodes_;
    std::vector<int32_t> perm_;  // charges in tree order: perm_[k] is the given index of the k-th
    std::vector<int32_t> leaves_;  // leaf nodes in tree order
    std::vector<int32_t> scratch_;  // while building
    // Per node: field moments a_k = sum w delta^k (k = 0 .. p) and stiffness
    // moments b_kl = sum |w| delta^k conj(delta)^l (k + l <= P), complex as
    // (re, im) pairs, delta = a - centroid.
    std::vector<double> field_, stiffness_;
    int fieldTerms_ = 0, stiffnessTerms_ = 0;
};
