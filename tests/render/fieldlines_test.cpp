// Field lines: how many are traced, where they end, the report, the marker, the step limit.
#include "render/fieldlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <array>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "dynamics/pool.h"
#include "util/console.h"
#include "tests/support.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// A 40 x 40 run record with the defaults; frees its arrays.
struct TestSim {
    Simulation sim{};
    TestSim() {
        setSimulationDefaults(sim);
        sim.xdim = 40;
        sim.ydim = 40;
    }
    ~TestSim() { freeSimulation(sim); }
    void addCharges(const std::vector<Vec2>& points) {
        for (const Vec2& p : points) {
            ConductorCharge& c = addConductorCharge(sim);
            c.x = p.x;
            c.y = p.y;
        }
    }
};

struct Pass {
    std::vector<uint8_t> frame;
    std::string out;  // what the pass printed
    Rgb at(int column, int row) const {
        const size_t p = (size_t(row) * 40 + size_t(column)) * 3;
        return {frame[p], frame[p + 1], frame[p + 2]};
    }
};

// One field-line pass over a frame of background.
Pass runPass(Simulation& sim) {
    Pass pass;
    for (int p = 0; p < sim.xdim * sim.ydim; ++p) pass.frame.insert(pass.frame.end(), sim.color1, sim.color1 + 3);
    testing::internal::CaptureStdout();
    drawFieldLines(sim, pass.frame.data(), sim.color1, sim.color4, sim.color5);
    pass.out = testing::internal::GetCapturedStdout();
    return pass;
}

Rgb rgb(const uint8_t c[3]) { return {c[0], c[1], c[2]}; }

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The square from (10, 10) to (30, 30) in the middle of the frame, its ring
// counterclockwise on the image so that the normals point inwards.
const std::vector<Vec2> kSquare = {{10, 10}, {10, 30}, {30, 30}, {30, 10}};

struct Extreme {
    double value, x, y;
    int digits;  // significant digits printed
};

int significantDigits(const std::string& number) {
    int digits = 0;
    bool leading = true;
    for (char c : number) {
        if (c == 'e') break;
        if (c < '0' || c > '9' || (leading && c == '0')) continue;
        leading = false;
        ++digits;
    }
    return digits;
}
struct Report {
    Extreme maxPotential, minPotential, maxField, minField;
    double ratio;
};

// Reads the five report lines at the end of a pass's output; fails the test
// when they are not there in exactly this form.
Report parseReport(const std::string& out) {
    const std::string number = R"(([-+0-9.einf]+))";
    const std::string point = R"( at \((-?[0-9]+),(-?[0-9]+)\)\n)";
    const std::regex form("\nmax surface potential: " + number + point + "min surface potential: " + number +
                          point + "max surface field: " + number + point + "min surface field: " + number + point +
                          "potential/field: " + number + "\n$");
    std::smatch m;
    Report r{};
    EXPECT_TRUE(std::regex_search(out, m, form)) << out;
    if (m.empty()) return r;
    Extreme* e[] = {&r.maxPotential, &r.minPotential, &r.maxField, &r.minField};
    for (int i = 0; i < 4; ++i)
        *e[i] = {std::stod(m[1 + 3 * i]), std::stod(m[2 + 3 * i]), std::stod(m[3 + 3 * i]),
                 significantDigits(m[1 + 3 * i])};
    r.ratio = std::stod(m[13]);
    return r;
}

}  // namespace

// With no charges the force is zero everywhere, so every line ends at its
// first probe with one "seglen=0" line: those lines count the lines traced.
TEST(FieldLines, CountFollowsTheRunningAngleSum) {
    const struct {
        uint32_t fieldlines, traced;
    } cases[] = {
        {12, 12},
        {100, 101},  // 100 additions of 2pi/100 stay just below 2pi
        {0, 1},      // an infinite angle step
        {1, 1},
        {3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fieldlines);
        TestSim t;
        buildOutline(t.sim, kSquare);
        t.sim.fieldlines = c.fieldlines;
        const Pass pass = runPass(t.sim);
        EXPECT_EQ(c.traced, countOf(pass.out, "drawFieldLine seg 000: seglen=0\n"));
        EXPECT_EQ(c.traced, countOf(pass.out, "drawFieldLine"));
    }
}

