// Whole runs: the distribution files beside the final frame, the physics they
// show for a disc and an ellipse, and a file that can't be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

struct CsvRow {
    int charge;
    double x, y;
    int surface;
    std::string outline, arc, density;  // as written: empty for an interior charge
};

// The rows of a distribution file; fails the test on a wrong header or a row
// that doesn't have seven fields.
std::vector<CsvRow> readCsv(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("charge,x,y,surface,outline,arc,density", line);
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (!line.empty() && line.back() == ',') f.push_back("");
        EXPECT_EQ(7u, f.size()) << line;
        if (f.size() != 7) continue;
        rows.push_back({std::stoi(f[0]), std::stod(f[1]), std::stod(f[2]), std::stoi(f[3]), f[4], f[5], f[6]});
    }
    return rows;
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& path) {
    const std::string s = readFile(path);
    if (s.size() < 24 || s.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto be32 = [&](size_t at) {
        return int(uint8_t(s[at])) << 24 | int(uint8_t(s[at + 1])) << 16 | int(uint8_t(s[at + 2])) << 8 |
               int(uint8_t(s[at + 3]));
    };
    return {be32(16), be32(20)};
}

// The surface charges' eccentric angle t on the ellipse centred at (cx, cy)
// with semi-axes a, b, and their density.
struct OnEllipse {
    double t, density;
};
std::vector<OnEllipse> surfaceCharges(const std::vector<CsvRow>& rows, double cx, double cy, double a, double b) {
    std::vector<OnEllipse> out;
    for (const CsvRow& r : rows)
        if (r.surface) out.push_back({std::atan2((r.y - cy) / b, (r.x - cx) / a), std::stod(r.density)});
    return out;
}

// Mean density of the charges within `half` rad of t = centre.
double windowMean(const std::vector<OnEllipse>& charges, double centre, double half) {
    double sum = 0;
    int count = 0;
    for (const OnEllipse& c : charges) {
        const double offset = std::remainder(c.t - centre, 2 * std::numbers::pi);
        if (std::fabs(offset) <= half) sum += c.density, ++count;
    }
    EXPECT_GT(count, 3) << "window at " << centre;
    return count ? sum / count : 0;
}

}  // namespace

TEST(DistributionRun, FilesGoBesideTheFinalFrame) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("shapes"));
    writeDiscBmp(dir.file("shapes/disc.bmp"), 60, 60, 20);
    const RunResult r = runQuorvant({"bmp=shapes/disc.bmp", "charges=30", "fieldonly", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("csv")) << "the files add nothing to the console";

    // After two cycles most charges are still inside: the surface ones come
    // first, by arc, then the interior ones by index.
    const std::vector<CsvRow> rows = readCsv(dir.file("output/shapes/disc.csv"));
    ASSERT_EQ(30u, rows.size());
    std::vector<bool> seen(30);
    bool interior = false;
    double lastArc = -1;
    int lastInterior = -1;
    for (const CsvRow& row : rows) {
        ASSERT_TRUE(row.charge >= 0 && row.charge < 30 && !seen[size_t(row.charge)]) << row.charge;
        seen[size_t(row.charge)] = true;
        if (row.surface) {
            EXPECT_FALSE(interior) << "surface row " << row.charge << " after an interior one";
            EXPECT_EQ("0", row.outline);
            EXPECT_GT(std::stod(row.arc), lastArc);
            EXPECT_GT(std::stod(row.density), 0);
            lastArc = std::stod(row.arc);
        } else {
            interior = true;
            EXPECT_EQ("", row.outline + row.arc + row.density);
            EXPECT_GT(row.charge, lastInterior);
            lastInterior = row.charge;
        }
    }
    EXPECT_TRUE(interior);

    const auto [plotW, plotH] = pngSize(dir.file("output/shapes/disc-density.png"));
    EXPECT_GE(plotW, 1000);
    EXPECT_GE(plotH, 600);
    EXPECT_NE(std::string::npos, readFile(dir.file("output/shapes/disc-density.svg")).find("</svg>"));
    EXPECT_GE(pngSize(dir.file("output/shapes/disc-heat.png")).first, 800);
    EXPECT_GE(pngSize(dir.file("output/shapes/disc-field.png")).first, 800);
    EXPECT_NE(std::string::npos, readFile(dir.file("output/shapes/disc-field.svg")).find("</svg>"));
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("output/shapes")))
        files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"disc-continuum.csv", "disc-density.png", "disc-density.svg", "disc-field.png",
                                        "disc-field.svg", "disc-heat.png", "disc.csv", "disc.png"}),
              files);
}

