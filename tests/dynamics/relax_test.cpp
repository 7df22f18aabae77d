// The fast relaxation: its kernel's bits, the start on the outline, and the
// motion's rules (order kept, corners hold, an exact continuation).
#include "dynamics/relax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dynamics/force.h"
#include "dynamics/pool.h"
#include "tests/support.h"

namespace {

// Image coordinates; the rings run as the tracer's do, metal on the side of
// each segment's normal (dy, -dx).
const std::vector<Vec2> kSquare = {{10, 10}, {10, 50}, {50, 50}, {50, 10}};
const std::vector<Vec2> kHole = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};
const std::vector<Vec2> kFarSquare = {{70, 10}, {70, 50}, {110, 50}, {110, 10}};

void addInterior(Simulation& sim, double x, double y) {
    ConductorCharge& c = addConductorCharge(sim);
    c.x = x;
    c.y = y;
}

struct Fixture {
    Simulation sim{};
    explicit Fixture(const std::vector<std::vector<Vec2>>& rings) {
        setSimulationDefaults(sim);
        buildRings(sim, rings);
    }
    ~Fixture() { freeSimulation(sim); }
};

// The charges of each ring in the order `order` keeps, from the lowest-indexed one.
std::vector<int32_t> walkRing(const OutlineOrder& order, int32_t first) {
    std::vector<int32_t> seen = {first};
    for (int32_t i = order.ahead[size_t(first)]; i != first; i = order.ahead[size_t(i)]) seen.push_back(i);
    return seen;
}


// The forces and stiffnesses of one phase with the scalar kernel, then with the
// widest this CPU runs; the widest is set again afterwards. With `twice`, a
// second phase at the same positions must find nothing to compute.
std::vector<std::vector<double>> phaseWithEachKernel(Simulation& sim, bool twice) {
    std::vector<std::vector<double>> results;
    for (RelaxKernel kernel : {RelaxKernel::scalar, RelaxKernel::widest}) {
        setRelaxKernel(kernel);
        poisonForces(sim);
        OutlineOrder order{};
        EXPECT_TRUE(relaxForcePhase(sim, order));
        std::vector<double> r = forces(sim);
        r.insert(r.end(), sim.stiffness, sim.stiffness + sim.chargeCount);
        results.push_back(r);
        // Positions unchanged: the phase keeps what it has.
        if (twice) {
            EXPECT_FALSE(relaxForcePhase(sim, order));
        }
    }
    setRelaxKernel(RelaxKernel::widest);
    return results;
}
}  // namespace

TEST(RelaxKernel, EveryWidthAndTheSkipGiveTheSameBits) {
    Fixture f({kSquare});
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> place(10, 50);
    for (int i = 0; i < 37; ++i) addInterior(f.sim, place(random), place(random));
    addInterior(f.sim, f.sim.charges[3].x, f.sim.charges[3].y);  // a coinciding pair adds nothing
    allocateRelaxArrays(f.sim);

    const std::vector<std::vector<double>> results = phaseWithEachKernel(f.sim, true);
    EXPECT_TRUE(sameBytes(results[0], results[1]));
    for (double v : results[0]) EXPECT_TRUE(std::isfinite(v));

    // The coinciding pair: each other's term is left out, not NaN.
    const ConductorCharge& a = f.sim.charges[3];
    const ConductorCharge& b = f.sim.charges[37];
    EXPECT_EQ(a.fx, b.fx);
    EXPECT_EQ(f.sim.stiffness[3], f.sim.stiffness[37]);
}