// Lines that cannot step end with field 0 and potential 0 at the previous
// line's end, (0, 0) for the first: the whole output is known.
TEST(FieldLines, ReportLinesWhenNoLineCanStep) {
    TestSim t;
    buildOutline(t.sim, kSquare);
    t.sim.fieldlines = 2;
    const Pass pass = runPass(t.sim);
    const std::string expected =
        "drawing field lines..."
        "drawFieldLine seg 000: seglen=0\n"
        "drawFieldLine seg 000: seglen=0\n"
        "\n"
        "max surface potential: 0 at (0,0)\n"
        "min surface potential: 0 at (0,0)\n"
        "max surface field: 0 at (0,0)\n"
        "min surface field: 0 at (0,0)\n"
        "potential/field: ";
    EXPECT_EQ(expected, pass.out.substr(0, expected.size()));
    EXPECT_TRUE(std::regex_match(pass.out.substr(expected.size()), std::regex("-?nan\n"))) << pass.out;
    // nothing drawn
    EXPECT_TRUE(std::all_of(pass.frame.begin(), pass.frame.end(), [](uint8_t b) { return b == 0; }));
}

// Eight charges just inside the square, symmetric about both axes: every line
// ends on the outline from outside, none enters the conductor. So too from the
// farthest start circle, 10^11 pixels out, where the first steps are billions
// of pixels long.
TEST(FieldLines, LinesEndJustOutsideTheOutline) {
    for (const uint32_t fieldradius : {10u, 4294967295u}) {
        SCOPED_TRACE(fieldradius);
        TestSim t;
        buildOutline(t.sim, kSquare);
        t.addCharges({{11, 11}, {20, 11}, {29, 11}, {29, 20}, {29, 29}, {20, 29}, {11, 29}, {11, 20}});
        t.sim.fieldlines = 12;
        t.sim.fieldradius = fieldradius;
        const Pass pass = runPass(t.sim);

        EXPECT_EQ(0u, countOf(pass.out, "seglen=0"));
        EXPECT_EQ(0u, t.sim.fieldLineSegmentLimitHits);
        const Rgb line = rgb(t.sim.color4);
        for (int row = 11; row < 30; ++row)
            for (int column = 11; column < 30; ++column)
                ASSERT_NE(line, pass.at(column, row)) << column << "," << row;
        // The lines at 0, pi/2, pi and 3pi/2 come within two pixels of the
        // outline's middles; a line stops short of its end by less than one step.
        const auto lineNear = [&](int column, int row) {
            for (int dr = 0; dr < 2; ++dr)
                for (int dc = 0; dc < 2; ++dc)
                    if (pass.at(column + dc, row + dr) == line) return true;
            return false;
        };
        EXPECT_TRUE(lineNear(30, 19));  // right of x = 30
        EXPECT_TRUE(lineNear(19, 30));  // below y = 30
        EXPECT_TRUE(lineNear(8, 19));   // left of x = 10
        EXPECT_TRUE(lineNear(19, 8));   // above y = 10
        const Report r = parseReport(pass.out);
        for (const Extreme& e : {r.maxPotential, r.minPotential, r.maxField, r.minField}) {
            const double fromCentre = std::max(std::fabs(e.x - 20), std::fabs(e.y - 20));
            EXPECT_TRUE(fromCentre == 10 || fromCentre == 11) << e.x << "," << e.y;
            EXPECT_LE(e.digits, 5) << e.value;
        }
        EXPECT_GT(r.minPotential.value, 0);
        EXPECT_GE(r.maxPotential.value, r.minPotential.value);
        EXPECT_GT(r.minField.value, 0);
        EXPECT_GE(r.maxField.value, r.minField.value);
        EXPECT_NEAR(r.minPotential.value / r.maxField.value, r.ratio, 1e-4 * r.ratio);
    }
}

