// Whole capacitance runs on drawn cross-sections: a coaxial line and a twin lead
// against their closed forms, the files written, and a drawing of one conductor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "model/simulation.h"
#include "outline/svg.h"
#include "tests/support.h"

namespace {

using std::numbers::pi;

constexpr double EPS0 = 8.8541878128e-12, LIGHT = 299792458;  // F/m, m/s

struct Line {
    double c, estimate, z0;  // pF/m, per cent, ohm
};

Line readLine(const std::string& output) {
    Line l{};
    const size_t at = output.find("between conductors 0 and 1: ");
    EXPECT_NE(std::string::npos, at) << output;
    if (at == std::string::npos) return l;
    EXPECT_EQ(3, sscanf(output.c_str() + at, "between conductors 0 and 1: C = %lf pF/m (estimated error %lf%%), Z0 = %lf ohm",
                        &l.c, &l.estimate, &l.z0));
    return l;
}

// The radius of a disc as large as each ring of the traced outline, in ring order.
std::vector<double> tracedRadii(const std::string& svg) {
    Simulation sim{};
    setSimulationDefaults(sim);
    const char* message = makeSvgConductor(sim, svg.c_str());
    EXPECT_EQ(nullptr, message) << message;
    std::vector<double> twiceArea(size_t(sim.ringCount), 0.0);
    for (int32_t i = 0; i < sim.segmentCount; ++i) {
        const PolygonSegment& a = sim.segments[i];
        if (a.next < 0 || sim.segments[a.next].ring != a.ring) continue;
        const PolygonSegment& b = sim.segments[a.next];
        twiceArea[size_t(a.ring)] += a.x * b.y - b.x * a.y;
    }
    freeSimulation(sim);
    std::vector<double> radii;
    for (const double a2 : twiceArea) radii.push_back(std::sqrt(std::fabs(a2) / 2 / pi));
    return radii;
}

auto disc(double cx, double cy, double r) {
    return [=](int c, int row) { return std::hypot(c + 0.5 - cx, row + 0.5 - cy) <= r; };
}

}  // namespace

