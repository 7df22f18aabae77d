// The dense LU: its block product the same bits from every copy this CPU runs
// and for any thread count, and a factorisation that solves.
#include "field/denselu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<double> randomValues(size_t n, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(n);
    for (double& x : v) x = u(random);
    return v;
}

}  // namespace

// Register blocks, their column tails and the row tail all take the same
// operations in the same order: each copy must give the plainest one's bits.
TEST(DenseLU, EveryProductCopyGivesTheSameBits) {
    struct Case {
        Eigen::Index m, w, k, stride;
    };
    const Case cases[] = {{64, 64, 64, 80}, {37, 13, 64, 40}, {100, 3, 17, 101}, {7, 64, 64, 9}, {24, 5, 1, 24}};
    for (const Case& c : cases) {
        const Eigen::Index ldb = c.k + 3;  // B is k x w
        const std::vector<double> A = randomValues(size_t(c.stride * c.k), 1), B = randomValues(size_t(ldb * c.w), 2);
        const std::vector<double> C0 = randomValues(size_t(c.stride * c.w), 3);
        std::vector<double> plain = C0;
        subtractProduct(plain.data(), c.stride, A.data(), c.stride, B.data(), ldb, c.m, c.w, c.k, 0);
        // Against the sum written out, entry by entry.
        const double expected = C0[5] - [&] {
            double s = 0;
            for (Eigen::Index k = 0; k < c.k; ++k) s += A[size_t(k * c.stride + 5)] * B[size_t(k)];
            return s;
        }();
        EXPECT_EQ(expected, plain[5]);
        for (int v = 1; v < productVariants(); ++v) {
            std::vector<double> C = C0;
            subtractProduct(C.data(), c.stride, A.data(), c.stride, B.data(), ldb, c.m, c.w, c.k, v);
            EXPECT_EQ(0, std::memcmp(C.data(), plain.data(), C.size() * sizeof(double))) << "copy " << v << ", m " << c.m;
        }
    }
}

TEST(DenseLU, SolvesWithTheSameBitsOnAnyThreadCount) {
    const Eigen::Index n = 301;  // panels and a part panel
    Eigen::MatrixXd m = Eigen::Map<const Eigen::MatrixXd>(randomValues(size_t(n * n), 4).data(), n, n);
    m.diagonal().array() += 4.0;
    const std::vector<double> rhs = randomValues(size_t(n), 5);
    std::vector<double> first;
    for (const int threads : {1, 2, 3}) {
        DenseLU lu;
        Eigen::MatrixXd copy = m;
        ASSERT_TRUE(lu.compute(std::move(copy), parallelOfOwnThreads(threads)));
        std::vector<double> x(static_cast<size_t>(n));
        ASSERT_TRUE(lu.solve(rhs.data(), x.data()));
        const Eigen::VectorXd residual = m * Eigen::Map<const Eigen::VectorXd>(x.data(), n) -
                                         Eigen::Map<const Eigen::VectorXd>(rhs.data(), n);
        EXPECT_LT(residual.norm(), 1e-11 * Eigen::Map<const Eigen::VectorXd>(rhs.data(), n).norm());
        if (first.empty()) first = x;
        EXPECT_EQ(0, std::memcmp(first.data(), x.data(), x.size() * sizeof(double))) << threads << " threads";
    }
}