// Two separate plates, each with charges: lines end on whichever plate they
// reach, just outside it, and none ends between them, where a line from the
// first ring's closing record (4, 10) to the second ring's first vertex
// (56, 30) would run if the search took it for a segment.
TEST(FieldLines, LinesEndOnEveryRing) {
    TestSim t;
    t.sim.xdim = 60;
    buildRings(t.sim, {{{4, 10}, {4, 30}, {24, 30}, {24, 10}}, {{56, 30}, {56, 10}, {36, 10}, {36, 30}}});
    t.addCharges({{5, 11}, {23, 11}, {23, 29}, {5, 29}, {37, 11.5}, {55, 11}, {55, 29}, {37, 29}});
    t.sim.fieldlines = 24;
    std::vector<uint8_t> frame(size_t(60) * 40 * 3, 0);
    testing::internal::CaptureStdout();
    drawFieldLines(t.sim, frame.data(), t.sim.color1, t.sim.color4, t.sim.color5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, t.sim.fieldLineSegmentLimitHits);
    EXPECT_EQ(0u, countOf(out, "seglen=0"));
    const Report r = parseReport(out);
    bool left = false, right = false;
    for (const Extreme& e : {r.maxPotential, r.minPotential, r.maxField, r.minField}) {
        SCOPED_TRACE(testing::Message() << e.x << "," << e.y);
        const bool nearLeft = e.x >= 3 && e.x <= 25 && e.y >= 9 && e.y <= 31;
        const bool nearRight = e.x >= 35 && e.x <= 57 && e.y >= 9 && e.y <= 31;
        const bool inside =
            (e.x > 4 && e.x < 24 && e.y > 10 && e.y < 30) || (e.x > 36 && e.x < 56 && e.y > 10 && e.y < 30);
        EXPECT_TRUE(nearLeft || nearRight);
        EXPECT_FALSE(inside);
        left = left || nearLeft;
        right = right || nearRight;
    }
    EXPECT_TRUE(left && right);
}

// The start circle is centred on (xdim / 2, ydim / 2) in integer division: with
// fieldradius 0 the line starts at (20, 20) of a 41 x 41 frame, where the two
// charges' forces cancel exactly, so it cannot take a step.
TEST(FieldLines, StartCircleCentreIsTheIntegerHalf) {
    TestSim t;
    t.sim.xdim = t.sim.ydim = 41;
    t.addCharges({{10, 20}, {30, 20}});
    t.sim.fieldradius = 0;
    t.sim.fieldlines = 0;
    const Pass pass = runPass(t.sim);
    EXPECT_EQ("drawing field lines...drawFieldLine seg 000: seglen=0\n", pass.out.substr(0, pass.out.find("\n") + 1));
    EXPECT_EQ(0u, t.sim.fieldLineSegmentLimitHits);
    EXPECT_TRUE(std::all_of(pass.frame.begin(), pass.frame.end(), [](uint8_t b) { return b == 0; }));
}

// One line along y = 20 from the right meets the rectangle's right side at
// x = 11.4 and ends at (11.5, 20), where the field is largest. The ring of
// radius 12 around it reaches x = -0.5, which truncates into column 0.
TEST(FieldLines, MarkerRingsTheLargestFieldOverBackgroundOnly) {
    TestSim t;
    buildOutline(t.sim, {{1.4, 10}, {1.4, 30}, {11.4, 30}, {11.4, 10}});
    t.addCharges({{6.4, 15}, {6.4, 25}});
    t.sim.fieldlines = 0;
    const Pass plain = runPass(t.sim);
    t.sim.markmaxfield = 1;
    const Pass marked = runPass(t.sim);

    EXPECT_EQ(12.0, parseReport(marked.out).maxField.x);
    EXPECT_EQ(20.0, parseReport(marked.out).maxField.y);
    const Rgb background = rgb(t.sim.color1), marker = rgb(t.sim.color5);
    int ringPixels = 0;
    for (int row = 0; row < 40; ++row) {
        for (int column = 0; column < 40; ++column) {
            SCOPED_TRACE(testing::Message() << column << "," << row);
            if (plain.at(column, row) == marked.at(column, row)) continue;
            EXPECT_EQ(background, plain.at(column, row));
            ASSERT_EQ(marker, marked.at(column, row));
            const double r = std::hypot(column + 0.5 - 11.5, row + 0.5 - 20);
            EXPECT_TRUE(r > 10.5 && r < 13.6) << r;
            ++ringPixels;
        }
    }
    EXPECT_GT(ringPixels, 40);
    EXPECT_EQ(marker, marked.at(0, 19));
    EXPECT_EQ(marker, marked.at(0, 20));
    EXPECT_EQ(rgb(t.sim.color4), marked.at(23, 20));  // the field line, crossed by the ring
}

