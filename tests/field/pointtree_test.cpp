// The tree of point charges: potential, field and stiffness against the direct
// sums within the stated bounds on random, clustered and coincident sets with
// weights of both signs, and the same bits on any thread count.
#include "field/pointtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks PointTree against sums taken charge by charge. chargeSets builds the inputs, exactAt
// gives the reference for one target, and the tests compare the tree's field, potential and
// stiffness with it. Index i means the same charge in x, y, w and in the array stiffnessOfCharges
// fills, so results compare by index. The generators start from fixed seeds, so a failing target
// comes up again on the next run.
struct Charges {
    std::string what;
    std::vector<double> x, y, w;
    void add(double px, double py, double weight) { x.push_back(px), y.push_back(py), w.push_back(weight); }
};

// One generator feeds the sets in turn, so an extra draw in one set changes the random positions
// in those after it.
std::vector<Charges> chargeSets() {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Charges> out;
    {
        Charges c{"uniform in a square, weights -1 .. 2", {}, {}, {}};
        for (int i = 0; i < 3000; ++i) c.add(100 * unit(random), 100 * unit(random), 3 * unit(random) - 1);
        out.push_back(c);
    }
    {
        Charges c{"a circle of 4000, weight 1", {}, {}, {}};
        for (int i = 0; i < 4000; ++i) {
            // The jitter stays under 0.4 of a step, so neighbours keep their order and stay over
            // 0.6 of a step apart: about 0.28 on this radius, where a step is 0.47.
            const double t = 2 * std::numbers::pi * (i + 0.4 * unit(random)) / 4000;
            c.add(350 + 300 * std::cos(t), 350 + 300 * std::sin(t), 1);
        }
        out.push_back(c);
    }
    {
        Charges c{"tight clusters, a far cluster, coinciding charges and signs", {}, {}, {}};
        // Each cluster has 167 charges of -1 and 333 of +1: a net weight of 166 against 500 in
        // magnitude, so signed sums partly cancel.
        for (int k = 0; k < 5; ++k)
            for (int i = 0; i < 500; ++i)
                c.add(20 * k + 1e-3 * unit(random), 7 * k + 1e-3 * unit(random), i % 3 == 0 ? -1 : 1);
        for (int i = 0; i < 500; ++i) c.add(5000 + unit(random), 5000 + unit(random), 1);
        for (int i = 0; i < 40; ++i) c.add(50, 50, 1);  // more than a leaf holds, all at one point
        out.push_back(c);
    }
    return out;
}

struct Exact {
    double phi, ex, ey, d, reach;  // reach: sum |w| / r, the field's scale
};

// Costs one pass over the charges per target, which is why the tests sample targets.
Exact exactAt(const Charges& c, double tx, double ty) {
    Exact e{};
    for (size_t j = 0; j < c.x.size(); ++j) {
        const double dx = tx - c.x[j], dy = ty - c.y[j], r2 = dx * dx + dy * dy;
        // Drops the target's own charge and any other at the same point; at (50, 50) all 40 go.
        if (!(r2 > 0)) continue;
        // Half the log of r squared is log r, so no root is needed.
        e.phi -= 0.5 * c.w[j] * std::log(r2);
        e.ex += c.w[j] * dx / r2;
        e.ey += c.w[j] * dy / r2;
        // Magnitudes can't cancel, so d can serve as the scale of its own error.
        e.d += std::fabs(c.w[j]) / r2;
        e.reach += std::fabs(c.w[j]) / std::sqrt(r2);
    }
    return e;
}

}  // namespace

