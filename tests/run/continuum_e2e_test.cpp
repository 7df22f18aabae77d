// Whole runs with the continuum: a relaxed ellipse against it, and the solve alone
// on a drawing of two shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

struct ArcValue {
    int outline;
    double arc, density;
};

// outline,arc,density rows of a continuum file; fails the test on a wrong header.
std::vector<ArcValue> readContinuumCsv(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("outline,arc,density", line);
    std::vector<ArcValue> rows;
    for (ArcValue v; std::getline(in, line);) {
        EXPECT_EQ(3, sscanf(line.c_str(), "%d,%lf,%lf", &v.outline, &v.arc, &v.density)) << line;
        rows.push_back(v);
    }
    return rows;
}

// Outline and arc of the surface charges in a results file.
std::vector<ArcValue> readSurfaceArcs(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    std::getline(in, line);
    std::vector<ArcValue> rows;
    while (std::getline(in, line)) {
        int charge, surface;
        double x, y;
        ArcValue v{};
        if (sscanf(line.c_str(), "%d,%lf,%lf,%d,%d,%lf,%lf", &charge, &x, &y, &surface, &v.outline, &v.arc,
                   &v.density) == 7)
            rows.push_back(v);
    }
    return rows;
}

// The continuum of one outline, linear between its midpoints and round past arc 0.
struct Curve {
    std::vector<double> arc, density;
    double length;
    double at(double a) const {
        const size_t n = arc.size();
        const size_t k = size_t(std::upper_bound(arc.begin(), arc.end(), a) - arc.begin());
        const double a0 = k == 0 ? arc[n - 1] - length : arc[k - 1], d0 = density[(k + n - 1) % n];
        const double a1 = k == n ? arc[0] + length : arc[k], d1 = density[k % n];
        return d0 + (d1 - d0) * (a - a0) / (a1 - a0);
    }
    // Mean over [from, to), by the midpoint rule on 0.01 px steps.
    double mean(double from, double to) const {
        const int steps = int(std::lround((to - from) * 100));
        double sum = 0;
        for (int k = 0; k < steps; ++k) sum += at(from + (k + 0.5) * (to - from) / steps);
        return sum / steps;
    }
};

// The length of the outline: the last element's half beyond its midpoint, taken
// as half the gap to the midpoint before (elements on one segment are equal).
Curve outlineCurve(const std::vector<ArcValue>& rows, int outline) {
    Curve c;
    for (const ArcValue& v : rows)
        if (v.outline == outline) c.arc.push_back(v.arc), c.density.push_back(v.density);
    const size_t n = c.arc.size();
    c.length = n > 1 ? c.arc[n - 1] + (c.arc[n - 1] - c.arc[n - 2]) / 2 : 0;
    return c;
}

// Charges of an outline by the continuum: density times each element's length,
// taken as half the gaps to the neighbouring midpoints. That is exact for equal
// elements only: toward a graded corner it is off by up to a third of an
// element, which moves the total by a few tenths of a per cent.
double outlineCharge(const Curve& c) {
    const size_t n = c.arc.size();
    double q = 0;
    for (size_t k = 0; k < n; ++k) {
        const double before = k == 0 ? c.arc[0] + c.length - c.arc[n - 1] : c.arc[k] - c.arc[k - 1];
        const double after = k + 1 == n ? c.length - c.arc[k] + c.arc[0] : c.arc[k + 1] - c.arc[k];
        q += c.density[k] * (before + after) / 2;
    }
    return q;
}

}  // namespace

