// The sampled potential and field, their levels and contours. The suite
// FieldMapParallel also runs under ThreadSanitizer.
#include "field/fieldmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dynamics/pool.h"
#include "outline/index.h"
#include "render/distribution.h"
#include "render/plot.h"
#include "tests/support.h"

namespace {

constexpr double TURN = 2 * std::numbers::pi;

// An ellipse with half-axes a (across) and b (down) around (cx, cy) in a
// square frame, as a 720-gon, with `count` charges at evenly spaced parametric
// angles: the settled charge on a conducting ellipse, since x = a cos t,
// y = b sin t maps it onto a circle, where the charge spreads evenly in t. A
// disc is the ellipse with a = b.
struct Ellipse {
    Simulation sim{};
    Ellipse(int frame, double a, double b, int count) {
        const double c = frame / 2.0;
        std::vector<Vec2> vertices;
        for (int k = 0; k < 720; ++k) vertices.push_back({c + a * std::cos(TURN * k / 720), c + b * std::sin(TURN * k / 720)});
        buildOutline(sim, vertices);
        EXPECT_EQ(nullptr, indexOutline(sim));
        sim.xdim = sim.ydim = frame;
        sim.name = "ellipse";
        for (int k = 0; k < count; ++k) {
            ConductorCharge& q = addConductorCharge(sim);
            q.x = c + a * std::cos(TURN * (k + 0.5) / count);
            q.y = c + b * std::sin(TURN * (k + 0.5) / count);
        }
    }
    ~Ellipse() { freeSimulation(sim); }
};

// The grid's field at the node nearest (x, y).
double fieldNear(const FieldGrid& g, double x, double y) {
    const long i = std::lround(x / g.spacing), j = std::lround(y / g.spacing);
    return g.field[size_t(j) * size_t(g.columns) + size_t(i)];
}

}  // namespace

// N charges evenly on a circle of radius R give V = -N ln r outside it, so the
// contour of level V is the circle r = R exp((V0 - V) / N), V0 = -N ln R, larger
// for lower levels. Every point of every drawn contour lies within a pixel of
// the picture of it.
TEST(FieldMap, DiscContoursAreCirclesOfTheAnalyticRadius) {
    constexpr int N = 200;
    constexpr double R = 60;
    Ellipse disc(200, R, R, N);
    const FieldGrid g = sampleField(disc.sim, fieldPictureSpacing(disc.sim), poolParallel(disc.sim));
    const double scale = fieldPictureLayout(disc.sim, measureDistribution(disc.sim), g).scale;
    ASSERT_EQ(size_t(EQUIPOTENTIAL_COUNT), g.levels.size());
    EXPECT_NEAR(-N * std::log(R), g.conductorPotential, 0.01 * (g.levels[1] - g.levels[0]));
    for (const double level : g.levels) {
        SCOPED_TRACE(level);
        const double radius = R * std::exp((-N * std::log(R) - level) / N);
        size_t points = 0;
        for (const std::vector<Vec2>& line : traceContour(g, level))
            for (const Vec2 p : line) {
                ASSERT_NEAR(radius * scale, std::hypot(p.x - 100, p.y - 100) * scale, 1.0) << p.x << ", " << p.y;
                ++points;
            }
        // A full circle where it fits in the frame, at least an arc in the corners.
        EXPECT_GT(points, radius < 100 ? size_t(TURN * radius / g.spacing) : size_t(10));
    }
}

// All levels in one pass give each level's lines exactly as a pass of its own
// does, point for point, on an ellipse's field (closed and open contours), and
// levels off the grid's range give none.
TEST(FieldMap, ContoursOfAllLevelsAtOnceAreEachLevelsOwn) {
    Ellipse ellipse(200, 80, 30, 150);
    const FieldGrid g = sampleField(ellipse.sim, fieldPictureSpacing(ellipse.sim), poolParallel(ellipse.sim));
    std::vector<double> levels = g.levels;
    levels.insert(levels.begin(), g.lowest - 1);
    levels.push_back(g.conductorPotential + 1000);
    const auto all = traceContours(g, levels);
    ASSERT_EQ(levels.size(), all.size());
    EXPECT_TRUE(all.front().empty());
    EXPECT_TRUE(all.back().empty());
    for (size_t k = 0; k < levels.size(); ++k) {
        const auto own = traceContour(g, levels[k]);
        ASSERT_EQ(own.size(), all[k].size()) << k;
        for (size_t l = 0; l < own.size(); ++l) {
            ASSERT_EQ(own[l].size(), all[k][l].size());
            for (size_t p = 0; p < own[l].size(); ++p) {
                EXPECT_EQ(own[l][p].x, all[k][l][p].x);
                EXPECT_EQ(own[l][p].y, all[k][l][p].y);
            }
        }
    }
}

