// The force law and the force kernels.
#include "dynamics/force.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dynamics/kernel.h"
#include "tests/support.h"

namespace {

void setCharges(Simulation& sim, const std::vector<Vec2>& points) {
    freeSimulation(sim);
    for (const Vec2& p : points) {
        ConductorCharge& c = addConductorCharge(sim);
        c.x = p.x;
        c.y = p.y;
    }
}

// Random points in a 100 x 100 square, with every fifth one moved onto an earlier
// one (coinciding pairs), and a few signed zeros among the coordinates.
std::vector<Vec2> randomPoints(int n, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    std::vector<Vec2> points(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        points[size_t(i)] = {coordinate(random), coordinate(random)};
        if (i % 5 == 4) points[size_t(i)] = points[size_t(i / 2)];
        if (i % 7 == 3) points[size_t(i)].x = i % 2 ? -0.0 : 0.0;
    }
    return points;
}

}  // namespace

TEST(FindForceOnConductorCharge, Cases) {
    struct Case {
        std::vector<Vec2> charges;
        int index;  // -1: a probe at `probe`
        Vec2 probe;
        Vec2 force;
    };
    const Case cases[] = {
        {{{0, 0}}, 0, {}, {0, 0}},                           // alone
        {{{0, 0}, {3, 4}}, 0, {}, {-0.12, -0.16}},           // |r| = 5: 1/r along -r
        {{{0, 0}, {3, 4}}, 1, {}, {0.12, 0.16}},             // the same pair, other end
        {{{0, 0}, {1, 0}, {-1, 0}}, 0, {}, {0, 0}},          // pushed equally both ways
        {{{0, 0}, {1, 0}, {-1, 0}}, 1, {}, {1.5, 0}},        // 1/1 + 1/2
        {{{1, 0}, {-1, 0}}, -1, {0, 1}, {0, 1}},             // probe: every charge counts
        {{}, -1, {0, 1}, {0, 0}},                            // probe, no charges
        {{{0, 0}, {0, 0}, {3, 4}}, 0, {}, {-0.12, -0.16}},   // a coinciding charge adds nothing
        {{{1, 0}, {-1, 0}}, -1, {1, 0}, {0.5, 0}},           // probe on a charge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        Simulation sim{};
        setCharges(sim, c.charges);
        ConductorCharge probe{};
        probe.index = -1;
        probe.x = c.probe.x;
        probe.y = c.probe.y;
        ConductorCharge& target = c.index < 0 ? probe : sim.charges[c.index];
        findForceOnConductorCharge(sim, target);
        EXPECT_DOUBLE_EQ(c.force.x, target.fx);
        EXPECT_DOUBLE_EQ(c.force.y, target.fy);
        freeSimulation(sim);
    }
}