// From RELAX_MIN_SHARED_CHARGES on the phase is shared out over the pool: the
// same bits on 1, 2 and 3 threads, with and without signs; below it one
// thread computes it, whatever the pool.
TEST(RelaxKernel, SharedPhaseGivesTheSameBitsOnAnyThreadCount) {
    for (const int32_t n : {RELAX_MIN_SHARED_CHARGES - 1, RELAX_MIN_SHARED_CHARGES + 37})
        for (const bool withSigns : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " charges" << (withSigns ? ", signs" : ""));
            std::vector<std::vector<double>> results;
            for (const int threads : {1, 2, 3}) {
                Fixture f({kSquare});
                std::mt19937_64 random(11);
                std::uniform_real_distribution<double> place(10, 50);
                for (int32_t i = 0; i < n; ++i) addInterior(f.sim, place(random), place(random));
                allocateRelaxArrays(f.sim);
                if (withSigns) {
                    allocateChargeSigns(f.sim);
                    for (int32_t i = 0; i < n; ++i) f.sim.signs[i] = i % 4 == 0 ? -1.0 : 1.0;
                }
                if (threads > 1) startWorkers(f.sim, threads);
                OutlineOrder order{};
                EXPECT_TRUE(relaxForcePhase(f.sim, order));
                std::vector<double> r = forces(f.sim);
                r.insert(r.end(), f.sim.stiffness, f.sim.stiffness + f.sim.chargeCount);
                results.push_back(r);
            }
            EXPECT_TRUE(sameBytes(results[0], results[1]));
            EXPECT_TRUE(sameBytes(results[0], results[2]));
        }
}

TEST(RelaxStart, EachConductorKeepsItsCountOnItsOuterRingOnly) {
    // A plate with a hole and a plain plate beside it: 5 charges in the first
    // one's metal, 3 in the second.
    Fixture f({kSquare, kHole, kFarSquare});
    for (double x : {12.0, 14.0, 45.0, 47.0, 30.0}) addInterior(f.sim, x, x == 30.0 ? 12.0 : 45.0);
    for (double x : {80.0, 90.0, 100.0}) addInterior(f.sim, x, 30);
    ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));

    ASSERT_EQ(8, f.sim.chargeCount);
    EXPECT_EQ(8, f.sim.surfaceCharges);
    int onRing[3] = {0, 0, 0};
    for (int i = 0; i < f.sim.chargeCount; ++i) {
        const ConductorCharge& c = f.sim.charges[i];
        ASSERT_EQ(1, c.surface);
        ++onRing[c.segment->ring];
        const Vec2 p = outlinePoint(*c.segment, f.sim.offsets[i]);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(c.atvertex, f.sim.offsets[i] == 0 ? 1 : 0);
    }
    EXPECT_EQ(5, onRing[0]);
    EXPECT_EQ(0, onRing[1]);  // the hole
    EXPECT_EQ(3, onRing[2]);
}

TEST(RelaxStart, FollowsTheContinuumNotAnEvenSpread) {
    // On a long thin plate the continuum crowds charge at the ends: the charges
    // placed there lie closer together than those in the middle.
    Fixture f({{{10, 10}, {10, 20}, {210, 20}, {210, 10}}});
    for (int i = 0; i < 40; ++i) addInterior(f.sim, 20 + 4.5 * i, 15);
    ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
    OutlineOrder order{};
    buildOutlineOrder(f.sim, order);
    double endGap = INFINITY, middleGap = 0;
    for (int i = 0; i < f.sim.chargeCount; ++i) {
        const ConductorCharge& c = f.sim.charges[i];
        const ConductorCharge& next = f.sim.charges[order.ahead[size_t(i)]];
        if (c.y != 20 || next.y != 20) continue;  // the long bottom side
        const double gap = next.x - c.x;
        if (c.x < 30) endGap = std::fmin(endGap, gap);
        if (c.x > 100 && c.x < 120) middleGap = std::fmax(middleGap, gap);
    }
    EXPECT_LT(endGap * 1.5, middleGap);
}