// Without an outline a line can only circle the charges; it stops after
// 100000 steps, and the counter adds up over passes. A line that needs a few
// thousand steps to reach the outline is not stopped.
TEST(FieldLines, StepLimitStopsTheLineAndIsCounted) {
    TestSim t;
    t.addCharges({{18, 20}, {23, 22.5}});
    t.sim.fieldlines = 0;
    runPass(t.sim);
    EXPECT_EQ(1u, t.sim.fieldLineSegmentLimitHits);
    const Pass pass = runPass(t.sim);
    EXPECT_EQ(2u, t.sim.fieldLineSegmentLimitHits);
    EXPECT_EQ(0u, countOf(pass.out, "seglen=0"));
    EXPECT_GT(parseReport(pass.out).maxField.value, 0);

    // 1000 charges on a circle of radius 8 inside the square. A step is at most
    // 1/|F| long, so it adds at most 1 to the potential: the potential is a
    // lower bound on the number of steps.
    TestSim ring;
    buildOutline(ring.sim, kSquare);
    std::vector<Vec2> circle;
    for (int i = 0; i < 1000; ++i) circle.push_back({20 + 8 * std::cos(i * 0.00628), 20 + 8 * std::sin(i * 0.00628)});
    ring.addCharges(circle);
    ring.sim.fieldlines = 0;
    const Report r = parseReport(runPass(ring.sim).out);
    EXPECT_GT(r.maxPotential.value, 2000);
    EXPECT_EQ(0u, ring.sim.fieldLineSegmentLimitHits);
}

// The lines are traced on every thread of the pool and taken up in line order:
// the frame, the printed lines and the step-limit counter are the bytes that one
// thread gives, with lines that reach the outline, lines that cannot step and
// lines stopped by the step limit, and more lines than one batch holds.
TEST(ParallelFieldLines, SameFrameAndReportOnEveryThreadCount) {
    struct Case {
        bool outline;
        int charges;
        uint32_t fieldlines;
        int32_t relax = RELAX_CLASSIC;
    };
    const Case cases[] = {
        {true, 30, 37},                 // every line reaches the square
        {true, 30, 300},                // two batches
        {true, 0, 5},                   // no force: no line steps
        {false, 2, 3},                  // no outline: every line runs to the step limit
        {true, 30, 37, RELAX_FAST},     // a fast run's pass, every charge summed
        {true, 3000, 37, RELAX_FAST},   // and with the field from the tree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.charges << " charges, " << c.fieldlines << " lines");
        Pass reference;
        uint64_t referenceHits = 0;
        for (int threads : {1, 2, 3}) {
            TestSim t;
            if (c.outline) buildOutline(t.sim, kSquare);
            std::vector<Vec2> points;
            for (int i = 0; i < c.charges; ++i) points.push_back({12.0 + (i * 7) % 17, 12.5 + (i * 11) % 16});
            t.addCharges(points);
            t.sim.fieldlines = c.fieldlines;
            t.sim.markmaxfield = 1;
            t.sim.relax = c.relax;
            if (threads > 1) startWorkers(t.sim, threads);
            Pass pass;
            for (int p = 0; p < 1600; ++p) {  // background, with a diagonal that no line may paint over
                const uint8_t* colour = p % 41 == 0 ? t.sim.color2 : t.sim.color1;
                pass.frame.insert(pass.frame.end(), colour, colour + 3);
            }
            testing::internal::CaptureStdout();
            drawFieldLines(t.sim, pass.frame.data(), t.sim.color1, t.sim.color4, t.sim.color5);
            pass.out = testing::internal::GetCapturedStdout();
            if (threads == 1) {
                reference = pass;
                referenceHits = t.sim.fieldLineSegmentLimitHits;
                continue;
            }
            SCOPED_TRACE(testing::Message() << "threads " << threads);
            EXPECT_EQ(reference.out, pass.out);
            EXPECT_TRUE(reference.frame == pass.frame);
            EXPECT_EQ(referenceHits, t.sim.fieldLineSegmentLimitHits);
        }
        if (!c.outline) {
            EXPECT_EQ(c.fieldlines, referenceHits);
        }
        if (c.charges == 0) {
            EXPECT_EQ(c.fieldlines, countOf(reference.out, "seglen=0"));
        }
    }
}