// On a conducting disc charge spreads evenly: each eighth of the circle holds
// the mean density. Steps ten times the default size settle 60 charges in
// 20,000 cycles instead of 180,000, in the same state.
TEST(DistributionRun, DiscDensityIsUniform) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 64, 64, 28);
    const RunResult r = runQuorvant({"bmp=disc.bmp", "charges=60", "constant=0.05", "pngfilter=2500", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output;
    ASSERT_NE(std::string::npos, r.output.find("60 surface charges")) << r.output;
    const std::vector<OnEllipse> charges = surfaceCharges(readCsv(dir.file("output/disc.csv")), 32, 32, 28, 28);
    ASSERT_EQ(60u, charges.size());
    double mean = 0;
    for (const OnEllipse& c : charges) mean += c.density / double(charges.size());
    for (int k = 0; k < 8; ++k) {
        const double eighth = windowMean(charges, (k + 0.5) * std::numbers::pi / 4, std::numbers::pi / 8);
        EXPECT_NEAR(1.0, eighth / mean, 0.05) << "eighth " << k;
    }
}

// A conducting ellipse x = a cos t, y = b sin t holds charge evenly in t, so
// per unit length the density goes as 1 / sqrt(a^2 sin^2 t + b^2 cos^2 t):
// highest at the tips (t = 0, pi), lowest on the flat sides (t = +-pi/2).
TEST(DistributionRun, EllipseDensityFollowsTheConductingEllipse) {
    constexpr double a = 40, b = 20, cx = 45, cy = 25, half = 0.3;
    TempDir dir;
    writeBmp(dir.file("ellipse.bmp"), 90, 50, [&](int c, int row) {
        const double u = (c + 0.5 - cx) / a, v = (row + 0.5 - cy) / b;
        return u * u + v * v <= 1;
    });
    // Large steps, as for the disc: 25,000 cycles instead of 200,000.
    const RunResult r = runQuorvant(
        {"bmp=ellipse.bmp", "charges=120", "constant=0.05", "pngfilter=2500", "fieldlines=4"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output;
    ASSERT_NE(std::string::npos, r.output.find("120 surface charges")) << r.output;
    const std::vector<OnEllipse> charges = surfaceCharges(readCsv(dir.file("output/ellipse.csv")), cx, cy, a, b);

    // The analytic mean of 1 / |dr/dt| over a window of t, by the midpoint rule.
    const auto analytic = [&](double centre) {
        constexpr int steps = 1000;
        double sum = 0;
        for (int k = 0; k < steps; ++k) {
            const double t = centre - half + 2 * half * (k + 0.5) / steps;
            sum += 1 / std::sqrt(a * a * std::sin(t) * std::sin(t) + b * b * std::cos(t) * std::cos(t));
        }
        return sum / steps;
    };
    const double pi = std::numbers::pi;
    const double tips = (windowMean(charges, 0, half) + windowMean(charges, pi, half)) / 2;
    const double sides = (windowMean(charges, pi / 2, half) + windowMean(charges, -pi / 2, half)) / 2;
    const double expected = analytic(0) / analytic(pi / 2);  // about 1.9
    EXPECT_NEAR(1.0, tips / sides / expected, 0.05) << "tips/sides " << tips / sides << ", analytic " << expected;
}

// A file that can't be written ends the run with one line and status 1 before
// anything is traced or written: nothing half-written, and nothing new.
TEST(DistributionRun, UnwritableFileEndsTheRunAfterTheFrame) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 40, 40, 14);
    std::filesystem::create_directories(dir.file("output/disc-density.svg"));
    const RunResult r = runQuorvant({"bmp=disc.bmp", "charges=10", "fieldonly", "fieldlines=4"}, dir.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("the run can't write \"output/disc-density.svg\": Is a directory\n", r.output);
    EXPECT_EQ((std::vector<std::string>{"disc.bmp", "output"}), listDir(dir.path));
    EXPECT_EQ((std::vector<std::string>{"disc-density.svg"}), listDir(dir.file("output")));
}

// The bundled annulus, a square plate with a square hole: the field map's
// colours span the plane around it (once its hole's near-zero field took the
// bottom of the scale and the plane came out one flat yellow), the hole is
// drawn flat, and the hole's continuum, a numerical zero, shades nothing.
TEST(DistributionRun, AnnulusFieldMapSpansThePlaneAroundIt) {
    TempDir dir;
    std::filesystem::copy_file(QUORVANT_SOURCE_DIR "/examples/annulus.bmp", dir.file("annulus.bmp"));
    const RunResult r = runQuorvant({"bmp=annulus.bmp", "relax=fast"}, dir.path);
    ASSERT_EQ(0, r.status) << r.output;
    const PngPixels field(dir.file("output/annulus-field.png"));
    ASSERT_GT(field.width, 0);
    // The 200 x 200 drawing at 4 picture px a pixel from (30, 56); its left
    // tenth is open plane. Equipotentials (white) and field lines (orange) aside,
    // both ends of the colour bar show there: dark blue-violet and green-yellow.
    int plane = 0, dark = 0, bright = 0;
    for (int y = 56; y < 56 + 800; ++y)
        for (int x = 31; x < 31 + 80; ++x) {
            const uint32_t p = field.at(x, y);
            const int red = int(p >> 16), green = int(p >> 8 & 0xFF), blue = int(p & 0xFF);
            if (std::min({red, green, blue}) > 200 || (red > 200 && blue < 100 && green < 180)) continue;
            ++plane;
            dark += red + green + blue < 300;
            bright += green > 150;
        }
    EXPECT_GT(dark, plane / 10) << "of " << plane;
    EXPECT_GT(bright, plane / 10) << "of " << plane;
    EXPECT_EQ(0xEEF3FAu, field.at(30 + 400, 56 + 400)) << "the hole, flat";
    const PngPixels density(dir.file("output/annulus-density.png"));
    ASSERT_GT(density.width, 0);
    EXPECT_EQ(0, std::count(density.pixels.begin(), density.pixels.end(), 0xFADBDBu)) << "no negative band";
}