// The relaxed charges against the continuum on the same traced polygon, counted in
// 20 px windows of arc: 250 charges on a 50 x 25 ellipse (245 px round) settle
// within 1% on average (single windows 2.5%); the steps ten times the default
// size reach the same state in 18,000 instead of 160,000 cycles. Standard error,
// not standard output, carries the per-charge comparison.
TEST(ContinuumRun, RelaxedEllipseFollowsTheContinuum) {
    TempDir dir;
    writeBmp(dir.file("ellipse.bmp"), 120, 70, [](int c, int r) {
        const double x = (c + 0.5 - 60) / 50, y = (r + 0.5 - 35) / 25;
        return x * x + y * y <= 1;
    });
    const RunResult r = runQuorvantApart(
        {"bmp=ellipse.bmp", "charges=250", "constant=0.05", "pngfilter=2000", "fieldlines=8"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    EXPECT_EQ(std::string::npos, r.output.find("continuum")) << r.output;
    double percent = -1;
    int compared = 0, surface = 0;
    ASSERT_EQ(3, sscanf(r.errors.c_str(),
                        "continuum: the relaxed density deviates by %lf%% (mean absolute) over %d of %d surface charges",
                        &percent, &compared, &surface))
        << r.errors;
    EXPECT_EQ(1, std::count(r.errors.begin(), r.errors.end(), '\n')) << r.errors;
    EXPECT_EQ(250, surface);
    EXPECT_EQ(250, compared);  // the traced ellipse turns by less than 30 degrees everywhere
    EXPECT_GT(percent, 0.0);
    EXPECT_LT(percent, 5.0);

    const Curve continuum = outlineCurve(readContinuumCsv(dir.file("output/ellipse-continuum.csv")), 0);
    const std::vector<ArcValue> charges = readSurfaceArcs(dir.file("output/ellipse.csv"));
    ASSERT_EQ(250u, charges.size());
    EXPECT_NEAR(250, outlineCharge(continuum), 0.01 * 250);
    const int windows = int(continuum.length / 20);
    ASSERT_GE(windows, 10);
    double deviation = 0;
    for (int w = 0; w < windows; ++w) {
        const double from = 20.0 * w, to = from + 20;
        const auto inside = std::count_if(charges.begin(), charges.end(),
                                          [&](const ArcValue& c) { return c.arc >= from && c.arc < to; });
        deviation += std::fabs(double(inside) / 20 / continuum.mean(from, to) - 1);
    }
    EXPECT_LT(deviation / windows, 0.03);
}

// Two separate plates and a placement grid on the pixel centres, started in the
// gap between them: it fills every pixel of both, 1600 and 400 charges; each
// plate keeps its own, and nothing but the continuum files and the plot is written.
TEST(ContinuumRun, SolveGivesEachShapeThePlacementsCount) {
    TempDir dir;
    writeBmp(dir.file("plates.bmp"), 100, 60, [](int c, int r) {
        return (c >= 10 && c < 50 && r >= 10 && r < 50) || (c >= 60 && c < 80 && r >= 20 && r < 40);
    });
    const RunResult r = runQuorvantApart({"bmp=plates.bmp", "charges=2000", "chargeloc=55.5,30.5", "solve"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output << r.errors;
    EXPECT_EQ("", r.errors);

    const std::vector<ArcValue> rows = readContinuumCsv(dir.file("output/plates-continuum.csv"));
    std::vector<std::pair<double, double>> lengthAndCharge;
    for (int outline = 0; outline < 2; ++outline) {
        const Curve c = outlineCurve(rows, outline);
        lengthAndCharge.push_back({c.length, outlineCharge(c)});
    }
    std::sort(lengthAndCharge.begin(), lengthAndCharge.end());
    EXPECT_NEAR(80, lengthAndCharge[0].first, 1e-9);
    EXPECT_NEAR(400, lengthAndCharge[0].second, 0.01 * 400);
    EXPECT_NEAR(160, lengthAndCharge[1].first, 1e-9);
    EXPECT_NEAR(1600, lengthAndCharge[1].second, 0.01 * 1600);
    for (const char* line : {"conductor 0: ", "conductor 1: "}) EXPECT_NE(std::string::npos, r.output.find(line));
    EXPECT_NE(std::string::npos, r.output.find(" 400 charges\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" 1600 charges\n")) << r.output;

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path))
        files.push_back(std::filesystem::relative(e.path(), dir.path));
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"output", "output/plates-continuum.csv", "output/plates-density.png",
                                        "output/plates-density.svg", "plates.bmp", "plates.svg"}),
              files);

    const RunResult refused = runQuorvant({"restart=plates.rst", "solve"}, dir.path);
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("solve needs bmp=: it places the charges itself\n", refused.output);
}