TEST(RelaxMotion, OrderHoldsAndCornersHoldUnderAnyForce) {
    Fixture f({kSquare});
    for (int i = 0; i < 12; ++i) addInterior(f.sim, 20 + i, 30);
    ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
    OutlineOrder order{};
    buildOutlineOrder(f.sim, order);
    const std::vector<int32_t> before = walkRing(order, 0);

    // Huge made-up forces that change every cycle, with a long time step: every
    // step is cut to its share of the gap, and the order never changes.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> force(-1e6, 1e6);
    for (int cycle = 0; cycle < 400; ++cycle) {
        for (int i = 0; i < f.sim.chargeCount; ++i) {
            f.sim.charges[i].fx = force(random);
            f.sim.charges[i].fy = force(random);
            f.sim.stiffness[i] = 1e-3;
        }
        f.sim.fireTimestep = FIRE_TIMESTEP_MAX;
        moveChargesAlongOutline(f.sim, order);
        for (int i = 0; i < f.sim.chargeCount; ++i) {
            const ConductorCharge& c = f.sim.charges[i];
            const ConductorCharge& next = f.sim.charges[order.ahead[size_t(i)]];
            ASSERT_TRUE(c.x != next.x || c.y != next.y) << "cycle " << cycle;
            ASSERT_LT(f.sim.offsets[i], c.segment->length);
        }
    }
    // Ahead of each charge stands the same one, and walking the ring in arc order
    // meets them in that order (one lap).
    EXPECT_EQ(before, walkRing(order, 0));
    double laps = 0;
    for (int32_t i : before) {
        const int32_t a = order.ahead[size_t(i)];
        double d = outlineArc(f.sim, order, a) - outlineArc(f.sim, order, i);
        if (d <= 0) d += order.ringLength[0];
        laps += d;
    }
    EXPECT_NEAR(order.ringLength[0], laps, 1e-9);

    // A charge pushed down the left side into the corner at (10, 50), with the
    // force pointing back along the bottom side beyond it, stops on that vertex.
    Fixture g({kSquare});
    addInterior(g.sim, 12, 48);
    ASSERT_EQ(nullptr, placeChargesOnOutline(g.sim));
    settleChargeRecord(g.sim, g.sim.charges[0], 0, 39.5);
    OutlineOrder one{};
    buildOutlineOrder(g.sim, one);
    g.sim.charges[0].fx = -1;
    g.sim.charges[0].fy = 1;
    g.sim.stiffness[0] = 0.01;
    for (int cycle = 0; cycle < 5; ++cycle) moveChargesAlongOutline(g.sim, one);
    EXPECT_EQ(1, g.sim.charges[0].atvertex);
    EXPECT_EQ(1, g.sim.charges[0].segment->index);
    EXPECT_EQ(10.0, g.sim.charges[0].x);
    EXPECT_EQ(50.0, g.sim.charges[0].y);
    EXPECT_EQ(&g.sim.charges[0], g.sim.segments[1].occupant);
    EXPECT_EQ(0.0, g.sim.velocities[0]);
    // Pulled along the bottom side, it leaves the vertex and frees it.
    g.sim.charges[0].fx = 1;
    g.sim.charges[0].fy = 0.5;
    moveChargesAlongOutline(g.sim, one);
    EXPECT_EQ(0, g.sim.charges[0].atvertex);
    EXPECT_EQ(nullptr, g.sim.segments[1].occupant);
    EXPECT_GT(g.sim.charges[0].x, 10.0);
}

TEST(RelaxMotion, ClassicChargesAreTakenToTheirConductorsOutline) {
    Fixture f({kSquare, kHole, kFarSquare});
    addInterior(f.sim, 12, 30);    // nearest: the left side of the first plate
    addInterior(f.sim, 43, 30);    // nearest: the hole's right side, a ring of its own conductor
    addInterior(f.sim, 58, 30);    // in no conductor: the nearest ring of any
    addInterior(f.sim, 100, 48);   // the second plate's bottom
    takeChargesToOutline(f.sim);
    const struct {
        double x, y;
    } expected[] = {{10, 30}, {40, 30}, {50, 30}, {100, 50}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1, f.sim.charges[i].surface);
        EXPECT_NEAR(expected[i].x, f.sim.charges[i].x, 1e-12);
        EXPECT_NEAR(expected[i].y, f.sim.charges[i].y, 1e-12);
    }
    EXPECT_EQ(4, f.sim.surfaceCharges);
}

// ---- charges of both signs ----