// At the charges themselves (each leaving itself out) and at points between
// and far from them, every sum is within its bound for several openings.
TEST(PointTree, MatchesTheDirectSumsWithinTheBounds) {
    const struct {
        double theta;
        int order, degree;
    } settings[] = {{0.3, 16, 2}, {0.5, 20, 4}, {0.4, 8, 6}};
    for (const Charges& c : chargeSets()) {
        // The potential's error is measured against the sum of |w|, since phi itself may cancel to
        // near zero.
        double total = 0;
        for (double w : c.w) total += std::fabs(w);
        for (const auto& s : settings) {
            SCOPED_TRACE(testing::Message() << c.what << ", theta " << s.theta);
            const PointTree tree(c.x.data(), c.y.data(), c.w.data(), int(c.x.size()), {s.theta, s.order, s.degree});
            // Order limits the field and potential, degree only the stiffness. For theta 0.5 and
            // order 20 this is 0.5^21 * 3, about 1.4e-6, and the potential's factor about 4.5e-8.
            const double fieldBound = std::pow(s.theta, s.order + 1) * (1 + s.theta) / (1 - s.theta);
            const double potentialBound = std::pow(s.theta, s.order + 1) / ((s.order + 1) * (1 - s.theta));
            const double stiffness = stiffnessBound(s.theta, s.degree);
            std::vector<double> d(c.x.size());
            tree.stiffnessOfCharges(d.data(), Parallel{});
            std::mt19937 random(3);
            // These targets cover the square and a margin around it, but all lie outside the
            // circle: the closest corner, (120, 120), is 325 from its centre.
            std::uniform_real_distribution<double> unit(-20, 120);
            // A step of 7 still lands on both signs and on the coinciding charges, which start at
            // index 3000.
            for (size_t i = 0; i < c.x.size(); i += 7) {
                const Exact e = exactAt(c, c.x[i], c.y[i]);
                double phi, ex, ey;
                tree.fieldAt({c.x[i], c.y[i]}, phi, ex, ey);
                // The 1e-12 term leaves room for rounding in both sums, on the same scale as the
                // bound.
                ASSERT_LE(std::hypot(ex - e.ex, ey - e.ey), fieldBound * e.reach + 1e-12 * e.reach) << i;
                ASSERT_LE(std::fabs(phi - e.phi), potentialBound * total + 1e-12 * total) << i;
                ASSERT_LE(std::fabs(d[i] - e.d), stiffness * e.d + 1e-13 * e.d) << i;
                // The same stiffness by the single-target call, held to the same bound as the
                // batch result.
                ASSERT_LE(std::fabs(tree.stiffnessAt({c.x[i], c.y[i]}) - e.d), stiffness * e.d + 1e-13 * e.d) << i;
            }
            for (int k = 0; k < 200; ++k) {
                const double tx = unit(random), ty = unit(random);
                const Exact e = exactAt(c, tx, ty);
                double phi, ex, ey;
                tree.fieldAt({tx, ty}, phi, ex, ey);
                ASSERT_LE(std::hypot(ex - e.ex, ey - e.ey), fieldBound * e.reach + 1e-12 * e.reach);
                ASSERT_LE(std::fabs(phi - e.phi), potentialBound * total + 1e-12 * total);
                ASSERT_LE(std::fabs(tree.stiffnessAt({tx, ty}) - e.d), stiffness * e.d + 1e-13 * e.d);
            }
        }
    }
}

// The stiffness the fast relaxation takes (theta 0.3, degree 2) is far better
// than its bound: within 1e-3 on every set.
TEST(PointTree, RelaxationStiffnessWithinItsStatedError) {
    for (const Charges& c : chargeSets()) {
        SCOPED_TRACE(c.what);
        const PointTree tree(c.x.data(), c.y.data(), c.w.data(), int(c.x.size()), {0.3, -1, 2});
        std::vector<double> d(c.x.size());
        tree.stiffnessOfCharges(d.data(), Parallel{});
        double worst = 0;
        for (size_t i = 0; i < c.x.size(); i += 3) {
            const double exact = exactAt(c, c.x[i], c.y[i]).d;
            // The guard keeps a target with no charge at a distance from dividing by zero.
            if (exact > 0) worst = std::max(worst, std::fabs(d[i] - exact) / exact);
        }
        EXPECT_LE(worst, 1e-3);
    }
}

TEST(PointTree, SameBitsOnAnyThreadCount) {
    for (const Charges& c : chargeSets()) {
        SCOPED_TRACE(c.what);
        const PointTree tree(c.x.data(), c.y.data(), c.w.data(), int(c.x.size()), {0.3, 16, 2});
        std::vector<double> reference(c.x.size());
        tree.stiffnessOfCharges(reference.data(), Parallel{});
        for (int threads : {2, 3}) {
            std::vector<double> d(c.x.size());
            tree.stiffnessOfCharges(d.data(), parallelOfOwnThreads(threads));
            // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
            EXPECT_EQ(0, std::memcmp(reference.data(), d.data(), d.size() * sizeof(double))) << threads;
        }
    }
}

TEST(PointTree, NoChargesSumToZero) {
    const PointTree tree(nullptr, nullptr, nullptr, 0, {0.3, 16, 2});
    // Starting from 1 shows that fieldAt writes the zeros itself.
    double phi = 1, ex = 1, ey = 1;
    tree.fieldAt({1, 2}, phi, ex, ey);
    EXPECT_EQ(0.0, phi);
    EXPECT_EQ(0.0, ex);
    EXPECT_EQ(0.0, ey);
    EXPECT_EQ(0.0, tree.stiffnessAt({1, 2}));
    // With no charges there is nothing to write, so a null output must be accepted.
    tree.stiffnessOfCharges(nullptr, Parallel{});
}