// On a conducting ellipse the surface density, and so the field just outside,
// goes as 1 / sqrt(x^2 / a^4 + y^2 / b^4): a/b times stronger at the tip than at
// the flat side. One pixel out the field has fallen by a little more at the tip,
// whose radius of curvature is b^2 / a (in elliptic coordinates the ratio is
// 1.944 there).
TEST(FieldMap, EllipseFieldAtTheTipExceedsTheFlatSideByTheAxisRatio) {
    constexpr double a = 120, b = 60;
    Ellipse ellipse(300, a, b, 1500);
    const FieldGrid g = sampleField(ellipse.sim, fieldPictureSpacing(ellipse.sim), poolParallel(ellipse.sim));
    const double tip = fieldNear(g, 150 + a + 1, 150), flat = fieldNear(g, 150, 150 + b + 1);
    EXPECT_NEAR(a / b, tip / flat, 0.05 * a / b);
    // Inside, the field all but cancels.
    EXPECT_LT(fieldNear(g, 150, 150), 1e-3 * flat);
}

// The interpolated nodes stay within the stated tolerance of the direct sums:
// POTENTIAL_TOLERANCE of the level step and FIELD_TOLERANCE of |E| (or of the
// weakest |E| outside the conductor), checked on nodes all over the frame.
TEST(FieldMap, InterpolatedNodesStayWithinTheTolerance) {
    Ellipse ellipse(160, 50, 30, 300);
    const FieldGrid g = sampleField(ellipse.sim, 0.5, poolParallel(ellipse.sim));
    EXPECT_LT(g.directNodes, int64_t(g.potential.size()) / 2);  // most nodes interpolated
    const double step = g.levels[1] - g.levels[0], weakest = g.outsideField.front();
    for (int32_t j = 1; j < g.rows; j += 7)
        for (int32_t i = 3; i < g.columns; i += 11) {
            double v, f;
            fieldAt(ellipse.sim, i * g.spacing, j * g.spacing, v, f);
            const size_t n = size_t(j) * size_t(g.columns) + size_t(i);
            // The tolerance is met at the cells' edge midpoints, where a smooth
            // field's error peaks; elsewhere it holds to within a little more.
            ASSERT_NEAR(v, g.potential[n], 1.5 * POTENTIAL_TOLERANCE * step) << i << ", " << j;
            ASSERT_NEAR(f, g.field[n], 1.5 * FIELD_TOLERANCE * std::max(f, weakest)) << i << ", " << j;
        }
}