TEST(RelaxKernel, OppositeChargesAttractOnEveryWidth) {
    // On one horizontal line: a positive charge at 20, a negative one at 30 and a
    // positive one at 60. The negative charge pulls both positive ones; the
    // positive ones pull it both ways, the nearer harder; the stiffness is the
    // sum of 1 / r^2 whatever the signs.
    Fixture f({kSquare});
    for (double x : {20.0, 30.0, 60.0}) addInterior(f.sim, x, 30);
    allocateRelaxArrays(f.sim);
    allocateChargeSigns(f.sim);
    f.sim.signs[1] = -1;
    const std::vector<std::vector<double>> results = phaseWithEachKernel(f.sim, false);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(sameBytes(results[0], results[1]));
    const ConductorCharge* c = f.sim.charges;
    EXPECT_DOUBLE_EQ(1.0 / 10 - 1.0 / 40, c[0].fx);   // towards the negative one, away from the far one
    EXPECT_DOUBLE_EQ(-1.0 / 10 + 1.0 / 30, c[1].fx);  // towards the nearer positive one
    EXPECT_DOUBLE_EQ(-1.0 / 30 + 1.0 / 40, c[2].fx);  // towards the negative one
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0.0, c[i].fy);
    EXPECT_DOUBLE_EQ(1.0 / 100 + 1.0 / 1600, f.sim.stiffness[0]);
    EXPECT_DOUBLE_EQ(1.0 / 100 + 1.0 / 900, f.sim.stiffness[1]);

    // The single-charge sum and a probe (a unit positive charge) see the same signs.
    for (int i = 0; i < 3; ++i) {
        ConductorCharge one = c[i];
        findForceOnConductorCharge(f.sim, one);
        EXPECT_DOUBLE_EQ(c[i].fx, one.fx) << i;
    }
    ConductorCharge probe{};
    probe.index = -1;
    probe.x = 40;
    probe.y = 30;
    findForceOnConductorCharge(f.sim, probe);
    EXPECT_DOUBLE_EQ(1.0 / 20 - 1.0 / 10 - 1.0 / 20, probe.fx);
}

TEST(RelaxStart, ANeutralPlateBesideAChargedOneHoldsBothSignsWhereTheContinuumPutsThem) {
    // Two squares side by side, 40 charges in the left one, none in the right:
    // the right one's side facing the left is negative, its far side positive.
    Fixture f({kSquare, kFarSquare});
    for (int i = 0; i < 40; ++i) addInterior(f.sim, 12 + i % 8 * 4, 12 + i / 8 * 4);
    ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
    ASSERT_NE(nullptr, f.sim.signs);
    int positive[2] = {0, 0}, negative[2] = {0, 0};
    for (int i = 0; i < f.sim.chargeCount; ++i) {
        const ConductorCharge& c = f.sim.charges[i];
        const int ring = c.segment->ring;
        ASSERT_TRUE(f.sim.signs[i] == 1 || f.sim.signs[i] == -1);
        (f.sim.signs[i] > 0 ? positive : negative)[ring] += 1;
        if (ring == 1 && f.sim.signs[i] < 0) {
            EXPECT_LT(c.x, 90) << i;  // the near half
        }
        if (ring == 1 && f.sim.signs[i] > 0) {
            EXPECT_GT(c.x, 75) << i;  // beyond the near side
        }
    }
    EXPECT_EQ(40, positive[0]);
    EXPECT_EQ(0, negative[0]);
    EXPECT_GT(negative[1], 0);
    EXPECT_EQ(positive[1], negative[1]);
    EXPECT_EQ(f.sim.chargeCount, f.sim.totalCharges);

    // Relaxed, every charge keeps its sign and the negative ones stay nearer.
    OutlineOrder order{};
    buildOutlineOrder(f.sim, order);
    for (int cycle = 0; cycle < 300; ++cycle) {
        relaxForcePhase(f.sim, order);
        moveChargesAlongOutline(f.sim, order);
    }
    double nearMean = 0, farMean = 0;
    for (int i = 0; i < f.sim.chargeCount; ++i) {
        if (f.sim.charges[i].segment->ring != 1) continue;
        (f.sim.signs[i] < 0 ? nearMean : farMean) += f.sim.charges[i].x;
    }
    EXPECT_LT(nearMean / negative[1] + 10, farMean / positive[1]);
}

TEST(RelaxStart, APlateHoldingMoreThanItsInducedChargeGetsNoSigns) {
    // 40 charges in the left plate; the right one, 20 px away, holds as many
    // charges as the case says. With none it gets both signs (the test above);
    // with more than the negative charge the left one induces on it, none: the
    // run has no signs at all, and every charge stays where it always went.
    for (const int right : {1, 10, 40}) {
        SCOPED_TRACE(right);
        Fixture f({kSquare, kFarSquare});
        for (int i = 0; i < 40; ++i) addInterior(f.sim, 12 + i % 8 * 4, 12 + i / 8 * 4);
        for (int i = 0; i < right; ++i) addInterior(f.sim, 75 + i % 8 * 4, 12 + i / 8 * 4);
        ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
        if (right == 1) {  // one charge, and more negative charge than that induced
            ASSERT_NE(nullptr, f.sim.signs);
            int negative = 0;
            for (int i = 0; i < f.sim.chargeCount; ++i) negative += f.sim.signs[i] < 0;
            EXPECT_EQ(40 + 1 + 2 * negative, f.sim.chargeCount);
            continue;
        }
        EXPECT_EQ(nullptr, f.sim.signs);
        EXPECT_EQ(40 + right, f.sim.chargeCount);
    }
}