// Every kernel, on every split of the charges into ranges (whole vectors, partial
// ones, single lanes), gives exactly the bytes of the scalar ascending sums; so
// does every kernel's pair-symmetric body, whose row blocks (three vectors of rows)
// end inside a vector, on the edge of one, in each of the three, or on the block's
// edge, and whose last block may be all ramp.
TEST(ForceKernels, MatchScalarSumsBitForBit) {
    struct Set {
        std::vector<Vec2> points;
        bool finite;  // every force finite
    };
    std::vector<Set> sets;
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 19, 23, 24, 25, 35, 36, 37, 47, 48, 49, 71,
                  72, 73, 1001}) sets.push_back({randomPoints(n, unsigned(n)), true});
    // Differences of 1e-170 square to 0 (the pair adds +-0) and of 1e-160 to a
    // subnormal whose reciprocal overflows: infinities and NaNs must match too.
    const std::vector<Vec2> extreme = {{1, 1}, {1 + 1e-15, 1}, {1, 1}, {5, 5}, {1e-170, 0}, {0, 0}, {0, 1e-160},
                                       {2, 2}, {-0.0, 0}};
    sets.push_back({extreme, false});
    // The same pairs spread over two row blocks and both ends of a long one, and
    // over all three vectors of a block's rows.
    std::vector<Vec2> spread = randomPoints(40, 3);
    for (size_t k = 0; k < extreme.size(); ++k) spread[k * 4 + 1] = extreme[k];
    sets.push_back({spread, false});
    spread = randomPoints(100, 4);
    for (size_t k = 0; k < extreme.size(); ++k) spread[k * 11 + 2] = extreme[k];
    sets.push_back({spread, false});

    const int splits[] = {1, 2, 3, 4, 5, 7, 9, 16, 1 << 20};
    for (const Set& set : sets) {
        Simulation sim{};
        setCharges(sim, set.points);
        for (int i = 0; i < sim.chargeCount; ++i) findForceOnConductorCharge(sim, sim.charges[i]);
        const std::vector<double> reference = forces(sim);
        for (double f : reference) ASSERT_TRUE(!set.finite || std::isfinite(f));

        PackedPositions packed{};
        packPositions(sim, packed);
        for (ForceKernel kernel : {ForceKernel::scalar, ForceKernel::avx, ForceKernel::avx512}) {
            if (!setForceKernel(kernel)) continue;
            for (int split : splits) {
                SCOPED_TRACE(testing::Message() << "n " << sim.chargeCount << ", " << forceKernelName(kernel)
                                                << ", ranges of " << split);
                poisonForces(sim);
                for (int begin = 0; begin < sim.chargeCount; begin += split)
                    findForces(recordSink(sim), packed, begin, std::min(begin + split, sim.chargeCount));
                EXPECT_TRUE(sameBytes(reference, forces(sim)));
            }
            // Groups of 1 .. PAIR_GROUP_MAX blocks interleaved on one thread; the
            // second phase of each reuses the sums of the first.
            for (int group = 1; group <= PAIR_GROUP_MAX; ++group) {
                for (int phase = 0; phase < 2; ++phase) {
                    SCOPED_TRACE(testing::Message() << "n " << sim.chargeCount << ", " << forceKernelName(kernel)
                                                    << ", pairs in groups of " << group << ", phase " << phase);
                    poisonForces(sim);
                    preparePairs(packed);
                    for (int b = 0; b < pairBlockCount(sim.chargeCount); b += group)
                        findPairBlocks(recordSink(sim), packed, b, group, {});
                    EXPECT_TRUE(sameBytes(reference, forces(sim)));
                }
            }
            SCOPED_TRACE(testing::Message() << "n " << sim.chargeCount << ", " << forceKernelName(kernel));
            // Runs of a split phase, summed in their own scratch; the last run
            // counts its final charges up to the end.
            for (int cut : {1, 25, sim.chargeCount / 2}) {
                if (cut >= sim.chargeCount) continue;
                poisonForces(sim);
                RunScratch scratch{};
                reserveRunScratch(scratch, sim.chargeCount);
                std::atomic<int32_t> final{0};
                findRunForces(recordSink(sim), packed, 0, cut, scratch);
                findRunForces(recordSink(sim), packed, cut, sim.chargeCount, scratch, &final);
                EXPECT_TRUE(sameBytes(reference, forces(sim))) << "runs cut at " << cut;
                EXPECT_EQ(final.load(), sim.chargeCount);
                freeRunScratch(scratch);
            }
        }
        ASSERT_TRUE(setForceKernel(ForceKernel::widest));
        freePackedPositions(packed);
        freeSimulation(sim);
    }
}

// Packing again stores every position whose bits differ from what the arrays
// of the next phase hold (-0 against +0, a NaN), whether notePositions wrote
// them or an earlier phase left them there.
TEST(PackedPositions, EveryPackHoldsTheRecordsBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Vec2> first = {{0.0, 1.0}, {2.0, -0.0}, {3.0, 4.0}, {5.0, 6.0}};
    const std::vector<Vec2> second = {{-0.0, 1.0}, {2.0, 0.0}, {nan, 4.0}, {5.0, 6.5}};
    Simulation sim{};
    setCharges(sim, first);
    PackedPositions packed{};
    const auto expectPacked = [&](const std::vector<Vec2>& want, int phase) {
        for (size_t j = 0; j < want.size(); ++j) {
            EXPECT_EQ(std::bit_cast<uint64_t>(want[j].x), std::bit_cast<uint64_t>(packed.x[j])) << phase << " " << j;
            EXPECT_EQ(std::bit_cast<uint64_t>(want[j].y), std::bit_cast<uint64_t>(packed.y[j])) << phase << " " << j;
        }
    };
    packPositions(sim, packed);
    expectPacked(first, 0);
    for (size_t j = 0; j < second.size(); ++j) sim.charges[j].x = second[j].x, sim.charges[j].y = second[j].y;
    notePositions(sim, packed, 1, 3);  // a taker moved charges 1 and 2; 0 and 3 changed unnoted
    packPositions(sim, packed);
    expectPacked(second, 1);
    packPositions(sim, packed);  // the other arrays still hold `first`
    expectPacked(second, 2);
    freePackedPositions(packed);
    freeSimulation(sim);
}