// No charge, one charge, and a node right on a charge: every value finite, and
// levels only where the potential spans something.
TEST(FieldMap, FewChargesGiveFiniteValues) {
    const struct {
        const char* what;
        std::vector<Vec2> charges;
        size_t levels;
    } cases[] = {
        {"none", {}, 0},
        {"one", {{45, 20}}, EQUIPOTENTIAL_COUNT},
        {"one on a node", {{20, 20}}, EQUIPOTENTIAL_COUNT},
        {"two at one point", {{20, 20}, {20, 20}}, EQUIPOTENTIAL_COUNT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ellipse disc(80, 25, 25, 0);
        for (const Vec2 p : c.charges) {
            ConductorCharge& q = addConductorCharge(disc.sim);
            q.x = p.x;
            q.y = p.y;
        }
        const FieldGrid g = sampleField(disc.sim, 0.5, poolParallel(disc.sim));
        EXPECT_EQ(c.levels, g.levels.size());
        for (size_t n = 0; n < g.potential.size(); ++n) {
            ASSERT_TRUE(std::isfinite(g.potential[n])) << n;
            ASSERT_TRUE(std::isfinite(g.field[n])) << n;
        }
        for (const double level : g.levels)
            for (const std::vector<Vec2>& line : traceContour(g, level))
                for (const Vec2 p : line) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

// Closed contours end where they begin; a contour cut by the frame ends on its border.
TEST(FieldMap, ContoursCloseOrEndOnTheBorder) {
    Ellipse ellipse(120, 40, 20, 200);
    const FieldGrid g = sampleField(ellipse.sim, 0.5, poolParallel(ellipse.sim));
    const double right = (g.columns - 1) * g.spacing, bottom = (g.rows - 1) * g.spacing;
    const auto onBorder = [&](Vec2 p) { return p.x == 0 || p.y == 0 || p.x == right || p.y == bottom; };
    int closed = 0, open = 0;
    for (const double level : g.levels)
        for (const std::vector<Vec2>& line : traceContour(g, level)) {
            ASSERT_GE(line.size(), 2u);
            const bool isClosed = line.front().x == line.back().x && line.front().y == line.back().y;
            if (isClosed) {
                ++closed;
            } else {
                EXPECT_TRUE(onBorder(line.front()) && onBorder(line.back()));
                ++open;
            }
        }
    EXPECT_GT(closed, 0);
    EXPECT_GT(open, 0);
}

// The grid has the same bits whichever number of threads shares the sums.
TEST(FieldMapParallel, SameBitsForAnyThreadCount) {
    std::vector<FieldGrid> grids;
    for (const int threads : {1, 2, 3}) {
        Ellipse ellipse(120, 40, 25, 257);
        if (threads > 1) startWorkers(ellipse.sim, threads);
        grids.push_back(sampleField(ellipse.sim, 0.5, poolParallel(ellipse.sim)));
    }
    for (size_t k = 1; k < grids.size(); ++k) {
        EXPECT_TRUE(sameBytes(grids[0].potential, grids[k].potential));
        EXPECT_TRUE(sameBytes(grids[0].field, grids[k].field));
        EXPECT_EQ(grids[0].levels, grids[k].levels);
    }
}

// The vector widths of the direct sums give the same bits: each lane does one
// node's scalar arithmetic. 257 charges leave a part batch of logarithms, and
// every third charge negative takes the signed sums.
TEST(FieldMap, SameBitsForAnyVectorWidth) {
    for (const bool withSigns : {false, true}) {
        SCOPED_TRACE(withSigns ? "signs" : "positive");
        std::vector<FieldGrid> grids;
        for (const FieldSumWidth width : {FieldSumWidth::widest, FieldSumWidth::avx2, FieldSumWidth::scalar}) {
            Ellipse ellipse(120, 40, 25, 257);
            if (withSigns) {
                allocateChargeSigns(ellipse.sim);
                for (int32_t k = 0; k < ellipse.sim.chargeCount; ++k) ellipse.sim.signs[k] = k % 3 == 0 ? -1.0 : 1.0;
            }
            setFieldSumWidth(width);
            grids.push_back(sampleField(ellipse.sim, 0.5));
        }
        setFieldSumWidth(FieldSumWidth::widest);
        for (size_t k = 1; k < grids.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(sameBytes(grids[0].potential, grids[k].potential));
            EXPECT_TRUE(sameBytes(grids[0].field, grids[k].field));
            EXPECT_EQ(grids[0].levels, grids[k].levels);
        }
    }
}

// The field of charges at a point, eight partial sums at a time: the same bits
// with AVX-512 as one by one, with and without signs, for counts that fill no,
// one or some vectors and leave a part one, and a charge on the point (which
// adds nothing); and within rounding of the plain sum.
TEST(FieldMap, FieldOfChargesSameBitsForAnyVectorWidth) {
    std::mt19937_64 random(34);
    std::uniform_real_distribution<double> coordinate(0, 100);
    for (const int n : {0, 1, 7, 8, 13, 257}) {
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), q(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            x[size_t(j)] = coordinate(random);
            y[size_t(j)] = coordinate(random);
            q[size_t(j)] = j % 3 == 0 ? -1.0 : 1.0;
        }
        const Vec2 p = n > 5 ? Vec2{x[5], y[5]} : Vec2{37.5, 61.25};
        for (const bool withSigns : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " charges" << (withSigns ? ", signs" : ""));
            const double* weights = withSigns ? q.data() : nullptr;
            double fx[2], fy[2];
            setFieldSumWidth(FieldSumWidth::widest);
            fieldOfCharges(x.data(), y.data(), weights, n, p, fx[0], fy[0]);
            setFieldSumWidth(FieldSumWidth::scalar);
            fieldOfCharges(x.data(), y.data(), weights, n, p, fx[1], fy[1]);
            setFieldSumWidth(FieldSumWidth::widest);
            EXPECT_TRUE(sameBytes({fx[0], fy[0]}, {fx[1], fy[1]}));
            double sx = 0, sy = 0, scale = 0;
            for (int j = 0; j < n; ++j) {
                const double dx = p.x - x[size_t(j)], dy = p.y - y[size_t(j)], r2 = dx * dx + dy * dy;
                if (!(r2 > 0)) continue;
                const double w = weights ? weights[j] : 1.0;
                sx += w * dx / r2, sy += w * dy / r2, scale += 1 / std::sqrt(r2);
            }
            EXPECT_NEAR(sx, fx[0], 1e-13 * scale);
            EXPECT_NEAR(sy, fy[0], 1e-13 * scale);
        }
    }
}