TEST(RelaxMotion, NeighboursOfOppositeSignKeepTheirLeastGap) {
    // 12 charges round the square, six positive then six negative: two pairs of
    // opposite neighbours. Under huge made-up forces, and then under their own
    // attraction, no pair comes closer than half the ring's mean spacing (or its
    // gap at the start, were that less), and the order holds.
    for (const bool ownForces : {false, true}) {
        SCOPED_TRACE(ownForces);
        Fixture f({kSquare});
        for (int i = 0; i < 12; ++i) addInterior(f.sim, 20 + i, 30);
        ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
        allocateChargeSigns(f.sim);
        OutlineOrder order{};
        buildOutlineOrder(f.sim, order);
        const std::vector<int32_t> ring = walkRing(order, 0);
        for (size_t k = 6; k < 12; ++k) f.sim.signs[ring[k]] = -1;
        buildOutlineOrder(f.sim, order);
        const double least = RELAX_OPPOSITE_GAP * 160.0 / 12;
        EXPECT_DOUBLE_EQ(least, order.oppositeGap[0]);
        auto gapAfter = [&](int32_t i) {
            const int32_t j = order.ahead[size_t(i)];
            double d = outlineArc(f.sim, order, j) - outlineArc(f.sim, order, i);
            return d < 0 ? d + 160.0 : d;
        };
        std::vector<double> floor(12);
        for (int i = 0; i < 12; ++i) floor[size_t(i)] = std::fmin(gapAfter(i), least) - 1e-9;

        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> force(-1e6, 1e6);
        double closest = INFINITY;
        for (int cycle = 0; cycle < 400; ++cycle) {
            if (ownForces) {
                relaxForcePhase(f.sim, order);
            } else {
                for (int i = 0; i < f.sim.chargeCount; ++i) {
                    f.sim.charges[i].fx = force(random);
                    f.sim.charges[i].fy = force(random);
                    f.sim.stiffness[i] = 1e-3;
                }
                f.sim.fireTimestep = FIRE_TIMESTEP_MAX;
            }
            moveChargesAlongOutline(f.sim, order);
            for (int i = 0; i < 12; ++i) {
                if (f.sim.signs[i] == f.sim.signs[order.ahead[size_t(i)]]) continue;
                ASSERT_GE(gapAfter(i), floor[size_t(i)]) << "cycle " << cycle;
                closest = std::fmin(closest, gapAfter(i));
            }
        }
        EXPECT_EQ(ring, walkRing(order, 0));
        EXPECT_LT(closest, 0.5 * 160.0 / 12 * 1.5);  // they did close in
        if (ownForces) {  // and, held against the least gap, they are at rest
            relaxForcePhase(f.sim, order);
            moveChargesAlongOutline(f.sim, order);
            for (int i = 0; i < 12; ++i)
                if (f.sim.signs[i] != f.sim.signs[order.ahead[size_t(i)]] && gapAfter(i) < least + 1e-6) {
                    EXPECT_EQ(0.0, order.drive[size_t(i)]) << i;
                }
        }
    }
}