// Kept paths change nothing the pass draws or prints. There is one per line,
// from its start on the circle to its end just outside the outline, through
// pixels the frame shows the line on (or beside them), with points at least a quarter pixel apart.
TEST(FieldLines, KeptPathsFollowTheDrawnLines) {
    TestSim t;
    buildOutline(t.sim, kSquare);
    t.addCharges({{11, 11}, {29, 11}, {29, 29}, {11, 29}, {20, 10.5}});
    t.sim.fieldlines = 12;
    const Pass plain = runPass(t.sim);
    Pass kept;
    for (int p = 0; p < 40 * 40; ++p) kept.frame.insert(kept.frame.end(), t.sim.color1, t.sim.color1 + 3);
    FieldLinePaths paths;
    testing::internal::CaptureStdout();
    drawFieldLines(t.sim, kept.frame.data(), t.sim.color1, t.sim.color4, t.sim.color5, &paths);
    kept.out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain.frame, kept.frame);
    EXPECT_EQ(plain.out, kept.out);

    ASSERT_EQ(12u, paths.size());
    const double radius = t.sim.fieldradius * 0.5 * std::hypot(40.0, 40.0);
    for (const std::vector<Vec2>& path : paths) {
        ASSERT_GE(path.size(), 2u);
        EXPECT_NEAR(radius, std::hypot(path.front().x - 20, path.front().y - 20), 1e-9);
        const Vec2 end = path.back();
        const double outside = std::min({std::fabs(end.x - 10), std::fabs(end.x - 30), std::fabs(end.y - 10),
                                         std::fabs(end.y - 30)});
        EXPECT_NEAR(0.1, outside, 1e-6) << end.x << ", " << end.y;
        for (size_t k = 1; k < path.size(); ++k) {
            const Vec2 p = path[k];
            EXPECT_GE(std::fabs(p.x - path[k - 1].x) + std::fabs(p.y - path[k - 1].y), k + 1 < path.size() ? 0.25 : 0.0);
            // The pixel under the point or one beside it: lines are drawn a pixel per step.
            bool drawn = !(p.x >= 1 && p.x < 39 && p.y >= 1 && p.y < 39);
            for (int dy = -1; dy <= 1 && !drawn; ++dy)
                for (int dx = -1; dx <= 1; ++dx) drawn = drawn || kept.at(int(p.x) + dx, int(p.y) + dy) == rgb(t.sim.color4);
            EXPECT_TRUE(drawn) << p.x << ", " << p.y;
        }
    }
}

// Lines traced on a pool keep the paths one thread keeps, point for point.
TEST(FieldLinesParallel, KeptPathsSameForAnyThreadCount) {
    std::vector<FieldLinePaths> kept;
    for (const int threads : {1, 3}) {
        TestSim t;
        buildOutline(t.sim, kSquare);
        t.addCharges({{11, 11}, {29, 11}, {29, 29}, {11, 29}, {20, 10.5}});
        t.sim.fieldlines = 40;
        if (threads > 1) startWorkers(t.sim, threads);
        std::vector<uint8_t> frame(size_t(40) * 40 * 3, 0);
        FieldLinePaths paths;
        testing::internal::CaptureStdout();
        drawFieldLines(t.sim, frame.data(), t.sim.color1, t.sim.color4, t.sim.color5, &paths);
        testing::internal::GetCapturedStdout();
        kept.push_back(paths);
    }
    ASSERT_EQ(kept[0].size(), kept[1].size());
    for (size_t k = 0; k < kept[0].size(); ++k) {
        ASSERT_EQ(kept[0][k].size(), kept[1][k].size()) << k;
        for (size_t i = 0; i < kept[0][k].size(); ++i) {
            EXPECT_EQ(kept[0][k][i].x, kept[1][k][i].x);
            EXPECT_EQ(kept[0][k][i].y, kept[1][k][i].y);
        }
    }
}