// A wire of radius 40 in a shield 2.3 times as wide: within 0.5% of
// 2 pi eps0 / ln(b/a) and 60 ln(b/a) ohm on the drawn radii (it comes within
// 0.3%). The traced wire encloses a little less than the drawn one and the traced
// hole a little more; on the radii of their areas the closed form comes within
// 0.13%, the rest being the traced outlines' departure from circles.
TEST(CapacitanceRun, CoaxialLineMatchesItsClosedForm) {
    TempDir dir;
    const double a = 40, b = 2.3 * a;
    const auto wire = disc(150, 150, a), shieldInside = disc(150, 150, b), shieldOutside = disc(150, 150, 110);
    writeBmp(dir.file("coax.bmp"), 300, 300,
             [&](int c, int r) { return wire(c, r) || (shieldOutside(c, r) && !shieldInside(c, r)); });
    const RunResult r = runQuorvantApart({"bmp=coax.bmp", "capacitance"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    EXPECT_EQ("", r.errors);
    const Line line = readLine(r.output);
    const double drawn = 2 * pi * EPS0 / std::log(b / a) * 1e12;
    EXPECT_NEAR(drawn, line.c, 0.005 * drawn);
    EXPECT_NEAR(60 * std::log(b / a), line.z0, 0.005 * 60 * std::log(b / a));
    EXPECT_NEAR(1 / (LIGHT * line.c * 1e-12), line.z0, 0.01);

    const std::vector<double> radii = tracedRadii(dir.file("coax.svg"));
    ASSERT_EQ(3u, radii.size());  // shield outside, shield inside, wire: the tracer's order
    EXPECT_LT(radii[2], a);
    const double traced = 2 * pi * EPS0 / std::log(radii[1] / radii[2]) * 1e12;
    EXPECT_NEAR(traced, line.c, 0.002 * traced);

    // The printed matrix and the file hold the same numbers, +-C.
    std::istringstream csv(readFile(dir.file("output/coax-capacitance.csv")));
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ("conductor,0,1,matrix", header);
    for (int i = 0; i < 2; ++i) {
        int row = -1;
        double c0 = 0, c1 = 0;
        std::string text;
        std::getline(csv, text);
        ASSERT_EQ(3, sscanf(text.c_str(), "%d,%lf,%lf", &row, &c0, &c1)) << text;
        EXPECT_EQ(i, row);
        EXPECT_NEAR(i == 0 ? line.c : -line.c, c0, 1e-4);
        EXPECT_NEAR(i == 0 ? -line.c : line.c, c1, 1e-4);
        char printed[96];
        snprintf(printed, sizeof printed, "conductor %d: %11.6g %11.6g\n", i, c0, c1);
        EXPECT_NE(std::string::npos, r.output.find(printed)) << printed << r.output;
    }
    EXPECT_EQ((std::vector<std::string>{"coax-capacitance.csv", "coax-continuum.csv", "coax-density.png",
                                        "coax-density.svg"}),
              listDir(dir.file("output")));
    EXPECT_EQ((std::vector<std::string>{"coax.bmp", "coax.svg", "output"}), listDir(dir.path));
}

// Two wires of radius 30, centres 90 px apart: within 1% of pi eps0 / arccosh(D/2a)
// on the drawn radius (0.7%), within 0.1% on the radius of the traced area.
TEST(CapacitanceRun, TwinLeadMatchesItsClosedForm) {
    TempDir dir;
    const auto left = disc(75, 70, 30), right = disc(165, 70, 30);
    writeBmp(dir.file("twin.bmp"), 240, 140, [&](int c, int r) { return left(c, r) || right(c, r); });
    const RunResult r = runQuorvantApart({"bmp=twin.bmp", "capacitance"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    const Line line = readLine(r.output);
    const double drawn = pi * EPS0 / std::acosh(90.0 / 60) * 1e12;
    EXPECT_NEAR(drawn, line.c, 0.01 * drawn);

    const std::vector<double> radii = tracedRadii(dir.file("twin.svg"));
    ASSERT_EQ(2u, radii.size());
    const double traced = pi * EPS0 / std::acosh(90.0 / (radii[0] + radii[1])) * 1e12;
    EXPECT_NEAR(traced, line.c, 0.002 * traced);
}

// One plate, even one with a hole: one line, status 1, nothing written but the
// tracer's own SVG.
TEST(CapacitanceRun, OneConductorIsRefused) {
    TempDir dir;
    const auto outside = disc(50, 50, 40), inside = disc(50, 50, 20);
    writeBmp(dir.file("ring.bmp"), 100, 100, [&](int c, int r) { return outside(c, r) && !inside(c, r); });
    const RunResult r = runQuorvant({"bmp=ring.bmp", "capacitance"}, dir.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("capacitance: the drawing has 1 conductor; a single conductor in the plane has no finite capacitance "
              "per unit length\n",
              r.output);
    EXPECT_EQ((std::vector<std::string>{"ring.bmp"}), listDir(dir.path));  // a refused run leaves nothing
}

// The solves share out over the threads with the same bits: a coaxial line whose
// halved elements take the iterative path, on 1 and 3 threads, writes the same
// matrix and continuum files and prints the same lines but for the time.
TEST(CapacitanceRun, SameFilesOnAnyThreadCount) {
    std::string files[2], lines[2];
    const int threads[2] = {1, 3};
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        const auto wire = disc(100, 100, 30), inside = disc(100, 100, 69), outside = disc(100, 100, 90);
        writeBmp(dir.file("coax.bmp"), 200, 200,
                 [&](int c, int r) { return wire(c, r) || (outside(c, r) && !inside(c, r)); });
        const RunResult r =
            runQuorvantApart({"bmp=coax.bmp", "capacitance", "threads=" + std::to_string(threads[k])}, dir.path);
        ASSERT_EQ(0, r.status) << r.output << r.errors;
        files[k] = readFile(dir.file("output/coax-capacitance.csv")) + readFile(dir.file("output/coax-continuum.csv"));
        lines[k] = r.output.substr(r.output.find('\n'));  // the first line has the time
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(lines[0], lines[1]);
}

// A capacitance run places no charges, relaxes nothing and draws no frame: an
// option it would ignore is refused, with one line naming it, before anything is
// traced or created, and the option itself takes no value. bmp= and threads=
// are what it takes.
TEST(CapacitanceRun, RefusesTheOptionsItWouldIgnore) {
    const char* const said = ": a capacitance run places no charges, relaxes nothing and draws no frame\n";
    const struct {
        std::vector<std::string> args;
        std::string output;  // "" for a run that is taken
    } cases[] = {
        {{"capacitance=yes"}, "capacitance=yes: capacitance takes no value\n"},
        {{"capacitance="}, "capacitance=: capacitance takes no value\n"},
        {{"charges=0"}, std::string("charges=0") + said},
        {{"charges=2000"}, std::string("charges=2000") + said},
        {{"relax=fast"}, std::string("relax=fast") + said},
        {{"constant=0.05"}, std::string("constant=0.05") + said},
        {{"chargeloc=5,5"}, std::string("chargeloc=5,5") + said},
        {{"pngfilter=10"}, std::string("pngfilter=10") + said},
        {{"fieldlines=4"}, std::string("fieldlines=4") + said},
        {{"markmaxfield"}, std::string("markmaxfield") + said},
        {{"color3=1,2,3"}, std::string("color3=1,2,3") + said},
        {{"threads=1"}, ""},
        {{"ground=1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        writeBmp(dir.file("pair.bmp"), 60, 30, [](int col, int row) {
            return row >= 10 && row < 20 && ((col >= 5 && col < 25) || (col >= 35 && col < 55));
        });
        std::vector<std::string> args = {"bmp=pair.bmp", "capacitance"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runQuorvant(args, dir.path);
        if (!c.output.empty()) {
            EXPECT_EQ(1, r.status);
            EXPECT_EQ(c.output, r.output);
            std::vector<std::string> left = listDir(dir.path);
            EXPECT_EQ(std::vector<std::string>{"pair.bmp"}, left);
            continue;
        }
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("between conductors 0 and 1: C = ")) << r.output;
    }
}

// Three conductors: the ground line names the largest outline (or the one
// ground= names), and a symmetric pair of strips over it gets its even and odd
// modes, the same whichever strip the tracer numbered first; the CSV holds C and C0.
TEST(CapacitanceRun, CoupledPairOverItsGround) {
    TempDir dir;
    // A closed box with two equal strips inside.
    auto drawing = [](int c, int r) {
        const bool box = (c < 6 || c >= 294 || r < 6 || r >= 114);
        const bool left = r >= 58 && r < 61 && c >= 100 && c < 145, right = r >= 58 && r < 61 && c >= 160 && c < 205;
        return box || left || right;
    };
    writeBmp(dir.file("pair.bmp"), 300, 120, drawing);
    RunResult r = runQuorvantApart({"bmp=pair.bmp", "capacitance"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    EXPECT_NE(std::string::npos, r.output.find("\nground: conductor 0\n")) << r.output;
    double ze = 0, zo = 0, zd = 0, zc = 0, ee = 0, eo = 0;
    const size_t at = r.output.find("between conductors 1 and 2 over ground 0: ");
    ASSERT_NE(std::string::npos, at) << r.output;
    ASSERT_EQ(6, sscanf(r.output.c_str() + at,
                        "between conductors 1 and 2 over ground 0: Zeven = %lf, Zodd = %lf, Zdiff = %lf, Zcomm = %lf, "
                        "eeff even = %lf, eeff odd = %lf",
                        &ze, &zo, &zd, &zc, &ee, &eo));
    EXPECT_GT(ze, zo);
    EXPECT_NEAR(2 * zo, zd, 1e-4 * zd);
    EXPECT_NEAR(ze / 2, zc, 1e-4 * zc);
    EXPECT_EQ(1, ee);
    EXPECT_EQ(1, eo);
    const std::string csv = readFile(dir.file("output/pair-capacitance.csv"));
    EXPECT_EQ(0u, csv.find("conductor,0,1,2,matrix\n"));
    EXPECT_NE(std::string::npos, csv.find(",C\n2,"));
    EXPECT_NE(std::string::npos, csv.find(",C0\n"));

    // The mirror image numbers the strips the other way round: the same modes.
    TempDir mirror;
    writeBmp(mirror.file("pair.bmp"), 300, 120, [&](int c, int row) { return drawing(299 - c, row); });
    r = runQuorvantApart({"bmp=pair.bmp", "capacitance"}, mirror.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    double ze2 = 0, zo2 = 0;
    const size_t at2 = r.output.find("over ground 0: Zeven = ");
    ASSERT_NE(std::string::npos, at2) << r.output;
    ASSERT_EQ(2, sscanf(r.output.c_str() + at2, "over ground 0: Zeven = %lf, Zodd = %lf", &ze2, &zo2));
    EXPECT_NEAR(ze, ze2, 1e-4 * ze);
    EXPECT_NEAR(zo, zo2, 1e-4 * zo);

    // ground= picks another conductor, and one the drawing lacks is refused before any file.
    r = runQuorvantApart({"bmp=pair.bmp", "capacitance", "ground=1"}, mirror.path);
    EXPECT_NE(std::string::npos, r.output.find("\nground: conductor 1\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("between conductors 0 and 2 over ground 1, not symmetric, mode 1: eeff = ")) << r.output;
    TempDir fresh;
    writeBmp(fresh.file("pair.bmp"), 300, 120, drawing);
    r = runQuorvant({"bmp=pair.bmp", "capacitance", "ground=3"}, fresh.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ground=3: the drawing has 3 conductors, 0 to 2\n", r.output);
    EXPECT_EQ((std::vector<std::string>{"pair.bmp"}), listDir(fresh.path));
}