// The fast sums of a large phase against the exact sums, on charges along a
// ring (as a run has them), at random and in tight clusters: the force within
// RELAX_SUM_TOLERANCE of sum_j 1 / r, the stiffness within its stated error,
// and the same bits on 1, 2 and 3 threads.
TEST(RelaxFastSums, WithinTheStatedErrorsAndTheSameBitsOnAnyThreadCount) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Set {
        const char* what;
        std::vector<double> x, y;
    };
    std::vector<Set> sets(3);
    sets[0].what = "a ring";
    for (int i = 0; i < 6000; ++i) {
        const double t = 6.283185307179586 * (i + 0.3 * unit(random)) / 6000;
        sets[0].x.push_back(350 + 300 * std::cos(t));
        sets[0].y.push_back(350 + 300 * std::sin(t));
    }
    sets[1].what = "random in a square";
    for (int i = 0; i < 4000; ++i) sets[1].x.push_back(200 * unit(random)), sets[1].y.push_back(200 * unit(random));
    sets[2].what = "clusters";
    for (int i = 0; i < 4000; ++i) {
        const int k = i % 8;
        sets[2].x.push_back(30 * k + 1e-2 * unit(random));
        sets[2].y.push_back(11 * (k % 3) + 1e-2 * unit(random));
    }
    for (const Set& s : sets) {
        SCOPED_TRACE(s.what);
        const int n = int(s.x.size());
        const size_t count = s.x.size();
        std::vector<double> fx(count), fy(count), d(count);
        relaxFastSums(s.x.data(), s.y.data(), nullptr, n, fx.data(), fy.data(), d.data(), Parallel{});
        for (int i = 0; i < n; i += 5) {
            double ex = 0, ey = 0, ed = 0, reach = 0;
            for (int j = 0; j < n; ++j) {
                const double dx = s.x[size_t(i)] - s.x[size_t(j)], dy = s.y[size_t(i)] - s.y[size_t(j)];
                const double r2 = dx * dx + dy * dy;
                if (!(r2 > 0)) continue;
                ex += dx / r2, ey += dy / r2, ed += 1 / r2, reach += 1 / std::sqrt(r2);
            }
            ASSERT_LE(std::hypot(fx[size_t(i)] - ex, fy[size_t(i)] - ey), RELAX_SUM_TOLERANCE * reach) << i;
            ASSERT_LE(std::fabs(d[size_t(i)] - ed), RELAX_STIFFNESS_ERROR * ed) << i;
        }
        for (int threads : {2, 3}) {
            std::vector<double> gx(count), gy(count), g(count);
            relaxFastSums(s.x.data(), s.y.data(), nullptr, n, gx.data(), gy.data(), g.data(),
                          parallelOfOwnThreads(threads));
            EXPECT_EQ(0, std::memcmp(fx.data(), gx.data(), size_t(n) * sizeof(double))) << threads;
            EXPECT_EQ(0, std::memcmp(fy.data(), gy.data(), size_t(n) * sizeof(double))) << threads;
            EXPECT_EQ(0, std::memcmp(d.data(), g.data(), size_t(n) * sizeof(double))) << threads;
        }
    }
}

// Charges of both signs through the fast sums: the force on each is its own
// sign times the signed field of the others, as the exact signed kernel has it,
// within the sums' stated error; the stiffness stays unsigned.
TEST(RelaxFastSums, SignedChargesAgreeWithTheExactSignedKernel) {
    Fixture f({kSquare});
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 400; ++i) addInterior(f.sim, 12 + 36 * unit(random), 12 + 36 * unit(random));
    allocateRelaxArrays(f.sim);
    allocateChargeSigns(f.sim);
    for (int i = 0; i < f.sim.chargeCount; ++i) f.sim.signs[i] = i % 3 == 0 ? -1 : 1;
    const int n = f.sim.chargeCount;
    std::vector<double> fx[2], fy[2], d[2];
    for (const int fast : {0, 1}) {
        setRelaxFastSumCharges(fast ? 100 : RELAX_FAST_SUM_CHARGES);
        OutlineOrder order{};
        ASSERT_TRUE(relaxForcePhase(f.sim, order));
        for (int i = 0; i < n; ++i) {
            fx[fast].push_back(f.sim.charges[i].fx);
            fy[fast].push_back(f.sim.charges[i].fy);
            d[fast].push_back(f.sim.stiffness[i]);
        }
    }
    setRelaxFastSumCharges(RELAX_FAST_SUM_CHARGES);
    for (int i = 0; i < n; ++i) {
        double reach = 0;
        for (int j = 0; j < n; ++j) {
            const double r = std::hypot(f.sim.charges[i].x - f.sim.charges[j].x, f.sim.charges[i].y - f.sim.charges[j].y);
            if (r > 0) reach += 1 / r;
        }
        ASSERT_LE(std::hypot(fx[1][size_t(i)] - fx[0][size_t(i)], fy[1][size_t(i)] - fy[0][size_t(i)]),
                  RELAX_SUM_TOLERANCE * reach)
            << i;
        ASSERT_LE(std::fabs(d[1][size_t(i)] - d[0][size_t(i)]), RELAX_STIFFNESS_ERROR * d[0][size_t(i)]) << i;
    }
}