// A fast run of 50,000 charges on a square's outline, where 1/|F| is some
// 1/400 px: every line still reaches the outline in steps of at most a pixel
// near it, the extremes are points just outside the outline, and a line's
// potential is the charges' potential difference between its start and its
// last probe, a few pixels from the outline.
TEST(FastFieldLines, ReachTheOutlineAtFiftyThousandCharges) {
    TestSim t;
    t.sim.xdim = t.sim.ydim = 400;
    buildOutline(t.sim, {{100, 100}, {100, 300}, {300, 300}, {300, 100}});
    std::vector<Vec2> charges;
    const int n = 50000;
    for (int i = 0; i < n; ++i) {
        const double a = 800.0 * (i + 0.5) / n;  // arc along the square
        const int side = int(a / 200);
        const double u = a - 200 * side;
        const Vec2 p = side == 0 ? Vec2{100 + u, 100} : side == 1 ? Vec2{300, 100 + u} : side == 2 ? Vec2{300 - u, 300} : Vec2{100, 300 - u};
        charges.push_back(p);
    }
    t.addCharges(charges);
    t.sim.relax = RELAX_FAST;
    t.sim.fieldlines = 16;
    std::vector<uint8_t> frame(size_t(400) * 400 * 3, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    drawFieldLines(t.sim, frame.data(), t.sim.color1, t.sim.color4, t.sim.color5);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, t.sim.fieldLineSegmentLimitHits);
    EXPECT_EQ("", err);
    EXPECT_EQ(0u, countOf(out, "seglen=0"));
    const Report r = parseReport(out);
    for (const Extreme& e : {r.maxPotential, r.minPotential, r.maxField, r.minField}) {
        const double fromCentre = std::max(std::fabs(e.x - 200), std::fabs(e.y - 200));
        EXPECT_TRUE(fromCentre >= 99 && fromCentre <= 101) << e.x << "," << e.y;
    }
    // From 2828 px out to the outline the potential rises by some n ln(2828 /
    // 113); the field at the middle of a side is some 2 pi n / 800 px.
    EXPECT_NEAR(r.maxPotential.value, n * std::log(2828.0 / 113), 0.05 * n * std::log(2828.0 / 113));
    EXPECT_GT(r.minField.value, 100);
    EXPECT_LT(r.maxField.value, 5000);
}

// A line stopped by the step limit is said on standard error, in a classic
// pass and a fast one, with how many of the pass's lines it happened to.
TEST(FieldLines, LinesAtTheStepLimitAreSaidOnStandardError) {
    for (const int relax : {RELAX_CLASSIC, RELAX_FAST}) {
        SCOPED_TRACE(relax);
        TestSim t;
        t.addCharges({{18, 20}, {23, 22.5}});
        t.sim.relax = relax;
        t.sim.fieldlines = 2;
        testing::internal::CaptureStderr();
        runPass(t.sim);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(2u, t.sim.fieldLineSegmentLimitHits);
        EXPECT_EQ("2 of 2 field lines stopped at the 100000-step limit short of the conductor: the surface extremes "
                  "above include where they stopped\n",
                  err);
    }
}

// A SIGINT (here raised before the pass) ends the pass at its first look: no
// line is traced, nothing printed but the announcement. In a child process, as
// the stop flag stays set.
TEST(FieldLinesDeathTest, ASigintEndsThePass) {
    EXPECT_EXIT(
        {
            catchStops();
            raise(SIGINT);
            TestSim t;
            buildOutline(t.sim, kSquare);
            t.sim.fieldlines = 10000;
            const Pass pass = runPass(t.sim);
            exit(pass.out == "drawing field lines..." && t.sim.fieldLineSegmentLimitHits == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