namespace {

// The largest tangential force over stiffness against the mean |force| over
// stiffness, as the settling test weighs it.
double relativeDrive(const Simulation& sim, const OutlineOrder& order) {
    double largest = 0, mean = 0;
    for (int i = 0; i < sim.chargeCount; ++i) {
        largest = std::fmax(largest, std::fabs(order.drive[size_t(i)]));
        if (sim.stiffness[i] > 0) mean += std::hypot(sim.charges[i].fx, sim.charges[i].fy) / sim.stiffness[i];
    }
    return largest / (mean / sim.chargeCount);
}

}  // namespace

// From the coarse start, charges round a 48-gon taken along by the continuum's
// response settle in a few tens of cycles, where FIRE on each charge's own
// Newton step has hardly begun on the long waves; the response's cycles are
// the same bits on 1 and 3 threads.
TEST(RelaxResponse, SettlesTheLongWavesThatFireCreepsThrough) {
    std::vector<Vec2> polygon;
    for (int k = 0; k < 48; ++k) {
        const double a = 1.25 * 3.141592653589793 - 2 * 3.141592653589793 * k / 48;
        polygon.push_back({150 + 100 * std::cos(a), 150 + 100 * std::sin(a)});
    }
    constexpr int kCharges = 3000, kCycles = 40;
    double drive[2];
    std::vector<double> offsets[3];
    int run = 0;
    for (const int threads : {1, 3, 1}) {
        const bool exact = run == 2;
        Fixture f({polygon});
        for (int i = 0; i < kCharges; ++i) {
            const double a = 2 * 3.141592653589793 * i / kCharges;
            addInterior(f.sim, 150 + 50 * std::cos(a), 150 + 50 * std::sin(a));
        }
        ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
        if (threads > 1) startWorkers(f.sim, threads);
        setRelaxFastSumCharges(exact ? INT32_MAX : 1000);
        OutlineOrder order{};
        buildOutlineOrder(f.sim, order);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            relaxForcePhase(f.sim, order);
            EXPECT_EQ(exact, order.response.empty());
            moveChargesAlongOutline(f.sim, order);
        }
        setRelaxFastSumCharges(RELAX_FAST_SUM_CHARGES);
        drive[exact ? 1 : 0] = relativeDrive(f.sim, order);
        offsets[run++].assign(f.sim.offsets, f.sim.offsets + f.sim.chargeCount);
    }
    // Seen: 1.2e-4 against 9.2e-3.
    EXPECT_LT(drive[0], 3e-4);
    EXPECT_GT(drive[1], 30 * drive[0]);
    EXPECT_TRUE(sameBytes(offsets[0], offsets[1]));
}

// Two charged 48-gons facing each other across a narrow gap: the density there
// all but vanishes, and the few charges in it must settle with the rest rather
// than be sent to and fro by a response that scales with their spacing.
TEST(RelaxResponse, SparseChargesBetweenFacingConductorsSettle) {
    std::vector<std::vector<Vec2>> rings(2);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 48; ++k) {
            const double a = 1.25 * 3.141592653589793 - 2 * 3.141592653589793 * k / 48;
            rings[size_t(c)].push_back({110 + 205.0 * c + 100 * std::cos(a), 150 + 100 * std::sin(a)});
        }
    Fixture f(rings);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1500; ++i) {
            const double a = 2 * 3.141592653589793 * i / 1500;
            addInterior(f.sim, 110 + 205.0 * c + 50 * std::cos(a), 150 + 50 * std::sin(a));
        }
    ASSERT_EQ(nullptr, placeChargesOnOutline(f.sim));
    ASSERT_EQ(nullptr, f.sim.signs);
    setRelaxFastSumCharges(1000);
    OutlineOrder order{};
    buildOutlineOrder(f.sim, order);
    for (int cycle = 0; cycle < 300; ++cycle) {
        relaxForcePhase(f.sim, order);
        ASSERT_FALSE(order.response.empty());
        moveChargesAlongOutline(f.sim, order);
    }
    setRelaxFastSumCharges(RELAX_FAST_SUM_CHARGES);
    EXPECT_LT(relativeDrive(f.sim, order), 1e-5);
}
